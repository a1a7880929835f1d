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

#include "core/filelock.h"
#include "winreg.h"

namespace velk::reg {
namespace {

constexpr std::string_view kMagic = "velk-registry 1";
constexpr char kHex[] = "0123456789abcdef";

bool is_high(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool is_string_type(DWORD t) { return t == REG_SZ || t == REG_EXPAND_SZ || t == REG_MULTI_SZ; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes `s` with every space, control character, '%', unpaired surrogate
// (and '\' inside a key path) as %XXXX; the rest as UTF-8.
void put_text(std::string& out, std::u16string_view s, bool path) {
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (is_high(c) && i + 1 < s.size() && is_low(s[i + 1])) {
      out += to_utf8(s.substr(i, 2));
      ++i;
      continue;
    }
    bool plain = c > 0x20 && c != 0x7F && c != u'%' && !(path && c == u'\\') && !is_high(c) && !is_low(c);
    if (!plain) {
      out += '%';
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 15];
    } else if (c < 0x80) {
      out += char(c);
    } else {
      out += to_utf8(s.substr(i, 1));
    }
  }
}

bool get_text(std::string_view in, std::u16string& out) {
  out.clear();
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] == '%') {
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
      size_t j = in.find('%', i);
      if (j == std::string_view::npos) j = in.size();
      out += to_utf16(in.substr(i, j - i));
      i = j;
    }
  }
  return true;
}

// String data of even length is written as text, anything else as hex.
void put_data(std::string& out, DWORD type, const std::string& data) {
  if (is_string_type(type) && data.size() % 2 == 0) {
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

template <class T>
bool get_number(std::string_view s, T& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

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

void put_key(std::string& out, const Key& k, std::string& path) {
  out += "K ";
  out += std::to_string(k.written);
  out += ' ';
  out += path.empty() ? "\\" : path;
  out += '\n';
  for (size_t i = 0; i < k.values.size(); ++i) {
    const Value& v = *k.values.at(i);
    out += "V ";
    out += std::to_string(v.type);
    out += ' ';
    out += std::to_string(v.data.size());
    out += " =";
    put_text(out, v.name, false);
    out += ' ';
    put_data(out, v.type, v.data);
    out += '\n';
  }
  for (size_t i = 0; i < k.subkeys.size(); ++i) {
    const Key& sub = *k.subkeys.at(i);
    size_t len = path.size();
    path += '\\';
    put_text(path, sub.name, true);
    put_key(out, sub, path);
    path.resize(len);
  }
}

// "K <time> \a\b": finds or makes the key; null when the line is damaged.
Key* parse_key(const std::vector<std::string_view>& tok, Key& root) {
  uint64_t written = 0;
  if (tok.size() != 3 || !get_number(tok[1], written) || tok[2].empty() || tok[2][0] != '\\') return nullptr;
  Key* k = &root;
  std::string_view rest = tok[2].substr(1);
  std::u16string name;
  size_t depth = 0;
  while (!rest.empty()) {
    size_t sep = rest.find('\\');
    std::string_view seg = rest.substr(0, sep);
    rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
    if (seg.empty() || !get_text(seg, name) || name.empty() || name.size() > kMaxKeyName ||
        name.find(u'\\') != std::u16string::npos || ++depth > kMaxDepth)
      return nullptr;
    Key* child = k->subkeys.find(name);
    if (!child) {
      auto fresh = std::make_unique<Key>();
      fresh->name = name;
      fresh->written = written;
      child = k->subkeys.add(std::move(fresh));
    }
    k = child;
  }
  k->written = written;
  return k;
}

void parse_value(const std::vector<std::string_view>& tok, Key& key) {
  DWORD type = 0;
  size_t size = 0;
  if (tok.size() != 5 || !get_number(tok[1], type) || !get_number(tok[2], size) || tok[3].empty() || tok[3][0] != '=')
    return;
  std::u16string name;
  std::string data;
  if (!get_text(tok[3].substr(1), name) || !get_data(tok[4], data) || data.size() != size) return;
  Value* v = key.values.find(name);
  if (!v) {
    auto fresh = std::make_unique<Value>();
    fresh->name = std::move(name);
    v = key.values.add(std::move(fresh));
  }
  v->type = type;
  v->data = std::move(data);
}

std::string make_nonce() {
  uint64_t n = 0;
  if (getrandom(&n, sizeof n, GRND_NONBLOCK) != ssize_t(sizeof n)) {
    static std::atomic<uint64_t> counter{0};
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    n = (uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec)) ^ (uint64_t(getpid()) << 40) ^ ++counter;
  }
  std::string s;
  for (int shift = 60; shift >= 0; shift -= 4) s += kHex[(n >> shift) & 15];
  return s;
}

// The header line as compared on revalidation (at most kHeadBytes of it).
constexpr size_t kHeadBytes = 128;
std::string first_line(std::string_view text) {
  text = text.substr(0, kHeadBytes);
  return std::string(text.substr(0, text.find('\n')));
}

bool read_fd(int fd, std::string& out, size_t limit) {
  out.clear();
  char buf[65536];
  while (out.size() < limit) {
    ssize_t r = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) break;
    out.append(buf, size_t(r));
  }
  return true;
}

int64_t mtime_of(const struct stat& st) { return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

}  // namespace

uint64_t filetime_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return uint64_t(ts.tv_sec) * 10000000u + uint64_t(ts.tv_nsec) / 100u + 116444736000000000ull;
}

