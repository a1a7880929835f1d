// Segment files of the HLS output: the transport stream of one segment,
// written plain or encrypted with AES-128 in CBC mode and PKCS#7 padding
// over the whole file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <memory>

namespace hlstsmuxer {

class CHlsTsOutFile {
 public:
  CHlsTsOutFile() = default;
  virtual ~CHlsTsOutFile();
  CHlsTsOutFile(const CHlsTsOutFile&) = delete;
  CHlsTsOutFile& operator=(const CHlsTsOutFile&) = delete;

  // Creates or truncates the file; E_FAIL when it cannot be opened or a
  // file is already open.
  virtual HRESULT Open(LPCWSTR path);
  // Appends the bytes; returns how many were taken (0 on a closed file or
  // bad arguments, fewer than asked when the disk refused them).
  virtual int32_t Write(const uint8_t* data, int32_t length);
  // Closes the file. E_FAIL when some of what was written did not reach the
  // file (a full disk); S_OK otherwise, also when nothing was open.
  virtual HRESULT Close();

 protected:
  // Opens for writing with a segment-sized stdio buffer.
  FILE* OpenForSegment(LPCWSTR path);

  FILE* file_ = nullptr;
  bool writeFailed_ = false;

 private:
  std::unique_ptr<char[]> buffer_;  // the stream's buffer, freed after its fclose
};

class CHlsAesTsOutFile : public CHlsTsOutFile {
 public:
  // The key must be 16 bytes and the IV 16 bytes; otherwise Open fails.
  CHlsAesTsOutFile(const uint8_t* key, uint32_t keyLength, const uint8_t* iv, uint32_t ivLength);
  // A file still open is closed without its last block and padding.
  ~CHlsAesTsOutFile() override;

  // E_FAIL when the file or the encryptor cannot be made; no file is left
  // at the path then.
  HRESULT Open(LPCWSTR path) override;
  // Encrypts and writes every full 16-byte block; the rest waits.
  int32_t Write(const uint8_t* data, int32_t length) override;
  // Pads the last block (PKCS#7), writes it and closes the file; E_FAIL
  // when some of the file did not reach the disk.
  HRESULT Close() override;

  // The IV of segment `sequence`: the number as a 128-bit big-endian value.
  static void SegmentIv(uint64_t sequence, uint8_t iv[16]);

 private:
  struct Cipher;
  void Abandon();
  std::unique_ptr<Cipher> cipher_;
};

}  // namespace hlstsmuxer
