// The library's export table, read by nm: the C functions the public
// header declares and the resampler's four under their signatures, and
// nothing else.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "testing.h"

namespace {

// The test compares the dynamic symbols that nm finds in the built library with the prototypes a
// regular expression finds in the public header. Lines turns tool output into a set, so order and
// repeats do not matter, and Exported runs nm with or without demangling. The plain listing splits
// C from C++ names, and the demangled one then gives the C++ signatures.
std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

// The names nm lists as defined in the dynamic table (demangled or not).
std::set<std::string> Exported(bool demangle) {
  // The posix format puts the type letter after the name, so sed cuts from the first lone letter
  // between spaces. Demangled names keep the spaces inside their parameter lists.
  return Lines(velktest::run_capture(std::string("nm -D --defined-only ") + (demangle ? "-C " : "") +
                                     "--format=posix " + VELK_CAPAPI_PATH + " | sed 's/ [A-Za-z] .*$//'"));
}

TEST(CapExportTable, HoldsTheHeadersFunctionsAndTheResamplerOnly) {
  ASSERT_TRUE(velktest::have_tool("nm"));
  std::ifstream header(VELK_CAPAPI_HEADER);
  std::stringstream text;
  text << header.rdbuf();
  std::set<std::string> declared;
  const std::string source = text.str();
  const std::regex prototype(R"(VELK_CAP_API\s+LONG\s+WINAPI\s+(\w+)\s*\()");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), prototype); it != std::sregex_iterator(); ++it)
    declared.insert((*it)[1]);
  // An unreadable header gives empty text and no matches, which is caught here before the
  // comparisons.
  ASSERT_FALSE(declared.empty());

  std::set<std::string> c_names, other;
  // The prefix _Z marks a mangled C++ name; whatever lacks it has to be in the header.
  for (const std::string& name : Exported(false)) (name.rfind("_Z", 0) == 0 ? other : c_names).insert(name);
  EXPECT_EQ(c_names, declared);
  EXPECT_EQ(c_names.size(), 142u);

  std::set<std::string> cpp;
  // Demangling leaves C names as they are, so taking them out leaves the C++ signatures.
  for (const std::string& name : Exported(true))
    if (!c_names.count(name)) cpp.insert(name);
  EXPECT_EQ(cpp, (std::set<std::string>{
                     "VelkCreateAudioResampler(void**)",
                     "VelkInitializeResampler(void*, _VLQ_RESAMPLE_AUDIO_INFO, _VLQ_RESAMPLE_AUDIO_INFO)",
                     "VelkDoResample(void*, unsigned char*, unsigned char*, unsigned int, unsigned int*)",
                     "VelkReleaseAudioResampler(void*)",
                 }));
  // Counted on mangled names, because two symbols that demangle to the same text would merge in
  // the set above.
  EXPECT_EQ(other.size(), 4u);
}

}  // namespace
