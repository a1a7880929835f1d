// The drivers' control interfaces: crossbar, decoder, proc amp, sound
// inputs, and the kernel-streaming property sets with their exact request
// layouts, logging and failure injection.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "card_fixture.h"
#include "ksmedia.h"
#include "streams.h"
#include "uuids.h"
#include "velk_card_driver.h"
#include "velk_card_ids.h"
#include "velk_card_props.h"
#include "velk_cards.h"

namespace cardtest {
namespace {

namespace P = velk::cardprops;
using velk::cardids::CardModel;

// Returns an empty pointer both for a null object and for an interface the object does not offer,
// and drops the HRESULT, so a caller has to test the result. The returned CComPtr holds its own
// reference, which is why a temporary from Bind or Capture can be passed straight in.
template <class I>
CComPtr<I> Query(IUnknown* u) {
  CComPtr<I> p;
  if (u) u->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&p));
  return p;
}

// Copies the bytes instead of casting the pointer, since the offsets read here lie inside plain
// byte buffers with no promise of alignment. The value comes out in the machine's own byte order.
uint32_t rd32(const BYTE* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Finds filters by their position in the enumeration, not by card. A card that makes two devices
// takes two positions, so the second card in a data file may sit at index 2. Both helpers
// enumerate and bind again on each call, and the tests use that to look at the same device through
// another filter.
class DriverTest : public CardTest {
 protected:
  // An index past the end gives a null filter rather than a test failure. Query passes the null
  // on, so a test that expects a device should assert on what it gets.
  CComPtr<IBaseFilter> Capture(size_t n) {
    std::vector<Entry> v = Enumerate(CLSID_VideoInputDeviceCategory);
    return n < v.size() ? Bind(v[n].moniker) : nullptr;
  }
  CComPtr<IBaseFilter> Crossbar(size_t n) {
    std::vector<Entry> v = Enumerate(AM_KSCATEGORY_CROSSBAR);
    return n < v.size() ? Bind(v[n].moniker) : nullptr;
  }
};

// One route a model's crossbar routine makes: the video decoder from a video
// input (the first of a type, or a fixed index with a fixed related pin),
// the audio decoder from that input's related pin.
struct VideoRoute {
  // Ignored when index is set, which is why the fixed routes in the table carry 0 here.
  LONG type;             // searched when index < 0
  // A fixed index is needed where two inputs share a type, since a search stops at the first.
  // K29B's {0, 4, 7} reaches its second SDI input, pin 4, with the AES input at pin 7; a search
  // for SDI would stop at pin 2.
  LONG index = -1, related = -1;
};
// A further audio-decoder route: from the related pin of the first input of
// a type, or (direct) from that input itself.
struct AudioRoute {
  // Unlike a video route this has no fixed index, so the input is always found by searching for
  // the type.
  LONG type;
  // False routes the related pin of the input found, true the input itself. For K28_HN {kSpdif,
  // true} finds pin 1 and routes pin 1.
  bool direct = false;
};
// One expected crossbar. CheckCrossbar makes the video routes in list order and the audio routes
// after them, so an audio entry replaces the audio pin that the last video route chose.
struct CrossbarCase {
  // Matched by text against the model name of the parsed card, so it must be spelled as in
  // kCardModels.
  const char* model;
  // The position in this list is the pin number, so its order is part of what is checked, and the
  // fixed indexes in video refer to it.
  std::vector<LONG> inputs;  // physical types of the input pins in order
  std::vector<VideoRoute> video;
  std::vector<AudioRoute> audio;
};

// Short names that keep the table rows readable. The video types come first and the audio types
// last, and is_audio_type tells the two kinds apart by value.
constexpr LONG kComp = PhysConn_Video_Composite, kSvid = PhysConn_Video_SVideo, kRgb = PhysConn_Video_RGB,
               kYry = PhysConn_Video_YRYBY, kSdi = PhysConn_Video_SerialDigital, kLine = PhysConn_Audio_Line,
               kAes = PhysConn_Audio_AESDigital, kSpdif = PhysConn_Audio_SPDIFDigital;

// Gives composite at pin 0 and S-Video at pin 2, each followed by a line input. The table rows
// share these lists, so a change here changes the expectation for each model that names them.
const std::vector<LONG> kAnalogInputs = {kComp, kLine, kSvid, kLine};
const std::vector<VideoRoute> kAnalogRoutes = {{kComp}, {kSvid}};
const std::vector<AudioRoute> kAnalogAudio = {{kComp}};  // source 3 with the composite's audio
const std::vector<LONG> kSdiInputs = {kSdi, kAes};
const std::vector<LONG> kSdiRgbInputs = {kSdi, kAes, kRgb, kLine};

// The crossbars the model Parts route, by model.
const CrossbarCase kCrossbarCases[] = {
    {"K07", kAnalogInputs, kAnalogRoutes, kAnalogAudio},
    {"K08", kAnalogInputs, kAnalogRoutes, kAnalogAudio},
    {"K02", kAnalogInputs, kAnalogRoutes, kAnalogAudio},
    {"K12", kAnalogInputs, kAnalogRoutes, kAnalogAudio},
    {"K19_MN_ANALOG", kAnalogInputs, kAnalogRoutes, kAnalogAudio},
    {"K30D", kAnalogInputs, kAnalogRoutes, {}},
    {"K30C", kAnalogInputs, kAnalogRoutes, {}},
    {"K01D", kAnalogInputs, kAnalogRoutes, {}},
    {"K06A", kAnalogInputs, kAnalogRoutes, {}},
    {"K06B", kAnalogInputs, kAnalogRoutes, {}},
    {"K16B", kAnalogInputs, kAnalogRoutes, {}},
    {"K03", {kRgb, kLine}, {{kRgb}}, {}},
    {"K03X", kSdiRgbInputs, {{kSdi}, {kRgb}}, {}},
    {"K05", kSdiRgbInputs, {{kSdi}, {kRgb}}, {}},
    {"K13", kSdiRgbInputs, {{kSdi}, {kRgb}}, {{kRgb}}},
    {"K11", kSdiRgbInputs, {{kSdi}, {kRgb}}, {}},
    {"K11B", kSdiRgbInputs, {{kSdi}, {kRgb}}, {{kRgb}}},
    {"K18B", {kSdi, kLine, kAes, kRgb, kLine}, {{kSdi}, {kRgb}}, {{kLine}}},
    {"K28_HN", {kSdi, kSpdif, kRgb, kLine}, {{kSdi}, {kRgb}}, {{kSpdif, true}, {kLine, true}}},
    {"K10", kSdiInputs, {{kSdi}}, {}},
    {"K19_HN_4K", kSdiInputs, {{kSdi}}, {}},
    {"K19_MN_4K", kSdiInputs, {{kSdi}}, {}},
    {"K22_SN", kSdiInputs, {{kSdi}}, {}},
    {"K21_HN", kSdiInputs, {{kSdi}}, {}},
    {"K22_HN", kSdiInputs, {{kSdi}}, {}},
    {"K25B", kSdiInputs, {{kSdi}}, {}},
    {"K14", {kYry, kLine, kSdi, kAes}, {{kYry}, {kSdi}}, {{kYry}}},
    {"K29B",
     {kComp, kSvid, kSdi, kRgb, kSdi, kLine, kLine, kAes, kAes, kLine},
     {{kComp}, {kSvid}, {kSdi}, {kRgb}, {0, 4, 7}},
     {{kComp}}},
    {"K20_MN", {kYry, kRgb, kSdi, kSdi, kLine, kLine, kAes, kAes}, {{kYry}, {0, 2, 6}, {kRgb}, {0, 3, 7}}, {{kRgb}}},
    {"K20_M1",
     {kComp, kLine, kSvid, kLine, kYry, kLine, kSdi, kAes, kRgb, kLine},
     {{kComp}, {kSvid}, {kYry}, {kSdi}, {kRgb}},
     {{kRgb}}},
};

// Works because the PhysicalConnectorType values for audio start at PhysConn_Audio_Tuner and those
// for video all lie below it.
bool is_audio_type(LONG type) { return type >= PhysConn_Audio_Tuner; }

// FindCrossbarPinEx: the first input of a type and its related pin.
bool FindInput(IAMCrossbar* xbar, LONG type, LONG* index, LONG* related) {
  // Pins are scanned from 0 upwards, so with two inputs of one type the lower index wins. A pin
  // whose info call fails is passed over. When nothing matches, index and related keep the values
  // the caller gave them.
  LONG outs = 0, ins = 0;
  if (FAILED(xbar->get_PinCounts(&outs, &ins))) return false;
  for (LONG i = 0; i < ins; ++i) {
    LONG rel = -1, t = -1;
    if (SUCCEEDED(xbar->get_CrossbarPinInfo(TRUE, i, &rel, &t)) && t == type) {
      *index = i, *related = rel;
      return true;
    }
  }
  return false;
}

// Checks the pins first and routes afterwards, so that the routes work on a layout already known
// to match the table. A failed ASSERT here returns from this helper, not from the test that called
// it. The crossbar is left with the last routes made.
void CheckCrossbar(IAMCrossbar* xbar, const CrossbarCase& c) {
  LONG outs = 0, ins = 0;
  ASSERT_HR(S_OK, xbar->get_PinCounts(&outs, &ins));
  // Output 0 is the video decoder and output 1 the audio decoder, as checked further down. The
  // Route calls rely on these two numbers.
  ASSERT_EQ(2, outs);
  ASSERT_EQ(static_cast<LONG>(c.inputs.size()), ins);
  LONG related = -1, type = -1;
  for (LONG i = 0; i < ins; ++i) {
    ASSERT_HR(S_OK, xbar->get_CrossbarPinInfo(TRUE, i, &related, &type));
    EXPECT_EQ(c.inputs[i], type) << "input " << i;
    // A video input is related to an audio input (K18B's line-in jack is
    // related to another audio input, the one its routine routes).
    ASSERT_TRUE(related >= 0 && related < ins) << "input " << i;
    // The range check just before has to come first, because related is used here as an index into
    // c.inputs.
    EXPECT_TRUE(is_audio_type(type) || is_audio_type(c.inputs[related])) << "input " << i;
  }
  // Pins count from 0, so ins is the first number past the end.
  EXPECT_HR(E_INVALIDARG, xbar->get_CrossbarPinInfo(TRUE, ins, &related, &type));
  ASSERT_HR(S_OK, xbar->get_CrossbarPinInfo(FALSE, 0, &related, &type));
  EXPECT_EQ(PhysConn_Video_VideoDecoder, type);
  // The two outputs name each other as related, 0 giving 1 and 1 giving 0.
  EXPECT_EQ(1, related);
  ASSERT_HR(S_OK, xbar->get_CrossbarPinInfo(FALSE, 1, &related, &type));
  EXPECT_EQ(PhysConn_Audio_AudioDecoder, type);
  EXPECT_EQ(0, related);

  for (const VideoRoute& r : c.video) {
    // Local copies, because a search overwrites both while the table row is const.
    LONG in = r.index, rel = r.related;
    if (in < 0) {
      ASSERT_TRUE(FindInput(xbar, r.type, &in, &rel)) << "type " << r.type;
    }
    EXPECT_HR(S_OK, xbar->Route(0, in)) << "input " << in;
    EXPECT_HR(S_OK, xbar->Route(1, rel)) << "related " << rel;
    // Starts at -1, which is no valid pin, so a call that succeeds without writing the result
    // cannot pass for a match. Reading back both outputs also shows that routing the audio left
    // the video route alone.
    LONG routed = -1;
    ASSERT_HR(S_OK, xbar->get_IsRoutedTo(0, &routed));
    EXPECT_EQ(in, routed);
    ASSERT_HR(S_OK, xbar->get_IsRoutedTo(1, &routed));
    EXPECT_EQ(rel, routed);
    // The driver refuses a route across kinds.
    EXPECT_NE(S_OK, xbar->Route(0, rel));
    // Here rel is the audio pin and in the video pin, so both refused calls pair an output with an
    // input of the other kind.
    EXPECT_NE(S_OK, xbar->Route(1, in));
  }
  // These come after the video loop. On K07 the last video route leaves the audio decoder on pin
  // 3, the line input of S-Video; the search for composite then finds pin 0 with related pin 1,
  // and pin 1 is routed.
  for (const AudioRoute& r : c.audio) {
    LONG in = -1, rel = -1;
    ASSERT_TRUE(FindInput(xbar, r.type, &in, &rel)) << "type " << r.type;
    EXPECT_HR(S_OK, xbar->Route(1, r.direct ? in : rel)) << "type " << r.type;
  }
}

// Every model's crossbar: pins, types, related pins and the routes of its
// routine; a two-device card's secondary crossbar offers the composite and
// S-Video types the base routing takes for sources 2 and 3. Models without
// a crossbar list none.
TEST_F(DriverTest, EveryModelsCrossbarTakesItsRoutes) {
  std::string text;
  // Gives each known model a section of its own, so a model added to kCardModels is covered here
  // without further work. If it has a crossbar, it also needs a row in kCrossbarCases.
  for (const CardModel& m : velk::cardids::kCardModels)
    text += std::string("[Card ") + m.name + "]\nModel=" + m.name + "\nChannels=1\n";
  WriteCards(text);
  // The same text is parsed directly to learn which devices to expect. Devices and enumerated
  // entries are then paired by position, so both must come in the same order.
  velk::cards::CardSet set;
  std::string error;
  ASSERT_TRUE(velk::cards::parse_card_file(text, &set, &error)) << error;
  std::vector<velk::cards::Device> devices = set.devices(velk::cards::Device::Role::Crossbar);
  std::vector<Entry> entries = Enumerate(AM_KSCATEGORY_CROSSBAR);
  // Has to hold before the loop, which uses one index for both lists.
  ASSERT_EQ(devices.size(), entries.size());
  std::set<std::string> with_crossbar;
  // The secondary device's crossbar is the same for each two-device model: it differs from
  // kAnalogInputs in its last pin, which is AES instead of line.
  const CrossbarCase kSecondary{"", {kComp, kLine, kSvid, kAes}, kAnalogRoutes, {}};
  for (size_t i = 0; i < entries.size(); ++i) {
    const velk::cards::Card& card = set.cards[static_cast<size_t>(devices[i].card)];
    SCOPED_TRACE(entries[i].name);
    const CrossbarCase* c = nullptr;
    for (const CrossbarCase& k : kCrossbarCases)
      if (std::string(k.model) == card.model->name) c = &k;
    // Stops the test when a model has a crossbar but no row in the table; c would be null in the
    // lines that follow.
    ASSERT_TRUE(c) << card.model->name << " has a crossbar no model Part routes";
    with_crossbar.insert(c->model);
    // A device is secondary when the one before it belongs to the same card and the model makes
    // two. For K07 the first crossbar expects false and the next one true. The test i > 0 keeps
    // devices[i - 1] in range.
    EXPECT_EQ(devices[i].secondary, (card.model->flags & velk::cardids::kTwoDevice) && i > 0 &&
                                        devices[i - 1].card == devices[i].card);
    CComPtr<IAMCrossbar> xbar = Query<IAMCrossbar>(Bind(entries[i].moniker));
    ASSERT_TRUE(xbar);
    // A fatal failure inside the helper comes back here, and the loop goes on with the next
    // crossbar.
    CheckCrossbar(xbar, devices[i].secondary ? kSecondary : *c);
  }
  // The other direction of the check: the loop above finds crossbars without a table row, this
  // finds table rows whose model made no crossbar.
  for (const CrossbarCase& k : kCrossbarCases) EXPECT_TRUE(with_crossbar.count(k.model)) << k.model;
  for (const char* none : {"K15_DUO", "K17_SN", "K26_H", "K24_H", "K09", "K23_A", "K27_H"})
    EXPECT_FALSE(with_crossbar.count(none)) << none;
}

// Routes are the card's: a crossbar made again reports them, the secondary
// device's crossbar routes on its own, and Route can be made to fail.
TEST_F(DriverTest, CrossbarRoutesOutliveTheFilter) {
  // K07 makes two devices, so Crossbar(0) and Crossbar(1) belong to card a and Crossbar(2) to card
  // b, whose Route is set to fail.
  WriteCards("[Card a]\nModel=K07\n[Card b]\nModel=K10\nFail=Route\n");
  CComPtr<IAMCrossbar> xbar = Query<IAMCrossbar>(Crossbar(0));
  ASSERT_TRUE(xbar);
  LONG in = -1;
  ASSERT_HR(S_OK, xbar->get_IsRoutedTo(1, &in));
  EXPECT_EQ(1, in);  // unrouted: the first audio input
  EXPECT_HR(S_OK, xbar->Route(0, 2));  // S-Video to the video decoder
  EXPECT_HR(S_OK, xbar->Route(1, 3));  // its audio to the audio decoder
  // Moves the audio alone. The video decoder must stay on pin 2, which the next checks confirm
  // through another filter.
  EXPECT_HR(S_OK, xbar->Route(1, 1));  // the composite's audio again
  // Each Crossbar(0) binds the device again. The new filter reports pins 2 and 1 although it was
  // never routed itself, so the routes are not kept in the filter object.
  ASSERT_HR(S_OK, Query<IAMCrossbar>(Crossbar(0))->get_IsRoutedTo(0, &in));
  EXPECT_EQ(2, in);
  ASSERT_HR(S_OK, Query<IAMCrossbar>(Crossbar(0))->get_IsRoutedTo(1, &in));
  EXPECT_EQ(1, in);
  // The secondary crossbar still reports pin 0 after the primary was routed to pin 2, so the two
  // keep separate routes.
  ASSERT_HR(S_OK, Query<IAMCrossbar>(Crossbar(1))->get_IsRoutedTo(0, &in));
  EXPECT_EQ(0, in);
  EXPECT_HR(E_FAIL, Query<IAMCrossbar>(Crossbar(2))->Route(0, 0));
}

TEST_F(DriverTest, DecoderAndProcAmpFollowTheModel) {
  std::string text;
  for (const CardModel& m : velk::cardids::kCardModels)
    text += std::string("[Card ") + m.name + "]\nModel=" + m.name + "\nChannels=1\n";
  WriteCards(text);
  std::vector<Entry> v = Enumerate(CLSID_VideoInputDeviceCategory);
  for (const Entry& e : v) {
    SCOPED_TRACE(e.name);
    CComPtr<IBaseFilter> f = Bind(e.moniker);
    CComPtr<IAMVideoProcAmp> amp = Query<IAMVideoProcAmp>(f);
    ASSERT_TRUE(amp);
    // Counts through brightness, contrast, hue and saturation, which have consecutive values in
    // the VideoProcAmpProperty enumeration.
    for (LONG p = VideoProcAmp_Brightness; p <= VideoProcAmp_Saturation; ++p) {
      LONG lo, hi, step, def, caps, value, flags;
      ASSERT_HR(S_OK, amp->GetRange(p, &lo, &hi, &step, &def, &caps));
      // Manual alone: an automatic mode is not offered for these properties.
      EXPECT_EQ(VideoProcAmp_Flags_Manual, caps);
      // Hue has the full signed byte range on all models but K06A, which is recognised by its name
      // within the device name.
      if (p == VideoProcAmp_Hue && e.name.find("K06A") == std::string::npos) {
        EXPECT_EQ(-128, lo);
        EXPECT_EQ(127, hi);
      }
      EXPECT_LE(lo, def);
      EXPECT_GE(hi, def);
      ASSERT_HR(S_OK, amp->Get(p, &value, &flags));
      // Must run before the Set below, since it expects the start value to be the default.
      EXPECT_EQ(def, value);
      EXPECT_HR(S_OK, amp->Set(p, hi, VideoProcAmp_Flags_Manual));
      // One above the maximum is refused, and the Get that follows shows that the refused call
      // left the accepted value hi in place.
      EXPECT_HR(E_INVALIDARG, amp->Set(p, hi + 1, VideoProcAmp_Flags_Manual));
      ASSERT_HR(S_OK, amp->Get(p, &value, &flags));
      EXPECT_EQ(hi, value);
      EXPECT_EQ(VideoProcAmp_Flags_Manual, flags);
    }
    CComPtr<IAMAnalogVideoDecoder> dec = Query<IAMAnalogVideoDecoder>(f);
    ASSERT_TRUE(dec);
    LONG fmt = 0, lines = 0;
    // The order matters to the line count checked below: PAL_B comes last and stays selected.
    // NTSC_M has 525 lines, so ending on it would change the expected number.
    for (LONG standard : {AnalogVideo_NTSC_M, AnalogVideo_PAL_D, AnalogVideo_PAL_B}) {
      EXPECT_HR(S_OK, dec->put_TVFormat(standard));
      ASSERT_HR(S_OK, dec->get_TVFormat(&fmt));
      EXPECT_EQ(standard, fmt);
    }
    // A refused standard must not replace the current one. The 625 lines read next are those of
    // PAL_B, the last standard accepted.
    EXPECT_HR(E_INVALIDARG, dec->put_TVFormat(AnalogVideo_SECAM_L));
    ASSERT_HR(S_OK, dec->get_NumberOfLines(&lines));
    EXPECT_EQ(625, lines);
  }
}

// A data file's colour-control ranges replace the model's, signed or not,
// with the start value given or the middle; a bad range is refused.
TEST_F(DriverTest, ProcAmpRangesComeFromTheDataFile) {
  // Contrast names its start value. Saturation leaves it out and gets the middle, (0 + 100) / 2 =
  // 50. Hue has no line, so its row in the table shows that the other two settings leave it alone.
  WriteCards("[Card a]\nModel=K30D\nProcAmpContrast=-128,127,68\nProcAmpSaturation=0,100\n");
  std::vector<Entry> v = Enumerate(CLSID_VideoInputDeviceCategory);
  ASSERT_EQ(1u, v.size());
  CComPtr<IAMVideoProcAmp> amp = Query<IAMVideoProcAmp>(Bind(v[0].moniker));
  ASSERT_TRUE(amp);
  struct {
    LONG prop, lo, hi, start;
  } cases[] = {{VideoProcAmp_Contrast, -128, 127, 68}, {VideoProcAmp_Saturation, 0, 100, 50},
               {VideoProcAmp_Hue, -128, 127, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prop);
    LONG lo, hi, step, def, caps, value, flags;
    ASSERT_HR(S_OK, amp->GetRange(c.prop, &lo, &hi, &step, &def, &caps));
    EXPECT_EQ(c.lo, lo);
    EXPECT_EQ(c.hi, hi);
    EXPECT_EQ(c.start, def);
    ASSERT_HR(S_OK, amp->Get(c.prop, &value, &flags));
    EXPECT_EQ(c.start, value);
    EXPECT_HR(S_OK, amp->Set(c.prop, c.lo, VideoProcAmp_Flags_Manual));
    // The limits in force are those from the file: for saturation 0 is accepted and 101 refused.
    EXPECT_HR(E_INVALIDARG, amp->Set(c.prop, c.hi + 1, VideoProcAmp_Flags_Manual));
  }
  velk::cards::CardSet set;
  std::string error;
  // In turn: a range whose ends are equal, a single number, a start value above the maximum, text
  // instead of numbers, and one field too many.
  for (const char* bad : {"5,5", "1", "0,10,11", "a,b", "0,10,5,1"})
    EXPECT_FALSE(velk::cards::parse_card_file(std::string("[Card a]\nModel=K30D\nProcAmpHue=") + bad + "\n",
                                              &set, &error))
        << bad;
}

// The audio inputs come from two sources, a sound section and a capture card, and both kinds must
// show two mixer inputs and one output.
TEST_F(DriverTest, SoundDevicesOfferMixerInputs) {
  WriteCards("[Sound 1]\nName=Line In (USB Audio)\n[Card a]\nModel=K10\n");
  std::vector<Entry> a = Enumerate(CLSID_AudioInputDeviceCategory);
  ASSERT_EQ(2u, a.size());
  for (const Entry& e : a) {
    SCOPED_TRACE(e.name);
    CComPtr<IBaseFilter> f = Bind(e.moniker);
    ASSERT_TRUE(f);
    CComPtr<IEnumPins> pins;
    ASSERT_HR(S_OK, f->EnumPins(&pins));
    int mixers = 0, audio_out = 0;
    // Next hands over a reference with each pin. The Release stands in the loop header so that the
    // continue taken for an output pin still reaches it.
    for (IPin* p = nullptr; pins->Next(1, &p, nullptr) == S_OK; p->Release()) {
      PIN_DIRECTION dir;
      p->QueryDirection(&dir);
      if (dir == PINDIR_OUTPUT) {
        ++audio_out;
        continue;
      }
      // The mixer interface is asked of the input pin, not of the filter, so each input has a
      // level and an enable switch of its own.
      CComPtr<IAMAudioInputMixer> mix = Query<IAMAudioInputMixer>(p);
      ASSERT_TRUE(mix);
      ++mixers;
      double level = 0;
      EXPECT_HR(S_OK, mix->put_MixLevel(0.25));
      // A level above 1 is refused, and the level read next must still be the 0.25 set before.
      EXPECT_HR(E_INVALIDARG, mix->put_MixLevel(1.5));
      ASSERT_HR(S_OK, mix->get_MixLevel(&level));
      EXPECT_DOUBLE_EQ(0.25, level);
      BOOL on = FALSE;
      EXPECT_HR(S_OK, mix->put_Enable(FALSE));
      ASSERT_HR(S_OK, mix->get_Enable(&on));
      EXPECT_FALSE(on);
    }
    EXPECT_EQ(2, mixers);
    EXPECT_EQ(1, audio_out);
  }
}

// Every model answers the identification properties with the layouts the
// capture library sends: overlapping instance and value buffers, and no
// returned-length pointer for 1025.
TEST_F(DriverTest, IdentificationPropertiesPerModel) {
  std::string text;
  // The serial number is cut to 12 characters, and the check below cuts it the same way.
  // K19_MN_ANALOG becomes S-K19_MN_ANA.
  for (const CardModel& m : velk::cardids::kCardModels)
    text += std::string("[Card ") + m.name + "]\nModel=" + m.name +
            "\nChannels=1\nSerial=" + (std::string("S-") + m.name).substr(0, 12) + "\n";
  WriteCards(text);
  std::vector<Entry> v = Enumerate(CLSID_VideoInputDeviceCategory);
  ASSERT_FALSE(v.empty());
  size_t i = 0;
  for (const CardModel& m : velk::cardids::kCardModels) {
    SCOPED_TRACE(m.name);
    CComPtr<IBaseFilter> f = Bind(v[i].moniker);
    // Moves past the secondary device of a two-device model, so that v[i] stays on the first
    // device of the model at hand. This relies on the devices being listed in the order of
    // kCardModels.
    i += (m.flags & velk::cardids::kTwoDevice) ? 2 : 1;
    CComPtr<IKsPropertySet> ks = Query<IKsPropertySet>(f);
    ASSERT_TRUE(ks);
    DWORD support = 0;
    ASSERT_HR(S_OK, ks->QuerySupported(KSPROPSETID_VelkProperties, P::kSerialNumber, &support));
    EXPECT_EQ(DWORD(KSPROPERTY_SUPPORT_GET), support);
    // The instance data lies inside the value buffer, 24 bytes in, which is the size of a
    // KSPROPERTY. The answer lands on the same place, so the driver must be done with the instance
    // bytes before it writes.
    BYTE serial[40] = {};
    DWORD got = 0;
    ASSERT_HR(S_OK, ks->Get(KSPROPSETID_VelkProperties, P::kSerialNumber, serial + 24, 16, serial, 40, &got));
    std::string want = (std::string("S-") + m.name).substr(0, 12);
    // A short serial is padded with zeros to the full 12 bytes: S-K07 has 5 characters and is
    // followed by 7 zeros. Comparing all 12 bytes checks the padding as well.
    want.resize(12, '\0');
    EXPECT_EQ(want, std::string(reinterpret_cast<char*>(serial + 24), 12));

    // The model's rule decides which of the two identification properties it answers. Models with
    // any other rule must refuse both.
    bool group1 = m.rule == 29, group2 = m.rule == 30;
    EXPECT_EQ(group1, ks->QuerySupported(KSPROPSETID_VelkProperties, P::kProductModel, &support) == S_OK);
    EXPECT_EQ(group2, ks->QuerySupported(KSPROPSETID_VelkProperties, P::kBurnPnpId, &support) == S_OK);
    if (group1) {
      BYTE same[32] = {};
      // One buffer serves as instance and as value, and the returned length pointer is null, so
      // the driver must cope with both. The answer is at offset 24.
      ASSERT_HR(S_OK, ks->Get(KSPROPSETID_VelkProperties, P::kProductModel, same, 32, same, 32, nullptr));
      EXPECT_EQ(m.resolve_value, rd32(same + 24));
    } else {
      BYTE same[32] = {};
      EXPECT_NE(S_OK, ks->Get(KSPROPSETID_VelkProperties, P::kProductModel, same, 32, same, 32, nullptr));
    }
    if (group2) {
      BYTE same[28] = {};
      // Unlike the product model, the answer is in the first four bytes, over the start of the
      // instance data.
      ASSERT_HR(S_OK, ks->Get(KSPROPSETID_VelkProperties, P::kBurnPnpId, same, 28, same, 4, &got));
      // The code is turned back into a card type through kBurnCodes and compared with the model's.
      // A code missing from that table leaves 0.
      uint32_t type = 0;
      for (const velk::cardids::BurnCode& b : velk::cardids::kBurnCodes)
        if (b.code == rd32(same)) type = b.type;
      EXPECT_EQ(m.type, type);
    }
    // An id the set does not know gives this particular error, not just any failure.
    EXPECT_EQ(E_PROP_ID_UNSUPPORTED, ks->QuerySupported(KSPROPSETID_VelkProperties, 4242, &support));
  }
}

TEST_F(DriverTest, SignalAndDeviceValuesKeepTheirLayouts) {
  WriteCards(
      "[Card a]\nModel=K17_SN\nChannels=2\nSignal=1920x1080@59.94i\n"
      "[Card b]\nModel=K17_SN\nChannels=2\nSignal=1280x720@60p,44100\nSignal2=none\n");
  // Each card has two channels and so two capture devices, which puts card b's first device at
  // index 2.
  CComPtr<IKsPropertySet> a = Query<IKsPropertySet>(Capture(0));
  CComPtr<IKsPropertySet> b = Query<IKsPropertySet>(Capture(2));
  // Item and channel go in as two words. The value starts with a marker, so a call that succeeds
  // without writing shows up as a mismatch, even where 0 is expected.
  auto vendor = [](IKsPropertySet* ks, uint32_t channel, uint32_t item) {
    uint32_t inst[2] = {channel, item}, value = 0xDEADBEEF;
    EXPECT_HR(S_OK, ks->Get(KSPROPSETID_VelkProperties, P::kVendorValue, inst, 8, &value, 4, nullptr));
    return value;
  };
  // Holds plain pointers without a reference. The CComPtrs a and b above keep the objects alive
  // for as long as the rows are used.
  struct Row {
    IKsPropertySet* ks;
    uint32_t channel, width, height, scan, rate;
  } rows[] = {{a, 1, 1920, 540, 1, 5994}, {b, 1, 1280, 720, 0, 60}, {b, 2, 0, 0, 0, 0}, {b, 0, 1280, 720, 0, 60}};
  for (const Row& r : rows) {
    EXPECT_EQ(r.width, vendor(r.ks, r.channel, P::kItemWidth));
    EXPECT_EQ(r.height, vendor(r.ks, r.channel, P::kItemHeight));
    EXPECT_EQ(r.scan, vendor(r.ks, r.channel, P::kItemScan));
    EXPECT_EQ(r.rate, vendor(r.ks, r.channel, P::kItemFrameRate));
  }
  uint32_t rate = 0, key[2] = {2, 0};
  ASSERT_HR(S_OK, b->Get(KSPROPSETID_VelkProperties, P::kAudioValue, key, 8, &rate, 4, nullptr));
  EXPECT_EQ(44100u, rate);

  // 1019: Set {key, 0}; Get {key, type}: minimum, maximum, or the value,
  // which is kept as given even outside the range.
  uint32_t set_inst[2] = {P::kKeySamplingPos, 0}, value = 5000;
  ASSERT_HR(S_OK, a->Set(KSPROPSETID_VelkProperties, P::kDeviceValue, set_inst, 8, &value, 4));
  // Type 0 gives the minimum 0, type 1 the maximum 4095, and types 2 and 3 both give the stored
  // value. Setting 5000 first, above the maximum, shows that it is not clamped.
  for (auto [type, want] : {std::pair{0u, 0u}, std::pair{1u, 4095u}, std::pair{2u, 5000u}, std::pair{3u, 5000u}}) {
    uint32_t inst[2] = {P::kKeySamplingPos, type}, got = 0;
    ASSERT_HR(S_OK, a->Get(KSPROPSETID_VelkProperties, P::kDeviceValue, inst, 8, &got, 4, nullptr));
    EXPECT_EQ(want, got) << type;
  }
  // 1023 and 1027: set and read back.
  BYTE cs_inst[28] = {};
  uint32_t mode = 3, pair = 2;
  ASSERT_HR(S_OK, a->Set(KSPROPSETID_VelkProperties, P::kColorSpace, cs_inst, 28, &mode, 4));
  BYTE zero8[8] = {};
  ASSERT_HR(S_OK, a->Set(KSPROPSETID_VelkProperties, P::kEmbeddedAudioPair, zero8, 8, &pair, 4));
  // Cleared so that the values read back can come from nowhere but the driver.
  mode = pair = 0;
  ASSERT_HR(S_OK, a->Get(KSPROPSETID_VelkProperties, P::kColorSpace, cs_inst, 28, &mode, 4, nullptr));
  ASSERT_HR(S_OK, a->Get(KSPROPSETID_VelkProperties, P::kEmbeddedAudioPair, zero8, 8, &pair, 4, nullptr));
  EXPECT_EQ(3u, mode);
  EXPECT_EQ(2u, pair);
}

TEST_F(DriverTest, DeviceDataReadsAndWritesTheCardsRegisterFile) {
  WriteCards("[Card a]\nModel=K03\n");
  CComPtr<IBaseFilter> f = Capture(0);
  CComPtr<IKsPropertySet> ks = Query<IKsPropertySet>(f);
  // Builds the request as 24 bytes of header, 256 bytes of data, then six words: the two address
  // words, a zero, the length, a zero and the tag. It clears the whole buffer first, so data to be
  // written has to be copied in after this call, and no bytes of an earlier answer remain.
  auto request = [](BYTE* buf, uint32_t a1, uint32_t a2, uint32_t len, uint32_t tag) {
    std::memset(buf, 0, P::kDeviceDataBufferSize);
    uint32_t words[6] = {a1, a2, 0, len, 0, tag};
    std::memcpy(buf + 24 + 256, words, sizeof(words));
  };
  BYTE buf[P::kDeviceDataBufferSize];
  // The HDMI receiver's channel-status byte.
  request(buf, 144, 132, 1, P::kDeviceDataTag);
  ASSERT_HR(S_OK, ks->Get(KSPROPSETID_VelkDeviceData, 0, buf + 24, P::kDeviceDataRequestSize, buf,
                          P::kDeviceDataBufferSize, nullptr));
  EXPECT_EQ(0x02, buf[24]);
  request(buf, 7, 16, 4, P::kDeviceDataTag);
  std::memcpy(buf + 24, "\x11\x22\x33\x44", 4);
  ASSERT_HR(S_OK,
            ks->Set(KSPROPSETID_VelkDeviceData, 0, buf + 24, P::kDeviceDataRequestSize, buf, P::kDeviceDataBufferSize));
  BYTE regs[32] = {};
  // Reads the register file past the property set: 32 bytes from the start of block 7, so the four
  // bytes written at offset 16 must be found at regs + 16.
  ASSERT_HR(S_OK, Query<IVelkCardDriver>(f)->ReadRegisters(7, regs, 32));
  EXPECT_EQ(0, std::memcmp(regs + 16, "\x11\x22\x33\x44", 4));
  request(buf, 7, 16, 4, P::kDeviceDataTag);
  // A filter bound anew reads the same bytes, so the registers belong to the card and not to the
  // filter that wrote them.
  ASSERT_HR(S_OK, Query<IKsPropertySet>(Capture(0))
                      ->Get(KSPROPSETID_VelkDeviceData, 0, buf + 24, P::kDeviceDataRequestSize, buf,
                            P::kDeviceDataBufferSize, nullptr));
  EXPECT_EQ(0, std::memcmp(buf + 24, "\x11\x22\x33\x44", 4));
  request(buf, 7, 16, 4, 0x12345678);
  EXPECT_HR(E_INVALIDARG, ks->Get(KSPROPSETID_VelkDeviceData, 0, buf + 24, P::kDeviceDataRequestSize, buf,
                                  P::kDeviceDataBufferSize, nullptr));
  // One byte more than the 256-byte data area holds, with a correct tag, so the length is what
  // gets refused.
  request(buf, 7, 0, 257, P::kDeviceDataTag);
  EXPECT_HR(E_INVALIDARG, ks->Get(KSPROPSETID_VelkDeviceData, 0, buf + 24, P::kDeviceDataRequestSize, buf,
                                  P::kDeviceDataBufferSize, nullptr));
}

TEST_F(DriverTest, EveryCallIsLoggedAndCanBeMadeToFail) {
  // The suffix @1 limits the failure to the first call, so the same Get fails once and then
  // succeeds. The entry without a suffix fails the QuerySupported call made below.
  WriteCards("[Card a]\nModel=K05\nFail=Get.1021@1 QuerySupported.1012\n");
  CComPtr<IBaseFilter> f = Capture(0);
  CComPtr<IKsPropertySet> ks = Query<IKsPropertySet>(f);
  CComPtr<IVelkCardDriver> drv = Query<IVelkCardDriver>(f);
  BYTE same[28] = {};
  EXPECT_HR(E_FAIL, ks->Get(KSPROPSETID_VelkProperties, P::kBurnPnpId, same, 28, same, 4, nullptr));
  ASSERT_HR(S_OK, ks->Get(KSPROPSETID_VelkProperties, P::kBurnPnpId, same, 28, same, 4, nullptr));
  EXPECT_EQ(0x5A0113u, rd32(same));
  DWORD support = 0;
  EXPECT_HR(E_FAIL, ks->QuerySupported(KSPROPSETID_VelkProperties, P::kSerialNumber, &support));

  // Three calls were made but two are logged: both Get calls, including the one made to fail, and
  // not QuerySupported.
  ASSERT_EQ(2, drv->GetPropertyCallCount());
  VelkPropertyCall c{};
  ASSERT_HR(S_OK, drv->GetPropertyCall(0, &c));
  EXPECT_FALSE(c.isSet);
  EXPECT_EQ(KSPROPSETID_VelkProperties, c.set);
  EXPECT_EQ(P::kBurnPnpId, c.id);
  EXPECT_HR(E_FAIL, c.hr);
  ASSERT_HR(S_OK, drv->GetPropertyCall(1, &c));
  EXPECT_HR(S_OK, c.hr);
  EXPECT_EQ(28u, c.cbInstance);
  EXPECT_EQ(4u, c.cbData);
  // Instance and value share one buffer, which the answer has overwritten by now. The log must
  // therefore copy the input before the driver writes, or this would read the answer instead of 0.
  EXPECT_EQ(0u, rd32(c.instance));  // as passed in
  EXPECT_EQ(0u, rd32(c.dataIn));
  EXPECT_EQ(0x5A0113u, rd32(c.dataOut));  // as handed back

  uint32_t enc[2] = {8, 30};
  ASSERT_HR(S_OK, ks->Set(KSPROPSETID_VelkEncCardProperties, P::kEncDeviceValue, nullptr, 0, enc, 8));
  // Log entries are numbered in call order, so the Set is the third entry, index 2. Its bytes are
  // kept in dataIn.
  ASSERT_HR(S_OK, drv->GetPropertyCall(2, &c));
  EXPECT_TRUE(c.isSet);
  EXPECT_EQ(0, std::memcmp(c.dataIn, enc, 8));
  EXPECT_HR(S_OK, drv->ClearPropertyLog());
  EXPECT_EQ(0, drv->GetPropertyCallCount());
}

TEST_F(DriverTest, EncoderCardPropertiesAnswerTheSignal) {
  WriteCards("[Card a]\nModel=K05\nSignal=1920x1080@29.97i\n[Card b]\nModel=K10\n");
  CComPtr<IKsPropertySet> ks = Query<IKsPropertySet>(Capture(0));
  BYTE rec[16] = {};
  ASSERT_HR(S_OK, ks->Get(KSPROPSETID_VelkEncCardProperties, P::kEncSignalRate, nullptr, 0, rec, 16, nullptr));
  uint16_t f16[8];
  std::memcpy(f16, rec, 16);
  EXPECT_EQ(2, f16[0]);     // locked
  // The file gives 29.97 frames interlaced. The record holds the field rate, 2 * 2997 = 5994, here
  // and the frame rate 2997 in its last word.
  EXPECT_EQ(5994, f16[1]);  // fields per second
  EXPECT_EQ(1920, f16[2]);
  EXPECT_EQ(540, f16[3]);  // field height
  // The sense is the reverse of kItemScan in the other property set, where an interlaced signal
  // gives 1.
  EXPECT_EQ(0, f16[4]);    // interlaced
  EXPECT_EQ(2997, f16[7]);
  uint32_t value[2] = {8, 30};
  ASSERT_HR(S_OK, ks->Set(KSPROPSETID_VelkEncCardProperties, P::kEncDeviceValue, nullptr, 0, value, 8));
  // Clears the value but keeps the key 8 in the first word. There is no instance data here, so the
  // value buffer itself tells the driver which value is wanted.
  value[1] = 0;
  ASSERT_HR(S_OK, ks->Get(KSPROPSETID_VelkEncCardProperties, P::kEncDeviceValue, nullptr, 0, value, 8, nullptr));
  EXPECT_EQ(30u, value[1]);
  DWORD support = 0;
  EXPECT_NE(
      S_OK,
      Query<IKsPropertySet>(Capture(1))->QuerySupported(KSPROPSETID_VelkEncCardProperties, P::kEncSignal, &support));
}

// The signal-record models answer the encoder-card set without an encoder:
// the record as the card file gives it, its device values, and a capture pin
// of only the listed sizes.
TEST_F(DriverTest, SignalRecordModelsAnswerTheFileRecordValuesAndSizes) {
  // The record line gives five numbers for a record of seven 16-bit words, and the words not given
  // read as 0. Device values are written as id:value pairs.
  WriteCards("[Card a]\nModel=K11\nSignalRecord=1,60,1920,540,0\nEncValues=35:2 11:44\nSizes=1920x1080\n");
  CComPtr<IBaseFilter> capture = Capture(0);
  CComPtr<IKsPropertySet> ks = Query<IKsPropertySet>(capture);
  BYTE rec[14] = {};
  ASSERT_HR(S_OK, ks->Get(KSPROPSETID_VelkEncCardProperties, P::kEncSignal, rec, 14, rec, 14, nullptr));
  uint16_t f16[7];
  std::memcpy(f16, rec, 14);
  EXPECT_EQ((std::vector<uint16_t>{1, 60, 1920, 540, 0, 0, 0}), std::vector<uint16_t>(f16, f16 + 7));
  for (uint32_t id : {35u, 11u}) {
    uint32_t value[2] = {id, 0};
    ASSERT_HR(S_OK, ks->Get(KSPROPSETID_VelkEncCardProperties, P::kEncDeviceValue, value, 8, value, 8, nullptr));
    EXPECT_EQ(id == 35 ? 2u : 44u, value[1]);
  }
  CComPtr<IEnumPins> pins;
  ASSERT_HR(S_OK, capture->EnumPins(&pins));
  CComPtr<IPin> video;
  // The video pin is taken to be the first one. The result of Next is not looked at; the calls
  // through cfg below need a pin to have come back.
  pins->Next(1, &video, nullptr);
  CComPtr<IAMStreamConfig> cfg = Query<IAMStreamConfig>(video);
  int count = 0, size = 0;
  ASSERT_HR(S_OK, cfg->GetNumberOfCapabilities(&count, &size));
  // One listed size leaves a single capability, so index 0 is the 1920x1080 entry.
  ASSERT_EQ(1, count);
  AM_MEDIA_TYPE* mt = nullptr;
  VIDEO_STREAM_CONFIG_CAPS caps{};
  ASSERT_HR(S_OK, cfg->GetStreamCaps(0, &mt, reinterpret_cast<BYTE*>(&caps)));
  EXPECT_EQ(1920, caps.MaxOutputSize.cx);
  EXPECT_EQ(1080, caps.MaxOutputSize.cy);
  DeleteMediaType(mt);
  // Each line is tried alone in an otherwise valid card, so a refusal can be put down to that
  // line. EncValues=35 lacks the value after its id.
  for (const char* bad : {"SignalRecord=2,60,1920", "EncValues=35", "Sizes=1921x1080"}) {
    velk::cards::CardSet set;
    std::string error;
    EXPECT_FALSE(velk::cards::parse_card_file(std::string("[Card a]\nModel=K11\n") + bad + "\n", &set, &error))
        << bad;
  }
}

// A custom size programmed through CaptureTiming is offered by the capture
// pin of the filters made after it.
TEST_F(DriverTest, CaptureTimingSizeIsOfferedAfterTheFiltersAreMadeAgain) {
  WriteCards("[Card a]\nModel=K13\n");
  {
    CComPtr<IKsPropertySet> ks = Query<IKsPropertySet>(Capture(0));
    DWORD support = 0;
    ASSERT_HR(S_OK, ks->QuerySupported(KSPROPSETID_CaptureTiming, P::kTimingCustomSize, &support));
    // The property can be set but not read, so its effect is checked through the capture pin's
    // format below.
    EXPECT_EQ(DWORD(KSPROPERTY_SUPPORT_SET), support);
    BYTE payload[16] = {}, buf[40] = {};
    uint32_t size[2] = {1600, 900};
    std::memcpy(payload, size, 8);
    std::memcpy(buf + 24, payload, 16);
    // The payload is passed as instance data and again inside the value buffer after 24 bytes, 24
    // + 16 = 40 in all. Width and height take the first 8 bytes of the payload, and the rest stays
    // 0.
    ASSERT_HR(S_OK, ks->Set(KSPROPSETID_CaptureTiming, P::kTimingCustomSize, payload, 16, buf, 40));
    uint32_t mode[2] = {0, 0};
    double fps = 29.97;
    std::memcpy(payload, mode, 8);
    // The frame rate is a double in the second half of the payload, after two words that are 0
    // here.
    std::memcpy(payload + 8, &fps, 8);
    std::memcpy(buf + 24, payload, 16);
    ASSERT_HR(S_OK, ks->Set(KSPROPSETID_CaptureTiming, P::kTimingFrameRate, payload, 16, buf, 40));
    // A refused size must not replace the one already programmed: the new filter below still
    // offers 1600x900.
    uint32_t bad[2] = {9000, 900};
    std::memcpy(payload, bad, 8);
    EXPECT_HR(E_INVALIDARG, ks->Set(KSPROPSETID_CaptureTiming, P::kTimingCustomSize, payload, 16, buf, 40));
  }
  // The filter used for programming was released at the end of the block above, so this one is
  // built with the custom size already stored.
  CComPtr<IBaseFilter> again = Capture(0);
  CComPtr<IEnumPins> pins;
  ASSERT_HR(S_OK, again->EnumPins(&pins));
  CComPtr<IPin> video;
  pins->Next(1, &video, nullptr);
  CComPtr<IAMStreamConfig> cfg = Query<IAMStreamConfig>(video);
  ASSERT_TRUE(cfg);
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_HR(S_OK, cfg->GetFormat(&mt));
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
  EXPECT_EQ(1600, vih->bmiHeader.biWidth);
  EXPECT_EQ(900, vih->bmiHeader.biHeight);
  // Frame time in units of 100 ns: 10000000 / 29.97 is slightly above 333667, and the conversion
  // drops the fraction, giving 333667.
  EXPECT_EQ(REFERENCE_TIME(10000000 / 29.97), vih->AvgTimePerFrame);
  // Frees the first format before mt is used again for the stream capabilities.
  DeleteMediaType(mt);
  VIDEO_STREAM_CONFIG_CAPS caps{};
  ASSERT_HR(S_OK, cfg->GetStreamCaps(0, &mt, reinterpret_cast<BYTE*>(&caps)));
  EXPECT_EQ(1600, caps.MaxOutputSize.cx);
  EXPECT_EQ(900, caps.MaxOutputSize.cy);
  DeleteMediaType(mt);
}

// The encoder-card models list the driver's planar subtype as their
// capabilities and offer YUY2 through EnumMediaTypes only.
TEST_F(DriverTest, PlanarModelsOfferYuy2ThroughEnumMediaTypesOnly) {
  WriteCards("[Card a]\nModel=K05\n[Card b]\nModel=K10\n");
  const GUID planar = {0x32315659, 0xf072, 0x40ca, {0x82, 0x9d, 0x47, 0xd5, 0xd2, 0x83, 0x54, 0x22}};
  for (size_t dev : {0u, 1u}) {
    CComPtr<IEnumPins> pins;
    ASSERT_HR(S_OK, Capture(dev)->EnumPins(&pins));
    CComPtr<IPin> video;
    pins->Next(1, &video, nullptr);
    CComPtr<IAMStreamConfig> cfg = Query<IAMStreamConfig>(video);
    int count = 0, size = 0;
    ASSERT_HR(S_OK, cfg->GetNumberOfCapabilities(&count, &size));
    // Sets, because the question is which subtypes appear and not how often; several sizes of one
    // subtype count once.
    std::set<GUID> caps, enumerated;
    for (int i = 0; i < count; ++i) {
      AM_MEDIA_TYPE* mt = nullptr;
      VIDEO_STREAM_CONFIG_CAPS c{};
      ASSERT_HR(S_OK, cfg->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&c)));
      caps.insert(mt->subtype);
      DeleteMediaType(mt);
    }
    CComPtr<IEnumMediaTypes> types;
    ASSERT_HR(S_OK, video->EnumMediaTypes(&types));
    // The subtype is copied into the set before the loop header frees the media type.
    for (AM_MEDIA_TYPE* mt = nullptr; types->Next(1, &mt, nullptr) == S_OK; DeleteMediaType(mt))
      enumerated.insert(mt->subtype);
    // K05 lists the planar subtype as its capability and adds YUY2 in the enumeration. K10 is the
    // counterpart, with YUY2 in both places.
    if (dev == 0) {
      EXPECT_EQ(std::set<GUID>{planar}, caps);
      EXPECT_EQ((std::set<GUID>{planar, MEDIASUBTYPE_YUY2}), enumerated);
    } else {
      EXPECT_EQ(std::set<GUID>{MEDIASUBTYPE_YUY2}, caps);
      EXPECT_EQ(std::set<GUID>{MEDIASUBTYPE_YUY2}, enumerated);
    }
  }
}

