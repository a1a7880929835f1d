// The AMD GPU encoder module: the filter and its property page.
#include "amd_page.h"
#include "gpu_enc_filter.h"
#include "velkamdvce.h"

namespace {

// DirectShow reads 0x200000 as MERIT_DO_NOT_USE, so automatic graph building passes this filter
// over and an application has to add it by its class id.
const AMOVIESETUP_FILTER sudFilter = {&CLSID_VelkAMDEncoder, VELKAMDVCE_FILTER_NAME, 0x200000, 0, nullptr, nullptr};

}  // namespace

// The DirectShow base classes find g_Templates and g_cTemplates by name.
CFactoryTemplate g_Templates[] = {
    {VELKAMDVCE_FILTER_NAME, &CLSID_VelkAMDEncoder, velkamdvce::CGpuEncFilter::CreateInstance, nullptr, &sudFilter},
    {VELKAMDVCE_PAGE_NAME, &CLSID_VelkAMDPropertyPage, velkamdvce::CAMDVCEPropertyPage::CreateInstance, nullptr,
     nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
