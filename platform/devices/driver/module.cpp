// The module's class table: the card driver filters. They are not listed
// in any device category here; the system device enumerator lists the
// cards of the data file and binds to these classes.
#include "bdaiface.h"
#include "driver.h"

namespace {

using namespace velkcards;

// These tables chain by pointer: a filter entry points at its pin array, and a pin entry at its
// media types. The number before each pointer is written by hand, so adding a pin or a type means
// changing that number as well.
const AMOVIESETUP_MEDIATYPE sudVideo = {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2};
const AMOVIESETUP_MEDIATYPE sudAnalog[] = {{&MEDIATYPE_AnalogVideo, &MEDIASUBTYPE_NULL},
                                           {&MEDIATYPE_AnalogAudio, &MEDIASUBTYPE_NULL}};

// The four flags after the name are positional: rendered, output, zero instances allowed, many
// instances allowed. FALSE, TRUE therefore describes an output pin. sudCapture and sudOther share
// this array, so a change here alters both.
const AMOVIESETUP_PIN sudCapturePins[] = {
    {(LPWSTR)u"Capture", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudVideo},
};
// One pin entry stands for both kinds of output: the 2 must match the two elements of sudAnalog.
const AMOVIESETUP_PIN sudCrossbarPins[] = {
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, sudAnalog},
};

// MERIT_DO_NOT_USE keeps the graph builder from trying a filter on its own during automatic
// connection; it has to be created by its CLSID.
const AMOVIESETUP_FILTER sudCapture = {
    &CLSID_VelkCardCapture, u"Velkora Card Capture", MERIT_DO_NOT_USE, 1, sudCapturePins, nullptr};
const AMOVIESETUP_MEDIATYPE sudAudio = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const AMOVIESETUP_PIN sudAudioPins[] = {
    {(LPWSTR)u"Audio", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudAudio},
};
const AMOVIESETUP_FILTER sudAudioCapture = {
    &CLSID_VelkCardAudio, u"Velkora Card Audio Capture", MERIT_DO_NOT_USE, 1, sudAudioPins, nullptr};
const AMOVIESETUP_FILTER sudOther = {
    &CLSID_VelkOtherCapture, u"Velkora Capture Device", MERIT_DO_NOT_USE, 1, sudCapturePins, nullptr};
const AMOVIESETUP_MEDIATYPE sudTs = {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_TRANSPORT};
// Shared by the encoder, tuner and receiver entries below.
const AMOVIESETUP_PIN sudTsPins[] = {
    {(LPWSTR)u"TS Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudTs},
};
const AMOVIESETUP_FILTER sudEncoder = {
    &CLSID_VelkCardEncoder, u"Velkora Card Encoder", MERIT_DO_NOT_USE, 1, sudTsPins, nullptr};
const AMOVIESETUP_FILTER sudTuner = {
    &CLSID_VelkCardTuner, u"Velkora Card Digital Tuner", MERIT_DO_NOT_USE, 1, sudTsPins, nullptr};
const AMOVIESETUP_FILTER sudReceiver = {
    &CLSID_VelkCardReceiver, u"Velkora Card Digital Capture", MERIT_DO_NOT_USE, 1, sudTsPins, nullptr};
const AMOVIESETUP_PIN sudProviderPins[] = {
    {(LPWSTR)u"Antenna Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudTs},
};
// TRUE, FALSE marks an input pin that is rendered, unlike the output pins above.
const AMOVIESETUP_PIN sudTifPins[] = {
    {(LPWSTR)u"Input", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudTs},
};
const AMOVIESETUP_FILTER sudProvider = {
    &CLSID_DVBTNetworkProvider, u"Microsoft DVBT Network Provider", MERIT_DO_NOT_USE, 1, sudProviderPins, nullptr};
const AMOVIESETUP_FILTER sudTif = {
    &CLSID_VelkTransportInfo, u"BDA MPEG2 Transport Information Filter", MERIT_DO_NOT_USE, 1, sudTifPins, nullptr};
const AMOVIESETUP_FILTER sudCrossbar = {
    &CLSID_VelkCardCrossbar, u"Velkora Card Crossbar", MERIT_DO_NOT_USE, 1, sudCrossbarPins, nullptr};

}  // namespace

// The DirectShow base classes look up this array by its exact name and search it by CLSID. In the
// CCaptureFilter rows the CLSID appears twice, as the lookup key and as the template argument, and
// the two must agree or a request for one class would create another. The nullptr means no init
// routine.
CFactoryTemplate g_Templates[] = {
    {u"Velkora Card Capture", &CLSID_VelkCardCapture, CCaptureFilter::Create<CLSID_VelkCardCapture>, nullptr,
     &sudCapture},
    {u"Velkora Card Crossbar", &CLSID_VelkCardCrossbar, CreateCrossbar, nullptr, &sudCrossbar},
    {u"Velkora Card Audio Capture", &CLSID_VelkCardAudio, CCaptureFilter::Create<CLSID_VelkCardAudio>, nullptr,
     &sudAudioCapture},
    {u"Velkora Card Encoder", &CLSID_VelkCardEncoder, CCaptureFilter::Create<CLSID_VelkCardEncoder>, nullptr,
     &sudEncoder},
    {u"Velkora Card Digital Tuner", &CLSID_VelkCardTuner, CCaptureFilter::Create<CLSID_VelkCardTuner>, nullptr,
     &sudTuner},
    {u"Velkora Card Digital Capture", &CLSID_VelkCardReceiver, CCaptureFilter::Create<CLSID_VelkCardReceiver>, nullptr,
     &sudReceiver},
    {u"Microsoft DVBT Network Provider", &CLSID_DVBTNetworkProvider, CreateNetworkProvider, nullptr, &sudProvider},
    {u"BDA MPEG2 Transport Information Filter", &CLSID_VelkTransportInfo, CreateTransportInfo, nullptr, &sudTif},
    {u"Velkora Capture Device", &CLSID_VelkOtherCapture, CCaptureFilter::Create<CLSID_VelkOtherCapture>, nullptr,
     &sudOther},
};
// Taken from the array itself, so a new row needs no count changed.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
