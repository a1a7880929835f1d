// The compressors of an AVI recording: found by friendly name in the
// compressor categories, connected behind the push source (audio through
// the ACM wrapper) and set up from the compressor properties.
#include <mmreg.h>
#include <olectl.h>

#include "debug_trace.h"
#include "encoder_graph.h"
#include "graph_steps.h"

namespace VelkEncoderAPI {
namespace {

// Frees a media type from IEnumMediaTypes together with what it owns. The format block and the
// pUnk reference go first, because both are reached through the structure that is freed last. Null
// is accepted.
void FreeType(AM_MEDIA_TYPE* mt) {
  if (!mt) return;
  if (mt->pbFormat) CoTaskMemFree(mt->pbFormat);
  if (mt->pUnk) mt->pUnk->Release();
  CoTaskMemFree(mt);
}

// Returns a view into the media type's own format block, not a copy, so it is valid only until
// FreeType runs on that type. The size test keeps callers from reading WAVEFORMATEX fields past
// the end of a short block.
const WAVEFORMATEX* WaveFormat(const AM_MEDIA_TYPE* mt) {
  if (mt->formattype != FORMAT_WaveFormatEx || !mt->pbFormat || mt->cbFormat < sizeof(WAVEFORMATEX)) return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
}

// Folds only the letters A to Z, so other characters must be equal as they stand. If one string
// ends first, its terminator differs from the other's character and the answer is false; true is
// reached only when both end together.
bool EqualsIgnoringCase(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    WCHAR x = *a, y = *b;
    if (x >= u'A' && x <= u'Z') x = WCHAR(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = WCHAR(y - u'A' + u'a');
    if (x != y) return false;
    if (!x) return true;
  }
}

// Finds the first moniker of `category` whose friendly name is `name`
// exactly, binds it and adds the filter under that name.
HRESULT LoadCompressor(ICreateDevEnum* devEnum, IGraphBuilder* graph, REFCLSID category, LPCWSTR name,
                       CComPtr<IBaseFilter>& holder) {
  if (!devEnum || !graph) return E_POINTER;
  CComPtr<IEnumMoniker> monikers;
  HRESULT hr = devEnum->CreateClassEnumerator(category, &monikers, 0);
  if (FAILED(hr)) return hr;
  // For a category with no entries CreateClassEnumerator answers S_FALSE and gives no enumerator.
  // That is a success code, so the FAILED test above lets it through and it has to be turned into
  // a failure here.
  if (hr != S_OK || !monikers) return E_FAIL;
  CComPtr<IMoniker> moniker;
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    CComPtr<IPropertyBag> bag;
    if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, (void**)&bag))) {
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_BSTR;
      // An entry whose name can't be read, or isn't a string, counts as no match and the search
      // goes on.
      bool match = SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal &&
                   lstrcmpW(v.bstrVal, name) == 0;
      VariantClear(&v);
      if (match) {
        // From the match on there is no second try: a bind or AddFilter failure ends the search
        // with its own code. If AddFilter fails, `holder` still keeps the bound filter.
        hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, (void**)&holder);
        if (FAILED(hr)) return hr;
        return graph->AddFilter(holder, name);
      }
    }
    // Releases this entry's moniker before Next stores another pointer in the same variable;
    // otherwise its reference would leak.
    moniker = nullptr;
  }
  return E_FAIL;
}

// The IAMVideoCompression of a filter's first output pin, when it can set
// a quality.
HRESULT QualityControl(CEncoderGraph& g, IBaseFilter* filter, CComPtr<IAMVideoCompression>& out) {
  CComPtr<IPin> pin;
  if (FAILED(g.GetPin(filter, PINDIR_OUTPUT, 0, &pin))) return E_POINTER;
  HRESULT hr = pin->QueryInterface(IID_IAMVideoCompression, (void**)&out);
  if (FAILED(hr)) return hr;
  WCHAR version[260], description[260];
  // GetInfo takes the buffer sizes in bytes, not characters, hence sizeof on the WCHAR arrays.
  int cbVersion = sizeof(version), cbDescription = sizeof(description);
  LONG keyRate = 0, pFrames = 0, caps = 0;
  double quality = 0;
  hr = out->GetInfo(version, &cbVersion, description, &cbDescription, &keyRate, &pFrames, &quality, &caps);
  // `out` stays set even when the quality capability is absent and E_FAIL is returned, so callers
  // must go by the result and not by the pointer.
  return hr == S_OK && (caps & CompressionCaps_CanQuality) ? S_OK : E_FAIL;
}

