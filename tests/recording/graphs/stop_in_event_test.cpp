// VelkRECStop called from inside the event callback that announces the
// recording's file: the call returns, the recording stops, and the file is
// finished. A hang fails the test binary instead of holding the suite.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include "container_check.h"

namespace recgraphs {
namespace {

struct StopCase {
  const char* name;
  const char* container;  // a case of kCases
  int atEvent;  // the file-open event that stops: 1 at the start, 2 at a split
  DWORD splitProperty, splitValue;  // 0: no split
  bool deleteToo = false;  // the event deletes the object after the stop, as the capture library does
};

const StopCase kStopCases[] = {
    {"AviAtStart", "AviRaw", 1, 0, 0},
    {"AviAtSplit", "AviRaw", 2, VLQ_REC_OUTPUTINFO_FILESIZE_LIMIT, 10},
    {"TsAtStart", "TsH264", 1, 0, 0},
    {"TsAtSplit", "TsH264", 2, VLQ_REC_OUTPUTINFO_FILESIZE_LIMIT, 1},
    {"Mp4AtStart", "Mp4H264", 1, 0, 0},
    {"Mp4AtSplit", "Mp4H264", 2, VLQ_REC_OUTPUTINFO_FILESIZE_DURATION, 1000},
    {"AviDeletedAtStart", "AviRaw", 1, 0, 0, true},
    {"TsDeletedAtSplit", "TsH264", 2, VLQ_REC_OUTPUTINFO_FILESIZE_LIMIT, 1, true},
    {"Mp4DeletedAtSplit", "Mp4H264", 2, VLQ_REC_OUTPUTINFO_FILESIZE_DURATION, 1000, true},
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

// Stops the recording from one file-open event.
struct StopInEvent {
  const rectest::Api* api = nullptr;
  VLQ_REC_HANDLE h = nullptr;
  int atEvent = 1;
  bool deleteToo = false;
  std::mutex lock;
  std::condition_variable changed;
  int events = 0;
  bool stopReturned = false, pushed = false;
  LONG started = -1, stopResult = -1;

  static LONG CALLBACK OnEvent(DWORD id, void* data, void* user) {
    auto* self = static_cast<StopInEvent*>(user);
    if (id != VLQ_REC_EVENT_FILE_OPEN || !data) return 0;
    {
      std::lock_guard<std::mutex> hold(self->lock);
      if (++self->events != self->atEvent) return 0;
    }
    LONG r = self->api->VelkRECStop(self->h);
    if (self->deleteToo && self->api->VelkRECDeleteObject(self->h) != 0) r = -2;
    std::lock_guard<std::mutex> hold(self->lock);
    self->stopReturned = true;
    self->stopResult = r;
    self->changed.notify_all();
    return 0;
  }
};

class StopInEventTest : public GraphTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopInEventTest, StopFromTheFileOpenEventReturns) {
  const StopCase& sc = GetParam();
  const ContainerCase& c = CaseNamed(sc.container);
  RecordSpec spec = CaseSpec(c);
  // Raw AVI pictures of 600 kB pass the multiplexer's smallest limit
  // (10 MB) within about 17 pictures; the TS at 8 Mbit/s passes 1 MB
  // within about 100.
  spec.format.width = c.container == VLQ_REC_OUTPUTTYPE_AVI ? 640 : 320;
  spec.format.height = c.container == VLQ_REC_OUTPUTTYPE_AVI ? 480 : 240;
  spec.file = Out(std::string("stopped") + c.extension);
  spec.configure = [&](const rectest::Api& api, VLQ_REC_HANDLE h) {
    DWORD v = sc.splitValue, kbps = 8000;
    if (sc.splitProperty) {
      ASSERT_EQ(api.VelkRECSetOutputProperty(h, sc.splitProperty, &v), 0);
    }
    ASSERT_EQ(api.VelkRECSetEncoderProperty(h, VLQ_REC_MPEG4VIDEOENC_BITRATE, &kbps), 0);
  };

  VLQ_REC_HANDLE h = Create();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Configure(h, spec, nullptr), 0);
  // Shared with the threads, which a hang leaves running to the process's end.
  auto stop = std::make_shared<StopInEvent>();
  stop->api = &api_;
  stop->h = h;
  stop->atEvent = sc.atEvent;
  stop->deleteToo = sc.deleteToo;
  VLQ_REC_EVENT_CALLBACK_INFO info = {1, StopInEvent::OnEvent, stop.get()};
  ASSERT_EQ(api_.VelkRECSetEventCallback(h, &info), 0);
  // The start (an AVI file is announced there) and pushes past the stop,
  // which may be refused: only that every call returns counts.
  const rectest::Api& api = api_;
  const MediaFormat format = spec.format;
  std::thread([stop, &api, h, format] {
    const LONG started = api.VelkRECStart(h);
    if (started == 0) velkrecdemo::PushMedia(api.VelkRECProcessInput, h, format, 300);
    std::lock_guard<std::mutex> hold(stop->lock);
    stop->started = started;
    stop->pushed = true;
    stop->changed.notify_all();
  }).detach();
  {
    std::unique_lock<std::mutex> hold(stop->lock);
    if (!stop->changed.wait_for(hold, std::chrono::seconds(60), [&] {
          return stop->pushed && (stop->events < stop->atEvent || stop->stopReturned);
        })) {
      std::fprintf(stderr, "HANG: %s: pushed %d, events %d, stop returned %d\n", sc.name, int(stop->pushed),
                   stop->events, int(stop->stopReturned));
      std::fflush(stderr);
      _exit(1);
    }
    EXPECT_EQ(stop->started, 0);
    EXPECT_EQ(stop->events, sc.atEvent);
    EXPECT_EQ(stop->stopResult, 0);
  }
  // The stop asked for in the event has happened or is on its way; a stop
  // from here finds the recording stopped.
  if (!sc.deleteToo) {
    const LONG again = api_.VelkRECStop(h);
    EXPECT_TRUE(again == 0 || again == 1) << again;
    EXPECT_EQ(api_.VelkRECDeleteObject(h), 0);
  }
  const std::string file = Local(spec.file);
  ASSERT_TRUE(velktest::file_exists(file));
  // (A TS file is announced before the first sample reaches it.)
  // A deleted object finishes its file on a thread of its own.
  if (c.container != VLQ_REC_OUTPUTTYPE_TS || sc.atEvent > 1) {
    std::string codec;
    for (int i = 0; i < 300 && codec != c.videoCodec; ++i) {
      codec = Field(ProbeStream(file, "v"), "codec_name");
      if (codec != c.videoCodec && sc.deleteToo) usleep(100000);
    }
    EXPECT_EQ(codec, c.videoCodec);
  }
}

INSTANTIATE_TEST_SUITE_P(Containers, StopInEventTest, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

}  // namespace
}  // namespace recgraphs
