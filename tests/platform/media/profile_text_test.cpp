// Profile text: SaveProfile's length contract, a round trip of every field
// of a profile, xmllint on the saved text, and hostile or truncated text
// refused without a crash.
#include <cstdio>
#include <cstring>

#include "amvideo.h"
#include "mmreg.h"
#include "uuids.h"
#include "wm_runtime.h"

using namespace wmtest;

namespace {

// Asks for the length first, then for the text. The length counts the terminator, which is cut off
// at the end, so a text of n units gives a string of n - 1. A failure of either call gives an
// empty string.
std::u16string save(IWMProfileManager* m, IWMProfile* p) {
  DWORD n = 0;
  if (FAILED(m->SaveProfile(p, nullptr, &n)) || n == 0) return {};
  std::u16string s(n, u'\0');
  if (FAILED(m->SaveProfile(p, s.data(), &n))) return {};
  s.resize(n - 1);
  return s;
}

// A profile that sets every field, with text that needs escaping.
CComPtr<IWMProfile> full_profile(IWMProfileManager* m) {
  CComPtr<IWMProfile> p;
  m->CreateEmptyProfile(WMT_VER_8_0, &p);
  p->SetName(u"Name <with> & \"quotes\" 'and' \u00e9\u4e2d");
  // An XML parser turns raw line breaks and tabs in an attribute value into spaces, so this text
  // comes back unchanged only if they are written in an escaped form.
  p->SetDescription(u"line one\r\n\tline two");
  for (WORD number : {WORD(1), WORD(2), WORD(3)}) {
    // The three streams are video, audio and script, in the order of their numbers; the conditions
    // on number below follow from that.
    GUID type = number == 1 ? MEDIATYPE_Video : number == 2 ? MEDIATYPE_Audio : WMMEDIATYPE_Script;
    CComPtr<IWMStreamConfig> c = new_stream(p, type, number);
    CComPtr<IWMStreamConfig3> c3;
    c->QueryInterface(IID_IWMStreamConfig3, reinterpret_cast<void**>(&c3));
    std::u16string n = u"Stream&" + std::u16string(1, char16_t(u'0' + number));
    // Text XML cannot hold: a control character, a lone surrogate.
    if (number == 3) n += std::u16string{char16_t(1), char16_t(0xD800)};
    c3->SetStreamName(n.c_str());
    c3->SetConnectionName((n + u"<in>").c_str());
    // Above the range of a signed 32-bit number, for example 2147484648 for stream 1, so a reader
    // that parses into a signed type would fail the round trip.
    c3->SetBitrate(1000u * number + 0x80000000u);
    c3->SetBufferWindow(3000 + number);
    c3->SetTransportType(number == 3 ? WMT_Transport_Type_Reliable : WMT_Transport_Type_Unreliable);
    c3->SetLanguage(const_cast<LPWSTR>(number == 2 ? u"de-de" : u"en-us"));
    // Starts with a zero byte, so code that treats the data as a C string would lose all of it.
    BYTE info[] = {0, 0xFF, 0x10};
    c3->AddDataUnitExtension(WM_SampleExtensionGUID_Timecode, 14, nullptr, 0);
    // 0xFFFF is the largest size a WORD holds. Together with the extension above, which carries no
    // data at all, it covers both ends.
    c3->AddDataUnitExtension(WM_SampleExtensionGUID_FileName, 0xFFFF, info, sizeof info);
    // A media type with unusual values in every field.
    std::vector<BYTE> format(37);
    // An odd length and bytes that differ between the streams; the largest value is 36 * 7 + 3 =
    // 255, so nothing wraps.
    for (size_t i = 0; i < format.size(); ++i) format[i] = BYTE(i * 7 + number);
    WM_MEDIA_TYPE mt{};
    mt.majortype = type;
    mt.subtype = WMMEDIASUBTYPE_WebStream;
    mt.bFixedSizeSamples = TRUE;
    mt.bTemporalCompression = number != 2;
    // Close to the top of 32 bits: 4294967281 for stream 1.
    mt.lSampleSize = 0xFFFFFFF0u + number;
    mt.formattype = WMFORMAT_WebStream;
    mt.cbFormat = ULONG(format.size());
    mt.pbFormat = format.data();
    CComPtr<IWMMediaProps> props;
    c->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props));
    props->SetMediaType(&mt);
    if (number == 1) {
      CComPtr<IWMVideoMediaProps> vp;
      c->QueryInterface(IID_IWMVideoMediaProps, reinterpret_cast<void**>(&vp));
      // Needs 47 bits, so a value cut to 32 bits on the way would show.
      vp->SetMaxKeyFrameSpacing(0x7FFFFFFFFFFFLL);
      // The highest quality the text may hold; HostileTextIsRefused has 101 refused.
      vp->SetQuality(100);
    }
    CComPtr<IWMPropertyVault> vault;
    c->QueryInterface(IID_IWMPropertyVault, reinterpret_cast<void**>(&vault));
    // One property of each data type, with byte patterns that show a swapped or shortened value.
    // The names and the string need escaping as well.
    DWORD dw = 0xDEADBEEF;
    WORD w = 0xBEEF;
    ULONGLONG q = 0x0123456789ABCDEFull;
    vault->SetProperty(g_wszVBREnabled, WMT_TYPE_BOOL, reinterpret_cast<BYTE*>(&dw), 4);
    vault->SetProperty(u"_COMPLEXITYEX", WMT_TYPE_WORD, reinterpret_cast<BYTE*>(&w), 2);
    vault->SetProperty(u"q&<", WMT_TYPE_QWORD, reinterpret_cast<BYTE*>(&q), 8);
    vault->SetProperty(u"g", WMT_TYPE_GUID, reinterpret_cast<BYTE*>(const_cast<GUID*>(&MEDIATYPE_Audio)), 16);
    // The size is in bytes and counts the terminator: three characters and a zero, two bytes each,
    // make 8.
    vault->SetProperty(u"s", WMT_TYPE_STRING, reinterpret_cast<BYTE*>(const_cast<char16_t*>(u"x\"y")), 8);
    // A binary value may be empty, and it must come back as an empty property, not a missing one.
    vault->SetProperty(u"b", WMT_TYPE_BINARY, nullptr, 0);
    vault->SetProperty(u"d", WMT_TYPE_DWORD, reinterpret_cast<BYTE*>(&dw), 4);
    // Added last, when all its fields are set, so the profile takes the finished configuration.
    p->AddStream(c);
  }
  return p;
}

