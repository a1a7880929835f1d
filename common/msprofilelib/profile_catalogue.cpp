// CMsProfileLib: the system profile catalogue, profile classification and
// description, and profile text files. Each call that needs the runtime
// makes its own profile manager.
#include <cstdint>
#include <new>

#include "amvideo.h"
#include "genprofileutil.h"
#include "mmreg.h"
#include "msprofilelib.h"
#include "uuids.h"
#include "velk_comptr.h"

namespace {

// One stream's media type, read into a block of its own.
struct StreamType {
  WM_MEDIA_TYPE* mt = nullptr;
  DWORD cb = 0;
  StreamType() = default;
  // A copy would leave two owners of one block, and both destructors would free it.
  StreamType(const StreamType&) = delete;
  StreamType& operator=(const StreamType&) = delete;
  ~StreamType() { CoTaskMemFree(mt); }
};

// Reads the media type of stream i. S_FALSE: the block could not be
// allocated (the stream is skipped).
HRESULT ReadStreamType(IWMProfile* pProfile, DWORD i, StreamType& type) {
  CComPtr<IWMStreamConfig> config;
  HRESULT hr = pProfile->GetStream(i, &config);
  // A success code with no object is turned into an error, so the calls below have a pointer to
  // work on.
  if (SUCCEEDED(hr) && !config) hr = E_UNEXPECTED;
  if (FAILED(hr)) return hr;
  CComQIPtr<IWMMediaProps> props(config.p);
  config.Release();
  if (!props) return E_NOINTERFACE;
  // With a null buffer this call reports only the size; the second call, at the end, fills the
  // block allocated from it.
  hr = props->GetMediaType(nullptr, &type.cb);
  if (FAILED(hr)) return hr;
  // Callers read majortype straight from the block, so it must hold at least the whole structure.
  if (type.cb < sizeof(WM_MEDIA_TYPE)) return NS_E_INVALID_PROFILE_CONTENTS;
  type.mt = static_cast<WM_MEDIA_TYPE*>(CoTaskMemAlloc(type.cb));
  // S_FALSE passes a FAILED test, so callers must check for it separately before using type.mt,
  // which is null in that case.
  if (!type.mt) return S_FALSE;
  return props->GetMediaType(type.mt, &type.cb);
}

constexpr WMT_VERSION kSystemProfileVersions[] = {WMT_VER_7_0, WMT_VER_8_0, WMT_VER_9_0};

}  // namespace

// Appends to the list, and each pointer in it holds one reference the caller must give back, as
// ReleaseProfiles does. The result is that of the last manager call, so a failure can come with
// entries already in the list, and these have to be released too.
HRESULT CMsProfileLib::LoadAllSystemProfiles(std::vector<IWMProfile*>& profiles) {
  CComPtr<IWMProfileManager> manager;
  HRESULT hr = CallWMCreateProfileManager(&manager);
  if (SUCCEEDED(hr) && !manager) hr = E_UNEXPECTED;
  if (FAILED(hr)) return hr;
  CComQIPtr<IWMProfileManager2> manager2(manager.p);
  if (!manager2) return E_NOINTERFACE;

  for (WMT_VERSION version : kSystemProfileVersions) {
    // Selects which set of system profiles the count and the indexes below refer to, so it has to
    // come before both.
    hr = manager2->SetSystemProfileVersion(version);
    if (FAILED(hr)) continue;
    DWORD count = 0;
    hr = manager->GetSystemProfileCount(&count);
    if (FAILED(hr) && !count) continue;
    for (DWORD i = 0; i < count; ++i) {
      IWMProfile* profile = nullptr;
      hr = manager->LoadSystemProfile(i, &profile);
      if (FAILED(hr)) break;
      if (profile) profiles.push_back(profile);
    }
  }
  return hr;
}

// Each reference loaded ends in exactly one place: the audioVideo list for kind 1, the audioOnly
// list for kind 2, or a Release here for the rest. The caller's lists are appended to, not
// cleared, and stay untouched when loading fails.
HRESULT CMsProfileLib::GetSystemProfiles(std::vector<IWMProfile*>& audioVideo, std::vector<IWMProfile*>& audioOnly) {
  std::vector<IWMProfile*> all;
  HRESULT hr = LoadAllSystemProfiles(all);
  if (FAILED(hr)) {
    ReleaseProfiles(all);
    return hr;
  }
  for (IWMProfile* profile : all) {
    DWORD kind = 0;
    // A profile that cannot be classified is dropped and does not fail the call.
    hr = ClassifyProfile(profile, &kind);
    if (SUCCEEDED(hr) && kind == 1) audioVideo.push_back(profile);
    else if (SUCCEEDED(hr) && kind == 2) audioOnly.push_back(profile);
    else profile->Release();
  }
  all.clear();  // the references now belong to the caller's lists
  return S_OK;
}

