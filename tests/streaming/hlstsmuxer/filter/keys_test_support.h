// Helpers of the key tests: openssl as the independent decryptor of
// segments, a TS sync check, a self-signed certificate.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "probe.h"
#include "testing.h"

namespace keystest {

inline std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::string Hex(const std::string& bytes) {
  std::string s;
  char b[3];
  for (unsigned char c : bytes) std::snprintf(b, sizeof b, "%02x", c), s += b;
  return s;
}

// openssl's decryption of a segment with `key` and the segment number as
// IV (32 hex digits, as players derive it from the media sequence); empty
// when openssl refuses it (a wrong key shows as bad padding, or as bytes
// without TS sync).
inline std::string Decrypt(const std::string& path, const std::string& key, uint64_t number) {
  char iv[33];
  std::snprintf(iv, sizeof iv, "%032llx", static_cast<unsigned long long>(number));
  return velktest::run_capture("openssl enc -d -aes-128-cbc -K " + Hex(key) + " -iv " + iv + " -in " +
                               velktest::Quote(path) + " 2>/dev/null");
}

// Whole 188-byte packets, each beginning with the sync byte.
inline bool AllSynced(const std::string& ts) {
  if (ts.empty() || ts.size() % 188) return false;
  for (size_t at = 0; at < ts.size(); at += 188)
    if (uint8_t(ts[at]) != 0x47) return false;
  return true;
}

// A self-signed certificate for 127.0.0.1 and its key; false when openssl
// fails.
inline bool MakeSelfSigned(const std::string& cert, const std::string& key) {
  return velktest::run_program("/bin/sh", {"-c", "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                                 "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                                                     velktest::Quote(key) + " -out " + velktest::Quote(cert) +
                                                     " 2>/dev/null"}) == 0;
}

}  // namespace keystest
