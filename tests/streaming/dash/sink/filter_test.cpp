// The filter object: registration, interfaces, the pin set, the media check
// and the connected kind, the settings and the stream status.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dash_sink_filter.h"
#include "graph_runner.h"
#include "mmreg.h"
#include "testing.h"
#include "velk_dshow_testing.h"

namespace vt = velk::dstest;
using dashsink::CDashUploaderFilter;
using dashsink::CMuxInputPin;

namespace {

// A filter made from the static library, held by one reference.
class FilterHolder {
 public:
  // CreateInstance hands back an object with no reference counted yet, so one is taken by hand
  // here. If creation fails, filter_ stays null and the accessors return that null.
  FilterHolder() {
    HRESULT hr = S_OK;
    CUnknown* unk = CDashUploaderFilter::CreateInstance(nullptr, &hr);
    if (!unk || FAILED(hr)) return;
    filter_ = static_cast<CDashUploaderFilter*>(unk);
    filter_->NonDelegatingAddRef();
  }
  // Gives back the one reference taken in the constructor. A GraphRunner in these tests is a local
  // of the test body, so it is gone before the fixture member that holds this reference.
  ~FilterHolder() {
    if (filter_) filter_->NonDelegatingRelease();
  }
  CDashUploaderFilter* operator->() const { return filter_; }
  CDashUploaderFilter* get() const { return filter_; }
  IBaseFilter* base() const { return static_cast<IBaseFilter*>(filter_); }

 private:
  CDashUploaderFilter* filter_ = nullptr;
};

// QueryPinInfo adds a reference to the filter it reports, which has to be released here or the
// filter would outlive its holder. The zeroed struct makes a failed query come out as an empty
// name with nothing to release.
std::u16string PinName(IPin* pin) {
  PIN_INFO info{};
  pin->QueryPinInfo(&info);
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

// An 'AVC1' type whose format block holds a parameter set (or none).
CMediaType Avc1Type(bool withSets) {
  const uint8_t sps[] = {0x67, 0x42, 0xc0, 0x1e, 0xda, 0x02, 0x80, 0xbf, 0xe5, 0x84};
  std::vector<uint8_t> seq;
  if (withSets) {
    // Each set in the sequence header is preceded by its length as two big-endian bytes. The ten
    // bytes of sps give 0, 10 and then the set, twelve bytes in all.
    seq = {0, uint8_t(sizeof sps)};
    seq.insert(seq.end(), sps, sps + sizeof sps);
  }
  CMediaType mt = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_AVC1);
  mt.SetFormatType(&FORMAT_MPEG2Video);
  // MPEG2VIDEOINFO ends in a placeholder array, so the block is measured up to that array plus the
  // real header bytes. With sets that is the offset plus 12; without them the block stops right at
  // the offset, which still covers both fields written below.
  const size_t size = offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + seq.size();
  BYTE* block = mt.AllocFormatBuffer(ULONG(size));
  // The format buffer arrives uninitialised; the fields not set below have to read as zero.
  std::memset(block, 0, size);
  auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block);
  info->cbSequenceHeader = DWORD(seq.size());
  // For AVC1 this field holds the size of the length prefix ahead of each NAL unit. The connection
  // test reads the same 4 back from avc1LengthSize.
  info->dwFlags = 4;
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!seq.empty()) std::memcpy(block + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), seq.data(), seq.size());
  return mt;
}

// A scripted source offering `mt`, connected to the filter's free pin.
struct Feeder {
  // Adds the source to the graph, finds an unconnected input and joins the two, leaving the
  // outcome in hr for the test to judge. Several feeders can share one graph and one filter, each
  // taking the pin that is free at that moment.
  Feeder(vt::GraphRunner& g, CDashUploaderFilter* f, const CMediaType& mt) {
    src = vt::ScriptedSource::Create(mt);
    holder = src;
    g.Add(holder, u"src");
    FILTER_INFO info{};
    // The graph pointer tells whether an earlier feeder has already added the filter, which must
    // enter the graph once only. A non-null pointer comes with a reference that has to be
    // released.
    f->QueryFilterInfo(&info);
    if (info.pGraph)
      info.pGraph->Release();
    else
      g.Add(static_cast<IBaseFilter*>(f), u"dash");
    // The loop keeps the last unconnected pin it meets. It looks at the connection state and not
    // at an index, because the pin list grows as connections are made.
    for (CMuxInputPin* p : f->inputPins)
      if (!p->IsConnected()) pin = p;
    CMediaType type(mt);
    // ConnectDirect tries just these two pins with this type and inserts no converter between
    // them, so a refusal by the pin shows up as a failed hr.
    hr = g.graph()->ConnectDirect(src->OutputPin(), pin, &type);
  }
  vt::ScriptedSource* src = nullptr;
  CComPtr<IBaseFilter> holder;
  CMuxInputPin* pin = nullptr;
  HRESULT hr = E_FAIL;
};

