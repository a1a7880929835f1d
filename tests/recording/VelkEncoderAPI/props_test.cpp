// Recording properties through the exports: every property's default,
// accepted range and refusal, the text fields, the output properties and
// the encoder capability masks that the probes give.
#include <sys/wait.h>

#include <string>
#include <utility>
#include <vector>

#include "api_fixture.h"

namespace {

using rectest::RecApiTest;

struct PropCase {
  DWORD id;
  DWORD def;                                // value read from a new object
  std::vector<DWORD> accepted;              // each read back as set
  std::vector<std::pair<DWORD, LONG>> refused;  // value, result; the stored value stays
};

// At the default 640 x 480, 29.97 fps input, with the x264 filter and the
// software H.265 encoder installed, no GPU encoder, and the Windows Media
// runtime with its default codecs.
const std::vector<PropCase> kEncoderProps = {
    {VLQ_REC_MPEG2VIDEOENC_BITRATE, 6000, {2000, 15000}, {{1999, -2}, {15001, -2}}},
    {VLQ_REC_MPEG2AUDIOENC_BITRATE, 7, {0, 12, 0xFFFFFFFF}, {}},
    {VLQ_REC_MPEG4VIDEOENC_BITRATE, 4000, {1, 80000}, {{0, -2}, {80001, -2}}},
    {VLQ_REC_MPEG4VIDEOENC_GOPLENGTH, 30, {1, 300}, {}},
    {VLQ_REC_MPEG4VIDEOENC_HWVA, 0, {0}, {{1, -1}}},
    {VLQ_REC_MPEG4VIDEOENC_QUALITY, 0, {2}, {}},
    {VLQ_REC_MPEG4VIDEOENC_HWVADEVICETYPE, 0, {0}, {{1, -1}, {2, -1}, {4, -1}, {6, -1}}},
    {VLQ_REC_MPEG4VIDEOENC_HWVACAPS, 0, {}, {{0, -1}}},
    {VLQ_REC_MPEG4AUDIOENC_BITRATE, 2, {13}, {}},
    // The codecs the constructor chooses from the runtime's default
    // catalogue: "Windows Media Video 9" (the third) and, with no
    // "Windows Media Audio 9.x", the first, "Windows Media Audio V1".
    {VLQ_REC_WMVVIDEOENC_CODEC, 2, {0xFFFFFFFF, 0}, {}},
    {VLQ_REC_WMVVIDEOENC_KEYFRAMESPACING, 3, {1}, {}},
    {VLQ_REC_WMVVIDEOENC_QUALITY, 65, {90}, {}},
    {VLQ_REC_WMVVIDEOENC_RATECONTROL, 1, {0}, {}},
    {VLQ_REC_WMVVIDEOENC_BITRATE, 4000, {8000}, {}},
    {VLQ_REC_WMVAUDIOENC_CODEC, 0, {0xFFFFFFFF, 1}, {}},
    {VLQ_REC_WMVAUDIOENC_MODE, 1, {2}, {}},
    {VLQ_REC_WMVAUDIOENC_FORMAT, 0, {3}, {}},
    {VLQ_REC_AVIVIDEOENC_RESERVED1, 0, {5}, {}},
    {VLQ_REC_AVIVIDEOENC_RESERVED2, 0, {6}, {}},
    {VLQ_REC_AVIVIDEOENC_PROPERTYPAGE, 0, {1}, {}},
    {VLQ_REC_AVIVIDEOENC_QUALITY, 0, {10}, {}},
    {VLQ_REC_AVIAUDIOENC_CHANNELS, 0, {2}, {}},
    {VLQ_REC_AVIAUDIOENC_BITSPERSAMPLE, 0, {16}, {}},
    {VLQ_REC_AVIAUDIOENC_SAMPLESPERSEC, 0, {44100}, {}},
    {VLQ_REC_AVIAUDIOENC_AVGBYTESPERSEC, 0, {16000}, {}},
    {VLQ_REC_H265VIDEOENC_BITRATE, 1000, {1, 80000}, {{0, -2}, {80001, -2}}},
    {VLQ_REC_H265VIDEOENC_GOPLENGTH, 30, {0, 250}, {{251, -2}}},
    {VLQ_REC_H265VIDEOENC_BFRAMECOUNT, 0, {16, 0}, {{17, -2}}},
    {VLQ_REC_H265VIDEOENC_HWVADEVICETYPE, 0, {0}, {{1, -1}, {2, -1}, {3, -1}, {4, -1}}},
    {VLQ_REC_H265VIDEOENC_HWVACAPS, 0x0F0000, {}, {{0, -1}}},
};

TEST_F(RecApiTest, EncoderPropertyTable) {
  LoadApi();
  VLQ_REC_HANDLE h = Create();
  for (const PropCase& c : kEncoderProps) {
    SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << c.id);
    DWORD v = 0xDEAD;
    ASSERT_EQ(api_.VelkRECGetEncoderProperty(h, c.id, &v), 0);
    EXPECT_EQ(v, c.def);
    DWORD last = c.def;
    for (DWORD ok : c.accepted) {
      DWORD in = ok;
      EXPECT_EQ(api_.VelkRECSetEncoderProperty(h, c.id, &in), 0) << ok;
      api_.VelkRECGetEncoderProperty(h, c.id, &v);
      // A GOP length of 0 reads back as the default for the frame rate.
      EXPECT_EQ(v, (c.id == VLQ_REC_MPEG4VIDEOENC_GOPLENGTH && ok == 0) ? 30u : ok);
      last = v;
    }
    for (auto [bad, code] : c.refused) {
      DWORD in = bad;
      EXPECT_EQ(api_.VelkRECSetEncoderProperty(h, c.id, &in), code) << bad;
      api_.VelkRECGetEncoderProperty(h, c.id, &v);
      EXPECT_EQ(v, last) << bad;
    }
  }
  // Set-only and unlisted ids.
  DWORD v = 0;
  EXPECT_EQ(api_.VelkRECSetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_BFRAMECOUNT, &v), 0);
  for (DWORD id : {DWORD(VLQ_REC_MPEG4VIDEOENC_BFRAMECOUNT), DWORD(VLQ_REC_MPEG4VIDEOENC_KEYFRAME), 0x0209u, 0x0000u,
                   0x0A01u})
    EXPECT_EQ(api_.VelkRECGetEncoderProperty(h, id, &v), 1);
  EXPECT_EQ(api_.VelkRECSetEncoderProperty(h, 0x0209, &v), VLQ_REC_EC_NOT_SUPPORTED);

  std::string trace = TraceText();
  for (const char* line : {"! Invalid H264 Bitrate Property\n", "! Invalid H265 Bitrate Property\n",
                           "! Invalid H265 GOP length Property\n", "! Invalid H265 B-Frame Count Property\n",
                           "! Not Support Hardware Acceleration\n", "! Not Support Specify Hardware Acceleration\n",
                           "! Not Support Specify video encoder for H265\n"})
    EXPECT_NE(trace.find(line), std::string::npos) << line;
  EXPECT_EQ(api_.VelkRECDeleteObject(h), 0);
}

