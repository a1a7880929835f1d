// K15 source 6 through the exports: the preview state without a graph,
// the BDA transport-stream capture into a callback and a file, the card's
// own BDA filters among other cards' and channels', the tuner's signal
// statistics, and the run states the capture refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "capmodel_k15_support.h"
#include "device_ids.h"
#include "probe.h"

namespace {

using namespace capmodelk15;

const char kUnpaced[] = "[Settings]\nUnpaced=1\n";
const char kDuo[] = "[Card a]\nModel=K15_DUO\nSignal=1280x720@30p\n";

// The eight filters of a capture with a file (without one, no tee and no
// writer).
const std::vector<std::string> kDigitalGraph = {
    "BDA MPEG2 Transport Infomation Filter", "InfTee Filter", "Microsoft Network Provider",
    "Velkora Callback Filter", "Velkora Digital Capture", "Velkora Digital Tuner", "Velkora FileWrite Filter",
    "Velkora Mpeg2 Demux Filter"};
const std::vector<std::string> kDigitalGraphWithoutFile = {
    "BDA MPEG2 Transport Infomation Filter", "Microsoft Network Provider", "Velkora Callback Filter",
    "Velkora Digital Capture", "Velkora Digital Tuner", "Velkora Mpeg2 Demux Filter"};

std::vector<BYTE> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CapModelK15Digital : public CapModelK15 {
 protected:
  // The first K15_DUO device on source 6, idle.
  CCaptureDeviceGraph* OpenDigital(CaptureHandle* ph, LONG type = 17) {
    CCaptureDeviceGraph* g = Open(type, ph);
    if (!g) return nullptr;
    EXPECT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(*ph, 6));
    return g;
  }
  // The same with the callback set and the preview state entered.
  CCaptureDeviceGraph* OpenDigitalPreview(CaptureHandle* ph, TsBytes* ts) {
    CCaptureDeviceGraph* g = OpenDigital(ph);
    if (!g) return nullptr;
    TsStreamCallbackInfo cb = ts->Info();
    EXPECT_EQ(CAP_EC_SUCCESS, VelkTsSetStreamCallback(*ph, &cb));
    EXPECT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(*ph));
    return g;
  }
  // The n-th device (from 1) of a type in the shared table, or -1.
  static int NthDeviceOfType(LONG type, int n) {
    DeviceTable* table = SharedDeviceTable();
    int seen = 0;
    for (int32_t d = 0; d < table->lDeviceNum; ++d)
      if (table->lDeviceType[d] == type && ++seen == n) return d;
    return -1;
  }
  // The device path and channel the driver of a filter in the graph reports.
  static std::pair<std::string, LONG> DeviceOf(CCaptureDeviceGraph* g, const char16_t* name) {
    CComPtr<IVelkCardDriver> driver = Driver(FilterNamed(g, name));
    if (!driver) return {"", -1};
    WCHAR path[512] = {};
    LONG channel = 0;
    if (FAILED(driver->GetDevice(path, 512, &channel))) return {"", -1};
    std::string out;
    for (const WCHAR* p = path; *p; ++p) out += static_cast<char>(*p);
    return {out, channel};
  }
};