// The test framework builds a new fixture for each test, so pins and settings changed by one test
// do not reach the next.
class DashFilterTest : public velktest::RootTest {
 protected:
  FilterHolder dash_;
};

}  // namespace

// Goes through COM class creation, unlike the other tests here, which make the filter directly.
// The default segment length proves that the created object answers the settings interface, and
// the id table pins the values that outside callers depend on.
TEST_F(DashFilterTest, RegistersTheFilterUnderItsName) {
  ASSERT_TRUE(velktest::register_module("VelkMpegDashSink"));
  EXPECT_TRUE(vt::FindInCategory(CLSID_LegacyAmFilterCategory, u"Velkora DASH Uploader Filter"));
  CComPtr<IBaseFilter> f;
  ASSERT_HR(S_OK,
            CoCreateInstance(CLSID_DashUploaderFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&f));
  CComQIPtr<IMpegDashSetting2> cfg(f);
  ASSERT_TRUE(cfg);
  int length = 0;
  EXPECT_HR(S_OK, cfg->GetSegmentLength(&length));
  EXPECT_EQ(10000, length);

  struct {
    const GUID* id;
    const char16_t* text;
  } ids[] = {
      {&CLSID_DashUploaderFilter, u"{3827E7AE-C483-426E-91F0-CF95EE6B1B80}"},
      {&CLSID_DashUploaderPropertyPage, u"{D8117C78-134A-44CA-ADAD-337FCC7A525E}"},
      {&IID_IMpegDashSetting, u"{AC155CB0-AEAE-4E8F-9792-963AA81EB19C}"},
      {&IID_IMpegDashSetting2, u"{4F559342-F05A-49B2-AA9A-09681BAAC3B8}"},
      {&IID_IMpegDashSetting3, u"{14FEFA3B-7F08-4312-9672-49213D0ACAA1}"},
      {&IID_IMpegDashSetting4, u"{2555E89E-F615-4B72-8588-445538A8EE04}"},
  };
  for (const auto& e : ids) {
    WCHAR text[40] = {};
    // The returned count includes the terminating null: 38 characters of braces, digits and dashes
    // plus one make 39.
    ASSERT_EQ(39, StringFromGUID2(*e.id, text, 40));
    EXPECT_EQ(std::u16string(e.text), std::u16string(text));
  }
}

