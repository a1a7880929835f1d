/*
 * Chooses one directory as the runtime root, caches it under a lock and rewrites Windows paths to
 * lie below it. The other functions reach the root through runtime_root(), which settles it on
 * first use, or through VelkSetRuntimeRoot, which replaces it and then raises the generation. The
 * two exported getters copy results into caller buffers.
 */
#include "core/root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "core/text.h"
#include "velk_platform.h"

namespace velk {
namespace {

std::mutex g_root_lock;
std::string g_root;  // empty until first use
std::atomic<unsigned> g_generation{1};

std::string default_root() {
  const char* env = getenv("VELK_ROOT");
  if (env && *env) return env;
  const char* home = getenv("HOME");
  std::string h = home && *home ? home : "/tmp";
  return h + "/.local/share/velk";
}

std::string absolute(std::string p) {
  if (!p.empty() && p[0] != '/') {
    char cwd[4096];
    // A relative root is pinned to the current directory now, so a later chdir does not move it.
    if (getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
  }
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

bool make_dirs(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t pos = 0;
  // Searching from pos + 1 skips a leading slash: "/a/b" creates "/a" here and "/a/b" after the
  // loop. EEXIST is accepted because another process may create the same folder meanwhile; the
  // final stat confirms that it is a directory.
  while ((pos = path.find('/', pos + 1)) != std::string::npos) {
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string runtime_root() {
  std::lock_guard<std::mutex> g(g_root_lock);
  if (g_root.empty()) {
    g_root = absolute(default_root());
    make_dirs(g_root);
  }
  return g_root;
}

unsigned runtime_root_generation() { return g_generation.load(); }

std::string root_subdir(std::string_view sub) {
  std::string p = runtime_root() + "/" + std::string(sub);
  make_dirs(p);
  return p;
}

std::string map_path(std::string_view in) {
  std::string p(in);
  for (auto& c : p)
    if (c == '\\') c = '/';
  // Win32 device-path prefix "//?/" or "//./".
  if (p.size() >= 4 && p[0] == '/' && p[1] == '/' && (p[2] == '?' || p[2] == '.') && p[3] == '/') p = p.substr(4);
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) {
    // Setting bit 0x20 lowers an ASCII letter: 'C' (0x43) becomes 'c' (0x63).
    char drive = char(p[0] | 0x20);
    std::string rest = p.substr(2);
    while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    std::string out = runtime_root() + "/" + drive;
    if (!rest.empty()) out += "/" + rest;
    else make_dirs(out);
    return out;
  }
  if (p.size() > 2 && p[0] == '/' && p[1] == '/') {
    return runtime_root() + "/unc/" + p.substr(2);
  }
  return p;
}

std::string map_path(const char16_t* path) { return map_path(to_utf8(path)); }

}  // namespace velk

using namespace velk;

EXTERN_C size_t VelkGetRuntimeRoot(char* buf, size_t size) {
  std::string r = runtime_root();
  if (buf && size) {
    // At most size - 1 bytes are copied, leaving room for the terminator. The full length is
    // returned either way, so a result of size or more means the text was cut.
    size_t n = r.size() < size - 1 ? r.size() : size - 1;
    memcpy(buf, r.data(), n);
    buf[n] = 0;
  }
  return r.size();
}

EXTERN_C void VelkSetRuntimeRoot(const char* path) {
  {
    std::lock_guard<std::mutex> g(g_root_lock);
    g_root = path && *path ? absolute(path) : absolute(default_root());
    make_dirs(g_root);
  }
  // Raised after the new root is in place, so whoever sees the new number also gets the new root.
  g_generation.fetch_add(1);
}

EXTERN_C size_t VelkMapPath(LPCWSTR path, char* buf, size_t size) {
  std::string r = map_path(path);
  if (buf && size) {
    size_t n = r.size() < size - 1 ? r.size() : size - 1;
    memcpy(buf, r.data(), n);
    buf[n] = 0;
  }
  return r.size();
}
