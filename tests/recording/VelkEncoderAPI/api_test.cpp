// The recording library as an application uses it: loaded by name, only
// its public header and exported functions. Each test runs in its own
// process, so every test loads the library afresh in a runtime root and a
// current folder of its own.
#include <dlfcn.h>
#include <sys/wait.h>

#include <functional>
#include <set>

#include "api_fixture.h"

namespace {

using rectest::Api;
using rectest::LogMessages;
using rectest::ReadLog;
using rectest::RecApiTest;

TEST_F(RecApiTest, TableHolds256ObjectsAndReusesFreedSlots) {
  LoadApi(2, {"vlqnetstrmsrc"});
  std::vector<VLQ_REC_HANDLE> handles;
  std::set<uintptr_t> slots;
  for (int i = 0; i < 256; ++i) {
    VLQ_REC_HANDLE h = nullptr;
    ASSERT_EQ(api_.VelkRECCreateObject(&h), VLQ_REC_EC_SUCCESS) << i;
    handles.push_back(h);
    slots.insert(uintptr_t(h) & 0xFF);
  }
  EXPECT_EQ(slots.size(), 256u);
  // Every handle carries the same non-zero cookie above the slot byte.
  uintptr_t cookie = uintptr_t(handles[0]) & ~uintptr_t(0xFF);
  EXPECT_NE(cookie, 0u);
  for (VLQ_REC_HANDLE h : handles) EXPECT_EQ(uintptr_t(h) & ~uintptr_t(0xFF), cookie);

  VLQ_REC_HANDLE extra = reinterpret_cast<VLQ_REC_HANDLE>(uintptr_t(0x1234));
  EXPECT_EQ(api_.VelkRECCreateObject(&extra), VLQ_REC_EC_NOT_SUPPORTED);
  EXPECT_EQ(extra, nullptr);
  EXPECT_EQ(NewMessages().back(), "[WARN] [VelkEncoderAPI] [VelkRECCreateObject] [EXIT] VLQ_REC_EC_NOT_SUPPORTED");

  // The freed slot 17 is taken by the next object.
  ASSERT_EQ(api_.VelkRECDeleteObject(handles[17]), VLQ_REC_EC_SUCCESS);
  EXPECT_EQ(api_.VelkRECDeleteObject(handles[17]), VLQ_REC_EC_INVALID_PARAM);
  VLQ_REC_HANDLE again = Create();
  EXPECT_EQ(again, handles[17]);
  handles[17] = again;

  // The slot alone, without the cookie, reaches no object.
  VLQ_REC_HANDLE bare = reinterpret_cast<VLQ_REC_HANDLE>(uintptr_t(handles[3]) & 0xFF);
  DWORD in = 0, out = 0;
  EXPECT_EQ(api_.VelkRECGetConfiguration(bare, &in, &out), VLQ_REC_EC_INVALID_PARAM);
  EXPECT_EQ(api_.VelkRECDeleteObject(bare), VLQ_REC_EC_INVALID_PARAM);
  EXPECT_EQ(api_.VelkRECGetConfiguration(handles[3], &in, &out), VLQ_REC_EC_SUCCESS);

  for (VLQ_REC_HANDLE h : handles) EXPECT_EQ(api_.VelkRECDeleteObject(h), VLQ_REC_EC_SUCCESS);
  EXPECT_NE(TraceText().find("VelkRECCreateObject() called\n"), std::string::npos);
}

// Every export with a handle refuses a bad one with -2; those that check a
// record first refuse a null one with -2 and write only their entry line.
TEST_F(RecApiTest, BadArgumentsGetTheDocumentedCodesAndLogLines) {
  LoadApi();
  VLQ_REC_HANDLE good = Create();
  VLQ_REC_HANDLE bad = reinterpret_cast<VLQ_REC_HANDLE>(uintptr_t(0x7F));
  DWORD dw = 0;
  VLQ_REC_INPUT_INFO info = {};
  VLQ_REC_SAMPLE sample = {};
  VLQ_REC_EVENT_CALLBACK_INFO cb = {1, nullptr, nullptr};

  struct Case {
    const char* name;
    std::function<LONG(VLQ_REC_HANDLE)> call;
    bool nullFirst;  // a null record is refused before the handle is looked at
  };
  const std::vector<Case> cases = {
      {"VelkRECDeleteObject", [&](VLQ_REC_HANDLE h) { return api_.VelkRECDeleteObject(h); }, false},
      {"VelkRECSetConfiguration", [&](VLQ_REC_HANDLE h) { return api_.VelkRECSetConfiguration(h, 3, 0); }, false},
      {"VelkRECGetConfiguration", [&](VLQ_REC_HANDLE h) { return api_.VelkRECGetConfiguration(h, &dw, &dw); }, false},
      {"VelkRECSetEncoderType", [&](VLQ_REC_HANDLE h) { return api_.VelkRECSetEncoderType(h, 1); }, false},
      {"VelkRECGetEncoderType", [&](VLQ_REC_HANDLE h) { return api_.VelkRECGetEncoderType(h, &dw); }, false},
      {"VelkRECSetInputProperty", [&](VLQ_REC_HANDLE h) { return api_.VelkRECSetInputProperty(h, 1, &info); }, false},
      {"VelkRECGetInputProperty", [&](VLQ_REC_HANDLE h) { return api_.VelkRECGetInputProperty(h, 1, &info); }, false},
      {"VelkRECSetEncoderProperty", [&](VLQ_REC_HANDLE h) { return api_.VelkRECSetEncoderProperty(h, 0x101, &dw); },
       false},
      {"VelkRECGetEncoderProperty", [&](VLQ_REC_HANDLE h) { return api_.VelkRECGetEncoderProperty(h, 0x101, &dw); },
       false},
      {"VelkRECSetOutputProperty", [&](VLQ_REC_HANDLE h) { return api_.VelkRECSetOutputProperty(h, 0x804, &dw); },
       false},
      {"VelkRECGetOutputProperty", [&](VLQ_REC_HANDLE h) { return api_.VelkRECGetOutputProperty(h, 0x802, &dw); },
       false},
      {"VelkRECStart", [&](VLQ_REC_HANDLE h) { return api_.VelkRECStart(h); }, false},
      {"VelkRECPause", [&](VLQ_REC_HANDLE h) { return api_.VelkRECPause(h, 1); }, false},
      {"VelkRECStop", [&](VLQ_REC_HANDLE h) { return api_.VelkRECStop(h); }, false},
      {"VelkRECProcessInput", [&](VLQ_REC_HANDLE h) { return api_.VelkRECProcessInput(h, &sample); }, false},
      {"VelkRECSetEventCallback", [&](VLQ_REC_HANDLE h) { return api_.VelkRECSetEventCallback(h, &cb); }, false},
  };
  NewMessages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(bad), VLQ_REC_EC_INVALID_PARAM);
    std::string n = c.name;
    EXPECT_EQ(NewMessages(), (std::vector<std::string>{"[DEBUG] [VelkEncoderAPI] [" + n + "] [ENTRY]",
                                                       "[WARN] [VelkEncoderAPI] [" + n + "] [EXIT] VLQ_REC_EC_INVALID_PARAM"}));
  }

  // With a good handle every export traces its entry, then its result:
  // 0 at level 2, anything else at level 1.
  for (const Case& c : cases) {
    if (std::string(c.name) == "VelkRECDeleteObject") continue;
    SCOPED_TRACE(c.name);
    LONG r = c.call(good);
    std::string n = c.name;
    std::vector<std::string> expected = {"[DEBUG] [VelkEncoderAPI] [" + n + "] [ENTRY]"};
    // The start builds the default AVI graph, whose multiplexer is not
    // registered here.
    if (n == "VelkRECStart")
      expected.push_back(
          "[WARN] [VelkEncoderAPI] class {80AC163E-5946-42F0-B696-9DDDAA9A87F7} is not registered; register the "
          "SDK's filter modules with: velk-regsvr --all " +
          velktest::bin_dir());
    expected.push_back(r == 0 ? "[DEBUG] [VelkEncoderAPI] [" + n + "] [EXIT] hr=0"
                              : "[WARN] [VelkEncoderAPI] [" + n + "] [EXIT] hr=" + std::to_string(r));
    EXPECT_EQ(NewMessages(), expected);
  }

  // Null records: refused before the handle, with the entry line only.
  struct NullCase {
    const char* name;
    std::function<LONG()> call;
  };
  const std::vector<NullCase> nulls = {
      {"VelkRECCreateObject", [&] { return api_.VelkRECCreateObject(nullptr); }},
      {"VelkRECSetInputProperty", [&] { return api_.VelkRECSetInputProperty(good, 2, nullptr); }},
      {"VelkRECGetInputProperty", [&] { return api_.VelkRECGetInputProperty(good, 2, nullptr); }},
      {"VelkRECSetEncoderProperty", [&] { return api_.VelkRECSetEncoderProperty(good, 0x201, nullptr); }},
      {"VelkRECGetEncoderProperty", [&] { return api_.VelkRECGetEncoderProperty(good, 0x201, nullptr); }},
      {"VelkRECGetOutputProperty", [&] { return api_.VelkRECGetOutputProperty(good, 0x801, nullptr); }},
      {"VelkRECProcessInput", [&] { return api_.VelkRECProcessInput(bad, nullptr); }},
  };
  for (const NullCase& c : nulls) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), VLQ_REC_EC_INVALID_PARAM);
    EXPECT_EQ(NewMessages(), (std::vector<std::string>{std::string("[DEBUG] [VelkEncoderAPI] [") + c.name + "] [ENTRY]"}));
  }

  // Refusals after the handle check are traced with their code.
  EXPECT_EQ(api_.VelkRECGetConfiguration(good, nullptr, &dw), VLQ_REC_EC_INVALID_PARAM);
  EXPECT_EQ(api_.VelkRECGetEncoderType(good, nullptr), VLQ_REC_EC_INVALID_PARAM);
  EXPECT_EQ(api_.VelkRECSetEventCallback(good, nullptr), VLQ_REC_EC_INVALID_PARAM);
  EXPECT_EQ(NewMessages().back(), "[WARN] [VelkEncoderAPI] [VelkRECSetEventCallback] [EXIT] hr=-2");

  // A success is traced at level 2 with hr=0.
  EXPECT_EQ(api_.VelkRECSetConfiguration(good, 3, 2), VLQ_REC_EC_SUCCESS);
  EXPECT_EQ(NewMessages(), (std::vector<std::string>{"[DEBUG] [VelkEncoderAPI] [VelkRECSetConfiguration] [ENTRY]",
                                                     "[DEBUG] [VelkEncoderAPI] [VelkRECSetConfiguration] [EXIT] hr=0"}));
  EXPECT_EQ(api_.VelkRECDeleteObject(good), VLQ_REC_EC_SUCCESS);
  EXPECT_EQ(NewMessages().back(), "[DEBUG] [VelkEncoderAPI] [VelkRECDeleteObject] [EXIT] VLQ_REC_EC_SUCCESS");
  EXPECT_EQ(Messages().front(), "[DEBUG] [VelkEncoderAPI] [DllMain] [ENTRY] DLL_PROCESS_ATTACH");
}

