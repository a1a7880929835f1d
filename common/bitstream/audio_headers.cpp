/*
 * Decodes the header fields of ADTS, MPEG audio and AC-3 frames and turns their codes into rates,
 * channel counts and frame sizes through constant tables. The readers answer false for a header
 * they refuse. The look-up functions also work alone on a raw code and answer 0 for one outside
 * their table, and the readers use several of them to fill in derived values. Nothing is kept
 * between calls.
 */
#include "audio_headers.h"

namespace velkbits {

namespace {

const uint32_t kAdtsRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                 22050, 16000, 12000, 11025, 8000,  7350};

// By layer code 1 (layer III), 2 (layer II), 3 (layer I); bit-rate index 1..14.
const int kMpegRates[3][14] = {
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
};
// MPEG-2 and MPEG-2.5: layers II and III share a row, layer I has its own.
const int kMpegLsfRates[14] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
const int kMpegLsfLayer1Rates[14] = {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
// By version (1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5) and sampling index.
const uint32_t kMpegSampling[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

const uint32_t kAc3Rates[3] = {48000, 44100, 32000};
// By frmsizecod / 2.
const int kAc3Kbps[19] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
const int kAc3Channels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

}  // namespace

uint32_t AdtsSampleRate(int index) { return index >= 0 && index < 13 ? kAdtsRates[index] : 0; }

bool ReadAdtsHeader(const uint8_t* p, size_t size, AdtsHeader* h) {
  // The mask 0xF6 ignores the version bit and the CRC bit but needs both layer bits to be 0, which
  // tells ADTS from MPEG audio, where layer codes run from 1 to 3. A sampling index of 13 to 15 is
  // still accepted and leaves sample_rate at 0.
  if (!p || size < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return false;
  h->crc = (p[1] & 0x01) == 0;
  h->profile = p[2] >> 6;
  h->sampling_index = (p[2] >> 2) & 0x0F;
  h->sample_rate = AdtsSampleRate(h->sampling_index);
  h->channels = ((p[2] & 0x01) << 2) | (p[3] >> 6);
  // The 13-bit length is spread over three bytes and includes the header: 0x80, 0x2E, 0x7F gives
  // 46 * 8 + 3 = 371.
  h->frame_length = (size_t(p[3] & 0x03) << 11) | (size_t(p[4]) << 3) | (p[5] >> 5);
  h->blocks = (p[6] & 0x03) + 1;
  return true;
}

uint32_t MpegAudioHeader::BaseSize() const {
  if (sample_rate == 0) return 0;
  if (layer == 3) return uint32_t(kbps) * 12000 / sample_rate * 4;
  if (layer == 1 && version != 1) return uint32_t(kbps) * 72000 / sample_rate;
  return uint32_t(kbps) * 144000 / sample_rate;
}

namespace {

bool ReadMpegFields(const uint8_t* p, int version, MpegAudioHeader* h) {
  h->version = version;
  h->layer = (p[1] >> 1) & 3;
  h->bitrate_index = p[2] >> 4;
  h->sampling_index = (p[2] >> 2) & 3;
  h->padding = (p[2] >> 1) & 1;
  h->mode = p[3] >> 6;
  // Index 15 would run past the bit-rate rows and sampling index 3 past its row, so both are
  // refused before the look-ups. On false the raw fields above are already written to h.
  if (h->layer == 0 || h->bitrate_index == 0 || h->bitrate_index == 15 || h->sampling_index == 3) return false;
  h->kbps = MpegAudioKbps(h->version, h->layer, h->bitrate_index);
  h->sample_rate = kMpegSampling[h->version - 1][h->sampling_index];
  return true;
}

}  // namespace

int MpegAudioKbps(int version, int layer, int bitrate_index) {
  if (version < 1 || version > 3 || layer < 1 || layer > 3 || bitrate_index < 1 || bitrate_index > 14) return 0;
  if (version == 1) return kMpegRates[layer - 1][bitrate_index - 1];
  return layer == 3 ? kMpegLsfLayer1Rates[bitrate_index - 1] : kMpegLsfRates[bitrate_index - 1];
}

uint32_t MpegAudioSampleRate(int version, int sampling_index) {
  if (version < 1 || version > 3 || sampling_index < 0 || sampling_index > 2) return 0;
  return kMpegSampling[version - 1][sampling_index];
}

bool ReadMpegAudioHeader(const uint8_t* p, MpegAudioHeader* h) {
  return IsMpegAudioSync(p) && ReadMpegFields(p, 1, h);
}

bool ReadMpegAudioHeaderAny(const uint8_t* p, MpegAudioHeader* h) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  const int id = (p[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
  if (id == 1) return false;
  return ReadMpegFields(p, id == 3 ? 1 : id == 2 ? 2 : 3, h);
}

uint32_t Ac3SampleRate(int fscod) { return fscod >= 0 && fscod < 3 ? kAc3Rates[fscod] : 0; }

int Ac3Kbps(int frmsizecod) { return frmsizecod >= 0 && frmsizecod <= 37 ? kAc3Kbps[frmsizecod / 2] : 0; }

uint32_t Ac3FrameBytes(int frmsizecod, int fscod) {
  const uint32_t kbps = uint32_t(Ac3Kbps(frmsizecod));
  // A frame holds 1536 samples: 2 words per kbit/s at 48 kHz, 3 at 32 kHz,
  // 320/147 at 44.1 kHz with odd codes one word longer.
  switch (kbps ? fscod : -1) {
    case 0: return kbps * 4;
    // 128 kbit/s has codes 16 and 17: 128 * 320 / 147 is cut to 278 words, so they give 556 and
    // 558 bytes.
    case 1: return (kbps * 320 / 147 + (frmsizecod & 1)) * 2;
    case 2: return kbps * 6;
    default: return 0;
  }
}

int Ac3FullChannels(int acmod) { return acmod >= 0 && acmod < 8 ? kAc3Channels[acmod] : 0; }

bool ReadAc3Header(const uint8_t* p, size_t size, Ac3Header* h) {
  if (!p || size < kAc3HeaderBytes || p[0] != 0x0B || p[1] != 0x77) return false;
  // Filled locally, so a refused header leaves *h as it was.
  Ac3Header a;
  a.fscod = p[4] >> 6;
  a.frmsizecod = p[4] & 0x3F;
  a.bsid = p[5] >> 3;
  a.bsmod = p[5] & 0x07;
  if (a.fscod == 3 || a.frmsizecod > 37 || a.bsid > 10) return false;
  a.acmod = p[6] >> 5;
  int bit = 3;  // next bit of p[6] from the top
  if ((a.acmod & 1) && a.acmod != 1) bit += 2;  // cmixlev
  if (a.acmod & 4) bit += 2;                     // surmixlev
  if (a.acmod == 2) bit += 2;                    // dsurmod
  // The optional 2-bit fields move this flag: it is bit 4 of the byte for acmod 1, bit 2 for acmod
  // 2 and bit 0 for acmod 7, so it never leaves p[6].
  a.lfe = (p[6] >> (7 - bit)) & 1;
  a.sample_rate = Ac3SampleRate(a.fscod);
  a.kbps = Ac3Kbps(a.frmsizecod);
  a.frame_size = Ac3FrameBytes(a.frmsizecod, a.fscod);
  a.channels = Ac3FullChannels(a.acmod) + (a.lfe ? 1 : 0);
  *h = a;
  return true;
}

}  // namespace velkbits