// The MPEG-2 and H.264 bit rates follow the frame area of the video input.
TEST_F(RecApiTest, BitRateDefaultsAndRangesFollowTheInputSize) {
  LoadApi();
  struct AreaCase {
    DWORD w, hgt, mpeg2Default, h264Default, lo, hi;
  };
  for (const AreaCase& c : {AreaCase{640, 480, 6000, 4000, 2000, 15000}, AreaCase{720, 576, 6000, 4000, 2000, 15000},
                            AreaCase{1024, 768, 13000, 9000, 4000, 25000},
                            AreaCase{1920, 1080, 25000, 15000, 8000, 80000}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.hgt);
    // A fresh object: the defaults apply while no bit rate is stored.
    VLQ_REC_HANDLE h = Create();
    VLQ_REC_INPUT_INFO video = {0, {c.w}, {c.hgt}, {0}, {2997}, 1};
    ASSERT_EQ(api_.VelkRECSetInputProperty(h, 2, &video), 0);
    DWORD v = 0;
    api_.VelkRECGetEncoderProperty(h, VLQ_REC_MPEG2VIDEOENC_BITRATE, &v);
    EXPECT_EQ(v, c.mpeg2Default);
    api_.VelkRECGetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_BITRATE, &v);
    EXPECT_EQ(v, c.h264Default);
    for (DWORD bad : {c.lo - 1, c.hi + 1}) EXPECT_EQ(api_.VelkRECSetEncoderProperty(h, VLQ_REC_MPEG2VIDEOENC_BITRATE, &bad), -2) << bad;
    for (DWORD ok : {c.lo, c.hi}) EXPECT_EQ(api_.VelkRECSetEncoderProperty(h, VLQ_REC_MPEG2VIDEOENC_BITRATE, &ok), 0) << ok;
    DWORD zero = 0;
    // Back to "chosen by resolution" is not a value the setter takes.
    EXPECT_EQ(api_.VelkRECSetEncoderProperty(h, VLQ_REC_MPEG2VIDEOENC_BITRATE, &zero), -2);
    EXPECT_EQ(api_.VelkRECDeleteObject(h), 0);
  }
  // The default GOP length follows the frame rate.
  VLQ_REC_HANDLE h = Create();
  struct GopCase {
    DWORD rate, gop;
  };
  for (const GopCase& c : {GopCase{2400, 24}, GopCase{2500, 24}, GopCase{5000, 24}, GopCase{2997, 30},
                           GopCase{3500, 30}, GopCase{5994, 30}, GopCase{3000, 15}, GopCase{6000, 30},
                           GopCase{5600, 28}, GopCase{1500, 10}, GopCase{1000, 10}, GopCase{12000, 30}}) {
    VLQ_REC_INPUT_INFO video = {0, {640}, {480}, {0}, {c.rate}, 1};
    ASSERT_EQ(api_.VelkRECSetInputProperty(h, 2, &video), 0);
    DWORD v = 0;
    api_.VelkRECGetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_GOPLENGTH, &v);
    EXPECT_EQ(v, c.gop) << c.rate;
  }
  EXPECT_EQ(api_.VelkRECDeleteObject(h), 0);
}

