// The DICOM file library's reading: the input is written to a file and
// opened; a file that opens hands out a well-formed DIB for each frame (the
// first few) and its elements as text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "velk_dicom.h"

namespace {

void CheckDib(const uint8_t* dib, int32_t size) {
  int32_t hs, w, h;
  uint16_t bits;
  std::memcpy(&hs, dib, 4);
  std::memcpy(&w, dib + 4, 4);
  std::memcpy(&h, dib + 8, 4);
  std::memcpy(&bits, dib + 14, 2);
  if (hs != 40 || bits != 24 || w <= 0 || h <= 0 || int64_t((w * 3 + 3) & ~3) * h != size) abort();
  // Every byte handed out is readable.
  volatile uint8_t sum = 0;
  for (int32_t i = 0; i < size; ++i) sum = uint8_t(sum + dib[40 + i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/velk-dicom-fuzz-" + std::to_string(getpid()) + ".dcm";
  static const std::u16string wpath(path.begin(), path.end());
  if (size > (1u << 20)) return 0;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  VelkDicomFile* file = CreateVlqDicomFile();
  if (!file) abort();
  uint8_t* dib = nullptr;
  int32_t bytes = 0;
  if (file->Open(wpath.c_str(), &dib, &bytes) == VLQ_DCM_OK) {
    if (!dib) abort();
    CheckDib(dib, bytes);
    int32_t count = 0;
    if (file->GetFrameCount(&count) != VLQ_DCM_OK || count < 1) abort();
    for (int32_t i = 1; i < count && i < 4; ++i)
      if (file->GetFrame(&dib, &bytes, i) == VLQ_DCM_OK) CheckDib(dib, bytes);
    for (int32_t tag : {VLQ_DCM_TAG(0x0010, 0x0010), VLQ_DCM_TAG(0x0008, 0x0018), VLQ_DCM_TAG(0x0028, 0x0010),
                        VLQ_DCM_TAG(0x0002, 0x0010), VLQ_DCM_TAG(0x0028, 0x1050)}) {
      const char* text = nullptr;
      int32_t len = 0;
      file->GetElement(tag, &text, &len);
      if (!text || len != int32_t(std::strlen(text) + 1)) abort();
    }
  } else if (dib) {
    abort();
  }
  file->Close();
  file->Release();
  return 0;
}
