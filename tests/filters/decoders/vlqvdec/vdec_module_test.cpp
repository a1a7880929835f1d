// The registered module: the filter by its class id, its registration
// data, pins and the interfaces it answers.
#include <gtest/gtest.h>

#include <dvdmedia.h>
#include <uuids.h>

#include <cstring>

#include "registered_filters.h"
#include "testing.h"
#include "vdec_filter.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"

namespace {

class VdecModuleTest : public velktest::RootTest {
 protected:
  // A fatal failure here keeps the test body from running, so the tests never look for a class
  // that was not registered.
  void SetUp() override { ASSERT_TRUE(velktest::register_module("vlqvdec")); }
};

TEST_F(VdecModuleTest, RegistersTheFilterAtNormalMeritWithItsPinsAndPages) {
  bool listed = false;
  // The list is limited to normal merit, so a filter registered with another merit would not be
  // found and the flag would stay false.
  for (const auto& [clsid, name] : velktest::RegisteredFilters(MERIT_NORMAL)) {
    if (clsid == CLSID_VelkMpegVideoDecoder) {
      listed = true;
      EXPECT_EQ(std::u16string(name), u"Velkora MPEG Video Decoder");
    }
  }
  EXPECT_TRUE(listed);
  CComPtr<IBaseFilter> f;
  // The filter is created by its class id, which goes through the registration instead of calling
  // the class directly.
  ASSERT_EQ(CoCreateInstance(CLSID_VelkMpegVideoDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&f)),
            S_OK);
  // Four pins enumerated, by object name; the subpicture output is hidden.
  std::vector<std::u16string> names;
  CComPtr<IEnumPins> pins;
  ASSERT_EQ(f->EnumPins(&pins), S_OK);
  IPin* p = nullptr;
  while (pins->Next(1, &p, nullptr) == S_OK) {
    PIN_INFO info;
    if (SUCCEEDED(p->QueryPinInfo(&info))) {
      names.push_back(info.achName);
      // QueryPinInfo adds a reference to the filter it reports; keeping it would leave the filter
      // alive after the test.
      if (info.pFilter) info.pFilter->Release();
    }
    // Next handed the pin over with a reference as well, and p is a plain pointer, so it is
    // released by hand.
    p->Release();
  }
  // The order is checked along with the names, since callers may pick a pin by its position.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"XForm In", u"XForm Out", u"~Line21 Output", u"Subpicture In"}));
  CComPtr<IPin> pin;
  // FindPin goes by the pin's id, "In", which differs from the name "XForm In" listed above.
  EXPECT_EQ(f->FindPin(u"In", &pin), S_OK);
  // The pointer must be empty before its address is handed out again, or the first pin's reference
  // would be lost.
  pin.Release();
  EXPECT_EQ(f->FindPin(u"Subpicture Out", &pin), VFW_E_NOT_FOUND);
  CComQIPtr<ISpecifyPropertyPages> pages(f);
  ASSERT_TRUE(pages);
  CAUUID ids{};
  ASSERT_EQ(pages->GetPages(&ids), S_OK);
  ASSERT_EQ(ids.cElems, 2u);
  EXPECT_EQ(ids.pElems[0], CLSID_VelkMpegVideoDecoderProperty);
  EXPECT_EQ(ids.pElems[1], CLSID_VelkMpegVideoDecoderProperty2);
  // The array of page ids was allocated for the caller.
  CoTaskMemFree(ids.pElems);
  CComQIPtr<IAMDecoderCaps> caps(f);
  ASSERT_TRUE(caps);
  DWORD cap = 7;
  for (DWORD i = 0; i <= 7; ++i) {
    ASSERT_EQ(caps->GetDecoderCaps(i, &cap), S_OK);
    // Capabilities 1 to 5 are reported as present, while 0, 6 and 7 answer successfully with 0
    // instead of an error.
    EXPECT_EQ(cap, i >= 1 && i <= 5 ? 1u : 0u) << i;
  }
}

}  // namespace

