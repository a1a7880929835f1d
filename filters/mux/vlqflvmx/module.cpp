// The FLV multiplexer module: the filter and its property page.
#include "flv_mux_filter.h"
#include "flv_page.h"

namespace {

const AMOVIESETUP_MEDIATYPE sudVideoTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_AVC1},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_H264},
};
const AMOVIESETUP_MEDIATYPE sudAudioTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_RAW_AAC1},
};
const AMOVIESETUP_MEDIATYPE sudOutTypes[] = {
    {&MEDIATYPE_Stream, &GUID_NULL},
};

// The type counts (2, 1, 1) are written by hand and must follow the arrays above; a count larger
// than its array would make registration read past the end.
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"VideoIn", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 2, sudVideoTypes},
    {(LPWSTR)u"AudioIn", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, sudAudioTypes},
    {(LPWSTR)u"Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, sudOutTypes},
};

// Merit 0x200000 is DirectShow's MERIT_DO_NOT_USE, so automatic graph building passes this filter
// over; 3 must match the entries in sudPins.
const AMOVIESETUP_FILTER sudFlvMux = {&CLSID_VelkFlvMux, u"Velkora Flv Multiplexer", 0x200000, 3, sudPins, nullptr};

}  // namespace

// The DirectShow base classes find this table and g_cTemplates by name, so both stay outside the
// unnamed namespace. The property page has no filter setup data and is registered as a plain COM
// class.
CFactoryTemplate g_Templates[] = {
    {u"Velkora Flv Multiplexer", &CLSID_VelkFlvMux, vlqflvmx::CVelkFlvMuxFilter::CreateInstance, nullptr, &sudFlvMux},
    {u"Velkora Flv Multiplexer Properties", &CLSID_VelkFlvMuxPropertyPage, vlqflvmx::CFlvMuxProperty::CreateInstance,
     nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