// The four setting ids give one pointer; the page, the status and the
// filter's own interfaces answer; the object has one identity.
TEST_F(DashFilterTest, InterfacesAndStatusAnswers) {
  CComPtr<IUnknown> identity;
  ASSERT_HR(S_OK, dash_.base()->QueryInterface(IID_IUnknown, (void**)&identity));
  void* first = nullptr;
  for (const GUID* id : {&IID_IMpegDashSetting, &IID_IMpegDashSetting2, &IID_IMpegDashSetting3,
                         &IID_IMpegDashSetting4}) {
    void* p = nullptr;
    ASSERT_HR(S_OK, dash_.base()->QueryInterface(*id, &p));
    if (!first) first = p;
    // Raw pointers are compared, before any conversion, because callers holding different setting
    // ids must reach the same interface pointer and not merely the same object.
    EXPECT_EQ(first, p);
    CComPtr<IUnknown> same;
    // The cast from void* holds because every COM interface begins with the IUnknown methods.
    // Asking for IUnknown is COM's way to compare identity, as other interface pointers of one
    // object may differ.
    static_cast<IUnknown*>(p)->QueryInterface(IID_IUnknown, (void**)&same);
    EXPECT_EQ(identity.p, same.p);
    static_cast<IUnknown*>(p)->Release();
  }
  for (const GUID* id : {&IID_ISpecifyPropertyPages, &IID_IVelkStreamStatus, &IID_IBaseFilter, &IID_IMediaFilter}) {
    CComPtr<IUnknown> itf;
    EXPECT_HR(S_OK, dash_.base()->QueryInterface(*id, (void**)&itf));
  }

  CComQIPtr<ISpecifyPropertyPages> pages(dash_.base());
  EXPECT_HR(E_POINTER, pages->GetPages(nullptr));
  CAUUID ids{};
  ASSERT_HR(S_OK, pages->GetPages(&ids));
  ASSERT_EQ(1u, ids.cElems);
  EXPECT_EQ(CLSID_DashUploaderPropertyPage, ids.pElems[0]);
  // The array in a CAUUID belongs to the caller once GetPages succeeds.
  CoTaskMemFree(ids.pElems);

  CComQIPtr<IVelkStreamStatus> status(dash_.base());
  int v = -1;
  EXPECT_HR(S_OK, status->GetStatus(&v));
  EXPECT_EQ(0, v);  // nothing uploaded yet
  EXPECT_HR(S_OK, status->GetClientCount(&v));
  EXPECT_EQ(1, v);
  EXPECT_HR(E_NOTIMPL, status->GetBitrate(&v));
  // The null arguments do not matter here: the method answers that it is not implemented, not that
  // a pointer is missing.
  EXPECT_HR(E_NOTIMPL, status->GetStatistics(nullptr, nullptr, &v));
  EXPECT_HR(E_POINTER, status->GetStatus(nullptr));
}

TEST_F(DashFilterTest, OneFreePinAlwaysOffered) {
  EXPECT_EQ(1, dash_->GetPinCount());
  EXPECT_EQ(u"Input1", PinName(dash_->GetPin(0)));
  EXPECT_EQ(nullptr, dash_->GetPin(1));
  EXPECT_EQ(nullptr, dash_->GetPin(-1));

  vt::GraphRunner g;
  // Connecting the only pin must make the filter offer another, taking the count from 1 to 2. The
  // audio connection further down repeats this from 2 to 3.
  Feeder video(g, dash_.get(), vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264));
  ASSERT_HR(S_OK, video.hr);
  ASSERT_EQ(2, dash_->GetPinCount());
  EXPECT_EQ(u"Input1", PinName(dash_->GetPin(1)));

  // A check on the free pin adds nothing; a second connection adds a third.
  CMediaType aac = vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1);
  EXPECT_HR(S_OK, dash_->inputPins[1]->CheckMediaType(&aac));
  EXPECT_EQ(2, dash_->GetPinCount());
  Feeder audio(g, dash_.get(), aac);
  ASSERT_HR(S_OK, audio.hr);
  EXPECT_EQ(3, dash_->GetPinCount());

  // Pins stay after a disconnection, without a kind; reconnecting the free
  // pin offers no extra one.
  EXPECT_HR(S_OK, g.graph()->Disconnect(audio.pin));
  // Disconnect acts on one end only, so the source's output needs its own call after the input
  // pin's.
  EXPECT_HR(S_OK, g.graph()->Disconnect(audio.src->OutputPin()));
  EXPECT_EQ(3, dash_->GetPinCount());
  EXPECT_EQ(0, audio.pin->kind);
}

