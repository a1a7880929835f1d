/*
 * Holds payload bytes in two forms and turns one into the other. CEsData gathers copied pieces as
 * a list of chunks while a unit is still arriving; PacketFromChunks adds up several units,
 * allocates one packet and copies them in end to end. A packet owns a single contiguous buffer,
 * which Append can also grow directly.
 */
#include "es_packet.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "es_parser.h"

namespace hlstsmuxer {

CElementaryStreamPacket::~CElementaryStreamPacket() { delete[] data; }

bool CElementaryStreamPacket::Allocate(uint32_t n) {
  uint8_t* p = new (std::nothrow) uint8_t[n ? n : 1];
  if (!p) return false;
  // The old payload goes only once the new one exists, so a failure changes nothing. It also means
  // Assign's source must not lie inside this payload.
  delete[] data;
  data = p;
  size = n;
  capacity_ = n;
  return true;
}

bool CElementaryStreamPacket::Assign(const uint8_t* bytes, uint32_t n) {
  if (!Allocate(n)) return false;
  if (n) memcpy(data, bytes, n);
  return true;
}

bool CElementaryStreamPacket::Append(const uint8_t* bytes, uint32_t n) {
  if (n == 0) return true;
  if (uint64_t(size) + n > UINT32_MAX) return false;
  if (size + n > capacity_ || !data) {
    // Doubling leaves spare room: 1000 bytes plus 200 allocates 2000, so 800 more fit without
    // another copy.
    uint64_t room = std::max<uint64_t>(uint64_t(size) + n, uint64_t(size) * 2);
    room = std::min<uint64_t>(room, UINT32_MAX);
    uint8_t* p = new (std::nothrow) uint8_t[room];
    if (!p) return false;
    if (size) memcpy(p, data, size);
    delete[] data;
    data = p;
    capacity_ = uint32_t(room);
  }
  memcpy(data + size, bytes, n);
  size += n;
  return true;
}

void CEsData::AddChunk(const uint8_t* bytes, uint32_t n) {
  if (n == 0) return;
  chunks.emplace_back();
  chunks.back().bytes.assign(bytes, bytes + n);
}

uint64_t CEsData::Length() const {
  uint64_t n = 0;
  for (const EsChunk& c : chunks) n += c.bytes.size();
  return n;
}

void CEsData::CopyTo(uint8_t* dst) const {
  for (const EsChunk& c : chunks) {
    // An empty vector's data() may be null, which memcpy must not be given.
    if (c.bytes.empty()) continue;
    memcpy(dst, c.bytes.data(), c.bytes.size());
    dst += c.bytes.size();
  }
}

CElementaryStreamPacket* PacketFromChunks(const CEsData* const* units, size_t count) {
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) total += units[i]->Length();
  // Checked before the cast to 32 bits, which would shrink a larger total and let CopyTo write
  // past the buffer.
  if (total > UINT32_MAX) return nullptr;
  auto* packet = new (std::nothrow) CElementaryStreamPacket;
  if (!packet) return nullptr;
  if (!packet->Allocate(uint32_t(total))) {
    delete packet;
    return nullptr;
  }
  uint8_t* p = packet->data;
  for (size_t i = 0; i < count; ++i) {
    units[i]->CopyTo(p);
    p += units[i]->Length();
  }
  return packet;
}

}  // namespace hlstsmuxer
