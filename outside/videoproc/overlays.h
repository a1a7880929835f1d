// The overlays of the video processor: their settings (set from any
// thread) and their drawing on the processor's thread. Text goes through
// GDI (memory DC, DIB section, CreateFontIndirectW, ExtTextOutW), images
// through GDI+.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frame_ops.h"
#include "velk_locks.h"
#include "velk_videoproc.h"

namespace velkvideoproc {

using Clock = std::chrono::steady_clock;

// A drawn picture: BGRA with straight alpha, or a coverage mask.
struct Sprite {
  int w = 0;
  int h = 0;
  std::vector<uint8_t> bgra;  // w * 4 * h
};

// Text in white on transparent, drawn through GDI. hFont null: a
// 24-pixel (or `size`) DejaVu Sans.
bool RenderText(const std::u16string& text, int size, HANDLE hFont, uint32_t rgb, uint32_t edgeRgb, int edge,
                Sprite& out);
// An image file read through GDI+.
bool LoadImageFile(const std::u16string& path, Sprite& out);
// The local time as the time overlay formats it.
std::u16string FormatTime(uint32_t format);

class Overlays {
 public:
  Overlays();

  HRESULT GetProperty(DWORD kind, OverlayInfo* info);
  HRESULT SetProperty(DWORD kind, const OverlayInfo& info);
  HRESULT SetText(LPCWSTR text, DWORD seconds);
  HRESULT SetTime(DWORD format, DWORD seconds);
  HRESULT SetImage(LPCWSTR path, DWORD seconds);
  HRESULT GetTextEx(DWORD slot, VLQ_VIDEOPROC_TEXT_INFO* info);
  HRESULT SetTextEx(DWORD slot, LPCWSTR text, DWORD seconds, DWORD id, DWORD apply,
                    const VLQ_VIDEOPROC_TEXT_INFO* info);
  HRESULT MediaContent(DWORD type, const void* content, DWORD seconds, DWORD id, DWORD priority,
                       const OverlayInfo& info);
  HRESULT AddMarquee(DWORD item, const VLQ_VIDEOPROC_MARQUEE_INFO& info, DWORD show);
  HRESULT SetMarqueeState(DWORD item, const VLQ_VIDEOPROC_OVERLAY_STATE& state);
  HRESULT GetMarqueeState(DWORD item, VLQ_VIDEOPROC_OVERLAY_STATE* state);
  HRESULT SetDC(DWORD clear, HDC hdc, DWORD w, DWORD h, DWORD bkColor, DWORD bkTransparency, DWORD x, DWORD y,
                DWORD align);

  // Whether anything may be drawn (a cheap test per frame).
  bool Any();
  // Draws everything visible now.
  void Draw(Frame& f);

 private:
  struct Timed {
    Clock::time_point until = Clock::time_point::max();
    bool shown = false;
    bool Visible(Clock::time_point now) const { return shown && now < until; }
    void Start(DWORD seconds);
  };
  struct Basic {
    OverlayInfo info{};
    Timed time;
    std::u16string text;  // text; image path
    uint32_t format = 0;
    Sprite sprite;  // cached drawing
    std::u16string drawnText;
    uint32_t drawnSize = 0, drawnColor = 0;
  };
  struct TextSlot {
    VLQ_VIDEOPROC_TEXT_INFO info{};
    Timed time;
    std::u16string text;
    Sprite sprite;
    bool dirty = true;
  };
  struct Content {
    DWORD type = 0;
    DWORD priority = 0;
    OverlayInfo info{};
    Timed time;
    std::u16string text;
    uint32_t format = 0;
    VLQ_VIDEOPROC_RECT_CONTENT box{};
    Sprite sprite;
    std::u16string drawnText;
  };
  struct Marquee {
    VLQ_VIDEOPROC_MARQUEE_INFO info{};
    std::u16string text;
    bool visible = false;
    Clock::time_point added;
    int64_t step = 0;
    Sprite sprite;
  };
  struct DcPicture {
    bool shown = false;
    Sprite sprite;
    WindowPosition pos{};
  };

  void DrawSprite(Frame& f, Sprite& s, const OverlayInfo& info);
  static void Position(const Frame& f, int w, int h, DWORD x, DWORD y, DWORD align, int& px, int& py);

  CCritSec m_lock;
  Basic m_basic[3];
  TextSlot m_slots[8];
  std::map<DWORD, Content> m_content;
  std::map<DWORD, Marquee> m_marquees;
  DcPicture m_dc;
};

}  // namespace velkvideoproc