TEST_F(RecApiTest, LevelOneWritesOnlyWarnings) {
  LoadApi(1);
  VLQ_REC_HANDLE h = Create();
  EXPECT_EQ(api_.VelkRECStop(h), 1);  // never started
  EXPECT_EQ(api_.VelkRECDeleteObject(h), VLQ_REC_EC_SUCCESS);
  EXPECT_EQ(Messages(), (std::vector<std::string>{"[WARN] [VelkEncoderAPI] [VelkRECStop] [EXIT] hr=1"}));
}

TEST_F(RecApiTest, NoSettingsFileNoLog) {
  LoadApi(-1);
  VLQ_REC_HANDLE h = Create();
  EXPECT_EQ(api_.VelkRECStop(h), 1);
  EXPECT_EQ(api_.VelkRECDeleteObject(h), VLQ_REC_EC_SUCCESS);
  EXPECT_FALSE(velktest::file_exists(LogPath()));
  // The debug trace file is written whatever "setting.ini" says.
  std::string trace = TraceText();
  EXPECT_EQ(trace.rfind("====Open file at ", 0), 0u) << trace.substr(0, 80);
  EXPECT_NE(trace.find("Attach to Process\n"), std::string::npos);
  EXPECT_NE(trace.find("VelkRECDeleteObject() called\n"), std::string::npos);
}

