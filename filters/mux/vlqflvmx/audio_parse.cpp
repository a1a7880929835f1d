/*
 * Turns audio header bits into plain structs and keeps no state between calls; the LATM
 * configuration that later elements refer back to lives with the caller. ReadLatmElement goes
 * through ReadStreamMuxConfig and ReadAscFull, which starts with the same ReadAscHead that serves
 * a standalone configuration block, and ends with the position of the payload, which it does not
 * copy. AC-3 headers are decoded straight from the bytes. The helpers let a CBitOverrun pass
 * upwards, and the functions that build a CBitReader from a byte block turn it into false.
 */
#include "audio_parse.h"

#include "audio_headers.h"
#include "bitsaver.h"

using velkbits::CBitReader;
using velkbits::CBitOverrun;

namespace vlqflvmx {

namespace {

int ReadObjectType(CBitReader& r) {
  int type = int(r.GetBits(5));
  // 31 is an escape: six more bits are added to 32, so 31 followed by 10 gives type 42.
  if (type == 31) type = 32 + int(r.GetBits(6));
  return type;
}

// Sampling index and rate; false for 13, 14 or an explicit rate of 0.
bool ReadSamplingRate(CBitReader& r, int* index, uint32_t* rate) {
  *index = int(r.GetBits(4));
  if (*index == 13 || *index == 14) return false;
  *rate = *index == 15 ? r.GetBits(24) : velkbits::AdtsSampleRate(*index);
  return *rate != 0;
}

bool IsGeneralAudio(int type) {
  switch (type) {
    case 1: case 2: case 3: case 4: case 6: case 7:
    case 17: case 19: case 20: case 21: case 22: case 23:
      return true;
    default:
      return false;
  }
}

// The whole AudioSpecificConfig, for the object types LATM streams carry
// (general audio with a channel configuration, optionally SBR/PS).
bool ReadAscFull(CBitReader& r, AscInfo* info) {
  if (!ReadAscHead(r, info)) return false;
  int type = info->object_type;
  // channels is 0 for configuration 0 and also for 8 to 15, so the check further down refuses all
  // of these.
  const int configuration = info->channels ? 1 : 0;
  // Types 5 and 29 put a second sampling rate and the underlying object type behind the head. The
  // fields that follow belong to that inner type, while info keeps the outer type and the first
  // rate.
  if (type == 5 || type == 29) {
    int index = 0;
    uint32_t rate = 0;
    if (!ReadSamplingRate(r, &index, &rate)) return false;
    type = ReadObjectType(r);
    if (type == 22) r.SkipBits(4);
  }
  if (!IsGeneralAudio(type)) return false;
  r.SkipBits(1);                  // frameLengthFlag
  if (r.GetBit()) r.SkipBits(14); // dependsOnCoreCoder: coreCoderDelay
  const bool extension = r.GetBit();
  if (!configuration) return false;  // a program config element: not carried
  // The skipped widths must be exact: ReadStreamMuxConfig copies the configuration up to where
  // this function stops and goes on reading from there.
  if (type == 6 || type == 20) r.SkipBits(3);
  if (extension) {
    if (type == 22) r.SkipBits(16);
    if (type == 17 || type == 19 || type == 20 || type == 23) r.SkipBits(3);
    r.SkipBits(1);
  }
  if (type == 17 || (type >= 19 && type <= 27)) {
    const uint32_t ep = r.GetBits(2);
    if (ep == 2 || ep == 3) return false;
  }
  return true;
}

// Two bits give the byte count less one, then the value follows, high byte first: 01, 0x01, 0x2C
// reads as 300.
uint32_t LatmValue(CBitReader& r) {
  const int bytes = int(r.GetBits(2)) + 1;
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | r.GetBits(8);
  return v;
}

// Bits [from, to) of p as bytes, the last one padded with 0 bits.
std::vector<uint8_t> CopyBits(const uint8_t* p, uint64_t from, uint64_t to) {
  // The source need not start on a byte boundary, so the bits are moved to the front one by one;
  // 13 bits take (13 + 7) / 8 = 2 bytes.
  std::vector<uint8_t> out(size_t((to - from + 7) / 8), 0);
  for (uint64_t i = from; i < to; ++i) {
    const int bit = (p[i / 8] >> (7 - i % 8)) & 1;
    const uint64_t j = i - from;
    out[size_t(j / 8)] |= uint8_t(bit << (7 - j % 8));
  }
  return out;
}

bool ReadStreamMuxConfig(CBitReader& r, const uint8_t* p, LatmConfig* out) {
  const uint32_t version = r.GetBit();
  if (version && r.GetBit()) return false;  // audioMuxVersionA
  if (version) LatmValue(r);                // taraBufferFullness
  if (!r.GetBit()) return false;            // allStreamsSameTimeFraming
  if (r.GetBits(6) != 0) return false;      // numSubFrames
  if (r.GetBits(4) != 0) return false;      // numProgram
  if (r.GetBits(3) != 0) return false;      // numLayer
  LatmConfig c;
  const uint64_t start = r.GetBitPos();
  if (version) {
    const uint32_t bits = LatmValue(r);
    const uint64_t from = r.GetBitPos();
    if (bits > r.BitsLeft()) return false;
    if (!ReadAscFull(r, &c.info)) return false;
    const uint64_t used = r.GetBitPos() - from;
    if (used > bits) return false;
    // Only the bits the reader consumed are kept. Fill bits inside the declared length are skipped
    // but stay out of asc, so they cannot make two equal configurations compare as different.
    c.asc = CopyBits(p, from, from + used);
    r.SkipBits(uint32_t(bits - used));
  } else {
    if (!ReadAscFull(r, &c.info)) return false;
    c.asc = CopyBits(p, start, r.GetBitPos());
  }
  if (r.GetBits(3) != 0) return false;  // frameLengthType: only 0
  r.SkipBits(8);                        // latmBufferFullness
  if (r.GetBit()) {                     // otherDataPresent
    if (version) {
      LatmValue(r);
    } else {
      uint32_t escape = 0;
      do {
        escape = r.GetBit();
        r.SkipBits(8);
      } while (escape);
    }
  }
  if (r.GetBit()) r.SkipBits(8);  // crcCheckSum
  c.valid = true;
  *out = std::move(c);
  return true;
}

}  // namespace

int ChannelsOfConfiguration(int configuration) {
  if (configuration >= 1 && configuration <= 6) return configuration;
  return configuration == 7 ? 8 : 0;
}

// Example: 0x12 0x10 holds type 2, index 4 and configuration 2, thus 44100 Hz and two channels.
// *info is written only on success.
bool ReadAscHead(CBitReader& r, AscInfo* info) {
  AscInfo a;
  a.object_type = ReadObjectType(r);
  if (!ReadSamplingRate(r, &a.sampling_index, &a.sample_rate)) return false;
  a.channels = ChannelsOfConfiguration(int(r.GetBits(4)));
  *info = a;
  return true;
}

bool ReadAscHead(const uint8_t* p, size_t n, AscInfo* info) {
  if (!p || n == 0 || n > 0x10000) return false;
  try {
    CBitReader r(p, int32_t(n));
    return ReadAscHead(r, info);
  } catch (const CBitOverrun&) {
    return false;
  }
}

bool ReadLatmElement(const uint8_t* p, size_t n, LatmConfig* config, LatmPayload* out) {
  if (!p || n == 0 || n > 0x2000) return false;
  try {
    CBitReader r(p, int32_t(n));
    LatmPayload pl;
    if (!r.GetBit()) {  // useSameStreamMux 0: a StreamMuxConfig follows
      if (!ReadStreamMuxConfig(r, p, config)) {
        // Elements that reuse a configuration are now refused until one arrives whose own
        // configuration reads.
        config->valid = false;
        return false;
      }
      pl.new_config = true;
    } else if (!config->valid) {
      return false;
    }
    // The length is a run of bytes that ends with the first one below 255: 255 then 45 gives 300.
    size_t length = 0;
    uint32_t part = 0;
    do {
      part = r.GetBits(8);
      length += part;
    } while (part == 255);
    // Often not byte-aligned: the reuse bit and one length byte put the payload at bit 9.
    pl.bit_offset = size_t(r.GetBitPos());
    pl.length = length;
    if (length == 0 || uint64_t(length) * 8 > r.BitsLeft()) return false;
    *out = pl;
    return true;
  } catch (const CBitOverrun&) {
    return false;
  }
}

int ReadAc3Frame(const uint8_t* p, size_t n, Ac3Frame* out) {
  if (!p || n < 6 || p[0] != 0x0B || p[1] != 0x77) return 0;
  const int bsid = p[5] >> 3;
  if (bsid > 16) return -1;
  static const uint32_t kRates[3] = {48000, 44100, 32000};
  Ac3Frame f;
  const int fscod = p[4] >> 6;
  if (bsid <= 8) {
    const int code = p[4] & 0x3F;
    if (fscod == 3 || code > 37) return 0;
    static const int kKbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160,
                                  192, 224, 256, 320, 384, 448, 512, 576, 640};
    const int kbps = kKbps[code / 2];
    // Sizes are in 16-bit words. 384 kbit/s gives 768 words at 48000 Hz and 835 or 836 at 44100
    // Hz, where the low bit of the code adds the extra word.
    size_t words = 0;
    if (fscod == 0) words = size_t(kbps) * 2;
    else if (fscod == 2) words = size_t(kbps) * 3;
    else words = size_t(kbps) * 320 / 147 + size_t(code & 1);
    f.size = words * 2;
    f.sample_rate = kRates[fscod];
    f.blocks = 6;
  } else {
    f.enhanced = true;
    const size_t frmsiz = (size_t(p[2] & 0x07) << 8) | p[3];
    if (frmsiz < 3) return 0;
    f.size = frmsiz * 2 + 2;
    // With fscod 3 the two bits that otherwise give the block count select a halved rate instead,
    // and the count is fixed at 6.
    if (fscod == 3) {
      static const uint32_t kReduced[3] = {24000, 22050, 16000};
      const int code2 = (p[4] >> 4) & 3;
      if (code2 == 3) return 0;
      f.sample_rate = kReduced[code2];
      f.blocks = 6;
    } else {
      static const int kBlocks[4] = {1, 2, 3, 6};
      f.sample_rate = kRates[fscod];
      f.blocks = kBlocks[(p[4] >> 4) & 3];
    }
  }
  *out = f;
  return 1;
}

}  // namespace vlqflvmx
