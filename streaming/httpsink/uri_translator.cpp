/*
 * Maps an HTTP path to a status code and, on 200, a CMediaStatus carrying the packer for the body.
 * TranslateGet asks the data center about the lowered path: first the whole path as a live stream,
 * then its folder part as an HLS stream whose file ServeFile opens. The objects are raw pointers,
 * handed over through *status only once complete; a failure before that deletes what was made and
 * leaves *status null. The other Translate methods here answer 404.
 */
#include "uri_translator.h"

#include <new>

#include "data_center.h"
#include "packers.h"

namespace velkhttpsink {

// Only A to Z change; other characters, accented letters included, stay as they are, whatever the
// locale.
std::u16string LowerAscii(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

bool IsHlsFileName(const std::u16string& name) {
  if (name == u"index.m3u8") return true;
  // vlq<digits>.ts
  if (name.size() < 7 || name.compare(0, 3, u"vlq") != 0 || name.compare(name.size() - 3, 3, u".ts") != 0)
    return false;
  // The length check above leaves at least one character here: "vlq.ts" has 6 and is refused,
  // "vlq12.ts" passes. Taking digits only also keeps separators and dots out of the name that is
  // joined to the folder.
  for (size_t i = 3; i < name.size() - 3; ++i)
    if (name[i] < u'0' || name[i] > u'9') return false;
  return true;
}

void CUriTranslator::Start(int32_t streamType, const std::u16string& folder, const std::u16string& uri) {
  streamType_ = streamType;
  folder_ = folder;
  uri_ = uri;
}

int CUriTranslator::TranslateGet(CNetworkInfo*, const std::u16string& path, HttpRequestInfo*,
                                 CMediaStatus** status) {
  *status = nullptr;
  const std::u16string lower = LowerAscii(path);
  // A live stream is named by the whole path; an HLS file by its folder
  // part. Each is served by the type of the stream it names.
  HttpSinkStreamType type = 0;
  std::u16string folder;
  if (owner_->StreamInfo(lower, &type, &folder) && (type == STREAM_HTTP_TS || type == STREAM_HTTP_FLV)) {
    CLiveTvPacker* packer = type == STREAM_HTTP_TS ? static_cast<CLiveTvPacker*>(new (std::nothrow) CHttpTsPacker())
                                                   : new (std::nothrow) CHttpFlvPacker();
    CMediaStatus* ms = packer ? new (std::nothrow) CMediaStatus() : nullptr;
    // Also covers a failed packer, as ms is then null too.
    if (!ms) {
      delete packer;
      return 404;
    }
    try {
      packer->contentType = u"application";
      packer->contentSubtype = u"octet-stream";
      packer->requestPath = path;
      if (type == STREAM_HTTP_TS) ms->extraHeaders.push_back("Access-Control-Allow-Origin: *");
    } catch (const std::bad_alloc&) {
      // The packer is not yet attached to ms, so the two are deleted separately.
      delete packer;
      delete ms;
      return 404;
    }
    ms->cache = false;
    ms->packer = packer;
    *status = ms;
    return 200;
  }
  const size_t slash = lower.rfind(u'/');
  // npos is tested first, which also keeps lower[0] off an empty path. "/live/index.m3u8" splits
  // into "/live" and "index.m3u8".
  if (slash == std::u16string::npos || lower[0] != u'/') return 404;
  const std::u16string dir = lower.substr(0, slash);
  if (!owner_->StreamInfo(dir, &type, &folder) || type != STREAM_HLS || folder.empty()) return 404;
  const std::u16string name = lower.substr(slash + 1);
  // Only the segmenter's own files; nothing outside the stream's folder.
  if (!IsHlsFileName(name)) return 404;
  return ServeFile(folder, name, status);
}

// folder must not be empty, since back() is called on it; TranslateGet has checked that. A missing
// file or a failed Open uses up one of the ten attempts and in the end gives 404, while lack of
// memory gives 400 at once.
int CUriTranslator::ServeFile(const std::u16string& folder, const std::u16string& name, CMediaStatus** status) {
  std::u16string path = folder;
  if (path.back() != u'\\' && path.back() != u'/') path += u'\\';
  path += name;
  const bool playlist = name.find(u".m3u8") != std::u16string::npos;
  // The segmenter replaces files as it goes: look again a few times.
  for (int attempt = 0; attempt < 10; ++attempt) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(reinterpret_cast<LPCWSTR>(path.c_str()), &found);
    if (h == INVALID_HANDLE_VALUE) continue;
    // The search only tests that the file exists; its handle would leak if it were not closed
    // before going on.
    FindClose(h);
    CFilePacker* packer = new (std::nothrow) CFilePacker();
    if (!packer) return 400;
    if (!packer->Open(path)) {
      delete packer;
      continue;
    }
    CMediaStatus* ms = new (std::nothrow) CMediaStatus();
    if (!ms) {
      delete packer;
      return 400;
    }
    try {
      packer->contentType = playlist ? u"application" : u"video";
      packer->contentSubtype = playlist ? u"vnd.apple.mpegurl" : u"MP2T";
    } catch (const std::bad_alloc&) {
      delete packer;
      delete ms;
      return 400;
    }
    ms->cache = false;
    ms->packer = packer;
    *status = ms;
    return 200;
  }
  return 404;
}

int CUriTranslator::TranslatePost(CNetworkInfo*, const std::u16string&, HttpRequestInfo*, CMediaStatus** status) {
  *status = nullptr;
  return 404;
}

int CUriTranslator::TranslateWebSocket(CNetworkInfo*, const std::u16string&, HttpRequestInfo*,
                                       CMediaStatus** status) {
  *status = nullptr;
  return 404;
}

int CUriTranslator::TranslateReserved(CNetworkInfo*, const std::u16string&, HttpRequestInfo*,
                                      CMediaStatus** status) {
  *status = nullptr;
  return 404;
}

}  // namespace velkhttpsink
