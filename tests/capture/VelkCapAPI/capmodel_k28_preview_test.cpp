// K28_HN previews through the exports on the unpaced simulated card: the
// graph of the transport-stream preview, the demultiplexer's pin types,
// the device values of the capture setting, the decoder choice, restarts
// and the refused operations.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "capmodel_k28_support.h"
#include "dvdmedia.h"

namespace {

using namespace capmodelk28;

// The card at 1080p29.97 with 48 kHz audio.
std::string K28Card(const std::string& lines = "") {
  // Numbers the card section, so two calls in one process name different cards (k1, then k2). The
  // extra lines go last and so belong to that card's section.
  static int cards = 0;
  return "[Settings]\nUnpaced=1\n\n[Card k" + std::to_string(++cards) +
         "]\nModel=K28_HN\nSignal=1920x1080@29.97p,48000\n" + lines;
}

// The device values written, by id (the last write of each).
std::map<DWORD, DWORD> DeviceValues(const std::vector<VelkPropertyCall>& calls) {
  std::map<DWORD, DWORD> values;
  for (const VelkPropertyCall& c : calls) {
    // Reads of the property are skipped, and so are writes too short for the two DWORDs copied
    // below: the value's id, then the value. Writes of (5, 8000) and then (5, 12000) leave 12000
    // under 5.
    if (!c.isSet || c.cbData < 8) continue;
    DWORD v[2];
    std::memcpy(v, c.dataIn, sizeof v);
    values[v[0]] = v[1];
  }
  return values;
}

using CapModelK28Preview = CapModelK28;

TEST_F(CapModelK28Preview, GraphHoldsTheStreamBranchesByName) {
  ASSERT_EQ(CAP_EC_SUCCESS, CreateWindowed(K28Card()));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  for (const char* name : {"InfTee Filter", "Velkora Mpeg2 Demux Filter", "Velkora H264 Video Decoder",
                           "Velkora AAC Audio Decoder", "Velkora Audio Processor", "Velkora Audio Processor For Preview",
                           "Default DirectSound Device", "Video Mixing Renderer 9", "Velkora Callback Filter",
                           "Velkora Callback Filter For Encoder SDK", "NULL Render"})
    EXPECT_EQ(1, Count(name)) << name;
  EXPECT_EQ(1, Count("Velkora Video Capture Filter"));
  // The device part and the stream branches make up this preview; the video processor filter must
  // not be in it.
  EXPECT_FALSE(Filter(VELK_VIDEO_PROCESSOR_NAME));
  // The encoder filter sits in the graph under its device path.
  CComPtr<IEnumFilters> filters;
  ASSERT_TRUE(SUCCEEDED(Graph()->EnumFilters(&filters)));
  int encoders = 0;
  // The pointer is released before each Next, which writes a new reference into it. The encoder is
  // recognised by its class id, as its name depends on the device.
  for (CComPtr<IBaseFilter> f; filters->Next(1, &f, nullptr) == S_OK; f.Release()) {
    CLSID clsid{};
    if (SUCCEEDED(f->GetClassID(&clsid)) && clsid == CLSID_VelkCardEncoder) ++encoders;
  }
  EXPECT_EQ(1, encoders);
  EXPECT_EQ(2u, View()->Renderer());
  EXPECT_EQ(1u, View()->RendererCount());
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

TEST_F(CapModelK28Preview, VideoPinFormatBlockAndDeviceValuesFollowTheSetting) {
  ASSERT_EQ(CAP_EC_SUCCESS, CreateWindowed(K28Card()));
  Use1080();
  // Cleared after the resolution is set and before the start, so the device values checked at the
  // end are the ones the start itself writes.
  ClearCalls();
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  AM_MEDIA_TYPE mt{};
  ASSERT_TRUE(DemuxPinType(u"video", &mt));
  EXPECT_EQ(MEDIATYPE_Video, mt.majortype);
  EXPECT_EQ(MEDIASUBTYPE_H264, mt.subtype);
  EXPECT_EQ(FORMAT_MPEG2Video, mt.formattype);
  EXPECT_TRUE(mt.bFixedSizeSamples);
  EXPECT_EQ(1u, mt.lSampleSize);
  // 222 is the 136 bytes of MPEG2VIDEOINFO plus the 86-byte sequence header. The header begins at
  // offset 132, in the structure's own last DWORD, so it ends at 218 and four bytes remain.
  ASSERT_EQ(222u, mt.cbFormat);
  BYTE expected[222] = {};
  CCapDeviceK28_HN::BuildVideoFormatBlock(1920, 1080, 2997, expected);
  // This shows only that the pin carries the builder's output unchanged; the field and byte checks
  // that follow hold the contents to fixed values.
  EXPECT_EQ(0, std::memcmp(expected, mt.pbFormat, 222));
  const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(mt.pbFormat);
  // In units of 100 ns: 1,000,000,000 / 2997 gives 333667.
  EXPECT_EQ(333667, info->hdr.AvgTimePerFrame);
  EXPECT_EQ(1920, info->hdr.rcSource.right);
  EXPECT_EQ(1080, info->hdr.bmiHeader.biHeight);
  EXPECT_EQ(16u, info->hdr.dwPictAspectRatioX);
  EXPECT_EQ(9u, info->hdr.dwPictAspectRatioY);
  // After the start code 00 00 01 B3 come two 12-bit sizes packed in three bytes: 0x780 (1920) and
  // 0x438 (1080) make 78 04 38.
  const BYTE seq[] = {0x00, 0x00, 0x01, 0xB3, 0x78, 0x04, 0x38, 0x24, 0x24, 0x9F, 0x23, 0x81, 0x10};
  EXPECT_EQ(0, std::memcmp(seq, mt.pbFormat + 132, sizeof seq));
  // Starts at 208, so its first ten bytes, an extension start code and its data, end the sequence
  // header at 218. The last four are the block's spare bytes, which must be 0.
  const BYTE tail[] = {0x00, 0x00, 0x01, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(tail, mt.pbFormat + 208, sizeof tail));
  FreeType(mt);

  AM_MEDIA_TYPE at{};
  ASSERT_TRUE(DemuxPinType(u"audio", &at));
  EXPECT_EQ(MEDIASUBTYPE_RAW_AAC1, at.subtype);
  ASSERT_EQ(20u, at.cbFormat);
  // A little-endian WAVEFORMATEX: tag 0x00FF, 2 channels, 48000 Hz (0xBB80), 192000 bytes per
  // second (0x2EE00), block align 4, 16 bits and 2 extra bytes. Those two, 11 90, are the AAC
  // configuration: object type 2, rate index 3 (48 kHz), 2 channels.
  const BYTE wave[] = {0xFF, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0, 4, 0, 16, 0, 2, 0, 0x11, 0x90};
  EXPECT_EQ(0, std::memcmp(wave, at.pbFormat, sizeof wave));
  FreeType(at);

  const auto values = DeviceValues(Calls(KSPROPSETID_VelkEncCardProperties, velk::cardprops::kEncDeviceValue));
  // Checked first because at() throws for an id that was not written.
  ASSERT_TRUE(values.count(4) && values.count(7));
  // Width in the low word and height in the high word: 1920 x 1080 is 0x04380780.
  EXPECT_EQ(1920u + (1080u << 16), values.at(4));
  // The driver gets whole frames, 30 for 2997, while the object's own rate, checked below, stays
  // 2997.
  EXPECT_EQ(30u, values.at(7));
  // The encoder settings reach the device with every preview.
  EXPECT_EQ(8000u, values.at(5));
  EXPECT_EQ(128u, values.at(6));
  EXPECT_EQ(2997u, View()->FixFrameRate());
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

// The whole frames the driver gets for a rate, and the block's frame time.
TEST(CapModelK28FormatBlock, RatesBecomeWholeFramesAndFrameTimes) {
  // Rates are in hundredths of a frame per second. The quotient 1,000,000,000 / rate loses its
  // fraction: 6000 gives 166666.67 and is stored as 166666. A rate of 0 cannot be divided by and
  // gets 333333, the time of 30 frames.
  struct Case {
    DWORD rate;
    REFERENCE_TIME frameTime;
  } cases[] = {{2997, 333667}, {5994, 166833}, {2500, 400000}, {0, 333333}, {6000, 166666}};
  for (const Case& c : cases) {
    BYTE block[222];
    CCapDeviceK28_HN::BuildVideoFormatBlock(1280, 720, c.rate, block);
    const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(block);
    EXPECT_EQ(c.frameTime, info->hdr.AvgTimePerFrame) << c.rate;
    EXPECT_EQ(86u, info->cbSequenceHeader);
    EXPECT_EQ(0x0006F498u, info->dwStartTimeCode);
    // The sizes are packed as 0x500 and 0x2D0. The fourth byte is 0x24 for each rate in the table,
    // so the rate shows in the frame time and not here.
    const BYTE size[] = {0x50, 0x02, 0xD0, 0x24};  // 1280 x 720
    EXPECT_EQ(0, std::memcmp(size, block + 136, 4));
  }
}

TEST_F(CapModelK28Preview, SystemDecoderChoiceFallsBackToTheMakersAndSetsTheDemuxMode) {
  ASSERT_EQ(CAP_EC_SUCCESS, CreateWindowed(K28Card()));
  Settings("[CAPTURE_SDK]\nH264_DECODER=1\n");
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  // Read from the graph, so the test holds on a machine with or without the system's decoder.
  // Exactly one of the two decoders must be present, and the demultiplexer's subtype must match
  // it.
  const bool system = Count("Microsoft MPEG-2 Video Decoder") == 1;
  EXPECT_EQ(system ? 0 : 1, Count("Velkora H264 Video Decoder"));
  AM_MEDIA_TYPE mt{};
  ASSERT_TRUE(DemuxPinType(u"video", &mt));
  EXPECT_EQ(system ? MEDIASUBTYPE_H264_FOURCC : MEDIASUBTYPE_H264, mt.subtype);
  FreeType(mt);
  // The system's decoder has the demultiplexer's mode from the first
  // preview on.
  if (system) {
    EXPECT_EQ(4, DemuxVideoMode());
  }
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));

  // The choice is read again between two previews and counts from the next start. The
  // demultiplexer must not keep mode 4 from a preview that used the system's decoder.
  Settings("[CAPTURE_SDK]\nH264_DECODER=0\n");
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  EXPECT_EQ(1, Count("Velkora H264 Video Decoder"));
  EXPECT_EQ(0, Count("Microsoft MPEG-2 Video Decoder"));
  EXPECT_NE(4, DemuxVideoMode());
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

TEST_F(CapModelK28Preview, RestartsKeepOneDevicePartAndRebuildTheBranches) {
  ASSERT_EQ(CAP_EC_SUCCESS, CreateWindowed(K28Card()));
  // Count also takes in the numbered names the graph gives to repeats, so a branch left over from
  // an earlier round would show as 2.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
    for (const char* name : {"Velkora Video Capture Filter", "InfTee Filter", "Velkora Mpeg2 Demux Filter",
                             "Velkora H264 Video Decoder", "Velkora AAC Audio Decoder"})
      EXPECT_EQ(1, Count(name)) << name;
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
    // What stays: the capture filter, the crossbar and the encoder.
    EXPECT_EQ(3u, FilterNames().size());
    EXPECT_EQ(1, Count("Velkora Video Capture Filter"));
    EXPECT_TRUE(Crossbar());
  }
}

TEST_F(CapModelK28Preview, WithoutWindowOrVideoPreviewTheVideoEndsInANullRenderer) {
  ASSERT_EQ(CAP_EC_SUCCESS, CreateWindowed(K28Card(), false));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  EXPECT_EQ(0, Count("Video Mixing Renderer 9"));
  // The windowed graph has one null renderer already; the second one ends the video branch in
  // place of the video renderer.
  EXPECT_EQ(2, Count("NULL Render"));
  EXPECT_EQ(0u, View()->RendererCount());
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));

  // Audio preview off: the audio processor feeds a null renderer.
  View()->EnableAudio(FALSE);
  // The switch was set while stopped, and this start builds the audio branch from it. The third
  // null renderer takes the place of the preview's audio processor and sound device.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  EXPECT_EQ(0, Count("Velkora Audio Processor For Preview"));
  EXPECT_EQ(0, Count("Default DirectSound Device"));
  EXPECT_EQ(3, Count("NULL Render"));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

