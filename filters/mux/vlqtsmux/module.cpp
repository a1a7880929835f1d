// The transport-stream multiplexer module: the filter and its property
// page entry.
#include <array>

#include "ts_filter.h"
#include "ts_page.h"
#include "ts_stream_types.h"

namespace {

using vlqtsmux::kStreamTypes;
using vlqtsmux::TsMedia;

// The media types of the stream-type table's rows for one media, in table
// order.
constexpr size_t CountMediaTypes(TsMedia media) {
  size_t n = 0;
  for (const auto& t : kStreamTypes) {
    // Rows with fewer subtypes than slots leave null GUIDs, which are not counted. The test must
    // stay the same as in MediaTypesOf, which fills an array of this size.
    for (const GUID& s : t.subtypes) n += t.media == media && !vlqtsmux::IsNullGuid(s) ? 1 : 0;
  }
  return n;
}

template <TsMedia kMedia>
constexpr auto MediaTypesOf() {
  // The size comes from CountMediaTypes, so n ends exactly at the array's end. A looser test here
  // would write past it, and a stricter one would leave entries with null pointers.
  std::array<AMOVIESETUP_MEDIATYPE, CountMediaTypes(kMedia)> out{};
  size_t n = 0;
  for (const auto& t : kStreamTypes) {
    for (const GUID& s : t.subtypes) {
      // The entries point into kStreamTypes itself, so a row added to the table is registered
      // without a change here.
      if (t.media == kMedia && !vlqtsmux::IsNullGuid(s)) out[n++] = {&t.major, &s};
    }
  }
  return out;
}

constexpr auto sudVideoTypes = MediaTypesOf<TsMedia::kVideo>();
constexpr auto sudAudioTypes = MediaTypesOf<TsMedia::kAudio>();
const AMOVIESETUP_MEDIATYPE sudOutputType = {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_TRANSPORT};

const AMOVIESETUP_PIN sudPins[] = {
    {(LPWSTR)u"Video Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", UINT(sudVideoTypes.size()),
     sudVideoTypes.data()},
    {(LPWSTR)u"Audio Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Output", UINT(sudAudioTypes.size()),
     sudAudioTypes.data()},
    {(LPWSTR)u"Ts Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, (LPWSTR)u"Input", 1, &sudOutputType},
};

// The pin count 3 must match the entries of sudPins.
const AMOVIESETUP_FILTER sudTsMux = {&CLSID_VelkTSMux, u"Velkora MPEG-2 TS Multiplexer", 0x200000, 3, sudPins,
                                     nullptr};

}  // namespace

// The DirectShow base classes find the module's classes through the names g_Templates and
// g_cTemplates, so both must keep them.
CFactoryTemplate g_Templates[] = {
    {u"Velkora MPEG-2 TS Multiplexer", &CLSID_VelkTSMux, vlqtsmux::CVelkTSMuxFilter::CreateInstance, nullptr,
     &sudTsMux},
    {u"Velkora TSMux Property", &CLSID_VelkTSMuxPropertyPage, vlqtsmux::CVelkTSMuxProp::CreateInstance, nullptr,
     nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
