// A second process for the cross-process tests, driven one command per line
// on stdin; each command answers one line on stdout.
//
//   mutex NAME        create/open the named mutex      -> "ok <last error>"
//   take MS           wait on it                        -> "<WAIT_* code>"
//   give              release it                        -> "<BOOL> <last error>"
//   contend N         N times: take, add 1 to the int at the start of the
//                     current memory, give              -> "done"
//   attach NAME SIZE  attach a shared section (image "initial")
//                                                       -> "ok" / "fail <error>"
//   detach            detach it                         -> "ok"
//   map NAME SIZE     create a named memory mapping, map it
//                                                       -> "ok <last error>" / "fail <error>"
//   openmap NAME      open a named mapping, map it      -> "ok" / "fail <error>"
//   write TEXT        copy TEXT to the current memory   -> "ok"
//   read              the text in the current memory    -> "<text>"
//   quit              exit at once, closing nothing     -> (no answer)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "shared_counter.h"
#include "velk_shared.h"
#include "windows.h"

namespace {

// Large enough for every section size used.
const char kImage[65536] = "initial";

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

int main() {
  HANDLE mutex = nullptr;
  HANDLE mapping = nullptr;
  void* section = nullptr;
  char* mem = nullptr;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, arg;
    in >> cmd;
    std::ostringstream out;
    if (cmd == "mutex") {
      in >> arg;
      mutex = CreateMutexW(nullptr, FALSE, wide(arg).c_str());
      out << (mutex ? "ok " : "fail ") << GetLastError();
    } else if (cmd == "take") {
      DWORD ms = 0;
      in >> ms;
      out << WaitForSingleObject(mutex, ms);
    } else if (cmd == "give") {
      BOOL ok = ReleaseMutex(mutex);
      out << ok << " " << (ok ? 0 : GetLastError());
    } else if (cmd == "contend") {
      int n = 0;
      in >> n;
      bool ok = true;
      for (int i = 0; i < n && ok; ++i) ok = add_one_under(mutex, mem);
      out << (ok ? "done" : "failed");
    } else if (cmd == "attach") {
      size_t size = 0;
      in >> arg >> size;
      section = VelkSharedSectionAttach(arg.c_str(), kImage, size);
      if (section) mem = static_cast<char*>(section);
      out << (section ? "ok" : "fail ") << (section ? "" : std::to_string(GetLastError()));
    } else if (cmd == "detach") {
      VelkSharedSectionDetach(section);
      section = nullptr;
      mem = nullptr;
      out << "ok";
    } else if (cmd == "map" || cmd == "openmap") {
      DWORD size = 0;
      in >> arg >> size;
      mapping = cmd == "map"
                    ? CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, wide(arg).c_str())
                    : OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, wide(arg).c_str());
      DWORD err = GetLastError();
      if (mapping) mem = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
      if (!mapping || !mem) out << "fail " << GetLastError();
      else if (cmd == "map") out << "ok " << err;
      else out << "ok";
    } else if (cmd == "write") {
      std::getline(in >> std::ws, arg);
      strcpy(mem, arg.c_str());
      out << "ok";
    } else if (cmd == "read") {
      out << mem;
    } else if (cmd == "quit") {
      std::exit(0);
    } else {
      out << "unknown " << cmd;
    }
    std::cout << out.str() << std::endl;
  }
  if (section) VelkSharedSectionDetach(section);
  if (mem && mapping) UnmapViewOfFile(mem);
  if (mapping) CloseHandle(mapping);
  if (mutex) CloseHandle(mutex);
  return 0;
}
