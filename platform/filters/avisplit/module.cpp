// The AVI Splitter module: the filter's factory and registration, found by
// intelligent connect after the async reader for MEDIASUBTYPE_Avi.
#include "avi_splitter.h"
#include "uuids.h"

namespace {

const AMOVIESETUP_MEDIATYPE sudInputType = {&MEDIATYPE_Stream, &MEDIASUBTYPE_Avi};
const AMOVIESETUP_MEDIATYPE sudOutputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL},
};

const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudInputType},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, TRUE, &CLSID_NULL, nullptr, 2, sudOutputTypes},
};

const AMOVIESETUP_FILTER sudSplitter = {&CLSID_AviSplitter, u"AVI Splitter", MERIT_NORMAL, 2, sudPins, nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"AVI Splitter", &CLSID_AviSplitter, velkavisplit::CAviSplitter::CreateInstance, nullptr, &sudSplitter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
