// The RTSP status codes and their reason phrases (RFC 2326 and the HTTP
// codes it takes over).
#include "rtsp_status.h"

namespace velkbits {
namespace {

// One table row; aggregate initialisation fills it, so the field order must match the braces
// below.
struct Reason {
  int status;
  // Points to a string literal, so it needs no freeing and stays valid for the whole run.
  const char* text;
};

// Each code has one row, in ascending order for the reader. The lookup needs no order, but if a
// code were entered twice the first row would win.
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {250, "Low on Storage Space"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {416, "Request Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {451, "Parameter Not Understood"},
    {452, "Conference Not Found"},
    {453, "Not Enough Bandwidth"},
    {454, "Session Not Found"},
    {455, "Method Not Valid in This State"},
    {456, "Header Field Not Valid for Resource"},
    {457, "Invalid Range"},
    {458, "Parameter Is Read-Only"},
    {459, "Aggregate operation not allowed"},
    {460, "Only aggregate operation allowed"},
    {461, "Unsupported transport"},
    {462, "Destination unreachable"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "RTSP Version not supported"},
    {551, "Option not supported"},
};
// Stops the build when a row is added or dropped without updating this count, which the header
// comment also states.
static_assert(sizeof kReasons / sizeof kReasons[0] == 54, "the reason table has 54 entries");

}  // namespace

// Scans the table from the top and hands out the row's own pointer, so callers must not free it.
const char* RtspStatusPhrase(int status) {
  for (const Reason& r : kReasons)
    if (r.status == status) return r.text;
  // Reached for gaps as well as for wild values: 306 lies between 305 and 307 but has no row, so
  // callers must test for null before printing.
  return nullptr;
}

}  // namespace velkbits