// Wanted format test of the first pass: channels, rate and bits when no
// byte rate is asked for, else the byte rate alone.
bool Matches(const WAVEFORMATEX* w, const CompressorInfo& want) {
  DWORD c = want.dwValues[0] & 0xFFFF, b = want.dwValues[1] & 0xFFFF, r = want.dwValues[2], a = want.dwValues[3];
  return (w->nChannels == c && w->nSamplesPerSec == r && w->wBitsPerSample == b && a == 0) || w->nAvgBytesPerSec == a;
}

void TraceFormatBlock(const char* title, const WAVEFORMATEX* w, bool bits) {
  Trace().Raw("%s", title);
  Trace().Raw("nSamplesPerSec = %d\r\n", int(w->nSamplesPerSec));
  if (bits) Trace().Raw("wBitsPerSample = %d\r\n", int(w->wBitsPerSample));
  Trace().Raw("nChannels = %d\r\n", int(w->nChannels));
  if (bits) Trace().Raw("nAvgBytesPerSec = %d\r\n", int(w->nAvgBytesPerSec));
  Trace().Raw("%s", title);
}

const char kMediaTypeBlock[] = "--------------------MeidaType---------------------\r\n";

// Walks the pin's media types; `visit` answers true to stop. `firstOnly`
// looks at the first type alone.
template <class Visit>
HRESULT ForEachType(IPin* pin, bool firstOnly, Visit visit) {
  CComPtr<IEnumMediaTypes> types;
  HRESULT hr = pin->EnumMediaTypes(&types);
  if (FAILED(hr)) return hr;
  types->Reset();
  AM_MEDIA_TYPE* mt = nullptr;
  while (types->Next(1, &mt, nullptr) == S_OK && mt) {
    bool stop = visit(mt);
    FreeType(mt);
    mt = nullptr;
    if (stop || firstOnly) break;
  }
  return S_OK;
}

}  // namespace

HRESULT CEncoderGraph::LoadVideoCompressor(LPCWSTR name) {
  return LoadCompressor(m_pSysDevEnum, m_pGraphBuilder, CLSID_VideoCompressorCategory, name, m_spVideoCompressor);
}

HRESULT CEncoderGraph::LoadAudioCompressor(LPCWSTR name) {
  return LoadCompressor(m_pSysDevEnum, m_pGraphBuilder, CLSID_AudioCompressorCategory, name, m_spAudioCompressor);
}

// `pin` goes in as the upstream output pin and comes back as the compressor's output pin, ready
// for the next connection. It is cleared before the settings are applied, so each failure path
// after that leaves it null.
HRESULT CEncoderGraph::ConnectVideoCompressor(CComPtr<IPin>& pin) {
  HRESULT hr = LoadVideoCompressor(m_AviVideoCompressor.wszName);
  if (FAILED(hr)) {
    Trace().Step("! LoadVideoCompressor() failed\n");
    pin = nullptr;
    return hr;
  }
  hr = pin ? ConnectFilters(pin, m_spVideoCompressor) : E_POINTER;
  pin = nullptr;
  if (FAILED(hr)) {
    Trace().Step("! source->video compressor failed, hr=%d\n", int(hr));
    return hr;
  }
  // The video entry uses these slots differently from the audio one: here [2] asks for the
  // property page and [3] is a quality step, while the audio code reads sample rate and byte rate
  // from them.
  const DWORD pageFlag = m_AviVideoCompressor.dwValues[2], quality = m_AviVideoCompressor.dwValues[3];
  // A quality outside 1 to 10, such as 0, is no error: the step is skipped and the filter keeps
  // the quality it has. The same goes for a filter that can't set one.
  if (CanSetCompressionQuality(m_spVideoCompressor) == 1 && quality >= 1 && quality <= 10) {
    if (FAILED(hr = SetVideoCompressionQuality(quality))) {
      Trace().Step("! SetVideoCompressionQuality() failed\n");
      return hr;
    }
  }
  if (HasPropertyPages(m_spVideoCompressor) == 1 && pageFlag) {
    // The property frame is modal, so building the graph waits here until the user closes it.
    if (FAILED(hr = ShowVideoCompressorPropertyPage())) {
      Trace().Step("! ShowVideoCompressorPropertyPage() failed\n");
      return hr;
    }
  }
  if (EqualsIgnoringCase(m_AviVideoCompressor.wszName, u"Velkora Video Compressor")) {
    if (FAILED(hr = ConfigAVIVideoCompressorInfo())) {
      Trace().Step("! ConfigAVIVideoCompressorInfo() failed\n");
      return hr;
    }
  }
  if (FAILED(GetPin(m_spVideoCompressor, PINDIR_OUTPUT, 0, &pin))) {
    Trace().Step("! Find video compressor output pin failed\n");
    return E_POINTER;
  }
  return S_OK;
}