std::string serialize(const Key& root, std::string_view nonce) {
  std::string out(kMagic);
  out += ' ';
  out += nonce;
  out += '\n';
  std::string path;
  put_key(out, root, path);
  return out;
}

void parse(std::string_view text, Key& root) {
  std::vector<std::string_view> tok;
  Key* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (line.empty()) continue;
    split(line, tok);
    if (tok[0] == "K") current = parse_key(tok, root);
    else if (tok[0] == "V" && current) parse_value(tok, *current);
  }
}

std::string HiveFile::data_path(const std::string& dir) const { return dir + "/" + stem_ + ".reg"; }
std::string HiveFile::lock_path(const std::string& dir) const { return dir + "/" + stem_ + ".lock"; }

void HiveFile::reset_tree() { root_ = std::make_unique<Key>(); }

void HiveFile::invalidate() { known_ = false; }

void HiveFile::refresh(const std::string& dir) {
  std::string path = data_path(dir);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (!known_ || present_) {
      reset_tree();
      known_ = true;
      present_ = false;
    }
    return;
  }
  // Files are only ever replaced whole, so everything read through this
  // descriptor belongs to one version.
  struct stat st;
  std::string head;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    char buf[kHeadBytes];
    ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    head = first_line(std::string_view(buf, n > 0 ? size_t(n) : 0));
  }
  if (ok && known_ && present_ && st.st_dev == dev_ && st.st_ino == ino_ && st.st_size == size_ &&
      mtime_of(st) == mtime_ns_ && head == header_) {
    ::close(fd);
    return;
  }
  std::string text;
  ok = ok && ::lseek(fd, 0, SEEK_SET) == 0 && read_fd(fd, text, size_t(st.st_size));
  ::close(fd);
  auto fresh = std::make_unique<Key>();
  if (ok) parse(text, *fresh);
  root_ = std::move(fresh);
  // An unreadable file reads as empty and is looked at again next time.
  known_ = ok;
  present_ = true;
  if (!ok) return;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  size_ = st.st_size;
  mtime_ns_ = mtime_of(st);
  header_ = first_line(text);
}

bool HiveFile::save(const std::string& dir) {
  std::string text = serialize(*root_, make_nonce());
  std::string path = data_path(dir);
  struct stat st;
  if (!write_file_atomic(path, text) || ::stat(path.c_str(), &st) != 0) {
    invalidate();
    return false;
  }
  known_ = true;
  present_ = true;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  size_ = st.st_size;
  mtime_ns_ = mtime_of(st);
  header_ = first_line(text);
  return true;
}

}  // namespace velk::reg
