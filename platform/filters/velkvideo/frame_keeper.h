// The video renderers' aids for playback tests, from the [Renderers]
// section of the platform settings (all off by default):
//   Unpaced=1        every sample is presented on arrival, whatever its
//                    time; the end of stream follows the last one at once.
//   Keep=1 | <path>  a line per presented frame into a file (1:
//                    C:\velk-keep\<renderer>.framemd5, else the Windows
//                    path given, under the runtime root):
//                      <n>, <start>, <stop>, <w>x<h>, <subtype>, <bytes>,
//                      <md5 of the frame>, <md5 of each plane>...
//                    times in 100 ns ("-" without), the planes packed and
//                    top line first, in the order ffmpeg's extractplanes
//                    names them (y, u, v or r, g, b).
//   KeepFrames=<n>   with Keep, every n-th presented frame (1: all) as
//                    received, appended to <path>.raw.
// With Keep the window state as last set by the caller is also written to
// <path>.window, one line overwritten on each change:
//   style=0x<style> owner=0x<owner> left=<l> top=<t> width=<w> height=<h>
// from IVideoWindow, or from a display control (the EVR's, the VMR's
// windowless one) the video window and destination rectangle:
//   window=0x<window> left=<l> top=<t> width=<w> height=<h>
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "streams.h"

namespace velkvideo {

struct RendererAids {
  bool unpaced = false;
  std::u16string keep;  // the lines' file; empty: none
  int keep_frames = 0;  // raw frames: every n-th, 0 none
};
// The aids of the renderer named `name` (VMR7, VMR9, EVR) as set now.
RendererAids ReadRendererAids(const char* name);

// The planes of a frame as extractplanes gives them after a lossless
// repack: each packed, the top line first. Empty when the layout is not
// known or the frame is short.
std::vector<std::vector<BYTE>> PackedPlanes(const GUID& subtype, int width, int height, bool bottom_up,
                                            const BYTE* data, size_t size);

// The accepted layout's name (RGB24, RGB32, YUY2, UYVY, NV12, YV12, I420,
// IYUV), null for any other subtype.
const char* SubtypeName(const GUID& subtype);

// Lower-case hex MD5.
std::string Md5Hex(const BYTE* data, size_t size);

// Writes the lines (and the raw frames) of one renderer.
class FrameKeeper {
 public:
  FrameKeeper(const std::u16string& path, int every);
  ~FrameKeeper();
  FrameKeeper(const FrameKeeper&) = delete;
  FrameKeeper& operator=(const FrameKeeper&) = delete;

  void Present(const CMediaType& mt, const BYTE* data, LONG size, bool timed, REFERENCE_TIME start,
               REFERENCE_TIME stop);
  // The window lines (see above); never throw.
  void Window(LONG style, OAHWND owner, LONG left, LONG top, LONG width, LONG height) noexcept;
  void VideoWindow(HWND window, const RECT& dest) noexcept;

 private:
  void WriteWindow(const char* line) noexcept;


  CCritSec m_lock;
  std::u16string m_window;  // the window line's file
  HANDLE m_lines = INVALID_HANDLE_VALUE;
  HANDLE m_raw = INVALID_HANDLE_VALUE;
  int m_every;
  long long m_count = 0;
};

}  // namespace velkvideo