TEST_F(CapModelK28Preview, EnhancedRendererChoiceIsServedByVmr9) {
  ASSERT_EQ(CAP_EC_SUCCESS, CreateWindowed(K28Card()));
  // Written straight into the object's member through the view. The start replaces the 3 with 2,
  // the value the default preview also reports.
  View()->ChooseRenderer(3);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  EXPECT_EQ(1, Count("Video Mixing Renderer 9"));
  EXPECT_EQ(2u, View()->Renderer());
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

TEST_F(CapModelK28Preview, ProcessorOperationsAndOtherRecordingsAreRefused) {
  ASSERT_EQ(CAP_EC_SUCCESS, CreateWindowed(K28Card()));
  // The first pass asks the idle object and the second the running one. Both must answer that the
  // operation is unsupported, so a running preview does not turn the refusal into a state error,
  // nor do the null arguments turn it into a parameter error.
  for (int running = 0; running < 2; ++running) {
    SCOPED_TRACE(running);
    if (running) {
      ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
    }
    VideoCaptureInfo cap = {};
    cap.dwSaveType = 3;
    EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkCaptureVideoSequenceStart(handle_, cap));
    EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkCaptureVideoSequenceStop(handle_));
    EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->SetVideoProcAmp(0, 128));
    EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->SetDeinterlaceMode(1));
    EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->OverlayText(u"x", 1, FALSE));
    EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->SetVideoMirrorMode(1));
    EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->TsCaptureStreamStart(nullptr));
    EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->SetThirdPartyAudioCapSource(nullptr));
    EXPECT_EQ(CAP_EC_UNSUPPORTED, Object()->CaptureSingleImageToBuffer(nullptr, nullptr, FALSE, 0));
  }
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

