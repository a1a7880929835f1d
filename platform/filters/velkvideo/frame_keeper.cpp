/*
 * Turns the test settings into output files: a text line of hashes per presented frame, optionally
 * the raw frames, and a one-line record of the window state. Present takes the picture size from
 * the media type, hashes the bytes as received, lets PackedPlanes cut them into tightly packed
 * planes and hashes those too. The window calls format a line and pass it to WriteWindow, which
 * rewrites its own file. One lock covers the frame counter and the writes, so frames and window
 * changes may arrive on different threads. Output whose file cannot be opened is silently dropped,
 * so playback goes on without it.
 */
#include "frame_keeper.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include "core/settings.h"

namespace velkvideo {

namespace {

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The names serve twice: they are printed in the frame lines and compared with the items of the
// Refuse settings.
struct Layout {
  const GUID* subtype;
  const char* name;
};

// The layouts the renderers accept.
const Layout kNames[] = {
    {&MEDIASUBTYPE_RGB24, "RGB24"}, {&MEDIASUBTYPE_RGB32, "RGB32"}, {&MEDIASUBTYPE_YUY2, "YUY2"},
    {&MEDIASUBTYPE_UYVY, "UYVY"},   {&MEDIASUBTYPE_NV12, "NV12"},   {&MEDIASUBTYPE_YV12, "YV12"},
    {&MEDIASUBTYPE_I420, "I420"},   {&MEDIASUBTYPE_IYUV, "IYUV"},
};

// Every `step`-th byte from `first`, `count` of them.
std::vector<BYTE> Gather(const BYTE* p, size_t first, size_t step, size_t count) {
  std::vector<BYTE> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = p[first + i * step];
  return out;
}

// Loops because WriteFile may take less than asked. An invalid handle makes it a no-op, so callers
// need not check whether their file was opened.
void WriteAll(HANDLE h, const void* p, size_t n) {
  const BYTE* b = static_cast<const BYTE*>(p);
  while (n > 0 && h != INVALID_HANDLE_VALUE) {
    DWORD wrote = 0;
    // WriteFile counts in 32 bits, so large buffers go out in pieces of at most 1 GiB.
    const DWORD chunk = n > 0x40000000 ? 0x40000000 : DWORD(n);
    // A successful write of zero bytes must also end the loop, as n would never shrink.
    if (!WriteFile(h, b, chunk, &wrote, nullptr) || wrote == 0) return;
    b += wrote;
    n -= wrote;
  }
}

HANDLE OpenForWriting(const std::u16string& path) {
  // CREATE_ALWAYS empties an existing file, and FILE_SHARE_READ lets a test read it while it is
  // still being written.
  return CreateFileW(reinterpret_cast<LPCWSTR>(path.c_str()), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

const char* SubtypeName(const GUID& g) {
  for (const Layout& l : kNames)
    if (*l.subtype == g) return l.name;
  return nullptr;
}

RendererAids ReadRendererAids(const char* name) {
  RendererAids a;
  a.unpaced = velk::platform_setting_int("Renderers", "Unpaced", 0) != 0;
  const std::string keep = velk::platform_setting("Renderers", "Keep", "");
  // Apart from empty, "0" and "1", any value is taken as a path, so "2" would name a file.
  if (keep == "1") {
    // The result is ignored because the directory may already exist.
    CreateDirectoryW(u"C:\\velk-keep", nullptr);
    a.keep = Wide(std::string("C:\\velk-keep\\") + name + ".framemd5");
  } else if (!keep.empty() && keep != "0") {
    a.keep = Wide(keep);
  }
  a.keep_frames = int(velk::platform_setting_int("Renderers", "KeepFrames", 0));
  if (a.keep_frames < 0) a.keep_frames = 0;
  return a;
}

// Size 0 gives the MD5 of empty input without reading data, so data may be null then. If the
// context cannot be allocated, 32 zeros keep the line's columns in place.
std::string Md5Hex(const BYTE* data, size_t size) {
  uint8_t digest[16];
  AVMD5* md5 = av_md5_alloc();
  if (!md5) return std::string(32, '0');
  av_md5_init(md5);
  // av_md5_update takes a length of int size on older libavutil.
  while (size > 0) {
    const size_t n = size > (1u << 30) ? (1u << 30) : size;
    av_md5_update(md5, data, int(n));
    data += n;
    size -= n;
  }
  av_md5_final(md5, digest);
  av_free(md5);
  char hex[33];
  // Each call writes two digits and a terminator that the next call overwrites; the last
  // terminator lands in hex[32].
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::string(hex, 32);
}

std::vector<std::vector<BYTE>> PackedPlanes(const GUID& subtype, int width, int height, bool bottom_up,
                                            const BYTE* data, size_t size) {
  std::vector<std::vector<BYTE>> planes;
  if (!data || width <= 0 || height <= 0) return planes;
  // Chroma sizes round up so that odd pictures keep their last column and line: 5x3 gives cw = 3
  // and ch = 2.
  const size_t w = size_t(width), h = size_t(height), cw = (w + 1) / 2, ch = (h + 1) / 2;
  if (subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_UYVY) {
    // Two pixels share four bytes, so a line of 5 pixels takes 3 * 4 = 12 bytes.
    if (size < cw * 4 * h) return planes;
    const bool yuy2 = subtype == MEDIASUBTYPE_YUY2;
    std::vector<BYTE> y(w * h), u(cw * h), v(cw * h);
    for (size_t r = 0; r < h; ++r) {
      const BYTE* line = data + r * cw * 4;
      // YUY2 stores Y U Y V and UYVY stores U Y V Y, which is why luma starts at byte 0 or 1.
      for (size_t x = 0; x < w; ++x) y[r * w + x] = line[x * 2 + (yuy2 ? 0 : 1)];
      for (size_t x = 0; x < cw; ++x) {
        u[r * cw + x] = line[x * 4 + (yuy2 ? 1 : 0)];
        v[r * cw + x] = line[x * 4 + (yuy2 ? 3 : 2)];
      }
    }
    planes = {std::move(y), std::move(u), std::move(v)};
  } else if (subtype == MEDIASUBTYPE_NV12) {
    if (size < w * h + cw * 2 * ch) return planes;
    planes.emplace_back(data, data + w * h);
    // U and V alternate in one plane: the even bytes are U and the odd ones V.
    planes.push_back(Gather(data + w * h, 0, 2, cw * ch));
    planes.push_back(Gather(data + w * h, 1, 2, cw * ch));
  } else if (subtype == MEDIASUBTYPE_YV12 || subtype == MEDIASUBTYPE_I420 || subtype == MEDIASUBTYPE_IYUV) {
    if (size < w * h + 2 * cw * ch) return planes;
    const BYTE* first = data + w * h;
    const BYTE* second = first + cw * ch;
    // YV12 stores V before U. The swap below makes the result y, u, v for all three planar
    // layouts.
    const bool v_first = subtype == MEDIASUBTYPE_YV12;
    planes.emplace_back(data, data + w * h);
    planes.emplace_back(v_first ? second : first, (v_first ? second : first) + cw * ch);
    planes.emplace_back(v_first ? first : second, (v_first ? first : second) + cw * ch);
  } else if (subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32) {
    const size_t px = subtype == MEDIASUBTYPE_RGB24 ? 3 : 4;
    // RGB lines are padded to a multiple of 4 bytes: 5 pixels of RGB24 take 15 bytes and are
    // stored as 16.
    const size_t stride = (w * px + 3) & ~size_t(3);
    if (size < stride * h) return planes;
    std::vector<BYTE> r(w * h), g(w * h), b(w * h);
    for (size_t row = 0; row < h; ++row) {
      const BYTE* line = data + stride * (bottom_up ? h - 1 - row : row);
      for (size_t x = 0; x < w; ++x) {
        // The bytes of a pixel lie in the order B, G, R.
        b[row * w + x] = line[x * px];
        g[row * w + x] = line[x * px + 1];
        r[row * w + x] = line[x * px + 2];
      }
    }
    planes = {std::move(r), std::move(g), std::move(b)};
  }
  return planes;
}

FrameKeeper::FrameKeeper(const std::u16string& path, int every) : m_window(path + u".window"), m_every(every) {
  // m_raw stays invalid when every is 0, and the destructor and WriteAll both accept that.
  m_lines = OpenForWriting(path);
  if (every > 0) m_raw = OpenForWriting(path + u".raw");
}

FrameKeeper::~FrameKeeper() {
  if (m_lines != INVALID_HANDLE_VALUE) CloseHandle(m_lines);
  if (m_raw != INVALID_HANDLE_VALUE) CloseHandle(m_raw);
}

void FrameKeeper::Present(const CMediaType& mt, const BYTE* data, LONG size, bool timed, REFERENCE_TIME start,
                          REFERENCE_TIME stop) {
  int width = 0, height = 0;
  if (mt.Format() && *mt.FormatType() == FORMAT_VideoInfo && mt.FormatLength() >= sizeof(VIDEOINFOHEADER)) {
    const auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
    width = v->bmiHeader.biWidth;
    height = v->bmiHeader.biHeight;
  } else if (mt.Format() && *mt.FormatType() == FORMAT_VideoInfo2 && mt.FormatLength() >= sizeof(VIDEOINFOHEADER2)) {
    const auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format());
    width = v->bmiHeader.biWidth;
    height = v->bmiHeader.biHeight;
  }
  const size_t n = data && size > 0 ? size_t(size) : 0;
  const int rows = height < 0 ? -height : height;
  std::string line;
  // Held from reading m_count to raising it, so numbers are unique and lines stand in their order.
  CAutoLock lock(&m_lock);
  line = std::to_string(m_count) + ", " + (timed ? std::to_string(start) : "-") + ", " +
         (timed ? std::to_string(stop) : "-") + ", " + std::to_string(width) + "x" + std::to_string(rows) + ", " +
         (SubtypeName(*mt.Subtype()) ? SubtypeName(*mt.Subtype()) : "other") + ", " + std::to_string(n) + ", " + Md5Hex(data, n);
  // A positive height means bottom line first; PackedPlanes applies this to the RGB layouts only.
  for (const auto& plane : PackedPlanes(*mt.Subtype(), width, rows, height > 0, data, n))
    line += ", " + Md5Hex(plane.data(), plane.size());
  line += "\n";
  WriteAll(m_lines, line.data(), line.size());
  // Counting starts at 0, so KeepFrames=3 keeps frames 0, 3, 6 and so on.
  if (m_every > 0 && m_count % m_every == 0) WriteAll(m_raw, data, n);
  ++m_count;
}

void FrameKeeper::Window(LONG style, OAHWND owner, LONG left, LONG top, LONG width, LONG height) noexcept {
  // The longest line has 112 characters: 8 and 16 hex digits, four numbers of up to 11 characters,
  // and the labels.
  char line[160];
  snprintf(line, sizeof line, "style=0x%08X owner=0x%llx left=%ld top=%ld width=%ld height=%ld\n", unsigned(style),
           static_cast<unsigned long long>(owner), long(left), long(top), long(width), long(height));
  WriteWindow(line);
}

void FrameKeeper::VideoWindow(HWND window, const RECT& dest) noexcept {
  char line[160];
  snprintf(line, sizeof line, "window=0x%llx left=%ld top=%ld width=%ld height=%ld\n",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)), long(dest.left), long(dest.top),
           long(dest.right - dest.left), long(dest.bottom - dest.top));
  WriteWindow(line);
}

// The file is made afresh each time, so a reader sees one whole line.
void FrameKeeper::WriteWindow(const char* line) noexcept {
  CAutoLock lock(&m_lock);
  HANDLE h = OpenForWriting(m_window);
  if (h == INVALID_HANDLE_VALUE) return;
  WriteAll(h, line, strlen(line));
  CloseHandle(h);
}

}  // namespace velkvideo