// Builds the chain source, ACM wrapper, compressor. As with video, `pin` enters as the upstream
// output and leaves as the compressor's output; it is cleared at once, so it is null after a
// failure at any step up to the last.
HRESULT CEncoderGraph::ConnectAudioCompressor(CComPtr<IPin>& pin) {
  CComPtr<IPin> in = pin;
  pin = nullptr;
  Trace().Raw("Enter LoadACMWrapperForCompressor()\r\n");
  HRESULT hr = CreateAndAdd(m_pGraphBuilder, CLSID_ACMWrapper, m_spACMWrapper, u"ACM Wrapper For Compressor", nullptr,
                            nullptr);
  if (FAILED(hr)) return hr;
  Trace().Raw("Exit LoadACMWrapperForCompressor()\r\n");
  Trace().Raw("Enter connect capture's audio pin to acm wrapper\r\n");
  if (FAILED(hr = in ? ConnectFilters(in, m_spACMWrapper) : E_POINTER)) return hr;
  Trace().Raw("Exit connect capture's audio pin to acm wrapper\r\n");
  Trace().Raw("Enter SetACMWrapperParameter()\r\n");
  // The wrapper's output rate is fixed before the compressor is connected to it, so that this
  // connection is negotiated with the wanted sample rate rather than the source's.
  if (FAILED(hr = SetACMWrapperParameter(m_spACMWrapper, m_AviAudioCompressor.dwValues[2]))) return hr;
  Trace().Raw("Exit SetACMWrapperParameter()\r\n");
  CComPtr<IPin> wrapperOut;
  if (FAILED(GetPin(m_spACMWrapper, PINDIR_OUTPUT, 0, &wrapperOut))) return E_POINTER;
  Trace().Raw("Enter LoadAudioCompressor()\r\n");
  if (FAILED(hr = LoadAudioCompressor(m_AviAudioCompressor.wszName))) return hr;
  Trace().Raw("Exit LoadAudioCompressor()\r\n");
  Trace().Raw("Enter connect capture's audio pin to audio compressor\r\n");
  if (FAILED(hr = ConnectFilters(wrapperOut, m_spAudioCompressor))) return hr;
  Trace().Raw("Exit connect capture's audio pin to audio compressor\r\n");
  Trace().Raw("Enter SetAudioCompressorParameter()\r\n");
  if (FAILED(hr = SetAudioCompressorParameter(m_AviAudioCompressor))) {
    Trace().Raw("SetAudioCompressorParameter() is failed\r\n");
    return hr;
  }
  Trace().Raw("Exit SetAudioCompressorParameter()\r\n");
  Trace().Raw("Enter find audio compressor's output pin\r\n");
  if (FAILED(GetPin(m_spAudioCompressor, PINDIR_OUTPUT, 0, &pin))) return E_POINTER;
  Trace().Raw("Exit find audio compressor's output pin\r\n");
  return S_OK;
}

int CEncoderGraph::CanSetCompressionQuality(IBaseFilter* filter) {
  CComPtr<IAMVideoCompression> control;
  return filter && SUCCEEDED(QualityControl(*this, filter, control)) ? 1 : 0;
}

HRESULT CEncoderGraph::SetVideoCompressionQuality(DWORD quality) {
  CComPtr<IPin> pin;
  if (FAILED(GetPin(m_spVideoCompressor, PINDIR_OUTPUT, 0, &pin))) return E_POINTER;
  CComPtr<IAMVideoCompression> control;
  HRESULT hr = pin->QueryInterface(IID_IAMVideoCompression, (void**)&control);
  if (FAILED(hr)) return hr;
  // Drops the reference from the first query before the same variable receives the pointer again.
  control = nullptr;
  if (FAILED(QualityControl(*this, m_spVideoCompressor, control))) return E_FAIL;
  return control->put_Quality(double(quality) / 10.0);
}

int CEncoderGraph::HasPropertyPages(IBaseFilter* filter) {
  CComPtr<ISpecifyPropertyPages> pages;
  return filter && SUCCEEDED(filter->QueryInterface(IID_ISpecifyPropertyPages, (void**)&pages)) && pages ? 1 : 0;
}

