// The response buffers and the header lookup.
#include <bit>
#include <cstring>
#include <new>

#include "CurlWebClient.h"

namespace {

// Bytes allocated for a buffer of `used` bytes: the buffers grow by
// doubling, so appending block by block stays linear.
size_t Capacity(size_t used) { return used <= 256 ? 256 : std::bit_ceil(used); }

// Appends to an owned array whose allocation is Capacity(used + extra);
// false (and nothing changed) when it cannot grow.
template <typename T>
bool Append(T*& buffer, unsigned int& length, const unsigned char* data, unsigned int size, size_t extra) {
  if (!data || size == 0) return true;
  size_t grown = size_t(length) + size;
  if (grown + extra > 0xFFFFFFFFu) return false;
  if (!buffer || Capacity(grown + extra) > Capacity(size_t(length) + extra)) {
    T* fresh = new (std::nothrow) T[Capacity(grown + extra)];
    if (!fresh) return false;
    if (buffer) std::memcpy(fresh, buffer, length);
    delete[] buffer;
    buffer = fresh;
  }
  std::memcpy(buffer + length, data, size);
  length = unsigned(grown);
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

CHttpResponse::CHttpResponse(bool bResponseHeader)
    : m_bResponseHeader(bResponseHeader), m_pData(nullptr), m_nDataLength(0), m_pHeader(nullptr), m_nHeaderLength(0) {}

CHttpResponse::~CHttpResponse() {
  delete[] m_pData;
  delete[] m_pHeader;
}

unsigned char* CHttpResponse::GetData() { return m_pData; }

unsigned int CHttpResponse::GetDataLength() { return m_nDataLength; }

bool CHttpResponse::IsResponseHeader() { return m_bResponseHeader; }

bool CHttpResponse::OnReceiveData(unsigned char* data, unsigned int length) {
  return Append(m_pData, m_nDataLength, data, length, 0);
}

bool CHttpResponse::OnReceiveHeaderData(unsigned char* data, unsigned int length) {
  if (!Append(m_pHeader, m_nHeaderLength, data, length, 1)) return false;
  if (m_pHeader) m_pHeader[m_nHeaderLength] = 0;
  return true;
}

int CHttpResponse::GetHeader(const char* name, char* buffer, int length) {
  if (!m_pHeader || !name || !*name) return 0;
  const char* text = m_pHeader;
  const size_t size = m_nHeaderLength, name_size = std::strlen(name);
  for (size_t line = 0; line < size;) {
    const char* nl = static_cast<const char*>(std::memchr(text + line, '\n', size - line));
    size_t end = nl ? size_t(nl - text) : size;
    size_t at = line;
    bool match = end - line >= name_size;
    for (size_t k = 0; match && k < name_size; ++k) match = Lower(text[line + k]) == Lower(name[k]);
    if (match) {
      at = line + name_size;
      while (at < end && IsBlank(text[at])) ++at;
      match = at < end && text[at] == ':';
    }
    if (match) {
      ++at;
      while (at < end && IsBlank(text[at])) ++at;
      // The value runs to the line's CR LF; a line without one has none.
      if (!nl || text[end - 1] != '\r' || at > end - 1) return 0;
      size_t n = end - 1 - at;
      if (n + 1 > 0x7FFFFFFF) return 0x7FFFFFFF;
      if (!buffer || length < 0 || size_t(length) < n + 1) return int(n + 1);
      std::memcpy(buffer, text + at, n);
      buffer[n] = 0;
      return 0;
    }
    line = end + 1;
  }
  return 0;
}
