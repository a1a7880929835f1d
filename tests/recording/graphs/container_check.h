// The containers of the recording library and the read-back check each
// recording gets: ffprobe's codecs, size, rate, both streams, durations and
// frame count, a clean ffmpeg decode and the tone's frequency.
#pragma once

#include "graph_fixture.h"

namespace recgraphs {

struct ContainerCase {
  const char* name;
  DWORD container;
  DWORD encoder;
  const char16_t* videoCompressor;
  const char16_t* audioCompressor;
  const char* extension;
  const char* videoCodec;
  const char* audioCodec;
};

inline const ContainerCase kCases[] = {
    {"AviRaw", VLQ_REC_OUTPUTTYPE_AVI, 0, u"", u"", ".avi", "rawvideo", "pcm_s16le"},
    {"AviMjpegIma", VLQ_REC_OUTPUTTYPE_AVI, 0, u"Velkora MJPEG Compressor", u"Velkora IMA ADPCM", ".avi", "mjpeg",
     "adpcm_ima_wav"},
    {"AviX264", VLQ_REC_OUTPUTTYPE_AVI, 0, u"Velkora Video Compressor", u"", ".avi", "h264", "pcm_s16le"},
    {"Mpeg2Ps", VLQ_REC_OUTPUTTYPE_MPG, 0, u"", u"", ".mpg", "mpeg2video", "mp2"},
    {"Mp4H264", VLQ_REC_OUTPUTTYPE_MP4, VLQ_REC_ENCODER_H264 | VLQ_REC_ENCODER_AAC, u"", u"", ".mp4", "h264", "aac"},
    {"Mp4H265", VLQ_REC_OUTPUTTYPE_MP4, VLQ_REC_ENCODER_H265 | VLQ_REC_ENCODER_AAC, u"", u"", ".mp4", "hevc", "aac"},
    {"TsH264", VLQ_REC_OUTPUTTYPE_TS, VLQ_REC_ENCODER_H264 | VLQ_REC_ENCODER_AAC, u"", u"", ".ts", "h264", "aac"},
    {"TsH265", VLQ_REC_OUTPUTTYPE_TS, VLQ_REC_ENCODER_H265 | VLQ_REC_ENCODER_AAC, u"", u"", ".ts", "hevc", "aac"},
};

inline void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

// The case of kCases called `name`.
inline const ContainerCase& CaseNamed(const char* name) {
  for (const ContainerCase& c : kCases)
    if (std::string(c.name) == name) return c;
  ADD_FAILURE() << name;
  return kCases[0];
}

// A recording in case `c`'s container with its encoders and compressors.
inline RecordSpec CaseSpec(const ContainerCase& c) {
  RecordSpec spec;
  spec.container = c.container;
  spec.encoder = c.encoder;
  spec.videoCompressor = c.videoCompressor;
  spec.audioCompressor = c.audioCompressor;
  return spec;
}

class ContainerTest : public GraphTest, public ::testing::WithParamInterface<ContainerCase> {
 protected:
  // Records `frames` pictures of `format` and checks what ffprobe and
  // ffmpeg read back.
  void RecordAndCheck(const MediaFormat& format, int frames) {
    const ContainerCase& c = GetParam();
    RecordSpec spec = CaseSpec(c);
    spec.format = format;
    spec.frames = frames;
    spec.file = Out(std::string("rec") + c.extension);
    if (spec.audioCompressor.size()) {
      spec.audioCompressorFormat[0] = format.channels;
      spec.audioCompressorFormat[1] = 4;
      spec.audioCompressorFormat[2] = format.samplingRate;
    }
    ASSERT_EQ(Record(spec), 0) << TraceText();
    const std::string file = Local(spec.file);
    ASSERT_TRUE(velktest::file_exists(file));

    // Audio is cut in codec frames (up to 1152 samples) and its encoders
    // add a frame of start-up delay.
    const double frameTime = 100.0 / format.framerate, seconds = frames * frameTime;
    const double audioTolerance = frameTime * 1.01 + 1152.0 / format.samplingRate;
    SCOPED_TRACE(velktest::run_capture("ls -l \"" + file + "\"; xxd \"" + file + "\" | head -4"));
    Fields v = ProbeStream(file, "v");
    EXPECT_EQ(Field(v, "codec_name"), c.videoCodec);
    EXPECT_EQ(Field(v, "width"), std::to_string(format.width));
    EXPECT_EQ(Field(v, "height"), std::to_string(format.height));
    const std::string rate = Field(v, "r_frame_rate");
    const size_t slash = rate.find('/');
    ASSERT_NE(slash, std::string::npos) << rate;
    EXPECT_NEAR(std::atof(rate.c_str()) / std::atof(rate.c_str() + slash + 1), format.framerate / 100.0, 0.001)
        << rate;
    if (c.container == VLQ_REC_OUTPUTTYPE_AVI) {
      // The AVI multiplexer records in its drop mode: a frame it thins
      // keeps its slot as an empty chunk (the previous picture repeats),
      // which the decoder does not count as read. How many it thins depends
      // on the machine's load, so only the slots are counted exactly.
      EXPECT_EQ(Field(v, "nb_frames"), std::to_string(frames));
      EXPECT_GE(std::atoi(Field(v, "nb_read_frames").c_str()), 1);
    } else {
      EXPECT_EQ(Field(v, "nb_read_frames"), std::to_string(frames));
    }
    std::string vd = Field(v, "duration");
    if (vd.size() && vd != "N/A") {
      EXPECT_NEAR(std::atof(vd.c_str()), seconds, frameTime * 1.01) << vd;
    }

    Fields a = ProbeStream(file, "a");
    EXPECT_EQ(Field(a, "codec_name"), c.audioCodec);
    EXPECT_EQ(Field(a, "sample_rate"), std::to_string(format.samplingRate));
    EXPECT_EQ(Field(a, "channels"), std::to_string(format.channels));
    std::string ad = Field(a, "duration");
    if (ad.size() && ad != "N/A") {
      EXPECT_NEAR(std::atof(ad.c_str()), seconds, audioTolerance) << ad;
    }
    // The whole file also holds the AAC encoder's first frame of priming,
    // which MP4 keeps as a start offset.
    EXPECT_NEAR(FormatDuration(file), seconds, audioTolerance + 1024.0 / format.samplingRate);
    EXPECT_EQ(StreamCount(file), 2);

    EXPECT_EQ(DecodeErrors(file), "");
    EXPECT_NEAR(ToneFrequency(file), format.toneHz, 5.0);
  }
};

}  // namespace recgraphs
