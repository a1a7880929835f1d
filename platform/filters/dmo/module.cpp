// The DMO module: the DMO Wrapper Filter and the colour-control DMO.
#include "color_dmo.h"
#include "dmo_wrapper.h"
#include "wmcodecdsp.h"

// The wrapper is created by class id and initialised with a DMO; it is not
// offered to intelligent connection, so it has no filter registration.
CFactoryTemplate g_Templates[] = {
    {u"DMO Wrapper Filter", &CLSID_DMOWrapperFilter, velkdmo::CDMOWrapperFilter::CreateInstance, NULL, NULL},
    {u"Color Control", &CLSID_CColorControlDmo, velkdmo::CColorControlDmo::CreateInstance, NULL, NULL},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
