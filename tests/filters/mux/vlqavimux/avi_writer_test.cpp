// The buffered output and the AVI 2.0 writer on their own: byte layout,
// index chunks, RIFF-AVIX segments, checked with our RIFF walker and with
// ffprobe and mediainfo.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "avi_output.h"
#include "avi_writer.h"
#include "avi_test_formats.h"
#include "riff_walker.h"
#include "probe.h"
#include "testing.h"

using namespace vlqavimux;

namespace {

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// An output whose file callbacks record what reaches the file.
struct RecordingFile {
  static std::vector<int32_t> writes;
  static int32_t Write(AviFile*, const uint8_t*, int32_t size) {
    writes.push_back(size);
    return 0;
  }
  static int64_t Seek(AviFile* f, int64_t offset, uint32_t) { return f->position = offset; }
};
std::vector<int32_t> RecordingFile::writes;

AviByteIO* RecordingIO(AviFile* file) {
  AviByteIO* io = AviByteIOCreate();
  io->file = file;
  io->write = RecordingFile::Write;
  io->seek = RecordingFile::Seek;
  io->close = [](AviFile*) {};
  RecordingFile::writes.clear();
  return io;
}

TEST(AviOutput, BufferAndFlushRules) {
  AviFile file;
  AviByteIO* io = RecordingIO(&file);
  std::vector<uint8_t> block(40000, 7);
  AviByteIOWrite(io, block.data(), 40000);
  EXPECT_EQ(RecordingFile::writes, std::vector<int32_t>{32767});
  EXPECT_EQ(AviByteIOTell(io), 40000);
  AviByteIOFlush(io);
  EXPECT_EQ(RecordingFile::writes.back(), 7233);

  RecordingFile::writes.clear();
  for (int i = 0; i < 32763; ++i) AviByteIOPutByte(io, 1);
  EXPECT_TRUE(RecordingFile::writes.empty());
  AviByteIOPutByte(io, 1);
  EXPECT_EQ(RecordingFile::writes, std::vector<int32_t>{32763});

  // Skip 0 keeps the buffer; skip 16 flushes and moves.
  RecordingFile::writes.clear();
  const int64_t here = AviByteIOTell(io);
  EXPECT_EQ(AviByteIOSkip(io, 0), here);
  EXPECT_TRUE(RecordingFile::writes.empty());
  EXPECT_EQ(AviByteIOSkip(io, 16), here + 16);
  EXPECT_EQ(RecordingFile::writes.size(), 1u);
  AviByteIOClose(io);
}

TEST(AviOutput, LargePayloadsGoStraightToTheFile) {
  // What is buffered goes first, then a payload of at least the buffer's
  // size as one block; a smaller one is buffered.
  AviFile file;
  AviByteIO* io = RecordingIO(&file);
  std::vector<uint8_t> block(40000, 7);
  AviByteIOPutLE32(io, 1);
  AviByteIOPutLE32(io, 2);
  AviByteIOWritePayload(io, block.data(), 40000);
  EXPECT_EQ(RecordingFile::writes, (std::vector<int32_t>{8, 40000}));
  EXPECT_EQ(AviByteIOTell(io), 40008);
  AviByteIOWritePayload(io, block.data(), 32766);
  AviByteIOWritePayload(io, block.data(), 32767);
  EXPECT_EQ(RecordingFile::writes, (std::vector<int32_t>{8, 40000, 32766, 32767}));
  EXPECT_EQ(AviByteIOTell(io), 40008 + 32766 + 32767);
  AviByteIOClose(io);
}

TEST(AviOutput, EndChunkPadsAndPatches) {
  velktest::TempRoot root;
  const std::string path = root.path() + "/chunk.bin";
  AviByteIO* io = AviByteIOCreate();
  io->file = AviFileOpen(U16(path).c_str(), 1);
  ASSERT_NE(io->file, nullptr);
  for (int i = 0; i < 33; ++i) AviByteIOPutByte(io, 0xAA);
  AviByteIOEndChunk(io, 12);
  EXPECT_EQ(AviByteIOTell(io), 34);
  AviByteIOClose(io);
  const std::string s = velktest::read_file(path);
  ASSERT_EQ(s.size(), 34u);
  EXPECT_EQ(uint8_t(s[8]), 21);
  EXPECT_EQ(s[9], 0);
  EXPECT_EQ(s[33], 0);
}

TEST(AviOutput, RefusedWriteIsKeptAndNotCountedAsWritten) {
  velktest::TempRoot root;
  const std::string path = root.path() + "/ro.bin";
  velktest::write_file(path, "");
  // A stream opened for reading refuses every write.
  AviFile* file = new AviFile;
  file->stream = fopen(path.c_str(), "rb");
  file->mode = 1;
  AviByteIO* io = AviByteIOCreate();
  io->file = file;
  AviByteIOPutLE32(io, 1234);
  AviByteIOFlush(io);
  EXPECT_EQ(io->error, -1);
  EXPECT_EQ(io->writeFailed, -1);
  EXPECT_EQ(file->bytesWritten, 0);
  // A later seek clears the error word but not the write failure.
  AviByteIOSeek(io, 0);
  EXPECT_EQ(io->error, 0);
  EXPECT_EQ(io->writeFailed, -1);
  // A payload handed to the file as it is is refused the same way.
  std::vector<uint8_t> block(40000, 7);
  const int64_t at = AviByteIOTell(io);
  AviByteIOWritePayload(io, block.data(), 40000);
  EXPECT_EQ(io->error, -1);
  EXPECT_EQ(file->bytesWritten, 0);
  EXPECT_EQ(AviByteIOTell(io), at + 40000);
  AviByteIOClose(io);
}

// ---------------------------------------------------------------------------

using avitest::Pcm;

struct TestWriter {
  AviWriter w;
  AviFileState fs;
  WAVEFORMATEX wfx = Pcm();
  std::vector<uint8_t> frame, audio;