namespace {

namespace vt = velk::dstest;
using velktest::RootTest;

// A 4:2:2 720x576 input type; the filter connected to nothing downstream.
class VdecOverlayTest : public RootTest {
 protected:
  void Settings(const std::string& text) { velktest::write_file(root_.path() + "/platform.ini", text); }
};

TEST_F(VdecOverlayTest, OverlayHardwareChoosesTheOverlayList) {
  struct Case {
    const char* settings;
    bool overlay;
    const GUID* first;      // position 0
    const GUID* entry10;    // the overlay list's entry 10 (position 6), or position 6 without
    const GUID* entry10_format;
  };
  // Position 0 is YUY2 in all the cases, so it cannot tell the lists apart; position 6 can, being
  // RGB8 without an overlay and YUY2 with one. The UYVY setting also turns the overlay on but
  // leaves YUY2 first.
  const Case cases[] = {
      {"", false, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_RGB8, &FORMAT_VideoInfo},
      {"[DirectDraw]\r\nOverlay=YUY2\r\n", true, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_YUY2, &FORMAT_VideoInfo2},
      {"[DirectDraw]\r\nOverlay=UYVY\r\n", true, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_YUY2, &FORMAT_VideoInfo2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // The settings are written before the filter is created, and each case creates its own, so no
    // filter carries over the choice of the case before.
    Settings(c.settings);
    HRESULT hr = S_OK;
    CUnknown* u = vlqvdec::CMpegVideoDecoder::CreateInstance(nullptr, &hr);
    ASSERT_TRUE(u);
    CComPtr<IBaseFilter> f;
    ASSERT_EQ(u->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&f)), S_OK);
    auto* d = static_cast<vlqvdec::CMpegVideoDecoder*>(u);
    EXPECT_EQ(d->Overlay(), c.overlay);
    // A connected input: a source of the 4:2:2 type.
    CMediaType in;
    in.SetType(&MEDIATYPE_Video);
    in.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    in.SetFormatType(&FORMAT_MPEG2Video);
    // 720x576 4:2:2 sequence header and extension.
    const BYTE header[] = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x23, 0x24, 0xA3, 0x81, 0xC0,
                           0, 0, 1, 0xB5, 0x14, 0x84, 0x00, 0x01, 0x00, 0x00};
    // The block is the fixed part of the structure plus the 22 header bytes, which start at
    // dwSequenceHeader; cbSequenceHeader has to state that same length.
    std::vector<BYTE> block(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + sizeof header);
    reinterpret_cast<MPEG2VIDEOINFO*>(block.data())->cbSequenceHeader = sizeof header;
    std::memcpy(block.data() + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), header, sizeof header);
    in.SetFormat(block.data(), ULONG(block.size()));
    vt::ScriptedSource* src = vt::ScriptedSource::Create(in);
    CComPtr<IBaseFilter> src_ref(src);
    // The pins are joined directly, without a graph. The type list is asked for only after this,
    // because it depends on the 4:2:2 input.
    ASSERT_EQ(src->OutputPin()->Connect(d->GetPin(0), &in), S_OK);
    EXPECT_EQ(d->Sequence().chroma_code, 2);
    CMediaType mt;
    ASSERT_EQ(d->GetMediaType(0, &mt), S_OK);
    EXPECT_EQ(mt.subtype, *c.first);
    EXPECT_EQ(mt.formattype, FORMAT_VideoInfo2);
    ASSERT_EQ(d->GetMediaType(6, &mt), S_OK);
    EXPECT_EQ(mt.subtype, *c.entry10);
    EXPECT_EQ(mt.formattype, *c.entry10_format);
    if (!c.overlay) {
      // RGB8: the system's static colours around the engine's table.
      const RGBQUAD* pal = reinterpret_cast<const RGBQUAD*>(mt.pbFormat + sizeof(VIDEOINFOHEADER));
      RGBQUAD system[256];
      vlqvdec::CMpegVideoDecoder::SystemPalette(system);
      EXPECT_EQ(std::memcmp(pal, system, 10 * sizeof(RGBQUAD)), 0);
      // The static colours take the first ten and the last ten of the 256 entries, 0 to 9 and 246
      // to 255; the two entries checked next lie in between.
      EXPECT_EQ(std::memcmp(pal + 246, system + 246, 10 * sizeof(RGBQUAD)), 0);
      EXPECT_EQ(pal[114].rgbRed, 15);
      EXPECT_EQ(pal[139].rgbBlue, 240);
    }
    // Connected pins hold references to each other, so both ends are disconnected before the smart
    // pointers let go; otherwise the two filters would keep each other alive.
    d->GetPin(0)->Disconnect();
    src->OutputPin()->Disconnect();
  }
}

}  // namespace
