// K15 source 5 through the exports on the unpaced simulated card: the YUY2
// type the capture pin offers only through its media-type list, the
// embedded-audio channel pair sent at every start, the input information
// read from device values, and the operations the card does not have.
#include <gtest/gtest.h>
#include <ks.h>
#include <ksmedia.h>
#include <uuids.h>

#include <string>

#include "capmodel_k15_support.h"
#include "velk_card_props.h"

namespace {

using namespace capmodelk15;

const char kUnpaced[] = "[Settings]\nUnpaced=1\n";

// The pair index the card's driver holds (property 1027).
DWORD DevicePair(CCaptureDeviceGraph* g) {
  CComPtr<IBaseFilter> capture;
  if (!g->GraphBuilder() || FAILED(g->GraphBuilder()->FindFilterByName(u"Velkora Video Capture Filter", &capture)))
    return 99;
  CComPtr<IKsPropertySet> props;
  if (FAILED(capture->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props)))) return 99;
  BYTE instance[8] = {};
  DWORD value = 99, returned = 0;
  if (FAILED(props->Get(KSPROPSETID_VelkProperties, velk::cardprops::kEmbeddedAudioPair, instance, sizeof instance,
                        &value, sizeof value, &returned)))
    return 99;
  return value;
}

void SetDevicePair(CCaptureDeviceGraph* g, DWORD value) {
  CComPtr<IBaseFilter> capture;
  ASSERT_TRUE(SUCCEEDED(g->GraphBuilder()->FindFilterByName(u"Velkora Video Capture Filter", &capture)));
  CComPtr<IKsPropertySet> props;
  ASSERT_TRUE(SUCCEEDED(capture->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props))));
  BYTE instance[8] = {};
  ASSERT_TRUE(SUCCEEDED(props->Set(KSPROPSETID_VelkProperties, velk::cardprops::kEmbeddedAudioPair, instance,
                                   sizeof instance, &value, sizeof value)));
}

// The connected type of the capture filter's video output.
bool CaptureType(CCaptureDeviceGraph* g, GUID* subtype, LONG* width, LONG* height) {
  CComPtr<IBaseFilter> capture;
  if (FAILED(g->GraphBuilder()->FindFilterByName(u"Velkora Video Capture Filter", &capture))) return false;
  CComPtr<IEnumPins> pins;
  capture->EnumPins(&pins);
  CComPtr<IPin> pin;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    AM_MEDIA_TYPE mt = {};
    if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
      const bool video = mt.majortype == MEDIATYPE_Video && mt.pbFormat;
      if (video) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
        *subtype = mt.subtype;
        *width = vih->bmiHeader.biWidth;
        *height = vih->bmiHeader.biHeight;
      }
      if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
      if (mt.pUnk) mt.pUnk->Release();
      if (video) return true;
    }
    pin.Release();
  }
  return false;
}

using CapModelK15Source5 = CapModelK15;

// The capture pin's stream capabilities hold no YUY2 type; the preview
// takes the one its media-type list offers, at the stored size.
TEST_F(CapModelK15Source5, PreviewTakesTheYuy2TypeOfTheMediaTypeList) {
  Install(std::string(kUnpaced) + "[Card a]\nModel=K15\nSignal=1920x1080@59.94p\n");
  CaptureHandle h = 0;
  CCaptureDeviceGraph* g = Open(15, &h);
  ASSERT_NE(nullptr, g);
  {
    CComPtr<IBaseFilter> capture = FilterNamed(g, u"Velkora Video Capture Filter");
    ASSERT_TRUE(capture);
    CComPtr<IAMStreamConfig> config;
    CComPtr<IEnumPins> pins;
    capture->EnumPins(&pins);
    CComPtr<IPin> pin;
    while (!config && pins->Next(1, &pin, nullptr) == S_OK) {
      pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(&config));
      pin.Release();
    }
    ASSERT_TRUE(config);
    int count = 0, size = 0;
    ASSERT_EQ(S_OK, config->GetNumberOfCapabilities(&count, &size));
    ASSERT_GT(count, 0);
    std::vector<BYTE> caps(static_cast<size_t>(size));
    for (int i = 0; i < count; ++i) {
      AM_MEDIA_TYPE* mt = nullptr;
      ASSERT_EQ(S_OK, config->GetStreamCaps(i, &mt, caps.data()));
      EXPECT_NE(MEDIASUBTYPE_YUY2, mt->subtype) << i;
      CCaptureDeviceGraph::FreeMediaType(mt);
    }
  }
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  GUID subtype = GUID_NULL;
  LONG width = 0, height = 0;
  ASSERT_TRUE(CaptureType(g, &subtype, &width, &height));
  EXPECT_EQ(MEDIASUBTYPE_YUY2, subtype);
  EXPECT_EQ(720, width);
  EXPECT_EQ(480, height);
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
}

