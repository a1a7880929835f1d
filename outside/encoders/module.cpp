// The outside encoder module: MPEG-2 video, MPEG audio, AAC and H.265
// encoder filters, registered with merit do-not-use.
#include "aac_encoder.h"
#include "h265_encoder.h"
#include "mpeg2_video_encoder.h"
#include "mpeg_audio_encoder.h"

namespace {

// The same nine subtypes as kInputFormats in video_encoder.cpp. This table is registration data; a
// connection is decided by CheckInputType, so a new format has to go into both, and the count in
// VIDEO_IN_PIN has to follow.
const AMOVIESETUP_MEDIATYPE sudVideoIn[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},  {&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_NV12},  {&MEDIATYPE_Video, &MEDIASUBTYPE_I420},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_IYUV},  {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_P010},  {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
};
const AMOVIESETUP_MEDIATYPE sudAudioIn = {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM};
const AMOVIESETUP_MEDIATYPE sudMpeg2Out = {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO};
const AMOVIESETUP_MEDIATYPE sudHevcOut = {&MEDIATYPE_Video, &MEDIASUBTYPE_HEVC};
const AMOVIESETUP_MEDIATYPE sudAacOut = {&MEDIATYPE_Audio, &MEDIASUBTYPE_RAW_AAC1};
// The subtypes CMpegAudioEncoder::GetMediaType offers. Their number is repeated by hand in
// sudMpegAudioPins.
const AMOVIESETUP_MEDIATYPE sudMpegAudioOut[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1Payload},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload},
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
};

// The flags are, in order, rendered, output, zero instances allowed and many instances allowed.
// The literal 9 is the length of sudVideoIn, and a larger number would make registration read past
// the array.
#define VIDEO_IN_PIN {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 9, sudVideoIn}
#define AUDIO_IN_PIN {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudAudioIn}

// Each filter has one input and one output pin; TRUE in the second flag marks the output. The
// order follows GetPin, input first.
const AMOVIESETUP_PIN sudMpeg2Pins[] = {
    VIDEO_IN_PIN, {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudMpeg2Out}};
const AMOVIESETUP_PIN sudH265Pins[] = {
    VIDEO_IN_PIN, {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudHevcOut}};
const AMOVIESETUP_PIN sudMpegAudioPins[] = {
    AUDIO_IN_PIN, {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 3, sudMpegAudioOut}};
const AMOVIESETUP_PIN sudAacPins[] = {
    AUDIO_IN_PIN, {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudAacOut}};

// With this merit the graph builder does not pick the filter by itself when it connects pins, so
// an application has to create it by CLSID.
const AMOVIESETUP_FILTER sudMpeg2 = {&CLSID_VelkMpeg2VideoEncoder, VELK_MPEG2_VIDEO_ENCODER_NAME, MERIT_DO_NOT_USE,
                                     2, sudMpeg2Pins, nullptr};
const AMOVIESETUP_FILTER sudMpegAudio = {&CLSID_VelkMpegAudioEncoder, VELK_MPEG_AUDIO_ENCODER_NAME,
                                         MERIT_DO_NOT_USE, 2, sudMpegAudioPins, nullptr};
const AMOVIESETUP_FILTER sudAac = {&CLSID_VelkAacEncoder, VELK_AAC_ENCODER_NAME, MERIT_DO_NOT_USE, 2, sudAacPins,
                                   nullptr};
const AMOVIESETUP_FILTER sudH265 = {&CLSID_VelkH265Encoder, VELK_H265_ENCODER_NAME, MERIT_DO_NOT_USE, 2, sudH265Pins,
                                    nullptr};

}  // namespace

// The DirectShow base classes find this array by its name and search it by CLSID when a class
// object is requested, then create the filter through CreateInstance. The null entry is the
// optional load and unload routine. The last member links the data used for registration.
CFactoryTemplate g_Templates[] = {
    {VELK_MPEG2_VIDEO_ENCODER_NAME, &CLSID_VelkMpeg2VideoEncoder, velkoutenc::CMpeg2VideoEncoder::CreateInstance,
     nullptr, &sudMpeg2},
    {VELK_MPEG_AUDIO_ENCODER_NAME, &CLSID_VelkMpegAudioEncoder, velkoutenc::CMpegAudioEncoder::CreateInstance,
     nullptr, &sudMpegAudio},
    {VELK_AAC_ENCODER_NAME, &CLSID_VelkAacEncoder, velkoutenc::CAacEncoder::CreateInstance, nullptr, &sudAac},
    {VELK_H265_ENCODER_NAME, &CLSID_VelkH265Encoder, velkoutenc::CH265Encoder::CreateInstance, nullptr, &sudH265},
};
// Also read by the base classes. It is computed from the array, so a new entry needs no change
// here.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
