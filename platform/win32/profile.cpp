/*
 * Turns the bytes of an .ini file into a list of classified lines, answers lookups and edits on
 * that list, and turns it back into bytes. Section lookups and edits go through spans(), whose
 * indexes hold only until lines are inserted or erased. Readers call load(), which shares one
 * immutable parse per path from a mutex-guarded cache. Writers call update(), which bypasses that
 * cache: it parses afresh under a file lock, lets a callback edit the object and replaces the
 * file. The next load() notices the change from the file's stamp.
 */
#include "win32/profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "core/filelock.h"
#include "core/lasterror.h"
#include "core/root.h"
#include "core/text.h"
#include "errhandlingapi.h"
#include "win32/file_internal.h"
#include "winerror.h"

namespace velk::profile {
namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

std::u16string trim(std::u16string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && is_blank(s[a])) ++a;
  while (b > a && is_blank(s[b - 1])) --b;
  return std::u16string(s.substr(a, b - a));
}

// Takes off one matching pair, so blanks inside quotes survive: `" x "` yields ` x `. The size
// test keeps a lone quote from serving as both ends.
std::u16string unquote(const std::u16string& v) {
  if (v.size() >= 2 && (v[0] == u'"' || v[0] == u'\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

void put_u16(std::string& out, char16_t c, bool big_endian) {
  char lo = char(c & 0xFF), hi = char(c >> 8);
  out += big_endian ? hi : lo;
  out += big_endian ? lo : hi;
}

}  // namespace

// Classifies a trimmed copy while `text` keeps the original spacing for writing back. Only the
// first '=' splits: `a = b=c` has the name `a` and the value `b=c`.
IniFile::Line IniFile::make_line(std::u16string text) {
  Line l;
  l.text = std::move(text);
  std::u16string t = trim(l.text);
  if (t.empty()) {
    l.kind = Kind::Blank;
  } else if (t[0] == u';') {
    l.kind = Kind::Comment;
  } else if (t[0] == u'[') {
    l.kind = Kind::Section;
    size_t close = t.find(u']');
    // The name starts at index 1, so its length is close - 1: in `[ab]` close is 3 and the length
    // 2. Without a ']' the rest of the line is the name.
    l.name = trim(std::u16string_view(t).substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1));
  } else {
    l.kind = Kind::Entry;
    size_t eq = t.find(u'=');
    if (eq == std::u16string::npos) {
      l.name = t;
    } else {
      l.name = trim(std::u16string_view(t).substr(0, eq));
      l.value = trim(std::u16string_view(t).substr(eq + 1));
      l.has_value = true;
    }
  }
  return l;
}

IniFile IniFile::parse(const std::string& b) {
  IniFile f;
  auto byte = [&](size_t i) { return uint8_t(b[i]); };
  bool any_crlf = false, any_lf = false;
  if (b.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
    bool be = byte(0) == 0xFE;
    f.encoding_ = be ? Encoding::Utf16Be : Encoding::Utf16Le;
    std::u16string text;
    text.reserve(b.size() / 2);
    for (size_t i = 2; i + 1 < b.size(); i += 2)
      text += be ? char16_t((byte(i) << 8) | byte(i + 1)) : char16_t(byte(i) | (byte(i + 1) << 8));
    size_t start = 0;
    // A final newline adds no blank line, as the loop ends when start reaches the size: "a\nb\n"
    // gives two lines. An unterminated last line still counts.
    while (start < text.size()) {
      size_t nl = text.find(u'\n', start);
      size_t end = nl == std::u16string::npos ? text.size() : nl;
      size_t stop = end;
      if (nl != std::u16string::npos) {
        any_lf = true;
        if (stop > start && text[stop - 1] == u'\r') --stop, any_crlf = true;
      }
      f.lines_.push_back(make_line(text.substr(start, stop - start)));
      start = end + 1;
    }
  } else {
    size_t start = 0;
    if (b.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
      f.encoding_ = Encoding::Utf8Bom;
      start = 3;
    }
    while (start < b.size()) {
      size_t nl = b.find('\n', start);
      size_t end = nl == std::string::npos ? b.size() : nl;
      size_t stop = end;
      if (nl != std::string::npos) {
        any_lf = true;
        if (stop > start && b[stop - 1] == '\r') --stop, any_crlf = true;
      }
      std::string raw = b.substr(start, stop - start);
      Line l = make_line(to_utf16(raw));
      // Keeping the bytes means an untouched line does not depend on the trip through UTF-16 and
      // back being exact.
      l.raw = std::move(raw);
      f.lines_.push_back(std::move(l));
      start = end + 1;
    }
  }
  // One flag serves the whole file. A single CRLF selects CRLF, and so does text without any
  // newline, such as the empty input of a new file.
  f.crlf_ = any_crlf || !any_lf;
  return f;
}

std::string IniFile::serialize() const {
  std::string out;
  const char16_t* eol = crlf_ ? u"\r\n" : u"\n";
  if (encoding_ == Encoding::Utf16Le || encoding_ == Encoding::Utf16Be) {
    bool be = encoding_ == Encoding::Utf16Be;
    put_u16(out, 0xFEFF, be);
    for (const Line& l : lines_) {
      for (char16_t c : l.text) put_u16(out, c, be);
      for (const char16_t* e = eol; *e; ++e) put_u16(out, *e, be);
    }
    return out;
  }
  if (encoding_ == Encoding::Utf8Bom) out = "\xEF\xBB\xBF";
  for (const Line& l : lines_) {
    // make_line() leaves `raw` empty, so a line built by an edit must have `edited` set or it
    // would be written out blank here.
    out += l.edited ? to_utf8(l.text) : l.raw;
    out += crlf_ ? "\r\n" : "\n";
  }
  return out;
}

size_t IniFile::section_end(size_t header) const {
  size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != Kind::Section) ++i;
  return i;
}

