/*
 * Writes test recordings by feeding the multiplexer's engine directly, without a graph, and reads
 * back the number stamped into each frame. The same number goes into both ends of a frame, so a
 * frame that is cut or read from the wrong offset is very likely to show as ends that disagree.
 */
#include "opendml_recording.h"

#include <mmreg.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "avi_engine.h"
#include "avi_test_types.h"

namespace avisplittest {

using namespace vlqavimux;

bool WriteOpenDmlRecording(const char16_t* name, int width, int height, int frames) {
  constexpr REFERENCE_TIME kPeriod = 400000;  // as Yuy2Info
  const VIDEOINFOHEADER vih = Yuy2Info(width, height);
  const BITMAPINFOHEADER& b = vih.bmiHeader;
  const WAVEFORMATEX wfx = Pcm48kStereo();
  std::vector<uint8_t> frame(b.biSizeImage, 0x80), audio(7680, 0);
  CAviMuxEngine e;
  if (e.Open(2, reinterpret_cast<const WCHAR*>(name), &vih, &wfx) != S_OK || !e.Start()) return false;
  for (int i = 0; i < frames; ++i) {
    const uint32_t n = uint32_t(i);
    memcpy(frame.data(), &n, 4);
    memcpy(frame.data() + frame.size() - 4, &n, 4);
    // Each round delivers 40 ms of audio, 7680 bytes, and then one video frame over the same span.
    AviMuxSample a{kAviSampleKey, 1, uint32_t(audio.size()), audio.data(), i * kPeriod, (i + 1) * kPeriod};
    e.Deliver(&a);
    AviMuxSample v{kAviSampleKey, 2, uint32_t(frame.size()), frame.data(), i * kPeriod, (i + 1) * kPeriod};
    uint32_t r = e.Deliver(&v);
    // The engine asks the pins to wait while its queue is past its mark;
    // the probe sample asks again.
    while (r & kBlockVideo) {
      usleep(500);
      AviMuxSample probe{0, 3, 0, nullptr, 0, 0};
      r = e.Deliver(&probe);
    }
  }
  return e.Close(true) == S_OK;
}

int64_t FrameNumber(const uint8_t* data, size_t size) {
  // Below 8 bytes the two numbers would overlap.
  if (size < 8) return -1;
  uint32_t head = 0, tail = 0;
  memcpy(&head, data, 4);
  memcpy(&tail, data + size - 4, 4);
  return head == tail ? int64_t(head) : -1;
}

}  // namespace avisplittest
