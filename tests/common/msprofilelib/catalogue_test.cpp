// The system profile catalogue, classification, description and profile
// files: what a saved file holds, loading it back, and files that are not
// what they should be.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "msprof_fixture.h"
#include "uuids.h"

// After the platform headers: <fcntl.h> defines names they use.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace msproftest {
namespace {

namespace fs = std::filesystem;

bool SameRecords(const std::vector<ASF_PROFILE_STREAM_INFO>& a, const std::vector<ASF_PROFILE_STREAM_INFO>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (memcmp(&a[i], &b[i], sizeof(a[i]))) return false;
  return true;
}

class MsProfCatalogue : public MsProfTest {
 protected:
  void SetUp() override {
    MsProfTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_HR(S_OK, lib_.Initialize());
  }
  // The reference profile (WMV8 640x480 + WMA v2 128 kbit/s 44.1 kHz
  // stereo) with the streams of `flags`.
  CComPtr<IWMProfile> Reference(DWORD flags = 3) {
    ASF_VIDEO_STREAM_SETTINGS v = VideoSettings();
    ASF_AUDIO_STREAM_SETTINGS a{};
    a.dwLanguage = 0x409;
    a.dwBufferWindow = 3000;
    a.dwCodecIndex = WmaV2();
    DWORD index = 0;
    EXPECT_HR(S_OK, lib_.FindAudioCodecFormatIndex(&index, a.dwCodecIndex, 2, 16, 44100, 128));
    a.dwFormatIndex = index;
    CComPtr<IWMProfile> p;
    EXPECT_HR(S_OK, lib_.CreateWmvProfile(&v, &a, u"Reference", u"WMV8 and WMA v2", &p, flags));
    return p;
  }
  // The audio codec index of "Windows Media Audio" v2 (the last audio codec
  // of the default catalogue).
  DWORD WmaV2() {
    DWORD n = 0;
    lib_.GetAudioCodecCount(&n);
    return n ? n - 1 : 0;
  }
  std::vector<ASF_PROFILE_STREAM_INFO> Describe(IWMProfile* p) {
    std::vector<ASF_PROFILE_STREAM_INFO> v;
    EXPECT_HR(S_OK, lib_.DescribeProfileStreams(p, v));
    return v;
  }

