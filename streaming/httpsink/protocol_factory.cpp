/*
 * Maps a protocol type to a newly allocated handler and deletes it again, so a handler made here
 * is given back through DestroyHandler.
 */
#include <new>

#include "http_handler.h"
#include "protocol.h"
#include "rtmp/rtmp_handler.h"
#include "rtsp/rtsp_handler.h"

namespace velkhttpsink {

// The sink's server opens HTTP listeners only; the other handlers come with
// their own protocols.
CProtocolHandler* CProtocolFactory::CreateHandler(ProtocolType type, CMediaInfo* mediaInfo, CNetworkInfo* connection) {
  switch (type) {
    case PROTOCOL_RTSP: {
      auto* h = new (std::nothrow) CRtspHandler(mediaInfo, connection);
      // CRtspHandler can be constructed and still not be ready; deleting it here gives the caller
      // the same null as failed memory.
      if (h && !h->IsReady()) {
        delete h;
        h = nullptr;
      }
      return h;
    }
    case PROTOCOL_HTTP: {
      auto* h = new (std::nothrow) CHttpHandler(mediaInfo, connection);
      return h;
    }
    case PROTOCOL_RTMP:
      return new (std::nothrow) CRtmpHandler(mediaInfo, connection);
    case PROTOCOL_RTMP_PUBLISH:
      return new (std::nothrow) CRtmpPubHandler(mediaInfo, connection);
    default:
      return nullptr;
  }
}

void CProtocolFactory::DestroyHandler(CProtocolHandler* handler) { delete handler; }

}  // namespace velkhttpsink
