// The application's controls: deinterlacing, post-processing, half size,
// DXVA mode, sequence information, snapshots and the callbacks.
#include <cstring>

#include "vdec_filter.h"

namespace vlqvdec {

namespace {

// Goes through SetValue with a VT_UI4 variant, unlike SetDxvaMode, which writes to the
// configuration with Store.
HRESULT SetSetting(MMPEG2DecoderConfig* config, const GUID& id, DWORD value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  return config->SetValue(&id, &v);
}

}  // namespace

// Reports each failure as S_FALSE, with the bitmap pointer set to null beforehand, so a caller
// need only test for S_OK.
STDMETHODIMP CMpegVideoDecoder::CapturePicture(BYTE** bitmap, int timeout_ms) {
  if (!bitmap) return S_FALSE;
  *bitmap = nullptr;
  // Start and stop make and destroy the engine under this lock, so the
  // engine outlives the wait; Stop waits at most the time-out. The filter
  // lock is not taken here (Stop holds it while it waits for this one).
  CAutoLock lock(&m_captureLock);
  // There is no engine before the first start or after a stop.
  if (!m_engine) return S_FALSE;
  // A negative time-out becomes 0; cast as it is, -1 would turn into INFINITE.
  const HRESULT hr = m_engine->CapturePicture(bitmap, DWORD(timeout_ms < 0 ? 0 : timeout_ms));
  return hr == S_OK ? S_OK : S_FALSE;
}

// An unknown mode is taken as automatic rather than refused.
STDMETHODIMP CMpegVideoDecoder::SetDeinterlaceMode(int mode) {
  DWORD value;
  switch (mode) {
    case VELK_DEINTERLACE_VIDEO:
      value = EMPEG_DEINTERLACE_FILTER;
      break;
    case VELK_DEINTERLACE_FILM:
      value = EMPEG_DEINTERLACE_WEAVE;
      break;
    case VELK_DEINTERLACE_VMR:
      value = EMPEG_DEINTERLACE_RENDERER_WEAVE;
      break;
    default:
      value = EMPEG_DEINTERLACE_AUTO;
      break;
  }
  return SetSetting(&m_config, CLSID_MPEG2Param_SoftwareDeinterlace, value);
}

// Reverses the mapping of SetDeinterlaceMode; a stored value that it does not list reads as
// automatic.
STDMETHODIMP CMpegVideoDecoder::GetDeinterlaceMode(int* mode) {
  VARIANT v;
  VariantInit(&v);
  HRESULT hr = m_config.GetValue(&CLSID_MPEG2Param_SoftwareDeinterlace, &v);
  if (FAILED(hr)) return hr;
  if (v.vt != VT_UI4) return hr;
  if (!mode) return E_POINTER;
  switch (v.ulVal) {
    case EMPEG_DEINTERLACE_WEAVE:
      *mode = VELK_DEINTERLACE_FILM;
      break;
    case EMPEG_DEINTERLACE_FILTER:
      *mode = VELK_DEINTERLACE_VIDEO;
      break;
    case EMPEG_DEINTERLACE_RENDERER_WEAVE:
      *mode = VELK_DEINTERLACE_VMR;
      break;
    default:
      *mode = VELK_DEINTERLACE_AUTO;
      break;
  }
  return S_OK;
}

// Copies the current record under the callback lock. CallSequenceCallback calls it with that lock
// held already, which works because a critical section may be entered again by its own thread.
STDMETHODIMP CMpegVideoDecoder::GetSequenceInfo(MPEGSequenceInfo* info) {
  CheckPointer(info, E_POINTER);
  CAutoLock lock(&m_callbackLock);
  std::memset(info, 0, sizeof *info);  // the padding too
  *info = MPEGSequenceInfo{m_seq.coded_width,  m_seq.coded_height, m_seq.aspect_x,      m_seq.aspect_y,
                           m_seq.avg_time_per_frame, m_seq.bit_rate, m_seq.output_width, m_seq.output_height,
                           m_seq.mpeg1,        m_seq.progressive};
  return S_OK;
}

// Waits for a sequence callback in progress on another thread, since that runs under the same
// lock. Removing the callback also drops its context.
STDMETHODIMP CMpegVideoDecoder::SetSequenceCallback(VelkSequenceCallback callback, LONG_PTR context) {
  CAutoLock lock(&m_callbackLock);
  m_seqCallback = callback;
  m_seqContext = callback ? context : 0;
  return S_OK;
}

// With `zero` set the application gets an all-zero structure, which is how BreakConnect reports
// that the input has gone.
void CMpegVideoDecoder::CallSequenceCallback(bool zero) {
  CAutoLock lock(&m_callbackLock);
  if (!m_seqCallback) return;
  MPEGSequenceInfo info = {};
  if (!zero) GetSequenceInfo(&info);
  m_seqCallback(&info, m_seqContext);
}

STDMETHODIMP CMpegVideoDecoder::GetDxvaMode(int* mode) {
  CheckPointer(mode, E_POINTER);
  *mode = m_dxvaMode;
  return S_OK;
}

// Accepted only while stopped. A nonzero mode switches post-processing and half size off first,
// because their setters refuse any change once m_dxvaMode is nonzero.
STDMETHODIMP CMpegVideoDecoder::SetDxvaMode(int mode) {
  {
    // The inner block gives the filter lock back before ReconnectForResolution calls into the
    // filter graph.
    CAutoLock lock(&m_csFilter);
    if (m_State != State_Stopped) return E_FAIL;
    if (mode != 0) {
      m_config.Store(kDoPostprocess, 0);
      if (m_config.Value(kResolution)) m_config.Store(kResolution, 0);
    }
    m_dxvaMode = mode;
  }
  ReconnectForResolution();
  return S_OK;
}

STDMETHODIMP CMpegVideoDecoder::GetPostprocess(int* value) {
  CheckPointer(value, E_POINTER);
  *value = int(m_config.Value(kDoPostprocess));
  return S_OK;
}

// Post-processing and half size can be changed only while stopped and with DXVA mode 0;
// SetResolution tests the same two conditions.
STDMETHODIMP CMpegVideoDecoder::SetPostprocess(int value) {
  if (m_State != State_Stopped || m_dxvaMode != 0) return E_FAIL;
  return SetSetting(&m_config, CLSID_MPEG2Param_DoPostprocess, value ? 1 : 0);
}

STDMETHODIMP CMpegVideoDecoder::GetResolution(int* value) {
  CheckPointer(value, E_POINTER);
  *value = int(m_config.Value(kResolution));
  return S_OK;
}

STDMETHODIMP CMpegVideoDecoder::SetResolution(int value) {
  if (m_State != State_Stopped || m_dxvaMode != 0) return E_FAIL;
  return SetSetting(&m_config, CLSID_MPEG2Param_Resolution, DWORD(value));
}

STDMETHODIMP CMpegVideoDecoder::SetPictureCallback(VelkPictureCallback callback, int context) {
  // Waits for a call in progress, so none runs after removal returns.
  CAutoLock lock(&m_pictureCallbackLock);
  m_picCallback = callback;
  m_picContext = callback ? context : 0;
  return S_OK;
}

// The callback runs with the lock held, which is what makes SetPictureCallback wait for it.
void CMpegVideoDecoder::CallPictureCallback(DWORD count) {
  CAutoLock lock(&m_pictureCallbackLock);
  if (m_picCallback) m_picCallback(count, m_picContext);
}

}  // namespace vlqvdec
