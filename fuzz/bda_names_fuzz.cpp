// The digital-capture rules of the capture library on any bytes: the BDA
// friendly-name parse ("%s %s %s %d") and the hardware-id test of a device
// path. The input is cut at its first NUL into a name and a path; each is
// also tried at the library's 259-character limit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "device_ids.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string name = text.substr(0, text.find('\0'));
  std::string path = text.size() > name.size() ? text.substr(name.size() + 1) : name;
  path = path.substr(0, path.find('\0'));
  for (const std::string* s : {&name, &path}) {
    (void)VelkCapAPI::ParseDigitalFilterNumber(s->c_str());
    (void)VelkCapAPI::IsDigitalCaptureDevicePath(s->c_str());
    if (s->size() > 259) {
      std::string cut = s->substr(0, 259);
      (void)VelkCapAPI::ParseDigitalFilterNumber(cut.c_str());
      (void)VelkCapAPI::IsDigitalCaptureDevicePath(cut.c_str());
    }
  }
  return 0;
}
