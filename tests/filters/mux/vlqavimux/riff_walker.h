// A small reader of the AVI files the multiplexer writes: every chunk with
// its position, and checks that the indx, ix## and idx1 indexes point at
// the data chunks they list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace avitest {

struct Chunk {
  std::string id;    // FOURCC, or "LIST"/"RIFF"
  std::string type;  // list type for lists
  uint64_t pos = 0;  // position of the identifier
  uint32_t size = 0;
  int riff = 0;  // 0 for the "AVI " segment, 1.. for the AVIX segments
};

struct AviFileInfo {
  std::vector<uint8_t> bytes;
  std::vector<Chunk> chunks;  // every chunk and list, in file order
  std::vector<std::string> riffForms;
  std::string error;  // empty when the walk and the index checks passed

  uint32_t U32(uint64_t pos) const;
  uint16_t U16(uint64_t pos) const;
  const Chunk* Find(const std::string& id, int nth = 0) const;
  int Count(const std::string& id) const;
  // Data chunks ("00db", "01wb", ...) of one stream, in file order.
  std::vector<const Chunk*> Data(int stream) const;
};

// Reads and walks the file; checks sizes, the super and standard indexes
// and the legacy index against the chunks.
AviFileInfo WalkAvi(const std::string& path);

}  // namespace avitest