// Each pair is half open, from the header to one past the section's last line, and a repeated
// section gives several in file order. For "a", the lines [a], x=1, [b], [A] give (0,2) and (3,4).
// Entries ahead of the first header belong to no span.
std::vector<std::pair<size_t, size_t>> IniFile::spans(std::u16string_view section) const {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].kind == Kind::Section && iequals(lines_[i].name, section)) out.emplace_back(i, section_end(i));
  return out;
}

// The first match in file order wins, also across repeated sections. `value` is left alone when
// nothing matches.
bool IniFile::find(std::u16string_view section, std::u16string_view key, std::u16string& value) const {
  for (auto [h, e] : spans(section))
    for (size_t j = h + 1; j < e; ++j)
      if (lines_[j].kind == Kind::Entry && iequals(lines_[j].name, key)) {
        value = unquote(lines_[j].value);
        return true;
      }
  return false;
}

bool IniFile::has_section(std::u16string_view section) const { return !spans(section).empty(); }

namespace {
void add_unique(std::vector<std::u16string>& v, const std::u16string& s) {
  for (const auto& x : v)
    if (iequals(x, s)) return;
  v.push_back(s);
}
}  // namespace

std::vector<std::u16string> IniFile::sections() const {
  std::vector<std::u16string> out;
  for (const Line& l : lines_)
    if (l.kind == Kind::Section) add_unique(out, l.name);
  return out;
}

std::vector<std::u16string> IniFile::keys(std::u16string_view section) const {
  std::vector<std::u16string> out;
  for (auto [h, e] : spans(section))
    for (size_t j = h + 1; j < e; ++j)
      if (lines_[j].kind == Kind::Entry) add_unique(out, lines_[j].name);
  return out;
}

// Unlike keys(), this keeps duplicates. Blanks around '=' are dropped, and a line without '=' is
// returned without one.
std::vector<std::u16string> IniFile::entries(std::u16string_view section) const {
  std::vector<std::u16string> out;
  for (auto [h, e] : spans(section))
    for (size_t j = h + 1; j < e; ++j)
      if (lines_[j].kind == Kind::Entry)
        out.push_back(lines_[j].has_value ? lines_[j].name + u"=" + lines_[j].value : lines_[j].name);
  return out;
}

