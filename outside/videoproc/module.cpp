// The video processor module: the filter and its registration.
#include "video_processor.h"
#include "velk_planarconv.h"

namespace {

// sudPins takes the entry count from sizeof, so a type added here is registered without another
// change.
const AMOVIESETUP_MEDIATYPE sudInputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},  {&MEDIATYPE_Video, &MEDIASUBTYPE_UYVY},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YVYU},  {&MEDIATYPE_Video, &MEDIASUBTYPE_NV12},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12},  {&MEDIATYPE_Video, &MEDIASUBTYPE_I420},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_IYUV},  {&MEDIATYPE_Video, &MEDIASUBTYPE_VelkDriverYV12},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}, {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
};
const AMOVIESETUP_MEDIATYPE sudOutputType = {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2};
// The second flag, bOutput, is what tells the two pins apart; the others say that neither is
// rendered, optional or repeated.
const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr,
     sizeof(sudInputTypes) / sizeof(sudInputTypes[0]), sudInputTypes},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudOutputType},
};
// MERIT_DO_NOT_USE keeps the filter out of automatic graph building, so an application must add it
// itself. The 2 must match the entries of sudPins.
const AMOVIESETUP_FILTER sudProcessor = {&CLSID_VelkVideoProcessor, VELK_VIDEO_PROCESSOR_NAME, MERIT_DO_NOT_USE, 2,
                                         sudPins, nullptr};

}  // namespace

// The DirectShow base classes find this table and g_cTemplates by name, so both names must stay as
// they are.
CFactoryTemplate g_Templates[] = {
    {VELK_VIDEO_PROCESSOR_NAME, &CLSID_VelkVideoProcessor, velkvideoproc::CVideoProcessor::CreateInstance, nullptr,
     &sudProcessor},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
