/*
 * Turns a tree of keys and values into lines of text and back, and keeps one text file and its
 * cached tree in step. The put_ helpers and op_ functions produce the lines; split, the get_
 * helpers and apply_line read them. A commit runs its own record through that same parser to
 * change the cached tree, so memory ends up as a later reload of the file would. HiveFile compares
 * the file's stat data and header with what it last saw to choose between keeping the tree,
 * reading the tail and reading everything. Its commit relies on the positions and sizes that a
 * preceding refresh left behind.
 */
#include "registry/hive.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <optional>

#include "core/filelock.h"
#include "winreg.h"

namespace velk::reg {
namespace {

constexpr std::string_view kMagic = "velk-registry 1";
constexpr char kHex[] = "0123456789abcdef";
// Appended changes may grow the file to twice its snapshot plus this much
// before a writer folds them into a new snapshot.
constexpr size_t kLogSlack = 64 * 1024;
// The header as compared on revalidation (at most this much of it).
constexpr size_t kHeadBytes = 128;

// Surrogate halves: a high one followed by a low one encodes a single character above U+FFFF,
// while one standing alone has no UTF-8 form.
bool is_high(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool is_string_type(DWORD t) { return t == REG_SZ || t == REG_EXPAND_SZ || t == REG_MULTI_SZ; }

// Upper-case digits are accepted too, although kHex writes lower case; -1 marks a character that
// is no hex digit.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- Escaping -------------------------------------------------------------

// Writes `s` with every space, control character, '%', unpaired surrogate
// (and '\' inside a key path) as %XXXX; the rest as UTF-8.
void put_text(std::string& out, std::u16string_view s, bool path) {
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    // A proper pair is converted as two units together, giving one UTF-8 sequence; the extra ++i
    // steps over the low half.
    if (is_high(c) && i + 1 < s.size() && is_low(s[i + 1])) {
      out += to_utf8(s.substr(i, 2));
      ++i;
      continue;
    }
    // Lines are split at spaces and newlines and '%' starts an escape, so none of these may appear
    // raw inside a field.
    bool plain = c > 0x20 && c != 0x7F && c != u'%' && !(path && c == u'\\') && !is_high(c) && !is_low(c);
    if (!plain) {
      out += '%';
      // Takes the four hex digits from the top down: a space (0x20) becomes %0020 and '%' itself
      // %0025.
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
    } else if (c < 0x80) {
      out += char(c);
    } else {
      out += to_utf8(s.substr(i, 1));
    }
  }
}

// Reverses put_text. A '%' needs four hex digits after it; otherwise the whole text is refused and
// `out` may hold the part decoded so far.
bool get_text(std::string_view in, std::u16string& out) {
  out.clear();
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] == '%') {
      // '%' and its digits take five characters, so this check keeps in[i + k] in range below.
      if (in.size() - i < 5) return false;
      unsigned v = 0;
      for (size_t k = 1; k <= 4; ++k) {
        int d = hex_digit(in[i + k]);
        if (d < 0) return false;
        v = v * 16 + unsigned(d);
      }
      out += char16_t(v);
      i += 5;
    } else {
      // Converts the raw run up to the next '%' in one go. That byte does not occur inside a
      // multi-byte UTF-8 sequence, so no character is cut in two.
      size_t j = in.find('%', i);
      if (j == std::string_view::npos) j = in.size();
      out += to_utf16(in.substr(i, j - i));
      i = j;
    }
  }
  return true;
}

// The root has no names and is written as a lone '\'. Otherwise a '\' precedes each name: {"A", "B
// C"} becomes \A\B%0020C.
void put_path(std::string& out, const Path& path) {
  if (path.empty()) out += '\\';
  for (auto& name : path) {
    out += '\\';
    put_text(out, name, true);
  }
}

// A lone '\' yields the empty path, which is the root. `out` may be partly filled when this fails.
bool get_path(std::string_view in, Path& out) {
  out.clear();
  if (in.empty() || in[0] != '\\') return false;
  in.remove_prefix(1);
  std::u16string name;
  while (!in.empty()) {
    size_t sep = in.find('\\');
    std::string_view seg = in.substr(0, sep);
    in = sep == std::string_view::npos ? std::string_view() : in.substr(sep + 1);
    // A name decoded from %005C would contain the separator itself, so it is refused. The depth
    // limit also bounds the recursion in put_key, which goes one call deeper per level.
    if (seg.empty() || !get_text(seg, name) || name.empty() || name.size() > kMaxKeyName ||
        name.find(u'\\') != std::u16string::npos || out.size() >= kMaxDepth)
      return false;
    out.push_back(name);
  }
  return true;
}

