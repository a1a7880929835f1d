// The RTSP request parser: the request lexer with the RTSP keywords and the
// RTSP grammar (request line, URL, the recognised headers, the body).
#pragma once

#include <memory>

#include "http/request_lexer.h"
#include "rtsp/rtsp_msg.h"

namespace velkhttpsink {

// Builds the table and adds the RTSP keywords; false when memory runs out.
bool InitRtspKeywords(CRequestLexer* lexer);

// One request message from the tokens of one request (head and body), or
// null when they do not form a whole, well-formed request. Null at once for
// an empty or consumed list; the list is consumed afterwards.
std::unique_ptr<CRtspMsg> ParseRtspRequest(RequestTokenList* tokens, CMediaInfo* mediaInfo, CNetworkInfo* connection);

}  // namespace velkhttpsink
