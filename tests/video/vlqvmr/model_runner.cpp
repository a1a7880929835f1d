// Runs the plain rows of the renderer kernels for the numpy model: one job
// a line on stdin,
//   name width rows matrix tableStudio key tolerance alpha in out [dither]
// ("DitherTable rows 0 seed ..." writes a table built from that seed)
// with frames as their planes back to back, rows without slack. Prints
// "ok" or the failure a line for each job.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "kernel_cases.h"
#include "vlqvmr_convert.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(f), {}};
}

size_t Bytes(const std::vector<vmrtest::PlaneShape>& planes) {
  size_t n = 0;
  for (const auto& p : planes) n += size_t(p.rowBytes) * p.rows;
  return n;
}

void RunJob(const std::string& line) {
  std::istringstream s(line);
  std::string name, in, out, dither;
  int w, h, tableStudio;
  uint32_t matrix, key, tol;
  int32_t alpha;
  if (!(s >> name >> w >> h >> matrix >> tableStudio >> std::hex >> key >> tol >> std::dec >> alpha >> in >> out))
    throw std::runtime_error("bad job: " + line);
  s >> dither;
  if (name == "DitherTable") {  // rows in `width`, the seed in `matrix`
    std::vector<uint16_t> t(size_t(w) * 32);
    vlqvmr::BuildDitherTable(t.data(), w, matrix);
    std::ofstream f(out, std::ios::binary);
    f.write(reinterpret_cast<const char*>(t.data()), std::streamsize(t.size() * 2));
    if (!f) throw std::runtime_error("cannot write " + out);
    return;
  }
  const vmrtest::Kernel& k = vmrtest::Find(name);
  const auto ip = vmrtest::Planes(k.in, w, h), op = vmrtest::Planes(k.out, w, h);
  std::vector<uint8_t> src = ReadFile(in);
  if (src.size() != Bytes(ip)) throw std::runtime_error("input size of " + in);
  std::vector<uint8_t> dst(Bytes(op), 0);
  std::vector<uint8_t> table;
  vmrtest::Params p;
  p.coeffs = vlqvmr::KeyCoeffs(matrix, tableStudio != 0);
  p.key = key;
  p.tolerance = tol;
  p.alpha = alpha;
  if (!dither.empty()) {
    table = ReadFile(dither);
    p.dither = reinterpret_cast<const uint16_t*>(table.data());
  }
  vmrtest::Io io{};
  size_t off = 0;
  for (size_t i = 0; i < ip.size(); ++i, off += size_t(ip[i - 1].rowBytes) * ip[i - 1].rows) {
    io.in[i] = src.data() + off;
    io.inStride[i] = ip[i].rowBytes;
  }
  off = 0;
  for (size_t i = 0; i < op.size(); ++i, off += size_t(op[i - 1].rowBytes) * op[i - 1].rows) {
    io.out[i] = dst.data() + off;
    io.outStride[i] = op[i].rowBytes;
  }
  k.run(io, w, h, p, &vlqvmr::PlainKernelRows());
  std::ofstream f(out, std::ios::binary);
  f.write(reinterpret_cast<const char*>(dst.data()), std::streamsize(dst.size()));
  if (!f) throw std::runtime_error("cannot write " + out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const std::string a = argv[1];
    if (a == "--help" || a == "-h") {
      std::printf("usage: %s < jobs\n  each line: name width rows matrix tableStudio key tolerance alpha in out "
                  "[dither]\n",
                  argv[0]);
      return 0;
    }
    std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[1]);
    return 2;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    try {
      RunJob(line);
      std::cout << "ok" << std::endl;
    } catch (const std::exception& e) {
      std::cout << "error " << e.what() << std::endl;
    }
  }
  return 0;
}
