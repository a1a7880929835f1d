// The module's class table: the Velkora file writer, do-not-use merit.
#include "file_writer.h"
#include "velk_filewriter.h"

namespace {

// Null major type and subtype stand for any type, matching the input pin, whose CheckMediaType
// accepts everything.
const AMOVIESETUP_MEDIATYPE sudAnyType = {&MEDIATYPE_NULL, &MEDIASUBTYPE_NULL};
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudAnyType},
};
const AMOVIESETUP_FILTER sudFilter = {&CLSID_VelkFileWriter, u"Velkora FileWrite Filter", MERIT_DO_NOT_USE, 1, sudPins,
                                      nullptr};

}  // namespace

// The DirectShow base classes find g_Templates and g_cTemplates by name, so both stay outside the
// unnamed namespace.
CFactoryTemplate g_Templates[] = {
    {u"Velkora FileWrite Filter", &CLSID_VelkFileWriter, velkfilewriter::CreateVelkFileWriter, nullptr, &sudFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