// Both the major type and the subtype count: the table pairs H.264 with audio and AAC with video,
// and both are refused. AVC1 also depends on its format block, so the same subtype appears with
// either answer.
TEST_F(DashFilterTest, MediaCheckAnswersForTheTypeOffered) {
  struct {
    CMediaType type;
    int kind;  // 0: refused
  } table[] = {
      {vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264), STREAM_MEDIA_TYPE_H264},
      {vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264_FOURCC), STREAM_MEDIA_TYPE_H264},
      {Avc1Type(true), STREAM_MEDIA_TYPE_H264},
      {Avc1Type(false), 0},  // no parameter sets to put ahead of key frames
      {vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_AVC1), 0},
      {vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_HEVC), STREAM_MEDIA_TYPE_H265},
      {vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1), STREAM_MEDIA_TYPE_AAC},
      {vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO), 0},
      {vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_H264), 0},
      {vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RAW_AAC1), 0},
      {vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO), 0},
  };
  for (auto& row : table) {
    SCOPED_TRACE(row.kind);
    EXPECT_EQ(row.kind, CMuxInputPin::KindOfType(&row.type));
    // A kind of 0 from KindOfType must turn into E_FAIL from the pin, so the two answers are
    // checked against the same row.
    EXPECT_HR(row.kind ? S_OK : E_FAIL, dash_->inputPins[0]->CheckMediaType(&row.type));
    EXPECT_EQ(0, dash_->inputPins[0]->kind);  // a check sets no kind
  }

  // Connected as H.264, the pin still refuses MPEG-2 and keeps its kind;
  // an H.265 connection on the next pin gives that pin H.265.
  vt::GraphRunner g;
  Feeder video(g, dash_.get(), vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264));
  ASSERT_HR(S_OK, video.hr);
  EXPECT_EQ(STREAM_MEDIA_TYPE_H264, video.pin->kind);
  CMediaType mpeg2 = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO);
  EXPECT_HR(E_FAIL, video.pin->CheckMediaType(&mpeg2));
  EXPECT_EQ(STREAM_MEDIA_TYPE_H264, video.pin->kind);
  // This feeder lands on the free pin that the H.264 connection left behind, so the two kinds
  // exist side by side in one filter.
  Feeder hevc(g, dash_.get(), vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_HEVC));
  ASSERT_HR(S_OK, hevc.hr);
  EXPECT_EQ(STREAM_MEDIA_TYPE_H265, hevc.pin->kind);
  Feeder avc1(g, dash_.get(), Avc1Type(true));
  ASSERT_HR(S_OK, avc1.hr);
  EXPECT_EQ(STREAM_MEDIA_TYPE_H264, avc1.pin->kind);
  EXPECT_EQ(4, avc1.pin->avc1LengthSize);
  Feeder refused(g, dash_.get(), vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO));
  EXPECT_TRUE(FAILED(refused.hr));
}

