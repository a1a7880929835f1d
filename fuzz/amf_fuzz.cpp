// AMF0 values over arbitrary bytes: one value and a whole message body are
// read; every value read must write exactly size() bytes, read back from
// them to an equal value, and write the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "amf/amf.h"

namespace {

std::vector<uint8_t> EncodeExact(const amf::amf0_data_ptr& value) {
  // Exactly 1 + size() bytes: the sanitizer catches a writer that passes it.
  std::vector<uint8_t> bytes(1 + value->size());
  amf::encode_value(bytes.data(), value);
  return bytes;
}

void CheckRoundTrip(const amf::amf0_data_ptr& value) {
  if (!value) std::abort();
  (void)value->to_string();
  const std::vector<uint8_t> bytes = EncodeExact(value);
  // The failure value: a list stops at it.
  if (value->get_type() == amf::AMF0_UNSUPPORTED) {
    if (bytes.size() != 1) std::abort();
    return;
  }
  amf::amf_value_list back;
  if (back.decode(bytes.data(), static_cast<uint32_t>(bytes.size())) != bytes.size()) std::abort();
  if (back.count() != 1 || !amf::equal_values(*value, *back.at(0))) std::abort();
  if (EncodeExact(back.at(0)) != bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const auto n = static_cast<uint32_t>(size);

  CheckRoundTrip(amf::decode_value(data, n));

  amf::amf_value_list list;
  const uint32_t r = list.decode(data, n);
  if (r != amf::AMF_DECODE_FAILED && r != list.size()) std::abort();
  for (const amf::amf0_data_ptr& value : list.values()) CheckRoundTrip(value);

  const std::vector<uint8_t> body = list.to_bytes();
  if (body.size() != list.size()) std::abort();
  amf::amf_value_list again;
  if (again.decode(body.data(), static_cast<uint32_t>(body.size())) != body.size()) std::abort();
  if (again.to_bytes() != body) std::abort();
  return 0;
}