// Names longer than their fields are refused and leave the field alone;
// names that fit come back whole.
TEST_F(RecApiTest, TextPropertiesLongerThanTheirFieldsAreRefused) {
  LoadApi();
  VLQ_REC_HANDLE h = Create();
  struct TextCase {
    bool output;
    DWORD id;
    size_t capacity;  // characters with the terminator
  };
  for (const TextCase& c : {TextCase{false, VLQ_REC_AVIVIDEOENC_COMPRESSOR, VLQ_REC_COMPRESSOR_NAME_CHARS},
                            TextCase{false, VLQ_REC_AVIAUDIOENC_COMPRESSOR, VLQ_REC_COMPRESSOR_NAME_CHARS},
                            TextCase{true, VLQ_REC_OUTPUTINFO_FILENAME, VLQ_REC_MAX_PATH}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.id);
    auto set = [&](const std::u16string& s) {
      return c.output ? api_.VelkRECSetOutputProperty(h, c.id, (void*)s.c_str())
                      : api_.VelkRECSetEncoderProperty(h, c.id, (void*)s.c_str());
    };
    auto get = [&] {
      std::vector<char16_t> buf(1024, u'#');
      LONG r = c.output ? api_.VelkRECGetOutputProperty(h, c.id, buf.data())
                        : api_.VelkRECGetEncoderProperty(h, c.id, buf.data());
      EXPECT_EQ(r, 0);
      return std::u16string(buf.data());
    };
    std::u16string fits(c.capacity - 1, u'a');
    fits[0] = u'C';
    EXPECT_EQ(set(fits), 0);
    EXPECT_EQ(get(), fits);
    std::u16string tooLong(c.capacity, u'b');
    EXPECT_EQ(set(tooLong), VLQ_REC_EC_INVALID_PARAM);
    EXPECT_EQ(get(), fits);
    EXPECT_EQ(set(std::u16string(4000, u'c')), VLQ_REC_EC_INVALID_PARAM);
    EXPECT_EQ(get(), fits);
  }
  EXPECT_EQ(api_.VelkRECDeleteObject(h), 0);
}

