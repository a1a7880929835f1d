// The HEVC decoder module: the filter's factory and registration.
#include "hevc_filter.h"

namespace {

// The types listed here only advertise the filter. A connection is settled by the filter's own
// CheckInputType and CheckTransform.
const AMOVIESETUP_MEDIATYPE sudInputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_HEVC}};
const AMOVIESETUP_MEDIATYPE sudOutputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}};

const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, sudInputTypes},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, sudOutputTypes},
};

const AMOVIESETUP_FILTER sudHevcDecoder = {&CLSID_VelkHEVCDecoder, u"Velkora HEVC Decoder", 0x200000, 2, sudPins,
                                           nullptr};

}  // namespace

// The DirectShow base classes look up this array and its count by these exact names, so neither
// can be renamed or made static.
CFactoryTemplate g_Templates[] = {
    {u"Velkora HEVC Decoder", &CLSID_VelkHEVCDecoder, VelkHEVCDecoder::CVelkHEVCDec::CreateInstance, nullptr,
     &sudHevcDecoder},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
