#include "hls_ts_out_file.h"

#include <crypto++/aes.h>
#include <crypto++/filters.h>
#include <crypto++/modes.h>

#include <velk_crtio.h>

#include <new>

namespace hlstsmuxer {

CHlsTsOutFile::~CHlsTsOutFile() {
  if (file_) fclose(file_);
}

namespace {

// Segments take megabytes in blocks of a few packets: stdio's own buffer
// would make a system call every few kilobytes.
constexpr size_t kFileBuffer = size_t(1) << 17;

}  // namespace

FILE* CHlsTsOutFile::OpenForSegment(LPCWSTR path) {
  FILE* f = _wfopen(path, u"wb");
  if (!f) return nullptr;
  // The buffer outlives the stream: it is freed with this object, after
  // the last fclose; without it stdio keeps its own.
  if (!buffer_) buffer_.reset(new (std::nothrow) char[kFileBuffer]);
  if (buffer_) setvbuf(f, buffer_.get(), _IOFBF, kFileBuffer);
  return f;
}

HRESULT CHlsTsOutFile::Open(LPCWSTR path) {
  if (file_ || !path) return E_FAIL;
  file_ = OpenForSegment(path);
  writeFailed_ = false;
  return file_ ? S_OK : E_FAIL;
}

int32_t CHlsTsOutFile::Write(const uint8_t* data, int32_t length) {
  if (!file_ || !data || length <= 0) return 0;
  // The stream is this object's alone, used by one thread at a time (the
  // playlist lock): stdio's own lock is not needed for every block.
  const size_t n = fwrite_unlocked(data, 1, size_t(length), file_);
  if (n != size_t(length)) writeFailed_ = true;
  return int32_t(n);
}

HRESULT CHlsTsOutFile::Close() {
  if (!file_) return S_OK;
  const bool closed = fclose(file_) == 0;
  file_ = nullptr;
  return (closed && !writeFailed_) ? S_OK : E_FAIL;
}

namespace {

// Hands the encrypted bytes to a stdio file and remembers a failed write
// instead of throwing through the filter.
class StdioSink : public CryptoPP::Bufferless<CryptoPP::Sink> {
 public:
  explicit StdioSink(FILE* f, bool* failed) : file_(f), failed_(failed) {}
  size_t Put2(const CryptoPP::byte* in, size_t length, int, bool) override {
    if (length && fwrite(in, 1, length, file_) != length) *failed_ = true;
    return 0;
  }

 private:
  FILE* file_;
  bool* failed_;
};

}  // namespace

struct CHlsAesTsOutFile::Cipher {
  CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption encryption;
  bool keyed = false;
  std::unique_ptr<CryptoPP::StreamTransformationFilter> filter;
};

CHlsAesTsOutFile::CHlsAesTsOutFile(const uint8_t* key, uint32_t keyLength, const uint8_t* iv, uint32_t ivLength)
    : cipher_(std::make_unique<Cipher>()) {
  if (!key || !iv || keyLength != 16 || ivLength != 16) return;
  try {
    cipher_->encryption.SetKeyWithIV(key, keyLength, iv, ivLength);
    cipher_->keyed = true;
  } catch (const CryptoPP::Exception&) {
  }
}

CHlsAesTsOutFile::~CHlsAesTsOutFile() { Abandon(); }

void CHlsAesTsOutFile::Abandon() {
  cipher_->filter.reset();
  if (file_) fclose(file_);
  file_ = nullptr;
}

HRESULT CHlsAesTsOutFile::Open(LPCWSTR path) {
  if (file_ || !path || !cipher_->keyed) return E_FAIL;
  file_ = OpenForSegment(path);
  if (!file_) return E_FAIL;
  writeFailed_ = false;
  try {
    // The filter owns the sink; the default padding of CBC encryption is
    // PKCS#7.
    cipher_->filter = std::make_unique<CryptoPP::StreamTransformationFilter>(
        cipher_->encryption, new StdioSink(file_, &writeFailed_));
  } catch (...) {
    Abandon();
    DeleteFileW(path);
    return E_FAIL;
  }
  return S_OK;
}

int32_t CHlsAesTsOutFile::Write(const uint8_t* data, int32_t length) {
  if (!cipher_->filter || !data || length <= 0) return 0;
  try {
    cipher_->filter->Put(data, size_t(length));
  } catch (const CryptoPP::Exception&) {
    writeFailed_ = true;
    return 0;
  }
  return length;
}

HRESULT CHlsAesTsOutFile::Close() {
  if (!cipher_->filter) return CHlsTsOutFile::Close();
  try {
    cipher_->filter->MessageEnd();
  } catch (const CryptoPP::Exception&) {
    writeFailed_ = true;
  }
  cipher_->filter.reset();
  return CHlsTsOutFile::Close();
}

void CHlsAesTsOutFile::SegmentIv(uint64_t sequence, uint8_t iv[16]) {
  for (int i = 0; i < 8; ++i) iv[i] = 0;
  for (int i = 0; i < 8; ++i) iv[15 - i] = uint8_t(sequence >> (8 * i));
}

}  // namespace hlstsmuxer