  CMsProfileLib lib_;
};

GUID IdOf(CMsProfileLib& lib, IWMProfile* p) {
  GUID g{};
  lib.QueryProfileID(p, &g);
  return g;
}

TEST_F(MsProfCatalogue, SystemProfilesSortedByTheirStreams) {
  {
    std::vector<IWMProfile*> av, audio;
    ASSERT_HR(S_OK, lib_.GetSystemProfiles(av, audio));
    std::vector<GUID> avIds, audioIds;
    for (IWMProfile* p : av) avIds.push_back(IdOf(lib_, p));
    for (IWMProfile* p : audio) audioIds.push_back(IdOf(lib_, p));
    // Every version's profiles in order; video-only ones in neither list.
    std::vector<GUID> wantAv = {VELK_WMPROFILE_V70_AV_300K, VELK_WMPROFILE_V70_AV_1128K, VELK_WMPROFILE_V80_AV_364K,
                                VELK_WMPROFILE_V80_AV_1128K, VELK_WMPROFILE_V90_AV_1692K,
                                VELK_WMPROFILE_V90_AV_SCRIPT};
    std::vector<GUID> wantAudio = {VELK_WMPROFILE_V70_AUDIO_64K, VELK_WMPROFILE_V80_AUDIO_96K,
                                   VELK_WMPROFILE_V80_AUDIO_128K, VELK_WMPROFILE_V90_AUDIO_128K};
    EXPECT_EQ(wantAv, avIds);
    EXPECT_EQ(wantAudio, audioIds);
    for (IWMProfile* p : av) {
      DWORD kind = 0;
      EXPECT_HR(S_OK, lib_.ClassifyProfile(p, &kind));
      EXPECT_EQ(1u, kind);
    }
    lib_.ReleaseProfiles(av);
    lib_.ReleaseProfiles(audio);
    EXPECT_TRUE(av.empty());
    EXPECT_TRUE(audio.empty());
  }
}

TEST_F(MsProfCatalogue, ReleaseBringsTheRuntimeBackToItsObjects) {
  const long before = Rt().Live();
  std::vector<IWMProfile*> av, audio;
  ASSERT_HR(S_OK, lib_.GetSystemProfiles(av, audio));
  EXPECT_GT(Rt().Live(), before);
  lib_.ReleaseProfiles(av);
  lib_.ReleaseProfiles(audio);
  EXPECT_EQ(before, Rt().Live());
  // Null entries are passed over.
  std::vector<IWMProfile*> withNull = {nullptr};
  lib_.ReleaseProfiles(withNull);
  EXPECT_TRUE(withNull.empty());
}

TEST_F(MsProfCatalogue, LoadByGuidAndDescribe) {
  CComPtr<IWMProfile> p;
  ASSERT_HR(S_OK, lib_.LoadProfileByGuid(VELK_WMPROFILE_V90_AV_SCRIPT, &p));
  EXPECT_EQ(VELK_WMPROFILE_V90_AV_SCRIPT, IdOf(lib_, p));
  std::vector<ASF_PROFILE_STREAM_INFO> info = Describe(p);
  ASSERT_EQ(3u, info.size());
  EXPECT_EQ(1u, info[0].dwStreamType);
  EXPECT_EQ(2u, info[1].dwStreamType);
  EXPECT_EQ(0u, info[2].dwStreamType);  // the script stream
  EXPECT_HR(E_FAIL, lib_.LoadProfileByGuid(VELK_WMPROFILE_V90_AV_SCRIPT, nullptr));
  IWMProfile* untouched = reinterpret_cast<IWMProfile*>(0x42);
  EXPECT_TRUE(FAILED(lib_.LoadProfileByGuid(GUID_NULL, &untouched)));
  EXPECT_EQ(reinterpret_cast<IWMProfile*>(0x42), untouched);
  GUID g;
  EXPECT_HR(E_FAIL, lib_.QueryProfileID(nullptr, &g));
  std::vector<ASF_PROFILE_STREAM_INFO> none;
  EXPECT_HR(E_FAIL, lib_.DescribeProfileStreams(nullptr, none));
}

TEST_F(MsProfCatalogue, ClassifyKinds) {
  struct Case {
    DWORD flags, kind;
  } cases[] = {{1, 0}, {2, 2}, {3, 1}, {0, 0}};
  for (const Case& c : cases) {
    CComPtr<IWMProfile> p = Reference(c.flags);
    ASSERT_TRUE(p) << c.flags;
    DWORD kind = 99;
    EXPECT_HR(S_OK, lib_.ClassifyProfile(p, &kind));
    EXPECT_EQ(c.kind, kind) << c.flags;
  }
  DWORD kind = 99;
  EXPECT_HR(E_FAIL, lib_.ClassifyProfile(nullptr, &kind));
  EXPECT_EQ(0u, kind);
}

TEST_F(MsProfCatalogue, SavedFileIsPlainUtf16TextThatLoadsBack) {
  CComPtr<IWMProfile> p = Reference();
  ASSERT_TRUE(p);
  const std::string file = Path("c/reference.prx");
  fs::create_directories(Path("c"));
  ASSERT_HR(S_OK, lib_.SaveProfileFile(u"C:\\reference.prx", p));
  std::string bytes = velktest::read_file(file);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(0u, bytes.size() % 2);
  // No byte-order mark: the first code unit is the text's own.
  EXPECT_EQ('<', bytes[0]);
  EXPECT_EQ('\0', bytes[1]);

  // An independent XML check of the text.
  if (velktest::have_tool("xmllint") && velktest::have_tool("iconv")) {
    std::string out = velktest::run_capture("iconv -f UTF-16LE -t UTF-8 '" + file + "' | tr -d '\\000' > '" + file +
                                            ".xml' && xmllint --noout '" + file + ".xml' 2>&1 && echo well-formed");
    EXPECT_NE(std::string::npos, out.find("well-formed")) << out;
  } else {
    ADD_FAILURE() << "xmllint or iconv missing";
  }

  CComPtr<IWMProfile> loaded;
  ASSERT_HR(S_OK, lib_.LoadProfileFile(u"C:\\reference.prx", &loaded));
  EXPECT_TRUE(SameRecords(Describe(p), Describe(loaded)));
  std::vector<ASF_PROFILE_STREAM_INFO> info = Describe(loaded);
  ASSERT_EQ(2u, info.size());
  EXPECT_EQ(640u, info[0].dwParam1);
  EXPECT_EQ(480u, info[0].dwParam2);
  EXPECT_EQ(1000000u, info[0].dwParam3);
  EXPECT_EQ(44100u, info[1].dwParam1);
  EXPECT_EQ(2u, info[1].dwParam3);
  EXPECT_EQ(128000u, info[1].dwParam4);
}

TEST_F(MsProfCatalogue, FileRefusals) {
  CComPtr<IWMProfile> p = Reference();
  fs::create_directories(Path("c/out"));
  EXPECT_HR(E_FAIL, lib_.SaveProfileFile(u"", p));
  EXPECT_HR(E_FAIL, lib_.SaveProfileFile(nullptr, p));
  EXPECT_HR(E_FAIL, lib_.SaveProfileFile(u"C:\\out\\x.prx", nullptr));
  EXPECT_TRUE(fs::is_empty(Path("c/out")));
  // A folder that is not there.
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), lib_.SaveProfileFile(u"C:\\none\\x.prx", p));
  // A full disk: the error, and no half-written file left behind.
  fs::create_symlink("/dev/full", Path("c/out/full.prx"));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_DISK_FULL), lib_.SaveProfileFile(u"C:\\out\\full.prx", p));
  EXPECT_FALSE(fs::is_symlink(Path("c/out/full.prx")));

  IWMProfile* out = reinterpret_cast<IWMProfile*>(0x42);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), lib_.LoadProfileFile(u"C:\\out\\missing.prx", &out));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), lib_.LoadProfileFile(u"C:\\out", &out));

  // A named pipe is no disk file. Its writer end is opened on a thread
  // (opening either end waits for the other) and let go in every case.
  const std::string fifo = Path("c/out/pipe.prx");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) close(fd);
  });
  EXPECT_HR(0xC00D001C, lib_.LoadProfileFile(u"C:\\out\\pipe.prx", &out));
  int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // frees the writer if the call never opened
  writer.join();
  if (release >= 0) close(release);
  EXPECT_EQ(reinterpret_cast<IWMProfile*>(0x42), out);
}