// An old log above 512000 bytes is deleted at load; one of exactly 512000
// bytes is kept and appended to.
TEST_F(RecApiTest, OversizedOldLogStartsAnewAtLoad) {
  for (size_t size : {size_t(512002), size_t(512000)}) {
    SCOPED_TRACE(size);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      PrepareFolder(2);
      std::string old(size, '\0');
      for (size_t i = 0; i < size; i += 2) old[i] = 'x';
      velktest::write_file(LogPath(), old);
      Api api;
      if (!api.Load()) _exit(10);
      std::string raw = velktest::read_file(LogPath());
      bool kept = raw.size() > size && raw.compare(0, 4, std::string("x\0x\0", 4)) == 0;
      bool fresh = raw.size() < size && ReadLog(LogPath()).find("DLL_PROCESS_ATTACH") != std::string::npos;
      _exit(size > 512000 ? (fresh ? 0 : 11) : (kept ? 0 : 12));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST_F(RecApiTest, ConfigurationAndInputRecords) {
  LoadApi();
  VLQ_REC_HANDLE h = Create();
  DWORD in = 0, out = 0, enc = 0;
  // A new object: audio and video into AVI, no encoder choice.
  ASSERT_EQ(api_.VelkRECGetConfiguration(h, &in, &out), 0);
  EXPECT_EQ(in, 3u);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(api_.VelkRECGetEncoderType(h, &enc), 0);
  EXPECT_EQ(enc, 0u);
  EXPECT_EQ(api_.VelkRECSetEncoderType(h, VLQ_REC_ENCODER_H264), VLQ_REC_EC_NOT_SUPPORTED);

  struct ConfigCase {
    DWORD mask, container;
    LONG result;
  };
  // The card's stream alone goes to MP4 or TS only; an unknown container
  // is taken here and refused at start.
  constexpr DWORD kHw = VLQ_REC_INPUTTYPE_HWSTREAM, kAudio = VLQ_REC_INPUTTYPE_RAWAUDIO;
  for (const ConfigCase& c :
       {ConfigCase{kHw, VLQ_REC_OUTPUTTYPE_MP4, 0}, ConfigCase{kHw, VLQ_REC_OUTPUTTYPE_TS, 0},
        ConfigCase{kHw | kAudio, VLQ_REC_OUTPUTTYPE_MP4, -2}, ConfigCase{kHw, VLQ_REC_OUTPUTTYPE_AVI, -2},
        ConfigCase{kHw, VLQ_REC_OUTPUTTYPE_MPG, -2}, ConfigCase{kHw, VLQ_REC_OUTPUTTYPE_WMV, -2},
        ConfigCase{kAudio, 9, 0}}) {
    SCOPED_TRACE(testing::Message() << c.mask << "/" << c.container);
    ASSERT_EQ(api_.VelkRECSetConfiguration(h, VLQ_REC_INPUTTYPE_RAWVIDEO, VLQ_REC_OUTPUTTYPE_AVI), 0);
    EXPECT_EQ(api_.VelkRECSetConfiguration(h, c.mask, c.container), c.result);
    api_.VelkRECGetConfiguration(h, &in, &out);
    EXPECT_EQ(in, c.result == 0 ? c.mask : DWORD(VLQ_REC_INPUTTYPE_RAWVIDEO));
    EXPECT_EQ(out, c.result == 0 ? c.container : DWORD(VLQ_REC_OUTPUTTYPE_AVI));
  }
  // An unknown container is refused at start, leaving the object idle.
  EXPECT_EQ(api_.VelkRECStart(h), VLQ_REC_EC_INVALID_PARAM);
  EXPECT_EQ(api_.VelkRECStop(h), 1);

  // The encoder mask of MP4 and TS.
  for (DWORD container : {2u, 3u}) {
    ASSERT_EQ(api_.VelkRECSetConfiguration(h, 3, container), 0);
    EXPECT_EQ(api_.VelkRECGetEncoderType(h, &enc), 0);
    EXPECT_EQ(enc, 0x10001u);
  }
  EXPECT_EQ(api_.VelkRECSetEncoderType(h, 0x10002), 0);
  EXPECT_EQ(api_.VelkRECGetEncoderType(h, &enc), 0);
  EXPECT_EQ(enc, 0x10002u);

  // Input records: defaults, RGB24 only for AVI, unknown types.
  VLQ_REC_INPUT_INFO video = {}, audio = {};
  ASSERT_EQ(api_.VelkRECGetInputProperty(h, 2, &video), 0);
  ASSERT_EQ(api_.VelkRECGetInputProperty(h, 1, &audio), 0);
  const DWORD videoDefault[6] = {0, 640, 480, 0, 2997, 1};
  const DWORD audioDefault[6] = {0, 48000, 2, 16, 0, 1};
  EXPECT_EQ(memcmp(&video, videoDefault, sizeof videoDefault), 0);
  EXPECT_EQ(memcmp(&audio, audioDefault, sizeof audioDefault), 0);
  VLQ_REC_INPUT_INFO rgb = video;
  rgb.dwPixelFormat = 2;
  for (DWORD container : {1u, 2u, 3u, 4u}) {
    ASSERT_EQ(api_.VelkRECSetConfiguration(h, 3, container), 0);
    EXPECT_EQ(api_.VelkRECSetInputProperty(h, 2, &rgb), VLQ_REC_EC_INVALID_PARAM) << container;
  }
  ASSERT_EQ(api_.VelkRECSetConfiguration(h, 3, 0), 0);
  EXPECT_EQ(api_.VelkRECSetInputProperty(h, 2, &rgb), 0);
  VLQ_REC_INPUT_INFO back = {};
  api_.VelkRECGetInputProperty(h, 2, &back);
  EXPECT_EQ(back.dwPixelFormat, 2u);
  VLQ_REC_INPUT_INFO other = {9, {9}, {9}, {9}, {9}, 9};
  EXPECT_EQ(api_.VelkRECSetInputProperty(h, 3, &other), 1);
  EXPECT_EQ(api_.VelkRECGetInputProperty(h, 3, &other), 0);
  EXPECT_EQ(other.dwWidth, 9u);  // nothing copied for an unknown type

  // The event callback record: version 1 only.
  VLQ_REC_EVENT_CALLBACK_INFO cb = {2, nullptr, nullptr};
  EXPECT_EQ(api_.VelkRECSetEventCallback(h, &cb), VLQ_REC_EC_INVALID_PARAM);
  cb.dwVersion = ULONG_PTR(0x100000001ull);  // only the low 32 bits count
  EXPECT_EQ(api_.VelkRECSetEventCallback(h, &cb), 0);
  EXPECT_EQ(api_.VelkRECDeleteObject(h), 0);
}

// Samples and commands before any recording runs.
TEST_F(RecApiTest, IdleObjectRefusesSamplesAndCommands) {
  LoadApi();
  VLQ_REC_HANDLE h = Create();
  BYTE frame[16] = {};
  VLQ_REC_SAMPLE sample = {1, VLQ_REC_INPUTTYPE_RAWVIDEO, 0, sizeof frame, 4, frame};
  EXPECT_EQ(api_.VelkRECProcessInput(h, &sample), 1);
  EXPECT_NE(TraceText().find("! ProcessInput() in error state\n"), std::string::npos);
  EXPECT_EQ(api_.VelkRECStop(h), 1);
  EXPECT_EQ(api_.VelkRECStop(h), 1);
  EXPECT_EQ(api_.VelkRECPause(h, 1), VLQ_REC_EC_ERROR_STATE);
  EXPECT_EQ(api_.VelkRECPause(h, 0), VLQ_REC_EC_ERROR_STATE);
  EXPECT_EQ(api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_SPLIT, nullptr), VLQ_REC_EC_ERROR_STATE);
  DWORD any = 0;
  EXPECT_EQ(api_.VelkRECSetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_KEYFRAME, &any), -8);
  // No output file: pausing is not supported at all.
  EXPECT_EQ(api_.VelkRECSetOutputProperty(h, VLQ_REC_OUTPUTINFO_FILENAME, nullptr), 0);
  EXPECT_EQ(api_.VelkRECPause(h, 1), VLQ_REC_EC_NOT_SUPPORTED);
  EXPECT_EQ(api_.VelkRECDeleteObject(h), 0);
}