// Everything a stream configuration reports, as text for comparison.
std::string describe(IWMStreamConfig* c) {
  // One "key=value" line for each field, so that a failed comparison of two texts shows which
  // field differs.
  std::string out;
  auto add = [&](const char* k, const std::string& v) { out += std::string(k) + "=" + v + "\n"; };
  auto hex = [](const BYTE* b, size_t n) {
    std::string s;
    char t[3];
    for (size_t i = 0; i < n; ++i) {
      snprintf(t, sizeof t, "%02x", b[i]);
      s += t;
    }
    return s;
  };
  auto u8 = [](const std::u16string& s) {
    std::string r;
    for (char16_t ch : s) r += ch < 128 ? std::string(1, char(ch)) : "\\u" + std::to_string(unsigned(ch));
    return r;
  };
  CComPtr<IWMStreamConfig3> c3;
  c->QueryInterface(IID_IWMStreamConfig3, reinterpret_cast<void**>(&c3));
  GUID type{};
  c3->GetStreamType(&type);
  add("type", hex(reinterpret_cast<BYTE*>(&type), 16));
  WORD number = 0;
  c3->GetStreamNumber(&number);
  add("number", std::to_string(number));
  // The template argument is the type of the length: the stream getters count in WORD, the profile
  // getters further down in DWORD.
  add("name", u8(two_call<WORD>([&](WCHAR* b, WORD* n) { return c3->GetStreamName(b, n); })));
  add("connection", u8(two_call<WORD>([&](WCHAR* b, WORD* n) { return c3->GetConnectionName(b, n); })));
  add("language", u8(two_call<WORD>([&](WCHAR* b, WORD* n) { return c3->GetLanguage(b, n); })));
  DWORD v = 0;
  c3->GetBitrate(&v);
  add("bitrate", std::to_string(v));
  c3->GetBufferWindow(&v);
  add("window", std::to_string(v));
  WMT_TRANSPORT_TYPE t{};
  c3->GetTransportType(&t);
  add("transport", std::to_string(t));
  WORD count = 0;
  c3->GetDataUnitExtensionCount(&count);
  for (WORD i = 0; i < count; ++i) {
    GUID id{};
    WORD size = 0;
    // The call replaces cb with the size of the data, so it has to be set again in each round.
    // Kept outside the loop, the 0 left by the first extension of full_profile would leave no room
    // for the 3 bytes of the second.
    DWORD cb = 64;
    BYTE info[64];
    c3->GetDataUnitExtension(i, &id, &size, info, &cb);
    add("extension", hex(reinterpret_cast<BYTE*>(&id), 16) + "/" + std::to_string(size) + "/" + hex(info, cb));
  }
  // Holds the memory that mt points into, so it has to stay alive until the last add of this
  // group.
  std::vector<BYTE> block = media_type_block(c);
  const WM_MEDIA_TYPE* mt = as_media_type(block);
  if (mt) {
    add("major", hex(reinterpret_cast<const BYTE*>(&mt->majortype), 16));
    add("subtype", hex(reinterpret_cast<const BYTE*>(&mt->subtype), 16));
    add("fixed", std::to_string(mt->bFixedSizeSamples));
    add("temporal", std::to_string(mt->bTemporalCompression));
    add("samplesize", std::to_string(mt->lSampleSize));
    add("formattype", hex(reinterpret_cast<const BYTE*>(&mt->formattype), 16));
    add("format", hex(mt->pbFormat, mt->cbFormat));
  }
  CComPtr<IWMVideoMediaProps> vp;
  // A stream without this interface adds no lines here, so the two descriptions also differ if a
  // stream gains or loses it.
  if (SUCCEEDED(c->QueryInterface(IID_IWMVideoMediaProps, reinterpret_cast<void**>(&vp)))) {
    LONGLONG s = 0;
    vp->GetMaxKeyFrameSpacing(&s);
    add("keyspacing", std::to_string(s));
    vp->GetQuality(&v);
    add("quality", std::to_string(v));
  }
  CComPtr<IWMPropertyVault> vault;
  c->QueryInterface(IID_IWMPropertyVault, reinterpret_cast<void**>(&vault));
  DWORD props = 0;
  vault->GetPropertyCount(&props);
  // Read by index, so the order of the properties is compared along with their values.
  for (DWORD i = 0; i < props; ++i) {
    WCHAR name[64];
    // Both are capacities going in and sizes coming out, and so are set afresh for each property.
    DWORD cch = 64, cb = 64;
    BYTE value[64];
    WMT_ATTR_DATATYPE pt{};
    vault->GetPropertyByIndex(i, name, &cch, &pt, value, &cb);
    add("property", u8(name) + "/" + std::to_string(pt) + "/" + hex(value, cb));
  }
  return out;
}

