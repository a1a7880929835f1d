// The overlay mixer on a real presenter without a window (its hidden
// window): the layer table's rules as tables, compose order, expiry,
// clipping, the window rebuild and the mended answers.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "mixer_imp.h"
#include "testing.h"
#include "windows.h"

namespace {

using vlqvmr::CVelkD3dOverlayMixerImp;

// Drives the overlay mixer through its layer table and canvas calls, then reads the composed
// canvas back and compares single pixels. Small builders make layer records, the fixture owns one
// initialised mixer, and its helpers push frames and run one composition in the required order:
// select the canvas, clear it, compose, read back. Tests on one mixer build on the ids, slots and
// z-orders left by their earlier steps. Two further groups work without the fixture, one on
// one-pixel canvases and one on the plain clipping and colour code functions.
constexpr int kW = 160, kH = 90;

// A mixer is given up through Destroy, not delete. unique_ptr skips the deleter for a null
// pointer, so a mixer that could not be made needs no check here.
struct MixerDeleter {
  void operator()(CVelkD3dOverlayMixerImp* m) const { m->Destroy(); }
};
using MixerPtr = std::unique_ptr<CVelkD3dOverlayMixerImp, MixerDeleter>;

// Windows lets only the thread that created a window destroy it, so a WindowPtr must end on the
// test's own thread. As a local of the test body it closes before the fixture's mixer is
// destroyed.
struct WindowCloser {
  void operator()(HWND h) const { DestroyWindow(h); }
};
using WindowPtr = std::unique_ptr<std::remove_pointer_t<HWND>, WindowCloser>;

// Colours are 0x00BBGGRR here, while pixels read back are 0xRRGGBB: the default 0x0000FF is red
// and is found on the canvas as 0xFF0000. The default duration of -1 keeps the label from
// expiring.
VLQ_VMR_LABEL_LAYER Label(int32_t id, uint32_t z, uint32_t colour = 0x0000FF, int32_t duration = -1) {
  VLQ_VMR_LABEL_LAYER r{};
  r.dwKind = 1;
  r.dwId = id;
  r.dwCreate = 1;
  r.dwZOrder = z;
  r.pText = u"MM";
  r.dwTextColor = colour;  // text and background alike: one colour box
  r.dwBackgroundColor = colour;
  // Opaque, so a test may sample any point of the box without knowing where the glyphs lie.
  r.dwBackgroundTransparency = 0;
  r.x0 = 10, r.y0 = 10;
  r.dwAlignment = 1;
  r.dwDuration = duration;
  return r;
}

// The longest duration makes the text stand still, so its place does not depend on the time given
// to Compose. Fields not set here stay zero, the outline width and the transparencies among them.
VLQ_VMR_TEXT_LAYER Text(int32_t id, uint32_t z) {
  VLQ_VMR_TEXT_LAYER r{};
  r.dwKind = 1;
  r.dwId = id;
  r.dwCreate = 1;
  r.dwZOrder = z;
  r.pText = u"T";
  r.dwDuration = 0xFFFFFFFFu;
  return r;
}

VLQ_VMR_VIDEO_LAYER Video(int32_t id, uint32_t z, int32_t w, int32_t h, int32_t format = VMR_INPUT_RGB32) {
  VLQ_VMR_VIDEO_LAYER r{};
  r.dwKind = 1;
  r.dwId = id;
  r.dwCreate = 1;
  r.dwZOrder = z;
  r.dwWidth = w;
  r.dwHeight = h;
  r.dwFormat = format;
  // Bytes in a row of the first plane: 8 pixels give 32 for RGB32, 24 for RGB24, 16 for YUY2 and 8
  // for NV12. Formats not named take two bytes a pixel.
  r.dwStride = format == VMR_INPUT_RGB32 || format == VMR_INPUT_ARGB32 ? w * 4
               : format == VMR_INPUT_RGB24                            ? w * 3
               : format == VMR_INPUT_YUY2                             ? w * 2
               : format == VMR_INPUT_NV12                             ? w
                                                                      : w * 2;
  r.dwMatrix = format == VMR_INPUT_RGB32 || format == VMR_INPUT_ARGB32 || format == VMR_INPUT_RGB24 ? 6 : 0;
  return r;
}

template <class R>
R Removal(R r) {
  // The record was passed by value, so the caller's copy still adds the layer. A removal goes by
  // id; the tests pass a z-order of 0 in it, which would be refused when adding.
  r.dwCreate = 0;
  return r;
}

class MixerTest : public velktest::RootTest {
 protected:
  void SetUp() override {
    // The cast reaches members the tests need beyond the interface, such as SlotOf, SlotFlags and
    // Presenter.
    mixer_.reset(static_cast<CVelkD3dOverlayMixerImp*>(vlqvmr::NewOverlayMixer()));
    ASSERT_TRUE(mixer_);
    const vlqvmr::VMR_CANVAS canvas{0, kW, kH, 2500, 0};
    ASSERT_EQ(mixer_->Initialize(&canvas), 0);
    // Initialize answers 0 even when no device could be made, so the device is checked on its own.
    ASSERT_NE(mixer_->Presenter()->m_device, nullptr);
  }
  // One composition on the canvas, read back as B,G,R,A (0xAARRGGBB).
  std::vector<uint32_t> Composed(int32_t* result = nullptr) {
    EXPECT_EQ(mixer_->SelectRenderTarget(1), 0);
    EXPECT_EQ(mixer_->ClearTarget(), 0);
    const int32_t r = mixer_->Compose(0, 0);
    // The answer is handed out instead of being expected to be 0: several tests want -1000 or -200
    // and still look at the pixels.
    if (result) *result = r;
    std::vector<uint32_t> px(size_t(kW) * kH);
    EXPECT_EQ(mixer_->ReadBack(reinterpret_cast<uint8_t*>(px.data()), kW * kH * 4, kW * 4, VMR_CAPTURE_BGRA), 0);
    return px;
  }
  // Drops alpha, so expected values are plain 0xRRGGBB. There is no range check: x must be below
  // 160 and y below 90.
  static uint32_t At(const std::vector<uint32_t>& px, int x, int y) { return px[size_t(y) * kW + x] & 0xFFFFFF; }
  // One RGB32 frame w x h of texel(x, y) pushed into the layer.
  template <class F>
  int32_t Push(int32_t id, int w, int h, F&& texel) {
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = texel(x, y);
    // Timestamps rise by 400000 with each push, 40 ms in 100 ns units. The call gets a pointer to
    // a copy, so whatever it writes there cannot disturb the fixture's count.
    time_ += 400000;
    int64_t t = time_;
    return mixer_->PushFrame(id, reinterpret_cast<const uint8_t*>(px.data()), int32_t(px.size() * 4), &t, 0);
  }
  int32_t AddVideo(const VLQ_VMR_VIDEO_LAYER& r) { return mixer_->SetLayer(VMR_LAYER_VIDEO, &r); }
  MixerPtr mixer_;
  int64_t time_ = 0;
};

// The table's rules, one step after another on one mixer.
TEST_F(MixerTest, LabelAndTextTableRules) {
  struct Step {
    const char* what;
    int32_t type;
    VLQ_VMR_LABEL_LAYER label;
    int32_t want;
  };
  auto& m = *mixer_;
  EXPECT_EQ(m.SetLayer(VMR_LAYER_LABEL, nullptr), -1) << "null record";
  auto zero = Label(0, 5);
  EXPECT_EQ(m.SetLayer(VMR_LAYER_LABEL, &zero), -2) << "id 0";
  auto other = Label(1, 5);
  EXPECT_EQ(m.SetLayer(9, &other), -4) << "unknown type";
  // 32 labels fill 16..47; the 33rd finds no slot.
  for (int i = 0; i < 32; ++i) {
    // Ids 100 to 131 take slots 16 to 47 in order, with z-orders 1000 to 1031; the steps below
    // rely on these numbers.
    auto r = Label(100 + i, uint32_t(1000 + i));
    ASSERT_EQ(m.SetLayer(VMR_LAYER_LABEL, &r), 0) << i;
    EXPECT_EQ(m.SlotOf(100 + i), 16 + i);
  }
  // The order matters. The table is full for the first step, and label 107 must go before the
  // z-order steps, or they would answer -4 for want of a slot instead of -7. Z-order 1003 belongs
  // to label 103.
  const Step steps[] = {
      {"a 33rd label", VMR_LAYER_LABEL, Label(200, 2000), -4},
      {"an id in use, as a text layer", VMR_LAYER_TEXT, Label(105, 2001), -6},
      {"remove an unknown id", VMR_LAYER_LABEL, Removal(Label(999, 1)), -2},
      {"remove label 107", VMR_LAYER_LABEL, Removal(Label(107, 0)), 0},
      {"a z-order in use: refused", VMR_LAYER_LABEL, Label(201, 1003), -7},
      {"z-order 0 while slots are free", VMR_LAYER_LABEL, Label(202, 0), -7},
      {"the freed slot taken again", VMR_LAYER_LABEL, Label(203, 3000), 0},
  };
  for (const Step& s : steps) {
    if (s.type == VMR_LAYER_TEXT) {
      // A text step borrows just the id and z-order of its label record, since the two kinds have
      // different record types.
      auto t = Text(s.label.dwId, s.label.dwZOrder);
      EXPECT_EQ(m.SetLayer(s.type, &t), s.want) << s.what;
    } else {
      EXPECT_EQ(m.SetLayer(s.type, &s.label), s.want) << s.what;
    }
  }
  EXPECT_EQ(m.SlotOf(107), -1);
  EXPECT_EQ(m.SlotOf(201), -1) << "-7 leaves the slot free";
  EXPECT_EQ(m.SlotOf(203), 23) << "removing 107 freed slot 23";
  // 32 labels, less 107, plus 203; the refused steps added nothing.
  EXPECT_EQ(m.LayerCount(), 32);
  // Text layers live in 48..303.
  auto t = Text(300, 4000);
  ASSERT_EQ(m.SetLayer(VMR_LAYER_TEXT, &t), 0);
  EXPECT_EQ(m.SlotOf(300), 48);
  EXPECT_EQ(m.LayerCount(), 33);
  // SetLayerZOrder: id 0, a z-order in use, 0 while slots are free, absent id.
  EXPECT_EQ(m.SetLayerZOrder(0, 77), -2);
  EXPECT_EQ(m.SetLayerZOrder(300, 1000), -7);
  EXPECT_EQ(m.SetLayerZOrder(300, 0), -7);
  EXPECT_EQ(m.SetLayerZOrder(555, 77), -2);
  // The same layer takes a free z-order, so the refusals above were due to the values and not to
  // the layer.
  EXPECT_EQ(m.SetLayerZOrder(300, 77), 0);
  // Calls for video layers only refuse the other kinds.
  EXPECT_EQ(m.SetLayerColorMode(300, 3, 0, 0), -1);
  EXPECT_EQ(m.SetLayerHdrToSdr(100, nullptr), -1);
  EXPECT_EQ(m.SetLayerBeautyFace(100, 1), -1);
  EXPECT_EQ(m.SetLayerBeautyLevel(300, 1, 5), -1);
  EXPECT_EQ(m.PushFrame(100, nullptr, 0, nullptr, 0), -1);
  EXPECT_EQ(m.PushFrameKeyed(300, 1, nullptr, 0), -1);
  EXPECT_EQ(m.PushFrame(0, nullptr, 0, nullptr, 0), -2);
  VLQ_VMR_LAYER_PARAM param{};
  EXPECT_EQ(m.SetLayerParam(100, 1, &param), -1) << "font for a label";
  EXPECT_EQ(m.SetLayerParam(300, 1, nullptr), -1);
  // The record is zeroed, so the font handle in it is null.
  EXPECT_EQ(m.SetLayerParam(300, 1, &param), -1) << "the text layer refuses a null font";
  EXPECT_EQ(m.SetLayerParam(300, 7, &param), -1);
  EXPECT_EQ(m.SetLayerRect(100, nullptr, nullptr), -1);
  // Removing by id shrinks the count.
  auto gone = Removal(Text(300, 0));
  EXPECT_EQ(m.SetLayer(VMR_LAYER_TEXT, &gone), 0);
  EXPECT_EQ(m.LayerCount(), 32);
}

TEST_F(MixerTest, ExpiredLabelDisappearsAtTheNextCompose) {
  auto& m = *mixer_;
  auto kept = Label(1, 10, 0x00FF00);
  // Added second, so it takes slot 17 after the kept label's 16, which the last check relies on.
  auto brief = Label(2, 20, 0x0000FF, 0);  // expires within its first second
  ASSERT_EQ(m.SetLayer(VMR_LAYER_LABEL, &kept), 0);
  ASSERT_EQ(m.SetLayer(VMR_LAYER_LABEL, &brief), 0);
  ASSERT_EQ(m.LayerCount(), 2);
  int32_t result = 0;
  const auto px = Composed(&result);
  // Compose answers for the layer it handled last. The kept label has the lower z-order and was
  // drawn before, so its success does not show in the answer.
  EXPECT_EQ(result, -1000) << "the last layer drawn expired";
  EXPECT_EQ(m.LayerCount(), 1);
  EXPECT_EQ(m.SlotOf(2), -1);
  EXPECT_EQ(At(px, 12, 12), 0x00FF00u) << "the kept label was drawn, the expired one not";
  // The expired label left the table during the first composition, so this one meets just the kept
  // label and answers 0.
  Composed(&result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(m.LayerCount(), 1);
  auto again = Label(3, 30);
  EXPECT_EQ(m.SetLayer(VMR_LAYER_LABEL, &again), 0);
  EXPECT_EQ(m.SlotOf(3), 17) << "the expired label's slot is free";
}

TEST_F(MixerTest, ComposeOrderFollowsZOrderNotSlots) {
  auto& m = *mixer_;
  // Red gets the lower slot and the higher z-order, so drawing by slot would leave blue on top and
  // fail the first check.
  auto red = Label(1, 50, 0x0000FF), blue = Label(2, 9, 0xFF0000);  // 0x00BBGGRR
  ASSERT_EQ(m.SetLayer(VMR_LAYER_LABEL, &red), 0);
  ASSERT_EQ(m.SetLayer(VMR_LAYER_LABEL, &blue), 0);
  auto px = Composed();
  EXPECT_EQ(At(px, 12, 12), 0xFF0000u) << "red has the higher z-order";
  EXPECT_EQ(At(px, 2, 2), 0x101010u) << "background outside the labels";
  ASSERT_EQ(m.SetLayerZOrder(2, 51), 0);
  px = Composed();
  EXPECT_EQ(At(px, 12, 12), 0x0000FFu) << "blue now lies above";
  // Moving the upper label uncovers the lower one where it stood.
  const RECT moved{60, 40, 0, 0};
  // A label takes its new corner from left and top and keeps its own size. The zeros for right and
  // bottom do not make it an inverted rectangle, as they would for a video layer.
  ASSERT_EQ(m.SetLayerRect(2, &moved, nullptr), 0);
  px = Composed();
  EXPECT_EQ(At(px, 12, 12), 0xFF0000u);
  EXPECT_EQ(At(px, 62, 42), 0x0000FFu);
}

TEST_F(MixerTest, VideoTableRulesAndSettings) {
  auto& m = *mixer_;
  auto eight = Video(1, 1, 8, 8);
  eight.dwFormat = 8;
  EXPECT_EQ(AddVideo(eight), -1) << "format 8";
  eight.dwFormat = 0;
  EXPECT_EQ(AddVideo(eight), -1) << "format 0";
  // Ids 10 to 25 take slots 0 to 15 with z-orders 100 to 115.
  for (int i = 0; i < 16; ++i) ASSERT_EQ(AddVideo(Video(10 + i, uint32_t(100 + i), 8, 8)), 0) << i;
  EXPECT_EQ(AddVideo(Video(40, 500, 8, 8)), -4) << "a 17th video layer";
  auto keyed = Video(41, 501, 8, 8);
  EXPECT_EQ(m.SetLayer(VMR_LAYER_KEYED, &keyed), -4) << "keyed layers share the 16 slots";
  auto removal = Removal(Video(12, 0, 8, 8));
  // Layer 12 held slot 2. The two refused adds that follow must leave that slot free for the keyed
  // layer.
  ASSERT_EQ(AddVideo(removal), 0);
  EXPECT_EQ(AddVideo(Video(42, 104, 8, 8)), -7) << "z-order of layer 14";
  EXPECT_EQ(AddVideo(Video(11, 600, 8, 8)), -6);
  ASSERT_EQ(m.SetLayer(VMR_LAYER_KEYED, &keyed), 0);
  EXPECT_EQ(m.SlotOf(41), 2) << "the freed slot, not left busy by the -7";
  EXPECT_EQ(m.LayerCount(), 16);
  const int32_t yuy2 = 13, rgb = 10;
  // A removal frees the id and the z-order at once, so 13 comes back as YUY2 with its old z-order
  // 103.
  ASSERT_EQ(AddVideo(Removal(Video(yuy2, 0, 8, 8))), 0);
  ASSERT_EQ(AddVideo(Video(yuy2, 103, 8, 8, VMR_INPUT_YUY2)), 0);
  // SlotFlags and VideoLayer take slot numbers, not ids, so the slots are looked up after the last
  // change to these layers.
  const int32_t rgbSlot = m.SlotOf(rgb), yuySlot = m.SlotOf(yuy2);

  // HDR records: kinds 1 to 3, another kind refused with the flag kept.
  VLQ_VMR_HDR_PARAM hdr{1, 300, 1, 2, 3, 1};
  ASSERT_EQ(m.SetLayerHdrToSdr(yuy2, &hdr), 0);
  EXPECT_TRUE(m.SlotFlags(yuySlot) & vlqvmr::kSlotHdr);
  hdr.dwKind = 4;
  // The refusal leaves the earlier setting in force: HDR stays on, which the next colour mode call
  // needs for its own refusal.
  EXPECT_EQ(m.SetLayerHdrToSdr(yuy2, &hdr), -1);
  EXPECT_TRUE(m.SlotFlags(yuySlot) & vlqvmr::kSlotHdr);
  // Shader keys: refused with HDR on, for YUY2 frames and for a YUV key on RGB.
  EXPECT_EQ(m.SetLayerColorMode(yuy2, 3, 0x808080, 0x101010), -1);
  // A null record turns HDR off. Without this step the next refusal could come from HDR and would
  // prove nothing about YUY2.
  ASSERT_EQ(m.SetLayerHdrToSdr(yuy2, nullptr), 0);
  EXPECT_FALSE(m.SlotFlags(yuySlot) & vlqvmr::kSlotHdr);
  EXPECT_EQ(m.SetLayerColorMode(yuy2, 3, 0x808080, 0x101010), -1) << "YUY2 draw format";
  EXPECT_EQ(m.SetLayerColorMode(rgb, 0x13, 0x808080, 0x101010), -1) << "YUV key on RGB";
  ASSERT_EQ(m.SetLayerColorMode(rgb, 3, 0x808080, 0x101010), 0);
  EXPECT_TRUE(m.SlotFlags(rgbSlot) & vlqvmr::kSlotShaderKey);
  // The rule works one way: HDR may be switched on over a shader key already set, but a shader key
  // is refused while HDR is on. The assignment yields hdr itself, so its address is valid.
  ASSERT_EQ(m.SetLayerHdrToSdr(rgb, &(hdr = {2, 200, 130, 120, 60, 1})), 0);
  EXPECT_EQ(m.SetLayerColorMode(rgb, 3, 0x808080, 0x101010), -1) << "HDR on";
  // Mode 1 clears the key and is accepted with HDR still on, as is mode 2 below.
  ASSERT_EQ(m.SetLayerColorMode(rgb, 1, 0, 0), 0);
  EXPECT_FALSE(m.SlotFlags(rgbSlot) & vlqvmr::kSlotShaderKey);
  ASSERT_EQ(m.SetLayerColorMode(rgb, 2, 0x808080, 0x101010), 0);
  EXPECT_EQ(m.VideoLayer(rgbSlot)->m_drawFormat, 3) << "keyed on the CPU into B,G,R,A";
  EXPECT_EQ(m.SetLayerColorMode(rgb, 9, 0, 0), 0) << "other modes change nothing";
  EXPECT_EQ(m.VideoLayer(rgbSlot)->m_drawFormat, 3);

  // Mended: the beauty calls answer 0 once the value is stored.
  EXPECT_EQ(m.SetLayerBeautyFace(rgb, 1), 0);
  EXPECT_EQ(m.VideoLayer(rgbSlot)->m_beautyFace, 1);
  // The second argument picks the value: 1 the skin softening, 2 the whitening. Anything else
  // tested, here 3, is refused.
  EXPECT_EQ(m.SetLayerBeautyLevel(rgb, 1, 30), 0);
  EXPECT_EQ(m.SetLayerBeautyLevel(rgb, 2, 7), 0);
  EXPECT_EQ(m.VideoLayer(rgbSlot)->m_softenSkin, 30);
  EXPECT_EQ(m.VideoLayer(rgbSlot)->m_whiteLevel, 7);
  EXPECT_EQ(m.SetLayerBeautyLevel(rgb, 3, 7), -1);

  // Layer parameters: colour correction; keys and quads for keyed layers only.
  VLQ_VMR_LAYER_PARAM param{};
  const int32_t cc[4] = {10, -20, 30, 40};
  // Parameter 2 reads four integers from the union; the check on the second one shows that order
  // and sign survive.
  std::memcpy(param.u.color.dwColorCorrection, cc, sizeof cc);
  ASSERT_EQ(m.SetLayerParam(rgb, 2, &param), 0);
  EXPECT_EQ(m.VideoLayer(rgbSlot)->m_colourCorrection[1], -20);
  EXPECT_EQ(m.SetLayerParam(rgb, 3, &param), -1) << "rotation of a plain layer";
  const VLQ_VMR_QUAD quad{0, 0, 7, 7, 0, 0, 0};
  param = {};
  // Key 5 and a list of one quad. The key is stored along with the list, as the check on m_key
  // shows.
  param.u.quads = {0, 5, 1, &quad};
  EXPECT_EQ(m.SetLayerParam(rgb, 4, &param), -1) << "quads of a plain layer";
  const int32_t keyedSlot = m.SlotOf(41);
  ASSERT_EQ(m.SetLayerParam(41, 4, &param), 0);
  EXPECT_EQ(m.VideoLayer(keyedSlot)->m_key, 5);
  EXPECT_TRUE(m.SlotFlags(keyedSlot) & vlqvmr::kSlotGeometry);
  // Mended: a negative count and a list too long to keep are refused.
  param.u.quads.dwQuadCount = -1;
  EXPECT_EQ(m.SetLayerParam(41, 4, &param), -1);
  // There is one quad behind the pointer, so the count has to be refused before the list is read.
  param.u.quads.dwQuadCount = INT32_MAX;
  EXPECT_EQ(m.SetLayerParam(41, 4, &param), -100);
  EXPECT_EQ(m.VideoLayer(keyedSlot)->m_quads.size(), 1u) << "the old list stays";
  // Rotation and quads share the union's storage, so it is cleared before the other member is
  // filled.
  param = {};
  param.u.rotation.dwKey = 9;
  param.u.rotation.nAngle = 90;
  ASSERT_EQ(m.SetLayerParam(41, 3, &param), 0);
  EXPECT_EQ(m.VideoLayer(keyedSlot)->m_key, 9);
  EXPECT_EQ(m.SetLayerAlpha(rgb, 250, 0), 0);
  EXPECT_EQ(m.VideoLayer(rgbSlot)->m_transparency, 100) << "above 100 counts as 100";
  const uint8_t shortFrame[16] = {};
  // An 8x8 RGB32 frame needs 8 * 4 * 8 = 256 bytes; 16 are given.
  EXPECT_EQ(m.PushFrameKeyed(41, 9, shortFrame, 16), -3) << "the keyed push, a short frame";
}

uint32_t Solid(uint32_t c) { return 0xFF000000u | c; }

TEST_F(MixerTest, VideoLayersComposeInZOrder) {
  auto& m = *mixer_;
  ASSERT_EQ(AddVideo(Video(1, 40, 32, 32)), 0);
  ASSERT_EQ(AddVideo(Video(2, 30, 32, 32)), 0);
  // Right and bottom belong to the rectangle: 47 - 16 + 1 = 32, so the frame is drawn at its own
  // size. The layers overlap in 16..31, where (20, 20) lies; (40, 40) is in the second layer
  // alone.
  const RECT lower{16, 16, 47, 47};
  ASSERT_EQ(m.SetLayerRect(2, &lower, nullptr), 0);
  ASSERT_EQ(Push(1, 32, 32, [](int, int) { return Solid(0xFF0000); }), 0);
  ASSERT_EQ(Push(2, 32, 32, [](int, int) { return Solid(0x00FF00); }), 0);
  int32_t result = -1;
  auto px = Composed(&result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(At(px, 20, 20), 0xFF0000u) << "the higher z-order drawn last";
  EXPECT_EQ(At(px, 40, 40), 0x00FF00u);
  EXPECT_EQ(At(px, 60, 60), 0x101010u);
  ASSERT_EQ(m.SetLayerZOrder(2, 41), 0);
  // The layers show their current frames again.
  px = Composed();
  EXPECT_EQ(At(px, 20, 20), 0x00FF00u);
  EXPECT_EQ(At(px, 5, 5), 0xFF0000u);
  // A pure colour layer clears the whole target to its colour.
  VLQ_VMR_VIDEO_LAYER pure = Video(3, 20, 0, 0);
  pure.dwStride = 0;
  ASSERT_EQ(AddVideo(pure), 0);
  const uint32_t colour = 0x00336699;
  int64_t t = 0;
  // The frame of a pure colour layer is one 4-byte B,G,R,A value, not rows of pixels.
  ASSERT_EQ(m.PushFrame(3, reinterpret_cast<const uint8_t*>(&colour), 4, &t, 0), 0);
  px = Composed();
  EXPECT_EQ(At(px, 60, 60), 0x336699u);
  EXPECT_EQ(At(px, 20, 20), 0x00FF00u);
}

TEST_F(MixerTest, RectanglePartlyLeftDrawsItsVisiblePart) {
  auto& m = *mixer_;
  ASSERT_EQ(AddVideo(Video(1, 40, 64, 16)), 0);
  // Red encodes the source column as x * 4, so a canvas pixel tells which texel landed there: red
  // 128 means column 32.
  ASSERT_EQ(Push(1, 64, 16, [](int x, int) { return Solid(uint32_t(x * 4) << 16); }), 0);
  // 31 + 32 + 1 = 64 columns and 16 rows, the size of the frame, so nothing is scaled and canvas
  // column x shows source column x + 32. The tolerance of 8 allows for two texels of shift.
  const RECT left{-32, 10, 31, 25};
  ASSERT_EQ(m.SetLayerRect(1, &left, nullptr), 0);
  auto red = [](uint32_t p) { return int(p >> 16 & 0xFF); };
  auto px = Composed();
  for (int x = 0; x < 31; ++x) EXPECT_NEAR(red(At(px, x, 15)), (x + 32) * 4, 8) << "column " << x;
  EXPECT_EQ(At(px, 33, 15), 0x101010u) << "right of the rectangle";
  EXPECT_EQ(At(px, 5, 9), 0x101010u) << "above it";
  EXPECT_EQ(At(px, 5, 26), 0x101010u) << "below it";
  // Mirrored (bit 0x04 from the flags): the left part of the frame shows, reversed.
  ASSERT_EQ(m.SetLayerRectFlags(1, nullptr, 0x04), 0);
  EXPECT_EQ(m.SlotFlags(m.SlotOf(1)) & 0x1E, 0x04);
  px = Composed();
  for (int x = 0; x < 31; ++x) EXPECT_NEAR(red(At(px, x, 15)), (31 - x) * 4, 8) << "mirrored column " << x;
  // An empty or inverted rectangle draws nothing.
  const RECT inverted{40, 10, 20, 25};
  ASSERT_EQ(m.SetLayerRect(1, &inverted, nullptr), 0);
  px = Composed();
  EXPECT_EQ(At(px, 30, 15), 0x101010u);
}

TEST_F(MixerTest, KeyedLayerDrawsTheSelectedKey) {
  auto& m = *mixer_;
  auto keyed = Video(1, 40, 16, 16);
  ASSERT_EQ(m.SetLayer(VMR_LAYER_KEYED, &keyed), 0);
  std::vector<uint32_t> a(16 * 16, Solid(0x0000FF)), b(16 * 16, Solid(0xFFFF00));
  ASSERT_EQ(m.PushFrameKeyed(1, 1, reinterpret_cast<uint8_t*>(a.data()), 16 * 16 * 4), 0);
  ASSERT_EQ(m.PushFrameKeyed(1, 2, reinterpret_cast<uint8_t*>(b.data()), 16 * 16 * 4), 0);
  int32_t result = 0;
  Composed(&result);
  // Both keys have frames, yet the layer starts with key 0 selected, so the composition finds
  // nothing to draw.
  EXPECT_EQ(result, -200) << "key 0 has no frame";
  VLQ_VMR_LAYER_PARAM param{};
  param.u.rotation.dwKey = 2;
  ASSERT_EQ(m.SetLayerParam(1, 3, &param), 0);
  auto px = Composed(&result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(At(px, 8, 8), 0xFFFF00u);
  // Going back to key 1 needs no new push: frames of different keys are kept side by side.
  param.u.rotation.dwKey = 1;
  ASSERT_EQ(m.SetLayerParam(1, 3, &param), 0);
  px = Composed();
  EXPECT_EQ(At(px, 8, 8), 0x0000FFu);
  EXPECT_EQ(At(px, 20, 8), 0x101010u);
}

TEST_F(MixerTest, VideoLayerSurvivesTheRebuild) {
  auto& m = *mixer_;
  ASSERT_EQ(AddVideo(Video(1, 40, 32, 32)), 0);
  ASSERT_EQ(Push(1, 32, 32, [](int, int) { return Solid(0x0000FF); }), 0);
  WindowPtr window(CreateWindowExW(0, u"STATIC", u"mixer", 0, 0, 0, kW, kH, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(window);
  // A new window brings a new device. The layer keeps its id and settings but loses its frames, so
  // Compose answers -200 until a new push.
  ASSERT_EQ(m.SetWindow(window.get()), 0);
  int32_t result = 0;
  Composed(&result);
  EXPECT_EQ(result, -200) << "the queue went with the old device";
  ASSERT_EQ(Push(1, 32, 32, [](int, int) { return Solid(0x00FF00); }), 0);
  const auto px = Composed(&result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(At(px, 10, 10), 0x00FF00u);
  EXPECT_EQ(m.FlushVideoLayers(), 0);
}

// Pushes run under the push lock alone: a layer removed and added again
// while another thread pushes into it is never used after it was freed.
TEST_F(MixerTest, PushesMeetRemovalsAndCompositions) {
  auto& m = *mixer_;
  ASSERT_EQ(AddVideo(Video(1, 40, 32, 32)), 0);
  std::vector<uint32_t> frame(32 * 32, Solid(0x00FF00));
  // The pusher alone writes this while it runs; the test reads it after the join, so it needs no
  // lock.
  std::vector<int32_t> results;
  std::atomic<bool> done{false};
  // Captures locals by reference, so the thread must be joined before the test returns. The checks
  // until then are EXPECT and not ASSERT, because an early return would destroy a joinable thread
  // and end the program.
  std::thread pusher([&] {
    int64_t t = 0;
    while (!done.load()) {
      t += 400000;
      int64_t moved = t;
      results.push_back(m.PushFrame(1, reinterpret_cast<uint8_t*>(frame.data()), 32 * 32 * 4, &moved, 0));
    }
  });
  for (int i = 0; i < 300; ++i) {
    // A label that has had its time: the composition removes it while
    // the pusher looks ids up.
    auto expired = Label(2, 50, 0x0000FF, 0);
    EXPECT_EQ(m.SetLayer(VMR_LAYER_LABEL, &expired), 0);
    // The answer is left unchecked: it depends on whether the pusher has already given the video
    // layer a frame.
    m.Compose(0, 0);
    EXPECT_EQ(m.SetLayerZOrder(2, 51), -2) << "expired";
    EXPECT_EQ(AddVideo(Removal(Video(1, 0, 32, 32))), 0);
    EXPECT_EQ(AddVideo(Video(1, 40, 32, 32)), 0);
    // Rounds 7, 27, 47 and so on set mode 2, rounds 17, 37, 57 mode 3, so both kinds of keying are
    // switched on while pushes run.
    if (i % 10 == 7) {
      EXPECT_EQ(m.SetLayerColorMode(1, 2 + (i / 10) % 2, 0x808080, 0x101010), 0);
    }
  }
  done = true;
  pusher.join();
  // A push may meet the layer between removal and adding, when its id is unknown and the answer is
  // -2.
  for (int32_t r : results) EXPECT_TRUE(r == 0 || r == -4 || r == -2) << r;
}

// Mended: a one-pixel canvas draws nothing instead of dividing by zero.
TEST(MixerOnePixel, CanvasDrawsNothing) {
  // These tests have no fixture, so they set up the root themselves. Declared first, it outlives
  // the mixers made in the loop.
  velktest::TempRoot root;
  for (const auto& size : {std::pair{1, 1}, std::pair{1, 8}, std::pair{8, 1}}) {
    MixerPtr m(static_cast<CVelkD3dOverlayMixerImp*>(vlqvmr::NewOverlayMixer()));
    const vlqvmr::VMR_CANVAS canvas{0, size.first, size.second, 2500, 0};
    ASSERT_EQ(m->Initialize(&canvas), 0);
    ASSERT_NE(m->Presenter()->m_device, nullptr);
    auto label = Label(1, 10);
    // Moved to the corner so that the label covers the canvas; at its usual 10, 10 it would miss
    // it and prove nothing.
    label.x0 = label.y0 = 0;
    ASSERT_EQ(m->SetLayer(VMR_LAYER_LABEL, &label), 0);
    auto video = Video(2, 20, size.first, size.second);
    video.dwStride = 32;  // a 4-byte frame would make a pure colour layer
    ASSERT_EQ(m->SetLayer(VMR_LAYER_VIDEO, &video), 0) << size.first << "x" << size.second;
    // White, so a pixel drawn from it would differ from the background 0x101010.
    std::vector<uint8_t> frame(size_t(video.dwStride) * size.second, 0xFF);
    int64_t t = 400000;
    ASSERT_EQ(m->PushFrame(2, frame.data(), int32_t(frame.size()), &t, 0), 0);
    ASSERT_EQ(m->SelectRenderTarget(1), 0);
    ASSERT_EQ(m->ClearTarget(), 0);
    m->Compose(t, 0);
    std::vector<uint32_t> px(size_t(size.first) * size.second);
    ASSERT_EQ(m->ReadBack(reinterpret_cast<uint8_t*>(px.data()), int32_t(px.size() * 4), size.first * 4,
                          VMR_CAPTURE_BGRA),
              0);
    for (uint32_t p : px) EXPECT_EQ(p & 0xFFFFFF, 0x101010u) << size.first << "x" << size.second;
  }
}

TEST_F(MixerTest, TextLayerDrawsAtItsPositionWithinItsRegion) {
  auto& m = *mixer_;
  auto text = Text(1, 10);
  text.pText = u"MMMM";
  // One colour for text, background and outline makes the string a solid box, so the sampled
  // points need not hit a glyph.
  text.dwTextColor = text.dwBackgroundColor = text.dwOutlineColor = 0x00FF00;
  text.x0 = 10, text.y0 = 10;
  ASSERT_EQ(m.SetLayer(VMR_LAYER_TEXT, &text), 0);
  auto px = Composed();
  EXPECT_EQ(At(px, 12, 12), 0x00FF00u);
  EXPECT_EQ(At(px, 8, 8), 0x101010u);
  // A new position; the region's right edge cuts the string at column 89.
  const RECT dest{80, 40, 0, 0}, region{0, 0, 89, 0};
  ASSERT_EQ(m.SetLayerRect(1, &dest, &region), 0);
  px = Composed();
  EXPECT_EQ(At(px, 12, 12), 0x101010u);
  EXPECT_EQ(At(px, 82, 42), 0x00FF00u);
  EXPECT_EQ(At(px, 88, 42), 0x00FF00u);
  EXPECT_EQ(At(px, 91, 42), 0x101010u) << "outside the region";
}

TEST(MixerClip, RectanglesClipToTheCanvasWithTheirTextureCoordinates) {
  // Rectangles are left, top, right, bottom with the last two inclusive, and tex has the same
  // order. Partly left: -16..47 is 64 columns, 16 of them are cut, so tex starts at 16 / 64 =
  // 0.25; mirrored, the other end shrinks to 0.75.
  struct Case {
    const char* what;
    int32_t dest[4];
    uint32_t flags;
    int32_t w, h;
    bool draws;
    int32_t want[4];
    float tex[4];
  };
  constexpr uint32_t kMirror = vlqvmr::CVelkD3dPresenter::kMirror, kFlip = vlqvmr::CVelkD3dPresenter::kFlip;
  // Both sides: -32..95 is 128 wide, so the left cut gives 32 / 128 = 0.25. What remains, 0..95,
  // is 96 wide with 32 too many, hence 1 - 32 / 96. The int32 case has a width of 2^32, which a
  // 32-bit subtraction could not hold.
  const Case cases[] = {
      {"inside", {4, 2, 20, 9}, 0, 64, 16, true, {4, 2, 20, 9}, {0, 0, 1, 1}},
      {"partly left", {-16, 0, 47, 9}, 0, 64, 16, true, {0, 0, 47, 9}, {0.25f, 0, 1, 1}},
      {"partly left, mirrored", {-16, 0, 47, 9}, kMirror, 64, 16, true, {0, 0, 47, 9}, {0, 0, 0.75f, 1}},
      {"partly right", {32, 0, 95, 9}, 0, 64, 16, true, {32, 0, 63, 9}, {0, 0, 0.5f, 1}},
      {"both sides", {-32, 0, 95, 9}, 0, 64, 16, true, {0, 0, 63, 9}, {0.25f, 0, 1.f - 32.f / 96.f, 1}},
      {"above", {0, -4, 9, 11}, 0, 64, 16, true, {0, 0, 9, 11}, {0, 0.25f, 1, 1}},
      {"above, flipped", {0, -4, 9, 11}, kFlip, 64, 16, true, {0, 0, 9, 11}, {0, 0, 1, 0.75f}},
      {"below", {0, 8, 9, 23}, 0, 64, 16, true, {0, 8, 9, 15}, {0, 0, 1, 0.5f}},
      // The right side's share is taken of the rectangle already cut on the left.
      {"all of int32", {INT_MIN, 0, INT_MAX, 9}, 0, 64, 16, true, {0, 0, 63, 9}, {0.5f, 0, 0, 1}},
      {"empty", {10, 0, 9, 9}, 0, 64, 16, false, {}, {}},
      {"inverted", {10, 9, 20, 2}, 0, 64, 16, false, {}, {}},
      {"wholly left", {-20, 0, -5, 9}, 0, 64, 16, false, {}, {}},
      {"wholly below", {0, 16, 9, 30}, 0, 64, 16, false, {}, {}},
      {"one-pixel-wide canvas", {0, 0, 0, 9}, 0, 1, 16, false, {}, {}},
      {"one-pixel-high canvas", {0, 0, 9, 0}, 0, 64, 1, false, {}, {}},
  };
  for (const Case& c : cases) {
    int32_t d[4];
    // The clipping changes the rectangle and the coordinates in place, so it works on a copy and
    // the table stays constant.
    std::memcpy(d, c.dest, sizeof d);
    float t[4] = {0, 0, 1, 1};
    ASSERT_EQ(vlqvmr::ClipToCanvas(d, t, c.w, c.h, c.flags), c.draws) << c.what;
    // When nothing is to be drawn, the contents of d and t are not part of the contract tested
    // here.
    if (!c.draws) continue;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(d[i], c.want[i]) << c.what << " dest " << i;
      EXPECT_NEAR(t[i], c.tex[i], 1e-6) << c.what << " tex " << i;
    }
  }
}

TEST(MixerClip, ColourCodes) {
  struct Case {
    int32_t matrix, studio, want;
  };
  // Matrices 6 and 7 give codes from 0x100 up, and studio works differently for them: 6 without it
  // and 7 with it share 0x102, while the opposite pairs give 0x101 and 0x100.
  const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {2, 1, 3}, {4, 0, 4},
                        {6, 0, 0x102}, {7, 1, 0x102}, {6, 1, 0x101}, {7, 0, 0x100}};
  for (const Case& c : cases)
    EXPECT_EQ(vlqvmr::ColourCode(c.matrix, c.studio), c.want) << c.matrix << " studio " << c.studio;
}

TEST_F(MixerTest, SetWindowRebuildsOnlyForANewWindowAndSkipsOnePresent) {
  auto& m = *mixer_;
  auto label = Label(1, 10, 0x00FF00);
  ASSERT_EQ(m.SetLayer(VMR_LAYER_LABEL, &label), 0);
  ASSERT_NE(m.Presenter()->m_hiddenWindow, nullptr);
  // The mixer already runs on its hidden window, which is what a null window stands for, so
  // nothing changes.
  EXPECT_EQ(m.SetWindow(nullptr), 0);
  EXPECT_EQ(m.Rebuilt(), 0) << "same window: no rebuild";
  EXPECT_EQ(m.Present(), 0) << "hidden window: nothing is presented";
  WindowPtr window(CreateWindowExW(0, u"STATIC", u"mixer", 0, 0, 0, kW, kH, nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(window);
  ID3D10Device* before = m.Presenter()->m_device;
  // Holding a reference keeps the old device's address in use. Without it the new device could be
  // made at the same address and the comparison below would fail by chance.
  before->AddRef();
  ASSERT_EQ(m.SetWindow(window.get()), 0);
  EXPECT_EQ(m.Rebuilt(), 1);
  EXPECT_NE(m.Presenter()->m_device, before) << "a new device";
  before->Release();
  EXPECT_EQ(m.Presenter()->m_hiddenWindow, nullptr);
  const auto px = Composed();
  EXPECT_EQ(At(px, 12, 12), 0x00FF00u) << "the label's texture was made again";
  std::vector<BYTE> image(size_t(kW) * kH * 4);
  ASSERT_EQ(m.DrawCanvasToTarget(), 0);
  ASSERT_EQ(m.Present(), 0);
  // The skipped Present still answers 0, so the absence of an image is the sign of it. It also
  // resets the rebuilt mark, and the next draw and Present reach the window.
  EXPECT_FALSE(VelkDxgiPresentedImage(window.get(), nullptr, nullptr, image.data(), image.size()))
      << "the first Present after the rebuild is skipped";
  EXPECT_EQ(m.Rebuilt(), 0);
  ASSERT_EQ(m.DrawCanvasToTarget(), 0);
  ASSERT_EQ(m.Present(), 0);
  UINT w = 0, h = 0;
  EXPECT_TRUE(VelkDxgiPresentedImage(window.get(), &w, &h, image.data(), image.size()));
  EXPECT_EQ(w, UINT(kW));
  EXPECT_EQ(m.SetWindow(window.get()), 0);
  EXPECT_EQ(m.Rebuilt(), 0) << "the same window again";
  // ClearAndPresent shows the background.
  ASSERT_EQ(m.ClearAndPresent(), 0);
  ASSERT_TRUE(VelkDxgiPresentedImage(window.get(), nullptr, nullptr, image.data(), image.size()));
  EXPECT_EQ(image[0], 0x10);
}

TEST_F(MixerTest, CanvasCallsCheckTheirArguments) {
  auto& m = *mixer_;
  // The refusal leaves the running mixer as it was; the calls below still work on the fixture's
  // canvas.
  EXPECT_EQ(m.Initialize(nullptr), -1);
  std::vector<uint8_t> buf(size_t(kW) * kH * 4);
  EXPECT_EQ(m.ReadBack(buf.data(), kW * kH * 4 - 1, kW * 4, VMR_CAPTURE_BGRA), -3);
  // NV12 takes 160 * 90 * 3 / 2 = 21600 bytes; the 14400 given cover the luma plane alone.
  EXPECT_EQ(m.ReadBack(buf.data(), kW * kH, kW, VMR_CAPTURE_NV12_601), -3) << "NV12 has a chroma plane too";
  EXPECT_EQ(m.ReadBack(nullptr, 100, kW * 4, VMR_CAPTURE_BGRA), -1);
  void* data = nullptr;
  uint32_t pitch = 0;
  EXPECT_EQ(m.MapCanvas(nullptr, &pitch), -1);
  EXPECT_EQ(m.MapCanvas(&data, nullptr), -1);
  ASSERT_EQ(m.MapCanvas(&data, &pitch), 0);
  // Rows may be padded, so a reader has to step by pitch and not by 640.
  EXPECT_GE(pitch, uint32_t(kW * 4));
  EXPECT_EQ(m.UnmapCanvas(), 0);
  ID3D10Device* device = nullptr;
  ASSERT_EQ(m.GetDevice(&device), S_OK);
  EXPECT_EQ(device, m.Presenter()->m_device);
  // GetDevice hands out a reference of its own, which the caller must release.
  device->Release();
  EXPECT_EQ(m.GetDevice(nullptr), E_POINTER);
  // Same back-buffer size: the viewport at once; another: pending.
  EXPECT_EQ(m.SetTargetRect(1, 2, 30, 40, kW, kH), 0);
  EXPECT_EQ(m.Presenter()->m_outputViewport.TopLeftY, 2);
  EXPECT_EQ(m.Presenter()->m_outputViewport.Width, 30u);
  EXPECT_EQ(m.Presenter()->m_resizePending, 0);
  // A new back-buffer size is just noted here, with its width, and the resize is left pending.
  EXPECT_EQ(m.SetTargetRect(0, 0, 320, 180, 320, 180), 0);
  EXPECT_EQ(m.Presenter()->m_resizePending, 1);
  EXPECT_EQ(m.Presenter()->m_pendingWidth, 320);
  EXPECT_EQ(m.SetTargetRect(0, 0, -1, 10, 320, 180), -1);
  // Sync intervals above 1 are brought down to 1, not refused.
  EXPECT_EQ(m.SetVSync(5), 0);
  EXPECT_EQ(m.Presenter()->m_syncInterval, 1u);
  EXPECT_EQ(m.SetSampler(2), 0);
  EXPECT_EQ(m.Presenter()->m_samplerPass, 2u);
  EXPECT_EQ(m.FlushVideoLayers(), 0);
  // A mixer whose device could not be made still answers.
  MixerPtr failed(static_cast<CVelkD3dOverlayMixerImp*>(vlqvmr::NewOverlayMixer()));
  // A canvas of 0 x 0 is what keeps the device from being made. Initialize still answers 0, so
  // callers learn of it from GetDevice or from Compose.
  const vlqvmr::VMR_CANVAS none{0, 0, 0, 2500, 0};
  EXPECT_EQ(failed->Initialize(&none), 0);
  EXPECT_EQ(failed->GetDevice(&device), E_FAIL);
  EXPECT_EQ(failed->ClearTarget(), 0);
  auto label = Label(1, 10);
  EXPECT_EQ(failed->SetLayer(VMR_LAYER_LABEL, &label), 0) << "a label without a texture";
  EXPECT_EQ(failed->Compose(0, 0), -200);
  EXPECT_EQ(failed->Present(), 0);
}

}  // namespace