TEST_F(DriverTest, VideoDecoderSetReportsStandardAndLock) {
  WriteCards("[Card a]\nModel=K09\nChannels=2\nSignal2=none\n");
  CComPtr<IBaseFilter> f = Capture(0);
  // Sets the standard through the DirectShow interface and reads it through the property set
  // below, so both must work on the same state.
  ASSERT_HR(S_OK, Query<IAMAnalogVideoDecoder>(f)->put_TVFormat(AnalogVideo_PAL_D));
  CComPtr<IKsPropertySet> ks = Query<IKsPropertySet>(f);
  BYTE buf[32] = {};
  ASSERT_HR(S_OK, ks->Get(PROPSETID_VIDCAP_VIDEODECODER, P::kDecoderStandard, buf, 24, buf, 28, nullptr));
  EXPECT_EQ(uint32_t(AnalogVideo_PAL_D), rd32(buf + 24));
  ASSERT_HR(S_OK, ks->Get(PROPSETID_VIDCAP_VIDEODECODER, P::kDecoderStatus, buf, 24, buf, 32, nullptr));
  // The status is two words after the 24-byte header: the line count, 625 because PAL_D is
  // selected, and then the lock flag.
  EXPECT_EQ(625u, rd32(buf + 24));
  EXPECT_EQ(1u, rd32(buf + 28));
  ASSERT_HR(S_OK, Query<IKsPropertySet>(Capture(1))
                      ->Get(PROPSETID_VIDCAP_VIDEODECODER, P::kDecoderStatus, buf, 24, buf, 32, nullptr));
  // The second channel has no signal and is not locked. The buffer still held 1 here from the
  // first channel, so the driver has to write the 0.
  EXPECT_EQ(0u, rd32(buf + 28));
}

