// The module's class table: the demultiplexer and the PSI parser, both
// created by class id only (never picked by intelligent connect).
#include "psi_parser.h"
#include "ts_demux.h"

namespace {

const AMOVIESETUP_MEDIATYPE sudTransport = {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_TRANSPORT};
const AMOVIESETUP_MEDIATYPE sudSections = {&MEDIATYPE_MPEG2_SECTIONS, &MEDIASUBTYPE_NULL};

// Only the input is listed: the demultiplexer's output pins are made at run time, through
// CreateOutputPin.
const AMOVIESETUP_PIN sudDemuxPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudTransport},
};
// The first flag marks the input as rendered: the parser consumes the sections and has no output
// pin.
const AMOVIESETUP_PIN sudParserPins[] = {
    {(LPWSTR)u"Input", TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudSections},
};

const AMOVIESETUP_FILTER sudDemux = {&CLSID_VelkMpeg2Demux, u"Velkora Mpeg2 Demux Filter", MERIT_DO_NOT_USE, 1,
                                     sudDemuxPins, nullptr};
const AMOVIESETUP_FILTER sudParser = {&CLSID_VelkPsiParser, u"Velkora PSI Parser", MERIT_DO_NOT_USE, 1,
                                      sudParserPins, nullptr};

}  // namespace

// The DirectShow base classes find the module's classes through g_Templates and g_cTemplates by
// these very names, so both stay outside the anonymous namespace. A new class needs an entry here.
CFactoryTemplate g_Templates[] = {
    {u"Velkora Mpeg2 Demux Filter", &CLSID_VelkMpeg2Demux, velktsdemux::CVelkMpeg2Demux::CreateInstance, nullptr,
     &sudDemux},
    {u"Velkora PSI Parser", &CLSID_VelkPsiParser, velktsdemux::CVelkPsiParser::CreateInstance, nullptr, &sudParser},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
