// The requests: one easy handle per request, with the steps every request
// shares in Begin and Perform.
#include "curl_web_client.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "iphlpapi.h"
#include "velk_crtio.h"
#include "ws2tcpip.h"

namespace CurlWebClient {

namespace {

// The body and header callbacks: a block that cannot be kept fails the
// transfer (libcurl's write error).
template <bool (CHttpResponse::*Store)(unsigned char*, unsigned int)>
size_t StoreCallback(char* data, size_t size, size_t count, void* user) {
  // Anything but the full block size returned tells libcurl the write failed and ends the
  // transfer, so 0 is the refusal here. The size limit keeps the narrowing to unsigned int below
  // from cutting the length.
  auto* response = static_cast<CHttpResponse*>(user);
  size_t n = size * count;
  if (!response || n > 0xFFFFFFFFu) return 0;
  return (response->*Store)(reinterpret_cast<unsigned char*>(data), unsigned(n)) ? n : 0;
}

// The body callback of requests whose callers read only the status and a
// short text: the first kKeptReplyBytes are kept, the rest is read off the
// connection and dropped.
constexpr unsigned int kKeptReplyBytes = 16 * 1024;

// Returns the full block size even when part of it or nothing is stored, because a smaller number
// would make libcurl fail the transfer. Reading on to the end lets a long reply still finish with
// its status.
size_t KeepHeadCallback(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<CHttpResponse*>(user);
  size_t n = size * count;
  if (!response) return 0;
  const unsigned int have = response->GetDataLength();
  if (have < kKeptReplyBytes) {
    // Only the room left is taken: with 16000 bytes held and a block of 1000, 384 are kept and 616
    // dropped.
    const unsigned int take = n < kKeptReplyBytes - have ? unsigned(n) : kKeptReplyBytes - have;
    if (!response->OnReceiveData(reinterpret_cast<unsigned char*>(data), take)) return 0;
  }
  return n;
}

size_t ReadCallback(char* buffer, size_t size, size_t count, void* user) {
  // fread counts items, which equals the byte count libcurl expects while it passes a size of 1.
  // At the end of the file it gives 0, which ends the upload.
  return std::fread(buffer, size, count, static_cast<FILE*>(user));
}

// libcurl calls this to rewind a body it has to send again, for instance after an authentication
// challenge. CANTSEEK, unlike a hard failure, still lets it look for another way. The 64-bit seek
// covers files beyond 2 GiB.
int SeekCallback(void* user, curl_off_t offset, int origin) {
  return _fseeki64(static_cast<FILE*>(user), offset, origin) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
}

bool Is2xx(long status) { return status >= 200 && status <= 299; }

// Opens a local file for reading and reads its size; null when it cannot.
FILE* OpenLocal(const char* path, curl_off_t* size) {
  FILE* file = nullptr;
  if (!path || fopen_s(&file, path, "rb") != 0 || !file) return nullptr;
  struct stat st {};
  // The size is read from the open handle, so it belongs to the very file that will be sent.
  // Directories, pipes and devices are turned away because their size does not tell how many bytes
  // can be read.
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(file);
    return nullptr;
  }
  *size = curl_off_t(st.st_size);
  return file;
}

}  // namespace

// What one request holds besides the handle: freed in Perform whatever the
// outcome.
struct CCurlWebClient::Request {
  // Each pointer stays null until its request needs it, and Finish frees only what is set, so a
  // request can stop at any step.
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  FILE* file = nullptr;
};

CCurlWebClient::~CCurlWebClient() {
  delete[] m_pInterface;
  CloseConnection();
}

void CCurlWebClient::CloseConnection() {
  if (m_hCurl) curl_easy_cleanup(m_hCurl);
  // Clearing the pointer makes a second call harmless; Begin, Finish and the destructor all come
  // through here.
  m_hCurl = nullptr;
}

int CCurlWebClient::SetOption(HTTP_OPTION option, const char* value) {
  if (option != HTTP_OPTION_OUTPUT_INTERFACE || !value) return -1;
  // The old value goes first, so after a failed allocation (-2) no interface is set and requests
  // leave by the default route. A null value or another option gives -1 and keeps the old one.
  delete[] m_pInterface;
  m_pInterface = nullptr;
  size_t n = std::strlen(value) + 1;
  char* copy = new (std::nothrow) char[n];
  if (!copy) return -2;
  std::memcpy(copy, value, n);
  m_pInterface = copy;
  return 0;
}

// Nothing in this class sets the flag back. A running transfer stops at its next progress
// callback, and later requests on this object fail before they connect.
void CCurlWebClient::TerminateConnect() { m_bTerminated = true; }