// A build that fails (no compressor of that name) returns -5 and leaves
// the object idle.
TEST_F(RecApiTest, FailedBuildLeavesTheObjectIdle) {
  LoadApi();
  VLQ_REC_HANDLE h = Create();
  const WCHAR name[] = u"No Such Compressor";
  ASSERT_EQ(api_.VelkRECSetEncoderProperty(h, VLQ_REC_AVIVIDEOENC_COMPRESSOR, (void*)name), 0);
  EXPECT_EQ(api_.VelkRECStart(h), VLQ_REC_EC_UNKNOWN_ERROR);
  EXPECT_EQ(api_.VelkRECStop(h), 1);
  BYTE frame[16] = {};
  VLQ_REC_SAMPLE sample = {1, VLQ_REC_INPUTTYPE_RAWVIDEO, 0, sizeof frame, 4, frame};
  EXPECT_EQ(api_.VelkRECProcessInput(h, &sample), 1);
  EXPECT_EQ(api_.VelkRECDeleteObject(h), 0);
}

}  // namespace

TEST_F(RecApiTest, CurlNamedEntriesAnswerNotFound) {
  LoadApi(2, {"vlqnetstrmsrc"});
  using GlobalInit = int (*)(long);
  using EasyInit = void* (*)();
  using Setopt = int (*)(void*, int, void*);
  using Perform = int (*)(void*);
  using Cleanup = int (*)(void*);
  auto global_init = reinterpret_cast<GlobalInit>(GetProcAddress(api_.module, "curl_global_init"));
  auto easy_init = reinterpret_cast<EasyInit>(GetProcAddress(api_.module, "curl_easy_init"));
  auto setopt = reinterpret_cast<Setopt>(GetProcAddress(api_.module, "curl_easy_setopt"));
  auto perform = reinterpret_cast<Perform>(GetProcAddress(api_.module, "curl_easy_perform"));
  auto cleanup = reinterpret_cast<Cleanup>(GetProcAddress(api_.module, "curl_easy_cleanup"));
  ASSERT_TRUE(global_init && easy_init && setopt && perform && cleanup);
  // No libcurl is loaded behind them: libcurl's failed-initialisation code.
  EXPECT_EQ(2, global_init(0));
  EXPECT_EQ(nullptr, easy_init());
  EXPECT_EQ(2, setopt(nullptr, 10002, nullptr));
  EXPECT_EQ(2, perform(nullptr));
  EXPECT_EQ(0, cleanup(nullptr));
  // They are not symbols of the library, so no other module's libcurl
  // calls can land in them.
  if (void* sym = dlsym(RTLD_DEFAULT, "curl_easy_init")) {
    Dl_info info{};
    ASSERT_TRUE(dladdr(sym, &info));
    EXPECT_EQ(nullptr, std::strstr(info.dli_fname, "VelkEncoderAPI"));
  }
}
