// The property pages' edit readers: any text reads as a decimal number
// (saturating at the 64-bit limits) and as a PID (saturating at 32 bits),
// and the decimal value saturates again into an int.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "velk_page_controls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
  const int64_t v = velk::page::ParseDecimal(text);
  const int n = velk::page::Saturate(v);
  if ((v > 0 && n < 0) || (v < 0 && n > 0)) abort();
  (void)velk::page::ParseHex(text);
  return 0;
}
