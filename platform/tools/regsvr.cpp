// Stand-in for regsvr32: loads a module and calls DllRegisterServer, or
// DllUnregisterServer with /u, against the current runtime root.
#include <cstdio>
#include <cstring>

#include "windows.h"

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  fprintf(stderr, "velk-regsvr: not built yet\n");
  return 1;
}