HRESULT CEncoderGraph::ShowVideoCompressorPropertyPage() {
  CComPtr<ISpecifyPropertyPages> pages;
  if (!m_spVideoCompressor || FAILED(m_spVideoCompressor->QueryInterface(IID_ISpecifyPropertyPages, (void**)&pages)))
    return E_FAIL;
  // QueryFilterInfo hands back pGraph with a reference added, which is why it is released at the
  // end.
  FILTER_INFO info = {};
  HRESULT hr = m_spVideoCompressor->QueryFilterInfo(&info);
  if (FAILED(hr)) return hr;
  CComPtr<IUnknown> unknown;
  m_spVideoCompressor->QueryInterface(IID_IUnknown, (void**)&unknown);
  // Starting with a null pElems lets the CoTaskMemFree below run harmlessly when GetPages fails.
  CAUUID list = {0, nullptr};
  if (SUCCEEDED(pages->GetPages(&list))) {
    IUnknown* objects[1] = {unknown.p};
    OleCreatePropertyFrame(nullptr, 0, 0, info.achName, 1, objects, list.cElems, list.pElems, 0, 0, nullptr);
  }
  if (info.pGraph) info.pGraph->Release();
  CoTaskMemFree(list.pElems);
  // Neither a failed GetPages nor a failed property frame is reported; the caller then goes on
  // with the compressor's current settings.
  return S_OK;
}

HRESULT CEncoderGraph::ConfigAVIVideoCompressorInfo() {
  Trace().Raw("\tEnter CCaptureDeviceGraph::ConfigAVIVideoCompressorInfo()\r\n");
  if (!m_spVideoCompressor) return E_FAIL;
  CComPtr<IVelkH264EncoderConfig> config;
  HRESULT hr = m_spVideoCompressor->QueryInterface(IID_IVelkH264EncoderConfig, (void**)&config);
  if (FAILED(hr)) return hr;
  // The filter starts in its hardware mode; without the hardware library
  // it would refuse the settings, so it encodes with x264 instead.
  if (!(m_dwHwCaps & VLQ_REC_CAPS_QSV_H264)) {
    if (FAILED(hr = velk::SetIntSetting(config.p, CLSID_H264_ENCODE_MODE, 0))) return hr;
  }
  if (FAILED(hr = velk::SetIntSetting(config.p, CLSID_H264_TargetFrameRate, INT(m_VideoInputInfo.dwFramerate))))
    return hr;
  if (FAILED(hr = velk::SetIntSetting(config.p, CLSID_H264_GOPBCount, 0))) return hr;
  // The answer to this call is the method's result, so values refused here make
  // ConnectVideoCompressor fail as well.
  hr = config->ValidateAndApply(0);
  Trace().Raw("\tExit CCaptureDeviceGraph::ConfigAVIVideoCompressorInfo()\r\n");
  return hr;
}

// Takes the first wave format the wrapper's output pin offers, replaces its sample rate and sets
// it on the pin. Channels and bits stay as offered.
HRESULT CEncoderGraph::SetACMWrapperParameter(IBaseFilter* wrapper, DWORD samplesPerSec) {
  CComPtr<IPin> pin;
  if (!wrapper || FAILED(GetPin(wrapper, PINDIR_OUTPUT, 0, &pin))) return E_POINTER;
  CComPtr<IAMStreamConfig> config;
  HRESULT hr = pin->QueryInterface(IID_IAMStreamConfig, (void**)&config);
  if (FAILED(hr)) return hr;
  // Stays E_FAIL when the pin offers no wave format, since ForEachType alone would report success.
  HRESULT result = E_FAIL;
  hr = ForEachType(pin, false, [&](AM_MEDIA_TYPE* mt) {
    if (mt->formattype != FORMAT_WaveFormatEx || !WaveFormat(mt)) return false;
    auto* w = reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat);
    w->nSamplesPerSec = samplesPerSec;
    // The byte rate has to follow the new sample rate: 2 channels of 16 bits at 44100 Hz give 2 *
    // 16 * 44100 / 8 = 176400. The product is formed in 64 bits so it can't overflow before the
    // division.
    w->nAvgBytesPerSec = DWORD(uint64_t(w->nChannels) * w->wBitsPerSample * samplesPerSec / 8);
    result = config->SetFormat(mt);
    return true;
  });
  return FAILED(hr) ? hr : result;
}