  // Video (YUY2 width x height at 25 fps) and/or PCM audio.
  TestWriter(const std::string& path, bool video, bool withAudio, int width = 32, int height = 16) {
    w.fileState = &fs;
    if (video) {
      AviStream s;
      s.type = 2;
      s.handler = MAKEFOURCC('Y', 'U', 'Y', '2');
      w.streams.push_back(std::move(s));
      w.video = avitest::Yuy2(width, height).bmiHeader;
      w.framePeriod = 40000;
      frame.assign(w.video.biSizeImage, 0x80);
    }
    if (withAudio) {
      AviStream s;
      s.type = 1;
      w.streams.push_back(std::move(s));
      w.audio = &wfx;
      audio.assign(192000 / 25, 0);
    }
    w.streamCount = int(w.streams.size());
    w.streamKinds = (withAudio ? 1 : 0) | (video ? 2 : 0);
    w.output = AviByteIOCreate();
    w.output->file = AviFileOpen(U16(path).c_str(), 1);
  }
  int32_t Video(bool key, size_t len = 0) {
    AviMuxSample s{key ? kAviSampleKey : 0u, 2, uint32_t(len ? len : frame.size()), frame.data(), 0, 0};
    if (len > frame.size()) frame.resize(len, 0x80);
    s.data = frame.data();
    return AviWritePacket(&w, &s);
  }
  int32_t Audio() {
    AviMuxSample s{0, 1, uint32_t(audio.size()), audio.data(), 0, 0};
    return AviWritePacket(&w, &s);
  }
  void Close() {
    AviByteIOFlush(w.output);
    AviWriteTrailer(&w);
    if (w.streamKinds & 2) AviSetVideoIndexChunkId(&w, 0, 0);
    AviByteIOClose(w.output);
    w.output = nullptr;
  }
};

class AviWriterTest : public velktest::RootTest {
 protected:
  std::string Path(const char* name) { return root_.path() + "/" + name; }
};

TEST_F(AviWriterTest, TwoStreamHeaderLayout) {
  const std::string path = Path("layout.avi");
  TestWriter t(path, true, true);
  ASSERT_EQ(AviWriteHeader(&t.w), 0);
  const int64_t firstData = AviByteIOTell(t.w.output);
  ASSERT_EQ(t.Video(true), 0);
  ASSERT_EQ(t.Audio(), 0);
  ASSERT_EQ(t.Video(false, 4001), 0);
  ASSERT_EQ(t.Audio(), 0);
  t.Close();
  avitest::AviFileInfo f = avitest::WalkAvi(path);
  ASSERT_EQ(f.error, "");
  // RIFF, hdrl, avih, the two strl (strh, strf, indx), odml, movi, ix00, ix01, data.
  std::vector<std::string> order;
  for (const avitest::Chunk& c : f.chunks) order.push_back(c.id == "LIST" || c.id == "RIFF" ? c.type : c.id);
  const std::vector<std::string> head = {"AVI ", "hdrl", "avih", "strl", "strh", "strf", "indx", "strl", "strh",
                                         "strf", "indx", "odml", "dmlh", "movi", "ix00", "ix01", "00db", "01wb",
                                         "00dc", "01wb", "idx1"};
  EXPECT_EQ(order, head);
  const avitest::Chunk* hdrl = f.Find("hdrl");
  const avitest::Chunk* odml = f.Find("odml");
  EXPECT_EQ(hdrl->pos + 8 + hdrl->size, odml->pos + 8 + odml->size);
  EXPECT_EQ(f.Find("strf", 0)->size, 40u);
  EXPECT_EQ(f.Find("strf", 1)->size, 18u);
  EXPECT_EQ(f.Find("indx")->size, 32248u);
  EXPECT_EQ(f.Find("ix00")->size, 32248u);
  EXPECT_EQ(int64_t(f.Data(0)[0]->pos), firstData);
  // Both spans share the base right after ix01; the first entry is at 8.
  const uint64_t ix00 = f.Find("ix00")->pos + 8;
  EXPECT_EQ(f.U32(ix00 + 12), uint32_t(firstData));
  EXPECT_EQ(f.U32(ix00 + 24), 8u);
  // The odd-sized chunk has its pad byte, the next chunk starts even.
  EXPECT_EQ(f.Data(0)[1]->size, 4001u);
  EXPECT_EQ(f.Data(1)[1]->pos % 2, 0u);
  // Key flags: "00db" with 0x10, "00dc" with 0 and bit 31 in ix00.
  EXPECT_EQ(f.U32(ix00 + 28) & 0x80000000, 0u);
  EXPECT_EQ(f.U32(ix00 + 36), 4001u | 0x80000000u);
  // avih: streams, frame period, frames; the audio strh: scale, rate, length.
  const uint64_t avih = f.Find("avih")->pos + 8;
  EXPECT_EQ(f.U32(avih + 0), 40000u);
  EXPECT_EQ(f.U32(avih + 12), 0x910u);
  EXPECT_EQ(f.U32(avih + 16), 2u);
  EXPECT_EQ(f.U32(avih + 24), 2u);
  const uint64_t astrh = f.Find("strh", 1)->pos + 8;
  EXPECT_EQ(f.U32(astrh + 20), 4u);
  EXPECT_EQ(f.U32(astrh + 24), 192000u);
  EXPECT_EQ(f.U32(astrh + 32), 2u * 7680u / 4u);
  // The video super index names "00db" after completion.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f.bytes[f.Find("indx")->pos + 16]), 4), "00db");
}

TEST_F(AviWriterTest, RefusedArgumentsWriteNothing) {
  const std::string path = Path("refuse.avi");
  TestWriter t(path, true, false);
  for (int i = 0; i < 100; ++i) t.w.streams.emplace_back();
  t.w.streamCount = 101;
  EXPECT_EQ(AviWriteHeader(&t.w), -1);
  EXPECT_EQ(AviByteIOTell(t.w.output), 0);
  t.w.streams.resize(1);
  t.w.streamCount = 1;
  ASSERT_EQ(AviWriteHeader(&t.w), 0);
  const int64_t pos = AviByteIOTell(t.w.output);
  AviMuxSample bad{0, 3, 4, t.frame.data(), 0, 0};
  EXPECT_EQ(AviWritePacket(&t.w, &bad), -1);
  AviMuxSample audio{0, 1, 4, t.frame.data(), 0, 0};
  EXPECT_EQ(AviWritePacket(&t.w, &audio), -1);  // no audio stream in this file
  EXPECT_EQ(AviByteIOTell(t.w.output), pos);
  EXPECT_EQ(t.w.streams[0].state.chunkCount, 0u);
  t.Close();
}

TEST_F(AviWriterTest, AudioOnlyCounters) {
  const std::string path = Path("audio.avi");
  TestWriter t(path, false, true);
  ASSERT_EQ(AviWriteHeader(&t.w), 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(t.Audio(), 0);
  t.Close();
  avitest::AviFileInfo f = avitest::WalkAvi(path);
  ASSERT_EQ(f.error, "");
  const uint64_t avih = f.Find("avih")->pos + 8;
  EXPECT_EQ(f.U32(avih), 20u);
  EXPECT_EQ(f.U32(avih + 24), 1u);
  EXPECT_EQ(f.U32(avih + 16), 192000u);
  EXPECT_EQ(f.Count("00wb"), 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f.bytes[f.Find("strh")->pos + 8]), 4), "auds");
}

