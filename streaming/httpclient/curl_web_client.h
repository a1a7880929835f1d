// The libcurl client behind CVelkHttpClient.
#pragma once

#include <curl/curl.h>

#include <atomic>

#include "CurlWebClient.h"

namespace CurlWebClient {

class CCurlWebClient : public CVelkHttpClient {
 public:
  CCurlWebClient() = default;
  CCurlWebClient(const CCurlWebClient&) = delete;
  CCurlWebClient& operator=(const CCurlWebClient&) = delete;

  int SetOption(HTTP_OPTION option, const char* value) override;
  HTTP_REQUEST_STATUS PostData(const char* proxy, const char* url, const char* data,
                               CHttpResponse& response) override;
  HTTP_REQUEST_STATUS PostFile(const char* proxy, const char* url, const char* path,
                               CHttpResponse& response) override;
  HTTP_REQUEST_STATUS PostXml(const char* proxy, const char* url, const char* xml, CHttpResponse& response) override;
  HTTP_REQUEST_STATUS GetData(const char* proxy, const char* url, CHttpResponse& response) override;
  HTTP_REQUEST_STATUS PutData(const char* proxy, const char* url, const char* path, const char* user,
                              const char* password, CHttpResponse& response) override;
  HTTP_REQUEST_STATUS DeleteData(const char* proxy, const char* url, const char* user, const char* password,
                                 CHttpResponse& response) override;
  HTTP_REQUEST_STATUS MkColData(const char* proxy, const char* url, const char* user, const char* password,
                                CHttpResponse& response) override;
  void TerminateConnect() override;
  virtual ~CCurlWebClient();

  bool IsTerminated() const { return m_bTerminated.load(); }

  // The adapter whose eight physical-address bytes print as `mac`
  // ("%02X" each): its first unicast address of `family` as text.
  static bool GetLocalIpByMacAddr(int family, const char* mac, char* out, int outLength);

 private:
  struct Request;
  // Steps 1-4 of every request: a handle with the safe protocol set, the
  // proxy, the credentials and the output interface. False when no handle.
  bool Begin(const char* proxy, const char* url, const char* user, const char* password,
             bool withCredentials);
  // Body callback, abort check, perform, status rule and clean-up. Without
  // `wholeBody` only the body's first 16 KiB are kept; the rest is read and
  // dropped.
  HTTP_REQUEST_STATUS Perform(Request& r, CHttpResponse& response, bool anySuccess, const char* okLine,
                              bool wholeBody = true);
  // Frees what the request holds and the handle.
  void Finish(Request& r);
  void CloseConnection();
  void SetCurlOutputInterface(const char* url);
  static bool GetSocketAddr(const char* host, int port, sockaddr_storage* address, int* length);

  CURL* m_hCurl = nullptr;
  char* m_pInterface = nullptr;
  std::atomic<bool> m_bTerminated{false};
};

}  // namespace CurlWebClient
