// The NVIDIA GPU encoder module: the filter and its two property pages.
#include "VelkNVH264Enc.h"
#include "gpu_enc_filter.h"
#include "nv_pages.h"

namespace {

// Zero pins and a null pin list: this registration data declares no pin types.
const AMOVIESETUP_FILTER sudFilter = {&CLSID_VelkNVEncoder, VELKNVENC_FILTER_NAME, 0x200000, 0, nullptr, nullptr};

}  // namespace

// The base classes find this table by its name. Only the filter's entry carries setup data; the
// pages register as plain COM classes.
CFactoryTemplate g_Templates[] = {
    {VELKNVENC_FILTER_NAME, &CLSID_VelkNVEncoder, VelkNVH264Enc::CGpuEncFilter::CreateInstance, nullptr, &sudFilter},
    {VELKNVENC_H264_PAGE_NAME, &CLSID_VelkNVH264PropertyPage, VelkNVH264Enc::CNVidiaEncPropertyPage::CreateInstance,
     nullptr, nullptr},
    {VELKNVENC_HDR_PAGE_NAME, &CLSID_VelkNVHdrPropertyPage, VelkNVH264Enc::CNVidiaEncHDRPropertyPage::CreateInstance,
     nullptr, nullptr},
};
// Derived from the array, so a new entry is counted by itself.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

STDAPI DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
STDAPI DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