TEST_F(RecApiTest, OutputProperties) {
  // Drive C: is FAT32 here, D: NTFS.
  velktest::write_file(root_.path() + "/platform.ini", "[Volumes]\r\nC=FAT32\r\nD=NTFS\r\n");
  LoadApi();
  VLQ_REC_HANDLE h = Create();
  std::vector<char16_t> name(260);
  ASSERT_EQ(api_.VelkRECGetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILENAME, name.data()), 0);
  EXPECT_EQ(std::u16string(name.data()), u"C:\\velkdump.avi");
  DWORD limit = 0;
  ASSERT_EQ(api_.VelkRECGetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILESIZE_LIMIT, &limit), 0);
  EXPECT_EQ(limit, 4096u);

  // The size limit's maximum comes from the volume of the stored path.
  struct LimitCase {
    const char16_t* path;
    DWORD value;
    LONG result;
  };
  for (const LimitCase& c : {LimitCase{u"C:\\rec\\a.avi", 4096, 0}, LimitCase{u"C:\\rec\\a.avi", 4097, -2},
                             LimitCase{u"D:\\rec\\a.avi", 40960, 0}, LimitCase{u"D:\\rec\\a.avi", 40961, -2},
                             LimitCase{u"relative.avi", 4097, -2}, LimitCase{u"D:\\a.ts", 0, 0}}) {
    SCOPED_TRACE(testing::Message() << c.value);
    ASSERT_EQ(api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILENAME, (void*)c.path), 0);
    DWORD v = c.value;
    EXPECT_EQ(api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILESIZE_LIMIT, &v), c.result);
  }
  // A POSIX name answers for the file system holding it (not FAT here).
  const std::string posix = root_.path() + "/rec/a.avi";
  const std::u16string posix16(posix.begin(), posix.end());
  ASSERT_EQ(api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILENAME, (void*)posix16.c_str()), 0);
  DWORD big = 40960;
  EXPECT_EQ(api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILESIZE_LIMIT, &big), 0);
  EXPECT_EQ(api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILESIZE_LIMIT, nullptr), -2);
  EXPECT_EQ(api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILESIZE_DURATION, nullptr), -2);
  DWORD duration = 60000;
  EXPECT_EQ(api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILESIZE_DURATION, &duration), 0);
  EXPECT_EQ(api_.VelkRECGetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILESIZE_DURATION, &duration), -2);
  EXPECT_EQ(api_.VelkRECSetOutputProperty(h, 0x0899, &duration), -2);
  EXPECT_EQ(api_.VelkRECGetOutputProperty(h, 0x0899, &duration), -2);

  // The elementary-stream record: refused for AVI and program stream,
  // version 1 only, null clears it for every container.
  int tag = 0;
  VLQ_REC_ES_CALLBACK_INFO es = {1, nullptr, nullptr, &tag, nullptr};
  for (DWORD container : {0u, 1u}) {
    ASSERT_EQ(api_.VelkRECSetConfiguration(h, 3, container), 0);
    EXPECT_EQ(api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_CALLBACK_ES, &es), VLQ_REC_EC_NOT_SUPPORTED);
  }
  for (DWORD container : {0u, 1u, 2u, 3u, 4u}) {
    ASSERT_EQ(api_.VelkRECSetConfiguration(h, 3, container), 0);
    EXPECT_EQ(api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_CALLBACK_ES, nullptr), 0);
  }
  ASSERT_EQ(api_.VelkRECSetConfiguration(h, 3, 2), 0);
  es.dwVersion = 2;
  EXPECT_EQ(api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_CALLBACK_ES, &es), -2);
  es.dwVersion = 1;
  EXPECT_EQ(api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_CALLBACK_ES, &es), 0);
  VLQ_REC_ES_CALLBACK_INFO back = {};
  EXPECT_EQ(api_.VelkRECGetOutputProperty(h, VLQ_REC_OUTPUTINFO_CALLBACK_ES, &back), 0);
  EXPECT_EQ(back.dwVersion, 1u);
  EXPECT_EQ(back.lpVideoCallbackUserData, &tag);
  EXPECT_EQ(api_.VelkRECDeleteObject(h), 0);
}

// The capability masks answer from what is installed: the software H.264
// filter without its hardware library gives no Quick Sync bit, the
// software H.265 encoder gives 0x0F000000, the GPU filters are absent.
TEST_F(RecApiTest, ProbeMasksFollowTheInstalledEncoders) {
  struct ProbeCase {
    std::vector<std::string> modules;
    DWORD caps206, caps905;
    LONG h265Software;  // result of selecting the software H.265 encoder
  };
  // Each case loads the library in a process of its own; the modules only
  // add up from case to case in the shared root.
  for (const ProbeCase& c : {ProbeCase{{}, 0, 0, -1}, ProbeCase{{"enclib23"}, 0, 0, -1},
                             ProbeCase{{"enclib23", "velkoutenc"}, 0, 0x0F0000, 0}}) {
    SCOPED_TRACE(c.modules.size());
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<std::string> modules = c.modules;
      modules.push_back("vlqnetstrmsrc");
      velktest::run_capture("rm -rf \"" + root_.path() + "/c/DebugLog\"");
      LoadApi(2, modules);
      VLQ_REC_HANDLE h = Create();
      DWORD v206 = 0xFF, v905 = 0xFF, zero = 0;
      api_.VelkRECGetEncoderProperty(h, 0x0206, &v206);
      api_.VelkRECGetEncoderProperty(h, 0x0905, &v905);
      LONG sel = api_.VelkRECSetEncoderProperty(h, 0x0904, &zero);
      std::string trace = TraceText();
      char expect[64];
      snprintf(expect, sizeof expect, "dwCapabilities=%d\n", int(c.caps905 << 8 | c.caps206));
      bool ok = v206 == c.caps206 && v905 == c.caps905 && sel == c.h265Software &&
                trace.find(expect) != std::string::npos &&
                trace.find("Enter GetHardwareVideoAccelerationCapabilities() called\n") != std::string::npos;
      _exit(ok ? 0 : 20);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

}  // namespace