// Puts the streams in index order below the profile's own fields, each described by the overload
// above.
std::string describe(IWMProfile* p) {
  std::string out;
  auto u8 = [](const std::u16string& s) {
    std::string r;
    for (char16_t ch : s) r += ch < 128 ? std::string(1, char(ch)) : "\\u" + std::to_string(unsigned(ch));
    return r;
  };
  WMT_VERSION v{};
  p->GetVersion(&v);
  out += "version=" + std::to_string(v) + "\n";
  out += "name=" + u8(two_call<DWORD>([&](WCHAR* b, DWORD* n) { return p->GetName(b, n); })) + "\n";
  out += "description=" + u8(two_call<DWORD>([&](WCHAR* b, DWORD* n) { return p->GetDescription(b, n); })) + "\n";
  CComPtr<IWMProfile2> p2;
  p->QueryInterface(IID_IWMProfile2, reinterpret_cast<void**>(&p2));
  GUID id{};
  p2->GetProfileID(&id);
  // Only the first field and the last byte of the identifier; EveryFieldRoundTrips compares the
  // whole GUID for the system profile.
  out += "id=" + std::to_string(id.Data1) + "-" + std::to_string(id.Data4[7]) + "\n";
  DWORD n = 0;
  p->GetStreamCount(&n);
  for (DWORD i = 0; i < n; ++i) {
    CComPtr<IWMStreamConfig> c;
    p->GetStream(i, &c);
    out += "[stream]\n" + describe(c);
  }
  return out;
}

