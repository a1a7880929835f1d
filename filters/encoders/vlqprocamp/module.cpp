// The Media Foundation H.264 encoder module: the filter and its page.
#include "mf_encoder_filter.h"
#include "mf_encoder_page.h"
#include "vlqprocamp.h"

namespace {

// A null subtype registers the pins for video of any subtype; the filter's own CheckInputType and
// CheckTransform decide when pins connect.
const AMOVIESETUP_MEDIATYPE kAnyVideo = {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL};
const AMOVIESETUP_PIN kPins[2] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", 1, &kAnyVideo},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Input", 1, &kAnyVideo},
};
const AMOVIESETUP_FILTER sudFilter = {&CLSID_VelkH264MFEncoder, VLQPROCAMP_FILTER_NAME, 0x200000, 2, kPins, nullptr};

}  // namespace

// The DirectShow base classes look up both of these globals by name, and search the table by class
// identifier to create an object.
CFactoryTemplate g_Templates[] = {
    {VLQPROCAMP_FILTER_NAME, &CLSID_VelkH264MFEncoder, vlqprocamp::CTransformer::CreateInstance, nullptr, &sudFilter},
    {VLQPROCAMP_PAGE_NAME, &CLSID_VelkH264MFEncoderPage, vlqprocamp::CTransformerProperties::CreateInstance, nullptr,
     nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
