// The MPEG video decoder module: the filter's factory and registration.
#include <uuids.h>
#include "vdec_pages.h"

#include "vdec_filter.h"

namespace {

// These lists guide the graph builder's search only. The connection itself is judged by
// CheckInputFormat, which also takes MEDIATYPE_MPEG2_PES and MEDIATYPE_Stream.
const AMOVIESETUP_MEDIATYPE sudInputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Packet},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
    {&MEDIATYPE_DVD_ENCRYPTED_PACK, &MEDIASUBTYPE_MPEG2_VIDEO},
};
const AMOVIESETUP_MEDIATYPE sudOutputTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_MEDIATYPE sudCaptionTypes[] = {
    {&MEDIATYPE_AUXLine21Data, &MEDIASUBTYPE_Line21_GOPPacket},
    {&MEDIATYPE_AUXLine21Data, &MEDIASUBTYPE_Line21_BytePair},
};
const AMOVIESETUP_MEDIATYPE sudSubpictureTypes[] = {
    {&MEDIATYPE_DVD_ENCRYPTED_PACK, &MEDIASUBTYPE_DVD_SUBPICTURE},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_DVD_SUBPICTURE},
};

// The number before each type table is its entry count, written by hand: a row added to a table
// goes unregistered until the count here is raised too. The four flags are rendered, output, zero
// instances allowed and many instances allowed.
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", 4, sudInputTypes},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Input", 1, sudOutputTypes},
    {(LPWSTR)u"CC Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, sudCaptionTypes},
    {(LPWSTR)u"SP Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", 2, sudSubpictureTypes},
    {(LPWSTR)u"SP Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Input", 1, sudOutputTypes},
};

const AMOVIESETUP_FILTER sudMpegVideoDecoder = {&CLSID_VelkMpegVideoDecoder, u"Velkora MPEG Video Decoder",
                                                MERIT_NORMAL, 5, sudPins, nullptr};

}  // namespace

// The DirectShow base classes find g_Templates and g_cTemplates by name, so both must stay outside
// the unnamed namespace. Only the first entry has filter setup data; the property pages are
// registered as plain COM classes.
CFactoryTemplate g_Templates[] = {
    {u"Velkora MPEG Video Decoder", &CLSID_VelkMpegVideoDecoder, vlqvdec::CMpegVideoDecoder::CreateInstance, nullptr,
     &sudMpegVideoDecoder},
    {u"Velkora MPEG Video Decoder Properties", &CLSID_VelkMpegVideoDecoderProperty,
     vlqvdec::CVideoDecoderProperty::CreateInstance, nullptr, nullptr},
    {u"Velkora MPEG Video Decoder Properties Page 2", &CLSID_VelkMpegVideoDecoderProperty2,
     vlqvdec::CVideoDecoderProperty2::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
