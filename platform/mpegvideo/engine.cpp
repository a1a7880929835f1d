// The software MPEG-1/2 video engine (first shape: answers without decoding).
#include "mpeg_video_engine.h"

#include <new>

namespace {

class SoftwareEngine final : public EMPEGVideoDecoder {
 public:
  explicit SoftwareEngine(EMPEGVideoDecoderNotify* sink) : m_pSink(sink) {}
  int Decode(EMPEGDecodeBlock*) override { return EMPEG_DECODE_NO_START_CODE; }
  void SetBrightness(int) override {}
  void SetContrast(int) override {}
  void SetChroma(int, int) override {}
  void SetSaturation(int) override {}
  HRESULT AttachDxvaContext(void*) override { return E_NOTIMPL; }
  void SetOverlayPresent(BOOL) override {}
  void SetDeinterlaceMode(DWORD) override {}
  void SetDoublePrecisionIdct(BOOL) override {}
  void SetPostprocess(BOOL) override {}
  void SetResolutionReduction(DWORD) override {}
  void GetFrameNeeds(DWORD* pcbSlot, DWORD* pcSlots) override {
    if (pcbSlot) *pcbSlot = 0;
    if (pcSlots) *pcSlots = 0;
  }
  HRESULT SetFrameLayout(BYTE*, DWORD, DWORD) override { return S_OK; }
  int Render(EMPEGDecodeBlock*) override { return EMPEG_RENDER_NO_PICTURE; }
  void Flush() override {}
  HRESULT DeliverHeldPicture() override { return S_FALSE; }
  HRESULT CapturePicture(BYTE**, DWORD) override { return S_FALSE; }
  HRESULT ParseSequenceHeader(const BYTE*, DWORD) override { return E_INVALIDARG; }
  HRESULT GetSequenceValues(EMPEGSequenceValues* p) override {
    if (p) *p = EMPEGSequenceValues{};
    return S_FALSE;
  }
  void SetFieldSelect(DWORD) override {}
  void SetWaitForIPicture(BOOL) override {}
  BOOL GetWaitForIPicture() override { return TRUE; }
  void SetSequenceHeaderSeen(BOOL) override {}
  BOOL GetSequenceHeaderSeen() override { return FALSE; }
  void SetReferencesPresent(BOOL, BOOL) override {}
  void GetReferencesPresent(BOOL* f, BOOL* b) override {
    if (f) *f = FALSE;
    if (b) *b = FALSE;
  }
  void SetSubpictureDecoder(EMPEGSubpictureDecoder*) override {}

 private:
  [[maybe_unused]] EMPEGVideoDecoderNotify* m_pSink;
};

BYTE g_palette[256 * 4];

}  // namespace

EMPEGVideoDecoder* EMPEGVideoDecoder::Create(EMPEGVideoDecoderNotify* pSink, HRESULT* phr) {
  auto* p = new (std::nothrow) SoftwareEngine(pSink);
  if (phr) *phr = p ? S_OK : E_OUTOFMEMORY;
  return p;
}

void EMPEGVideoDecoder::Destroy(EMPEGVideoDecoder* pEngine) { delete pEngine; }

const BYTE* EMPEGGetRgb8Palette() { return g_palette; }