// Replaces the first match, the same one find() returns; later duplicates stay as they are.
void IniFile::set(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
  std::u16string text = std::u16string(key) + u"=" + std::u16string(value);
  auto sp = spans(section);
  for (auto [h, e] : sp)
    for (size_t j = h + 1; j < e; ++j)
      if (lines_[j].kind == Kind::Entry && iequals(lines_[j].name, key)) {
        lines_[j] = make_line(text);
        lines_[j].edited = true;
        return;
      }
  Line entry = make_line(text);
  entry.edited = true;
  if (!sp.empty()) {
    // After the section's last entry, before the comments and blank lines
    // that lead to the next section.
    size_t at = sp[0].first + 1;
    // With the header at 0, an entry at 1, a blank line at 2 and the next header at 3, the new
    // entry goes in at 2. An empty section gets it right behind the header.
    for (size_t j = at; j < sp[0].second; ++j)
      if (lines_[j].kind == Kind::Entry) at = j + 1;
    lines_.insert(lines_.begin() + long(at), std::move(entry));
    return;
  }
  Line header = make_line(u"[" + std::u16string(section) + u"]");
  header.edited = true;
  lines_.push_back(std::move(header));
  lines_.push_back(std::move(entry));
}

bool IniFile::remove_key(std::u16string_view section, std::u16string_view key) {
  bool removed = false;
  auto sp = spans(section);
  // Works from the back, since erasing a line shifts those after it and would spoil the spans
  // still to be visited. The inner loop runs from end - 1 down to header + 1. All duplicates go,
  // or find() would turn up the next one.
  for (auto it = sp.rbegin(); it != sp.rend(); ++it)
    for (size_t j = it->second; j-- > it->first + 1;)
      if (lines_[j].kind == Kind::Entry && iequals(lines_[j].name, key)) {
        lines_.erase(lines_.begin() + long(j));
        removed = true;
      }
  return removed;
}

// Comments and blank lines up to the next header go with the section.
bool IniFile::remove_section(std::u16string_view section) {
  auto sp = spans(section);
  for (auto it = sp.rbegin(); it != sp.rend(); ++it)
    lines_.erase(lines_.begin() + long(it->first), lines_.begin() + long(it->second));
  return !sp.empty();
}

void IniFile::replace_entries(std::u16string_view section, const std::vector<std::u16string>& lines) {
  auto sp = spans(section);
  for (auto it = sp.rbegin(); it != sp.rend(); ++it)
    for (size_t j = it->second; j-- > it->first + 1;)
      if (lines_[j].kind == Kind::Entry) lines_.erase(lines_.begin() + long(j));
  size_t at;
  if (sp.empty()) {
    Line header = make_line(u"[" + std::u16string(section) + u"]");
    header.edited = true;
    lines_.push_back(std::move(header));
    at = lines_.size();
  } else {
    // Still valid after the erasing above, which only touched lines behind this header. The new
    // entries land ahead of any comments kept in the section.
    at = sp[0].first + 1;
  }
  for (const auto& text : lines) {
    Line l = make_line(text);
    l.edited = true;
    lines_.insert(lines_.begin() + long(at++), std::move(l));
  }
}

// Stops at the first character that does not fit: "12abc" gives 12, "-0x10" gives -16 and "0x"
// gives 0. Oversized numbers wrap modulo 2^64, because the sum is kept unsigned.
int64_t parse_int(std::u16string_view s) {
  size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
  uint64_t v = 0;
  if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    for (i += 2; i < s.size(); ++i) {
      char16_t c = s[i];
      int d = c >= u'0' && c <= u'9' ? c - u'0' : (c | 0x20) >= u'a' && (c | 0x20) <= u'f' ? (c | 0x20) - u'a' + 10 : -1;
      if (d < 0) break;
      v = v * 16 + unsigned(d);
    }
  } else {
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) v = v * 10 + unsigned(s[i] - u'0');
  }
  return neg ? int64_t(0 - v) : int64_t(v);
}

// ---- Reading with a cache ---------------------------------------------------

