// The module's class table: each filter with its standard class id,
// friendly name, pins and merit, registered by DllRegisterServer.
#include "writer_filters.h"

namespace {

using namespace velkwriter;

// Null major type and subtype act as wildcards in filter registration, so the pins that share this
// record declare no preferred format.
const AMOVIESETUP_MEDIATYPE sudAnyType = {&MEDIATYPE_NULL, &MEDIASUBTYPE_NULL};

const AMOVIESETUP_PIN sudWriterPins[] = {
    {(LPWSTR)u"in", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudAnyType},
};

const AMOVIESETUP_PIN sudSmartTeePins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudAnyType},
    {(LPWSTR)u"Capture", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudAnyType},
    {(LPWSTR)u"Preview", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudAnyType},
};

// The TRUE after the output's direction and zero flags is bMany: this single entry stands for all
// the numbered outputs the filter adds at run time.
const AMOVIESETUP_PIN sudInfTeePins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudAnyType},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, TRUE, &CLSID_NULL, nullptr, 1, &sudAnyType},
};

const AMOVIESETUP_PIN sudNullRendererPins[] = {
    {(LPWSTR)u"In", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudAnyType},
};

// Pass pins as the array itself: the count comes from sizeof, so a pointer would give a wrong
// number (sudSmartTeePins gives 3). MERIT_DO_NOT_USE keeps automatic graph building from picking
// these filters.
#define FILTER_SETUP(clsid, name, pins) {&clsid, name, MERIT_DO_NOT_USE, sizeof(pins) / sizeof(pins[0]), pins, nullptr}

const AMOVIESETUP_FILTER sudFileWriter = FILTER_SETUP(CLSID_FileWriter, u"File writer", sudWriterPins);
const AMOVIESETUP_FILTER sudSmartTee = FILTER_SETUP(CLSID_SmartTee, u"Smart Tee", sudSmartTeePins);
const AMOVIESETUP_FILTER sudInfTee = FILTER_SETUP(CLSID_InfTee, u"Infinite Pin Tee Filter", sudInfTeePins);
const AMOVIESETUP_FILTER sudNullRenderer = FILTER_SETUP(CLSID_NullRenderer, u"Null Renderer", sudNullRendererPins);

}  // namespace

// The DirectShow base classes look up g_Templates and g_cTemplates by these exact names, so both
// stay outside the unnamed namespace. A new filter needs a row here; the count follows by itself.
CFactoryTemplate g_Templates[] = {
    {u"File writer", &CLSID_FileWriter, CreateFileWriter, nullptr, &sudFileWriter},
    {u"Smart Tee", &CLSID_SmartTee, CreateSmartTee, nullptr, &sudSmartTee},
    {u"Infinite Pin Tee Filter", &CLSID_InfTee, CreateInfTee, nullptr, &sudInfTee},
    {u"Null Renderer", &CLSID_NullRenderer, CreateNullRenderer, nullptr, &sudNullRenderer},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