TEST(WmProfileText, SaveProfileLengthContract) {
  CComPtr<IWMProfileManager> m = manager();
  CComPtr<IWMProfile> p = full_profile(m);
  DWORD n = 0;
  ASSERT_HR(S_OK, m->SaveProfile(p, nullptr, &n));
  ASSERT_GT(n, 100u);
  std::u16string buf(n, u'#');
  // One unit too few must write nothing, so the '#' stays, and must put the needed length back
  // into small.
  DWORD small = n - 1;
  EXPECT_HR(ASF_E_BUFFERTOOSMALL, m->SaveProfile(p, buf.data(), &small));
  EXPECT_EQ(u'#', buf[0]);
  EXPECT_EQ(n, small);
  ASSERT_HR(S_OK, m->SaveProfile(p, buf.data(), &n));
  EXPECT_EQ(u'\0', buf[n - 1]) << "the length counts the terminator";
  // No zero may come before the last unit: a reader that stops at the first one has to get the
  // whole text.
  EXPECT_EQ(std::char_traits<char16_t>::length(buf.data()), n - 1);
  EXPECT_EQ(u'<', buf[0]) << "the text starts with its first element";
  EXPECT_HR(E_POINTER, m->SaveProfile(nullptr, nullptr, &n));
  EXPECT_HR(E_POINTER, m->SaveProfile(p, nullptr, nullptr));
}

TEST(WmProfileText, EveryFieldRoundTrips) {
  CComPtr<IWMProfileManager> m = manager();
  CComPtr<IWMProfile> p = full_profile(m);
  DWORD streams = 0;
  ASSERT_HR(S_OK, p->GetStreamCount(&streams));
  ASSERT_EQ(3u, streams);
  std::u16string text = save(m, p);
  ASSERT_FALSE(text.empty());
  CComPtr<IWMProfile> back;
  ASSERT_HR(S_OK, m->LoadProfileByData(text.c_str(), &back));
  EXPECT_EQ(describe(p), describe(back));
  // Goes further than the comparison above: the order and the form of the written text must be
  // stable too, including whatever describe does not report.
  EXPECT_EQ(text, save(m, back)) << "saving the loaded profile gives the same text";

  // System profiles keep their identifiers through the text.
  CComPtr<IWMProfile> sys;
  // Unlike the empty profile above, a system profile has a known identifier to compare, in full,
  // after the load.
  ASSERT_HR(S_OK, m->LoadProfileByID(VELK_WMPROFILE_V90_AV_SCRIPT, &sys));
  CComPtr<IWMProfile> sys_back;
  ASSERT_HR(S_OK, m->LoadProfileByData(save(m, sys).c_str(), &sys_back));
  CComPtr<IWMProfile2> p2;
  ASSERT_HR(S_OK, sys_back->QueryInterface(IID_IWMProfile2, reinterpret_cast<void**>(&p2)));
  GUID id{};
  ASSERT_HR(S_OK, p2->GetProfileID(&id));
  EXPECT_TRUE(id == VELK_WMPROFILE_V90_AV_SCRIPT);
  EXPECT_EQ(describe(sys), describe(sys_back));
}

TEST(WmProfileText, SavedTextIsWellFormedXml) {
  if (!velktest::have_tool("xmllint") || !velktest::have_tool("iconv")) GTEST_SKIP() << "xmllint or iconv missing";
  velktest::TempRoot root;
  CComPtr<IWMProfileManager> m = manager();
  CComPtr<IWMProfile> p = full_profile(m);
  std::u16string text = save(m, p);
  // The UTF-16 units are taken as raw bytes, two for each, without a byte order mark. This matches
  // the UTF-16LE given to iconv on a little-endian machine.
  std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  std::string path = root.path() + "/profile.prx";
  velktest::write_file(path, bytes);
  // Each step runs only if the one before succeeded, so WELLFORMED appears only when both tools
  // accept the text. The messages of xmllint go to the same output, which the check below prints
  // on failure.
  std::string out = velktest::run_capture("iconv -f UTF-16LE -t UTF-8 '" + path + "' > '" + path +
                                          ".xml' && xmllint --noout '" + path + ".xml' 2>&1 && echo WELLFORMED");
  EXPECT_NE(std::string::npos, out.find("WELLFORMED")) << out;
  // xmllint reads the escaped name back as it was set.
  std::string name = velktest::run_capture("xmllint --xpath 'string(/profile/@name)' '" + path + ".xml'");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  // The name that full_profile sets, now in UTF-8: U+00E9 is c3 a9 and U+4E2D is e4 b8 ad.
  EXPECT_EQ("Name <with> & \"quotes\" 'and' \xc3\xa9\xe4\xb8\xad", name);
}

