// The renderer's property page: the aspect ratio and resizer modes, pure
// colour input and a BMP snapshot of the next composed frame, all through
// IVelkVmrControl2.
#pragma once

#include "streams.h"
#include "vlqvmr.h"

namespace vlqvmr {

enum VmrPropertyIds {
  IDD_VMR_PROPERTY = 101,
  IDS_VMR_PROPERTY_TITLE = 102,
  IDC_VMR_VERSION = 1001,
  IDC_VMR_ASPECT = 1005,
  IDC_VMR_RESIZER = 1006,
  IDC_VMR_SNAPSHOT_PATH = 1007,
  IDC_VMR_SNAPSHOT = 1008,
  IDC_VMR_PURE_COLOR = 1010,
};

class CVmrProperty : public CBasePropertyPage {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  explicit CVmrProperty(LPUNKNOWN pUnk);
  ~CVmrProperty() override;

  HRESULT OnConnect(IUnknown* pUnk) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  // Writes the snapshot file (on the render thread, under the filter's
  // control lock).
  static void CALLBACK SnapshotCallback(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int64_t time,
                                        void* context);

 private:
  void InitDialog();
  void OnCommand(int id, int code);
  void Snapshot();
  // Takes back a request the renderer may still hold; returns once a
  // delivery in progress has ended.
  void CancelSnapshot();

  IVelkVmrControl2* m_pControl = nullptr;
  WCHAR m_szSnapshotPath[MAX_PATH] = {};
  int32_t m_nAspect = 0;
  int32_t m_dwFlags = 0;
  int32_t m_dwCaptureFormat = VMR_CAPTURE_BGRA;

  CCritSec m_lock;  // the snapshot path and the pending flag
  bool m_bPending = false;  // a request of this page may be with the renderer
  bool m_bFilling = false;  // the page's own writes do not mark it dirty
};

}  // namespace vlqvmr
