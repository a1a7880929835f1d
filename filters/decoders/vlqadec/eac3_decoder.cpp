/*
 * Turns one AC-3 or E-AC-3 sync frame into interleaved 16-bit PCM. DecodeEac3Frame checks CRC and
 * header, hands the bytes to libavcodec, converts each float plane into the plane of its coded
 * position and interleaves those in the caller's slot order. The state carries the last parsed
 * header and the last 256 samples of each coded channel from frame to frame, so that a frame that
 * fails can be filled with repeats. Frames have to come in stream order.
 */
#include "eac3_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "audio_headers.h"
#include "crc16.h"

namespace vlqadec {

namespace {

// Indexed by acmod, LFE not counted; mode 0 is two independent mono channels, hence 2.
constexpr int kFullChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};
constexpr int kEac3Blocks[4] = {1, 2, 3, 6};
constexpr int kRates[3] = {48000, 44100, 32000};

// Channel ids of each audio coding mode in coded order.
constexpr int kCodedOrder[8][5] = {
    {0, 2, -1, -1, -1}, {1, -1, -1, -1, -1}, {0, 2, -1, -1, -1}, {0, 1, 2, -1, -1},
    {0, 2, 3, -1, -1},  {0, 1, 2, 3, -1},    {0, 2, 3, 4, -1},   {0, 1, 2, 3, 4},
};

// Our channel id of a libavcodec channel; -1 for one we do not carry.
int ChannelIdOf(AVChannel c) {
  // The coded modes have one surround pair at most, so side and back share ids; a lone back centre
  // takes 3, as in modes 4 and 5 of kCodedOrder.
  switch (c) {
    case AV_CHAN_FRONT_LEFT: return 0;
    case AV_CHAN_FRONT_CENTER: return 1;
    case AV_CHAN_FRONT_RIGHT: return 2;
    case AV_CHAN_SIDE_LEFT:
    case AV_CHAN_BACK_LEFT:
    case AV_CHAN_BACK_CENTER: return 3;
    case AV_CHAN_SIDE_RIGHT:
    case AV_CHAN_BACK_RIGHT: return 4;
    case AV_CHAN_LOW_FREQUENCY: return 5;
    default: return -1;
  }
}

int16_t ToPcm16(float x) {
  const float v = x * 32768.0f;
  // Written as a negation so that NaN, which fails every comparison, enters this branch too.
  if (!(v > -32768.0f)) return v != v ? 0 : -32768;  // NaN to 0
  if (v >= 32767.0f) return 32767;
  return int16_t(std::lrint(v));  // to nearest, ties to even
}

// One channel's floats to 16-bit values: x times 32768 to nearest (ties to
// even), limited to the 16-bit range.
void ToPcm16Plane(const float* in, int n, int16_t* out) {
  // The limits are applied as floats, before conversion: an out-of-range float converts to the
  // most negative integer, so a loud positive sample would come out as -32768. An input of 1.5
  // scales to 49152 and is held at 32767.
  const __m128 scale = _mm_set1_ps(32768.0f), lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128 a = _mm_max_ps(_mm_min_ps(_mm_mul_ps(_mm_loadu_ps(in + i), scale), hi), lo);
    const __m128 b = _mm_max_ps(_mm_min_ps(_mm_mul_ps(_mm_loadu_ps(in + i + 4), scale), hi), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
  }
  for (; i < n; ++i) out[i] = ToPcm16(in[i]);
}

// Planes of `n` values to interleaved samples, plane p into place p.
template <int C>
void InterleaveFixed(const int16_t* const* planes, int n, int16_t* out) {
  for (int i = 0; i < n; ++i, out += C) {
    for (int c = 0; c < C; ++c) out[c] = planes[c][i];
  }
}

void Interleave(const int16_t* const* planes, int channels, int n, int16_t* out) {
  switch (channels) {
    case 1: std::memcpy(out, planes[0], size_t(n) * 2); break;
    case 2: InterleaveFixed<2>(planes, n, out); break;
    case 3: InterleaveFixed<3>(planes, n, out); break;
    case 4: InterleaveFixed<4>(planes, n, out); break;
    case 5: InterleaveFixed<5>(planes, n, out); break;
    default: InterleaveFixed<6>(planes, n, out); break;
  }
}

// Writes `blocks` repeats of the kept block of `channels` channels, place p
// from coded channel from[p].
void WriteRepeats(const Eac3DecoderState& s, int blocks, int channels, const int* from, uint8_t* output) {
  auto* out = reinterpret_cast<int16_t*>(output);
  size_t n = 0;
  for (int b = 0; b < blocks; ++b) {
    for (int i = 0; i < kEac3BlockSamples; ++i) {
      for (int c = 0; c < channels; ++c) out[n++] = s.last_block[from[c]][i];
    }
  }
}

}  // namespace

