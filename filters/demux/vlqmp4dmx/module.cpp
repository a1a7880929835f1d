// The MP4 demultiplexer module: the filter, its page, their registration.
#include "mp4_filter.h"
#include "mp4_page.h"

namespace {

// Tables the DirectShow base classes read to create the filter and its property page and to
// register the filter; only the filter's template carries a setup record, so the page is
// registered as a plain class.
const AMOVIESETUP_MEDIATYPE sudInputTypes[] = {
    {&MEDIATYPE_NULL, &MEDIASUBTYPE_NULL},
    {&MEDIATYPE_NULL, &MEDIASUBTYPE_NULL},
};

// The 2 is the length of sudInputTypes and must follow it.
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", 2, sudInputTypes},
};

const AMOVIESETUP_FILTER sudMp4Demux = {&CLSID_VelkMP4Demux, u"Velkora MP4 Demultiplexer", MERIT_NORMAL, 1, sudPins,
                                        nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Velkora MP4 Demultiplexer", &CLSID_VelkMP4Demux, vlqmp4dmx::CVelkMP4DemuxFilter::CreateInstance, nullptr,
     &sudMp4Demux},
    {u"Velkora MP4 Demux Properties", &CLSID_VelkMP4DemuxPropertyPage, vlqmp4dmx::CMuxProperty::CreateInstance, nullptr,
     nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
