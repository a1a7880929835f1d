// AMF0 values: one class per AMF0 type, a factory that reads one value from
// bytes, object and array containers, and the value list an RTMP command or
// data message body is read into and written from.
//
// Values are always held through boost::shared_ptr; containers hold shared
// pointers to their members, so one value may sit in several containers.
// Numbers on the wire are big-endian. Not supported: typed objects, XML
// documents, movie clips, record sets; references are kept as bare indices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

namespace amf {

// Type markers (one byte on the wire; get_type returns the same number).
enum amf0_type : int32_t {
  AMF0_NUMBER = 0x00,
  AMF0_BOOLEAN = 0x01,
  AMF0_STRING = 0x02,
  AMF0_OBJECT = 0x03,
  AMF0_MOVIECLIP = 0x04,  // no class
  AMF0_NULL = 0x05,
  AMF0_UNDEFINED = 0x06,
  AMF0_REFERENCE = 0x07,
  AMF0_ECMA_ARRAY = 0x08,
  AMF0_OBJECT_END = 0x09,  // no class; read alone it gives an undefined
  AMF0_STRICT_ARRAY = 0x0A,
  AMF0_DATE = 0x0B,
  AMF0_LONG_STRING = 0x0C,
  AMF0_UNSUPPORTED = 0x0D,
};

// decode's failure result.
constexpr uint32_t AMF_DECODE_FAILED = 0xFFFFFFFFu;

// Containers nested deeper than this fail to decode (the outermost
// container is at depth 1).
constexpr uint32_t AMF_MAX_NESTING_DEPTH = 64;

// The most text an AMF0 string carries; a longer amf_string is written as a
// long string (marker 0x0C, 32-bit length).
constexpr size_t AMF_MAX_SHORT_STRING = 0xFFFF;

class amf0_data_type {
 public:
  virtual ~amf0_data_type() = default;
  // The marker.
  virtual int32_t get_type() const = 0;
  // Writes the payload (without the marker) at the start of `buffer`, which
  // holds at least size() bytes.
  virtual void encode(uint8_t* buffer) const = 0;
  // Reads the payload that follows the marker from `count` bytes; returns
  // the payload size or AMF_DECODE_FAILED.
  virtual uint32_t decode(const uint8_t* bytes, uint32_t count) = 0;
  // Payload size in bytes.
  virtual uint32_t size() const = 0;
  virtual std::string to_string() const = 0;
};

typedef boost::shared_ptr<amf0_data_type> amf0_data_ptr;

class amf_numeric : public amf0_data_type {
 public:
  amf_numeric() = default;
  explicit amf_numeric(double value) : value_(value) {}
  int32_t get_type() const override { return AMF0_NUMBER; }
  void encode(uint8_t* buffer) const override;
  uint32_t decode(const uint8_t* bytes, uint32_t count) override;
  uint32_t size() const override { return 8; }
  std::string to_string() const override;
  double value() const { return value_; }
  void set_value(double value) { value_ = value; }

 private:
  double value_ = 0.0;
};

class amf_boolean : public amf0_data_type {
 public:
  amf_boolean() = default;
  explicit amf_boolean(bool value) : value_(value ? 1 : 0) {}
  int32_t get_type() const override { return AMF0_BOOLEAN; }
  void encode(uint8_t* buffer) const override;
  uint32_t decode(const uint8_t* bytes, uint32_t count) override;
  uint32_t size() const override { return 1; }
  std::string to_string() const override;
  bool value() const { return value_ != 0; }

 private:
  uint8_t value_ = 0;
};

class amf_string : public amf0_data_type {
 public:
  amf_string() = default;
  amf_string(const char* text) : text_(text ? text : "") {}  // NOLINT: implicit on purpose (keys)
  amf_string(std::string text) : text_(std::move(text)) {}   // NOLINT
  int32_t get_type() const override { return AMF0_STRING; }
  // Text over AMF_MAX_SHORT_STRING bytes is written with a 32-bit length
  // (and encode_value writes the long-string marker for it).
  void encode(uint8_t* buffer) const override;
  uint32_t decode(const uint8_t* bytes, uint32_t count) override;
  uint32_t size() const override;
  std::string to_string() const override { return text_; }
  const std::string& value() const { return text_; }
  bool is_long() const { return text_.size() > AMF_MAX_SHORT_STRING; }