// String data of even length is written as text, anything else as hex.
void put_data(std::string& out, DWORD type, std::string_view data) {
  // Odd-sized data cannot be viewed as 16-bit units, so it falls through to hex. The string bytes
  // 41 00 00 00 are written as sA%0000, the three bytes 41 00 42 as x410042.
  if (is_string_type(type) && data.size() % 2 == 0) {
    // The bytes are copied into real char16_t storage because a string_view gives no promise of
    // alignment.
    std::u16string units(data.size() / 2, u'\0');
    if (!data.empty()) memcpy(units.data(), data.data(), data.size());
    out += 's';
    put_text(out, units, false);
    return;
  }
  out += 'x';
  for (unsigned char b : data) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
}

// The leading letter must be there even for empty data, which is a bare "s" or "x".
bool get_data(std::string_view in, std::string& out) {
  out.clear();
  if (in.empty()) return false;
  std::string_view body = in.substr(1);
  if (in[0] == 's') {
    std::u16string units;
    if (!get_text(body, units)) return false;
    out.assign(reinterpret_cast<const char*>(units.data()), units.size() * 2);
    return true;
  }
  if (in[0] != 'x' || body.size() % 2) return false;
  out.reserve(body.size() / 2);
  for (size_t i = 0; i < body.size(); i += 2) {
    int hi = hex_digit(body[i]), lo = hex_digit(body[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += char((hi << 4) | lo);
  }
  return true;
}

// "<type> <bytes> =<name> <data>", shared by V and S records.
void put_value(std::string& out, std::u16string_view name, DWORD type, std::string_view data) {
  // A REG_DWORD named A with bytes 01 00 00 00 gives "4 4 =A x01000000". The '=' keeps the field
  // from being empty for the default value, whose name is empty.
  out += std::to_string(type);
  out += ' ';
  out += std::to_string(data.size());
  out += " =";
  put_text(out, name, false);
  out += ' ';
  put_data(out, type, data);
}

// Succeeds only when the whole text is one number that fits T, so "", "12a" and an overflowing
// count are refused.
template <class T>
bool get_number(std::string_view s, T& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Holds a decoded value until its whole line has been checked, so a line that fails half way
// leaves no half-set value in the tree.
struct ParsedValue {
  DWORD type = 0;
  std::u16string name;
  std::string data;
};

// Reads tok[i..i+3] as a value; the byte count must match what was decoded.
bool get_value(const std::vector<std::string_view>& tok, size_t i, ParsedValue& v) {
  // The token count is tested first because the later conditions index up to tok[i + 3].
  size_t size = 0;
  return tok.size() == i + 4 && get_number(tok[i], v.type) && get_number(tok[i + 1], size) && !tok[i + 2].empty() &&
         tok[i + 2][0] == '=' && get_text(tok[i + 2].substr(1), v.name) && get_data(tok[i + 3], v.data) &&
         v.data.size() == size;
}

// ---- The tree ---------------------------------------------------------------

Key* find_key(Key& root, const Path& path, size_t count) {
  // Walks the first `count` names only: a count one short of the path gives the parent, and 0
  // gives the root.
  Key* k = &root;
  for (size_t i = 0; i < count && k; ++i) k = k->subkeys.find(path[i]);
  return k;
}

// Finds or makes the key at `path`; new keys get `written`, and so does the
// parent of the first one made when `touch_parent`.
Key* make_key(Key& root, const Path& path, uint64_t written, bool touch_parent) {
  // With \A present, making \A\B\C under `touch_parent` stamps A, B and C: A as the parent of the
  // first new key, the others as new keys.
  Key* k = &root;
  for (auto& name : path) {
    Key* child = k->subkeys.find(name);
    if (!child) {
      if (touch_parent) k->written = written;
      // Parents further down are new themselves and already carry `written`.
      touch_parent = false;
      auto fresh = std::make_unique<Key>();
      fresh->name = name;
      fresh->written = written;
      child = k->subkeys.add(std::move(fresh));
    }
    k = child;
  }
  return k;
}

void store_value(Key& key, ParsedValue&& pv) {
  // An existing value keeps its stored spelling and its place in the order; just its type and data
  // are replaced.
  Value* v = key.values.find(pv.name);
  if (!v) {
    auto fresh = std::make_unique<Value>();
    fresh->name = std::move(pv.name);
    v = key.values.add(std::move(fresh));
  }
  v->type = pv.type;
  v->data = std::move(pv.data);
}

// Two spaces in a row give an empty token. At least one token always results, so apply_line can
// read tok[0]. The tokens point into `line` and last no longer than its text.
void split(std::string_view line, std::vector<std::string_view>& tok) {
  tok.clear();
  size_t start = 0;
  for (;;) {
    size_t sp = line.find(' ', start);
    tok.push_back(line.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
    if (sp == std::string_view::npos) break;
    start = sp + 1;
  }
}

// One line; `current` is the snapshot key that V lines belong to.
void apply_line(const std::vector<std::string_view>& tok, Key& root, Key*& current) {
  // Returns without touching `current`, so a run of V lines lands on the same key.
  if (tok[0] == "V") {
    ParsedValue v;
    if (current && get_value(tok, 1, v)) store_value(*current, std::move(v));
    return;
  }
  Key* snapshot_key = nullptr;
  uint64_t time = 0;
  Path path;
  if (tok[0].size() == 1 && tok.size() >= 3 && get_number(tok[1], time) && get_path(tok[2], path)) {
    switch (tok[0][0]) {
      case 'K':
        if (tok.size() == 3) {
          // Parents are not touched here, since a snapshot gives their times in K lines of their
          // own.
          snapshot_key = make_key(root, path, time, false);
          // make_key leaves the time of an existing key alone, and the root already exists, so the
          // time is set here explicitly.
          snapshot_key->written = time;
        }
        break;
      case 'N':
        if (tok.size() == 3) make_key(root, path, time, true)->written = time;
        break;
      case 'S': {
        ParsedValue v;
        // The value is decoded before make_key runs, so a damaged S line does not create keys.
        if (!get_value(tok, 3, v)) break;
        Key* k = make_key(root, path, time, true);
        store_value(*k, std::move(v));
        k->written = time;
        break;
      }
      case 'U': {
        std::u16string name;
        Key* k = find_key(root, path, path.size());
        // The removal comes last in the condition, so the key's time moves only when a value
        // really went away.
        if (k && tok.size() == 4 && !tok[3].empty() && tok[3][0] == '=' && get_text(tok[3].substr(1), name) &&
            k->values.remove(name))
          k->written = time;
        break;
      }
      case 'R': {
        // The root has no parent, so an R record for it is ignored; that also keeps path.back()
        // from running on an empty path.
        Key* parent = path.empty() ? nullptr : find_key(root, path, path.size() - 1);
        if (tok.size() == 3 && parent && parent->subkeys.remove(path.back())) parent->written = time;
        break;
      }
      case 'C': {
        Key* k = find_key(root, path, path.size());
        if (tok.size() == 3 && k) {
          k->subkeys.clear();
          k->values.clear();
          k->written = time;
        }
        break;
      }
      default:
        break;
    }
  }
  // Null unless this line was a valid K. The values after a damaged K line are therefore dropped
  // instead of landing on the previous key.
  current = snapshot_key;
}

// Values must directly follow their K line, so they are written before the subkeys. `path` serves
// as a shared stack and is back to its starting content on return. Items go out in creation order,
// which reading the lines again restores.
void put_key(std::string& out, const Key& k, Path& path) {
  out += "K ";
  out += std::to_string(k.written);
  out += ' ';
  put_path(out, path);
  out += '\n';
  for (size_t i = 0; i < k.values.size(); ++i) {
    const Value& v = *k.values.at(i);
    out += "V ";
    put_value(out, v.name, v.type, v.data);
    out += '\n';
  }
  for (size_t i = 0; i < k.subkeys.size(); ++i) {
    const Key& sub = *k.subkeys.at(i);
    path.push_back(sub.name);
    put_key(out, sub, path);
    path.pop_back();
  }
}

// "<letter> <now> <path>", the start of every change record.
std::string op_head(char letter, const Path& path) {
  std::string out(1, letter);
  out += ' ';
  out += std::to_string(filetime_now());
  out += ' ';
  put_path(out, path);
  return out;
}

// ---- The file ---------------------------------------------------------------

std::string make_nonce() {
  uint64_t n = 0;
  // GRND_NONBLOCK makes the call fail instead of waiting for entropy. The fallback mixes clock,
  // process id and a counter, and the counter separates calls that see the same clock value.
  if (getrandom(&n, sizeof n, GRND_NONBLOCK) != ssize_t(sizeof n)) {
    static std::atomic<uint64_t> counter{0};
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    n = (uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec)) ^ (uint64_t(getpid()) << 40) ^ ++counter;
  }
  std::string s;
  // Shifts from 60 down to 0 in steps of 4 give 16 digits, leading zeros kept.
  for (int shift = 60; shift >= 0; shift -= 4) s += kHex[(n >> shift) & 15];
  return s;
}

// Both a header read from disk and one kept after writing a snapshot pass through here, so the two
// compare equal.
std::string first_line(std::string_view text) {
  text = text.substr(0, kHeadBytes);
  return std::string(text.substr(0, text.find('\n')));
}

// A failed read and an empty file both give an empty header.
std::string read_header(int fd) {
  char buf[kHeadBytes];
  ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  return first_line(std::string_view(buf, n > 0 ? size_t(n) : 0));
}

// The snapshot size named by a header, or 0.
size_t header_base(std::string_view head) {
  // The size follows the last space: a header ending in " 5000" gives 5000. With 0, commit allows
  // the file just kLogSlack bytes before it writes a snapshot.
  size_t sp = head.rfind(' ');
  size_t base = 0;
  if (head.substr(0, kMagic.size()) != kMagic || sp == std::string_view::npos || !get_number(head.substr(sp + 1), base))
    return 0;
  return base;
}

// Succeeds only with the full range. Reaching the end of the file early counts as failure; an
// empty range succeeds without reading.
bool read_range(int fd, off_t from, off_t to, std::string& out) {
  out.clear();
  if (to <= from) return true;
  out.resize(size_t(to - from));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t r = ::pread(fd, out.data() + done, out.size() - done, from + off_t(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += size_t(r);
  }
  return true;
}

// Repeats after short writes and interrupted calls. On failure part of the data may already be in
// the file, which is why commit truncates afterwards.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t w = ::write(fd, data.data(), data.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data.remove_prefix(size_t(w));
  }
  return true;
}

int64_t mtime_of(const struct stat& st) { return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

}  // namespace

uint64_t filetime_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Converts to 100 ns steps and adds the distance from 1601 to 1970. One second and 500 ns after
  // 1970 gives 10000005 plus that constant.
  return uint64_t(ts.tv_sec) * 10000000u + uint64_t(ts.tv_nsec) / 100u + 116444736000000000ull;
}

std::string serialize(const Key& root, std::string_view nonce) {
  // The body is built first because the header states its size in bytes, the header line not
  // included.
  std::string body;
  Path path;
  put_key(body, root, path);
  std::string out(kMagic);
  out += ' ';
  out += nonce;
  out += ' ';
  out += std::to_string(body.size());
  out += '\n';
  return out + body;
}

// The result is the offset just past the last newline: "N 5 \A" with its newline, followed by an
// unfinished "N 6", returns 7. A header line passes through without effect because its first word
// is longer than one letter.
size_t apply_records(std::string_view text, Key& root) {
  std::vector<std::string_view> tok;
  Key* current = nullptr;
  size_t pos = 0;
  for (;;) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) break;
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.empty()) continue;
    split(line, tok);
    apply_line(tok, root, current);
  }
  return pos;
}

