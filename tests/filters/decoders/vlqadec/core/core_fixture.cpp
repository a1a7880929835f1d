/*
 * Makes the test streams with ffmpeg, twolame or the frame writer, and turns them into PCM through
 * the reference decoders or through the core itself. Encoded streams live in one fixture folder.
 * Output written here goes first to a name holding the process id and, where it is kept, is then
 * renamed, so a parallel test process does not meet a half-written file. The reference decoders
 * write raw 16-bit samples to such a private file, which is read back and removed. The core's path
 * instead probes the bytes, cuts frames and collects the output in memory.
 */
#include "core_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "mpeg_audio_decoder.h"
#include "probe.h"
#include "stream_probe.h"
#include "testing.h"

namespace adectest {

namespace {

// The two sides carry different tones (440 and 3100 Hz, 660 and 9000 Hz), so swapped or mixed
// channels show up in a comparison. The peaks add to 0.6 and 0.55 at most, which leaves room
// before clipping. The quotes inside the string keep a shell from taking the | as a pipe.
constexpr const char* kTones = "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*440*t)+0.2*sin(2*PI*3100*t)|0.3*sin(2*PI*660*t)"
                               "+0.25*sin(2*PI*9000*t):s=48000\"";

Pcm ReadPcm(const std::string& path) {
  const Bytes b = ReadBytes(path);
  // Samples are little-endian pairs: bytes 0x34 0x12 give 0x1234, and 0xFF 0xFF gives -1. An odd
  // last byte is dropped by the division.
  Pcm pcm(b.size() / 2);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(b[2 * i] | b[2 * i + 1] << 8);
  return pcm;
}

// A private name for a file another test process may be making too.
std::string PrivateName(const std::string& path) { return path + ".part" + std::to_string(getpid()); }

}  // namespace

std::string FixtureFolder() {
  const std::string folder = velktest::bin_dir() + "/../vlqadec_core_fixtures";
  // The result is ignored because the folder usually exists already, which makes mkdir fail
  // harmlessly.
  mkdir(folder.c_str(), 0755);
  return folder;
}

Bytes ReadBytes(const std::string& path) {
  const std::string s = velktest::read_file(path);
  return Bytes(s.begin(), s.end());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  const std::string part = PrivateName(path);
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the rename.
  std::ofstream(part, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::rename(part.c_str(), path.c_str());
}

std::string FfmpegStream(const std::string& name, const std::string& args, double seconds) {
  return velktest::FfmpegFixture(FixtureFolder(), name, "bin",
                                 std::string(kTones) + " -t " + std::to_string(seconds) + " " + args);
}

std::string TwolameStream(const std::string& name, const std::string& options, int rate, int channels) {
  const std::string wav = velktest::FfmpegFixture(FixtureFolder(), "tones_" + std::to_string(rate) + "_" +
                                                      std::to_string(channels), "wav",
                                                  std::string(kTones) + " -t 1 -ar " + std::to_string(rate) +
                                                      " -ac " + std::to_string(channels) + " -c:a pcm_s16le -f wav");
  char tag[32];
  // The hash gives changed options a new file instead of a stale one. Rate and channel count are
  // not in it, so streams that differ in those need different names.
  snprintf(tag, sizeof tag, "_%016zx", std::hash<std::string>{}(options));
  const std::string out = FixtureFolder() + "/" + name + tag + ".mp2";
  if (access(out.c_str(), F_OK) != 0) {
    const std::string part = PrivateName(out);
    velktest::Shell("twolame --quiet " + options + " " + velktest::Quote(wav) + " " + velktest::Quote(part));
    std::rename(part.c_str(), out.c_str());
  }
  return out;
}

std::string WriterStream(const std::string& name, const std::vector<velktest::MpaFrame>& frames) {
  Bytes all;
  for (const velktest::MpaFrame& f : frames) {
    const Bytes b = velktest::WriteMpaFrame(f);
    all.insert(all.end(), b.begin(), b.end());
  }
  const std::string path = FixtureFolder() + "/" + name + ".mpa";
  WriteBytes(path, all);
  return path;
}

std::vector<velktest::MpaFrame> RandomFrames(const velktest::MpaFrame& shape, int count, unsigned seed) {
  // One generator runs through all the frames, so they differ from each other while the same seed
  // repeats the whole stream.
  std::mt19937 rng(seed);
  std::vector<velktest::MpaFrame> frames(size_t(count), shape);
  for (velktest::MpaFrame& f : frames) velktest::RandomMpaContent(&f, &rng);
  return frames;
}

Pcm Mpg123Decode(const std::string& path, bool mono) {
  const std::string out = PrivateName(path + ".mpg123.s16");
  velktest::Shell("mpg123 -q -s " + std::string(mono ? "--stereo " : "") + velktest::Quote(path) + " > " +
                  velktest::Quote(out));
  Pcm pcm = ReadPcm(out);
  std::remove(out.c_str());
  return pcm;
}

Pcm FfmpegDecode(const std::string& path, int layer, bool mono) {
  const std::string out = PrivateName(path + ".ffmpeg.s16");
  // The codec before -i picks the decoder; the one after it sets the output format.
  velktest::Ffmpeg(std::string("-f mp3 -c:a ") + (layer == 1 ? "mp1float" : "mp2float") + " -i " +
                   velktest::Quote(path) + " -f s16le -c:a pcm_s16le " + velktest::Quote(out));
  Pcm pcm = ReadPcm(out);
  std::remove(out.c_str());
  if (!mono) return pcm;
  Pcm stereo(pcm.size() * 2);
  for (size_t i = 0; i < pcm.size(); ++i) stereo[2 * i] = stereo[2 * i + 1] = pcm[i];
  return stereo;
}

CoreDecode DecodeAll(const Bytes& stream, bool simd) {
  CoreDecode d;
  vlqadec::StreamFields s;
  d.probe_offset = vlqadec::Probe(&s, stream.data(), stream.size());
  if (d.probe_offset < 0) return d;
  auto decoder = vlqadec::MpegAudioDecoder::Create(simd, simd);
  size_t pos = size_t(d.probe_offset);
  std::vector<uint8_t> out(18432);
  while (pos < stream.size()) {
    const size_t left = stream.size() - pos;
    // The 16 bytes beyond the frame let the finder see the next header: a 384-byte frame gets a
    // window of 400.
    const size_t window = std::min(left, size_t(s.frame_size) + 16);
    int32_t start = -1;
    int32_t end = -1;
    const bool found = vlqadec::FindFrame(&s, stream.data() + pos, window, s.frame_size, &start, &end);
    // The finder has raised s.frame_size, so the same position is tried again with a larger
    // window.
    if (!found && end == vlqadec::kFrameSizeGrew) continue;
    if (found && end == start) {  // a window that ends inside the next header
      ++pos;
      continue;
    }
    size_t length;
    if (found) {
      length = size_t(end - start);
    } else if (start >= 0 && window == left) {
      length = left - size_t(start);  // the last frame, with nothing after it
    } else {
      break;
    }
    vlqadec::MpegDecodeCall call;
    call.frame = stream.data() + pos + size_t(start);
    call.length = int32_t(length);
    call.output = out.data();
    call.output_size = s.output_size;
    // These point into the stream's fields, so the count of differing frames and the current
    // format carry over from one call to the next.
    call.format_change_count = &s.format_change_count;
    call.current_channels = &s.current_channels;
    call.current_rate = &s.current_rate;
    if (decoder->Decode(&call) != 0) ++d.bad_status;
    if (call.cut_short) ++d.cut_short;
    const int16_t* pcm = reinterpret_cast<const int16_t*>(out.data());
    // The whole output area is taken, whatever the decoder wrote, so silent and cut frames keep
    // their place in time. With 4608 bytes that is 2304 values, or 1152 pairs.
    d.pcm.insert(d.pcm.end(), pcm, pcm + s.output_size / 2);
    ++d.frames;
    pos += size_t(start) + length;
  }
  return d;
}

int MaxDifference(const Pcm& a, const Pcm& b) {
  int worst = 0;
  // The subtraction is done in int, so even 32767 - (-32768) = 65535 fits. A difference in length
  // goes unnoticed here; callers compare the sizes themselves.
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

}  // namespace adectest
