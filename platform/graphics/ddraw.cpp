// DirectDraw in software, for the overlay-hardware test: the object, its
// cooperative level and overlay surfaces of the FOURCCs that the platform
// settings' [DirectDraw] Overlay lists (none by default). No pixels.
#include "ddraw.h"

#include <cctype>
#include <new>
#include <string>

#include "com/comobj.h"
#include "core/settings.h"

namespace velk::ddraw {
namespace {

// True when the settings list `fourcc` as an overlay format.
bool OverlayTakes(DWORD fourcc) {
  std::string list = platform_setting("DirectDraw", "Overlay", "");
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    std::string item;
    for (size_t i = pos; i < end; ++i)
      if (!std::isspace(static_cast<unsigned char>(list[i]))) item += static_cast<char>(std::toupper(static_cast<unsigned char>(list[i])));
    // Spaces are gone and letters are upper case by now, so an entry yv12 matches 0x32315659
    // (YV12); a lower-case code from the caller finds no match. Entries of another length are
    // skipped.
    if (item.size() == 4 && MAKEFOURCC(item[0], item[1], item[2], item[3]) == fourcc) return true;
    // Steps past the comma; after the last entry this is size + 1, which ends the loop.
    pos = end + 1;
  }
  return false;
}

class Surface final : public IDirectDrawSurface, public com::RefCounted {
 public:
  VELK_COM_IUNKNOWN(IDirectDrawSurface)
};

// Both interfaces share one object and one cooperative level.
class DirectDraw final : public IDirectDraw, public IDirectDraw2, public com::RefCounted {
 public:
  VELK_COM_REFCOUNT
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return com::query_interfaces<IDirectDraw, IDirectDraw2>(this, riid, ppv);
  }

  STDMETHODIMP CreateSurface(LPDDSURFACEDESC desc, IDirectDrawSurface** surface, IUnknown* outer) override {
    if (!desc || !surface || desc->dwSize != sizeof(DDSURFACEDESC)) return DDERR_INVALIDPARAMS;
    *surface = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // level_ is nonzero once SetCooperativeLevel has succeeded, since that call demands at least
    // one of two flags; until then no surface is made.
    if (!level_) return DDERR_NOCOOPERATIVELEVELSET;
    // Without DDSD_CAPS the caps field isn't read and counts as 0, so the request is refused as
    // not being an overlay.
    const DWORD caps = (desc->dwFlags & DDSD_CAPS) ? desc->ddsCaps.dwCaps : 0;
    if (!(caps & DDSCAPS_OVERLAY)) return DDERR_UNSUPPORTED;
    if (!(desc->dwFlags & DDSD_WIDTH) || !(desc->dwFlags & DDSD_HEIGHT) || !desc->dwWidth || !desc->dwHeight ||
        desc->dwWidth > 4096 || desc->dwHeight > 4096)
      return DDERR_INVALIDPARAMS;
    // A flipping overlay must ask for at least one back buffer. The count is checked and not used
    // further: one Surface is made whatever it is.
    if ((caps & DDSCAPS_FLIP) && (!(desc->dwFlags & DDSD_BACKBUFFERCOUNT) || !desc->dwBackBufferCount))
      return DDERR_INVALIDPARAMS;
    if (!(desc->dwFlags & DDSD_PIXELFORMAT) || !(desc->ddpfPixelFormat.dwFlags & DDPF_FOURCC))
      return DDERR_INVALIDPIXELFORMAT;
    // Asked before the format, so that a caller can tell a machine with no overlays from one that
    // lacks this FOURCC.
    if (platform_setting("DirectDraw", "Overlay", "").empty()) return DDERR_NOOVERLAYHW;
    if (!OverlayTakes(desc->ddpfPixelFormat.dwFourCC)) return DDERR_INVALIDPIXELFORMAT;
    Surface* s = new (std::nothrow) Surface;
    if (!s) return DDERR_OUTOFMEMORY;
    *surface = s;
    return DD_OK;
  }

  STDMETHODIMP SetCooperativeLevel(HWND, DWORD flags) override {
    if (!(flags & (DDSCL_NORMAL | DDSCL_EXCLUSIVE))) return DDERR_INVALIDPARAMS;
    level_ = flags;
    return DD_OK;
  }

 private:
  DWORD level_ = 0;
};

}  // namespace
}  // namespace velk::ddraw

EXTERN_C HRESULT WINAPI DirectDrawCreate(GUID* lpGUID, LPDIRECTDRAW* lplpDD, IUnknown* pUnkOuter) {
  if (!lplpDD) return DDERR_INVALIDPARAMS;
  *lplpDD = nullptr;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  // A driver GUID is refused; null, the default driver, is the one accepted choice.
  if (lpGUID) return DDERR_INVALIDDIRECTDRAWGUID;
  auto* dd = new (std::nothrow) velk::ddraw::DirectDraw;
  if (!dd) return DDERR_OUTOFMEMORY;
  *lplpDD = static_cast<IDirectDraw*>(dd);
  return DD_OK;
}
