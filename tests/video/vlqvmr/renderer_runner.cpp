// Plays raw frames of one input format through the renderer filter for
// renderer_model.py: a graph without a clock, drawn without a window, the
// frame callback asked for every frame in capture format 3. Writes the
// delivered B,G,R,A frames and prints "delivered N complete C".
//   renderer_runner <format 1..7> <width> <height> <frames> <in.raw> <out.bgra>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include "dvdmedia.h"
#include "graph_runner.h"
#include "renderer.h"
#include "velk_dshow_testing.h"

namespace {

// Feeds a file of raw frames through a real filter graph and saves what the renderer's frame
// callback delivers. main cuts the file into equal frames, gives them to a scripted source with
// timestamps, connects it to the renderer and runs the graph. OnFrame gets this struct as its
// context and fills it on another thread while main waits on cv, so the mutex guards the count.
// The exit code is 0 for a full run, 1 for missing frames or another end event, 2 for bad
// arguments or files and 3 when the graph cannot be set up.
struct Delivered {
  std::mutex m;
  std::condition_variable cv;
  FILE* out = nullptr;
  int count = 0;
  bool tight = true;  // every stride was width * 4
};

void OnFrame(uint8_t* px, int32_t w, int32_t h, int32_t stride, int64_t, void* ctx) {
  auto* d = static_cast<Delivered*>(ctx);
  std::lock_guard<std::mutex> lock(d->m);
  if (stride != w * 4) d->tight = false;
  // Writes only the pixels of each row, so padding never reaches the file: width 1000 with stride
  // 4096 writes 4000 bytes a row.
  for (int y = 0; y < h; y++) std::fwrite(px + size_t(y) * stride, 1, size_t(w) * 4, d->out);
  d->count++;
  d->cv.notify_all();
}

const GUID* Subtype(int format) {
  static const GUID* const kSubtypes[] = {&MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_ARGB32,
                                          &MEDIASUBTYPE_NV12, &MEDIASUBTYPE_P010,  &MEDIASUBTYPE_P210,
                                          &MEDIASUBTYPE_RGB24};
  // Formats count from 1, so 4 gives entry 3, NV12; anything outside 1 to 7 gives null.
  return format >= 1 && format <= 7 ? kSubtypes[format - 1] : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) return 2;
  const int format = std::atoi(argv[1]), w = std::atoi(argv[2]), h = std::atoi(argv[3]);
  const int frames = std::atoi(argv[4]);
  const GUID subtype = Subtype(format) ? *Subtype(format) : GUID_NULL;
  // atoi turns text that is no number into 0, which is refused here too.
  if (subtype == GUID_NULL || w <= 0 || h <= 0 || frames <= 0) return 2;
  // Opened at its end so that tellg gives the size; the read needs the seek back to 0.
  std::ifstream in(argv[5], std::ios::binary | std::ios::ate);
  std::vector<BYTE> raw(in ? size_t(in.tellg()) : 0);
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()))) raw.clear();
  if (raw.empty() || raw.size() % size_t(frames)) return 2;
  // The frame size comes from the file alone, not from width and height: 1382400 bytes in 3 frames
  // give 460800 each.
  const size_t frameBytes = raw.size() / size_t(frames);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);

  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetSampleSize(ULONG(frameBytes));
  VIDEOINFOHEADER2 vih{};
  // In units of 100 ns: 40 ms, or 25 frames a second, the same step as the timestamps below.
  vih.AvgTimePerFrame = 400000;
  vih.bmiHeader.biSize = sizeof vih.bmiHeader;
  vih.bmiHeader.biWidth = w;
  vih.bmiHeader.biHeight = h;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biSizeImage = DWORD(frameBytes);
  mt.SetFormatType(&FORMAT_VideoInfo2);
  mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof vih);

  // Declared outside the graph's block because the callback keeps its address while the graph
  // lives.
  Delivered d;
  d.out = std::fopen(argv[6], "wb");
  if (!d.out) return 2;
  int result = 0;
  {
    velk::dstest::GraphRunner graph;
    auto* source = velk::dstest::ScriptedSource::Create(mt, 2, LONG(frameBytes));
    CComPtr<IBaseFilter> sourceRef(source);
    HRESULT hr = S_OK;
    CComPtr<IBaseFilter> renderer(new vlqvmr::CVelkMixingRenderer(nullptr, &hr, vlqvmr::NewOverlayMixer));
    std::vector<velk::dstest::ScriptItem> script;
    for (int i = 0; i < frames; i++) {
      velk::dstest::ScriptItem item;
      item.data.assign(raw.begin() + long(i * frameBytes), raw.begin() + long((i + 1) * frameBytes));
      // Frames follow each other without gaps: frame 3 runs from 1200000 to 1600000.
      item.start = int64_t(i) * 400000;
      item.stop = item.start + 400000;
      item.sync_point = true;
      script.push_back(std::move(item));
    }
    source->SetScript(std::move(script));
    CComQIPtr<IMediaFilter> clock(graph.graph());
    CComQIPtr<IVelkVmrControl2> control(renderer);
    const VLQ_VMR_FRAME_CALLBACK cb{0, OnFrame, &d, VMR_CAPTURE_BGRA};
    // The order matters: both filters join the graph before they are connected, and the clock,
    // window and callback are set before Run so that the first frame is already captured.
    if (FAILED(hr) || !graph.ok() || FAILED(graph.Add(source, u"Source")) || FAILED(graph.Add(renderer, u"VMR")) ||
        FAILED(graph.graph()->ConnectDirect(source->OutputPin(), static_cast<vlqvmr::CVelkMixingRenderer*>(
                                                                       renderer.p)->GetPin(0), &mt)) ||
        FAILED(clock->SetSyncSource(nullptr)) || FAILED(control->SetVideoWindow(nullptr)) ||
        FAILED(control->SetFrameCallback(frames, &cb)) || FAILED(graph.Run()))
      return 3;
    // Without a clock the end is reported as soon as it arrives; the last
    // queued frames are still being composed then.
    const LONG end = graph.WaitForEnd(600000);
    {
      std::unique_lock<std::mutex> lock(d.m);
      // The predicate is tested before waiting, so frames delivered earlier are not missed; after
      // a timeout the count below shows the shortfall.
      d.cv.wait_for(lock, std::chrono::seconds(600), [&] { return d.count == frames; });
    }
    graph.Stop();
    std::printf("delivered %d complete %d tight %d\n", d.count, end == EC_COMPLETE ? 1 : 0, d.tight ? 1 : 0);
    // Padded rows are only reported as "tight 0"; they do not fail the run.
    result = d.count == frames && end == EC_COMPLETE ? 0 : 1;
  }
  // The file closes after the block has released the graph and renderer, whose callback writes to
  // it.
  std::fclose(d.out);
  CoUninitialize();
  return result;
}
