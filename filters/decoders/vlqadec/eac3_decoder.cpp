#include "eac3_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
}

#include <cmath>
#include <cstring>

#include "audio_headers.h"
#include "crc16.h"

namespace vlqadec {

namespace {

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
  if (!(v > -32768.0f)) return v != v ? 0 : -32768;  // NaN to 0
  if (v >= 32767.0f) return 32767;
  return int16_t(std::lrint(v));  // to nearest, ties to even
}

// Writes `blocks` repeats of the kept block of `channels` channels.
size_t WriteRepeats(const Eac3DecoderState& s, int blocks, int channels, uint8_t* output) {
  auto* out = reinterpret_cast<int16_t*>(output);
  size_t n = 0;
  for (int b = 0; b < blocks; ++b) {
    for (int i = 0; i < kEac3BlockSamples; ++i) {
      for (int c = 0; c < channels; ++c) out[n++] = s.last_block[c][i];
    }
  }
  return n * 2;
}

}  // namespace

int CodedPosition(int acmod, int lfeon, int channel) {
  if (acmod < 0 || acmod > 7) return -1;
  const int full = kFullChannels[acmod];
  if (channel == 5) return lfeon ? full : -1;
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
    h.frame_size = ((((p[2] & 7) << 8) | p[3]) + 1) * 2;
    h.fscod = p[4] >> 6;
    if (h.strmtyp == 1 || h.strmtyp == 3 || h.substreamid != 0 || h.fscod == 3) return false;
    h.blocks = kEac3Blocks[(p[4] >> 4) & 3];
    h.sample_rate = kRates[h.fscod];
    h.acmod = (p[4] >> 1) & 7;
    h.lfeon = p[4] & 1;
  } else {
    return false;
  }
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
  if (!s->codec || !s->packet || !s->frame) return false;
  // Every coded channel, dynamic range as the stream carries it.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "drc_scale", "1", 0);
  const int r = avcodec_open2(s->codec, codec, &options);
  av_dict_free(&options);
  return r >= 0;
}

void ReleaseEac3Decoder(Eac3DecoderState* s) {
  av_frame_free(&s->frame);
  av_packet_free(&s->packet);
  avcodec_free_context(&s->codec);
}

int32_t DecodeEac3Frame(const uint8_t* frame, size_t length, uint8_t* output, Eac3DecoderState* s) {
  bool error = length < 7;
  Eac3FrameHeader h;
  if (!error) error = Crc16(frame + 2, length - 2) != 0 || !ParseEac3FrameHeader(frame, length, &h);
  if (!error) {
    s->header = h;
    if (size_t(h.frame_size) > length) {
      error = true;
    } else {
      length = size_t(h.frame_size);
      error = Crc16(frame + 2, length - 2) != 0;
    }
  }
  // libavcodec decodes the frame whole: a frame it refuses repeats the most
  // recent block throughout.
  const int channels = s->header.channels;
  const int blocks = s->header.blocks;
  if (!error && s->codec) {
    error = true;
    av_packet_unref(s->packet);
    s->packet->data = const_cast<uint8_t*>(frame);
    s->packet->size = int(length);
    if (avcodec_send_packet(s->codec, s->packet) >= 0 && avcodec_receive_frame(s->codec, s->frame) >= 0) {
      AVFrame* f = s->frame;
      int position[kEac3MaxChannels];
      bool mapped = f->ch_layout.nb_channels == channels && f->nb_samples == blocks * kEac3BlockSamples &&
                    f->format == AV_SAMPLE_FMT_FLTP;
      for (int c = 0; mapped && c < channels; ++c) {
        position[c] = CodedPosition(h.acmod, h.lfeon,
                                    ChannelIdOf(av_channel_layout_channel_from_index(&f->ch_layout, unsigned(c))));
        mapped = position[c] >= 0;
      }
      if (mapped) {
        auto* out = reinterpret_cast<int16_t*>(output);
        for (int c = 0; c < channels; ++c) {
          const float* in = reinterpret_cast<const float*>(f->extended_data[c]);
          const int p = position[c];
          for (int i = 0; i < f->nb_samples; ++i) out[size_t(i) * size_t(channels) + size_t(p)] = ToPcm16(in[i]);
          for (int i = 0; i < kEac3BlockSamples; ++i) {
            s->last_block[p][i] = out[size_t(f->nb_samples - kEac3BlockSamples + i) * size_t(channels) + size_t(p)];
          }
        }
        error = false;
      }
      av_frame_unref(f);
    }
    s->packet->data = nullptr;
    s->packet->size = 0;
  }
  if (error) {
    WriteRepeats(*s, blocks, channels, output);
    return kEac3FrameError;
  }
  return channels * blocks * kEac3BlockSamples * 2;
}

}  // namespace vlqadec
