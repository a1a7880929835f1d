/*
 * Implements CMsProfileLib on top of one FakeProfileLib shared by the whole process, so codec
 * names, audio formats and the result of creating a profile are whatever a test has put there.
 * Format count queries and profile builds are written back to the same object for the test to
 * check.
 */
#include "wmv_fake_profilelib.h"

namespace wmvtest {

FakeProfileLib& Fake() {
  static FakeProfileLib fake;
  return fake;
}

namespace {

// Serves names in two calls: a null buffer yields the length with terminator, then the text is
// copied. For "abc" the first call gives 4, and a buffer of 3 is refused with its length
// unchanged.
HRESULT Name(const std::vector<std::u16string>& list, DWORD index, WCHAR* out, DWORD* length) {
  if (!length || index >= list.size()) return E_INVALIDARG;
  const std::u16string& s = list[index];
  if (!out) {
    *length = DWORD(s.size() + 1);
    return S_OK;
  }
  if (*length < s.size() + 1) return E_INVALIDARG;
  std::copy(s.begin(), s.end(), out);
  out[s.size()] = 0;
  *length = DWORD(s.size() + 1);
  return S_OK;
}

}  // namespace
}  // namespace wmvtest

using wmvtest::Fake;

CMsProfileLib::CMsProfileLib() = default;
CMsProfileLib::~CMsProfileLib() = default;
HRESULT CMsProfileLib::Initialize() { return S_OK; }
HRESULT CMsProfileLib::SetComplexityMode(DWORD dwMode) {
  m_dwComplexityMode = dwMode;
  return S_OK;
}
HRESULT CMsProfileLib::GetVideoCodecCount(DWORD* pdwCount) {
  *pdwCount = DWORD(Fake().videoCodecs.size());
  return S_OK;
}
HRESULT CMsProfileLib::GetAudioCodecCount(DWORD* pdwCount) {
  *pdwCount = DWORD(Fake().audioCodecs.size());
  return S_OK;
}
HRESULT CMsProfileLib::GetVideoCodecName(DWORD dwCodecIndex, WCHAR* pwszName, DWORD* pcchName) {
  return wmvtest::Name(Fake().videoCodecs, dwCodecIndex, pwszName, pcchName);
}
HRESULT CMsProfileLib::GetAudioCodecName(DWORD dwCodecIndex, WCHAR* pwszName, DWORD* pcchName) {
  return wmvtest::Name(Fake().audioCodecs, dwCodecIndex, pwszName, pcchName);
}
DWORD CMsProfileLib::GetAudioCodecFormatCount(DWORD dwCodecIndex, DWORD* pdwCbr, DWORD* pdwVbrOnePass,
                                              DWORD* pdwVbrTwoPass) {
  Fake().formatCountCodecs.push_back(dwCodecIndex);
  // Known codecs all report the same formats, counted as CBR only; an index past the list gives 0.
  const DWORD n = dwCodecIndex < Fake().audioCodecs.size() ? DWORD(Fake().audioFormats.size()) : 0;
  if (pdwCbr) *pdwCbr = n;
  if (pdwVbrOnePass) *pdwVbrOnePass = 0;
  if (pdwVbrTwoPass) *pdwVbrTwoPass = 0;
  return n;
}
HRESULT CMsProfileLib::GetAudioCodecFormatDesc(DWORD, DWORD dwFormatIndex, WCHAR* pwszDesc, DWORD* pcchDesc) {
  return wmvtest::Name(Fake().audioFormats, dwFormatIndex, pwszDesc, pcchDesc);
}
HRESULT CMsProfileLib::CreateWmvProfile(const ASF_VIDEO_STREAM_SETTINGS* pVideo,
                                        const ASF_AUDIO_STREAM_SETTINGS* pAudio, const WCHAR* pwszName,
                                        const WCHAR* pwszDescription, IWMProfile** ppProfile, DWORD dwFlags) {
  // Both settings are copied, so neither pointer may be null; the complexity mode is the one set
  // before this call.
  Fake().builds.push_back({*pVideo, *pAudio, dwFlags, m_dwComplexityMode, pwszName, pwszDescription});
  // No profile is handed out, even when createResult reports success.
  if (ppProfile) *ppProfile = nullptr;
  return Fake().createResult;
}
