// The software H.264 encoder module: the filter, registered among the
// DirectShow filters and a second time in the video compressor category,
// and its property page.
#include "enclib23.h"
#include "h264_encoder_filter.h"
#include "x264_page.h"

namespace {

// GUID_NULL stands for any type here, so this entry does not narrow the input; the pin's own
// CheckMediaType does that when it connects.
const AMOVIESETUP_MEDIATYPE sudInputType = {&GUID_NULL, &GUID_NULL};
const AMOVIESETUP_MEDIATYPE sudOutputType = {&MEDIATYPE_Video, &GUID_NULL};

// Shared by both registrations. The pin count of 2 is written out in sudFilter and again in
// RegisterCompressor, so a pin added here needs both changed.
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudInputType},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudOutputType},
};

// The graph builder tries filters of higher merit first, so the compressor entry ranks above the
// plain one for the same class id.
constexpr DWORD kFilterMerit = 0x200000;
constexpr DWORD kCompressorMerit = 0x600000;

const AMOVIESETUP_FILTER sudFilter = {&CLSID_VelkH264Encoder, ENCLIB23_FILTER_NAME, kFilterMerit, 2, sudPins, nullptr};

// The compressor-category entry, added or removed.
HRESULT RegisterCompressor(BOOL bRegister) {
  // S_FALSE also counts as success and needs its own CoUninitialize. If the thread already uses
  // another apartment model this fails, yet COM is usable, so the work goes on and the
  // uninitialize is skipped.
  HRESULT hrInit = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IFilterMapper2* mapper = nullptr;
  HRESULT hr =
      CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, (void**)&mapper);
  if (SUCCEEDED(hr)) {
    if (bRegister) {
      REGFILTER2 rf2;
      // Version 1 selects the cPins and rgPins members of the union.
      rf2.dwVersion = 1;
      rf2.dwMerit = kCompressorMerit;
      rf2.cPins = 2;
      rf2.rgPins = sudPins;
      hr = mapper->RegisterFilter(CLSID_VelkH264Encoder, ENCLIB23_COMPRESSOR_NAME, nullptr,
                                  &CLSID_VideoCompressorCategory, ENCLIB23_COMPRESSOR_INSTANCE, &rf2);
    } else {
      // Category and instance name must equal those given to RegisterFilter, as together they
      // identify the entry.
      hr =
          mapper->UnregisterFilter(&CLSID_VideoCompressorCategory, ENCLIB23_COMPRESSOR_INSTANCE, CLSID_VelkH264Encoder);
    }
    // The interface has to go before CoUninitialize may unload its server.
    mapper->Release();
  }
  if (SUCCEEDED(hrInit)) CoUninitialize();
  return hr;
}

}  // namespace

// The DirectShow base classes find this table and its count by these exact names. The page has no
// filter setup data, so only its COM class is registered.
CFactoryTemplate g_Templates[] = {
    {ENCLIB23_FILTER_NAME, &CLSID_VelkH264Encoder, enclib23::CH264EncoderFilter::CreateInstance, nullptr, &sudFilter},
    {ENCLIB23_PAGE_NAME, &CLSID_VelkH264EncoderPropertyPage, enclib23::CVelkH264PropertyPage::CreateInstance, nullptr,
     nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(TRUE);
  if (FAILED(hr)) return hr;
  return RegisterCompressor(TRUE);
}

STDAPI DllUnregisterServer() {
  HRESULT hr = AMovieDllRegisterServer2(FALSE);
  if (FAILED(hr)) return hr;
  return RegisterCompressor(FALSE);
}
