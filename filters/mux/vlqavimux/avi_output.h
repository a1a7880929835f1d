// Buffered file output of the AVI writer: a 32767-byte write buffer in
// front of a C runtime stream, with 64-bit positions.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>

namespace vlqavimux {

struct AviFile {
  FILE* stream = nullptr;
  uint32_t mode = 0;  // 1 write
  int32_t error = 0;  // -1 after a failed seek
  int64_t position = 0;
  int64_t bytesWritten = 0;  // bytes the stream took
};

typedef AviFile* (*AviFileOpenFn)(const WCHAR* path, uint32_t mode);
typedef void (*AviFileCloseFn)(AviFile* file);
typedef int32_t (*AviFileWriteFn)(AviFile* file, const uint8_t* data, int32_t size);
typedef int64_t (*AviFileSeekFn)(AviFile* file, int64_t offset, uint32_t origin);

constexpr int32_t kAviBufferSize = 32767;

struct AviByteIO {
  uint32_t ownsBuffer = 1;
  int32_t error = 0;
  // Set by any refused write; unlike `error` it is not cleared by a later
  // successful seek, so the engine sees that data was lost.
  int32_t writeFailed = 0;
  uint32_t indexFlag = 1;
  int32_t bufferSize = kAviBufferSize;
  uint8_t* bufferStart = nullptr;
  uint8_t* current = nullptr;
  uint8_t* bufferEnd = nullptr;
  AviFile* file = nullptr;
  AviFileOpenFn open = nullptr;
  AviFileCloseFn close = nullptr;
  AviFileWriteFn write = nullptr;
  AviFileSeekFn seek = nullptr;
  int64_t bufferPosition = 0;
};

AviFile* AviFileOpen(const WCHAR* path, uint32_t mode);
void AviFileClose(AviFile* file);
int32_t AviFileWrite(AviFile* file, const uint8_t* data, int32_t size);
int64_t AviFileSeek(AviFile* file, int64_t offset, uint32_t origin);

AviByteIO* AviByteIOCreate();
void AviByteIOPutByte(AviByteIO* io, uint8_t b);
void AviByteIOPutLE16(AviByteIO* io, uint16_t v);
void AviByteIOPutLE32(AviByteIO* io, uint32_t v);
void AviByteIOPutFourCC(AviByteIO* io, const char* tag);
void AviByteIOWrite(AviByteIO* io, const void* data, int32_t size);
// A sample's payload: a block at least as large as the buffer goes to the
// write callback as it is, after the bytes buffered before it; a smaller
// one is copied as by AviByteIOWrite. The file gets the same bytes.
void AviByteIOWritePayload(AviByteIO* io, const void* data, int32_t size);
void AviByteIOFlush(AviByteIO* io);
int64_t AviByteIOTell(const AviByteIO* io);
void AviByteIOSeek(AviByteIO* io, int64_t position);
int64_t AviByteIOSkip(AviByteIO* io, int64_t count);
void AviByteIOEndChunk(AviByteIO* io, int64_t start);
void AviByteIOClose(AviByteIO* io);

}  // namespace vlqavimux
