// The subpicture input's side of the filter: data, palette, highlight and
// composition handed to the subpicture decoder the engine mixes in.
#include "vdec_filter.h"

#include <cstring>

namespace vlqvdec {

HRESULT CMpegVideoDecoder::SubpictureData(const BYTE* data, DWORD length, REFERENCE_TIME start,
                                          REFERENCE_TIME stop) {
  if (!m_subpicture) return S_OK;
  m_subpicture->TakeData(data, length, start, stop);
  return S_OK;
}

HRESULT CMpegVideoDecoder::SubpicturePalette(const BYTE* palette, DWORD length) {
  if (!palette || length != sizeof m_spPalette) return E_INVALIDARG;
  CAutoLock lock(&m_csFilter);
  std::memcpy(m_spPalette, palette, sizeof m_spPalette);
  m_spPaletteSet = true;
  if (m_subpicture) m_subpicture->SetPalette(palette, length);
  return S_OK;
}

HRESULT CMpegVideoDecoder::SubpictureHighlight(const BYTE* hli, DWORD length) {
  if (!hli || length < sizeof(AM_PROPERTY_SPHLI)) return E_INVALIDARG;
  AM_PROPERTY_SPHLI h;
  std::memcpy(&h, hli, sizeof h);
  {
    CAutoLock lock(&m_csFilter);
    if (!m_subpicture || m_subpicture->SetHighlight(hli, length) != S_OK || h.StartPTM == 0) return S_OK;
  }
  // The current picture again with the highlight, on the streaming lock
  // (delivery state belongs to the streaming thread).
  CAutoLock receive(&m_csReceive);
  if (!m_engine || m_State == State_Stopped) return S_OK;
  const REFERENCE_TIME next = m_nextStart;
  const REFERENCE_TIME start = next > 0 ? (next - 1 > 0 ? next - 1 : 0) : 0;
  const REFERENCE_TIME stop = next > 0 ? next : 1;
  DeliverPicture(nullptr, start, stop);
  return S_OK;
}

void CMpegVideoDecoder::SubpictureComposition(bool on) {
  CAutoLock lock(&m_csFilter);
  m_spCompose = on;
  if (m_subpicture) m_subpicture->SetComposition(on);
}

void CMpegVideoDecoder::ResetSubpicture() {
  if (m_subpicture) m_subpicture->Reset();
}

}  // namespace vlqvdec
