// The compressor's quality page: a trackbar of 0..100 bound to the output
// pin's IAMVideoCompression quality.
#pragma once

#include "streams.h"

namespace velkmjpeg {

class CMjpegQualityPage : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CMjpegQualityPage(LPUNKNOWN pUnk);
  ~CMjpegQualityPage() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  // The slider's position as the page holds it.
  int Position() const { return m_position; }

 private:
  void ShowPosition();
  IAMVideoCompression* m_pCompression = nullptr;
  int m_position = 0;
};

}  // namespace velkmjpeg
