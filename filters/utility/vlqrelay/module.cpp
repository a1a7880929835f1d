// The data relay module: one filter, no property page.
#include "data_relay.h"
#include "vlqrelay.h"

namespace {

// Registration data only; when connecting, the pin also offers HEVC.
const AMOVIESETUP_MEDIATYPE sudOutputType = {&MEDIATYPE_Video, &MEDIASUBTYPE_H264};

const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudOutputType},
};

// This merit keeps the filter out of automatic graph building, so an application must add it
// explicitly.
const AMOVIESETUP_FILTER sudRelay = {&CLSID_VelkDataRelay, VLQ_DATA_RELAY_NAME, MERIT_DO_NOT_USE, 1, sudPins,
                                     nullptr};

}  // namespace

// The base classes' DLL code finds this table and its count by these global names.
CFactoryTemplate g_Templates[] = {
    {VLQ_DATA_RELAY_NAME, &CLSID_VelkDataRelay, vlqrelay::CDataRelay::CreateInstance, nullptr, &sudRelay},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
