// The Windows Media graph: the push source's pins straight into the WM ASF
// Writer, which encodes and writes the file with the recording's profile.
#include <dshowasf.h>

#include "class_create.h"
#include "debug_trace.h"
#include "encoder_graph.h"
#include "graph_steps.h"

namespace VelkEncoderAPI {

HRESULT CEncoderGraph::BuildRecordWMVGraph() {
  HRESULT hr = LoadSourceFilter();
  if (FAILED(hr)) return hr;
  const BOOL video = (m_dwInputType & VLQ_REC_INPUTTYPE_RAWVIDEO) != 0;
  const BOOL audio = (m_dwInputType & VLQ_REC_INPUTTYPE_RAWAUDIO) != 0;
  // The first branch creates the writer, so it passes both streams of the
  // input mask: an audio-only recording gets its audio stream too.
  if (video) {
    CComPtr<IPin> pin;
    GetPin(m_spSourceFilter, PINDIR_OUTPUT, 0, &pin);
    if (FAILED(hr = ConnectToWMASFWriter(pin, video, audio))) return hr;
  }
  if (audio) {
    CComPtr<IPin> pin;
    GetPin(m_spSourceFilter, PINDIR_OUTPUT, 1, &pin);
    if (FAILED(hr = ConnectToWMASFWriter(pin, video, audio))) return hr;
  }
  return SetSystemReferenceClock();
}

HRESULT CEncoderGraph::ConnectToWMASFWriter(CComPtr<IPin>& pin, BOOL hasVideo, BOOL hasAudio) {
  HRESULT hr;
  if (!m_spWMASFWriter && FAILED(hr = LoadWMASFWriter(m_wszFileName, hasVideo, hasAudio))) {
    Trace().Raw("LoadWMASFWriter() failed\n");
    pin = nullptr;
    return hr;
  }
  hr = pin ? ConnectFilters(pin, m_spWMASFWriter) : E_POINTER;
  pin = nullptr;
  if (FAILED(hr)) {
    Trace().Raw("ConnectFilters(spIPin, m_spWMASFWriter) is Failed!\r\n");
    return hr;
  }
  return S_OK;
}

HRESULT CEncoderGraph::LoadWMASFWriter(LPCWSTR fileName, BOOL hasVideo, BOOL hasAudio) {
  HRESULT hr = CreateAndAdd(m_pGraphBuilder, CLSID_WMAsfWriter, m_spWMASFWriter, u"WM ASF Writer", nullptr, nullptr);
  if (FAILED(hr)) return hr;

  Trace().Raw("Enter CreateWMVProfile()\r\n");
  CComPtr<IWMProfile> profile;
  hr = CreateWMVProfile(&profile, hasVideo, hasAudio);
  if (FAILED(hr)) return hr;
  Trace().Raw("Exit CreateWMVProfile()\r\n");

  CComPtr<IConfigAsfWriter> config;
  hr = m_spWMASFWriter->QueryInterface(IID_IConfigAsfWriter, (void**)&config);
  if (FAILED(hr)) return hr;
  Trace().Raw("Enter spIConfigAsfWriter->ConfigureFilterUsingProfile()\r\n");
  hr = config->ConfigureFilterUsingProfile(profile);
  if (FAILED(hr)) return hr;
  Trace().Raw("Exit spIConfigAsfWriter->ConfigureFilterUsingProfile()\r\n");

  CComPtr<IFileSinkFilter2> sink;
  hr = m_spWMASFWriter->QueryInterface(IID_IFileSinkFilter2, (void**)&sink);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = sink->SetMode(AM_FILE_OVERWRITE))) return hr;
  return sink->SetFileName(fileName, nullptr);
}

}  // namespace VelkEncoderAPI