// Tries up to three ways, each looser than the one before: a type that passes Matches, then one
// with the right channels and rate, then an offered type overwritten with the wanted values.
// SetFormat results are not looked at; what decides is whether the pin's first media type
// afterwards shows the wanted format.
HRESULT CEncoderGraph::SetAudioCompressorParameter(CompressorInfo want) {
  const DWORD C = want.dwValues[0] & 0xFFFF, B = want.dwValues[1] & 0xFFFF, R = want.dwValues[2],
              A = want.dwValues[3];
  const char kWant[] = "--------------------Want to set format---------------------\r\n";
  Trace().Raw("Enter CCaptureDeviceGraph::SetAudioCompressorParameter()\r\n");
  Trace().Raw("%s", kWant);
  Trace().Raw("nSamplesPerSec = %d\r\n", int(R));
  Trace().Raw("wBitsPerSample = %d\r\n", int(B));
  Trace().Raw("nChannels = %d\r\n", int(C));
  Trace().Raw("nAvgBytesPerSec = %d\r\n", int(A));
  Trace().Raw("%s", kWant);

  CComPtr<IPin> pin;
  if (!m_spAudioCompressor || FAILED(GetPin(m_spAudioCompressor, PINDIR_OUTPUT, 0, &pin))) return E_POINTER;
  CComPtr<IAMStreamConfig> config;
  // The pointer may stay null here. setFormat then answers E_NOINTERFACE and changes nothing, and
  // the checks below decide the result from what the pin already offers.
  pin->QueryInterface(IID_IAMStreamConfig, (void**)&config);
  auto setFormat = [&](AM_MEDIA_TYPE* mt) { return config ? config->SetFormat(mt) : E_NOINTERFACE; };

  HRESULT hr = ForEachType(pin, false, [&](AM_MEDIA_TYPE* mt) {
    const WAVEFORMATEX* w = WaveFormat(mt);
    if (!w) return false;
    TraceFormatBlock(kMediaTypeBlock, w, true);
    if (!Matches(w, want)) return false;
    setFormat(mt);
    return true;
  });
  if (FAILED(hr)) {
    Trace().Raw("spIPin->EnumMediaTypes() is failed\r\n");
    return hr;
  }

  bool correct = false;
  Trace().Raw("Enter check set format is right\r\n");
  // Looks at the first type alone, which is taken to be the format now in force. Finding a match
  // further down the list would prove nothing, as the pin may offer many formats it isn't set to.
  ForEachType(pin, true, [&](AM_MEDIA_TYPE* mt) {
    const WAVEFORMATEX* w = WaveFormat(mt);
    if (w && Matches(w, want)) {
      Trace().Raw("set format is right\r\n");
      correct = true;
    }
    return true;
  });
  Trace().Raw("Exit check set format is right\r\n");

  if (!correct) {
    Trace().Raw("Format is not correct, set again and without check bits\r\n");
    bool found = false;
    ForEachType(pin, false, [&](AM_MEDIA_TYPE* mt) {
      const WAVEFORMATEX* w = WaveFormat(mt);
      if (!w) return false;
      TraceFormatBlock(kMediaTypeBlock, w, false);
      // Bits and byte rate are left out because compressed formats often carry 0 or a nominal
      // value for the bits, so a usable type can fail the strict test.
      if (w->nChannels != C || w->nSamplesPerSec != R) return false;
      setFormat(mt);
      Trace().Raw("Find match format\r\n");
      found = true;
      return true;
    });
    if (!found) {
      Trace().Raw("Do not find match format, so set format directly\r\n");
      ForEachType(pin, false, [&](AM_MEDIA_TYPE* mt) {
        // Types without a wave format are passed over, so the first one that has it is rewritten
        // and tried.
        if (!WaveFormat(mt) || !config) return false;
        auto* w = reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat);
        w->nChannels = WORD(C);
        w->nSamplesPerSec = R;
        w->wBitsPerSample = WORD(B);
        // For 2 channels, 16 bits and 48000 Hz this gives 192000. It replaces a byte rate asked
        // for in dwValues[3], which this last way doesn't use.
        w->nAvgBytesPerSec = DWORD(uint64_t(C) * B * R / 8);
        setFormat(mt);
        return true;
      });
    }
    Trace().Raw("Check set format is right again\r\n");
    bool again = false;
    ForEachType(pin, true, [&](AM_MEDIA_TYPE* mt) {
      const WAVEFORMATEX* w = WaveFormat(mt);
      // Only channels and rate are compared, so S_OK after the second or third way doesn't promise
      // the wanted bits or byte rate.
      again = w && w->nChannels == C && w->nSamplesPerSec == R;
      return true;
    });
    if (again) {
      Trace().Raw("set format is right\r\n");
      return S_OK;
    }
  }
  // Reached with `correct` false only when the looser check failed too, since its success returns
  // above.
  Trace().Raw("bIsFormatCorrect = %d\r\n", correct ? 1 : 0);
  Trace().Raw("Exit CCaptureDeviceGraph::SetAudioCompressorParameter()\r\n");
  return correct ? S_OK : E_FAIL;
}

}  // namespace VelkEncoderAPI
