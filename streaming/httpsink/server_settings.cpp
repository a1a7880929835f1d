/*
 * Reads the server's limits and policy domains from the registry and builds the policy document
 * from them. Load starts from the defaults in ServerSettings and replaces a field only when its
 * value is present, has the right registry type and passes its check. PolicyReply puts the domain
 * patterns into the XML unescaped, so it relies on the character check in ReadPattern.
 */
#include "server_settings.h"

#include "windows.h"
#include "winreg.h"

namespace velkhttpsink {

namespace {

const WCHAR kKey[] = u"Software\\Velkora\\VelkHttpSink";

bool ReadDword(const WCHAR* name, DWORD* value) {
  DWORD size = sizeof *value;
  return RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_DWORD, nullptr, value, &size) == ERROR_SUCCESS;
}

// A domain pattern: letters, digits, '.', '-' and '*'.
bool ReadPattern(const WCHAR* name, std::string* value) {
  WCHAR text[256];
  DWORD size = sizeof text;
  // size counts bytes and includes the terminator; a value that does not fit fails here, and the
  // default stays.
  if (RegGetValueW(HKEY_CURRENT_USER, kKey, name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return false;
  std::string out;
  for (const WCHAR* p = text; *p; ++p) {
    const char16_t c = *p;
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
                    c == u'-' || c == u'*';
    if (!ok) return false;
    out += static_cast<char>(c);
  }
  if (out.empty()) return false;
  *value = out;
  return true;
}

}  // namespace

ServerSettings ServerSettings::Load() {
  ServerSettings s;
  DWORD v = 0;
  if (ReadDword(u"MaxConnections", &v) && v > 0) s.maxConnections = v;
  // Below 4000000 seconds the product fits 32 bits: 3999999 * 1000 is 3999999000, under
  // 4294967295.
  if (ReadDword(u"HeadTimeout", &v) && v > 0 && v < 4000000) s.headTimeoutMs = v * 1000;
  if (ReadDword(u"SendTimeout", &v) && v > 0 && v < 4000000) s.sendTimeoutMs = v * 1000;
  ReadPattern(u"PolicyDomain1", &s.policyDomain1);
  ReadPattern(u"PolicyDomain2", &s.policyDomain2);
  return s;
}

std::string PolicyReply(const ServerSettings& s) {
  std::string doc =
      "<?xml version=\"1.0\"?>"
      "<!DOCTYPE cross-domain-policy SYSTEM \"http://www.adobe.com/xml/dtds/cross-domain-policy.dtd\">"
      "<cross-domain-policy>"
      "<allow-access-from domain=\"" +
      s.policyDomain1 +
      "\" to-ports=\"80,8080\" secure=\"false\"/>"
      "<allow-access-from domain=\"" +
      s.policyDomain2 +
      "\" to-ports=\"80,443\" secure=\"false\"/>"
      "</cross-domain-policy>";
  // The zero counts in the string's size, so the reply has to be sent by size(), not as a C
  // string.
  doc.push_back('\0');
  return doc;
}

}  // namespace velkhttpsink
