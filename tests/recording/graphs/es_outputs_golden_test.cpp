// The media types the recording object gives the transport-stream
// demultiplexer's video and audio pins (the video one carries the MPEG-2
// sequence header bytes), pinned by MD5 through a stand-in demultiplexer
// class that records what it is asked to create.
#include <gtest/gtest.h>

#include <velk_mpeg2demux.h>

#include <map>
#include <string>

#include "digest.h"
#include "encoder_graph.h"
#include "streams.h"
#include "testing.h"

namespace recgraphs {
namespace {

// A demultiplexer without pins that keeps the bytes of every type it is
// asked to create an output pin for, and refuses the pin.
class RecordingDemux : public CBaseFilter, public IMpeg2Demultiplexer {
 public:
  RecordingDemux() : CBaseFilter(u"Recording demux", nullptr, &m_lock, GUID_NULL) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMpeg2Demultiplexer) return GetInterface(static_cast<IMpeg2Demultiplexer*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }

  STDMETHODIMP CreateOutputPin(AM_MEDIA_TYPE* mt, LPWSTR name, IPin** pin) override {
    std::string& out = types[std::u16string(name)];
    auto add = [&out](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
    add(&mt->majortype, sizeof(GUID));
    add(&mt->subtype, sizeof(GUID));
    add(&mt->formattype, sizeof(GUID));
    add(&mt->bFixedSizeSamples, sizeof(mt->bFixedSizeSamples));
    add(&mt->lSampleSize, sizeof(mt->lSampleSize));
    add(&mt->cbFormat, sizeof(mt->cbFormat));
    add(mt->pbFormat, mt->cbFormat);
    *pin = nullptr;
    return E_FAIL;
  }
  STDMETHODIMP SetOutputPinMediaType(LPWSTR, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP DeleteOutputPin(LPWSTR) override { return E_NOTIMPL; }

  std::map<std::u16string, std::string> types;

 private:
  CCritSec m_lock;
};

// Hands out the one demultiplexer it holds.
class DemuxFactory : public IClassFactory {
 public:
  explicit DemuxFactory(IBaseFilter* demux) : m_demux(demux) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return m_demux->QueryInterface(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  CComPtr<IBaseFilter> m_demux;
};

}  // namespace

TEST(EsOutputsPinTypes, BytesAreUnchanged) {
  velktest::TempRoot root;
  auto* demux = new RecordingDemux;
  CComPtr<IBaseFilter> held(demux);
  DemuxFactory factory(demux);
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_VelkMpeg2Demux, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookie));
  {
    VelkEncoderAPI::CEncoderGraph graph;
    if (!graph.GraphBuilder()) {
      ASSERT_EQ(S_OK, graph.CreateGraph());
    }
    // The video pin is refused, so the audio one is asked for alone.
    EXPECT_TRUE(FAILED(graph.LoadMpeg2TSDumx()));
    CComPtr<IPin> audio;
    EXPECT_TRUE(FAILED(graph.CreateAudioOutputPin(&audio)));
    graph.ReleaseGraph();
  }
  CoRevokeClassObject(cookie);
  ASSERT_EQ(2u, demux->types.size());
  const std::string& video = demux->types[u"video"];
  EXPECT_EQ("327431972c25c60d6ec6577ac756f795", velktest::md5_hex(video)) << "video pin";
  EXPECT_EQ("790a84705052de16637d61aac6a02cc6", velktest::md5_hex(demux->types[u"audio"])) << "audio pin";
}

}  // namespace recgraphs