  // Byte-wise lexicographic order (the key order of amf_ecma_array).
  bool operator<(const amf_string& other) const { return text_ < other.text_; }
  bool operator==(const amf_string& other) const { return text_ == other.text_; }

 private:
  std::string text_;
};

class amf_long_string : public amf0_data_type {
 public:
  amf_long_string() = default;
  explicit amf_long_string(std::string text) : text_(std::move(text)) {}
  int32_t get_type() const override { return AMF0_LONG_STRING; }
  void encode(uint8_t* buffer) const override;
  uint32_t decode(const uint8_t* bytes, uint32_t count) override;
  uint32_t size() const override;
  std::string to_string() const override { return text_; }
  const std::string& value() const { return text_; }

 private:
  std::string text_;
};

class amf_null : public amf0_data_type {
 public:
  int32_t get_type() const override { return AMF0_NULL; }
  void encode(uint8_t*) const override {}
  uint32_t decode(const uint8_t*, uint32_t) override { return 0; }
  uint32_t size() const override { return 0; }
  std::string to_string() const override { return "NULL"; }
};

class amf_undefined : public amf0_data_type {
 public:
  int32_t get_type() const override { return AMF0_UNDEFINED; }
  void encode(uint8_t*) const override {}
  uint32_t decode(const uint8_t*, uint32_t) override { return 0; }
  uint32_t size() const override { return 0; }
  std::string to_string() const override { return "Undefined"; }
};

class amf_unsupported : public amf0_data_type {
 public:
  int32_t get_type() const override { return AMF0_UNSUPPORTED; }
  void encode(uint8_t*) const override {}
  uint32_t decode(const uint8_t*, uint32_t) override { return 0; }
  uint32_t size() const override { return 0; }
  std::string to_string() const override { return "Unsupported"; }
};

class amf_reference : public amf0_data_type {
 public:
  amf_reference() = default;
  explicit amf_reference(uint16_t index) : index_(index) {}
  int32_t get_type() const override { return AMF0_REFERENCE; }
  void encode(uint8_t* buffer) const override;
  uint32_t decode(const uint8_t* bytes, uint32_t count) override;
  uint32_t size() const override { return 2; }
  std::string to_string() const override { return "REFERENCE"; }
  int32_t index() const { return index_; }

 private:
  int32_t index_ = 0;
};

class amf_date : public amf0_data_type {
 public:
  amf_date() = default;
  amf_date(double milliseconds, uint16_t time_zone) : time_(milliseconds), time_zone_(time_zone) {}
  int32_t get_type() const override { return AMF0_DATE; }
  void encode(uint8_t* buffer) const override;
  uint32_t decode(const uint8_t* bytes, uint32_t count) override;
  uint32_t size() const override { return 10; }
  std::string to_string() const override;
  double time() const { return time_.value(); }
  int32_t time_zone() const { return time_zone_; }

 private:
  amf_numeric time_;
  int32_t time_zone_ = 0;
};

// Properties in insertion order; duplicate names are kept as read. A
// property with an empty name is held but not written (on the wire an empty
// name ends the properties); size() counts what is written. The same holds
// for amf_ecma_array. A name longer than 65535 bytes is written cut there
// (a name has a 16-bit length).
class amf_object : public amf0_data_type {
 public:
  typedef std::pair<amf_string, amf0_data_ptr> property;

  int32_t get_type() const override { return AMF0_OBJECT; }
  void encode(uint8_t* buffer) const override;
  uint32_t decode(const uint8_t* bytes, uint32_t count) override;
  // `depth` is this object's nesting depth (1 for an outermost container).
  uint32_t decode(const uint8_t* bytes, uint32_t count, uint32_t depth);
  uint32_t size() const override;
  std::string to_string() const override;

