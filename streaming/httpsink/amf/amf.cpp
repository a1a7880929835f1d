// AMF0 values: payload readers and writers, the value factory and the value
// list.
#include "amf/amf.h"

#include <cstring>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace amf {

namespace {

uint16_t read_u16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t read_u32(const uint8_t* p) {
  // Each byte is widened before its shift: a first byte of 0x80 or more shifted by 24 as a plain
  // int would reach the sign bit.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Keeps the low 16 bits of `v` and drops the rest, so callers limit the value first where that
// matters, as name_length does.
void write_u16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void write_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Gathers the eight bytes most significant first into an integer, then copies its bits into the
// double. Going through the integer keeps host byte order out of it, and NaN bit patterns are
// carried over. Example: 3F F0 and six zero bytes give 1.0.
double read_double(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | p[i];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void write_double(uint8_t* p, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Filled from the last byte backwards, since the low byte of `bits` belongs at p[7]; the mirror
  // of read_double.
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(bits);
    bits >>= 8;
  }
}

// A property name or key is a string payload: 16-bit length, then the text.
// A 16-bit length cannot say more than 65535, so a longer name is cut there.
uint32_t name_length(const amf_string& name) {
  size_t n = name.value().size();
  return static_cast<uint32_t>(n > AMF_MAX_SHORT_STRING ? AMF_MAX_SHORT_STRING : n);
}

// Must agree with what write_name advances by, because the containers' size() is built from it. A
// 70000-byte name counts as 2 + 65535 = 65537 here and is written as just that many bytes.
uint32_t name_size(const amf_string& name) { return 2 + name_length(name); }

// An empty name would read back as the end of the properties, so such a
// property is left out when writing.
bool writable(const amf_string& name) { return !name.value().empty(); }

uint8_t* write_name(uint8_t* p, const amf_string& name) {
  uint32_t n = name_length(name);
  write_u16(p, n);
  if (n != 0) std::memcpy(p + 2, name.value().data(), n);
  return p + 2 + n;
}

// Returns the position behind the value. encode reports no length, so this relies on size() being
// exactly what encode wrote; a type whose two methods disagree would shift everything written
// after it.
uint8_t* write_value(uint8_t* p, const amf0_data_ptr& value) {
  encode_value(p, value);
  return p + 1 + value->size();
}

amf0_data_ptr unsupported() { return boost::make_shared<amf_unsupported>(); }

// Reads one value and reports the bytes it took (marker included). For all
// values but an ECMA array with a repeated key this is 1 + size().
amf0_data_ptr read_value(const uint8_t* p, uint32_t n, uint32_t depth, uint32_t* consumed);

// Object and ECMA array properties from `p`: names and values up to the
// empty name and the end marker. `add` takes each pair. Returns the bytes
// consumed or AMF_DECODE_FAILED.
template <typename Add>
uint32_t read_properties(const uint8_t* p, uint32_t n, uint32_t depth, Add add) {
  // The position moves on by at least the two length bytes of a name plus one marker byte per
  // property, so the loop ends on any input. `depth` is the nesting depth of the container being
  // read and is handed to read_value unchanged.
  uint32_t pos = 0;
  bool ended = false;
  while (pos < n) {
    amf_string name;
    // Names have no marker of their own, so the payload reader of amf_string is called directly.
    uint32_t r = name.decode(p + pos, n - pos);
    if (r == AMF_DECODE_FAILED) return AMF_DECODE_FAILED;
    pos += r;
    if (name.value().empty()) {
      ended = true;
      break;
    }
    uint32_t used = 0;
    amf0_data_ptr value = read_value(p + pos, n - pos, depth, &used);
    // Failure is signalled by type, so a property that really carries marker 0x0D fails the whole
    // container as well.
    if (value->get_type() == AMF0_UNSUPPORTED) return AMF_DECODE_FAILED;
    add(std::move(name), value);
    pos += used;
  }
  // Three ways to fail: the input ran out before an empty name, nothing follows the empty name, or
  // the byte there is not the end marker. The bound is tested before p[pos] is read. The smallest
  // body that passes is 00 00 09, for which 3 is returned.
  if (!ended || pos >= n || p[pos] != AMF0_OBJECT_END) return AMF_DECODE_FAILED;
  return pos + 1;
}

void append_property_lines(std::ostringstream& out, const amf_string& name, const amf0_data_ptr& value) {
  // setw holds for the next output only, so just the name is padded to 20 columns; a longer name
  // is printed whole. A nested container brings its own line breaks through to_string.
  out << std::setw(20) << std::right << name.value() << " : " << value->to_string() << '\n';
}

// Mutually recursive with read_properties and the containers' decode, with `depth` as the bound on
// the recursion. `consumed` stays 0 on failure, so callers must look at the returned type before
// they step forward.
amf0_data_ptr read_value(const uint8_t* p, uint32_t n, uint32_t depth, uint32_t* consumed) {
  *consumed = 0;
  if (n == 0) return unsupported();
  const auto marker = static_cast<int8_t>(p[0]);
  uint32_t r = AMF_DECODE_FAILED;
  amf0_data_ptr value;
  switch (marker) {
    case AMF0_NUMBER: value = boost::make_shared<amf_numeric>(); break;
    case AMF0_BOOLEAN: value = boost::make_shared<amf_boolean>(); break;
    case AMF0_STRING: value = boost::make_shared<amf_string>(); break;
    case AMF0_NULL: value = boost::make_shared<amf_null>(); break;
    case AMF0_REFERENCE: value = boost::make_shared<amf_reference>(); break;
    case AMF0_DATE: value = boost::make_shared<amf_date>(); break;
    case AMF0_LONG_STRING: value = boost::make_shared<amf_long_string>(); break;
    case AMF0_UNSUPPORTED: value = boost::make_shared<amf_unsupported>(); break;
    case AMF0_OBJECT:
    case AMF0_ECMA_ARRAY:
    case AMF0_STRICT_ARRAY: {
      // `depth` belongs to the enclosing container, so the new one sits at depth + 1. With a limit
      // of 64, a container met at depth 63 is still read and becomes the 64th level; one met at
      // depth 64 fails.
      if (depth >= AMF_MAX_NESTING_DEPTH) return unsupported();
      // The containers report their consumed bytes themselves (an ECMA array
      // drops repeated keys, so its size can be less).
      if (marker == AMF0_OBJECT) {
        auto object = boost::make_shared<amf_object>();
        r = object->decode(p + 1, n - 1, depth + 1);
        value = object;
      } else if (marker == AMF0_ECMA_ARRAY) {
        auto array = boost::make_shared<amf_ecma_array>();
        // Seven bytes are the least an array can take: a four-byte count, an empty name and the
        // end marker. A shorter input leaves `r` at its failure value.
        if (n - 1 >= 7) {
          // Reads the properties here instead of through array->decode, whose result is size().
          // Example: key "a" with a null value, sent twice, takes 4 + 4 + 4 + 3 = 15 bytes, while
          // size() gives 11; stepping by 11 would land inside the array. The count at p + 1 is
          // skipped, since the end marker decides where the entries stop.
          uint32_t body = read_properties(p + 5, n - 5, depth + 1, [&array](amf_string&& key, const amf0_data_ptr& v) {
            array->add_if_absent(std::move(key), v);
          });
          r = body == AMF_DECODE_FAILED ? AMF_DECODE_FAILED : 4 + body;
        }
        value = array;
      } else {
        auto array = boost::make_shared<amf_strict_array>();
        r = array->decode(p + 1, n - 1, depth + 1);
        value = array;
      }
      if (r == AMF_DECODE_FAILED) return unsupported();
      *consumed = 1 + r;
      return value;
    }
    // AMF0_UNDEFINED has no case of its own and lands here too. Bytes from 0x80 up are negative
    // after the int8_t cast and match no case.
    default:
      // 0x04, 0x09, 0x0E and up, negative bytes: the marker alone.
      value = boost::make_shared<amf_undefined>();
      break;
  }
  // Scalars finish here: the payload starts behind the marker, and one that is cut short turns
  // into an unsupported value.
  r = value->decode(p + 1, n - 1);
  if (r == AMF_DECODE_FAILED) return unsupported();
  *consumed = 1 + r;
  return value;
}

}  // namespace

// ---- scalars ----

void amf_numeric::encode(uint8_t* buffer) const { write_double(buffer, value_); }

uint32_t amf_numeric::decode(const uint8_t* bytes, uint32_t count) {
  if (count < 8) return AMF_DECODE_FAILED;
  value_ = read_double(bytes);
  return 8;
}

std::string amf_numeric::to_string() const {
  std::ostringstream out;
  // Default stream precision of six significant digits, so this is text for display and not for
  // reading back: 1234567 prints as 1.23457e+06.
  out << value_;
  return out.str();
}

void amf_boolean::encode(uint8_t* buffer) const { buffer[0] = value_ ? 1 : 0; }

uint32_t amf_boolean::decode(const uint8_t* bytes, uint32_t count) {
  if (count < 1) return AMF_DECODE_FAILED;
  // Only the byte 1 means true; 2 or 0xFF reads as false, and encode would then write 0.
  value_ = bytes[0] == 1 ? 1 : 0;
  return 1;
}

std::string amf_boolean::to_string() const { return value_ ? "true" : "false"; }

void amf_string::encode(uint8_t* buffer) const {
  // The length field changes width at 65535 bytes: 65535 bytes of text take 2 + 65535, 65536 bytes
  // take 4 + 65536. size() makes the same choice through is_long(), and encode_value picks the
  // marker to match.
  const auto n = static_cast<uint32_t>(text_.size());
  if (is_long()) {
    write_u32(buffer, n);
    buffer += 4;
  } else {
    write_u16(buffer, n);
    buffer += 2;
  }
  if (n != 0) std::memcpy(buffer, text_.data(), n);
}

uint32_t amf_string::decode(const uint8_t* bytes, uint32_t count) {
  if (count < 2) return AMF_DECODE_FAILED;
  uint32_t n = read_u16(bytes);
  // Compared by subtraction, which cannot wrap because count is at least 2 here. On failure the
  // old text is left in place.
  if (count - 2 < n) return AMF_DECODE_FAILED;
  text_.assign(reinterpret_cast<const char*>(bytes + 2), n);
  return 2 + n;
}

uint32_t amf_string::size() const { return (is_long() ? 4 : 2) + static_cast<uint32_t>(text_.size()); }

void amf_long_string::encode(uint8_t* buffer) const {
  const auto n = static_cast<uint32_t>(text_.size());
  write_u32(buffer, n);
  if (n != 0) std::memcpy(buffer + 4, text_.data(), n);
}

uint32_t amf_long_string::decode(const uint8_t* bytes, uint32_t count) {
  if (count < 4) return AMF_DECODE_FAILED;
  uint32_t n = read_u32(bytes);
  // 4 + n could wrap around for a length near 0xFFFFFFFF and pass the test, so the length is
  // compared with the bytes left instead.
  if (count - 4 < n) return AMF_DECODE_FAILED;
  text_.assign(reinterpret_cast<const char*>(bytes + 4), n);
  return 4 + n;
}

uint32_t amf_long_string::size() const { return 4 + static_cast<uint32_t>(text_.size()); }

void amf_reference::encode(uint8_t* buffer) const { write_u16(buffer, static_cast<uint32_t>(index_)); }

uint32_t amf_reference::decode(const uint8_t* bytes, uint32_t count) {
  if (count < 2) return AMF_DECODE_FAILED;
  index_ = read_u16(bytes);
  return 2;
}

void amf_date::encode(uint8_t* buffer) const {
  time_.encode(buffer);
  write_u16(buffer + 8, static_cast<uint32_t>(time_zone_));
}

uint32_t amf_date::decode(const uint8_t* bytes, uint32_t count) {
  if (count < 10) return AMF_DECODE_FAILED;
  // The result needs no check: the test for 10 bytes above already covers the 8 that the time
  // reads.
  time_.decode(bytes, 8);
  time_zone_ = read_u16(bytes + 8);
  return 10;
}

std::string amf_date::to_string() const {
  std::ostringstream out;
  out << "Timezone: " << time_zone_ << "; " << "Time: " << time_.to_string();
  return out.str();
}

// ---- object ----

void amf_object::encode(uint8_t* buffer) const {
  for (const auto& [name, value] : properties_) {
    // size() skips the same properties. If the two differed, the bytes written would no longer fit
    // a buffer sized by size().
    if (!writable(name)) continue;
    buffer = write_name(buffer, name);
    buffer = write_value(buffer, value);
  }
  buffer[0] = 0;
  buffer[1] = 0;
  buffer[2] = AMF0_OBJECT_END;
}

uint32_t amf_object::decode(const uint8_t* bytes, uint32_t count) { return decode(bytes, count, 1); }

uint32_t amf_object::decode(const uint8_t* bytes, uint32_t count, uint32_t depth) {
  properties_.clear();
  uint32_t r = read_properties(bytes, count, depth, [this](amf_string&& name, const amf0_data_ptr& value) {
    properties_.emplace_back(std::move(name), value);
  });
  // A failed read leaves the object empty and not half filled, as properties read before the fault
  // have already been appended.
  if (r == AMF_DECODE_FAILED) properties_.clear();
  return r;
}

uint32_t amf_object::size() const {
  // Starts with the three closing bytes. Example: a single property "a" holding true adds 2 + 1
  // for the name, 1 for the marker and 1 for the payload, which makes 8.
  uint32_t total = 3;
  for (const auto& [name, value] : properties_)
    if (writable(name)) total += name_size(name) + 1 + value->size();
  return total;
}

std::string amf_object::to_string() const {
  std::ostringstream out;
  for (const auto& [name, value] : properties_) append_property_lines(out, name, value);
  return out.str();
}

void amf_object::set_property(const std::string& name, const amf0_data_ptr& value) {
  // A replaced property moves to the end. When decoding left duplicates of the name, the later
  // ones stay in front of the new value, and get_property finds them first.
  remove_property(name);
  properties_.emplace_back(amf_string(name), value);
}

void amf_object::remove_property(const std::string& name) {
  for (auto it = properties_.begin(); it != properties_.end(); ++it) {
    if (it->first.value() == name) {
      properties_.erase(it);
      return;
    }
  }
}

amf0_data_ptr amf_object::get_property(const std::string& name) const {
  for (const auto& [key, value] : properties_)
    if (key.value() == name) return value;
  return amf0_data_ptr();
}

// ---- ECMA array ----

void amf_ecma_array::encode(uint8_t* buffer) const {
  // The count has to be known before the first entry is written, and it leaves out the empty key
  // that the loop below skips.
  uint32_t held = 0;
  for (const auto& entry : entries_) held += writable(entry.first) ? 1 : 0;
  write_u32(buffer, held);
  buffer += 4;
  for (const auto& [key, value] : entries_) {
    if (!writable(key)) continue;
    buffer = write_name(buffer, key);
    buffer = write_value(buffer, value);
  }
  buffer[0] = 0;
  buffer[1] = 0;
  buffer[2] = AMF0_OBJECT_END;
}

uint32_t amf_ecma_array::decode(const uint8_t* bytes, uint32_t count) { return decode(bytes, count, 1); }

uint32_t amf_ecma_array::decode(const uint8_t* bytes, uint32_t count, uint32_t depth) {
  entries_.clear();
  if (count < 7) return AMF_DECODE_FAILED;
  uint32_t r = read_properties(bytes + 4, count - 4, depth, [this](amf_string&& key, const amf0_data_ptr& value) {
    add_if_absent(std::move(key), value);
  });
  if (r == AMF_DECODE_FAILED) {
    entries_.clear();
    return r;
  }
  // Measures the entries kept, not the bytes read; the two differ when a key was repeated.
  return size();
}

uint32_t amf_ecma_array::size() const {
  uint32_t total = 4 + 3;
  for (const auto& [key, value] : entries_)
    if (writable(key)) total += name_size(key) + 1 + value->size();
  return total;
}

std::string amf_ecma_array::to_string() const {
  std::ostringstream out;
  for (const auto& [key, value] : entries_) append_property_lines(out, key, value);
  return out.str();
}

void amf_ecma_array::set_property(const std::string& key, const amf0_data_ptr& value) {
  entries_[amf_string(key)] = value;
}

void amf_ecma_array::add_if_absent(amf_string&& key, const amf0_data_ptr& value) {
  // emplace leaves an existing entry alone, so the first value read for a key wins, in contrast to
  // set_property.
  entries_.emplace(std::move(key), value);
}

void amf_ecma_array::remove_property(const std::string& key) { entries_.erase(amf_string(key)); }

amf0_data_ptr amf_ecma_array::get_property(const std::string& key) const {
  auto it = entries_.find(amf_string(key));
  return it == entries_.end() ? amf0_data_ptr() : it->second;
}

// ---- strict array ----

void amf_strict_array::encode(uint8_t* buffer) const {
  write_u32(buffer, static_cast<uint32_t>(elements_.size()));
  buffer += 4;
  for (const auto& value : elements_) buffer = write_value(buffer, value);
}

uint32_t amf_strict_array::decode(const uint8_t* bytes, uint32_t count) { return decode(bytes, count, 1); }

uint32_t amf_strict_array::decode(const uint8_t* bytes, uint32_t count, uint32_t depth) {
  elements_.clear();
  if (count < 4) return AMF_DECODE_FAILED;
  const uint32_t wanted = read_u32(bytes);
  uint32_t pos = 4;
  uint32_t read = 0;
  // Stops at the announced number of elements or at the end of the input, whichever comes first.
  // Nothing is reserved from `wanted`, so a huge count costs no memory by itself.
  while (read < wanted && pos < count) {
    uint32_t used = 0;
    amf0_data_ptr value = read_value(bytes + pos, count - pos, depth, &used);
    if (value->get_type() == AMF0_UNSUPPORTED) {
      elements_.clear();
      return AMF_DECODE_FAILED;
    }
    elements_.push_back(value);
    pos += used;
    ++read;
  }
  return pos;
}

uint32_t amf_strict_array::size() const {
  uint32_t total = 4;
  for (const auto& value : elements_) total += 1 + value->size();
  return total;
}

std::string amf_strict_array::to_string() const {
  std::ostringstream out;
  for (const auto& value : elements_) out << std::setw(20) << std::right << value->to_string() << '\n';
  return out.str();
}

void amf_strict_array::add(const amf0_data_ptr& value) { elements_.push_back(value); }

// ---- factory ----

amf0_data_ptr decode_value(const uint8_t* bytes, uint32_t count, uint32_t depth) {
  uint32_t used = 0;
  // The consumed length is dropped here; code that walks several values in a row uses read_value
  // to keep it.
  return read_value(bytes, count, depth, &used);
}

void encode_value(uint8_t* buffer, const amf0_data_ptr& value) {
  int32_t type = value->get_type();
  // An amf_string reports the short marker whatever its length, so the marker is corrected here to
  // fit the 32-bit length that encode writes. Such a text is read back as an amf_long_string.
  if (type == AMF0_STRING && static_cast<const amf_string&>(*value).is_long()) type = AMF0_LONG_STRING;
  buffer[0] = static_cast<uint8_t>(type);
  value->encode(buffer + 1);
}

namespace {

bool equal_ptrs(const amf0_data_ptr& a, const amf0_data_ptr& b) {
  // Two empty pointers are equal, and an empty one differs from any value; past this line both can
  // be dereferenced.
  if (!a || !b) return !a && !b;
  return equal_values(*a, *b);
}

}  // namespace

bool equal_values(const amf0_data_type& a, const amf0_data_type& b) {
  // Equal types make the static_casts below valid. It also means an amf_string and an
  // amf_long_string with the same text are not equal.
  if (a.get_type() != b.get_type()) return false;
  switch (a.get_type()) {
    case AMF0_NUMBER: {
      double x = static_cast<const amf_numeric&>(a).value(), y = static_cast<const amf_numeric&>(b).value();
      // Compares bits, not numbers: 0.0 and -0.0 differ, while a NaN equals another with the same
      // bits.
      return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case AMF0_BOOLEAN: return static_cast<const amf_boolean&>(a).value() == static_cast<const amf_boolean&>(b).value();
    case AMF0_STRING: return static_cast<const amf_string&>(a).value() == static_cast<const amf_string&>(b).value();
    case AMF0_LONG_STRING:
      return static_cast<const amf_long_string&>(a).value() == static_cast<const amf_long_string&>(b).value();
    case AMF0_REFERENCE:
      return static_cast<const amf_reference&>(a).index() == static_cast<const amf_reference&>(b).index();
    case AMF0_DATE: {
      const auto& x = static_cast<const amf_date&>(a);
      const auto& y = static_cast<const amf_date&>(b);
      double tx = x.time(), ty = y.time();
      return x.time_zone() == y.time_zone() && std::memcmp(&tx, &ty, sizeof tx) == 0;
    }
    case AMF0_OBJECT: {
      const auto& x = static_cast<const amf_object&>(a).properties();
      const auto& y = static_cast<const amf_object&>(b).properties();
      if (x.size() != y.size()) return false;
      // Order counts: the same two properties inserted the other way round make a different
      // object.
      for (size_t i = 0; i < x.size(); ++i)
        if (!(x[i].first == y[i].first) || !equal_ptrs(x[i].second, y[i].second)) return false;
      return true;
    }
    case AMF0_ECMA_ARRAY: {
      const auto& x = static_cast<const amf_ecma_array&>(a).entries();
      const auto& y = static_cast<const amf_ecma_array&>(b).entries();
      if (x.size() != y.size()) return false;
      // Both maps are sorted by key, so walking them side by side pairs equal keys whatever the
      // order of insertion.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (!(i->first == j->first) || !equal_ptrs(i->second, j->second)) return false;
      return true;
    }
    case AMF0_STRICT_ARRAY: {
      const auto& x = static_cast<const amf_strict_array&>(a).elements();
      const auto& y = static_cast<const amf_strict_array&>(b).elements();
      if (x.size() != y.size()) return false;
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (!equal_ptrs(*i, *j)) return false;
      return true;
    }
    default: return true;  // null, undefined, unsupported
  }
}

// ---- value list ----

void amf_value_list::add(const amf0_data_ptr& value) { values_.push_back(value); }

amf0_data_ptr amf_value_list::at(size_t index) const { return values_.at(index); }

uint32_t amf_value_list::decode(const uint8_t* bytes, uint32_t count) {
  uint32_t pos = 0;
  while (pos < count) {
    uint32_t used = 0;
    amf0_data_ptr value = read_value(bytes + pos, count - pos, 0, &used);
    // A marker of 0x0D at the top level counts as a failure too.
    if (value->get_type() == AMF0_UNSUPPORTED) return AMF_DECODE_FAILED;
    values_.push_back(value);
    pos += used;
  }
  // The list is not cleared first, so values held before the call stay in front and are counted in
  // this result. It can also be below `count` when an ECMA array dropped repeated keys; compare it
  // with AMF_DECODE_FAILED, not with `count`.
  return size();
}

void amf_value_list::encode(uint8_t* buffer) const {
  for (const auto& value : values_) buffer = write_value(buffer, value);
}

uint32_t amf_value_list::size() const {
  uint32_t total = 0;
  for (const auto& value : values_) total += 1 + value->size();
  return total;
}

std::vector<uint8_t> amf_value_list::to_bytes() const {
  // Sized up front because encode does no bounds checks of its own.
  std::vector<uint8_t> bytes(size());
  if (!bytes.empty()) encode(bytes.data());
  return bytes;
}

}  // namespace amf