// The stored mask is sent as its pair index when the preview starts; an
// invalid one is stored while idle and fails the next start.
TEST_F(CapModelK15Source5, EmbeddedChannelPairSentAtStart) {
  Install(std::string(kUnpaced) + "[Card a]\nModel=K15\nSignal=1920x1080@59.94p\n");
  CaptureHandle h = 0;
  CCaptureDeviceGraph* g = Open(15, &h);
  ASSERT_NE(nullptr, g);
  DWORD mask = 0;
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetEmbeddedAudioChannel(h, &mask));
  EXPECT_EQ(0x0003u, mask);

  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetEmbeddedAudioChannel(h, 0x0030));
  SetDevicePair(g, 7);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  EXPECT_EQ(2u, DevicePair(g));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetEmbeddedAudioChannel(h, &mask));
  EXPECT_EQ(0x0030u, mask);
  // While previewing the mask goes to the device at once, a bad one not at all.
  EXPECT_EQ(CAP_EC_SUCCESS, VelkSetEmbeddedAudioChannel(h, 0xC000));
  EXPECT_EQ(7u, DevicePair(g));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkSetEmbeddedAudioChannel(h, 0x0031));
  EXPECT_EQ(7u, DevicePair(g));
  // A device answer past the last pair is an error.
  SetDevicePair(g, 8);
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkGetEmbeddedAudioChannel(h, &mask));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));

  // Idle: stored unchecked, the low 16 bits only.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetEmbeddedAudioChannel(h, 0x10003));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetEmbeddedAudioChannel(h, &mask));
  EXPECT_EQ(0x0003u, mask);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetEmbeddedAudioChannel(h, 0x0031));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkGetEmbeddedAudioChannel(h, &mask));
  EXPECT_EQ(0x0031u, mask);
  SetDevicePair(g, 5);
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkStartStreaming(h));
  EXPECT_EQ(5u, DevicePair(g));
  EXPECT_EQ(RUNMODE_NULL, g->GetRunMode());
  EXPECT_EQ((std::vector<std::string>{"Velkora Video Capture Filter"}), FilterNames(g));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetEmbeddedAudioChannel(h, 0x0300));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  EXPECT_EQ(4u, DevicePair(g));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));

  // A device that refuses the pair fails the start before any branch is built.
  WriteCards(std::string(kUnpaced) + "[Card a]\nModel=K15\nSignal=1920x1080@59.94p\nFail=Set.1027\n");
  ASSERT_EQ(CAP_EC_SUCCESS, VelkDeleteCaptureObject(h));
  std::erase(handles_, h);
  g = Open(15, &h);
  ASSERT_NE(nullptr, g);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetEmbeddedAudioChannel(h, 0x0300));
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkStartStreaming(h));
  EXPECT_EQ(RUNMODE_NULL, g->GetRunMode());
  EXPECT_EQ((std::vector<std::string>{"Velkora Video Capture Filter"}), FilterNames(g));

  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 6));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkSetEmbeddedAudioChannel(h, 0x0003));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkGetEmbeddedAudioChannel(h, &mask));
}

// The input as the driver's device values of instance 0 report it: an
// interlaced field height doubled, whole rates in hundredths, no rounding.
TEST_F(CapModelK15Source5, InputInformationFromDeviceValues) {
  struct Case {
    const char* signal;
    DWORD width, height;
    BOOL progressive;
    DWORD format, rate;
  };
  const Case cases[] = {
      {"1920x1080@60i", 1920, 1080, FALSE, 0, 6000},
      {"1920x1080@59.94i", 1920, 1080, FALSE, 0, 5994},
      {"1280x720@50p", 1280, 720, TRUE, 1, 5000},
      {"1920x1080@29.97p", 1920, 1080, TRUE, 0, 2997},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    Install(std::string(kUnpaced) + "[Card a]\nModel=K15\nSignal=" + c.signal + "\n");
    CaptureHandle h = 0;
    ASSERT_NE(nullptr, Open(15, &h));
    VideoInfo info = {2, 0, 0, 0, 0, 0};
    ASSERT_EQ(CAP_EC_SUCCESS, VelkGetVideoInfo(h, &info));
    EXPECT_EQ(c.width, info.dwWidth);
    EXPECT_EQ(c.height, info.dwHeight);
    EXPECT_EQ(c.progressive, info.bProgressive);
    EXPECT_EQ(c.format, info.dwFormat);
    EXPECT_EQ(c.rate, info.dwFramerate);
    Delete(h);
    ProcessDetach();
    attached_ = false;
  }
}

// Operations the card does not have answer CAP_EC_UNSUPPORTED on both
// sources; the digital source refuses the video operations.
TEST_F(CapModelK15Source5, RefusedOperations) {
  Install(std::string(kUnpaced) + "[Card a]\nModel=K15\nSignal=1920x1080@59.94p\n");
  CaptureHandle h = 0;
  CCaptureDeviceGraph* g = Open(15, &h);
  ASSERT_NE(nullptr, g);
  DWORD value = 0;
  for (DWORD source : {5u, 6u}) {
    SCOPED_TRACE(source);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, source));
    EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkSetVideoProcAmp(h, 0, 128));
    EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkGetVideoProcAmp(h, 0, &value));
    EXPECT_EQ(CAP_EC_UNSUPPORTED, g->GetEmbeddedAudioSamplingRate(&value));
    EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkSetVideoInputFrameRate(h, 6000));
    EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkGetVideoInputFrameRate(h, &value));
  }
  // On source 6.
  VideoInfo info = {2, 0, 0, 0, 0, 0};
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkGetVideoInfo(h, &info));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkGetVideoFormat(h, &value));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, g->SetVideoResolution(2));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkOverlayText(h, u"x", 0));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkSetAudioSource(h, 0x20));
  VideoCaptureInfo rec = {};
  rec.dwSaveType = 3;
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkCaptureVideoSequenceStart(h, rec));
  // On source 5 the base operations answer.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 5));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkGetVideoFormat(h, &value));
  EXPECT_EQ(CAP_EC_SUCCESS, g->SetVideoResolution(2));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkSetVideoSource(h, 6));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkSetAudioSource(h, 0x20));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
}

}  // namespace
