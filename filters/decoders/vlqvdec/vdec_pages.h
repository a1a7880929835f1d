// The decoder's two property pages: settings and still capture, and the
// sequence information. The sequence callback runs on the streaming thread
// under the filter's callback lock: it copies the record into the page's
// mailbox, posts to the page's window and returns, never waiting on the
// page's thread (which may be inside OnDisconnect, taking that lock).
#pragma once

#include <string>

#include "streams.h"
#include "velk_mpeg_video_decoder.h"

namespace vlqvdec {

enum VdecPageIds {
  IDS_VDEC_SETTINGS_TITLE = 3,
  IDS_VDEC_SEQUENCE_TITLE = 4,
  IDD_VDEC_SEQUENCE = 104,
  IDD_VDEC_SETTINGS = 105,
  IDC_VDEC_VERSION = 1013,
  IDC_VDEC_HSIZE = 1014,  // 1014..1020: the sequence's seven values
  IDC_VDEC_PROGRESSIVE = 1020,
  IDC_VDEC_DEINTERLACE = 1021,
  IDC_VDEC_FILE = 1022,
  IDC_VDEC_CAPTURE_GROUP = 1023,
  IDC_VDEC_CAPTURE = 1024,
  IDC_VDEC_DXVA = 1025,
  IDC_VDEC_HALF_H = 1028,
  IDC_VDEC_HALF_V = 1039,
  IDC_VDEC_POSTPROCESS = 1046,
};

// The eight colour sliders: trackbar, label, value text, property.
struct VdecSlider {
  int bar, label, value;
  LONG property;
  const char16_t* name;
};
inline constexpr VdecSlider kVdecSliders[8] = {
    {1026, 1033, 1040, 0, u"Brightness"}, {1048, 1047, 1049, 16, u"ChromaU"},
    {1051, 1050, 1052, 17, u"ChromaV"},   {1027, 1034, 1041, 1, u"Contrast"},
    {1029, 1035, 1042, 2, u"Hue"},        {1030, 1036, 1043, 3, u"Saturation"},
    {1031, 1037, 1044, 4, u"Sharpness"},  {1032, 1038, 1045, 5, u"Gamma"},
};

class CVideoDecoderProperty : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CVideoDecoderProperty(LPUNKNOWN pUnk);
  ~CVideoDecoderProperty() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  void Init();
  void Capture();
  void OnCommand(int id, int code);
  void SliderReleased(int index);

  IVelkImageCapture* m_pCapture = nullptr;
  IVelkVideoControl2* m_pControl = nullptr;
  IAMVideoProcAmp* m_pProcAmp = nullptr;
  std::u16string m_file = u"C:\\VelkCap.bmp";
  LONG m_position[8] = {};
  unsigned m_changed = 0;
  bool m_activated = false;
};

class CVideoDecoderProperty2 : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CVideoDecoderProperty2(LPUNKNOWN pUnk);
  ~CVideoDecoderProperty2() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

 private:
  static void SequenceCallback(const MPEGSequenceInfo* info, LONG_PTR page);
  void Show(const MPEGSequenceInfo& info);

  IVelkVideoControl2* m_pControl = nullptr;
  CCritSec m_mailLock;
  MPEGSequenceInfo m_mail{};
  bool m_mailFull = false;
  HWND m_mailWindow = nullptr;  // the dialog while it exists
};

// "Velkora MEPG Video Decoder - Version: a.b.c.d" of this module; empty
// when the module has no version.
std::u16string VdecVersionLine();

}  // namespace vlqvdec
