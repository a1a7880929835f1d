// The processor's renderers: the drawing canvas, the text overlay and the
// picture overlay. Each has its own lock, taken inside the processor's.
#pragma once

#include <memory>

#include "windows.h"

namespace VelkImageProcessSDK {

class CDrawCanvas {
 public:
  CDrawCanvas() { InitializeCriticalSection(&m_lock); }
  ~CDrawCanvas() { DeleteCriticalSection(&m_lock); }
  CDrawCanvas(const CDrawCanvas&) = delete;
  CDrawCanvas& operator=(const CDrawCanvas&) = delete;

  CRITICAL_SECTION m_lock;
  LONG m_width = 0;
  LONG m_height = 0;
  COLORREF m_colour = 0xFFFFFF;
};

class CTextOverlay {
 public:
  CTextOverlay() { InitializeCriticalSection(&m_lock); }
  ~CTextOverlay() { DeleteCriticalSection(&m_lock); }
  CTextOverlay(const CTextOverlay&) = delete;
  CTextOverlay& operator=(const CTextOverlay&) = delete;

  CRITICAL_SECTION m_lock;
  LONG m_width = 0;
  LONG m_height = 0;
  COLORREF m_colour = 0xFF0000;
  DWORD m_transparency = 0;
};

class CImageOverlay {
 public:
  CImageOverlay() { InitializeCriticalSection(&m_lock); }
  ~CImageOverlay() { DeleteCriticalSection(&m_lock); }
  CImageOverlay(const CImageOverlay&) = delete;
  CImageOverlay& operator=(const CImageOverlay&) = delete;

  CRITICAL_SECTION m_lock;
  LONG m_width = 0;
  LONG m_height = 0;
  WCHAR m_path[260] = {};
  DWORD m_transparency = 0;
};

}  // namespace VelkImageProcessSDK