int CodedPosition(int acmod, int lfeon, int channel) {
  if (acmod < 0 || acmod > 7) return -1;
  const int full = kFullChannels[acmod];
  // LFE is coded after the full-bandwidth channels, so their count is its position: 2 for acmod 2,
  // 5 for acmod 7.
  if (channel == 5) return lfeon ? full : -1;
  // Stopping at the mode's own count keeps the -1 padding out of the comparison, so an unknown
  // channel id of -1 finds nothing.
  for (int i = 0; i < full; ++i) {
    if (kCodedOrder[acmod][i] == channel) return i;
  }
  return -1;
}

bool ParseEac3FrameHeader(const uint8_t* p, size_t length, Eac3FrameHeader* header) {
  if (length < 7 || p[0] != 0x0B || p[1] != 0x77) return false;
  Eac3FrameHeader h;
  h.bsid = p[5] >> 3;
  if (h.bsid <= 10) {
    velkbits::Ac3Header a;
    if (!velkbits::ReadAc3Header(p, length, &a) || a.frame_size == 0) return false;
    h.fscod = a.fscod;
    h.frame_size = int32_t(a.frame_size);
    h.blocks = 6;
    h.sample_rate = int32_t(a.sample_rate);
    h.acmod = a.acmod;
    h.lfeon = a.lfe ? 1 : 0;
  } else if (h.bsid <= 16) {
    h.strmtyp = p[2] >> 6;
    h.substreamid = (p[2] >> 3) & 7;
    // The 11-bit field holds the size in 16-bit words minus one: 0x2FF is 767, giving 768 words or
    // 1536 bytes.
    h.frame_size = ((((p[2] & 7) << 8) | p[3]) + 1) * 2;
    h.fscod = p[4] >> 6;
    // This has to precede the rate lookup, since kRates has no entry for code 3.
    if (h.strmtyp == 1 || h.strmtyp == 3 || h.substreamid != 0 || h.fscod == 3) return false;
    h.blocks = kEac3Blocks[(p[4] >> 4) & 3];
    h.sample_rate = kRates[h.fscod];
    h.acmod = (p[4] >> 1) & 7;
    h.lfeon = p[4] & 1;
  } else {
    return false;
  }
  // The result is copied out only after every check, so a failed parse leaves the caller's header
  // as it was.
  h.channels = kFullChannels[h.acmod] + h.lfeon;
  *header = h;
  return true;
}

bool InitEac3Decoder(Eac3DecoderState* s) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_EAC3);
  if (!codec) return false;
  s->codec = avcodec_alloc_context3(codec);
  s->packet = av_packet_alloc();
  s->frame = av_frame_alloc();
  // Whatever was allocated stays in the state for ReleaseEac3Decoder to free.
  if (!s->codec || !s->packet || !s->frame) return false;
  // Damaged frames are the adapter's to report (as a result), not
  // libavcodec's to print.
  s->codec->log_level_offset = AV_LOG_TRACE;
  // Every coded channel, dynamic range as the stream carries it.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "drc_scale", "1", 0);
  const int r = avcodec_open2(s->codec, codec, &options);
  // avcodec_open2 leaves options it did not use in the dictionary, so it is freed on success and
  // failure alike.
  av_dict_free(&options);
  return r >= 0;
}

void ReleaseEac3Decoder(Eac3DecoderState* s) {
  // These calls accept null and reset the pointer, so a partly initialised state can be released
  // as well.
  av_frame_free(&s->frame);
  av_packet_free(&s->packet);
  avcodec_free_context(&s->codec);
}

