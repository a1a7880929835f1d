// CurlWebClient: a small synchronous HTTP and WebDAV client (POST of a text,
// a file or an XML text, GET, PUT of a local file, DELETE, MKCOL) over
// libcurl. Each request runs on the caller's thread with a handle of its
// own; a client serves one request at a time and is made and freed by the
// library (CreateVelkHttpObject / FreeVelkHttpObject). The answer lands in a
// CHttpResponse that the caller owns.
#pragma once

#include <windows.h>

#ifndef VLQ_HTTP_API
#define VLQ_HTTP_API EXTERN_C VELK_EXPORT
#endif

// Result of every request.
typedef enum {
  HTTP_REQUEST_SUCCESS = 0,
  HTTP_REQUEST_FAILED = 1,       // an error before or during the transfer, or a status the request does not accept
  HTTP_REQUEST_UNREACHABLE = 2,  // the host or proxy cannot be resolved, refuses the connection, or times out
} HTTP_REQUEST_STATUS;

// SetOption's options.
typedef enum {
  // The 16 upper-case hexadecimal digits of the eight-byte physical address
  // of the local adapter to send from ("001B213A4F5C0000").
  HTTP_OPTION_OUTPUT_INTERFACE = 1,
} HTTP_OPTION;

#ifdef __cplusplus

// The answer of one request: the body and, when asked for, the header
// lines of a GET. Both buffers are owned and grow block by block.
class VELK_EXPORT CHttpResponse {
 public:
  // bResponseHeader: GetData collects the response headers too.
  explicit CHttpResponse(bool bResponseHeader);
  virtual ~CHttpResponse();
  CHttpResponse(const CHttpResponse&) = delete;
  CHttpResponse& operator=(const CHttpResponse&) = delete;

  unsigned char* GetData();  // null until the first body byte; not terminated
  unsigned int GetDataLength();
  bool IsResponseHeader();

  // Copies the value of the first header line whose field name is `name`
  // (case-insensitive, at the start of a line, then blanks and ':') into
  // `buffer`. 0 when copied or when there is no such line; otherwise the
  // buffer length needed (value and terminator), the buffer left as it was.
  int GetHeader(const char* name, char* buffer, int length);

  // Append a received block; false when it cannot be stored. Null data or
  // a zero length change nothing.
  bool OnReceiveData(unsigned char* data, unsigned int length);
  bool OnReceiveHeaderData(unsigned char* data, unsigned int length);

 private:
  bool m_bResponseHeader;
  unsigned char* m_pData;
  unsigned int m_nDataLength;
  char* m_pHeader;  // zero-terminated
  unsigned int m_nHeaderLength;
};

// A client. Every text is a zero-terminated 8-bit string; URL and file path
// are never null; a null or empty proxy means none. Only http and https
// URLs are followed.
class VELK_EXPORT CVelkHttpClient {
 public:
  CVelkHttpClient() {}
  CVelkHttpClient& operator=(const CVelkHttpClient&) { return *this; }

  // 0 stored, -1 another option, -2 out of memory.
  virtual int SetOption(HTTP_OPTION option, const char* value) = 0;
  virtual HTTP_REQUEST_STATUS PostData(const char* proxy, const char* url, const char* data,
                                       CHttpResponse& response) = 0;
  // The file as the part "file" of a multipart form.
  virtual HTTP_REQUEST_STATUS PostFile(const char* proxy, const char* url, const char* path,
                                       CHttpResponse& response) = 0;
  virtual HTTP_REQUEST_STATUS PostXml(const char* proxy, const char* url, const char* xml,
                                      CHttpResponse& response) = 0;
  virtual HTTP_REQUEST_STATUS GetData(const char* proxy, const char* url, CHttpResponse& response) = 0;
  virtual HTTP_REQUEST_STATUS PutData(const char* proxy, const char* url, const char* path, const char* user,
                                      const char* password, CHttpResponse& response) = 0;
  virtual HTTP_REQUEST_STATUS DeleteData(const char* proxy, const char* url, const char* user,
                                         const char* password, CHttpResponse& response) = 0;
  virtual HTTP_REQUEST_STATUS MkColData(const char* proxy, const char* url, const char* user,
                                        const char* password, CHttpResponse& response) = 0;
  // May be called from another thread: the running request, and every later
  // one of this client, is aborted.
  virtual void TerminateConnect() = 0;

 protected:
  // Destroyed only through FreeVelkHttpObject.
  ~CVelkHttpClient() {}
};

// A new client (no output interface, not terminated), owned by the caller.
VLQ_HTTP_API CVelkHttpClient* CreateVelkHttpObject(void);
// Destroys a client made by CreateVelkHttpObject; null is ignored.
VLQ_HTTP_API void FreeVelkHttpObject(CVelkHttpClient* client);

#endif  // __cplusplus

// libcurl's process-wide set-up and clean-up, for host programs.
VLQ_HTTP_API void InitializeVelkHttpObject(void);
VLQ_HTTP_API void UnInitializeVelkHttpObject(void);
