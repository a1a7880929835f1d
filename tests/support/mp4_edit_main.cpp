// velk-mp4-edit: the MP4 test edits from the command line.
//   velk-mp4-edit scramble|unscramble|widen IN OUT
//   velk-mp4-edit minor IN OUT VERSION
//   velk-mp4-edit repack IN OUT 1|2
//   velk-mp4-edit filler IN OUT SIZE [every]
//   velk-mp4-edit cut IN OUT FRACTION
//   velk-mp4-edit tracks IN OUT COUNT
//   velk-mp4-edit hostile IN DIR        (one file per case, named by it)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_bytes.h"
#include "mp4_edit.h"

using namespace velktest::mp4;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: velk-mp4-edit scramble|unscramble|widen IN OUT\n"
               "       velk-mp4-edit minor IN OUT VERSION | repack IN OUT 1|2 | filler IN OUT SIZE [every]\n"
               "       velk-mp4-edit cut IN OUT FRACTION | tracks IN OUT COUNT | hostile IN DIR\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string op = argv[1];
  const Bytes in = velktest::LoadFileBytes(argv[2]);
  if (in.empty()) {
    std::fprintf(stderr, "velk-mp4-edit: cannot read %s\n", argv[2]);
    return 1;
  }
  if (op == "hostile") {
    for (const Case& c : HostileCases(in))
      if (!velktest::SaveFileBytes(std::string(argv[3]) + "/" + c.name + ".mp4", c.bytes)) return 1;
    return 0;
  }
  const char* arg = argc > 4 ? argv[4] : nullptr;
  std::string why;
  Bytes out;
  if (op == "scramble") {
    out = Scramble(in);
  } else if (op == "unscramble") {
    out = Unscramble(in);
  } else if (op == "widen") {
    out = Widen(in, &why);
  } else if (op == "minor" && arg) {
    out = SetMinorVersion(in, uint32_t(std::strtoul(arg, nullptr, 0)));
  } else if (op == "repack" && arg) {
    out = RepackNalLengths(in, std::atoi(arg), &why);
  } else if (op == "filler" && arg) {
    const bool every = argc > 5 && std::strcmp(argv[5], "every") == 0;
    out = InsertFillers(in, uint32_t(std::atoi(arg)), every ? FillerAt::EverySample : FillerAt::FirstSample, &why);
  } else if (op == "cut" && arg) {
    out = Cut(in, std::atof(arg));
  } else if (op == "tracks" && arg) {
    out = CopyTracks(in, std::atoi(arg), &why);
  } else {
    return Usage();
  }
  if (out.empty()) {
    std::fprintf(stderr, "velk-mp4-edit: %s failed%s%s\n", op.c_str(), why.empty() ? "" : ": ", why.c_str());
    return 1;
  }
  return velktest::SaveFileBytes(argv[3], out) ? 0 : 1;
}