bool CCurlWebClient::Begin(const char* proxy, const char* url, const char* user, const char* password,
                           bool withCredentials) {
  // Each request starts from a fresh handle, so no option, credential or callback of an earlier
  // one carries over.
  CloseConnection();
  m_hCurl = curl_easy_init();
  if (!m_hCurl) return false;
  // Only http and https, also across redirects: a configured URL never
  // reaches local files or other protocols. TLS verification stays on.
  curl_easy_setopt(m_hCurl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(m_hCurl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(m_hCurl, CURLOPT_NOSIGNAL, 1L);
  if (proxy && *proxy) curl_easy_setopt(m_hCurl, CURLOPT_PROXY, proxy);
  // One missing half counts as empty: a user without a password gives "user:". CURLAUTH_ANY lets
  // libcurl choose the method from what the server offers, which can cost an extra round trip.
  if (withCredentials && (user || password)) {
    std::string pair = std::string(user ? user : "") + ":" + (password ? password : "");
    curl_easy_setopt(m_hCurl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    curl_easy_setopt(m_hCurl, CURLOPT_USERPWD, pair.c_str());  // libcurl keeps its own copy
  }
  if (m_pInterface) SetCurlOutputInterface(url);
  curl_easy_setopt(m_hCurl, CURLOPT_URL, url);
  return true;
}

// Expects the handle from Begin with the request's own options already set. It uses up both the
// handle and r, so nothing may touch them after it returns.
HTTP_REQUEST_STATUS CCurlWebClient::Perform(Request& r, CHttpResponse& response, bool anySuccess,
                                            const char* okLine, bool wholeBody) {
  if (wholeBody)
    curl_easy_setopt(m_hCurl, CURLOPT_WRITEFUNCTION, StoreCallback<&CHttpResponse::OnReceiveData>);
  else
    curl_easy_setopt(m_hCurl, CURLOPT_WRITEFUNCTION, KeepHeadCallback);
  curl_easy_setopt(m_hCurl, CURLOPT_WRITEDATA, &response);
  // Every request can be ended from another thread by TerminateConnect.
  curl_easy_setopt(m_hCurl, CURLOPT_XFERINFOFUNCTION,
                   +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                     // A non-zero result makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which
                     // ends below as HTTP_REQUEST_FAILED.
                     return static_cast<CCurlWebClient*>(user)->IsTerminated() ? 1 : 0;
                   });
  curl_easy_setopt(m_hCurl, CURLOPT_XFERINFODATA, this);
  // Progress callbacks are off by default; without this line the abort check would not run.
  curl_easy_setopt(m_hCurl, CURLOPT_NOPROGRESS, 0L);
  if (r.headers) curl_easy_setopt(m_hCurl, CURLOPT_HTTPHEADER, r.headers);

  HTTP_REQUEST_STATUS result = HTTP_REQUEST_FAILED;
  // A flag set before the start gives the same code as an abort under way, without opening a
  // connection.
  CURLcode code = IsTerminated() ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(m_hCurl);
  // The timeout code also covers the overall time limit, so a server that connects but answers too
  // slowly is reported as unreachable too. Other transfer errors stay HTTP_REQUEST_FAILED.
  if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ||
      code == CURLE_OPERATION_TIMEDOUT) {
    result = HTTP_REQUEST_UNREACHABLE;
  } else if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(m_hCurl, CURLINFO_RESPONSE_CODE, &status);
    if (okLine) std::fputs(okLine, stderr);
    // A 204 succeeds with anySuccess and fails without it. Redirects are not followed, since
    // CURLOPT_FOLLOWLOCATION is not set, so a 302 fails either way.
    bool ok = anySuccess ? Is2xx(status) : status == 200;
    result = ok ? HTTP_REQUEST_SUCCESS : HTTP_REQUEST_FAILED;
  }
  if (code != CURLE_OK && okLine) std::fprintf(stderr, "curl_easy_perform() failed: %s\n", curl_easy_strerror(code));
  // Has to come after the status is read, because it destroys the handle.
  Finish(r);
  return result;
}

// The order matters: the handle refers to the headers, the form and the file, so it goes first,
// and the file goes last because the form's callbacks read from it. Resetting r keeps a second
// call from freeing twice.
void CCurlWebClient::Finish(Request& r) {
  CloseConnection();
  if (r.headers) curl_slist_free_all(r.headers);
  if (r.mime) curl_mime_free(r.mime);
  if (r.file) std::fclose(r.file);
  r = Request{};
}

HTTP_REQUEST_STATUS CCurlWebClient::PostData(const char* proxy, const char* url, const char* data,
                                             CHttpResponse& response) {
  Request r;
  if (!Begin(proxy, url, nullptr, nullptr, false)) return HTTP_REQUEST_FAILED;
  curl_easy_setopt(m_hCurl, CURLOPT_POST, 1L);
  // libcurl copies the text and takes its length up to the first zero byte, so binary data does
  // not fit this call. Null sends an empty body.
  curl_easy_setopt(m_hCurl, CURLOPT_COPYPOSTFIELDS, data ? data : "");
  return Perform(r, response, false, nullptr);
}

