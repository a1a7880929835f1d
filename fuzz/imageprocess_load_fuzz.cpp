// The image processor's file loading: the input (less its last byte) is
// written to a file and loaded as BMP, JPEG, PNG, TIFF or DICOM, as the
// last byte says. A load either fails with an error code and leaves the
// image as it was, or gives an image whose every row can be read; a
// loaded DICOM file's other frames are selected and the file saved again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "image_processor.h"
#include "pixel_convert.h"

namespace {

const char* const kExtensions[] = {".bmp", ".jpg", ".png", ".tif", ".dcm"};

void ReadAll(CVelkBaseImageProcessor& proc, int64_t maxPixels) {
  ImageBuffer b{};
  if (proc.LockFrame(0, VELK_IMAGE_FORMAT_BGRA32, &b) != 0) abort();
  if (b.width <= 0 || b.height <= 0 || b.stride != b.width * 4 || int64_t(b.width) * b.height > maxPixels) abort();
  volatile uint8_t sum = 0;
  for (int64_t i = 0; i < int64_t(b.height) * b.stride; ++i) sum = uint8_t(sum + b.pixels[i]);
  proc.UnlockFrame(&b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velkfuzz::KnobInput in;
  if (!in.Read(data, size)) return 0;
  velkfuzz::UsePrivateRoot();
  const int kind = in.knob % 5;
  const std::string stem = "/tmp/velk-imageprocess-fuzz-" + std::to_string(getpid());
  const std::string path = stem + kExtensions[kind];
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(in.bytes.data(), 1, in.bytes.size(), f);
  std::fclose(f);
  const std::u16string wpath(path.begin(), path.end());

  CVelkBaseImageProcessor* proc = VelkCreateImageProcessor();
  if (!proc) abort();
  // A 1x1 image first: a refused file must leave it.
  uint8_t one[4] = {1, 2, 3, 4};
  ImageBuffer seed{1, 1, 4, VELK_IMAGE_FORMAT_BGRA32, one};
  if (proc->LoadImage(&seed, 0) != 0) abort();
  const int rc = proc->LoadImageFromFile(wpath.c_str(), 0);
  if (rc == 0) {
    ReadAll(*proc, VelkImageProcessSDK::kMaxPixels);
    int frames = 0;
    proc->GetProperty(VELK_PROP_DICOM_FRAME_COUNT, &frames);
    for (int i = 1; i < frames && i < 4; ++i)
      if (proc->SetProperty(VELK_PROP_DICOM_SELECT_FRAME, &i) == 0) ReadAll(*proc, VelkImageProcessSDK::kMaxPixels);
    if (kind == 4) {
      const std::string out = stem + "-out.dcm";
      const std::u16string wout(out.begin(), out.end());
      proc->SaveToFile(wout.c_str(), VELK_SAVE_FORMAT_DICOM);
      std::remove(out.c_str());
    }
  } else {
    if (rc > 0) abort();
    ImageBuffer b{};
    if (proc->LockFrame(0, VELK_IMAGE_FORMAT_BGRA32, &b) != 0 || b.width != 1 || b.height != 1 || b.pixels[3] != 4)
      abort();
    proc->UnlockFrame(&b);
  }
  proc->Release();
  return 0;
}
