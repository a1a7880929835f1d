/*
 * Hashes a buffer in one call and returns the digest as text.
 */
#include "digest.h"

// Must come before md5.h, which offers the Weak namespace only when this is defined.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <crypto++/hex.h>
#include <crypto++/md5.h>

namespace velktest {

std::string md5_hex(const void* data, size_t size) {
  CryptoPP::Weak::MD5 md5;
  CryptoPP::byte digest[CryptoPP::Weak::MD5::DIGESTSIZE];
  md5.CalculateDigest(digest, static_cast<const CryptoPP::byte*>(data), size);
  std::string out;
  // The encoder owns the sink and deletes it; false selects lower-case digits.
  CryptoPP::HexEncoder hex(new CryptoPP::StringSink(out), false);
  hex.Put(digest, sizeof digest);
  hex.MessageEnd();
  return out;
}

}  // namespace velktest