std::string op_new_key(const Path& path) { return op_head('N', path) + '\n'; }

std::string op_set_value(const Path& path, std::u16string_view name, DWORD type, std::string_view data) {
  std::string out = op_head('S', path);
  out += ' ';
  put_value(out, name, type, data);
  return out + '\n';
}

std::string op_delete_value(const Path& path, std::u16string_view name) {
  std::string out = op_head('U', path);
  out += " =";
  put_text(out, name, false);
  return out + '\n';
}

std::string op_remove_key(const Path& path) { return op_head('R', path) + '\n'; }
std::string op_clear_key(const Path& path) { return op_head('C', path) + '\n'; }

std::string HiveFile::data_path(const std::string& dir) const { return dir + "/" + stem_ + ".reg"; }
std::string HiveFile::lock_path(const std::string& dir) const { return dir + "/" + stem_ + ".lock"; }

// Runs without the file lock. The header comes last, so the file is read only when the stat data
// already match.
bool HiveFile::unchanged(const std::string& path) const {
  if (!known_) return false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file matches a cache that recorded it as missing; other open errors lead to a
  // reload.
  if (fd < 0) return !present_ && errno == ENOENT;
  struct stat st;
  bool same = present_ && ::fstat(fd, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_ && st.st_size == size_ &&
              mtime_of(st) == mtime_ns_ && read_header(fd) == header_;
  ::close(fd);
  return same;
}

void HiveFile::refresh(const std::string& dir, bool locked) {
  std::string path = data_path(dir);
  if (unchanged(path)) return;
  // Changes are read under the shared lock, so no writer is half way.
  std::optional<FileLock> shared;
  // A caller with the exclusive lock already keeps writers out, so no second lock is taken.
  if (!locked) shared.emplace(lock_path(dir), FileLock::Shared);
  load(path);
}

void HiveFile::load(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Without a file the hive is an empty tree, and `present_` being false makes the first commit
  // write a whole snapshot.
  if (fd < 0) {
    root_ = std::make_unique<Key>();
    known_ = true;
    present_ = false;
    return;
  }
  struct stat st;
  std::string head, text;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) head = read_header(fd);
  // The same file with lines added: read only those.
  bool grown = ok && known_ && present_ && st.st_dev == dev_ && st.st_ino == ino_ && head == header_ &&
               st.st_size >= parsed_;
  // Continues at parsed_, not size_. With parsed_ 900 and size_ 910, the 10 bytes of an unfinished
  // line are read again together with whatever completes them.
  off_t from = grown ? parsed_ : 0;
  ok = ok && read_range(fd, from, st.st_size, text);
  ::close(fd);
  // When the file has merely grown, the new lines apply on top of the cached tree and base_ stays,
  // as the header is the same.
  if (!grown) {
    root_ = std::make_unique<Key>();
    base_ = header_base(head);
  }
  if (!ok) {
    // Unreadable reads as empty, and is looked at again next time.
    root_ = std::make_unique<Key>();
    known_ = false;
    return;
  }
  // Falls short of size_ when the text ends without a newline; commit cuts that tail off before it
  // appends.
  parsed_ = from + off_t(apply_records(text, *root_));
  known_ = true;
  present_ = true;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  size_ = st.st_size;
  mtime_ns_ = mtime_of(st);
  header_ = head;
}