// Preview on source 6 is a run mode only; the capture's run states and the
// records it refuses.
TEST_F(CapModelK15Digital, RunStatesAndRefusedRecords) {
  Install(std::string(kUnpaced) + kDuo);
  CaptureHandle h = 0;
  CCaptureDeviceGraph* g = Open(17, &h);
  ASSERT_NE(nullptr, g);
  TsCaptureInfo info = {1, nullptr};
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkTsCaptureStreamStart(h, &info));
  EXPECT_EQ(CAP_EC_UNSUPPORTED, VelkTsCaptureStreamStop(h));
  TsBytes ts;
  TsStreamCallbackInfo cb = ts.Info();
  EXPECT_EQ(CAP_EC_SUCCESS, VelkTsSetStreamCallback(h, &cb));
  TsStreamCallbackInfo bad = {0, nullptr, nullptr};
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkTsSetStreamCallback(h, &bad));

  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 6));
  EXPECT_TRUE(FilterNames(g).empty());
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkTsSetStreamCallback(h, &bad));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkTsCaptureStreamStart(h, &info));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  EXPECT_EQ(RUNMODE_PREVIEW, g->GetRunMode());
  EXPECT_TRUE(FilterNames(g).empty());
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkTsCaptureStreamStop(h));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkSetVideoSource(h, 5));
  TsCaptureInfo v2 = {2, nullptr};
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkTsCaptureStreamStart(h, &v2));
  EXPECT_EQ(CAP_EC_INVALID_PARAM, VelkTsCaptureStreamStart(h, nullptr));

  // Without a file: no tee and no writer; the callback gets the stream.
  ASSERT_EQ(CAP_EC_SUCCESS, VelkTsCaptureStreamStart(h, &info));
  EXPECT_EQ(RUNMODE_TS_CAPTURE, g->GetRunMode());
  EXPECT_EQ(kDigitalGraphWithoutFile, FilterNames(g));
  ASSERT_TRUE(WaitFor([&] { return ts.Size() >= 188 * 50; }));
  // A running capture is neither marked over nor built beside.
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkStartStreaming(h));
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkTsCaptureStreamStart(h, &info));
  EXPECT_EQ(kDigitalGraphWithoutFile, FilterNames(g));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkTsCaptureStreamStop(h));
  EXPECT_EQ(RUNMODE_PREVIEW, g->GetRunMode());
  EXPECT_TRUE(FilterNames(g).empty());
  {
    std::lock_guard<std::mutex> lock(ts.lock);
    EXPECT_EQ(VLQ_STREAM_KIND_MPEG2_TS, ts.kind);
    ASSERT_FALSE(ts.bytes.empty());
    EXPECT_EQ(0x47, ts.bytes[0]);
  }
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
  EXPECT_EQ(RUNMODE_NULL, g->GetRunMode());
  EXPECT_EQ(CAP_EC_ERROR_STATE, VelkTsCaptureStreamStart(h, &info));
}

// StopStreaming during a capture stops and removes the digital graph first:
// the file is complete and the object idle with an empty graph.
TEST_F(CapModelK15Digital, StopStreamingEndsARunningCapture) {
  Install(std::string(kUnpaced) + kDuo);
  CaptureHandle h = 0;
  TsBytes ts;
  CCaptureDeviceGraph* g = OpenDigitalPreview(&h, &ts);
  ASSERT_NE(nullptr, g);
  const std::string file = HostPath("stop.ts");
  const std::u16string name = LibraryPath("stop.ts");
  TsCaptureInfo info = {1, reinterpret_cast<LPCWSTR>(name.c_str())};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkTsCaptureStreamStart(h, &info));
  EXPECT_EQ(kDigitalGraph, FilterNames(g));
  ASSERT_TRUE(WaitFor([&] { return ts.Size() >= 188 * 500; }));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
  EXPECT_EQ(RUNMODE_NULL, g->GetRunMode());
  EXPECT_TRUE(FilterNames(g).empty());
  const size_t delivered = ts.Size();
  std::lock_guard<std::mutex> lock(ts.lock);
  EXPECT_EQ(ts.bytes, ReadFile(file));
  EXPECT_EQ(delivered, ts.bytes.size());
  EXPECT_EQ(0u, ts.bytes.size() % 188);
  EXPECT_EQ("h264", velktest::ProbeStream(file, "v:0")["codec_name"]);
}