void CMsProfileLib::ReleaseProfiles(std::vector<IWMProfile*>& profiles) {
  for (IWMProfile* profile : profiles)
    if (profile) profile->Release();
  // Emptying the list keeps a second call from releasing the same references again.
  profiles.clear();
}

HRESULT CMsProfileLib::QueryProfileID(IWMProfile* pProfile, GUID* pguidID) {
  if (!pProfile) return E_FAIL;
  CComQIPtr<IWMProfile2> profile2(pProfile);
  if (!profile2) return E_NOINTERFACE;
  return profile2->GetProfileID(pguidID);
}

// Writes *ppProfile only after a profile was loaded; otherwise the caller's value stays as it was,
// so it should be null beforehand.
HRESULT CMsProfileLib::LoadProfileByGuid(GUID guidProfile, IWMProfile** ppProfile) {
  if (!ppProfile) return E_FAIL;
  CComPtr<IWMProfileManager> manager;
  HRESULT hr = CallWMCreateProfileManager(&manager);
  if (SUCCEEDED(hr) && !manager) hr = E_UNEXPECTED;
  if (FAILED(hr)) return hr;
  CComPtr<IWMProfile> profile;
  hr = manager->LoadProfileByID(guidProfile, &profile);
  if (hr == S_OK && profile) {
    IWMProfile* out = nullptr;
    // Takes a reference of its own for the caller, because the smart pointer drops its one on
    // return.
    HRESULT qi = profile->QueryInterface(__uuidof(IWMProfile), reinterpret_cast<void**>(&out));
    if (SUCCEEDED(qi)) *ppProfile = out;
  }
  return hr;
}

HRESULT CMsProfileLib::ClassifyProfile(IWMProfile* pProfile, DWORD* pdwKind) {
  // Set first, so that the error returns below leave 0 and not an old value.
  if (pdwKind) *pdwKind = 0;
  if (!pProfile) return E_FAIL;
  DWORD count = 0;
  HRESULT hr = pProfile->GetStreamCount(&count);
  if (FAILED(hr)) return hr;
  bool audio = false, video = false;
  for (DWORD i = 0; i < count; ++i) {
    StreamType type;
    hr = ReadStreamType(pProfile, i, type);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) continue;
    if (type.mt->majortype == MEDIATYPE_Audio) audio = true;
    else if (type.mt->majortype == MEDIATYPE_Video) video = true;
  }
  // Audio with video gives 1 and audio without video gives 2, even beside streams of other types.
  // Video alone gives 0, the same as no streams.
  if (pdwKind) *pdwKind = audio && video ? 1 : audio ? 2 : 0;
  return S_OK;
}

// Appends one entry per stream that could be read. A skipped stream adds none, so an entry's place
// in the list need not equal its stream index, and an error midway leaves the earlier entries in
// the list.
HRESULT CMsProfileLib::DescribeProfileStreams(IWMProfile* pProfile, std::vector<ASF_PROFILE_STREAM_INFO>& streams) {
  if (!pProfile) return E_FAIL;
  DWORD count = 0;
  HRESULT hr = pProfile->GetStreamCount(&count);
  if (FAILED(hr)) return hr;
  for (DWORD i = 0; i < count; ++i) {
    StreamType type;
    hr = ReadStreamType(pProfile, i, type);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) continue;
    // A stream whose format block is not a whole header of its kind, inside
    // the block, is described as "other" (a loaded profile may carry one).
    ASF_PROFILE_STREAM_INFO info{};
    if (type.mt->majortype == MEDIATYPE_Video) {
      if (auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(
              WmMediaTypeFormat(type.mt, type.cb, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER)))) {
        info.dwStreamType = 1;
        // Right and bottom equal the width and height when the source rectangle starts at 0,0;
        // left and top are not subtracted.
        info.dwParam1 = static_cast<DWORD>(vih->rcSource.right);
        info.dwParam2 = static_cast<DWORD>(vih->rcSource.bottom);
        info.dwParam3 = vih->dwBitRate;
      }
    } else if (type.mt->majortype == MEDIATYPE_Audio) {
      // The last WORD, cbSize, is not required: 18 - 2 = 16 bytes are enough, and the fields read
      // below all lie within them.
      if (auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(
              WmMediaTypeFormat(type.mt, type.cb, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX) - sizeof(WORD)))) {
        info.dwStreamType = 2;
        info.dwParam1 = wfx->nSamplesPerSec;
        info.dwParam2 = wfx->wBitsPerSample;
        info.dwParam3 = wfx->nChannels;
        // Bytes to bits, the unit of the video bit rate above: 16000 bytes per second give 128000.
        info.dwParam4 = wfx->nAvgBytesPerSec * 8;
      }
    }
    streams.push_back(info);
  }
  return S_OK;
}

