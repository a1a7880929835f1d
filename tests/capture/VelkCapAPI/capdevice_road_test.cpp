// The device road of the capture object on a simulated K07/K08: the model
// classes behind the type ids, the card's capture and crossbar filters in
// the graph, the group switch between the card's two devices, and the
// capture setting applied to the capture pins.
#include <uuids.h>

#include <codecvt>
#include <cstring>
#include <locale>

#include "capdevice_support.h"

namespace capdevice {
namespace {

// The first pin of the filter whose media type has this major type.
CComPtr<IAMStreamConfig> StreamConfig(ICaptureGraphBuilder2* builder, IBaseFilter* filter, const GUID* major) {
  CComPtr<IAMStreamConfig> config;
  builder->FindInterface(&PIN_CATEGORY_CAPTURE, major, filter, IID_IAMStreamConfig,
                         reinterpret_cast<void**>(&config));
  return config;
}

bool InGraph(IGraphBuilder* graph, IBaseFilter* filter) {
  CComPtr<IEnumFilters> filters;
  if (FAILED(graph->EnumFilters(&filters))) return false;
  CComPtr<IBaseFilter> f;
  while (filters->Next(1, &f, nullptr) == S_OK) {
    bool same = static_cast<IBaseFilter*>(f) == filter;
    f.Release();
    if (same) return true;
  }
  return false;
}

LONG RoutedInput(IBaseFilter* crossbarFilter, LONG output) {
  CComPtr<IAMCrossbar> crossbar;
  crossbarFilter->QueryInterface(IID_IAMCrossbar, reinterpret_cast<void**>(&crossbar));
  LONG in = -1;
  if (crossbar) crossbar->get_IsRoutedTo(output, &in);
  return in;
}

LONG InputType(IBaseFilter* crossbarFilter, LONG input) {
  CComPtr<IAMCrossbar> crossbar;
  crossbarFilter->QueryInterface(IID_IAMCrossbar, reinterpret_cast<void**>(&crossbar));
  LONG related = 0, type = -1;
  if (crossbar) crossbar->get_CrossbarPinInfo(TRUE, input, &related, &type);
  return type;
}

TEST(CapDeviceModels, TypeIdsOneAndTwoHaveTheirClassesIdsWithoutAClassNone) {
  std::unique_ptr<CCaptureDeviceGraph> k07(CreateCaptureObject(1, nullptr, 0, 3));
  std::unique_ptr<CCaptureDeviceGraph> k08(CreateCaptureObject(2, nullptr, 0, 1));
  EXPECT_NE(dynamic_cast<CCapDeviceK07*>(k07.get()), nullptr);
  EXPECT_NE(dynamic_cast<CCapDeviceK08*>(k08.get()), nullptr);
  EXPECT_EQ(k08->GetCaptureType(), 1u);
  for (LONG id : {0, 5, 30, 45, 47, -1}) EXPECT_EQ(CreateCaptureObject(id, nullptr, 0, 3), nullptr) << id;
  // The two-channel cards leave the capture type to the caller.
  EXPECT_EQ(GetFixedCaptureType(1), 0u);
  EXPECT_EQ(GetFixedCaptureType(2), 0u);
}

TEST_F(CapDeviceTest, InitializePutsThePrimaryDeviceAndItsCrossbarIntoTheGraph) {
  Install(kK07);
  K07* k07 = Open<K07>(0, 3);
  ASSERT_NE(k07, nullptr);
  ASSERT_NE(k07->Capture(), nullptr);
  ASSERT_NE(k07->Crossbar(), nullptr);
  EXPECT_TRUE(InGraph(k07->Graph(), k07->Capture()));
  EXPECT_TRUE(InGraph(k07->Graph(), k07->Crossbar()));
  CComPtr<IBaseFilter> named;
  ASSERT_HR(S_OK, k07->Graph()->FindFilterByName(u"Velkora Video Capture Filter", &named));
  EXPECT_EQ(static_cast<IBaseFilter*>(named), k07->Capture());
  // Video and audio pins on the capture filter.
  EXPECT_NE(StreamConfig(k07->Builder(), k07->Capture(), &MEDIATYPE_Video), nullptr);
  EXPECT_NE(StreamConfig(k07->Builder(), k07->Capture(), &MEDIATYPE_Audio), nullptr);
  // Source 0: the decoder outputs come from the composite input.
  DWORD source = 9;
  EXPECT_EQ(k07->GetVideoSource(&source), CAP_EC_SUCCESS);
  EXPECT_EQ(source, 0u);
  EXPECT_EQ(InputType(k07->Crossbar(), RoutedInput(k07->Crossbar(), 0)), PhysConn_Video_Composite);
  EXPECT_EQ(std::string(k07->GetDevicePath()), DevicePathOf(k07->Capture()));
  EXPECT_EQ(k07->ResolutionRow(), 0u);
}

TEST_F(CapDeviceTest, SourceThreeReloadsTheSecondaryDeviceAndItsSettingReachesThePins) {
  Install(kK07);
  K07* k07 = Open<K07>(0, 3);
  ASSERT_NE(k07, nullptr);
  std::string primary = DevicePathOf(k07->Capture());
  // Within the primary device the crossbar is routed again.
  ASSERT_EQ(k07->SetVideoSource(1), CAP_EC_SUCCESS);
  EXPECT_EQ(DevicePathOf(k07->Capture()), primary);
  EXPECT_EQ(InputType(k07->Crossbar(), RoutedInput(k07->Crossbar(), 0)), PhysConn_Video_SVideo);
  // Across to the secondary device the filters are loaded again.
  ASSERT_EQ(k07->SetVideoSource(3), CAP_EC_SUCCESS);
  ASSERT_NE(k07->Capture(), nullptr);
  std::string secondary = DevicePathOf(k07->Capture());
  EXPECT_NE(secondary, primary);
  EXPECT_EQ(std::string(k07->GetDevicePath()), secondary);
  EXPECT_EQ(InputType(k07->Crossbar(), RoutedInput(k07->Crossbar(), 0)), PhysConn_Video_SVideo);
  EXPECT_EQ(k07->SetVideoSource(3), CAP_EC_SUCCESS);  // the current one: nothing to do

  ASSERT_EQ(k07->SetVideoResolution(7), CAP_EC_SUCCESS);
  ASSERT_EQ(k07->SetAudioSamplingRate(48000), CAP_EC_SUCCESS);
  DWORD rate = 0;
  EXPECT_EQ(k07->GetAudioSamplingRate(&rate), CAP_EC_SUCCESS);
  EXPECT_EQ(rate, 48000u);

  CaptureDeviceSetting setting = {};
  ASSERT_TRUE(k07->GetCaptureVideoInfo(&setting));
  EXPECT_EQ(setting.dwWidth, 1920u);
  EXPECT_EQ(setting.dwHeight, 1080u);
  EXPECT_EQ(setting.dwVideoFormat, 0u);
  EXPECT_EQ(setting.dwFramerate, 2997u);
  EXPECT_EQ(setting.bSignalDetected, 0u);
  ASSERT_HR(S_OK, k07->ActualSetCaptureDevice(setting));
  // 29.97 is applied as 30.00.
  EXPECT_EQ(k07->FixFrameRate(), 3000u);
  CComPtr<IAMStreamConfig> video = StreamConfig(k07->Builder(), k07->Capture(), &MEDIATYPE_Video);
  ASSERT_NE(video, nullptr);
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_HR(S_OK, video->GetFormat(&mt));
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
  EXPECT_EQ(vih->bmiHeader.biWidth, 1920);
  EXPECT_EQ(vih->bmiHeader.biHeight, 1080);
  EXPECT_EQ(vih->AvgTimePerFrame, 333333);
  CCaptureDeviceGraph::FreeMediaType(mt);

  ASSERT_HR(S_OK, k07->ActualSetAudioSampleRate());
  CComPtr<IAMStreamConfig> audio = StreamConfig(k07->Builder(), k07->Capture(), &MEDIATYPE_Audio);
  ASSERT_NE(audio, nullptr);
  ASSERT_HR(S_OK, audio->GetFormat(&mt));
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat);
  EXPECT_EQ(wfx->nSamplesPerSec, 48000u);
  EXPECT_EQ(wfx->nAvgBytesPerSec, 48000u * 4);
  CCaptureDeviceGraph::FreeMediaType(mt);