// Ten seconds of the card's stream (unpaced, counted on the stream's own
// times): the callback's bytes, across a swap of callbacks mid-capture, are
// the file, which ffprobe reads as H.264 and AAC. The graph stops the file
// writer before the callback filter upstream of it, so the one block the
// callback saw as the stop came may not reach the file.
TEST_F(CapModelK15Digital, TenSecondCaptureIntoCallbackAndFile) {
  Install(std::string(kUnpaced) + kDuo);
  CaptureHandle h = 0;
  TsBytes first, second;
  CCaptureDeviceGraph* g = OpenDigitalPreview(&h, &first);
  ASSERT_NE(nullptr, g);
  const std::string file = HostPath("ten.ts");
  const std::u16string name = LibraryPath("ten.ts");
  TsCaptureInfo info = {1, reinterpret_cast<LPCWSTR>(name.c_str())};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkTsCaptureStreamStart(h, &info));
  EXPECT_EQ(kDigitalGraph, FilterNames(g));
  // The running graph's tuner answers the signal query and stays.
  BOOL signal = FALSE;
  EXPECT_EQ(CAP_EC_SUCCESS, VelkGetSignalPresence(h, &signal));
  EXPECT_TRUE(signal);
  EXPECT_EQ(RUNMODE_TS_CAPTURE, g->GetRunMode());
  EXPECT_EQ(kDigitalGraph, FilterNames(g));
  // The swap half-way, once the first callback has had its share.
  ASSERT_TRUE(WaitFor([&] { return first.LastSeconds() >= 5.0; }));
  EXPECT_GT(first.Calls(), 0u);
  TsStreamCallbackInfo swapped = second.Info();
  ASSERT_EQ(CAP_EC_SUCCESS, VelkTsSetStreamCallback(h, &swapped));
  ASSERT_TRUE(WaitFor([&] { return second.LastSeconds() >= 10.0; }));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkTsCaptureStreamStop(h));
  EXPECT_EQ(RUNMODE_PREVIEW, g->GetRunMode());
  EXPECT_TRUE(FilterNames(g).empty());
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));

  std::vector<BYTE> all;
  size_t in_flight = 0;
  {
    std::lock_guard<std::mutex> a(first.lock), b(second.lock);
    EXPECT_FALSE(second.bytes.empty());
    all = first.bytes;
    all.insert(all.end(), second.bytes.begin(), second.bytes.end());
    in_flight = second.last_length;
  }
  const std::vector<BYTE> written = ReadFile(file);
  ASSERT_LE(written.size(), all.size());
  EXPECT_TRUE(written.size() == all.size() || written.size() == all.size() - in_flight)
      << all.size() << " bytes to the callbacks, " << written.size() << " in the file, last block " << in_flight;
  EXPECT_TRUE(std::equal(written.begin(), written.end(), all.begin()));
  std::vector<velktest::ProbeFields> streams = velktest::ProbeStreams(file);
  ASSERT_EQ(2u, streams.size());
  std::vector<std::string> codecs = {streams[0]["codec_name"], streams[1]["codec_name"]};
  std::sort(codecs.begin(), codecs.end());
  EXPECT_EQ((std::vector<std::string>{"aac", "h264"}), codecs);
  EXPECT_GT(velktest::CountFrames(file, "v:0"), 200);
  // The independent transport-stream checks.
  EXPECT_NE(std::string::npos, velktest::Shell("tsinfo " + velktest::Quote(file)).find("PMT"));
  const std::string tools = std::string(VELK_SHARED_TOOLS) + "/tscheck.py";
  if (std::filesystem::exists(tools)) {
    const std::string report = velktest::Shell("python3 " + velktest::Quote(tools) + " " + velktest::Quote(file));
    EXPECT_EQ(std::string::npos, report.find("ERROR")) << report;
  } else {
    RecordProperty("tscheck", tools + " not found: the stream check did not run");
  }
}

// Only this card's tuner and receiver of this channel are taken: a second
// card's and the other channel's are skipped.
TEST_F(CapModelK15Digital, TakesTheBdaFiltersOfItsOwnCardAndChannel) {
  Install(std::string(kUnpaced) + kDuo + "\n[Card b]\nModel=K15_DUO\nSignal=1280x720@30p\n");
  DeviceTable* table = SharedDeviceTable();
  // The second card's second channel.
  const int device = NthDeviceOfType(17, 4);
  ASSERT_GE(device, 0);
  const int32_t record = table->lRecordIndex[device];
  ASSERT_EQ(2, table->records[record].lChannel);
  const std::string capturePath = table->szDevicePath[record];
  CaptureHandle h = Create(DWORD(device), CAPTURE_TYPE_SECONDARY);
  ASSERT_NE(0u, h);
  CCaptureDeviceGraph* g = Object(DWORD(device), CAPTURE_TYPE_SECONDARY);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 6));
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  TsCaptureInfo info = {1, nullptr};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkTsCaptureStreamStart(h, &info));
  for (const char16_t* name : {u"Velkora Digital Tuner", u"Velkora Digital Capture"}) {
    auto [path, channel] = DeviceOf(g, name);
    EXPECT_EQ(2, channel);
    EXPECT_TRUE(IsSameParentDevice(path.c_str(), capturePath.c_str())) << path;
  }
  EXPECT_EQ(CAP_EC_SUCCESS, VelkTsCaptureStreamStop(h));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
}