namespace {

struct Cached {
  dev_t dev;
  ino_t ino;
  off_t size;
  struct timespec mtime;
  // Written so recently that a later write could carry the same time
  // stamp: the bytes are compared again on the next load.
  bool racy;
  std::string bytes;
  std::shared_ptr<const IniFile> file;
};

// The mutex guards the map only. Parsed files are const and reference counted, so callers use them
// without it.
struct Cache {
  std::mutex lock;
  std::unordered_map<std::string, Cached> map;
};

Cache& cache() {
  static Cache* c = new Cache;  // lives until exit, used from atexit code too
  return *c;
}

bool same_stamp(const Cached& c, const struct stat& st) {
  return c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size && c.mtime.tv_sec == st.st_mtim.tv_sec &&
         c.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

}  // namespace

// The mutex is not held while reading and parsing, so two threads may both parse a changed file;
// the later one's entry stays.
std::shared_ptr<const IniFile> load(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return nullptr;
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return nullptr;
  }
  Cache& c = cache();
  std::shared_ptr<const IniFile> previous;
  std::string previous_bytes;
  {
    std::lock_guard<std::mutex> g(c.lock);
    auto it = c.map.find(path);
    if (it != c.map.end()) {
      if (same_stamp(it->second, st) && !it->second.racy) return it->second.file;
      previous = it->second.file;
      previous_bytes = it->second.bytes;
    }
  }
  std::string bytes;
  if (!read_file(path, bytes)) return nullptr;
  // A racy entry whose bytes turn out equal keeps its old parse, so only the read is repeated.
  std::shared_ptr<const IniFile> file =
      previous && bytes == previous_bytes ? previous : std::make_shared<const IniFile>(IniFile::parse(bytes));
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // The stamp was taken before the read, so a write in between shows up as a mismatch on the next
  // load. Whole seconds are subtracted: a file stamped 100.9 is racy at 101.5 but not at 102.1. A
  // time stamp in the future counts as racy too.
  Cached entry{st.st_dev, st.st_ino, st.st_size, st.st_mtim, now.tv_sec - st.st_mtim.tv_sec < 2, std::move(bytes),
               file};
  std::lock_guard<std::mutex> g(c.lock);
  // Bounds the cache by dropping everything at once; files that callers still hold live on through
  // their shared pointers.
  if (c.map.size() >= 64) c.map.clear();
  c.map[path] = std::move(entry);
  return file;
}

// ---- Writing ------------------------------------------------------------------

namespace {

// The lock that orders writers of one file, in every process: one lock
// file per file, named after its canonical path.
std::string lock_path(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  char real[PATH_MAX];
  // Only the folder is resolved, because the file itself may not exist yet.
  std::string canonical = (realpath(dir.c_str(), real) ? std::string(real) : dir) + "/" + base;
  // Reduces the path to 16 hex digits. Two paths with equal hashes would merely wait for each
  // other. Processes meet through this name, so all of them must compute it alike.
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char ch : canonical) h = (h ^ ch) * 1099511628211ULL;
  char name[40];
  snprintf(name, sizeof name, "/profile-%016llx.lock", static_cast<unsigned long long>(h));
  return root_subdir("locks") + name;
}

}  // namespace

bool update(const std::string& path, const std::function<bool(IniFile&)>& edit) {
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  // Held from before the read until the return; otherwise two writers could start from the same
  // content and one edit would be lost.
  FileLock lock(lock_path(path), FileLock::Exclusive);
  if (!lock.held()) {
    set_last_error_from_errno();
    return false;
  }
  bool exists = stat(path.c_str(), &st) == 0;
  // Checked explicitly, since a rename needs write permission on the folder, not on the file it
  // replaces.
  if (exists && (S_ISDIR(st.st_mode) || files::is_readonly(st))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  std::string bytes;
  if (exists && !read_file(path, bytes)) {
    set_last_error_from_errno();
    return false;
  }
  IniFile f = IniFile::parse(bytes);
  // An edit that changed nothing counts as success and leaves the file untouched.
  if (!edit(f)) return true;
  if (!write_file_atomic(path, f.serialize())) {
    set_last_error_from_errno();
    return false;
  }
  // The rename puts a new file in place, so the old permission bits are copied onto it.
  if (exists) chmod(path.c_str(), st.st_mode & 07777);
  return true;
}

}  // namespace velk::profile