  // Back to the primary device.
  ASSERT_EQ(k07->SetVideoSource(0), CAP_EC_SUCCESS);
  EXPECT_EQ(DevicePathOf(k07->Capture()), primary);
}

TEST_F(CapDeviceTest, CaptureTypeDecidesTheSourcesAndTheFirstOne) {
  Install(kK07);
  struct Case {
    DWORD type;
    DWORD initial;
    bool present[4];
  } cases[] = {{1, 0, {true, true, false, false}}, {2, 3, {false, false, true, true}}, {3, 0, {true, true, true, true}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    K07* k07 = Open<K07>(0, c.type);
    ASSERT_NE(k07, nullptr);
    DWORD source = 9;
    k07->GetVideoSource(&source);
    EXPECT_EQ(source, c.initial);
    for (DWORD s = 0; s < 4; ++s) EXPECT_EQ(k07->CheckVideoSourceIndex(s) == CAP_EC_SUCCESS, c.present[s]) << s;
    for (DWORD s = 4; s < 9; ++s) EXPECT_EQ(k07->CheckVideoSourceIndex(s), CAP_EC_INVALID_PARAM) << s;
    EXPECT_EQ(k07->SetVideoSource(c.present[0] ? 3 : 0), c.type == 3 ? CAP_EC_SUCCESS : CAP_EC_INVALID_PARAM);
    // Each source keeps its own audio source and rate.
    EXPECT_EQ(k07->Setting(3).dwAudioSource, 0x8u);
    EXPECT_EQ(k07->Setting(3).dwAudioSamplingRate, 0x10000000u);
    EXPECT_EQ(k07->Setting(1).dwAudioSource, 0x2u);
    objects_.clear();
  }
}

TEST_F(CapDeviceTest, SettersThatShapeTheNextPreviewRefuseARunningGraph) {
  Install(kK07);
  K07* k07 = Open<K07>(0, 3);
  ASSERT_NE(k07, nullptr);
  k07->SetRunMode(RUNMODE_PREVIEW);
  VideoResolutionInfo info = {1, 7, 0, 0, 0};
  EXPECT_EQ(k07->SetVideoSource(1), CAP_EC_ERROR_STATE);
  EXPECT_EQ(k07->SetVideoFormat(0), CAP_EC_ERROR_STATE);
  EXPECT_EQ(k07->SetVideoResolution(0), CAP_EC_ERROR_STATE);
  EXPECT_EQ(k07->SetVideoResolutionEx(&info), CAP_EC_ERROR_STATE);
  EXPECT_EQ(k07->SetAudioSamplingRate(48000), CAP_EC_ERROR_STATE);
  EXPECT_EQ(k07->SetVideoInputFrameRate(2997), CAP_EC_ERROR_STATE);
  k07->SetRunMode(RUNMODE_NULL);
}

// The device record of a two-filter card's secondary device is used only
// when it is that card's: a K07 whose secondary device is not installed
// is followed by another K07, whose device must not be taken.
TEST_F(CapDeviceTest, MissingSecondaryRecordDoesNotBindTheNextCard) {
  Install(
      "[Card a]\nModel=K07\nSerial=SN-A\nPath1S=\\\\?\\pci#ven_1e5a&dev_7fff&subsys_7fff1e5a#4&0&0&00e0#{65e8773d-"
      "8f56-11d0-a3b9-00a0c9223196}\\global\n"
      "[Card b]\nModel=K07\nSerial=SN-B\n");
  EXPECT_EQ(Open<K07>(0, 2), nullptr);  // card a has no secondary device
  K07* bare = Make<K07>(0, 3);
  ASSERT_HR(S_OK, bare->CreateGraph());
  bare->SetSourceOnly(3);
  EXPECT_HR(E_FAIL, bare->LoadVideoCaptureFilter());
  EXPECT_EQ(bare->Capture(), nullptr);
  K07* a = Open<K07>(0, 3);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->SetVideoSource(3), CAP_EC_UNKNOWN_ERROR);
  // The failed reload put the primary device back.
  DWORD source = 9;
  a->GetVideoSource(&source);
  EXPECT_EQ(source, 0u);
  ASSERT_NE(a->Capture(), nullptr);
  K07* b = Open<K07>(1, 2);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(DevicePathOf(b->Capture()), DevicePathOf(a->Capture()));
}

// A device found at its saved ordinal is checked against the saved path; a
// device moved since the enumeration is found by its path.
TEST_F(CapDeviceTest, MovedDeviceIsFoundByItsPath) {
  Install(kK07);
  K07* before = Open<K07>(0, 1);
  ASSERT_NE(before, nullptr);
  std::string path = DevicePathOf(before->Capture());
  objects_.clear();
  WriteCards(std::string("[Camera 1]\nName=USB Video Device\nPath=\\\\?\\usb#vid_046d&pid_0825&mi_00#7&1&0&0000#{"
                         "65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global\n") +
             kK07);
  K07* after = Open<K07>(0, 1);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(DevicePathOf(after->Capture()), path);
  // A card that is gone is not replaced by whatever sits at its ordinal.
  WriteCards("[Camera 1]\nName=USB Video Device\nPath=\\\\?\\usb#vid_046d&pid_0825&mi_00#7&1&0&0000#{"
             "65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global\n");
  EXPECT_EQ(Open<K07>(0, 1), nullptr);
}

TEST_F(CapDeviceTest, VideoStandardGoesToTheDecoderAsNtscOrPalD) {
  Install(kK07);
  K07* k07 = Open<K07>(0, 1);
  ASSERT_NE(k07, nullptr);
  CComPtr<IAMAnalogVideoDecoder> decoder;
  ASSERT_HR(S_OK, k07->Capture()->QueryInterface(IID_IAMAnalogVideoDecoder, reinterpret_cast<void**>(&decoder)));
  LONG format = 0;
  EXPECT_HR(S_OK, k07->ActualSetVideoFormat(1));
  decoder->get_TVFormat(&format);
  EXPECT_EQ(format, AnalogVideo_PAL_D);
  EXPECT_HR(S_OK, k07->ActualSetVideoFormat(0));
  decoder->get_TVFormat(&format);
  EXPECT_EQ(format, AnalogVideo_NTSC_M);
  // -1 leaves the decoder alone and answers 1.
  EXPECT_HR(S_FALSE, k07->ActualSetVideoFormat(static_cast<DWORD>(-1)));
  decoder->get_TVFormat(&format);
  EXPECT_EQ(format, AnalogVideo_NTSC_M);
}

}  // namespace
}  // namespace capdevice