TEST_F(AviWriterTest, FullStandardIndexStartsANewSpan) {
  const std::string path = Path("span.avi");
  TestWriter t(path, true, false, 2, 2);
  ASSERT_EQ(AviWriteHeader(&t.w), 0);
  for (int i = 0; i < 4028; ++i) ASSERT_EQ(t.Video(true), 0);
  ASSERT_EQ(t.Video(false), 0);
  t.Close();
  avitest::AviFileInfo f = avitest::WalkAvi(path);
  ASSERT_EQ(f.error, "");
  EXPECT_EQ(f.Count("ix00"), 2);
  const uint64_t indx = f.Find("indx")->pos + 8;
  EXPECT_EQ(f.U32(indx + 4), 2u);
  EXPECT_EQ(f.U32(indx + 24 + 12), 4028u);
  EXPECT_EQ(f.U32(indx + 40 + 12), 1u);
  const uint64_t second = f.Find("ix00", 1)->pos + 8;
  EXPECT_EQ(f.U32(second + 24), 8u);
  // The legacy index still lists every chunk of the segment.
  EXPECT_EQ(f.Find("idx1")->size, 16u * 4029u);
}

TEST_F(AviWriterTest, SegmentsAndIndexesOverManyRiffs) {
  // With a lowered segment size: 5 segments, spans filled at the end of the
  // 4th and at completion; the idx1 covers the whole first segment.
  const std::string path = Path("segments.avi");
  TestWriter t(path, true, true, 64, 32);
  t.w.segmentLimit = 256 * 1024;
  ASSERT_EQ(AviWriteHeader(&t.w), 0);
  int frames = 0;
  while (t.w.fileState->riffCount < 5) {
    ASSERT_EQ(t.Video(frames % 10 == 0), 0);
    ASSERT_EQ(t.Audio(), 0);
    ++frames;
  }
  t.Close();
  avitest::AviFileInfo f = avitest::WalkAvi(path);
  ASSERT_EQ(f.error, "");
  ASSERT_EQ(f.riffForms.size(), 5u);
  EXPECT_EQ(f.riffForms[0], "AVI ");
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(f.riffForms[i], "AVIX");
  EXPECT_EQ(f.Count("ix00"), 2);
  EXPECT_EQ(f.Count("ix01"), 2);
  EXPECT_EQ(f.Find("ix00", 1)->riff, 4);
  EXPECT_EQ(int(f.Data(0).size()), frames);
  // dmlh holds every frame; the audio super entry covers its span in blocks.
  EXPECT_EQ(f.U32(f.Find("dmlh")->pos + 8), uint32_t(frames));
  for (size_t i = 0; i < f.chunks.size(); ++i) {
    const avitest::Chunk& c = f.chunks[i];
    if (c.id == "RIFF" && c.riff > 0) {
      EXPECT_LT(c.size, uint32_t(t.w.segmentLimit));
    }
  }
  if (velktest::have_tool("ffprobe")) {
    const std::string out =
        velktest::Ffprobe(path, "-count_packets -show_entries stream=codec_type,nb_read_packets -of csv=p=0");
    EXPECT_NE(out.find("video," + std::to_string(frames)), std::string::npos) << out;
    // Every audio byte is found: 40 ms per chunk.
    long bytes = 0;
    for (const std::string& size : velktest::ProbeCsv(path, "-select_streams a -show_entries packet=size"))
      bytes += std::atol(size.c_str());
    EXPECT_EQ(bytes, long(frames) * 7680) << bytes;
  }
  const std::string profile = velktest::Shell("mediainfo --Inform='General;%Format_Profile%' '" + path + "'");
  EXPECT_NE(profile.find("OpenDML"), std::string::npos) << profile;
}

}  // namespace