TEST(WmProfileText, HostileTextIsRefused) {
  CComPtr<IWMProfileManager> m = manager();
  // The smallest profile the cases start from. 589824 is 0x00090000, the value of WMT_VER_9_0.
  const std::u16string good =
      u"<profile version=\"589824\" name=\"n\">"
      u"<stream type=\"{73647561-0000-0010-8000-00AA00389B71}\" number=\"2\">"
      u"<mediatype major=\"{73647561-0000-0010-8000-00AA00389B71}\" "
      u"subtype=\"{00000001-0000-0010-8000-00AA00389B71}\" "
      u"formattype=\"{05589F81-C356-11CE-BF01-00AA00555A5A}\" format=\"0102\"/>"
      u"</stream></profile>";
  // If this text did not load, the refusals below would prove nothing about the single change each
  // makes.
  CComPtr<IWMProfile> ok;
  ASSERT_HR(S_OK, m->LoadProfileByData(good.c_str(), &ok)) << "the hand-written base case loads";

  // Returns a copy of good with the first match changed. The check inside catches a pattern that
  // good no longer contains after an edit.
  auto replace = [&](const std::u16string& from, const std::u16string& to) {
    std::u16string s = good;
    size_t at = s.find(from);
    EXPECT_NE(std::u16string::npos, at);
    return s.replace(at, from.size(), to);
  };
  // Has the same number 2 as the stream in good, for the duplicate case; it leaves out only the
  // format bytes.
  const std::u16string a_stream =
      u"<stream type=\"{73647561-0000-0010-8000-00AA00389B71}\" number=\"2\">"
      u"<mediatype major=\"{73647561-0000-0010-8000-00AA00389B71}\" "
      u"subtype=\"{00000001-0000-0010-8000-00AA00389B71}\" "
      u"formattype=\"{05589F81-C356-11CE-BF01-00AA00555A5A}\"/></stream>";
  // Most cases change one detail of good. The stream number 65536 is one more than a WORD holds,
  // and property type 0 is a DWORD, which needs four bytes and gets one. The "-utf16" attributes
  // carry text as hex of little-endian UTF-16 units: 6E00 is "n", and 6E is half a unit. 3200 is
  // "2", correctly coded, but numbers are not accepted in that form.
  const struct {
    const char* what;
    std::u16string text;
  } cases[] = {
      {"empty", u""},
      {"not xml", u"hello"},
      {"other root", replace(u"<profile", u"<profiles")},
      {"unknown version", replace(u"589824", u"123")},
      {"version overflow", replace(u"589824", u"99999999999999999999999")},
      {"negative number", replace(u"number=\"2\"", u"number=\"-2\"")},
      {"stream number 0", replace(u"number=\"2\"", u"number=\"0\"")},
      {"stream number too big", replace(u"number=\"2\"", u"number=\"65536\"")},
      {"duplicate stream number", replace(u"</profile>", a_stream + u"</profile>")},
      {"stream without media type", replace(u"<mediatype", u"<mediatypeX")},
      {"two media types",
       replace(u"</stream>", u"<mediatype major=\"{73647561-0000-0010-8000-00AA00389B71}\" "
                             u"subtype=\"{00000001-0000-0010-8000-00AA00389B71}\" "
                             u"formattype=\"{05589F81-C356-11CE-BF01-00AA00555A5A}\"/></stream>")},
      {"odd hex", replace(u"0102", u"010")},
      {"bad hex", replace(u"0102", u"01zz")},
      {"bad guid", replace(u"{00000001-0000-0010-8000-00AA00389B71}", u"{00000001-0000-0010-8000_00AA00389B71}")},
      {"short guid", replace(u"{00000001-0000-0010-8000-00AA00389B71}", u"{00000001}")},
      {"unknown attribute", replace(u"name=\"n\"", u"name=\"n\" extra=\"1\"")},
      {"duplicate attribute", replace(u"name=\"n\"", u"name=\"n\" name=\"m\"")},
      {"unquoted value", replace(u"name=\"n\"", u"name=n")},
      {"unterminated value", u"<profile version=\"589824\" name=\"n"},
      {"lt in value", replace(u"name=\"n\"", u"name=\"a<b\"")},
      {"unknown entity", replace(u"name=\"n\"", u"name=\"&nbsp;\"")},
      {"null char ref", replace(u"name=\"n\"", u"name=\"&#0;\"")},
      {"huge char ref", replace(u"name=\"n\"", u"name=\"&#x110000;\"")},
      {"surrogate char ref", replace(u"name=\"n\"", u"name=\"&#xD800;\"")},
      {"unterminated char ref", replace(u"name=\"n\"", u"name=\"&#65\"")},
      {"mismatched close", replace(u"</stream>", u"</strean>")},
      {"missing close", replace(u"</profile>", u"")},
      {"trailing element", good + u"<profile version=\"589824\"/>"},
      {"trailing text", good + u"x"},
      {"unterminated comment", u"<!-- " + good},
      {"unknown child", replace(u"</stream>", u"<other/></stream>")},
      {"bad property type",
       replace(u"</stream>", u"<property name=\"p\" type=\"7\" value=\"00\"/></stream>")},
      {"property size for its type",
       replace(u"</stream>", u"<property name=\"p\" type=\"0\" value=\"00\"/></stream>")},
      {"unknown stream type",
       replace(u"type=\"{73647561-0000-0010-8000-00AA00389B71}\"", u"type=\"{00000000-0000-0000-0000-000000000000}\"")},
      {"transport beyond its values", replace(u"number=\"2\"", u"number=\"2\" transport=\"5\"")},
      {"storage beyond its values", replace(u"name=\"n\"", u"name=\"n\" storage=\"2\"")},
      {"flag beyond 1", replace(u"format=\"0102\"", u"format=\"0102\" temporal=\"9\"")},
      {"quality over 100", replace(u"number=\"2\"", u"number=\"2\" quality=\"101\"")},
      {"text twice", replace(u"name=\"n\"", u"name=\"n\" name-utf16=\"6E00\"")},
      {"coded text of odd units", replace(u"name=\"n\"", u"name-utf16=\"6E\"")},
      {"coded text not hex", replace(u"name=\"n\"", u"name-utf16=\"6X00\"")},
      {"coded number", replace(u"number=\"2\"", u"number-utf16=\"3200\"")},
      {"coded optional number", replace(u"number=\"2\"", u"number=\"2\" bitrate-utf16=\"3200\"")},
  };
  for (const auto& k : cases) {
    CComPtr<IWMProfile> p;
    HRESULT hr = m->LoadProfileByData(k.text.c_str(), &p);
    // Either code counts as a refusal. The pointer must also stay null, so that no half-built
    // profile reaches the caller.
    EXPECT_TRUE(hr == NS_E_INVALID_PROFILE_CONTENTS || hr == E_INVALIDARG) << k.what << ": " << std::hex << hr;
    EXPECT_FALSE(p) << k.what;
  }
  // A comment and an XML declaration are accepted around the elements.
  CComPtr<IWMProfile> decl;
  // White space after the root element is allowed, unlike the "x" in the "trailing text" case.
  EXPECT_HR(S_OK, m->LoadProfileByData((u"<?xml version=\"1.0\"?><!-- c -->" + good + u"\r\n").c_str(), &decl));
  CComPtr<IWMProfile> none;
  EXPECT_HR(E_POINTER, m->LoadProfileByData(nullptr, &none));
}

TEST(WmProfileText, EveryTruncationIsRefused) {
  CComPtr<IWMProfileManager> m = manager();
  CComPtr<IWMProfile> p = full_profile(m);
  std::u16string text = save(m, p);
  // Cut before the closing tag's end: every shorter text is incomplete.
  size_t last = text.rfind(u'>');
  ASSERT_NE(std::u16string::npos, last);
  // Each of the first 400 lengths is tried, then every seventh to keep the run short. Even the
  // longest cut, n == last, lacks the final '>'.
  for (size_t n = 0; n <= last; n += (n < 400 ? 1 : 7)) {
    CComPtr<IWMProfile> back;
    std::u16string cut = text.substr(0, n);
    HRESULT hr = m->LoadProfileByData(cut.c_str(), &back);
    // Stops at the first length that loads, as one message is enough to find the place.
    ASSERT_TRUE(FAILED(hr)) << "length " << n;
    ASSERT_FALSE(back);
  }
}

}  // namespace