int32_t DecodeEac3Frame(const uint8_t* frame, size_t length, uint8_t* output, Eac3DecoderState* s,
                        const int32_t* slots, int slot_count) {
  bool error = length < 7;
  Eac3FrameHeader h;
  if (!error) error = Crc16(frame + 2, length - 2) != 0 || !ParseEac3FrameHeader(frame, length, &h);
  if (!error) {
    s->header = h;
    // The header is already kept at this point, so a truncated frame is replaced by repeats of its
    // own channel and block count.
    if (size_t(h.frame_size) > length) {
      error = true;
    } else if (size_t(h.frame_size) < length) {
      // The first CRC also covered the bytes past the frame, so the check is repeated over the
      // frame alone.
      length = size_t(h.frame_size);
      error = Crc16(frame + 2, length - 2) != 0;
    }
  }
  // libavcodec decodes the frame whole: a frame it refuses repeats the most
  // recent block throughout.
  const int channels = s->header.channels;
  const int blocks = s->header.blocks;
  int from[kEac3MaxChannels];
  for (int p = 0; p < channels; ++p) {
    // from[p] is the coded position that feeds output place p. With acmod 3 and no LFE the coded
    // order is L, C, R, and slots 0, 2, 1 give from = 0, 2, 1, that is L, R, C.
    from[p] = slots && slot_count == channels ? CodedPosition(s->header.acmod, s->header.lfeon, slots[p]) : p;
    // A slot naming a channel the frame lacks falls back to coded order, which also keeps the
    // plane index in range.
    if (from[p] < 0 || from[p] >= channels) from[p] = p;
  }
  if (!error && s->codec) {
    error = true;
    av_packet_unref(s->packet);
    s->packet->data = const_cast<uint8_t*>(frame);
    s->packet->size = int(length);
    if (avcodec_send_packet(s->codec, s->packet) >= 0 && avcodec_receive_frame(s->codec, s->frame) >= 0) {
      AVFrame* f = s->frame;
      int position[kEac3MaxChannels];
      // The planes and the return value are sized from the header, so a decoded frame of another
      // shape counts as failed.
      bool mapped = f->ch_layout.nb_channels == channels && f->nb_samples == blocks * kEac3BlockSamples &&
                    f->format == AV_SAMPLE_FMT_FLTP;
      for (int c = 0; mapped && c < channels; ++c) {
        // libavcodec has its own plane order: in 5.1 the centre is plane 2, its id is 1 and its
        // coded position 1, so it lands in planes[1].
        position[c] = CodedPosition(h.acmod, h.lfeon,
                                    ChannelIdOf(av_channel_layout_channel_from_index(&f->ch_layout, unsigned(c))));
        mapped = position[c] >= 0;
      }
      if (mapped) {
        // Each channel converted into its coded-order plane, then interleaved.
        const int16_t* order[kEac3MaxChannels];
        for (int c = 0; c < channels; ++c) {
          ToPcm16Plane(reinterpret_cast<const float*>(f->extended_data[c]), f->nb_samples, s->planes[position[c]]);
        }
        for (int p = 0; p < channels; ++p) {
          order[p] = s->planes[from[p]];
          // Kept by coded position, not output place, because WriteRepeats applies the slot order
          // of the later frame itself. With 6 blocks the copy starts at sample 1280.
          std::memcpy(s->last_block[p], s->planes[p] + f->nb_samples - kEac3BlockSamples, sizeof s->last_block[p]);
        }
        Interleave(order, channels, f->nb_samples, reinterpret_cast<int16_t*>(output));
        error = false;
      }
      av_frame_unref(f);
    }
    // The packet only borrowed the caller's buffer and must not point at it after return.
    s->packet->data = nullptr;
    s->packet->size = 0;
  }
  if (error) {
    WriteRepeats(*s, blocks, channels, from, output);
    return kEac3FrameError;
  }
  // The smallest success is 512 bytes, so it cannot be mistaken for kEac3FrameError.
  return channels * blocks * kEac3BlockSamples * 2;
}

}  // namespace vlqadec
