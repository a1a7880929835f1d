// The renderer-window interfaces of the graph (IVideoWindow, IBasicVideo2,
// IBasicAudio): each call goes to the first filter that offers the
// interface, E_NOINTERFACE when none does. The object shares the graph's
// identity and reference count.
#pragma once

#include "dshow/filter_graph.h"

namespace velk::dshow {

class RendererForwarder final : public IVideoWindow, public IBasicVideo2, public IBasicAudio {
 public:
  explicit RendererForwarder(FilterGraph* graph) : graph_(graph) {}

  // Hands out one of the forwarded interfaces (with a reference on the graph).
  bool offer_interface(REFIID riid, void** ppv);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return graph_->QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return graph_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return graph_->Release(); }

  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override { return graph_->GetTypeInfoCount(pctinfo); }
  STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override {
    return graph_->GetTypeInfo(iTInfo, lcid, ppTInfo);
  }
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override {
    return graph_->GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
  }
  STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                      VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    return graph_->Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
  }

#define VELK_FORWARD(I, name, params, args) \
  STDMETHODIMP name params override { return forward<I>([&](I* target) { return target->name args; }); }
  VELK_FORWARD(IVideoWindow, put_Caption, (BSTR strCaption), (strCaption))
  VELK_FORWARD(IVideoWindow, get_Caption, (BSTR* strCaption), (strCaption))
  VELK_FORWARD(IVideoWindow, put_WindowStyle, (LONG WindowStyle), (WindowStyle))
  VELK_FORWARD(IVideoWindow, get_WindowStyle, (LONG* WindowStyle), (WindowStyle))
  VELK_FORWARD(IVideoWindow, put_WindowStyleEx, (LONG WindowStyleEx), (WindowStyleEx))
  VELK_FORWARD(IVideoWindow, get_WindowStyleEx, (LONG* WindowStyleEx), (WindowStyleEx))
  VELK_FORWARD(IVideoWindow, put_AutoShow, (LONG AutoShow), (AutoShow))
  VELK_FORWARD(IVideoWindow, get_AutoShow, (LONG* AutoShow), (AutoShow))
  VELK_FORWARD(IVideoWindow, put_WindowState, (LONG WindowState), (WindowState))
  VELK_FORWARD(IVideoWindow, get_WindowState, (LONG* WindowState), (WindowState))
  VELK_FORWARD(IVideoWindow, put_BackgroundPalette, (LONG pBackgroundPalette), (pBackgroundPalette))
  VELK_FORWARD(IVideoWindow, get_BackgroundPalette, (LONG* pBackgroundPalette), (pBackgroundPalette))
  VELK_FORWARD(IVideoWindow, put_Visible, (LONG Visible), (Visible))
  VELK_FORWARD(IVideoWindow, get_Visible, (LONG* pVisible), (pVisible))
  VELK_FORWARD(IVideoWindow, put_Left, (LONG Left), (Left))
  VELK_FORWARD(IVideoWindow, get_Left, (LONG* pLeft), (pLeft))
  VELK_FORWARD(IVideoWindow, put_Width, (LONG Width), (Width))
  VELK_FORWARD(IVideoWindow, get_Width, (LONG* pWidth), (pWidth))
  VELK_FORWARD(IVideoWindow, put_Top, (LONG Top), (Top))
  VELK_FORWARD(IVideoWindow, get_Top, (LONG* pTop), (pTop))
  VELK_FORWARD(IVideoWindow, put_Height, (LONG Height), (Height))
  VELK_FORWARD(IVideoWindow, get_Height, (LONG* pHeight), (pHeight))
  VELK_FORWARD(IVideoWindow, put_Owner, (OAHWND Owner), (Owner))
  VELK_FORWARD(IVideoWindow, get_Owner, (OAHWND* Owner), (Owner))
  VELK_FORWARD(IVideoWindow, put_MessageDrain, (OAHWND Drain), (Drain))
  VELK_FORWARD(IVideoWindow, get_MessageDrain, (OAHWND* Drain), (Drain))
  VELK_FORWARD(IVideoWindow, get_BorderColor, (LONG* Color), (Color))
  VELK_FORWARD(IVideoWindow, put_BorderColor, (LONG Color), (Color))
  VELK_FORWARD(IVideoWindow, get_FullScreenMode, (LONG* FullScreenMode), (FullScreenMode))
  VELK_FORWARD(IVideoWindow, put_FullScreenMode, (LONG FullScreenMode), (FullScreenMode))
  VELK_FORWARD(IVideoWindow, SetWindowForeground, (LONG Focus), (Focus))
  VELK_FORWARD(IVideoWindow, NotifyOwnerMessage, (OAHWND hwnd, LONG uMsg, LONG_PTR wParam, LONG_PTR lParam), (hwnd, uMsg, wParam, lParam))
  VELK_FORWARD(IVideoWindow, SetWindowPosition, (LONG Left, LONG Top, LONG Width, LONG Height), (Left, Top, Width, Height))
  VELK_FORWARD(IVideoWindow, GetWindowPosition, (LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight), (pLeft, pTop, pWidth, pHeight))
  VELK_FORWARD(IVideoWindow, GetMinIdealImageSize, (LONG* pWidth, LONG* pHeight), (pWidth, pHeight))
  VELK_FORWARD(IVideoWindow, GetMaxIdealImageSize, (LONG* pWidth, LONG* pHeight), (pWidth, pHeight))
  VELK_FORWARD(IVideoWindow, GetRestorePosition, (LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight), (pLeft, pTop, pWidth, pHeight))
  VELK_FORWARD(IVideoWindow, HideCursor, (LONG HideCursor), (HideCursor))
  VELK_FORWARD(IVideoWindow, IsCursorHidden, (LONG* CursorHidden), (CursorHidden))
  VELK_FORWARD(IBasicVideo, get_AvgTimePerFrame, (REFTIME* pAvgTimePerFrame), (pAvgTimePerFrame))
  VELK_FORWARD(IBasicVideo, get_BitRate, (LONG* pBitRate), (pBitRate))
  VELK_FORWARD(IBasicVideo, get_BitErrorRate, (LONG* pBitErrorRate), (pBitErrorRate))
  VELK_FORWARD(IBasicVideo, get_VideoWidth, (LONG* pVideoWidth), (pVideoWidth))
  VELK_FORWARD(IBasicVideo, get_VideoHeight, (LONG* pVideoHeight), (pVideoHeight))
  VELK_FORWARD(IBasicVideo, put_SourceLeft, (LONG SourceLeft), (SourceLeft))
  VELK_FORWARD(IBasicVideo, get_SourceLeft, (LONG* pSourceLeft), (pSourceLeft))
  VELK_FORWARD(IBasicVideo, put_SourceWidth, (LONG SourceWidth), (SourceWidth))
  VELK_FORWARD(IBasicVideo, get_SourceWidth, (LONG* pSourceWidth), (pSourceWidth))
  VELK_FORWARD(IBasicVideo, put_SourceTop, (LONG SourceTop), (SourceTop))
  VELK_FORWARD(IBasicVideo, get_SourceTop, (LONG* pSourceTop), (pSourceTop))
  VELK_FORWARD(IBasicVideo, put_SourceHeight, (LONG SourceHeight), (SourceHeight))
  VELK_FORWARD(IBasicVideo, get_SourceHeight, (LONG* pSourceHeight), (pSourceHeight))
  VELK_FORWARD(IBasicVideo, put_DestinationLeft, (LONG DestinationLeft), (DestinationLeft))
  VELK_FORWARD(IBasicVideo, get_DestinationLeft, (LONG* pDestinationLeft), (pDestinationLeft))
  VELK_FORWARD(IBasicVideo, put_DestinationWidth, (LONG DestinationWidth), (DestinationWidth))
  VELK_FORWARD(IBasicVideo, get_DestinationWidth, (LONG* pDestinationWidth), (pDestinationWidth))
  VELK_FORWARD(IBasicVideo, put_DestinationTop, (LONG DestinationTop), (DestinationTop))
  VELK_FORWARD(IBasicVideo, get_DestinationTop, (LONG* pDestinationTop), (pDestinationTop))
  VELK_FORWARD(IBasicVideo, put_DestinationHeight, (LONG DestinationHeight), (DestinationHeight))
  VELK_FORWARD(IBasicVideo, get_DestinationHeight, (LONG* pDestinationHeight), (pDestinationHeight))
  VELK_FORWARD(IBasicVideo, SetSourcePosition, (LONG Left, LONG Top, LONG Width, LONG Height), (Left, Top, Width, Height))
  VELK_FORWARD(IBasicVideo, GetSourcePosition, (LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight), (pLeft, pTop, pWidth, pHeight))
  VELK_FORWARD(IBasicVideo, SetDefaultSourcePosition, (), ())
  VELK_FORWARD(IBasicVideo, SetDestinationPosition, (LONG Left, LONG Top, LONG Width, LONG Height), (Left, Top, Width, Height))
  VELK_FORWARD(IBasicVideo, GetDestinationPosition, (LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight), (pLeft, pTop, pWidth, pHeight))
  VELK_FORWARD(IBasicVideo, SetDefaultDestinationPosition, (), ())
  VELK_FORWARD(IBasicVideo, GetVideoSize, (LONG* pWidth, LONG* pHeight), (pWidth, pHeight))
  VELK_FORWARD(IBasicVideo, GetVideoPaletteEntries, (LONG StartIndex, LONG Entries, LONG* pRetrieved, LONG* pPalette), (StartIndex, Entries, pRetrieved, pPalette))
  VELK_FORWARD(IBasicVideo, GetCurrentImage, (LONG* pBufferSize, LONG* pDIBImage), (pBufferSize, pDIBImage))
  VELK_FORWARD(IBasicVideo, IsUsingDefaultSource, (), ())
  VELK_FORWARD(IBasicVideo, IsUsingDefaultDestination, (), ())
  VELK_FORWARD(IBasicVideo2, GetPreferredAspectRatio, (LONG* plAspectX, LONG* plAspectY), (plAspectX, plAspectY))
  VELK_FORWARD(IBasicAudio, put_Volume, (LONG lVolume), (lVolume))
  VELK_FORWARD(IBasicAudio, get_Volume, (LONG* plVolume), (plVolume))
  VELK_FORWARD(IBasicAudio, put_Balance, (LONG lBalance), (lBalance))
  VELK_FORWARD(IBasicAudio, get_Balance, (LONG* plBalance), (plBalance))
#undef VELK_FORWARD

 private:
  template <class I, class F>
  HRESULT forward(F call) {
    com::Ref<I> target;
    HRESULT hr = graph_->find_filter_interface(__uuidof(I), target.put_void());
    if (FAILED(hr) || !target) return FAILED(hr) ? hr : E_NOINTERFACE;
    return call(target.get());
  }

  FilterGraph* graph_;
};

}  // namespace velk::dshow
