// A second process for the file tests.
//   open <path> <r|w|rw> <share bits>     exit 0 when CreateFileW opens the file, else its error
//   profile <file> <section> <prefix> <n> writes keys <prefix>0..<prefix>n-1 one call at a time
#include <cstdlib>
#include <string>

#include "core/text.h"
#include "windows.h"

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  std::string cmd = argv[1];
  if (cmd == "open" && argc == 5) {
    std::u16string path = velk::to_utf16(argv[2]);
    std::string mode = argv[3];
    DWORD access = (mode.find('r') != std::string::npos ? GENERIC_READ : 0) |
                   (mode.find('w') != std::string::npos ? GENERIC_WRITE : 0);
    HANDLE h = CreateFileW(path.c_str(), access, DWORD(atoi(argv[4])), nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return int(GetLastError() & 0xFF);
    CloseHandle(h);
    return 0;
  }
  if (cmd == "profile" && argc == 6) {
    std::u16string file = velk::to_utf16(argv[2]), section = velk::to_utf16(argv[3]);
    int n = atoi(argv[5]);
    for (int i = 0; i < n; ++i) {
      std::u16string key = velk::to_utf16(std::string(argv[4]) + std::to_string(i));
      std::u16string value = velk::to_utf16(std::to_string(i));
      if (!WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), file.c_str())) return 1;
    }
    return 0;
  }
  return 100;
}
