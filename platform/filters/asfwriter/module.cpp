// The WM ASF Writer module: one filter, registered in the DirectShow
// filters category.
#include "asf_writer.h"

namespace {

const AMOVIESETUP_MEDIATYPE sudInputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL},
};

const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, TRUE, &CLSID_NULL, nullptr, 2, sudInputTypes},
};

const AMOVIESETUP_FILTER sudAsfWriter = {&CLSID_WMAsfWriter, u"WM ASF Writer", MERIT_DO_NOT_USE, 1, sudPins,
                                         nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"WM ASF Writer", &CLSID_WMAsfWriter, velkasfwriter::CWMAsfWriter::CreateInstance, nullptr, &sudAsfWriter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
