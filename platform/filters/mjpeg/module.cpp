// The MJPEG module: the compressor, registered in the video compressor
// category, its quality page, and the decompressor, registered with a
// merit so intelligent connect puts it after MJPG pins.
#include "mjpeg_decompressor.h"
#include "mjpeg_filter.h"
#include "mjpeg_page.h"
#include "velk_mjpeg.h"

namespace {

// The number of entries must match the 5 in sudPins, because registration reads the array through
// a bare pointer and count.
const AMOVIESETUP_MEDIATYPE sudInputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_I420},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_IYUV},
};
const AMOVIESETUP_MEDIATYPE sudOutputType = {&MEDIATYPE_Video, &MEDIASUBTYPE_MJPG};

const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 5, sudInputTypes},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudOutputType},
};

// MERIT_DO_NOT_USE keeps intelligent connect from inserting the compressor by itself; an
// application finds it through the video compressor category instead.
const AMOVIESETUP_FILTER sudCompressor = {&CLSID_VelkMjpegCompressor, VELK_MJPEG_COMPRESSOR_NAME,
                                          MERIT_DO_NOT_USE, 2, sudPins, &CLSID_VideoCompressorCategory};

const AMOVIESETUP_MEDIATYPE sudDecInputType = {&MEDIATYPE_Video, &MEDIASUBTYPE_MJPG};
const AMOVIESETUP_MEDIATYPE sudDecOutputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
};
const AMOVIESETUP_PIN sudDecPins[] = {
    {(LPWSTR)u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &sudDecInputType},
    {(LPWSTR)u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 3, sudDecOutputTypes},
};
// No category pointer here, unlike sudCompressor; MERIT_NORMAL lies above MERIT_DO_NOT_USE, so the
// graph builder may pick this filter on its own.
const AMOVIESETUP_FILTER sudDecompressor = {&CLSID_MjpegDec, VELK_MJPEG_DECOMPRESSOR_NAME, MERIT_NORMAL, 2,
                                            sudDecPins, nullptr};

}  // namespace

// The class factory matches a requested CLSID against this table. The page has a class id but no
// setup data, because a property page is created by CLSID and is not registered as a filter.
CFactoryTemplate g_Templates[] = {
    {VELK_MJPEG_COMPRESSOR_NAME, &CLSID_VelkMjpegCompressor, velkmjpeg::CMjpegCompressor::CreateInstance, nullptr,
     &sudCompressor},
    {u"Velkora MJPEG Compressor Page", &CLSID_VelkMjpegCompressorPage, velkmjpeg::CMjpegQualityPage::CreateInstance,
     nullptr, nullptr},
    {VELK_MJPEG_DECOMPRESSOR_NAME, &CLSID_MjpegDec, velkmjpeg::CMjpegDecompressor::CreateInstance, nullptr,
     &sudDecompressor},
};
// Derived from the array so that a template added above is counted without a second edit.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
