// Loads the recording library by name, as an application would, and reads
// what it logs. Only the public header and the exported functions are used.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "VelkEncoderAPI.h"
#include "testing.h"

namespace rectest {

// Binds the recording library's exports at run time and gives tests a fixture that runs it in its
// own work folder and reads back its log. A test calls LoadApi first, then uses api_ and Create;
// TearDown returns to the earlier folder. Log bytes pass through ReadLog, then LogMessages, and
// NewMessages hands out the part not yet returned. This list is expanded twice in Api, so a name
// added here gets both a pointer and its binding.
#define VELK_REC_EXPORTS(X)                                                                                    \
  X(VelkRECInitialize)                                                                                          \
  X(VelkRECUninitialize)                                                                                        \
  X(VelkRECCreateObject)                                                                                        \
  X(VelkRECDeleteObject)                                                                                        \
  X(VelkRECSetConfiguration)                                                                                    \
  X(VelkRECGetConfiguration)                                                                                    \
  X(VelkRECSetEncoderType)                                                                                      \
  X(VelkRECGetEncoderType)                                                                                      \
  X(VelkRECSetInputProperty)                                                                                    \
  X(VelkRECGetInputProperty)                                                                                    \
  X(VelkRECSetEncoderProperty)                                                                                  \
  X(VelkRECGetEncoderProperty)                                                                                  \
  X(VelkRECSetOutputProperty)                                                                                   \
  X(VelkRECGetOutputProperty)                                                                                   \
  X(VelkRECStart)                                                                                               \
  X(VelkRECPause)                                                                                               \
  X(VelkRECStop)                                                                                                \
  X(VelkRECProcessInput)                                                                                        \
  X(VelkRECSetEventCallback)

// The pointers stay null until Load succeeds in binding them.
struct Api {
// The leading :: reaches the header's function, not the member of the same name. decltype only
// reads its type, so the test needs no link to the library.
#define VELK_REC_MEMBER(name) decltype(&::name) name = nullptr;
  VELK_REC_EXPORTS(VELK_REC_MEMBER)
#undef VELK_REC_MEMBER
  HMODULE module = nullptr;

  // Stops at the first missing export, leaving the later pointers null.
  bool Load() {
    module = LoadLibraryW(u"VelkEncoderAPI.dll");
    if (!module) return false;
// #name makes the lookup string from the list entry, so member and export name cannot drift apart.
// The return leaves Load itself.
#define VELK_REC_BIND(name)                                                      \
  name = reinterpret_cast<decltype(&::name)>(GetProcAddress(module, #name)); \
  if (!name) return false;
    VELK_REC_EXPORTS(VELK_REC_BIND)
#undef VELK_REC_BIND
    return true;
  }
};

// Returns an empty string on failure, which TearDown takes as no folder to restore.
inline std::string CurrentDir() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// The log file's text, decoded from UTF-16LE (all of it is ASCII here).
inline std::string ReadLog(const std::string& path) {
  std::string raw = velktest::read_file(path);
  std::string text;
  // Takes two bytes at a time; an odd last byte is dropped.
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    // The casts stop a signed char from spreading its sign into the high bits. Bytes 0x41 0x00
    // give 0x0041, 'A'.
    char16_t c = char16_t(uint8_t(raw[i]) | (uint8_t(raw[i + 1]) << 8));
    text.push_back(c < 128 ? char(c) : '?');
  }
  return text;
}

// Each logged line is "mm/dd/yy [hh:mm:ss:mmm]\t<message>\r\n"; the
// messages, in order.
inline std::vector<std::string> LogMessages(const std::string& text) {
  // The prefix is 24 characters long, so a message starts at index 24. Digits are checked, not
  // their ranges.
  static const std::regex prefix(R"(^\d\d/\d\d/\d\d \[\d\d:\d\d:\d\d:\d\d\d\]\t)");
  std::vector<std::string> messages;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "line without CRLF: " << text.substr(pos);
      break;
    }
    std::string line = text.substr(pos, end - pos);
    // Moves on before either continue below, so a skipped line cannot repeat forever.
    pos = end + 2;
    if (line.empty()) continue;  // a message ending in CRLF leaves an empty line
    std::smatch m;
    // A message with a CRLF in its middle fails here on its second part.
    if (!std::regex_search(line, m, prefix)) {
      ADD_FAILURE() << "line without date and time: " << line;
      continue;
    }
    messages.push_back(line.substr(m.length()));
  }
  return messages;
}

class RecApiTest : public velktest::RootTest {
 protected:
  // Registers the filters the recording object probes and uses, sets up a
  // current folder with "setting.ini" at `level` (none for -1) and loads
  // the library.
  void LoadApi(int level = 2, const std::vector<std::string>& modules = {"enclib23", "velkoutenc",
                                                                           "vlqnetstrmsrc"}) {
    for (const std::string& m : modules) ASSERT_TRUE(velktest::register_module(m)) << m;
    // Must come before Load, so the library starts with the work folder current and setting.ini in
    // place.
    PrepareFolder(level);
    ASSERT_TRUE(api_.Load());
    ASSERT_EQ(api_.VelkRECInitialize(), VLQ_REC_EC_SUCCESS);
  }

  void PrepareFolder(int level) {
    // Saved before chdir. A second call in one test would save the work folder instead.
    saved_cwd_ = CurrentDir();
    work_ = root_.path() + "/work";
    // The result is not checked; if the folder is missing, the chdir assertion below fails.
    mkdir(work_.c_str(), 0755);
    ASSERT_EQ(chdir(work_.c_str()), 0);
    if (level >= 0) velktest::write_file(work_ + "/setting.ini", "[DEBUG]\r\nLOG_LEVEL=" + std::to_string(level) + "\r\n");
  }

  void TearDown() override {
    if (!saved_cwd_.empty()) (void)chdir(saved_cwd_.c_str());
  }

  std::string LogPath() const { return work_ + "/VelkEncoderAPI.log"; }
  std::vector<std::string> Messages() const { return LogMessages(ReadLog(LogPath())); }

  // The messages logged since the last call.
  std::vector<std::string> NewMessages() {
    std::vector<std::string> all = Messages();
    // min keeps the start inside the vector if the log has shrunk. With 3 seen and 5 logged, the
    // last 2 are returned.
    std::vector<std::string> fresh(all.begin() + std::min(all.size(), seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

  // The text of the debug trace file of this load.
  std::string TraceText() const {
    // The pattern stands outside the quotes so that the shell expands it; several files are joined
    // in name order.
    std::string out = velktest::run_capture("cat \"" + root_.path() + "/c/DebugLog/\"*.txt 2>/dev/null");
    return out;
  }

  VLQ_REC_HANDLE Create() {
    VLQ_REC_HANDLE h = nullptr;
    // EXPECT, because ASSERT cannot be used in a function that returns a value. The fixture does
    // not keep the handle.
    EXPECT_EQ(api_.VelkRECCreateObject(&h), VLQ_REC_EC_SUCCESS);
    return h;
  }

  Api api_;
  std::string work_;
  std::string saved_cwd_;
  // Count of messages NewMessages has already covered; Messages leaves it alone.
  size_t seen_ = 0;
};

}  // namespace rectest
