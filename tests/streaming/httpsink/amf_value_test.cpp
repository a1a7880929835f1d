// AMF0 values: wire cases as a table, containers and their text forms, round
// trips with exact sizes, the nesting bound, long strings, truncated input,
// and cross-decoding against librtmp's AMF0 codec both ways.
#include "amf/amf.h"

#include <gtest/gtest.h>
#include <librtmp/amf.h>
#include <librtmp/log.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace amf;

namespace {

using Bytes = std::vector<uint8_t>;

// Raw characters only, with no marker and no length, for callers that put their own length in
// front.
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Joins the parts in order. A braced part such as {0x02} becomes a Bytes holding that single byte,
// so markers and counts can stand beside the results of the other helpers.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A string payload (16-bit length, text).
Bytes Name(const std::string& s) {
  // The length goes high byte first, so "live" gives 00 04 6C 69 76 65. The casts keep only 16
  // bits of the size, so s must not exceed 65535 bytes.
  return Cat({{static_cast<uint8_t>(s.size() >> 8), static_cast<uint8_t>(s.size())}, Str(s)});
}

Bytes StringValue(const std::string& s) { return Cat({{0x02}, Name(s)}); }

// Marker 0x00 and the eight bytes of the double, nine in total: 1.0 becomes 00 3F F0 00 00 00 00
// 00 00.
Bytes NumberValue(double d) {
  uint64_t bits;
  // The bit pattern is copied into an integer so that the shifts below give the same byte order on
  // any host.
  std::memcpy(&bits, &d, sizeof bits);
  Bytes out{0x00};
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  return out;
}

// An empty name (length 00 00) followed by the marker 0x09. It closes objects and ECMA arrays;
// strict arrays have no such end.
const Bytes kEnd{0x00, 0x00, 0x09};

amf0_data_ptr Decode(const Bytes& b) { return decode_value(b.data(), static_cast<uint32_t>(b.size())); }

// Encodes into a buffer of exactly size() bytes plus guard bytes, checking
// that the writer stays inside.
Bytes Encode(const amf_value_list& list) {
  // The list states its own length first. The 16 extra bytes of 0xEE behind it show whether the
  // writer goes past that length.
  const uint32_t n = list.size();
  Bytes buffer(n + 16, 0xEE);
  list.encode(buffer.data());
  for (size_t i = n; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << "wrote past size() at " << i;
  // Dropping the guard leaves exactly size() bytes, so comparing the result with an expected body
  // also checks size().
  buffer.resize(n);
  return buffer;
}

amf0_data_ptr Num(double d) { return boost::make_shared<amf_numeric>(d); }
amf0_data_ptr Text(const std::string& s) { return boost::make_shared<amf_string>(s); }

// ---- the wire cases ----

struct DecodeCase {
  // Shown through SCOPED_TRACE, so that a failed check names its row.
  const char* name;
  Bytes bytes;
  int32_t type;
  // The marker byte is not counted here: a number has size 8 although it takes 9 bytes on the
  // wire.
  uint32_t size;     // payload size of the result
  std::string text;  // to_string of the result
};

TEST(AmfDecode, WireCases) {
  // Sizes are spelled out by part: "object" is 5 for the name "app", 7 for the string "live" and 3
  // for the end marker. Names and array elements are padded on the left to 20 columns, hence 17
  // spaces before "app" and 16 before "NULL". In "date", 40 8F 40 and five zero bytes are the
  // double 1000, and 01 E0 is 480. Container counts are not binding: an ECMA array runs to its end
  // marker, and a strict array may stop where the data stops.
  const DecodeCase cases[] = {
      {"empty input", {}, AMF0_UNSUPPORTED, 0, "Unsupported"},
      {"number 1", NumberValue(1.0), AMF0_NUMBER, 8, "1"},
      {"number 0.5", NumberValue(0.5), AMF0_NUMBER, 8, "0.5"},
      {"number six digits", NumberValue(1234567.0), AMF0_NUMBER, 8, "1.23457e+06"},
      {"number cut short", {0x00, 0x3F, 0xF0}, AMF0_UNSUPPORTED, 0, "Unsupported"},
      {"boolean 1", {0x01, 0x01}, AMF0_BOOLEAN, 1, "true"},
      {"boolean 0", {0x01, 0x00}, AMF0_BOOLEAN, 1, "false"},
      {"boolean 2 is false", {0x01, 0x02}, AMF0_BOOLEAN, 1, "false"},
      {"boolean without byte", {0x01}, AMF0_UNSUPPORTED, 0, "Unsupported"},
      {"empty string", {0x02, 0x00, 0x00}, AMF0_STRING, 2, ""},
      {"string", StringValue("live"), AMF0_STRING, 6, "live"},
      {"string longer than data", {0x02, 0x00, 0x05, 'a', 'b'}, AMF0_UNSUPPORTED, 0, "Unsupported"},
      {"string without length", {0x02, 0x00}, AMF0_UNSUPPORTED, 0, "Unsupported"},
      {"long string", Cat({{0x0C, 0, 0, 0, 3}, Str("abc")}), AMF0_LONG_STRING, 7, "abc"},
      {"long string length overflow", {0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}, AMF0_UNSUPPORTED, 0, "Unsupported"},
      {"null", {0x05}, AMF0_NULL, 0, "NULL"},
      {"undefined", {0x06}, AMF0_UNDEFINED, 0, "Undefined"},
      {"reference", {0x07, 0x12, 0x34}, AMF0_REFERENCE, 2, "REFERENCE"},
      {"reference cut short", {0x07, 0x12}, AMF0_UNSUPPORTED, 0, "Unsupported"},
      {"date", Cat({{0x0B, 0x40, 0x8F, 0x40, 0, 0, 0, 0, 0}, {0x01, 0xE0}}),
       AMF0_DATE, 10, "Timezone: 480; Time: 1000"},
      {"date cut short", {0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0}, AMF0_UNSUPPORTED, 0, "Unsupported"},
      {"unsupported marker", {0x0D}, AMF0_UNSUPPORTED, 0, "Unsupported"},
      {"movie clip marker", {0x04, 0x01}, AMF0_UNDEFINED, 0, "Undefined"},
      {"object end alone", {0x09}, AMF0_UNDEFINED, 0, "Undefined"},
      {"typed object marker", Cat({{0x10}, Name("Cls")}), AMF0_UNDEFINED, 0, "Undefined"},
      {"negative marker", {0xFF}, AMF0_UNDEFINED, 0, "Undefined"},
      {"empty object", {0x03, 0x00, 0x00, 0x09}, AMF0_OBJECT, 3, ""},
      {"object bad end marker", {0x03, 0x00, 0x00, 0x0A}, AMF0_UNSUPPORTED, 0, "Unsupported"},
      {"object", Cat({{0x03}, Name("app"), StringValue("live"), kEnd}), AMF0_OBJECT, 3 + 5 + 7,
       std::string(17, ' ') + "app : live\n"},
      {"object property unsupported", Cat({{0x03}, Name("a"), {0x0D}, kEnd}), AMF0_UNSUPPORTED, 0, "Unsupported"},
      {"object cut before end", Cat({{0x03}, Name("a"), {0x05}}), AMF0_UNSUPPORTED, 0, "Unsupported"},
      {"object cut after empty name", Cat({{0x03}, Name("a"), {0x05, 0x00, 0x00}}), AMF0_UNSUPPORTED, 0,
       "Unsupported"},
      {"object with truncated member", Cat({{0x03}, Name("n"), {0x00, 0x01}, kEnd}), AMF0_UNSUPPORTED, 0,
       "Unsupported"},
      {"ecma count 5 with two entries", Cat({{0x08, 0, 0, 0, 5}, Name("x"), {0x05}, Name("y"), {0x06}, kEnd}),
       AMF0_ECMA_ARRAY, 4 + 4 + 4 + 3, std::string(19, ' ') + "x : NULL\n" + std::string(19, ' ') + "y : Undefined\n"},
      {"ecma too short", {0x08, 0, 0, 0, 0, 0, 0}, AMF0_UNSUPPORTED, 0, "Unsupported"},
      {"empty ecma", Cat({{0x08, 0, 0, 0, 0}, kEnd}), AMF0_ECMA_ARRAY, 7, ""},
      {"strict array short of its count", Cat({{0x0A, 0, 0, 0, 3}, NumberValue(2), {0x05}}), AMF0_STRICT_ARRAY,
       4 + 9 + 1, std::string(19, ' ') + "2\n" + std::string(16, ' ') + "NULL\n"},
      {"empty strict array", {0x0A, 0, 0, 0, 0}, AMF0_STRICT_ARRAY, 4, ""},
      {"strict array without count", {0x0A, 0, 0}, AMF0_UNSUPPORTED, 0, "Unsupported"},
      {"strict array with unsupported element", {0x0A, 0, 0, 0, 2, 0x05, 0x0D}, AMF0_UNSUPPORTED, 0, "Unsupported"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    amf0_data_ptr v = Decode(c.bytes);
    // A failed decode still yields an object, of type AMF0_UNSUPPORTED, and not a null pointer. A
    // null would end the whole test here, since the checks below dereference v.
    ASSERT_TRUE(v);
    EXPECT_EQ(v->get_type(), c.type);
    EXPECT_EQ(v->size(), c.size);
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(AmfDecode, ValueListStopsAtFailureKeepingEarlierValues) {
  amf_value_list list;
  // A complete string followed by a number marker that has no payload behind it.
  const Bytes body = Cat({StringValue("abc"), {0x00}});
  EXPECT_EQ(list.decode(body.data(), static_cast<uint32_t>(body.size())), AMF_DECODE_FAILED);
  // The failure is reported through the return value only; what was read before it stays in the
  // list.
  ASSERT_EQ(list.count(), 1u);
  EXPECT_EQ(list.at(0)->to_string(), "abc");
  EXPECT_THROW(list.at(1), std::out_of_range);

  // A typed object's marker consumes one byte; its class name is read as the
  // next values (here a number cut short, so the list fails).
  amf_value_list typed;
  // After the marker 0x10 the rest is 00 01 43 05. The 00 from the name's length is taken as a
  // number marker, and the three bytes left are too few for the eight a number needs.
  const Bytes t = Cat({{0x10}, Name("C"), {0x05}});
  EXPECT_EQ(typed.decode(t.data(), static_cast<uint32_t>(t.size())), AMF_DECODE_FAILED);
  ASSERT_GE(typed.count(), 1u);
  EXPECT_EQ(typed.at(0)->get_type(), AMF0_UNDEFINED);

  // An empty strict array at the very end of a body is fine.
  amf_value_list tail;
  const Bytes e = Cat({StringValue("x"), {0x0A, 0, 0, 0, 0}});
  // On success decode returns the number of bytes it consumed, here the whole body.
  EXPECT_EQ(tail.decode(e.data(), static_cast<uint32_t>(e.size())), e.size());
  EXPECT_EQ(tail.count(), 2u);
}

TEST(AmfDecode, EcmaArrayOrdersKeysAndKeepsTheFirstOfARepeatedKey) {
  // b, a, b again; then a number behind the array must still be read right.
  const Bytes body = Cat({{0x08, 0, 0, 0, 3}, Name("b"), NumberValue(1), Name("a"), NumberValue(2), Name("b"),
                          NumberValue(3), kEnd, NumberValue(42)});
  // The dropped third entry must still be consumed. The array's payload is 4 + 3 * 12 + 3 = 43
  // bytes on the wire, but only 4 + 2 * 12 + 3 = 31 once the repeat is gone, so a reader that
  // moved on by the size of the result would miss the 42.
  amf_value_list list;
  list.decode(body.data(), static_cast<uint32_t>(body.size()));
  ASSERT_EQ(list.count(), 2u);
  auto array = boost::dynamic_pointer_cast<amf_ecma_array>(list.at(0));
  ASSERT_TRUE(array);
  ASSERT_EQ(array->count(), 2u);
  EXPECT_EQ(array->get_property("b")->to_string(), "1");
  EXPECT_EQ(array->get_property("a")->to_string(), "2");
  EXPECT_EQ(list.at(1)->to_string(), "42");

  // Writing uses the sorted keys and a count of the entries actually kept, 2 and not the 3 that
  // was read.
  const Bytes expected =
      Cat({{0x08, 0, 0, 0, 2}, Name("a"), NumberValue(2), Name("b"), NumberValue(1), kEnd, NumberValue(42)});
  EXPECT_EQ(Encode(list), expected);
}

// ---- containers and text forms ----

TEST(AmfObject, SetPropertyMovesToTheEndAndRemoveKeepsOrder) {
  amf_object o;
  o.set_property("a", Num(1));
  o.set_property("b", Num(2));
  o.set_property("c", Num(3));
  // Setting an existing name drops the old entry and appends the new one, so the order goes from
  // a, b, c to b, c, a.
  o.set_property("a", Num(4));
  ASSERT_EQ(o.count(), 3u);
  EXPECT_EQ(o.properties()[0].first.value(), "b");
  EXPECT_EQ(o.properties()[2].first.value(), "a");
  EXPECT_EQ(o.get_property("a")->to_string(), "4");
  o.remove_property("c");
  // Removing a name that is not there changes nothing and does not throw.
  o.remove_property("missing");
  ASSERT_EQ(o.count(), 2u);
  EXPECT_EQ(o.properties()[0].first.value(), "b");
  EXPECT_EQ(o.properties()[1].first.value(), "a");
  // A lookup that finds nothing gives an empty pointer, so callers must test it before use.
  EXPECT_FALSE(o.get_property("c"));

  // Decoding keeps duplicates as read; set_property replaces the first.
  const Bytes dup = Cat({{0x03}, Name("k"), NumberValue(1), Name("k"), NumberValue(2), kEnd});
  auto d = boost::dynamic_pointer_cast<amf_object>(Decode(dup));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->count(), 2u);
  // The entry holding 1 is removed and 9 goes to the end, while the second "k" stays: the values
  // are then 2 and 9.
  d->set_property("k", Num(9));
  ASSERT_EQ(d->count(), 2u);
  EXPECT_EQ(d->properties()[0].second->to_string(), "2");
  EXPECT_EQ(d->properties()[1].second->to_string(), "9");
}

TEST(AmfObject, TextFormsOfNestedContainers) {
  // Names are padded to 20 columns but not cut: the 21-character name gets no spaces, "info" gets
  // 16 and "level" 15. The nested text follows "info : " on the same line, and its own newline
  // plus that of the outer entry give the two at the end.
  auto inner = boost::make_shared<amf_object>();
  inner->set_property("level", Text("status"));
  amf_object outer;
  outer.set_property("averyveryverylongname", boost::make_shared<amf_boolean>(true));
  outer.set_property("info", inner);
  const std::string expected = "averyveryverylongname : true\n" + std::string(16, ' ') + "info : " +
                               std::string(15, ' ') + "level : status\n\n";
  EXPECT_EQ(outer.to_string(), expected);

  // Elements of a strict array follow the same rule. The first text has 22 characters and the
  // date's text exactly 20, so neither is padded.
  amf_strict_array a;
  a.add(Text("averyveryverylongtext!"));
  a.add(boost::make_shared<amf_date>(0.0, 0));
  EXPECT_EQ(a.to_string(), "averyveryverylongtext!\nTimezone: 0; Time: 0\n");
}

// An empty name on the wire is how the end of an object begins, so a property written with one
// would be read as the end marker. The writer skips such entries, and the count of the ECMA array
// covers only what is written.
TEST(AmfObject, EmptyNamesAreLeftOutWhenWriting) {
  auto o = boost::make_shared<amf_object>();
  o->set_property("", Num(1));
  o->set_property("a", Num(2));
  auto e = boost::make_shared<amf_ecma_array>();
  e->set_property("", Num(1));
  e->set_property("b", Num(2));
  amf_value_list list;
  list.add(o);
  list.add(e);
  const Bytes body = Encode(list);
  EXPECT_EQ(body, Cat({{0x03}, Name("a"), NumberValue(2), kEnd, {0x08, 0, 0, 0, 1}, Name("b"), NumberValue(2), kEnd}));
  amf_value_list back;
  EXPECT_EQ(back.decode(body.data(), static_cast<uint32_t>(body.size())), body.size());
  EXPECT_EQ(back.count(), 2u);
}

// ---- round trips ----

// librtmp reads no references, so its checks leave them out.
amf_value_list RichList(bool withReference = true) {
  // A body shaped like a connect command, with containers three deep and a spread of scalar types
  // behind it. Other tests rely on the positions: the command is at index 2, and the date at index
  // 5 when the reference is left out.
  amf_value_list list;
  list.add(Text("connect"));
  list.add(Num(1));
  auto command = boost::make_shared<amf_object>();
  command->set_property("app", Text("live"));
  command->set_property("tcUrl", Text("rtmp://127.0.0.1/live"));
  command->set_property("fpad", boost::make_shared<amf_boolean>(false));
  command->set_property("audioCodecs", Num(3575));
  auto ecma = boost::make_shared<amf_ecma_array>();
  ecma->set_property("width", Num(1280));
  ecma->set_property("height", Num(720));
  // Negative zero compares equal to zero as a double but has its sign bit set, so only the
  // comparison of encoded bytes can tell whether the sign survives.
  ecma->set_property("neg", Num(-0.0));
  auto shared = boost::make_shared<amf_object>();
  shared->set_property("k", Text("v"));
  auto strict = boost::make_shared<amf_strict_array>();
  strict->add(Num(1.5));
  strict->add(boost::make_shared<amf_null>());
  strict->add(shared);  // one value in two places
  ecma->set_property("list", strict);
  command->set_property("meta", ecma);
  list.add(command);
  list.add(boost::make_shared<amf_null>());
  list.add(boost::make_shared<amf_undefined>());
  // Placed before the date, so including it moves the date and all later values up by one index.
  if (withReference) list.add(boost::make_shared<amf_reference>(0xBEEF));
  list.add(boost::make_shared<amf_date>(1.7e12, 0xFFFF));
  // A short text held in the long string type, which has a 32-bit length whatever the size of the
  // text.
  list.add(boost::make_shared<amf_long_string>("long"));
  list.add(Text(""));
  list.add(shared);
  return list;
}

void ExpectSameLists(const amf_value_list& a, const amf_value_list& b) {
  // The assertion leaves only this helper, not the calling test, but it keeps the loop from
  // indexing past the end of the shorter list.
  ASSERT_EQ(a.count(), b.count());
  for (size_t i = 0; i < a.count(); ++i) EXPECT_TRUE(equal_values(*a.at(i), *b.at(i))) << "value " << i;
}

TEST(AmfRoundTrip, DecodeOfEncodeIsTheSameAndSizeIsTheBytesWritten) {
  const amf_value_list list = RichList();
  const Bytes body = Encode(list);
  EXPECT_EQ(body.size(), list.size());
  // to_bytes must give the same result as encoding into a buffer supplied by the caller.
  EXPECT_EQ(list.to_bytes(), body);
  amf_value_list back;
  EXPECT_EQ(back.decode(body.data(), static_cast<uint32_t>(body.size())), body.size());
  ExpectSameLists(list, back);
  // Encoding the decoded list again must reproduce the bytes, a check that does not depend on what
  // equal_values compares.
  EXPECT_EQ(Encode(back), body);
  for (size_t i = 0; i < list.count(); ++i) {
    // encode_value writes the marker as well, while size() counts the payload alone, hence one
    // byte more.
    Bytes one(1 + list.at(i)->size());
    encode_value(one.data(), list.at(i));
    EXPECT_EQ(Decode(one)->size(), list.at(i)->size());
  }
}

// Tries each proper prefix of the body. A strict array may end early, but the one here lies inside
// an ECMA array inside an object, and a cut there also removes their end markers, so the outer
// value fails.
TEST(AmfRoundTrip, EveryTruncationFailsOrEndsAtAValueBoundary) {
  const Bytes body = Encode(RichList());
  for (size_t n = 0; n < body.size(); ++n) {
    amf_value_list part;
    uint32_t r = part.decode(body.data(), static_cast<uint32_t>(n));
    if (r == AMF_DECODE_FAILED) continue;
    // Only a cut between two top-level values can succeed, and then the
    // values read are exactly the prefix.
    EXPECT_EQ(r, n);
    // Comparing encoded bytes shows that a successful short read has neither lost nor invented a
    // value.
    EXPECT_EQ(Encode(part), Bytes(body.begin(), body.begin() + static_cast<ptrdiff_t>(n)));
  }
}

TEST(AmfRoundTrip, StringOver65535BytesIsWrittenAsALongString) {
  const std::string text(70000, 'x');
  amf_value_list list;
  list.add(Text(text));
  auto o = boost::make_shared<amf_object>();
  o->set_property("big", Text(text));
  list.add(o);
  const Bytes body = Encode(list);
  // Each text takes a marker, a 4-byte length and 70000 characters. The object adds its marker, 5
  // bytes for the name "big" and 3 for its end, 140019 bytes in total.
  ASSERT_EQ(body.size(), 2u * (1 + 4 + 70000) + 1 + 5 + 3);
  // 70000 is 0x00011170, written high byte first after the long string marker.
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 5), (Bytes{0x0C, 0x00, 0x01, 0x11, 0x70}));

  amf_value_list back;
  ASSERT_EQ(back.decode(body.data(), static_cast<uint32_t>(body.size())), body.size());
  ASSERT_EQ(back.count(), 2u);
  // The type does not survive this round trip: the value went in as amf_string and comes back as a
  // long string, with the same text.
  EXPECT_EQ(back.at(0)->get_type(), AMF0_LONG_STRING);
  EXPECT_EQ(back.at(0)->to_string(), text);
  auto bo = boost::dynamic_pointer_cast<amf_object>(back.at(1));
  ASSERT_TRUE(bo);
  EXPECT_EQ(bo->get_property("big")->to_string(), text);

  // A name has only a 16-bit length: a longer one is cut at 65535 bytes.
  amf_value_list named;
  auto no = boost::make_shared<amf_object>();
  no->set_property(text, Num(1));
  named.add(no);
  const Bytes nb = Encode(named);
  amf_value_list nback;
  // Consuming every byte shows that the length written for the name matches the characters
  // written; a length cut without the text, or the reverse, would put the reader out of step.
  ASSERT_EQ(nback.decode(nb.data(), static_cast<uint32_t>(nb.size())), nb.size());
  auto nbo = boost::dynamic_pointer_cast<amf_object>(nback.at(0));
  ASSERT_TRUE(nbo);
  ASSERT_EQ(nbo->count(), 1u);
  EXPECT_EQ(nbo->properties()[0].first.value(), text.substr(0, 65535));

  // Exactly 65535 bytes still fit a string.
  amf_value_list edge;
  edge.add(Text(std::string(65535, 'y')));
  // 65535 is 0xFFFF, the largest value the 16-bit length can hold, so the short marker is kept.
  EXPECT_EQ(Encode(edge)[0], 0x02);
  EXPECT_EQ(edge.size(), 1u + 2 + 65535);
}

// ---- nesting bound ----

Bytes Nested(int depth, uint8_t marker) {
  // Wraps one null in depth containers of the same kind. For objects at depth 2 the bytes are 03
  // 00 01 6F 03 00 01 6F 05 00 00 09 00 00 09.
  Bytes out;
  for (int i = 0; i < depth; ++i) {
    out.push_back(marker);
    if (marker == 0x03) {
      Bytes n = Name("o");
      out.insert(out.end(), n.begin(), n.end());
    } else if (marker == 0x0A) {
      // A strict array has a count of one and no name before its element.
      out.insert(out.end(), {0, 0, 0, 1});
    } else {
      // An ECMA array has both the count and a name before its entry.
      out.insert(out.end(), {0, 0, 0, 1});
      Bytes n = Name("e");
      out.insert(out.end(), n.begin(), n.end());
    }
  }
  out.push_back(0x05);
  // Objects and ECMA arrays each need their own end marker, after the innermost value; strict
  // arrays end by their count.
  for (int i = 0; i < depth; ++i)
    if (marker != 0x0A) out.insert(out.end(), kEnd.begin(), kEnd.end());
  return out;
}

TEST(AmfNesting, DepthIsBoundedWithAClearFailure) {
  for (uint8_t marker : {uint8_t{0x03}, uint8_t{0x08}, uint8_t{0x0A}}) {
    SCOPED_TRACE(static_cast<int>(marker));
    // The limit itself is still accepted; the first refused depth is one more.
    const Bytes deepest = Nested(static_cast<int>(AMF_MAX_NESTING_DEPTH), marker);
    amf0_data_ptr ok = Decode(deepest);
    EXPECT_EQ(ok->get_type(), marker);
    // The sizes of all levels must add up to the full input, less the outermost marker, which
    // size() leaves out.
    EXPECT_EQ(ok->size() + 1, deepest.size());

    for (int depth : {static_cast<int>(AMF_MAX_NESTING_DEPTH) + 1, 200}) {
      const Bytes deep = Nested(depth, marker);
      EXPECT_EQ(Decode(deep)->get_type(), AMF0_UNSUPPORTED);
      amf_value_list list;
      EXPECT_EQ(list.decode(deep.data(), static_cast<uint32_t>(deep.size())), AMF_DECODE_FAILED);
      // The containers read on the way down leave nothing behind, because the failure belongs to
      // the single top-level value.
      EXPECT_EQ(list.count(), 0u);
    }
  }
}

// ---- librtmp's codec ----

class AmfLibrtmp : public ::testing::Test {
 protected:
  // Keeps librtmp's log down to critical messages. The level is global to the library and is not
  // put back afterwards.
  void SetUp() override { RTMP_LogSetLevel(RTMP_LOGCRIT); }
};

// An AVal is a pointer and a length without a terminating zero, so the length has to be passed on.
std::string AvalText(const AVal& v) { return std::string(v.av_val, static_cast<size_t>(v.av_len)); }

// Borrows the characters without copying them, so s must outlive the AVal; the callers pass
// literals.
AVal Av(const char* s) { return AVal{const_cast<char*>(s), static_cast<int>(std::strlen(s))}; }

TEST_F(AmfLibrtmp, OurBodiesDecodeInLibrtmp) {
  const std::string big(70000, 'z');
  amf_value_list list = RichList(false);
  list.add(Text(big));
  const Bytes body = Encode(list);

  AMFObject obj{0, nullptr};
  // A failed ASSERT returns from the test at once, so the decoded properties are released by a
  // destructor.
  struct Reset {
    AMFObject* o;
    ~Reset() { AMF_Reset(o); }
  } reset{&obj};
  // FALSE tells librtmp that the properties carry no names, which lets it read the top-level
  // values as the members of one object.
  ASSERT_EQ(AMF_Decode(&obj, reinterpret_cast<const char*>(body.data()), static_cast<int>(body.size()), FALSE),
            static_cast<int>(body.size()));
  ASSERT_EQ(AMF_CountProp(&obj), static_cast<int>(list.count()));
  // Strings decoded by librtmp point into the input, so body must stay alive and unchanged while s
  // is read.
  AVal s;
  // Passing a null name looks a property up by index; passing a name with index -1 looks it up by
  // name.
  AMFProp_GetString(AMF_GetProp(&obj, nullptr, 0), &s);
  EXPECT_EQ(AvalText(s), "connect");
  EXPECT_EQ(AMFProp_GetNumber(AMF_GetProp(&obj, nullptr, 1)), 1.0);

  AMFObject command;
  AMFObjectProperty* p = AMF_GetProp(&obj, nullptr, 2);
  ASSERT_EQ(AMFProp_GetType(p), AMF_OBJECT);
  // This copies the struct but shares the property array with obj, so command must not be reset on
  // its own. The same holds for ecma and strict below.
  AMFProp_GetObject(p, &command);
  AVal app = Av("app"), tcUrl = Av("tcUrl"), audio = Av("audioCodecs"), meta = Av("meta"), fpad = Av("fpad");
  AMFProp_GetString(AMF_GetProp(&command, &app, -1), &s);
  EXPECT_EQ(AvalText(s), "live");
  AMFProp_GetString(AMF_GetProp(&command, &tcUrl, -1), &s);
  EXPECT_EQ(AvalText(s), "rtmp://127.0.0.1/live");
  EXPECT_EQ(AMFProp_GetNumber(AMF_GetProp(&command, &audio, -1)), 3575.0);
  EXPECT_EQ(AMFProp_GetBoolean(AMF_GetProp(&command, &fpad, -1)), 0);

  AMFObjectProperty* m = AMF_GetProp(&command, &meta, -1);
  ASSERT_EQ(AMFProp_GetType(m), AMF_ECMA_ARRAY);
  // AMFProp_GetObject answers objects only; arrays are read from the union.
  AMFObject ecma = m->p_vu.p_object;
  AVal width = Av("width"), lst = Av("list");
  EXPECT_EQ(AMFProp_GetNumber(AMF_GetProp(&ecma, &width, -1)), 1280.0);
  AMFObjectProperty* sp = AMF_GetProp(&ecma, &lst, -1);
  ASSERT_EQ(AMFProp_GetType(sp), AMF_STRICT_ARRAY);
  AMFObject strict = sp->p_vu.p_object;
  ASSERT_EQ(AMF_CountProp(&strict), 3);
  EXPECT_EQ(AMFProp_GetNumber(AMF_GetProp(&strict, nullptr, 0)), 1.5);

  // Index 5 holds only because RichList was called without the reference.
  AMFObjectProperty* date = AMF_GetProp(&obj, nullptr, 5);
  ASSERT_EQ(AMFProp_GetType(date), AMF_DATE);
  EXPECT_EQ(AMFProp_GetNumber(date), 1.7e12);

  AMFObjectProperty* last = AMF_GetProp(&obj, nullptr, static_cast<int>(list.count()) - 1);
  AMFProp_GetString(last, &s);
  EXPECT_EQ(AvalText(s), big);
}

TEST_F(AmfLibrtmp, LibrtmpBodiesDecodeInOurs) {
  // A connect command as librtmp writes one: name, transaction id, command
  // object, then an optional null and a long string.
  std::vector<char> buffer(100000);
  // The encoders take the end of the buffer and return the position after what they wrote, or null
  // when it does not fit. 100000 bytes hold the 70005 of the long string and the small command
  // before it.
  char* const start = buffer.data();
  char* const end = start + buffer.size();
  AVal connect = Av("connect"), app = Av("app"), live = Av("live"), flash = Av("flashVer"), ver = Av("FMLE/3.0");
  AVal caps = Av("capabilities"), fpad = Av("fpad");
  char* p = AMF_EncodeString(start, end, &connect);
  p = AMF_EncodeNumber(p, end, 1.0);
  *p++ = AMF_OBJECT;
  p = AMF_EncodeNamedString(p, end, &app, &live);
  p = AMF_EncodeNamedString(p, end, &flash, &ver);
  p = AMF_EncodeNamedNumber(p, end, &caps, 15.0);
  p = AMF_EncodeNamedBoolean(p, end, &fpad, TRUE);
  // The end marker goes out as a 24-bit integer, giving 00 00 09, the same bytes as kEnd.
  p = AMF_EncodeInt24(p, end, AMF_OBJECT_END);
  *p++ = AMF_NULL;
  const std::string big(70000, 'q');
  AVal bigv{const_cast<char*>(big.data()), static_cast<int>(big.size())};
  // librtmp also switches to the long string marker when the text does not fit a 16-bit length, as
  // the type check on value 4 confirms.
  p = AMF_EncodeString(p, end, &bigv);
  ASSERT_NE(p, nullptr);

  amf_value_list list;
  const auto n = static_cast<uint32_t>(p - start);
  ASSERT_EQ(list.decode(reinterpret_cast<const uint8_t*>(start), n), n);
  ASSERT_EQ(list.count(), 5u);
  EXPECT_EQ(list.at(0)->to_string(), "connect");
  EXPECT_EQ(list.at(1)->to_string(), "1");
  auto object = boost::dynamic_pointer_cast<amf_object>(list.at(2));
  ASSERT_TRUE(object);
  EXPECT_EQ(object->get_property("app")->to_string(), "live");
  EXPECT_EQ(object->get_property("flashVer")->to_string(), "FMLE/3.0");
  EXPECT_EQ(object->get_property("capabilities")->to_string(), "15");
  EXPECT_EQ(object->get_property("fpad")->to_string(), "true");
  EXPECT_EQ(list.at(3)->get_type(), AMF0_NULL);
  EXPECT_EQ(list.at(4)->get_type(), AMF0_LONG_STRING);
  EXPECT_EQ(list.at(4)->to_string(), big);
  // Written back byte for byte.
  EXPECT_EQ(Encode(list), Bytes(start, p));

  // librtmp's own object writer.
  AMFObject obj{0, nullptr};
  AMFObjectProperty prop;
  // Clears the fields that are not set below, since the whole struct is copied into the object.
  std::memset(&prop, 0, sizeof prop);
  AVal name = Av("duration");
  AMFProp_SetName(&prop, &name);
  prop.p_type = AMF_NUMBER;
  prop.p_vu.p_number = 12.25;
  AMF_AddProp(&obj, &prop);
  // Reuses the buffer from its start. The earlier body is overwritten, which is fine because its
  // checks are done.
  char* q = AMF_Encode(&obj, start, end);
  ASSERT_NE(q, nullptr);
  amf0_data_ptr v = decode_value(reinterpret_cast<const uint8_t*>(start), static_cast<uint32_t>(q - start));
  ASSERT_EQ(v->get_type(), AMF0_OBJECT);
  // The end pointer covers the marker, which size() does not count.
  EXPECT_EQ(v->size() + 1, static_cast<uint32_t>(q - start));
  EXPECT_EQ(v->to_string(), std::string(12, ' ') + "duration : 12.25\n");
  AMF_Reset(&obj);
}

}  // namespace
