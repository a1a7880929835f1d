// velk-ts-edit: the TS test edits from the command line.
//   velk-ts-edit 204 IN OUT [parity]   (tails of 0xFF unless parity)
//   velk-ts-edit drop IN OUT           (a video packet out of a PES under 32 KiB)
//   velk-ts-edit cut IN OUT BYTES
//   velk-ts-edit hostile IN DIR        (one file per case, named by it)
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ts_edit.h"

using namespace velktest::ts;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: velk-ts-edit 204 IN OUT [parity] | drop IN OUT | cut IN OUT BYTES | hostile IN DIR\n");
  return 2;
}

// A case name as a file name: letters and digits, '_' for the rest.
std::string FileName(const std::string& name) {
  std::string out;
  for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string op = argv[1];
  const Bytes in = Load(argv[2]);
  if (in.empty()) {
    std::fprintf(stderr, "velk-ts-edit: cannot read %s\n", argv[2]);
    return 1;
  }
  if (op == "hostile") {
    for (const Case& c : HostileCases(in))
      if (!Save(std::string(argv[3]) + "/" + FileName(c.name) + ".ts", c.bytes)) return 1;
    return 0;
  }
  Bytes out;
  if (op == "204") {
    out = To204(in, argc > 4 && std::strcmp(argv[4], "parity") == 0 ? Tail::Parity : Tail::Ones);
  } else if (op == "drop") {
    Drop d;
    if (!ChooseDrop(in, VideoPid(in), &d)) {
      std::fprintf(stderr, "velk-ts-edit: no video PES to drop a packet from\n");
      return 1;
    }
    std::printf("dropped packet %zu of PES %zu\n", d.packet, d.pes);
    out = DropPacket(in, d.packet);
  } else if (op == "cut" && argc > 4) {
    out = Cut(in, size_t(std::strtoull(argv[4], nullptr, 0)));
  } else {
    return Usage();
  }
  return Save(argv[3], out) ? 0 : 1;
}
