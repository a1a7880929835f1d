#include <new>

#include "http_handler.h"
#include "protocol.h"

namespace velkhttpsink {

// The sink's server opens HTTP listeners only; the other handlers come with
// their own protocols.
CProtocolHandler* CProtocolFactory::CreateHandler(ProtocolType type, CMediaInfo* mediaInfo, CNetworkInfo* connection) {
  switch (type) {
    case PROTOCOL_HTTP: {
      auto* h = new (std::nothrow) CHttpHandler(mediaInfo, connection);
      return h;
    }
    default:
      return nullptr;
  }
}

void CProtocolFactory::DestroyHandler(CProtocolHandler* handler) { delete handler; }

}  // namespace velkhttpsink
