// Private-profile (.ini) files: the parser and writer behind
// GetPrivateProfileStringW and friends and the platform settings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velk::profile {

enum class Encoding { Utf8, Utf8Bom, Utf16Le, Utf16Be };

// One file as lines. Section and key names compare without regard to
// case; whitespace around names and values does not count; a line whose
// first non-blank character is ';' is a comment. Lines that are not edited
// are written back byte for byte.
class IniFile {
 public:
  static IniFile parse(const std::string& bytes);
  std::string serialize() const;

  // The value of `key` (quotes around it stripped); false when absent.
  bool find(std::u16string_view section, std::u16string_view key, std::u16string& value) const;
  bool has_section(std::u16string_view section) const;
  std::vector<std::u16string> sections() const;
  std::vector<std::u16string> keys(std::u16string_view section) const;
  // The section's entries as "key=value" (value as written).
  std::vector<std::u16string> entries(std::u16string_view section) const;

  void set(std::u16string_view section, std::u16string_view key, std::u16string_view value);
  // False when there was nothing to remove.
  bool remove_key(std::u16string_view section, std::u16string_view key);
  bool remove_section(std::u16string_view section);
  // Replaces the section's entries with `lines` ("key=value" each).
  void replace_entries(std::u16string_view section, const std::vector<std::u16string>& lines);

  Encoding encoding() const { return encoding_; }

 private:
  enum class Kind { Blank, Comment, Section, Entry };
  struct Line {
    std::u16string text;
    std::string raw;  // the line's bytes as read (UTF-8 files), while unedited
    bool edited = false;
    Kind kind = Kind::Blank;
    std::u16string name;   // section or key name
    std::u16string value;  // entry value, trimmed, quotes kept
    bool has_value = false;
  };
  static Line make_line(std::u16string text);
  // Indexes of the lines of every section named `section`, header first.
  std::vector<std::pair<size_t, size_t>> spans(std::u16string_view section) const;
  size_t section_end(size_t header) const;

  std::vector<Line> lines_;
  Encoding encoding_ = Encoding::Utf8;
  bool crlf_ = true;
};

// The parsed file at a POSIX path, shared and re-read only when the file
// has changed; null when it cannot be read (errno says why).
std::shared_ptr<const IniFile> load(const std::string& path);

// Reads, edits and rewrites the file under an inter-process lock, through a
// temporary file and a rename. `edit` returns false when it changed
// nothing; a missing file is then not created. False (and the last error)
// when the file cannot be read or written.
bool update(const std::string& path, const std::function<bool(IniFile&)>& edit);

// The leading integer of `s`: optional sign, decimal or "0x" hex digits;
// 0 when there are none.
int64_t parse_int(std::u16string_view s);

}  // namespace velk::profile