bool HiveFile::commit(const std::string& dir, const std::string& op) {
  std::string path = data_path(dir);
  // The tree changes before the file does. The snapshot paths below depend on that, as they write
  // the tree and not `op`; the failure paths invalidate the cache because the tree may then be
  // ahead of the file.
  apply_records(op, *root_);
  // With a base of 100000 bytes, records are appended until the file would pass 2 * 100000 + 65536
  // = 265536 bytes.
  if (!known_ || !present_ || size_t(parsed_) + op.size() > 2 * base_ + kLogSlack) return save_snapshot(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return save_snapshot(path);
  // A line cut short by a crash goes before the new one is added.
  struct stat st;
  // The unfinished tail must go first, or the new record would join it into one damaged line.
  bool ok = (size_ == parsed_ || ::ftruncate(fd, parsed_) == 0) && write_all(fd, op) && ::fstat(fd, &st) == 0;
  if (!ok) {
    bool cut = ::ftruncate(fd, parsed_) == 0;  // else the next writer cuts it
    (void)cut;
    ::close(fd);
    invalidate();
    return false;
  }
  ::close(fd);
  // Recording the new size and time lets the next refresh keep the tree without rereading this
  // change. An append leaves the device, inode and header as they were.
  size_ = parsed_ = st.st_size;
  mtime_ns_ = mtime_of(st);
  return true;
}

bool HiveFile::save_snapshot(const std::string& path) {
  std::string text = serialize(*root_, make_nonce());
  struct stat st;
  // The stat comes after the write, since replacing the file gives it a new inode.
  if (!write_file_atomic(path, text) || ::stat(path.c_str(), &st) != 0) {
    invalidate();
    return false;
  }
  known_ = true;
  present_ = true;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  size_ = parsed_ = st.st_size;
  mtime_ns_ = mtime_of(st);
  header_ = first_line(text);
  base_ = header_base(header_);
  return true;
}

}  // namespace velk::reg
