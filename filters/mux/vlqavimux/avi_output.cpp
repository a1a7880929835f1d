/*
 * Collects the writer's small puts in memory and passes them to the file through the callbacks
 * kept in the AviByteIO. AviByteIOCreate installs those callbacks but opens nothing, so a file
 * must be attached before bytes are put. The logical position is the flushed total plus what still
 * waits in the buffer, and a seek flushes first so that waiting bytes land where they belong. The
 * put functions return no status; a refused write stays recorded in writeFailed.
 */
#include "avi_output.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "velk_crtio.h"

namespace vlqavimux {

AviFile* AviFileOpen(const WCHAR* path, uint32_t mode) {
  if (!path || mode != 1) return nullptr;
  // An existing file is emptied; while it is open, others may read it but not write to it.
  FILE* f = _wfsopen(path, u"wb+", _SH_DENYWR);
  if (!f) return nullptr;
  auto* file = new (std::nothrow) AviFile;
  if (!file) {
    fclose(f);
    return nullptr;
  }
  // Every write is flushed at once: the stream's own buffer would only add
  // a copy.
  setvbuf(f, nullptr, _IONBF, 0);
  file->stream = f;
  file->mode = mode;
  return file;
}

void AviFileClose(AviFile* file) {
  if (!file) return;
  if (file->stream) fclose(file->stream);
  delete file;
}

int32_t AviFileWrite(AviFile* file, const uint8_t* data, int32_t size) {
  if (!file || !file->stream || file->mode != 1) return -1;
  if (size <= 0) return 0;
  const size_t taken = fwrite(data, 1, size_t(size), file->stream);
  const int flushed = fflush(file->stream);
  file->position += int64_t(taken);
  file->bytesWritten += int64_t(taken);
  return (taken != size_t(size) || flushed != 0) ? -1 : 0;
}

int64_t AviFileSeek(AviFile* file, int64_t offset, uint32_t origin) {
  if (!file || !file->stream) return -1;
  if (_fseeki64(file->stream, offset, int(origin)) != 0) {
    // A failed seek hands back the old position, so only `error` tells the caller that nothing
    // moved.
    file->error = -1;
    return file->position;
  }
  file->position = _ftelli64(file->stream);
  return file->position;
}

AviByteIO* AviByteIOCreate() {
  auto* io = new (std::nothrow) AviByteIO;
  if (!io) return nullptr;
  io->bufferStart = static_cast<uint8_t*>(calloc(1, kAviBufferSize));
  if (!io->bufferStart) {
    delete io;
    return nullptr;
  }
  io->current = io->bufferStart;
  io->bufferEnd = io->bufferStart + kAviBufferSize;
  io->open = AviFileOpen;
  io->close = AviFileClose;
  io->write = AviFileWrite;
  io->seek = AviFileSeek;
  return io;
}

void AviByteIOFlush(AviByteIO* io) {
  const int32_t n = int32_t(io->current - io->bufferStart);
  if (n <= 0) return;
  const int32_t status = io->write(io->file, io->bufferStart, n);
  if (status < 0) {
    io->error = status;
    io->writeFailed = status;
  }
  // Advances even after a refused write, so later offsets and chunk sizes keep the values they
  // would have had.
  io->bufferPosition += n;
  io->current = io->bufferStart;
}

void AviByteIOPutByte(AviByteIO* io, uint8_t b) {
  // Flushes with four bytes or fewer left, so from offset 32763 of 32767 on; this also covers a
  // buffer that AviByteIOWrite filled to its end.
  if (io->current + 4 >= io->bufferEnd) AviByteIOFlush(io);
  *io->current++ = b;
}

void AviByteIOPutLE16(AviByteIO* io, uint16_t v) {
  AviByteIOPutByte(io, uint8_t(v));
  AviByteIOPutByte(io, uint8_t(v >> 8));
}

void AviByteIOPutLE32(AviByteIO* io, uint32_t v) {
  for (int i = 0; i < 4; ++i) AviByteIOPutByte(io, uint8_t(v >> (8 * i)));
}

void AviByteIOPutFourCC(AviByteIO* io, const char* tag) {
  for (int i = 0; i < 4; ++i) AviByteIOPutByte(io, uint8_t(tag[i]));
}

void AviByteIOWrite(AviByteIO* io, const void* data, int32_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    int32_t room = int32_t(io->bufferEnd - io->current);
    if (room <= 0) {
      AviByteIOFlush(io);
      room = int32_t(io->bufferEnd - io->current);
    }
    const int32_t piece = size < room ? size : room;
    memcpy(io->current, p, size_t(piece));
    io->current += piece;
    p += piece;
    size -= piece;
  }
}

void AviByteIOWritePayload(AviByteIO* io, const void* data, int32_t size) {
  if (size < io->bufferSize) {
    AviByteIOWrite(io, data, size);
    return;
  }
  AviByteIOFlush(io);
  const int32_t status = io->write(io->file, static_cast<const uint8_t*>(data), size);
  if (status < 0) {
    io->error = status;
    io->writeFailed = status;
  }
  io->bufferPosition += size;
}

int64_t AviByteIOTell(const AviByteIO* io) { return io->bufferPosition + (io->current - io->bufferStart); }

void AviByteIOSeek(AviByteIO* io, int64_t position) {
  AviByteIOFlush(io);
  const int64_t pos = io->seek(io->file, position, SEEK_SET);
  const int32_t ferr = io->file ? io->file->error : -1;
  io->error = ferr;
  if (ferr == 0) {
    io->bufferPosition = pos;
  } else {
    // Cleared so that the next seek reports its own result and not this one.
    if (io->file) io->file->error = 0;
    io->bufferPosition = pos;
  }
}

int64_t AviByteIOSkip(AviByteIO* io, int64_t count) {
  if (count == 0) return AviByteIOTell(io);
  AviByteIOSeek(io, AviByteIOTell(io) + count);
  return io->error ? io->error : AviByteIOTell(io);
}

void AviByteIOEndChunk(AviByteIO* io, int64_t start) {
  // `start` is the first payload byte, just past the 4-byte size field. With start 100 and end
  // 105, a zero goes to 105, the size 5 is written at 96 without counting the pad, and writing
  // resumes at 106.
  const int64_t end = AviByteIOTell(io);
  if (end & 1) AviByteIOPutByte(io, 0);
  AviByteIOSeek(io, start - 4);
  AviByteIOPutLE32(io, uint32_t(end - start));
  AviByteIOSeek(io, (end + 1) & ~int64_t(1));
}

void AviByteIOClose(AviByteIO* io) {
  if (!io) return;
  // The flush needs both the buffer and the file, so it comes before either is released.
  if (io->file) AviByteIOFlush(io);
  if (io->ownsBuffer) free(io->bufferStart);
  if (io->file) io->close(io->file);
  delete io;
}

}  // namespace vlqavimux
