/*
 * Recognises E-AC-3, AC-3 or MPEG audio in a buffer and locates frames in it. Probe tries the
 * formats in turn, and a candidate counts once another sync word stands where its frame size says
 * the next frame begins; the stream's properties then go into StreamFields. FindFrame relies on
 * the format flags and frame size stored there to choose a scanner, so Probe comes first. Searches
 * step by bytes and have no end test of their own: BitReaderError ends them when the data runs
 * out.
 */
#include "stream_probe.h"

#include "audio_headers.h"
#include "bit_reader.h"

namespace vlqadec {

namespace {

constexpr uint32_t kAc3Sync = 0x0B77;
constexpr uint32_t kMpegSync = 0xFFF;
// Audio blocks of 256 samples per frame, by the two-bit block code.
constexpr int32_t kEac3Blocks[4] = {1, 2, 3, 6};

void FindAc3Sync(BitReader& r) {
  while (r.Peek(16) != kAc3Sync) r.Skip(8);
}

void FindMpegSync(BitReader& r) {
  while (r.Peek(12) != kMpegSync) r.Skip(8);
}

// The next AC-3 sync whose bsid is 10 or more (E-AC-3); the reader stops
// after the sync word. Its offset.
size_t NextEac3Sync(BitReader& r) {
  for (;;) {
    FindAc3Sync(r);
    const size_t p = r.Position();
    r.Skip(16);
    // The bsid ends 29 bits after the sync word, so its value is the low five bits; peeking leaves
    // the reader in place for ReadEac3Header.
    if ((r.Peek(29) & 31) >= 10) return p;
    // Resumes one byte after the rejected sync, so that a real one overlapping it is not missed.
    r.Restart(p + 1);
  }
}

// The next AC-3 sync with a valid fscod and frmsizecod; the reader stops
// after them. Its offset.
size_t NextAc3Sync(BitReader& r, int* fscod, int* frmsizecod) {
  for (;;) {
    FindAc3Sync(r);
    const size_t p = r.Position();
    r.Skip(32);  // sync word, crc1
    *fscod = int(r.Read(2));
    *frmsizecod = int(r.Read(6));
    if (*fscod != 3 && *frmsizecod <= 37) return p;
    r.Restart(p + 1);
  }
}

// The E-AC-3 header after the sync word, into `h`; false for a reserved
// sample rate.
bool ReadEac3Header(BitReader& r, Eac3Header* h) {
  h->strmtyp = uint8_t(r.Read(2));
  h->substreamid = int32_t(r.Read(3));
  // The field is the size in 16-bit words less one: 767 gives 1536 bytes.
  h->frame_size = uint16_t(2 * r.Read(11) + 2);
  h->fscod = uint8_t(r.Read(2));
  // With fscod 3 the two bits that otherwise give the block count select a halved rate instead,
  // and the frame has six blocks. Both branches read the same number of bits.
  if (h->fscod == 3) {
    const int fscod2 = int(r.Read(2));
    h->sample_rate = uint16_t(velkbits::Ac3SampleRate(fscod2) / 2);
    h->blocks = 6;
    h->half_rate = 1;
  } else {
    h->blocks = kEac3Blocks[r.Read(2)];
    h->sample_rate = uint16_t(velkbits::Ac3SampleRate(h->fscod));
    h->half_rate = 0;
  }
  h->acmod = uint8_t(r.Read(3));
  h->lfeon = uint8_t(r.Read(1));
  h->bsid = uint8_t(r.Read(5));
  if (h->sample_rate == 0) return false;
  // 1536 bytes at 48000 Hz in six blocks give 1536 * 8 * 48000 / 1536 = 384000 bits per second.
  h->bit_rate = int32_t(double(h->frame_size) * 8 * h->sample_rate / (h->blocks * 256));
  h->channels = uint8_t(velkbits::Ac3FullChannels(h->acmod) + h->lfeon);
  return true;
}

// The stream fields of an E-AC-3 header (frame duration aside).
void TakeEac3(StreamFields* s, const Eac3Header& h) {
  s->frame_size = h.frame_size;
  s->audio_coding_mode = h.acmod;
  s->layer = 0;
  s->channels = h.channels;
  s->bit_rate = h.bit_rate;
  s->sample_rate = h.sample_rate;
  s->eac3 = 1;
  s->output_config.mode = h.channels == 6 ? 15 : h.acmod + (h.lfeon ? 8 : 0);
  s->current_rate = h.sample_rate;
  s->current_channels = h.channels;
}

// Keeps a scan moving: a size of zero would restart it on the same sync word for ever.
int32_t Distance(int32_t n) { return n > 0 ? n : 1; }

// Independent substream 0: the frames decoded and clocked.
bool Independent(const Eac3Header& h) { return (h.strmtyp == 0 || h.strmtyp == 2) && h.substreamid == 0; }

int32_t ProbeEac3(StreamFields* s, BitReader& r) {
  for (;;) {
    const size_t p = NextEac3Sync(r);
    r.Skip(5);
    const size_t frame_size = 2 * r.Read(11) + 2;
    r.Restart(p);
    r.Seek(frame_size);
    // The size in the first header must lead straight to another sync word; otherwise the first
    // was a chance match.
    if (r.Peek(16) != kAc3Sync) {
      r.Restart(p + 1);
      continue;
    }
    // From here on q follows the frame being examined. The fields and the returned offset come
    // from it, not from the first frame at p.
    size_t q = r.Position();
    r.Skip(16);
    if ((r.Peek(29) & 31) < 10 || !ReadEac3Header(r, &s->eac3_header)) {
      r.Restart(q + 1);
      continue;
    }
    // Dependent substreams are passed over, each by its own size, to the
    // next independent frame.
    bool lost = false;
    while (!Independent(s->eac3_header) && !lost) {
      r.Restart(q + s->eac3_header.frame_size);
      lost = r.Peek(16) != kAc3Sync;
      if (!lost) {
        q = r.Position();
        r.Skip(16);
        lost = (r.Peek(29) & 31) < 10 || !ReadEac3Header(r, &s->eac3_header);
      }
    }
    if (lost) {
      // When the chain breaks, the search goes back to just after the first sync, since that one
      // may have been the false match.
      r.Restart(p + 1);
      continue;
    }
    TakeEac3(s, s->eac3_header);
    s->eac3_frame = s->eac3_header;
    // A frame of 1536 samples takes 3072 bytes per channel at 16 bits.
    s->output_size = s->channels * 3072;
    // In units of 100 ns: 1536 samples at 48000 Hz give 320000, which is 32 ms.
    s->frame_duration = 15360000000LL / s->sample_rate;
    return int32_t(q);
  }
}

int32_t ProbeAc3(StreamFields* s, BitReader& r) {
  s->ac3 = 0;
  s->lfe = 0;
  s->audio_coding_mode = 0;
  for (;;) {
    int fscod = 0;
    int frmsizecod = 0;
    const size_t p = NextAc3Sync(r, &fscod, &frmsizecod);
    r.Seek(1);  // bsid, bsmod
    const int acmod = int(r.Read(3));
    s->audio_coding_mode = acmod;
    // The optional fields depend on the coding mode and must be stepped over exactly for lfe to be
    // read from the right bit: mode 7 skips four bits, mode 2 skips two and mode 1 none.
    if ((acmod & 1) && acmod != 1) r.Skip(2);  // cmixlev
    if (acmod & 4) r.Skip(2);                  // surmixlev
    if (acmod == 2) r.Skip(2);                 // dsurmod
    s->lfe = int32_t(r.Read(1));
    const int32_t rate = int32_t(velkbits::Ac3SampleRate(fscod));
    s->frame_duration = 15360000000LL / rate;
    s->frame_size = int32_t(velkbits::Ac3FrameBytes(frmsizecod, fscod));
    // Five bytes up to frmsizecod, one for bsid and bsmod and one holding acmod to lfe make the 7
    // already passed.
    r.Seek(size_t(s->frame_size) - 7);
    if (r.Peek(16) != kAc3Sync) {
      r.Restart(p + 1);
      continue;
    }
    s->ac3 = 1;
    s->layer = 0;
    s->bit_rate = velkbits::Ac3Kbps(frmsizecod) * 1000;
    s->sample_rate = rate;
    s->channels = ChannelMode(acmod + (s->lfe ? 8 : 0)).channels;
    int32_t out_channels = 0;
    // Setting 0 keeps the stream's channels, 1 asks for left and right (bits 0 and 2, so 5) and 2
    // for all six (63). Any other value leaves out_channels, and so the output size, at 0.
    switch (s->speaker_config) {
      case 0:
        out_channels = s->channels;
        break;
      case 1:
        s->output_config.mode = 2;
        s->output_config.mix = 0;
        s->output_config.channel_bits = 5;
        out_channels = 2;
        break;
      case 2:
        s->output_config.mode = 15;
        s->output_config.mix = 0;
        s->output_config.channel_bits = 63;
        out_channels = 6;
        break;
      default:
        break;
    }
    s->output_config.reserved[0] = s->output_config.reserved[1] = 0;
    s->output_size = out_channels * 3072;
    s->current_rate = rate;
    s->current_channels = s->channels;
    return int32_t(p);
  }
}

struct MpegFields {
  int id = 0, layer_bits = 0, bitrate_index = 0, sampling_index = 0, padding = 0, mode = 0, copyright = 0,
      original = 0;
  // Measure divides by the sample rate, so its callers check this first. Free format (bit-rate
  // index 0) is refused too, as its frame size cannot be computed.
  bool Valid() const { return layer_bits != 0 && bitrate_index != 0 && bitrate_index != 15 && sampling_index != 3; }
};

// The header's first 12 bits after the sync, up to the private bit.
MpegFields ReadMpegHead(BitReader& r) {
  MpegFields m;
  m.id = int(r.Read(1));
  m.layer_bits = int(r.Read(2));
  r.Skip(1);  // protection
  m.bitrate_index = int(r.Read(4));
  m.sampling_index = int(r.Read(2));
  m.padding = int(r.Read(1));
  r.Skip(1);
  return m;
}

// The header after the 12 sync bits.
MpegFields ReadMpegFields(BitReader& r) {
  MpegFields m = ReadMpegHead(r);
  m.mode = int(r.Read(2));
  r.Skip(2);
  m.copyright = int(r.Read(1));
  m.original = int(r.Read(1));
  return m;
}

// Bit rate, sample rate, frame size and duration of a valid header; ID 0
// headers take the lower-sampling-frequency tables.
struct MpegMeasure {
  int32_t bit_rate = 0;
  int32_t sample_rate = 0;
  int32_t frame_size = 0;
  int64_t frame_duration = 0;
  int32_t samples = 0;
};

MpegMeasure Measure(int id, int layer_bits, int bitrate_index, int sampling_index) {
  velkbits::MpegAudioHeader h;
  h.version = id ? 1 : 2;
  h.layer = layer_bits;
  h.bitrate_index = bitrate_index;
  h.sampling_index = sampling_index;
  h.kbps = velkbits::MpegAudioKbps(h.version, layer_bits, bitrate_index);
  h.sample_rate = velkbits::MpegAudioSampleRate(h.version, sampling_index);
  MpegMeasure m;
  m.bit_rate = h.kbps * 1000;
  m.sample_rate = int32_t(h.sample_rate);
  // Size without padding, which varies from frame to frame; PaddingBytes adds it.
  m.frame_size = int32_t(h.BaseSize());
  m.samples = h.Samples();
  // 1152 samples at 48000 Hz last 240000 units of 100 ns.
  m.frame_duration = m.samples * 10000000LL / m.sample_rate;
  return m;
}

// Layer bits 3 mean layer I, whose slots are four bytes; the other layers pad by one.
int32_t PaddingBytes(int layer_bits, int padding) { return padding ? (layer_bits == 3 ? 4 : 1) : 0; }

int32_t ProbeMpeg(StreamFields* s, BitReader& r) {
  for (;;) {
    FindMpegSync(r);
    const size_t p = r.Position();
    r.Skip(12);
    const MpegFields a = ReadMpegFields(r);
    if (!a.Valid()) {
      r.Restart(p + 1);
      continue;
    }
    const MpegMeasure m = Measure(a.id, a.layer_bits, a.bitrate_index, a.sampling_index);
    s->frame_duration = m.frame_duration;
    s->frame_size = m.frame_size;
    r.Restart(p + size_t(Distance(m.frame_size + PaddingBytes(a.layer_bits, a.padding))));
    if (r.Peek(12) != kMpegSync) {
      r.Restart(p + 1);
      continue;
    }
    r.Skip(12);
    const MpegFields b = ReadMpegFields(r);
    // These fields stay constant within a stream, so a difference exposes a false sync. The bit
    // rate may change between frames and just has to be a usable index.
    if (b.id != a.id || b.layer_bits != a.layer_bits || b.sampling_index != a.sampling_index ||
        b.copyright != a.copyright || b.original != a.original || b.bitrate_index == 0 || b.bitrate_index == 15) {
      r.Restart(p + 1);
      continue;
    }
    s->layer = 4 - a.layer_bits;
    s->bit_rate = m.bit_rate;
    s->sample_rate = m.sample_rate;
    s->channels = a.mode == 3 ? 1 : 2;
    // Four bytes per sample even for mono, since the output is 16-bit stereo: 1152 samples need
    // 4608.
    s->output_size = m.samples * 4;
    s->current_rate = m.sample_rate;
    s->current_channels = s->channels;
    return int32_t(p);
  }
}

}  // namespace

int32_t Probe(StreamFields* s, const uint8_t* buffer, size_t length) {
  s->ac3 = 0;
  s->lfe = 0;
  s->eac3 = 0;
  s->audio_coding_mode = 0;
  BitReader r;
  // E-AC-3 goes before AC-3 because both use the same sync word and the AC-3 search does not look
  // at the bsid.
  int32_t (*const attempts[3])(StreamFields*, BitReader&) = {ProbeEac3, ProbeAc3, ProbeMpeg};
  for (auto attempt : attempts) {
    try {
      // Each attempt starts again from the first byte, whatever the previous one consumed.
      r.Start(buffer, length);
      return attempt(s, r);
    } catch (const BitReaderError&) {
    }
  }
  return -1;
}

namespace {

// True when the finder answers at once (the frame is larger than the
// frame size the window was made for).
bool ScanEac3(StreamFields* s, BitReader& r, int32_t* start, int32_t* end) {
  for (;;) {
    const size_t p = NextEac3Sync(r);
    // *end holds the last accepted sync. When another turns up, the first one becomes the start of
    // the frame.
    if (*start == -1 && *end >= 0) *start = *end;
    Eac3Header h;
    if (!ReadEac3Header(r, &h)) {
      r.Restart(p + 1);
      continue;
    }
    s->eac3_header = h;
    if (*start == -1 && *end == -1) {
      s->eac3_frame = h;
      // A first frame larger than expected ends the scan at once: FindFrame returns false with
      // kFrameSizeGrew in *end, and the new size is already stored.
      if (h.frame_size > s->frame_size) {
        s->frame_size = h.frame_size;
        *start = int32_t(p);
        *end = kFrameSizeGrew;
        return true;
      }
    }
    // A format change is taken from independent frames; a dependent substream may have other
    // channels without the stream having changed.
    if (Independent(h) && (h.channels != s->current_channels || h.sample_rate != s->current_rate)) {
      TakeEac3(s, h);
      s->output_size = 18432;
    }
    *end = int32_t(p);
    // With frames of 1536 bytes from offset 0, the first pass sets *end to 0 and the second *start
    // to 0 and *end to 1536.
    if (*start >= 0) return false;
    r.Restart(p + h.frame_size);
  }
}

// True when the finder answers at once (a zero-filled frame).
bool ScanAc3(BitReader& r, int32_t* start, int32_t* end) {
  int32_t previous = 0;
  for (;;) {
    int fscod = 0;
    int frmsizecod = 0;
    const size_t p = NextAc3Sync(r, &fscod, &frmsizecod);
    if (*start == -1 && *end >= 0) *start = *end;
    r.Skip(16);
    if (r.Peek(32) == 0 && *start == -1) return true;
    // Two syncs count as neighbours when their distance is exactly the earlier frame's size. If
    // not, the start was false and the search resumes one byte after it.
    if (*end >= 0 && int32_t(p) - *end != previous) {
      r.Restart(size_t(*start + 1));
      *start = *end = -1;
      continue;
    }
    *end = int32_t(p);
    previous = int32_t(velkbits::Ac3FrameBytes(frmsizecod, fscod));
    // The loop goes on until the window runs out, so *end becomes the last sync of the unbroken
    // chain.
    r.Restart(p + size_t(Distance(previous)));
  }
}

// True when the finder answers at once (the frame size grew).
bool ScanMpeg(StreamFields* s, BitReader& r, const uint8_t* window, size_t length, int32_t* start, int32_t* end) {
  bool first = true;
  int32_t expected = 0;
  for (;;) {
    FindMpegSync(r);
    const size_t p = r.Position();
    r.Skip(12);
    const MpegFields h = ReadMpegHead(r);
    if (!h.Valid()) {
      r.Restart(p + 1);
      continue;
    }
    if (first) {
      first = false;
      const MpegMeasure m = Measure(h.id, h.layer_bits, h.bitrate_index, h.sampling_index);
      // The first valid header decides whether the bit rate changed. A larger frame needs a new
      // window, so the scan stops; a smaller one goes on in this window.
      if (m.bit_rate != s->bit_rate) {
        const bool grew = m.frame_size > s->frame_size;
        s->frame_size = m.frame_size;
        s->bit_rate = m.bit_rate;
        if (grew) {
          *start = int32_t(p);
          *end = kFrameSizeGrew;
          return true;
        }
        // Limits the scan to one frame of the new size and 12 bytes more, or to the window if that
        // is shorter.
        const size_t shrunk = size_t(m.frame_size) + 12;
        r.Start(window, shrunk < length ? shrunk : length);
        // Returns to where the 24 header bits ended, as Start has reset the reader.
        r.Seek(p + 3);
      }
    }
    if (*start == -1 && *end >= 0) *start = *end;
    if (*end >= 0 && int32_t(p) - *end != expected) {
      r.Restart(size_t(*start + 1));
      *start = *end = -1;
      continue;
    }
    *end = int32_t(p);
    // The padding is that of the current frame: with a size of 417 and one padding byte the next
    // sync is due 418 bytes on.
    expected = s->frame_size + PaddingBytes(h.layer_bits, h.padding);
    r.Restart(p + size_t(Distance(expected)));
  }
}

}  // namespace

bool FindFrame(StreamFields* s, const uint8_t* window, size_t length, int32_t /*frame_size*/, int32_t* start,
               int32_t* end) {
  *start = -1;
  *end = -1;
  BitReader r;
  try {
    r.Start(window, length);
    if (s->eac3) {
      if (ScanEac3(s, r, start, end)) return false;
    } else if (s->ac3) {
      if (ScanAc3(r, start, end)) return false;
    } else {
      if (ScanMpeg(s, r, window, length, start, end)) return false;
    }
  } catch (const BitReaderError&) {
    // The window ended after a single sync. It is reported as the start with *end at -1, so the
    // caller knows where the frame begins although the result is false.
    if (*end >= 0 && *start == -1) {
      *start = *end;
      *end = -1;
    }
  }
  return *start >= 0 && *end >= 0;
}

}  // namespace vlqadec