TEST_F(CapModelK28Preview, ResolutionIndexesOnly) {
  ASSERT_EQ(CAP_EC_SUCCESS, CreateWindowed(K28Card()));
  // The first field is the version, and 1 is accepted. A custom size is unsupported, whereas a
  // wrong version or a null pointer is an invalid parameter.
  VideoResolutionInfo custom = {1, 0, TRUE, 1000, 500};
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkSetVideoResolutionEx(handle_, &custom));
  VideoResolutionInfo wrongVersion = {2, 0, FALSE, 0, 0};
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoResolutionEx(handle_, &wrongVersion));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetVideoResolutionEx(handle_, nullptr));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  // The same form of request that Use1080 makes with success on an idle object; during a preview
  // it gets the state error.
  VideoResolutionInfo index = {1, 0, FALSE, 0, 0};
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkSetVideoResolutionEx(handle_, &index));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

}  // namespace

namespace {

using namespace capmodelk28;

using CapModelK28Failures = CapModelK28;

// A decoder the machine lacks fails the start; the graph keeps the device
// part only and a later start runs once the decoder is back.
TEST_F(CapModelK28Failures, MissingDecoderFailsTheStartAndLeavesTheDevicePart) {
  const std::string regsvr = velktest::bin_dir() + "/velk-regsvr";
  const std::string aac = velktest::bin_dir() + "/velkaacdec.so";
  ASSERT_EQ(CAP_EC_SUCCESS, CreateWindowed(K28Card()));
  // Unregistered after the object is created, so creation succeeds and only the start, which
  // builds the decoder branch, meets the missing filter.
  ASSERT_EQ(0, velktest::run_program(regsvr, {"/u", "/s", aac}));
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkStartStreaming(handle_));
  // The capture filter, the crossbar and the encoder, the same three that a normal stop leaves.
  EXPECT_EQ(3u, FilterNames().size());
  EXPECT_EQ(RUNMODE_NULL, Object()->GetRunMode());
  // The checks since the failed start do not end the test when they fail, so the decoder is still
  // registered again for the tests that follow.
  ASSERT_EQ(0, velktest::run_program(regsvr, {"/s", aac}));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  EXPECT_EQ(1, Count("Velkora AAC Audio Decoder"));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

// New encoder settings reach a running preview's device, which runs on.
TEST_F(CapModelK28Failures, EncoderSettingsWhileRunningAreWrittenAndThePreviewRunsOn) {
  ASSERT_EQ(CAP_EC_SUCCESS, CreateWindowed(K28Card()));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(handle_));
  // The start has already written 8000 under id 5; clearing the calls makes sure that the 12000
  // found below comes from the new settings.
  ClearCalls();
  HwVideoEncoderInfo info = {1, 2, 1, 12000, 5, 6};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwSetVideoEncoderInfo(handle_, &info));
  const auto values = DeviceValues(Calls(KSPROPSETID_VelkEncCardProperties, velk::cardprops::kEncDeviceValue));
  ASSERT_TRUE(values.count(5));
  EXPECT_EQ(12000u, values.at(5));
  EXPECT_EQ(RUNMODE_PREVIEW, Object()->GetRunMode());
  HwVideoEncoderInfo back = {1, 0, 0, 0, 0, 0};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkHwGetVideoEncoderInfo(handle_, &back));
  // The bitrate reads back as it was set, but the minimum bitrate reads back as 0.
  EXPECT_EQ(0u, back.dwMinBitrate);
  EXPECT_EQ(12000u, back.dwBitrate);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(handle_));
}

}  // namespace
