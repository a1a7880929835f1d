// The result mapping, the recorder and disc queries, and the folder list.
#include "disc_queries.h"

#include <string>
#include <vector>

#include "fileapi.h"
#include "handleapi.h"
#include "oleauto.h"
#include "velk_comptr.h"

namespace VelkDiscBurningAPI {
namespace {

struct Mapping {
  uint32_t hr;
  int32_t code;
};

constexpr Mapping kMappings[] = {
    {0xC0AA0401u, VLQ_BN_EC_NOT_IN_PROGRESS},
    {0x80004003u, VLQ_BN_EC_INVALID_PARAM},
    {0x80070057u, VLQ_BN_EC_INVALID_PARAM},
    {0xC0AAB101u, VLQ_BN_EC_INVALID_PARAM},
    {0x8007000Eu, VLQ_BN_EC_OUTOFMEMORY},
    {0xC0AA020Du, VLQ_BN_EC_TIMEOUT},
    {0xC0AA0206u, VLQ_BN_EC_BUSY},
    {0xC0AA0207u, VLQ_BN_EC_BUSY},
    {0xC0AA0210u, VLQ_BN_EC_BUSY},
    {0xC0AA0400u, VLQ_BN_EC_BUSY},
    {0xC0AA0204u, VLQ_BN_EC_MEDIA_UPSIDE_DOWN},
    {0xC0AA0202u, VLQ_BN_EC_NO_MEDIA},
    {0xC0AA0203u, VLQ_BN_EC_MEDIA_INCOMPATIBLE},
    {0xC0AAB120u, VLQ_BN_EC_IMAGE_TOO_BIG},
    {0xC0AAB121u, VLQ_BN_EC_IMAGE_TOO_BIG},
    {0xC0AAB110u, VLQ_BN_EC_FILE_TREE_ERROR},
    {0xC0AAB112u, VLQ_BN_EC_FILE_TREE_ERROR},
    {0xC0AAB11Au, VLQ_BN_EC_FILE_TREE_ERROR},
    {0xC0AAB130u, VLQ_BN_EC_FILE_TREE_ERROR},
    {0xC0AA0407u, VLQ_BN_EC_RECORDER_NOT_SUPPORTED},
    {0xC0AA0909u, VLQ_BN_EC_ERASE_NOT_SUPPORTED},
};

template <class T>
HRESULT Create(REFCLSID clsid, T** out) {
  return CoCreateInstance(clsid, nullptr, kClassContext, __uuidof(T), reinterpret_cast<void**>(out));
}

// A bounded copy into a field of VLQ_BN_TEXT_LENGTH characters: cut, and
// always terminated.
void CopyText(WCHAR* field, const WCHAR* text, size_t length) {
  size_t n = 0;
  for (; n < length && n + 1 < VLQ_BN_TEXT_LENGTH && text[n]; ++n) field[n] = text[n];
  field[n] = 0;
}

void CopyText(WCHAR* field, BSTR text) { CopyText(field, text ? text : u"", text ? SysStringLen(text) : 0); }

// The first element of the recorder's volume paths, when it has one.
HRESULT FirstVolumePath(IDiscRecorder2* recorder, WCHAR* field) {
  SAFEARRAY* paths = nullptr;
  HRESULT hr = recorder->get_VolumePathNames(&paths);
  if (FAILED(hr)) return hr;
  if (!paths) return S_OK;
  LONG lower = 0, upper = -1;
  if (SUCCEEDED(SafeArrayGetLBound(paths, 1, &lower)) && SUCCEEDED(SafeArrayGetUBound(paths, 1, &upper)) &&
      upper >= lower) {
    CComVariant first;
    if (SUCCEEDED(SafeArrayGetElement(paths, &lower, &first)) && first.vt == VT_BSTR) CopyText(field, first.bstrVal);
  }
  SafeArrayDestroy(paths);
  return S_OK;
}

}  // namespace

int32_t MapResult(HRESULT hr) {
  if (hr >= 0) return VLQ_BN_EC_SUCCESS;
  for (const Mapping& m : kMappings)
    if (uint32_t(hr) == m.hr) return m.code;
  return VLQ_BN_EC_UNKNOWN_ERROR;
}

HRESULT OpenRecorder(LONG index, IDiscRecorder2** recorder) {
  *recorder = nullptr;
  CComPtr<IDiscMaster2> master;
  HRESULT hr = Create(CLSID_MsftDiscMaster2, &master);
  if (FAILED(hr)) return hr;
  CComBSTR id;
  if (FAILED(hr = master->get_Item(index, &id))) return hr;
  CComPtr<IDiscRecorder2> opened;
  if (FAILED(hr = Create(CLSID_MsftDiscRecorder2, &opened))) return hr;
  if (FAILED(hr = opened->InitializeDiscRecorder(id))) return hr;
  *recorder = opened.Detach();
  return S_OK;
}

HRESULT QueryRecorderInfo(LONG index, VLQ_BN_RECORDER_INFO* info) {
  *info = VLQ_BN_RECORDER_INFO{};
  CComPtr<IDiscRecorder2> recorder;
  HRESULT hr = OpenRecorder(index, &recorder);
  if (FAILED(hr)) return hr;
  {
    CComBSTR vendor, product;
    if (FAILED(hr = recorder->get_VendorId(&vendor))) return hr;
    CopyText(info->szVendorId, vendor);
    if (FAILED(hr = recorder->get_ProductId(&product))) return hr;
    CopyText(info->szProductId, product);
    if (FAILED(hr = FirstVolumePath(recorder, info->szVolumePath))) return hr;
  }
  {
    CComBSTR owner;
    hr = recorder->get_ExclusiveAccessOwner(&owner);
    if (hr == E_IMAPI_RECORDER_LOCKED)
      info->dwLocked = 1;
    else if (FAILED(hr))
      return hr;
  }
  CComPtr<IDiscFormat2Data> writer;
  if (FAILED(hr = Create(CLSID_MsftDiscFormat2Data, &writer))) return hr;
  if (FAILED(hr = writer->put_Recorder(recorder))) return hr;
  IMAPI_MEDIA_PHYSICAL_TYPE type = IMAPI_MEDIA_TYPE_UNKNOWN;
  info->dwMediaUnavailable = FAILED(writer->get_CurrentPhysicalMediaType(&type)) ? 1 : 0;
  writer->put_Recorder(nullptr);
  return S_OK;
}

HRESULT FreeSpaceMB(IDiscRecorder2* recorder, int64_t* mib) {
  *mib = 0;
  CComPtr<IFileSystemImage> image;
  HRESULT hr = Create(CLSID_MsftFileSystemImage, &image);
  if (FAILED(hr)) return hr;
  LONG blocks = 0, block_size = 0;
  CComPtr<IFileSystemImageResult> result;
  if (FAILED(hr = image->ChooseImageDefaults(recorder)) || FAILED(hr = image->get_FreeMediaBlocks(&blocks)) ||
      FAILED(hr = image->CreateResultImage(&result)) || FAILED(hr = result->get_BlockSize(&block_size)))
    return hr;
  *mib = int64_t(blocks) * int64_t(block_size) / 1048576;
  return S_OK;
}

HRESULT QueryDiscInfo(LONG index, VLQ_BN_DISC_INFO* info) {
  *info = VLQ_BN_DISC_INFO{};
  CComPtr<IDiscRecorder2> recorder;
  HRESULT hr = OpenRecorder(index, &recorder);
  if (FAILED(hr)) return hr;
  CComPtr<IDiscFormat2Data> writer;
  if (FAILED(hr = Create(CLSID_MsftDiscFormat2Data, &writer))) return hr;
  writer->put_Recorder(recorder);
  IMAPI_MEDIA_PHYSICAL_TYPE type = IMAPI_MEDIA_TYPE_UNKNOWN;
  VARIANT_BOOL blank = VARIANT_FALSE;
  if (SUCCEEDED(hr = writer->get_CurrentPhysicalMediaType(&type))) {
    info->dwMediaType = int32_t(type);
    if (SUCCEEDED(hr = writer->get_MediaHeuristicallyBlank(&blank))) {
      info->dwBlank = blank == VARIANT_TRUE ? 1 : 0;
      int64_t mib = 0;
      hr = FreeSpaceMB(recorder, &mib);
      info->dwFreeSpaceMB = int32_t(mib);
    }
  }
  writer->put_Recorder(nullptr);
  return hr;
}

void ForEachListEntry(const WCHAR* list, int32_t length, const std::function<bool(const WCHAR*, size_t)>& entry) {
  const size_t end = length > 0 ? size_t(length) : 0;
  size_t start = 0;
  while (start < end) {
    size_t zero = start;
    while (zero < end && list[zero]) ++zero;
    if (zero == end || zero == start) return;
    if (!entry(list + start, zero - start)) return;
    start = zero + 1;
  }
}

int64_t NeededMB(const WCHAR* list, int32_t length) {
  uint64_t bytes = 0;
  auto size_of = [](const WIN32_FIND_DATAW& found) {
    return uint64_t(found.nFileSizeHigh) << 32 | uint64_t(found.nFileSizeLow);
  };
  ForEachListEntry(list, length, [&](const WCHAR* text, size_t n) {
    const std::u16string path(text, n);
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW(path.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return true;  // vanished: counts 0
    FindClose(h);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      bytes += size_of(found);
      return true;
    }
    // The folders still to list, without recursion.
    std::vector<std::u16string> folders{path};
    while (!folders.empty()) {
      const std::u16string folder = std::move(folders.back());
      folders.pop_back();
      HANDLE listing = FindFirstFileW((folder + u"\\*.*").c_str(), &found);
      if (listing == INVALID_HANDLE_VALUE) continue;
      do {
        if (found.cFileName[0] == u'.' || (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          folders.push_back(folder + u"\\" + found.cFileName);
        else
          bytes += size_of(found);
      } while (FindNextFileW(listing, &found));
      FindClose(listing);
    }
    return true;
  });
  return int64_t(bytes >> 20);
}

}  // namespace VelkDiscBurningAPI