namespace capdevice {
namespace {

// Each building block the graphs are made of goes into the graph under its
// name.
TEST_F(CapDeviceTest, FilterLoadersAddTheirFiltersUnderTheirNames) {
  for (const char* module : {"velkwriter", "velkdmo", "velkoutrender", "vlqaprcs", "vlqwav", "vlqcallback", "velkaudio"})
    ASSERT_TRUE(velktest::register_module(module)) << module;
  Install(kK07);
  K07* k07 = Open<K07>(0, 2);
  ASSERT_NE(k07, nullptr);
  CComPtr<IBaseFilter> tee, null;
  EXPECT_HR(S_OK, k07->CreateSmartTee(&tee));
  EXPECT_HR(S_OK, k07->CreateNullRenderer(&null));
  EXPECT_HR(S_OK, k07->CreateWaveDest());
  std::wstring_convert<std::codecvt_utf8_utf16<char16_t>, char16_t> utf16;
  std::u16string wav = utf16.from_bytes(root_.path() + "/loader.wav");
  EXPECT_HR(S_OK, k07->LoadWaveFileWriter(wav.c_str()));
  EXPECT_HR(S_OK, k07->LoadAudioProcessor());
  EXPECT_HR(S_OK, k07->LoadAudioProcessorForPreview());
  EXPECT_HR(S_OK, k07->LoadAudioCallbackFilter(nullptr));
  EXPECT_HR(S_OK, k07->LoadColorControlFilter());
  EXPECT_HR(S_OK, k07->LoadAudioRenderer(""));
  EXPECT_HR(S_OK, k07->SetGraphSyncSource());
  for (const char16_t* name :
       {u"Video Smart Tee", u"NULL Render", u"Wave Dest", u"File Writer", u"Velkora Audio Processor",
        u"Velkora Audio Processor For Preview", u"Velkora Callback For Audio", u"Color Control", u"Velkora Audio Render"}) {
    CComPtr<IBaseFilter> f;
    EXPECT_HR(S_OK, k07->Graph()->FindFilterByName(name, &f)) << utf16.to_bytes(name);
  }
  // A named renderer of the audio renderer category, or none.
  EXPECT_HR(S_OK, k07->LoadAudioRenderer("Default WaveOut Device"));
  CComPtr<IBaseFilter> waveOut;
  EXPECT_HR(S_OK, k07->Graph()->FindFilterByName(u"Default WaveOut Device", &waveOut));
  EXPECT_HR(E_FAIL, k07->LoadAudioRenderer("Default Waveout Device"));  // exact match only
}

TEST_F(CapDeviceTest, CrossbarRoutesTheCompositeAudioForSourceThreeOnRequest) {
  Install(kK07);
  K07* k07 = Open<K07>(0, 2);
  ASSERT_NE(k07, nullptr);
  EXPECT_HR(E_FAIL, k07->RouteCrossbar(4));
  CComPtr<IAMCrossbar> crossbar;
  ASSERT_HR(S_OK, k07->Crossbar()->QueryInterface(IID_IAMCrossbar, reinterpret_cast<void**>(&crossbar)));
  LONG svideo = -1, svideoAudio = -1, composite = -1, compositeAudio = -1;
  ASSERT_HR(S_OK, k07->FindCrossbarPinEx(crossbar, PhysConn_Video_SVideo, FALSE, &svideo, &svideoAudio));
  ASSERT_HR(S_OK, k07->FindCrossbarPinEx(crossbar, PhysConn_Video_Composite, FALSE, &composite, &compositeAudio));
  LONG audioOut = -1;
  ASSERT_HR(S_OK, k07->FindCrossbarPin(crossbar, PhysConn_Audio_AudioDecoder, TRUE, &audioOut));
  EXPECT_HR(E_FAIL, k07->FindCrossbarPin(crossbar, PhysConn_Video_RGB, FALSE, &audioOut));
  ASSERT_HR(S_OK, k07->RouteCrossbar(3));
  EXPECT_EQ(RoutedInput(k07->Crossbar(), audioOut), svideoAudio);
  CapVideoSourceSetting setting;
  k07->GetCapVideoSourceSetting(3, &setting);
  setting.dwAudioSource = 0x4;
  k07->SetCapVideoSourceSetting(3, setting);
  ASSERT_HR(S_OK, k07->RouteCrossbar(3));
  EXPECT_EQ(RoutedInput(k07->Crossbar(), 0), svideo);
  EXPECT_EQ(RoutedInput(k07->Crossbar(), audioOut), compositeAudio);
}

}  // namespace
}  // namespace capdevice