// A card without BDA functions of its own: nothing passes, the start fails
// and leaves no filter and the object idle.
TEST_F(CapModelK15Digital, NoOwnBdaFilterFailsTheStart) {
  Install(std::string(kUnpaced) + "[Card a]\nModel=K15\n\n" + kDuo);
  CaptureHandle h = 0;
  CCaptureDeviceGraph* g = OpenDigital(&h, 15);
  ASSERT_NE(nullptr, g);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  TsCaptureInfo info = {1, nullptr};
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkTsCaptureStreamStart(h, &info));
  EXPECT_EQ(RUNMODE_NULL, g->GetRunMode());
  EXPECT_TRUE(FilterNames(g).empty());
  BOOL signal = TRUE;
  EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkGetSignalPresence(h, &signal));
  EXPECT_TRUE(FilterNames(g).empty());
}

// Failures met while the graph is built or run (a BDA filter that cannot
// be bound, names or paths that cannot be read, a receiver whose stream
// cannot start) fail the start and leave no filter, the object idle; the
// signal query answers an error and leaves nothing either.
TEST_F(CapModelK15Digital, InjectedFailuresLeaveNoFilter) {
  Install(std::string(kUnpaced) + kDuo);
  CaptureHandle h = 0;
  CCaptureDeviceGraph* g = OpenDigital(&h);
  ASSERT_NE(nullptr, g);
  const std::string missing = HostPath("missing.ts");
  for (const std::string& extra :
       {std::string("Fail=BindToObject\n"), std::string("Fail=FriendlyName\n"), std::string("Fail=DevicePath\n"),
        "TsFile=" + missing + "\n"}) {
    SCOPED_TRACE(extra);
    // The monikers and the filters bound from now on read the new file.
    WriteCards(std::string(kUnpaced) + kDuo + extra);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
    TsCaptureInfo info = {1, nullptr};
    EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkTsCaptureStreamStart(h, &info));
    EXPECT_EQ(RUNMODE_NULL, g->GetRunMode());
    EXPECT_TRUE(FilterNames(g).empty());
    if (extra.rfind("Fail=", 0) == 0) {
      BOOL signal = TRUE;
      EXPECT_EQ(CAP_EC_UNKNOWN_ERROR, VelkGetSignalPresence(h, &signal));
      EXPECT_TRUE(FilterNames(g).empty());
    }
  }
  // The same object captures once the card answers again.
  WriteCards(std::string(kUnpaced) + kDuo);
  ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
  TsCaptureInfo info = {1, nullptr};
  ASSERT_EQ(CAP_EC_SUCCESS, VelkTsCaptureStreamStart(h, &info));
  EXPECT_EQ(kDigitalGraphWithoutFile, FilterNames(g));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkTsCaptureStreamStop(h));
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
}