HTTP_REQUEST_STATUS CCurlWebClient::PostFile(const char* proxy, const char* url, const char* path,
                                             CHttpResponse& response) {
  curl_off_t size = 0;
  FILE* file = OpenLocal(path, &size);
  if (!file) return HTTP_REQUEST_FAILED;
  Request r;
  // From here r owns the file, and every way out must pass through Finish or Perform to close it.
  r.file = file;
  if (!Begin(proxy, url, nullptr, nullptr, false)) {
    Finish(r);
    return HTTP_REQUEST_FAILED;
  }
  r.mime = curl_mime_init(m_hCurl);
  curl_mimepart* part = r.mime ? curl_mime_addpart(r.mime) : nullptr;
  // A header name with nothing after the colon removes the header. This stops libcurl from sending
  // "Expect: 100-continue" and waiting for the answer before the body.
  r.headers = curl_slist_append(nullptr, "Expect:");
  if (!part || !r.headers) {
    Finish(r);
    return HTTP_REQUEST_FAILED;
  }
  // The server gets only the last path component, with both separators recognised: "rec\day/a.ts"
  // is sent as "a.ts".
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  curl_mime_name(part, "file");
  curl_mime_filename(part, base);
  // The file is streamed through the callbacks rather than loaded into memory. The free callback
  // is null because Finish closes the file.
  curl_mime_data_cb(part, size, ReadCallback, SeekCallback, nullptr, file);
  curl_easy_setopt(m_hCurl, CURLOPT_MIMEPOST, r.mime);
  curl_easy_setopt(m_hCurl, CURLOPT_TIMEOUT, 300L);
  curl_easy_setopt(m_hCurl, CURLOPT_CONNECTTIMEOUT, 3L);
  return Perform(r, response, true, nullptr);
}

HTTP_REQUEST_STATUS CCurlWebClient::PostXml(const char* proxy, const char* url, const char* xml,
                                            CHttpResponse& response) {
  Request r;
  if (!Begin(proxy, url, nullptr, nullptr, false)) return HTTP_REQUEST_FAILED;
  r.headers = curl_slist_append(nullptr, "Content-Type: text/xml");
  // Setting the post fields already makes the request a POST. The header above replaces libcurl's
  // default form content type.
  curl_easy_setopt(m_hCurl, CURLOPT_COPYPOSTFIELDS, xml ? xml : "");
  curl_easy_setopt(m_hCurl, CURLOPT_TIMEOUT, 300L);
  curl_easy_setopt(m_hCurl, CURLOPT_CONNECTTIMEOUT, 3L);
  return Perform(r, response, true, nullptr);
}