HRESULT CMsProfileLib::SaveProfileFile(const WCHAR* pwszFileName, IWMProfile* pProfile) {
  if (!pwszFileName || !pwszFileName[0] || !pProfile) return E_FAIL;
  CComPtr<IWMProfileManager> manager;
  HRESULT hr = CallWMCreateProfileManager(&manager);
  if (SUCCEEDED(hr) && !manager) hr = E_UNEXPECTED;
  if (FAILED(hr)) return hr;
  DWORD length = 0;
  // The first call only asks for the length, and the second fetches the text into a buffer of that
  // size.
  hr = manager->SaveProfile(pProfile, nullptr, &length);
  if (FAILED(hr)) return hr;
  if (!length) return NS_E_INVALID_PROFILE_CONTENTS;
  // length + 1 characters, whose size in bytes must fit 32 bits.
  if ((uint64_t(length) + 1) * sizeof(WCHAR) > 0xFFFFFFFFull) return E_OUTOFMEMORY;
  // The array is zeroed and one character longer than asked for, so the text stays terminated. A
  // length of 1000 allocates 1001 characters and writes 2000 bytes to the file.
  WCHAR* text = new (std::nothrow) WCHAR[size_t(length) + 1]();
  if (!text) return E_OUTOFMEMORY;
  // A copy, because the call may change it, while the file size below is taken from the first
  // length.
  DWORD written = length;
  hr = manager->SaveProfile(pProfile, text, &written);
  if (SUCCEEDED(hr)) hr = WriteProfileDataFile(pwszFileName, text, length * sizeof(WCHAR));
  delete[] text;
  return hr;
}

HRESULT CMsProfileLib::LoadProfileFile(const WCHAR* pwszFileName, IWMProfile** ppProfile) {
  CComPtr<IWMProfileManager> manager;
  HRESULT hr = CallWMCreateProfileManager(&manager);
  if (SUCCEEDED(hr) && !manager) hr = E_UNEXPECTED;
  if (FAILED(hr)) return hr;
  if (!pwszFileName) return E_INVALIDARG;

  HANDLE file = CreateFileW(pwszFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
  }
  // A last error of 0 would convert to S_OK and hide the failure, so it becomes E_FAIL.
  auto lastError = [] {
    DWORD e = GetLastError();
    return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
  };
  WCHAR* text = nullptr;
  LARGE_INTEGER size{};
  // From here on failures are kept in hr and not returned, so that each path reaches the delete[]
  // and CloseHandle at the end.
  if (GetFileType(file) != FILE_TYPE_DISK) hr = NS_E_NOT_A_DISK_FILE;
  else if (!GetFileSizeEx(file, &size)) hr = lastError();
  // The text and two zero bytes must fit a 32-bit length.
  else if (size.QuadPart < 0 || uint64_t(size.QuadPart) > 0xFFFFFFFFull - 3) hr = E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) {
    // Whole characters, zeroed, with a terminator after the last (also
    // after an odd last byte).
    size_t chars = (size_t(size.QuadPart) + 3) / sizeof(WCHAR);
    // A 4-byte file gets (4 + 3) / 2 = 3 characters, and a 5-byte file gets 4, which leaves three
    // zero bytes after its last byte.
    text = new (std::nothrow) WCHAR[chars]();
    if (!text) hr = E_OUTOFMEMORY;
  }
  if (SUCCEEDED(hr)) {
    DWORD read = 0;  // a short read leaves zeros behind
    if (!ReadFile(file, text, static_cast<DWORD>(size.QuadPart), &read, nullptr)) hr = lastError();
  }
  if (SUCCEEDED(hr)) hr = manager->LoadProfileByData(text, ppProfile);
  delete[] text;
  CloseHandle(file);
  return hr;
}
