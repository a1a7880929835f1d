// The module's class table: the card driver filters. They are not listed
// in any device category here; the system device enumerator lists the
// cards of the data file and binds to these classes.
#include "driver.h"

namespace {

using namespace velkcards;

const AMOVIESETUP_MEDIATYPE sudVideo = {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2};
const AMOVIESETUP_MEDIATYPE sudAnalog[] = {{&MEDIATYPE_AnalogVideo, &MEDIASUBTYPE_NULL},
                                           {&MEDIATYPE_AnalogAudio, &MEDIASUBTYPE_NULL}};

const AMOVIESETUP_PIN sudCapturePins[] = {
    {(LPWSTR)u"Capture", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudVideo},
};
const AMOVIESETUP_PIN sudCrossbarPins[] = {
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, sudAnalog},
};

const AMOVIESETUP_FILTER sudCapture = {&CLSID_VelkCardCapture, u"Velkora Card Capture", MERIT_DO_NOT_USE, 1,
                                       sudCapturePins, nullptr};
const AMOVIESETUP_FILTER sudCrossbar = {&CLSID_VelkCardCrossbar, u"Velkora Card Crossbar", MERIT_DO_NOT_USE, 1,
                                        sudCrossbarPins, nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Velkora Card Capture", &CLSID_VelkCardCapture, CCaptureFilter::CreateInstance, nullptr, &sudCapture},
    {u"Velkora Card Crossbar", &CLSID_VelkCardCrossbar, CreateCrossbar, nullptr, &sudCrossbar},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