HTTP_REQUEST_STATUS CCurlWebClient::GetData(const char* proxy, const char* url, CHttpResponse& response) {
  Request r;
  if (!Begin(proxy, url, nullptr, nullptr, false)) return HTTP_REQUEST_FAILED;
  // Header lines are collected only when the response object asks for them.
  if (response.IsResponseHeader()) {
    curl_easy_setopt(m_hCurl, CURLOPT_HEADERFUNCTION, StoreCallback<&CHttpResponse::OnReceiveHeaderData>);
    curl_easy_setopt(m_hCurl, CURLOPT_HEADERDATA, &response);
  }
  curl_easy_setopt(m_hCurl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(m_hCurl, CURLOPT_CONNECTTIMEOUT, 3L);
  return Perform(r, response, false, nullptr);
}

HTTP_REQUEST_STATUS CCurlWebClient::PutData(const char* proxy, const char* url, const char* path, const char* user,
                                            const char* password, CHttpResponse& response) {
  curl_off_t size = 0;
  FILE* file = OpenLocal(path, &size);
  if (!file) return HTTP_REQUEST_FAILED;
  Request r;
  r.file = file;
  if (!Begin(proxy, url, user, password, true)) {
    Finish(r);
    return HTTP_REQUEST_FAILED;
  }
  curl_easy_setopt(m_hCurl, CURLOPT_READFUNCTION, ReadCallback);
  curl_easy_setopt(m_hCurl, CURLOPT_READDATA, file);
  curl_easy_setopt(m_hCurl, CURLOPT_SEEKFUNCTION, SeekCallback);
  curl_easy_setopt(m_hCurl, CURLOPT_SEEKDATA, file);
  // Turns the request into a PUT. The size on the next line lets libcurl announce the length up
  // front.
  curl_easy_setopt(m_hCurl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(m_hCurl, CURLOPT_INFILESIZE_LARGE, size);
  // This limits the whole transfer, not just idle time, so an upload must finish within 30
  // seconds.
  curl_easy_setopt(m_hCurl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(m_hCurl, CURLOPT_CONNECTTIMEOUT, 3L);
  return Perform(r, response, true, nullptr, false);
}

HTTP_REQUEST_STATUS CCurlWebClient::DeleteData(const char* proxy, const char* url, const char* user,
                                               const char* password, CHttpResponse& response) {
  Request r;
  if (!Begin(proxy, url, user, password, true)) return HTTP_REQUEST_FAILED;
  // Replaces only the method name; the request otherwise runs like a GET, so a reply body is still
  // read.
  curl_easy_setopt(m_hCurl, CURLOPT_CUSTOMREQUEST, "DELETE");
  curl_easy_setopt(m_hCurl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(m_hCurl, CURLOPT_CONNECTTIMEOUT, 3L);
  // WebDAV servers answer a deletion 200 or 204.
  return Perform(r, response, true, "DELETE data: OK\n", false);
}

HTTP_REQUEST_STATUS CCurlWebClient::MkColData(const char* proxy, const char* url, const char* user,
                                              const char* password, CHttpResponse& response) {
  Request r;
  if (!Begin(proxy, url, user, password, true)) return HTTP_REQUEST_FAILED;
  r.headers = curl_slist_append(nullptr, "Content-Length: 0");
  curl_easy_setopt(m_hCurl, CURLOPT_CUSTOMREQUEST, "MKCOL");
  curl_easy_setopt(m_hCurl, CURLOPT_TIMEOUT, 5L);
  curl_easy_setopt(m_hCurl, CURLOPT_CONNECTTIMEOUT, 3L);
  // A created collection is answered 201.
  return Perform(r, response, true, "Create directory: OK\n", false);
}

void CCurlWebClient::SetCurlOutputInterface(const char* url) {
  const char* scheme = url ? std::strstr(url, "://") : nullptr;
  int family = scheme && scheme[3] == '[' ? AF_INET6 : AF_INET;
  char address[40] = {};
  if (!GetLocalIpByMacAddr(family, m_pInterface, address, sizeof(address))) address[0] = 0;
  // The "host!" prefix makes libcurl read the rest as an address or host name, not as the name of
  // an interface.
  std::string value = std::string("host!") + address;
  curl_easy_setopt(m_hCurl, CURLOPT_INTERFACE, value.c_str());
}

bool CCurlWebClient::GetLocalIpByMacAddr(int family, const char* mac, char* out, int outLength) {
  if (!mac || !out || outLength <= 0) return false;
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 0;
  // The first call passes no buffer and only asks for the size needed.
  GetAdaptersAddresses(ULONG(family), flags, nullptr, nullptr, &size);
  if (size == 0) return false;
  std::vector<unsigned char> buffer(size + sizeof(std::max_align_t));
  auto* list = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buffer.data());
  // Fails as well when the adapter list has outgrown the buffer since the size was asked.
  if (GetAdaptersAddresses(ULONG(family), flags, nullptr, list, &size) != ERROR_SUCCESS) return false;
  for (auto* a = list; a; a = a->Next) {
    if (a->PhysicalAddressLength == 0) continue;
    char text[17];
    const BYTE* b = a->PhysicalAddress;
    // All eight bytes are printed whatever the address length, in upper case without separators. A
    // six-byte address 00 1A 2B 3C 4D 5E followed by two zero bytes gives "001A2B3C4D5E0000", and
    // mac must match that exactly.
    std::snprintf(text, sizeof(text), "%02X%02X%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                  b[7]);
    if (std::strcmp(text, mac) != 0 || !a->FirstUnicastAddress) continue;
    DWORD length = DWORD(outLength);
    const SOCKET_ADDRESS& s = a->FirstUnicastAddress->Address;
    // The first match with an address decides the result; a failed conversion, such as a buffer
    // too short for the text, does not move on to another adapter.
    return WSAAddressToStringA(s.lpSockaddr, DWORD(s.iSockaddrLength), nullptr, out, &length) == 0;
  }
  return false;
}

bool CCurlWebClient::GetSocketAddr(const char* host, int port, sockaddr_storage* address, int* length) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (!host || getaddrinfo(host, service.c_str(), &hints, &found) != 0) return false;
  bool ok = false;
  for (addrinfo* i = found; i && !ok; i = i->ai_next) {
    if ((i->ai_family == AF_INET || i->ai_family == AF_INET6) && i->ai_addrlen <= sizeof(*address)) {
      std::memcpy(address, i->ai_addr, i->ai_addrlen);
      *length = int(i->ai_addrlen);
      ok = true;
    }
  }
  freeaddrinfo(found);
  return ok;
}

}  // namespace CurlWebClient