TEST_F(DashFilterTest, SettingsDefaultsRoundTripAndRefusals) {
  IMpegDashSetting4* cfg = dash_.get();
  char* text = nullptr;
  int v = -1;
  struct {
    HRESULT (IMpegDashSetting4::*get)(char**);
    const char* def;
  } texts[] = {
      {&IMpegDashSetting4::GetStreamName, "index"},
      {&IMpegDashSetting4::GetOutputPath, "C:\\"},
      {&IMpegDashSetting4::GetOutputInterface, ""},
  };
  for (const auto& t : texts) {
    // The getter allocates the text with new[] and the caller frees it. That has to happen on
    // every pass, since text is reused for the next one.
    ASSERT_HR(S_OK, (cfg->*t.get)(&text));
    EXPECT_STREQ(t.def, text);
    delete[] text;
    EXPECT_HR(E_POINTER, (cfg->*t.get)(nullptr));
  }
  struct {
    HRESULT (IMpegDashSetting4::*get)(int*);
    int def;
  } ints[] = {
      {&IMpegDashSetting4::GetSegmentLength, 10000},
      {&IMpegDashSetting4::GetPlaylistSegmentCount, 6},
      {&IMpegDashSetting4::GetPushMode, 0},
      {&IMpegDashSetting4::GetEnableFileNameWithTimeStamp, 0},
  };
  for (const auto& t : ints) {
    ASSERT_HR(S_OK, (cfg->*t.get)(&v));
    EXPECT_EQ(t.def, v);
    EXPECT_HR(E_POINTER, (cfg->*t.get)(nullptr));
  }

  // Stored and forwarded to the publisher at once.
  EXPECT_HR(S_OK, cfg->SetStreamName("live"));
  EXPECT_HR(S_OK, cfg->SetOutputPath("C:\\out"));
  EXPECT_HR(S_OK, cfg->SetOutputInterface("00-11-22-33-44-55"));
  EXPECT_HR(S_OK, cfg->SetSegmentLength(2000));
  EXPECT_HR(S_OK, cfg->SetPlaylistSegmentCount(3));
  EXPECT_HR(S_OK, cfg->SetPushMode(2));  // only 1 switches push on
  EXPECT_HR(S_OK, cfg->SetEnableFileNameWithTimeStamp(1));
  EXPECT_HR(S_OK, cfg->SetPushServer("http://127.0.0.1:1/live", "u", "p"));
  ASSERT_HR(S_OK, cfg->GetStreamName(&text));
  EXPECT_STREQ("live", text);
  delete[] text;
  ASSERT_HR(S_OK, cfg->GetOutputInterface(&text));
  EXPECT_STREQ("00-11-22-33-44-55", text);
  delete[] text;
  // Reads the publisher directly, as the getters above would pass even if the filter had kept the
  // values to itself.
  EXPECT_STREQ("live", dash_->publisher.GetStreamName());
  EXPECT_STREQ("C:\\out", dash_->publisher.GetOutputPath());
  EXPECT_STREQ("00-11-22-33-44-55", dash_->publisher.GetOutputInterface());
  EXPECT_FALSE(dash_->publisher.IsPushMode());
  cfg->GetPushMode(&v);
  // The getter returns the number as it was set, while the publisher sees a plain on or off: 2
  // reads back as 2 yet leaves push mode off.
  EXPECT_EQ(2, v);
  EXPECT_HR(S_OK, cfg->SetPushMode(1));
  EXPECT_TRUE(dash_->publisher.IsPushMode());
  cfg->GetPlaylistSegmentCount(&v);
  EXPECT_EQ(3, v);

  // Null texts are refused and change nothing.
  EXPECT_HR(E_POINTER, cfg->SetStreamName(nullptr));
  EXPECT_HR(E_POINTER, cfg->SetOutputPath(nullptr));
  EXPECT_HR(E_POINTER, cfg->SetOutputInterface(nullptr));
  // One null among several texts is enough for a refusal, here the user name alone.
  EXPECT_HR(E_POINTER, cfg->SetPushServer("http://x", nullptr, "p"));
  EXPECT_HR(E_POINTER, cfg->SetAudioStreamInfo(0, 1, 2, nullptr));
  EXPECT_STREQ("live", dash_->publisher.GetStreamName());

  // Pin parameters land on the pin; indexes naming no pin are ignored.
  EXPECT_HR(S_OK, cfg->SetVideoStreamInfo(0, 800000, 2500, 7));
  // This pin is still unconnected, so parameters can be set before any media type is known.
  CMuxInputPin* pin = dash_->inputPins[0];
  EXPECT_EQ(800000, pin->bandwidth);
  EXPECT_EQ(2500, pin->frameRate100);
  EXPECT_EQ(7, pin->extra);
  EXPECT_HR(S_OK, cfg->SetStreamBandwidth(0, 64000));
  EXPECT_HR(S_OK, cfg->SetVideoStreamParams(0, 900000, 2997));
  EXPECT_EQ(900000, pin->bandwidth);
  EXPECT_EQ(2997, pin->frameRate100);
  EXPECT_HR(S_OK, cfg->SetAudioStreamInfo(0, 96000, 3, "eng"));
  EXPECT_EQ(96000, pin->bandwidth);
  // The video and audio setters share this field: the 7 stored by the video call is replaced by 3.
  EXPECT_EQ(3, pin->extra);
  EXPECT_EQ("eng", pin->language);
  // With a single pin, index 0 is the only valid one, so 1 is the first past the end. Such calls
  // still return S_OK.
  for (int bad : {-1, 1, 5}) {
    EXPECT_HR(S_OK, cfg->SetVideoStreamParams(bad, 1, 1));
    EXPECT_HR(S_OK, cfg->SetStreamBandwidth(bad, 1));
    EXPECT_HR(S_OK, cfg->SetVideoStreamInfo(bad, 1, 1, 1));
    EXPECT_HR(S_OK, cfg->SetAudioStreamInfo(bad, 1, 1, "x"));
  }
  // The ignored calls all passed a bandwidth of 1, so 96000 shows that none of them fell through
  // to the existing pin.
  EXPECT_EQ(96000, pin->bandwidth);
}
