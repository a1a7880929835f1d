// What the server serves under a request path: an HLS playlist or segment
// from the stream's folder, or an endless HTTP-TS or HTTP-FLV body.
#pragma once

#include <string>

#include "protocol.h"

namespace velkhttpsink {

class CDataCenter;

// True for the names the HLS segmenter writes: "index.m3u8" and
// "vlq<digits>.ts" (lower case).
bool IsHlsFileName(const std::u16string& name);
std::u16string LowerAscii(std::u16string text);

// Answers a GET by asking owner_ about the path each time rather than keeping a list of its own.
// The inline RTSP and RTMP overrides give a fixed answer without looking at the path or filling in
// their output arguments.
class CUriTranslator : public CMediaInfo {
 public:
  explicit CUriTranslator(CDataCenter* owner) : owner_(owner) {}
  // Only stores what StreamType, Folder and Uri return; TranslateGet does not read these fields.
  void Start(int32_t streamType, const std::u16string& folder, const std::u16string& uri);

  bool HasStream(const std::u16string&) override { return true; }
  bool TranslateOptions(const std::u16string&, RtspRequestInfo*, RtspResponseInfo*) override { return true; }
  int TranslateGet(CNetworkInfo* connection, const std::u16string& path, HttpRequestInfo* info,
                   CMediaStatus** status) override;
  bool TranslateDescribe(CNetworkInfo*, const std::u16string&, RtspRequestInfo*, RtspResponseInfo*,
                         SdpSessionDescription*) override {
    return true;
  }
  bool TranslateGetParameter(CNetworkInfo*, const std::u16string&, RtspRequestInfo*, RtspResponseInfo*) override {
    return true;
  }
  // The only one of the inline overrides that answers false.
  bool TranslateSetParameter(CNetworkInfo*, const std::u16string&, RtspRequestInfo*, RtspResponseInfo*) override {
    return false;
  }
  int TranslatePost(CNetworkInfo*, const std::u16string&, HttpRequestInfo*, CMediaStatus** status) override;
  int TranslateWebSocket(CNetworkInfo*, const std::u16string&, HttpRequestInfo*, CMediaStatus** status) override;
  int TranslateReserved(CNetworkInfo*, const std::u16string&, HttpRequestInfo*, CMediaStatus** status) override;
  bool TranslateRtmpPlay(CNetworkInfo*, const std::u16string&, CMediaStatus**) override { return true; }

  int32_t StreamType() const { return streamType_; }
  const std::u16string& Folder() const { return folder_; }
  const std::u16string& Uri() const { return uri_; }

 private:
  // folder must not be empty and name must have passed IsHlsFileName, as the two are joined into a
  // file path.
  int ServeFile(const std::u16string& folder, const std::u16string& name, CMediaStatus** status);

  // Not owned: it must outlive this object, which calls it on each GET.
  CDataCenter* owner_;
  int32_t streamType_ = 0;
  std::u16string folder_;
  std::u16string uri_;
};

}  // namespace velkhttpsink