// A one-channel K07: the secondary device answers 1022 for both decoder
// inputs (the capture library asks input 2 for the digital source), and
// the channel-status byte comes from the data file, each of its two
// addresses failing on its own.
TEST_F(DriverTest, TwoDeviceCardAnswersItsDigitalInputAndChannelStatus) {
  // The failure entry carries a further number, the first address word of the request, so reads at
  // address 144 fail and others do not.
  WriteCards("[Card a]\nModel=K07\nSignal=1920x1080@29.97p\nChannelStatus=0x0A\nFail=Get.0.144\n");
  std::vector<Entry> video = Enumerate(CLSID_VideoInputDeviceCategory);
  ASSERT_EQ(2u, video.size());
  EXPECT_EQ(std::string::npos, video[0].name.find(velk::cardids::kSecondaryWord));
  EXPECT_NE(std::string::npos, video[1].name.find(velk::cardids::kSecondaryWord));
  CComPtr<IKsPropertySet> ks = Query<IKsPropertySet>(Capture(1));
  ASSERT_TRUE(ks);
  for (uint32_t input : {1u, 2u}) {
    SCOPED_TRACE(input);
    // Shows the progressive counterpart of the interlaced layout: the full height 1080, scan 0,
    // and 29.97 frames reported as 2997.
    auto vendor = [&](uint32_t item) {
      uint32_t inst[2] = {input, item}, value = 0xDEADBEEF;
      EXPECT_HR(S_OK, ks->Get(KSPROPSETID_VelkProperties, P::kVendorValue, inst, 8, &value, 4, nullptr));
      return value;
    };
    EXPECT_EQ(1920u, vendor(P::kItemWidth));
    EXPECT_EQ(1080u, vendor(P::kItemHeight));
    EXPECT_EQ(0u, vendor(P::kItemScan));
    EXPECT_EQ(2997u, vendor(P::kItemFrameRate));
  }
  // Hands back the HRESULT along with the byte, so that a failing read can be tested as well. The
  // byte is written in either case and counts just when the call succeeded.
  auto read = [&](uint32_t a1, uint32_t a2, BYTE* out) {
    BYTE buf[P::kDeviceDataBufferSize] = {};
    uint32_t words[6] = {a1, a2, 1, 1, 0, P::kDeviceDataTag};
    std::memcpy(buf + 24 + 256, words, sizeof(words));
    HRESULT hr = ks->Get(KSPROPSETID_VelkDeviceData, 0, buf + 24, P::kDeviceDataRequestSize, buf,
                         P::kDeviceDataBufferSize, nullptr);
    *out = buf[24];
    return hr;
  };
  BYTE status = 0;
  EXPECT_HR(E_FAIL, read(144, 132, &status));
  // The second address still answers with the byte from the data file, although the first was made
  // to fail just before.
  EXPECT_HR(S_OK, read(104, 23, &status));
  EXPECT_EQ(0x0A, status);
}

}  // namespace
}  // namespace cardtest