TEST_F(MsProfCatalogue, TooLargeFileIsRefusedBeforeReading) {
  fs::create_directories(Path("c"));
  const std::string file = Path("c/huge.prx");
  for (off_t size : {off_t(0xFFFFFFFFll), off_t(0x100000000ll), off_t(0x7FFFFFFFFFll)}) {
    int fd = open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ftruncate(fd, size));  // sparse: no disk space used
    close(fd);
    IWMProfile* out = reinterpret_cast<IWMProfile*>(0x42);
    EXPECT_HR(E_OUTOFMEMORY, lib_.LoadProfileFile(u"C:\\huge.prx", &out)) << size;
    EXPECT_EQ(reinterpret_cast<IWMProfile*>(0x42), out);
  }
}

// Truncated, odd-sized and damaged profile files give errors, never a
// crash or a read past the text; a short format block read back is
// described as an "other" stream rather than read past its end.
TEST_F(MsProfCatalogue, DamagedFiles) {
  CComPtr<IWMProfile> p = Reference();
  fs::create_directories(Path("c"));
  ASSERT_HR(S_OK, lib_.SaveProfileFile(u"C:\\good.prx", p));
  const std::string good = velktest::read_file(Path("c/good.prx"));
  ASSERT_FALSE(good.empty());
  std::u16string text(reinterpret_cast<const char16_t*>(good.data()), good.size() / 2);

  auto utf16 = [](const std::u16string& t) { return std::string(reinterpret_cast<const char*>(t.data()), t.size() * 2); };
  struct Case {
    std::string what, bytes;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"one byte", "<"},
      {"half", good.substr(0, good.size() / 2)},
      {"odd length", good.substr(0, good.size() - 3)},
      {"all but the last unit", good.substr(0, good.size() - 4)},
      {"noise", std::string(4096, '\xA5')},
      {"ascii", "<profile version=\"589824\"><stream"},
  };
  // Damaged values inside the text.
  auto edited = [&](const std::u16string& from, const std::u16string& to) {
    std::u16string t = text;
    size_t at = t.find(from);
    if (at != std::u16string::npos) t.replace(at, from.size(), to);
    return utf16(t);
  };
  cases.push_back({"format hex cut odd", edited(u"format=\"", u"format=\"A")});
  cases.push_back({"stream number huge", edited(u"number=\"1\"", u"number=\"99999999999999999999\"")});
  cases.push_back({"unterminated attribute", edited(u"name=\"", u"name=\"\"\"")});
  cases.push_back({"no closing tag", utf16(text.substr(0, text.rfind(u"</profile>")))});

  for (const Case& c : cases) {
    velktest::write_file(Path("c/bad.prx"), c.bytes);
    CComPtr<IWMProfile> loaded;
    HRESULT hr = lib_.LoadProfileFile(u"C:\\bad.prx", &loaded);
    if (SUCCEEDED(hr)) {
      // Whatever loaded is described without reading past any block.
      ASSERT_TRUE(loaded) << c.what;
      std::vector<ASF_PROFILE_STREAM_INFO> info;
      lib_.DescribeProfileStreams(loaded, info);
      DWORD kind = 0;
      lib_.ClassifyProfile(loaded, &kind);
    } else {
      EXPECT_FALSE(loaded) << c.what;
    }
    if (c.what == "empty" || c.what == "noise" || c.what == "half" || c.what == "no closing tag") {
      EXPECT_TRUE(FAILED(hr)) << c.what;
    }
  }

  // A video stream whose format block is shorter than a video header: the
  // text carries the short block, the description reads none of it.
  size_t video = text.find(u"formattype=");
  size_t format = text.find(u"format=\"", video);
  ASSERT_NE(std::u16string::npos, format);
  size_t end = text.find(u'"', format + 8);
  std::u16string shortText = text;
  shortText.replace(format + 8, end - (format + 8), u"0000000000000000");
  velktest::write_file(Path("c/short.prx"), utf16(shortText));
  CComPtr<IWMProfile> loaded;
  ASSERT_HR(S_OK, lib_.LoadProfileFile(u"C:\\short.prx", &loaded));
  {
    std::vector<ASF_PROFILE_STREAM_INFO> info = Describe(loaded);
    ASSERT_EQ(2u, info.size());
    EXPECT_EQ(0u, info[0].dwStreamType);
    EXPECT_EQ(0u, info[0].dwParam1);
    EXPECT_EQ(2u, info[1].dwStreamType);
    DWORD kind = 0;
    EXPECT_HR(S_OK, lib_.ClassifyProfile(loaded, &kind));
    EXPECT_EQ(1u, kind);  // still a video stream by its major type
  }
}

}  // namespace
}  // namespace msproftest
