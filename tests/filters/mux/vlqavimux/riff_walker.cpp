/*
 * Reads an AVI into memory, flattens its RIFF tree into one list of chunks in file order, and
 * cross-checks the indexes against that list. WalkAvi runs the recursive walk over each RIFF
 * first, then maps file positions to chunks, then follows the super indexes, standard indexes and
 * idx1 back to the data chunks. The first problem met ends the later stages and its text lands in
 * the error field; an empty error means no check failed. The lookup methods work on the finished
 * list, and WalkAvi uses them itself while checking.
 */
#include "riff_walker.h"

#include <fstream>
#include <map>
#include <sstream>

namespace avitest {

// Little-endian read at an absolute file position. Past the end it yields 0 instead of failing, so
// index fields can be read without a bounds check at each call.
uint32_t AviFileInfo::U32(uint64_t p) const {
  if (p + 4 > bytes.size()) return 0;
  return uint32_t(bytes[p]) | uint32_t(bytes[p + 1]) << 8 | uint32_t(bytes[p + 2]) << 16 | uint32_t(bytes[p + 3]) << 24;
}

uint16_t AviFileInfo::U16(uint64_t p) const {
  if (p + 2 > bytes.size()) return 0;
  return uint16_t(bytes[p] | bytes[p + 1] << 8);
}

// A LIST matches by its type as well, so "movi" finds the list holding the data. nth counts from 0
// and drops only on a match, because && skips the decrement otherwise. The pointer refers into
// chunks and lasts only as long as that vector is left unchanged.
const Chunk* AviFileInfo::Find(const std::string& id, int nth) const {
  for (const Chunk& c : chunks)
    if ((c.id == id || (c.id == "LIST" && c.type == id)) && nth-- == 0) return &c;
  return nullptr;
}

int AviFileInfo::Count(const std::string& id) const {
  int n = 0;
  for (const Chunk& c : chunks) n += c.id == id || (c.id == "LIST" && c.type == id);
  return n;
}

static bool IsData(const std::string& id) {
  return id.size() == 4 && isdigit(id[0]) && isdigit(id[1]) &&
         (id.substr(2) == "db" || id.substr(2) == "dc" || id.substr(2) == "wb");
}

// The first two characters of the id are the stream number in decimal: "01wb" belongs to stream 1.
std::vector<const Chunk*> AviFileInfo::Data(int stream) const {
  std::vector<const Chunk*> out;
  for (const Chunk& c : chunks)
    if (IsData(c.id) && (c.id[0] - '0') * 10 + (c.id[1] - '0') == stream) out.push_back(&c);
  return out;
}

namespace {

std::string Tag(const AviFileInfo& f, uint64_t p) {
  if (p + 4 > f.bytes.size()) return "";
  return std::string(reinterpret_cast<const char*>(&f.bytes[p]), 4);
}

bool Walk(AviFileInfo& f, uint64_t begin, uint64_t end, int riff, std::ostringstream& err) {
  uint64_t p = begin;
  while (p + 8 <= end) {
    Chunk c;
    c.id = Tag(f, p);
    c.pos = p;
    c.size = f.U32(p + 4);
    c.riff = riff;
    // Computed in 64 bits, so a size near 4 GB cannot wrap and pass the check below.
    const uint64_t dataEnd = p + 8 + c.size;
    if (dataEnd > end) {
      err << "chunk " << c.id << " at " << p << " runs past its parent (" << dataEnd << " > " << end << ")";
      return false;
    }
    if (c.id == "LIST") {
      c.type = Tag(f, p + 8);
      // Stored before the recursion, so a parent precedes its children in the list.
      f.chunks.push_back(c);
      if (!Walk(f, p + 12, dataEnd, riff, err)) return false;
    } else {
      f.chunks.push_back(c);
    }
    p = dataEnd + (c.size & 1);
  }
  // One byte past the end is accepted: an odd-sized last chunk may have its pad byte outside the
  // parent's size.
  if (p != end && p != end + 1) {
    err << "parent ends at " << end << " but its chunks at " << p;
    return false;
  }
  return true;
}

const Chunk* ChunkAt(const std::map<uint64_t, const Chunk*>& at, uint64_t pos) {
  auto it = at.find(pos);
  return it == at.end() ? nullptr : it->second;
}

}  // namespace

AviFileInfo WalkAvi(const std::string& path) {
  AviFileInfo f;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? std::streamoff(in.tellg()) : 0;
  f.bytes.resize(size_t(size > 0 ? size : 0));
  in.seekg(0);
  if (size > 0) in.read(reinterpret_cast<char*>(f.bytes.data()), size);
  std::ostringstream err;
  uint64_t p = 0;
  int riff = 0;
  while (p + 12 <= f.bytes.size()) {
    if (Tag(f, p) != "RIFF") {
      err << "no RIFF at " << p;
      break;
    }
    const uint32_t size = f.U32(p + 4);
    f.riffForms.push_back(Tag(f, p + 8));
    Chunk c{"RIFF", Tag(f, p + 8), p, size, riff};
    f.chunks.push_back(c);
    if (p + 8 + size > f.bytes.size()) {
      err << "RIFF " << riff << " runs past the file";
      break;
    }
    if (!Walk(f, p + 12, p + 8 + size, riff, err)) break;
    p += 8 + size + (size & 1);
    ++riff;
  }
  if (err.str().empty() && p != f.bytes.size()) err << "bytes after the last RIFF: " << f.bytes.size() - p;
  // Built only once the walk is over, since growing the vector would invalidate these pointers.
  std::map<uint64_t, const Chunk*> at;
  for (const Chunk& c : f.chunks) at[c.pos] = &c;
  // Super indexes: each entry names a standard index chunk of this stream.
  int stream = 0;
  for (const Chunk& c : f.chunks) {
    if (!err.str().empty()) break;
    if (c.id != "indx") continue;
    const uint64_t d = c.pos + 8;
    const uint32_t inUse = f.U32(d + 4);
    uint64_t listed = 0;
    for (uint32_t k = 0; k < inUse; ++k) {
      // Entries of 16 bytes follow a 24-byte header: entry 0 is at d + 24, entry 1 at d + 40.
      const uint64_t e = d + 24 + 16 * k;
      const uint64_t off = uint64_t(f.U32(e)) | uint64_t(f.U32(e + 4)) << 32;
      const Chunk* ix = ChunkAt(at, off);
      const std::string want = std::string("ix0") + char('0' + stream);
      if (!ix || ix->id != want) {
        err << "indx of stream " << stream << " entry " << k << " points at " << off << " which is not " << want;
        break;
      }
      // The entry's size includes the 8-byte chunk header: 32256 for a chunk of size 32248.
      if (f.U32(e + 8) != ix->size + 8) err << "indx entry size " << f.U32(e + 8) << " for " << ix->size + 8;
      // The standard index: base + offset - 8 is the data chunk.
      const uint64_t x = ix->pos + 8;
      const uint32_t n = f.U32(x + 4);
      const uint64_t base = uint64_t(f.U32(x + 12)) | uint64_t(f.U32(x + 16)) << 32;
      for (uint32_t i = 0; i < n && err.str().empty(); ++i) {
        const uint32_t rel = f.U32(x + 24 + 8 * i);
        const uint32_t sz = f.U32(x + 28 + 8 * i);
        // Offsets point at the payload, hence the 8: base 5000 with offset 8 names the chunk whose
        // header is at 5000.
        const Chunk* dc = ChunkAt(at, base + rel - 8);
        if (!dc || !IsData(dc->id) || (dc->id[0] - '0') * 10 + (dc->id[1] - '0') != stream ||
            dc->size != (sz & 0x7FFFFFFF)) {
          err << want << " entry " << i << " of super entry " << k << " does not name a data chunk of stream " << stream;
          break;
        }
        // Bit 31 marks a non-key frame and the low 31 bits hold the size, so 0x80000FA1 is a
        // non-key chunk of 4001 bytes.
        const bool key = !(sz & 0x80000000);
        if (dc->id.substr(2) == "dc" && key) err << "a 'dc' chunk is listed as a key frame";
        if (dc->id.substr(2) == "db" && !key) err << "a 'db' chunk is listed as a non-key frame";
      }
      listed += n;
    }
    if (err.str().empty() && listed != f.Data(stream).size())
      err << "stream " << stream << ": standard indexes list " << listed << " of " << f.Data(stream).size()
          << " chunks";
    ++stream;
  }
  // Legacy index: absolute positions of the first segment's chunks, all of them.
  if (err.str().empty()) {
    if (const Chunk* idx1 = f.Find("idx1")) {
      size_t firstSegment = 0;
      for (const Chunk& c : f.chunks) firstSegment += c.riff == 0 && IsData(c.id);
      const uint32_t n = idx1->size / 16;
      if (n != firstSegment) err << "idx1 lists " << n << " of the first segment's " << firstSegment << " chunks";
      uint32_t last = 0;
      for (uint32_t i = 0; i < n && err.str().empty(); ++i) {
        const uint64_t e = idx1->pos + 8 + 16 * i;
        const Chunk* dc = ChunkAt(at, f.U32(e + 8));
        if (!dc || dc->id != Tag(f, e) || dc->size != f.U32(e + 12)) err << "idx1 entry " << i << " misses its chunk";
        if (f.U32(e + 8) < last) err << "idx1 not in file order";
        last = f.U32(e + 8);
        const bool key = f.U32(e + 4) & 0x10;
        if (dc && dc->id.substr(2) == "dc" && key) err << "idx1 flags a 'dc' chunk as key";
      }
    } else if (!f.bytes.empty()) {
      err << "no idx1";
    }
  }
  f.error = err.str();
  return f;
}

}  // namespace avitest