  // Removes the first property of that name, then appends (name, value).
  void set_property(const std::string& name, const amf0_data_ptr& value);
  // Removes the first property of that name; nothing when there is none.
  void remove_property(const std::string& name);
  // The first property of that name, or an empty pointer.
  amf0_data_ptr get_property(const std::string& name) const;
  const std::vector<property>& properties() const { return properties_; }
  size_t count() const { return properties_.size(); }

 private:
  std::vector<property> properties_;
};

// Entries in ascending key order (byte-wise); keys are unique and the first
// entry read for a key stays.
class amf_ecma_array : public amf0_data_type {
 public:
  typedef std::map<amf_string, amf0_data_ptr> entry_map;

  int32_t get_type() const override { return AMF0_ECMA_ARRAY; }
  void encode(uint8_t* buffer) const override;
  uint32_t decode(const uint8_t* bytes, uint32_t count) override;
  uint32_t decode(const uint8_t* bytes, uint32_t count, uint32_t depth);
  uint32_t size() const override;
  std::string to_string() const override;

  // Replaces the entry of that key or adds it.
  void set_property(const std::string& key, const amf0_data_ptr& value);
  // Adds the entry unless the key is already held (decoding's rule).
  void add_if_absent(amf_string&& key, const amf0_data_ptr& value);
  void remove_property(const std::string& key);
  amf0_data_ptr get_property(const std::string& key) const;
  const entry_map& entries() const { return entries_; }
  size_t count() const { return entries_.size(); }

 private:
  entry_map entries_;
};

class amf_strict_array : public amf0_data_type {
 public:
  int32_t get_type() const override { return AMF0_STRICT_ARRAY; }
  void encode(uint8_t* buffer) const override;
  uint32_t decode(const uint8_t* bytes, uint32_t count) override;
  uint32_t decode(const uint8_t* bytes, uint32_t count, uint32_t depth);
  uint32_t size() const override;
  std::string to_string() const override;

  void add(const amf0_data_ptr& value);
  const std::list<amf0_data_ptr>& elements() const { return elements_; }
  size_t count() const { return elements_.size(); }

 private:
  std::list<amf0_data_ptr> elements_;
};

// Reads one value (marker and payload) from `count` bytes. Never empty: any
// failure gives a new amf_unsupported. An unknown marker consumes only its
// own byte and gives an amf_undefined. `depth` is the nesting depth of the
// value's container (0 at the top).
amf0_data_ptr decode_value(const uint8_t* bytes, uint32_t count, uint32_t depth = 0);

// Writes the marker and the payload: 1 + value->size() bytes.
void encode_value(uint8_t* buffer, const amf0_data_ptr& value);

// Structural equality: same type and same contents (numbers bit for bit,
// containers member by member in order).
bool equal_values(const amf0_data_type& a, const amf0_data_type& b);

// The values of one RTMP command or data message body.
class amf_value_list {
 public:
  void add(const amf0_data_ptr& value);
  // Throws std::out_of_range for an index past the end.
  amf0_data_ptr at(size_t index) const;
  size_t count() const { return values_.size(); }
  void clear() { values_.clear(); }
  // Reads values one after another; returns size() when every byte was
  // consumed, else AMF_DECODE_FAILED (values read before the failure stay).
  uint32_t decode(const uint8_t* bytes, uint32_t count);
  // Writes every value behind the previous; `buffer` holds size() bytes.
  void encode(uint8_t* buffer) const;
  // The number of values plus their payload sizes: the bytes encode writes.
  uint32_t size() const;
  // encode into a new byte vector.
  std::vector<uint8_t> to_bytes() const;
  const std::vector<amf0_data_ptr>& values() const { return values_; }

 private:
  std::vector<amf0_data_ptr> values_;
};

}  // namespace amf
