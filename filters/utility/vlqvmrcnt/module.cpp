// The VMR connector module: the filter and its page.
#include "velk_video_type.h"
#include "vlqvmrcnt.h"
#include "vmr_connector.h"
#include "vmr_connector_page.h"

namespace {

// The 0x800000 is the merit by which graph building ranks this filter, and the 2 counts the
// entries of kVideoTransformPins.
const AMOVIESETUP_FILTER sudVmrConnector = {&CLSID_VelkVmrConnector, VLQ_VMRCNT_FILTER_NAME, 0x800000, 2,
                                            velkvt::kVideoTransformPins, nullptr};

}  // namespace

// The base classes' class factory finds this table by its name; the page has no setup data, so it
// is not listed as a filter.
CFactoryTemplate g_Templates[] = {
    {u"Velkora VMR Connector ", &CLSID_VelkVmrConnector, vlqvmrcnt::CVelkTranformer::CreateInstance, nullptr,
     &sudVmrConnector},
    {u"Velkora VMR Connector PropertyPage", &CLSID_VelkVmrConnectorPage, vlqvmrcnt::CVelkFilterProperty::CreateInstance,
     nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