// The tuner's statistics while idle (the tuner part built and removed
// again), per channel; a tuner without statistics reports no signal.
TEST_F(CapModelK15Digital, SignalPresenceFromTheTuner) {
  struct Case {
    const char* card;
    int channel;
    LONG result;
    BOOL signal;
  };
  const Case cases[] = {
      {"Signal=1280x720@30p\nSignal2=none\n", 1, CAP_EC_SUCCESS, TRUE},
      {"Signal=1280x720@30p\nSignal2=none\n", 2, CAP_EC_SUCCESS, FALSE},
      {"Signal=1280x720@30p\nFail=GetControlNode\n", 1, CAP_EC_SUCCESS, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.card) + " channel " + std::to_string(c.channel));
    Install(std::string(kUnpaced) + "[Card a]\nModel=K15_DUO\n" + c.card);
    const int device = NthDeviceOfType(17, c.channel);
    ASSERT_GE(device, 0);
    CaptureHandle h = Create(DWORD(device), CAPTURE_TYPE_SECONDARY);
    ASSERT_NE(0u, h);
    CCaptureDeviceGraph* g = Object(DWORD(device), CAPTURE_TYPE_SECONDARY);
    ASSERT_EQ(CAP_EC_SUCCESS, VelkSetVideoSource(h, 6));
    for (bool preview : {false, true}) {
      if (preview) {
        ASSERT_EQ(CAP_EC_SUCCESS, VelkStartStreaming(h));
      }
      BOOL signal = 2;
      EXPECT_EQ(c.result, VelkGetSignalPresence(h, &signal));
      EXPECT_EQ(c.signal, signal);
      EXPECT_TRUE(FilterNames(g).empty());
      EXPECT_EQ(preview ? RUNMODE_PREVIEW : RUNMODE_NULL, g->GetRunMode());
    }
    EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
    Delete(h);
    ProcessDetach();
    attached_ = false;
  }
}

// A hundred start-stop cycles, every tenth with a file: each answers, and
// each stop leaves an empty graph.
TEST_F(CapModelK15Digital, HundredCaptureCycles) {
  Install(std::string(kUnpaced) + kDuo);
  CaptureHandle h = 0;
  TsBytes ts;
  CCaptureDeviceGraph* g = OpenDigitalPreview(&h, &ts);
  ASSERT_NE(nullptr, g);
  const std::string file = HostPath("cycle.ts");
  const std::u16string name = LibraryPath("cycle.ts");
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    TsCaptureInfo info = {1, i % 10 == 0 ? reinterpret_cast<LPCWSTR>(name.c_str()) : nullptr};
    ASSERT_EQ(CAP_EC_SUCCESS, VelkTsCaptureStreamStart(h, &info));
    ASSERT_EQ(CAP_EC_SUCCESS, VelkTsCaptureStreamStop(h));
    ASSERT_TRUE(FilterNames(g).empty());
  }
  EXPECT_EQ(CAP_EC_SUCCESS, VelkStopStreaming(h));
  EXPECT_TRUE(std::filesystem::exists(file));
}

// The hardware-id test reads exactly the 33 characters after the first
// '#'; the friendly-name parse stays within its words' buffers.
TEST(CapModelK15Names, DevicePathAndFriendlyName) {
  struct PathCase {
    std::string path;
    bool digital;
  };
  const std::string id = "VEN_1E5A&DEV_7111&SUBSYS_71111E5A";
  const PathCase paths[] = {
      {"\\\\?\\pci#" + id + "#4&1&0&00#{fd0a5af4-b41d-11d2-9c95-00c04f7971e0}", true},
      {"\\\\?\\pci#ven_1e5a&dev_7112&subsys_71121e5a#x", true},
      {"\\\\?\\pci#" + id, true},
      {"\\\\?\\pci#" + id.substr(0, 32), false},
      {"\\\\?\\pci#Ven_1e5a&dev_7111&subsys_71111e5a#x", false},
      {"\\\\?\\pci#VEN_1E5A&DEV_7133&SUBSYS_71331E5A#x", false},
      {"no hash " + id, false},
      {"", false},
  };
  for (const PathCase& c : paths) {
    EXPECT_EQ(c.digital, VelkCapAPI::IsDigitalCaptureDevicePath(c.path.c_str())) << c.path;
  }
  EXPECT_FALSE(VelkCapAPI::IsDigitalCaptureDevicePath(nullptr));

  struct NameCase {
    std::string name;
    int number;
  };
  const std::string longWord(2000, 'w');
  const NameCase names[] = {
      {"Velkora K15_DUO Tuner 2", 2},
      {"Velkora K15_DUO Receiver 1", 1},
      {"Velkora K15 Receiver", 0},
      {"Velkora", 0},
      {"", 0},
      {longWord + " " + longWord + " " + longWord + " 3", 0},
      {"a b " + longWord + " 3", 0},
  };
  for (const NameCase& c : names) {
    EXPECT_EQ(c.number, VelkCapAPI::ParseDigitalFilterNumber(c.name.c_str())) << c.name.size();
  }
}

}  // namespace
