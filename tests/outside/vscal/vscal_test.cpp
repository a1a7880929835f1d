// The scaling library as the capture library and the pause filter use it:
// loaded by file name, created through either factory, configured the way
// each caller does, its frames compared byte for byte with libswscale's.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testing.h"
#include "velk_vscal.h"
#include "windows.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using CreateFn = IVelkVideoScalingProcessor* (*)(int32_t);
using CreatePairFn = IVelkVideoScalingProcessor* (*)();
using DeleteFn = int32_t (*)(IVelkVideoScalingProcessor*);

// Each test loads the library anew and finds its three exports by name, so nothing here links
// against it. A processor has to be released or deleted inside the test body, because TearDown
// gives up the library that holds its code.
class VscalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = LoadLibraryW(reinterpret_cast<LPCWSTR>(VLQ_VSCAL_LIBRARY_NAME));
    // A fatal failure here skips the test body but not TearDown, which is why TearDown checks lib_
    // before freeing it.
    ASSERT_NE(lib_, nullptr);
    create_ = reinterpret_cast<CreateFn>(GetProcAddress(lib_, "CreateVideoProcessor"));
    create_pair_ = reinterpret_cast<CreatePairFn>(GetProcAddress(lib_, "VelkCreateVideoScalingProcessor"));
    delete_ = reinterpret_cast<DeleteFn>(GetProcAddress(lib_, "VelkDeleteVideoScalingProcessor"));
    ASSERT_TRUE(create_ && create_pair_ && delete_);
  }
  void TearDown() override {
    if (lib_) FreeLibrary(lib_);
  }

  // Configured as the capture library does: the six-value output record,
  // the seven-value method record, no Initialize.
  IVelkVideoScalingProcessor* CaptureStyle(uint32_t w, uint32_t h, uint32_t method = VLQ_VSCAL_METHOD_BICUBIC) {
    // The checks in this helper are EXPECT because gtest's ASSERT macros need a function returning
    // void. The caller owns the returned processor and must release it; the input size is still
    // unset at this point.
    IVelkVideoScalingProcessor* p = create_(0);
    EXPECT_NE(p, nullptr);
    const uint32_t size[6] = {w, h, w, h, w, h};
    EXPECT_EQ(VLQ_VSCAL_OK, p->SetProperty(VLQ_VSCAL_PROP_OUTPUT_SIZE, size));
    // The array has the layout of VLQ_VSCAL_METHOD. The third value may be 100 but not 101, as
    // BadArgumentsAreRefused shows.
    const uint32_t m[7] = {method, 0, 100, 0, 0, 0, 0};
    EXPECT_EQ(VLQ_VSCAL_OK, p->SetProperty(VLQ_VSCAL_PROP_METHOD, m));
    return p;
  }

  HMODULE lib_ = nullptr;
  CreateFn create_ = nullptr;
  CreatePairFn create_pair_ = nullptr;
  DeleteFn delete_ = nullptr;
};

// A YUY2 picture with gradients and fine detail, `stride` bytes per line;
// the padding past width x 2 is filled with a marker.
std::vector<uint8_t> Picture(int w, int h, int stride) {
  std::vector<uint8_t> v(size_t(stride) * h, 0xEE);
  // Here x counts bytes, not pixels, since YUY2 takes two bytes per pixel. The sum wraps at 256;
  // for x = 2, y = 1 it is 14 + 3 + 3 * 5 = 32. The XOR term adds the fine detail that makes a
  // different filter show up in the output.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * 2; ++x) v[size_t(y) * stride + x] = uint8_t((x * 7 + y * 3 + ((x ^ y) & 0x1F) * 5) & 0xFF);
  return v;
}

// Scales the whole picture as a single slice with a context made for this call alone, so no state
// carries over from one reference frame to the next. The result is tightly packed at dw * 2 bytes
// per line, whatever the stride of the source.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& src, int sw, int sh, int sstride, int dw, int dh, int flags) {
  std::vector<uint8_t> out(size_t(dw) * 2 * dh);
  SwsContext* c = sws_getContext(sw, sh, AV_PIX_FMT_YUYV422, dw, dh, AV_PIX_FMT_YUYV422, flags, nullptr, nullptr, nullptr);
  EXPECT_NE(c, nullptr);
  // libswscale takes arrays of four planes. Packed YUYV422 uses only the first, and the
  // initializer leaves the others null or zero.
  const uint8_t* s[4] = {src.data()};
  int ss[4] = {sstride};
  uint8_t* d[4] = {out.data()};
  int ds[4] = {dw * 2};
  sws_scale(c, s, ss, 0, sh, d, ds);
  sws_freeContext(c);
  return out;
}

// The scaled lines of a frame written with `stride` bytes per line.
std::vector<uint8_t> Lines(const std::vector<uint8_t>& buf, int w, int h, int stride) {
  std::vector<uint8_t> out;
  // Dropping the padding gives the same tight layout as Reference, so the two vectors can be
  // compared whole.
  for (int y = 0; y < h; ++y) out.insert(out.end(), buf.begin() + ptrdiff_t(y) * stride, buf.begin() + ptrdiff_t(y) * stride + w * 2);
  return out;
}

// The fields method and flags name the same filter for the two sides, the library and libswscale.
// A new case must change them together or the frames will differ.
struct ScaleCase {
  int sw, sh, dw, dh;
  uint32_t method;
  int flags;
  int src_pad, dst_pad;  // bytes past width x 2 on each line
};

TEST_F(VscalTest, CaptureCallerFramesEqualLibswscale) {
  // The paddings make strides that are not simply width * 2: the Lanczos case reads lines of 640 *
  // 2 + 6 = 1286 bytes and writes lines of 352 * 2 + 2 = 706.
  const ScaleCase cases[] = {
      {3840, 2160, 1920, 1080, VLQ_VSCAL_METHOD_BICUBIC, SWS_BICUBIC, 0, 0},
      {2048, 1080, 1920, 1080, VLQ_VSCAL_METHOD_BICUBIC, SWS_BICUBIC, 64, 0},
      {640, 360, 320, 180, VLQ_VSCAL_METHOD_BILINEAR, SWS_BILINEAR, 0, 32},
      {640, 360, 352, 288, VLQ_VSCAL_METHOD_LANCZOS, SWS_LANCZOS, 6, 2},
      {320, 240, 640, 480, VLQ_VSCAL_METHOD_POINT, SWS_POINT, 0, 0},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " method " << std::hex << c.method);
    IVelkVideoScalingProcessor* p = CaptureStyle(uint32_t(c.dw), uint32_t(c.dh), c.method);
    const int sstride = c.sw * 2 + c.src_pad, dstride = c.dw * 2 + c.dst_pad;
    const std::vector<uint8_t> src = Picture(c.sw, c.sh, sstride);
    std::vector<uint8_t> dst(size_t(dstride) * c.dh, 0x5A);
    ASSERT_EQ(VLQ_VSCAL_OK, p->SetInputSize(c.sw, c.sh));
    ASSERT_EQ(VLQ_VSCAL_OK, p->Scale(src.data(), dst.data(), sstride, dstride));
    // EXPECT_TRUE over == keeps a mismatch from printing both vectors; the first case alone
    // compares 1920 * 2 * 1080 = 4147200 bytes.
    EXPECT_TRUE(Lines(dst, c.dw, c.dh, dstride) == Reference(src, c.sw, c.sh, sstride, c.dw, c.dh, c.flags));
    // With no destination padding the condition is false at once. Otherwise each byte past the
    // scaled width must still hold the 0x5A that dst was filled with.
    for (int y = 0; y < c.dh && c.dst_pad; ++y)
      for (int x = c.dw * 2; x < dstride; ++x) ASSERT_EQ(0x5A, dst[size_t(y) * dstride + x]) << "padding written";
    EXPECT_EQ(VLQ_VSCAL_OK, p->Release());
  }
}

TEST_F(VscalTest, PauseFilterCallerFramesEqualLibswscale) {
  IVelkVideoScalingProcessor* p = create_pair_();
  ASSERT_NE(p, nullptr);
  // The filter sets the input size first and reads the output size before
  // it has set one.
  ASSERT_EQ(VLQ_VSCAL_OK, p->SetInputSize(1920, 1080));
  // The sevens show that GetProperty really writes zeros for an unset size rather than leaving the
  // record alone.
  VLQ_VSCAL_OUTPUT_SIZE size{7, 7};
  ASSERT_EQ(VLQ_VSCAL_OK, p->GetProperty(VLQ_VSCAL_PROP_OUTPUT_SIZE, &size));
  EXPECT_EQ(0u, size.dwWidth);
  EXPECT_EQ(0u, size.dwHeight);
  size = {854, 480};
  ASSERT_EQ(VLQ_VSCAL_OK, p->SetProperty(VLQ_VSCAL_PROP_OUTPUT_SIZE, &size));
  // Initialize comes after both sizes, since it answers VLQ_VSCAL_E_NOTREADY without them.
  ASSERT_EQ(VLQ_VSCAL_OK, p->Initialize());
  VLQ_VSCAL_OUTPUT_SIZE back{};
  ASSERT_EQ(VLQ_VSCAL_OK, p->GetProperty(VLQ_VSCAL_PROP_OUTPUT_SIZE, &back));
  EXPECT_EQ(854u, back.dwWidth);
  EXPECT_EQ(480u, back.dwHeight);

  const std::vector<uint8_t> src = Picture(1920, 1080, 3840);
  const std::vector<uint8_t> want = Reference(src, 1920, 1080, 3840, 854, 480, SWS_BICUBIC);
  std::vector<uint8_t> dst(854 * 2 * 480);
  // The second pass scales the same picture with whatever state the first one left, and must give
  // the same bytes. It also brings the frame count to 2.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(VLQ_VSCAL_OK, p->Scale(src.data(), dst.data(), 3840, 854 * 2));
    EXPECT_TRUE(dst == want);
  }
  uint64_t frames = 0;
  ASSERT_EQ(VLQ_VSCAL_OK, p->GetFrameCount(&frames));
  EXPECT_EQ(2u, frames);
  EXPECT_EQ(VLQ_VSCAL_OK, delete_(p));
  EXPECT_EQ(VLQ_VSCAL_E_INVALIDARG, delete_(nullptr));
}

// The capture library sets the input size before every frame; a new size
// takes effect at once, and a negative height is its magnitude.
TEST_F(VscalTest, InputSizeChangesBetweenFrames) {
  IVelkVideoScalingProcessor* p = CaptureStyle(160, 90);
  std::vector<uint8_t> dst(160 * 2 * 90);
  // The last entry repeats the first, so returning to an earlier size is tested too. For the
  // middle one -180 goes in, 180 is read back, and the picture is scaled as 180 lines.
  for (auto [w, h] : {std::pair{640, 360}, std::pair{320, -180}, std::pair{640, 360}}) {
    const int ah = h < 0 ? -h : h;
    const std::vector<uint8_t> src = Picture(w, ah, w * 2);
    ASSERT_EQ(VLQ_VSCAL_OK, p->SetInputSize(w, h));
    int32_t gw = 0, gh = 0;
    ASSERT_EQ(VLQ_VSCAL_OK, p->GetInputSize(&gw, &gh));
    EXPECT_EQ(w, gw);
    EXPECT_EQ(ah, gh);
    ASSERT_EQ(VLQ_VSCAL_OK, p->Scale(src.data(), dst.data(), w * 2, 320));
    EXPECT_TRUE(dst == Reference(src, w, ah, w * 2, 160, 90, SWS_BICUBIC)) << w << "x" << h;
  }
  p->Release();
}

TEST_F(VscalTest, PropertiesReadBackAsSet) {
  IVelkVideoScalingProcessor* p = create_pair_();
  VLQ_VSCAL_METHOD m{};
  ASSERT_EQ(VLQ_VSCAL_OK, p->GetProperty(VLQ_VSCAL_PROP_METHOD, &m));
  // These are the values of a new processor, read before any method has been set.
  EXPECT_EQ(uint32_t(VLQ_VSCAL_METHOD_BICUBIC), m.dwMethod);
  EXPECT_EQ(100u, m.dwSharpness);
  const VLQ_VSCAL_METHOD set{VLQ_VSCAL_METHOD_LANCZOS, 0, 40, {0, 0, 0, 0}};
  ASSERT_EQ(VLQ_VSCAL_OK, p->SetProperty(VLQ_VSCAL_PROP_METHOD, &set));
  ASSERT_EQ(VLQ_VSCAL_OK, p->GetProperty(VLQ_VSCAL_PROP_METHOD, &m));
  // Comparing the whole record also covers the four trailing values, not just the method and the
  // sharpness.
  EXPECT_EQ(0, std::memcmp(&set, &m, sizeof m));

  const uint32_t six[6] = {1280, 720, 1, 2, 3, 4};
  ASSERT_EQ(VLQ_VSCAL_OK, p->SetProperty(VLQ_VSCAL_PROP_OUTPUT_SIZE, six));
  // Only the first two values are read and filled back.
  uint32_t back[3] = {0, 0, 0xABCD};
  ASSERT_EQ(VLQ_VSCAL_OK, p->GetProperty(VLQ_VSCAL_PROP_OUTPUT_SIZE, back));
  EXPECT_EQ(1280u, back[0]);
  EXPECT_EQ(720u, back[1]);
  EXPECT_EQ(0xABCDu, back[2]);
  int32_t w = 0, h = 0;
  ASSERT_EQ(VLQ_VSCAL_OK, p->GetOutputSize(&w, &h));
  EXPECT_EQ(1280, w);
  EXPECT_EQ(720, h);

  // Reset forgets both sizes; the method stays.
  ASSERT_EQ(VLQ_VSCAL_OK, p->SetInputSize(1920, 1080));
  ASSERT_EQ(VLQ_VSCAL_OK, p->Reset());
  EXPECT_EQ(VLQ_VSCAL_E_NOTREADY, p->GetOutputSize(&w, &h));
  EXPECT_EQ(VLQ_VSCAL_E_NOTREADY, p->GetInputSize(&w, &h));
  ASSERT_EQ(VLQ_VSCAL_OK, p->GetProperty(VLQ_VSCAL_PROP_METHOD, &m));
  EXPECT_EQ(uint32_t(VLQ_VSCAL_METHOD_LANCZOS), m.dwMethod);
  delete_(p);
}

TEST_F(VscalTest, ScalingWithoutSizesIsNotReady) {
  IVelkVideoScalingProcessor* p = create_(0);
  std::vector<uint8_t> buf(64 * 64 * 2);
  EXPECT_EQ(VLQ_VSCAL_E_NOTREADY, p->Initialize());
  // Both strides are 128 = 64 * 2 and the buffer holds 64 such lines, so the missing sizes are the
  // reason for the refusal and not the arguments.
  EXPECT_EQ(VLQ_VSCAL_E_NOTREADY, p->Scale(buf.data(), buf.data(), 128, 128));
  ASSERT_EQ(VLQ_VSCAL_OK, p->SetInputSize(64, 64));
  EXPECT_EQ(VLQ_VSCAL_E_NOTREADY, p->Scale(buf.data(), buf.data(), 128, 128));
  // Reset drops the input size again, so that the next attempt has an output size only.
  ASSERT_EQ(VLQ_VSCAL_OK, p->Reset());
  const VLQ_VSCAL_OUTPUT_SIZE size{32, 32};
  ASSERT_EQ(VLQ_VSCAL_OK, p->SetProperty(VLQ_VSCAL_PROP_OUTPUT_SIZE, &size));
  EXPECT_EQ(VLQ_VSCAL_E_NOTREADY, p->Scale(buf.data(), buf.data(), 128, 128));
  // Starting from 1 shows that the count is written; the three refused calls to Scale must not
  // have raised it.
  uint64_t frames = 1;
  ASSERT_EQ(VLQ_VSCAL_OK, p->GetFrameCount(&frames));
  EXPECT_EQ(0u, frames);
  p->Release();
}

TEST_F(VscalTest, BadArgumentsAreRefused) {
  IVelkVideoScalingProcessor* p = CaptureStyle(320, 240);
  // The entries cover zero, an odd width, a negative width and sizes that are too large. 16386 is
  // even, so it can only be refused for its magnitude.
  struct { int32_t w, h; } bad_sizes[] = {{0, 240}, {321, 240}, {320, 0}, {-320, 240}, {16386, 240}, {320, 20000}};
  for (auto s : bad_sizes) {
    EXPECT_EQ(VLQ_VSCAL_E_INVALIDARG, p->SetInputSize(s.w, s.h)) << s.w << "x" << s.h;
    // The output record is unsigned, so a negative size cannot be expressed in it: -320 would
    // arrive as 4294966976.
    if (s.w >= 0 && s.h >= 0) {
      const VLQ_VSCAL_OUTPUT_SIZE o{uint32_t(s.w), uint32_t(s.h)};
      EXPECT_EQ(VLQ_VSCAL_E_INVALIDARG, p->SetProperty(VLQ_VSCAL_PROP_OUTPUT_SIZE, &o)) << s.w << "x" << s.h;
    }
  }
  const VLQ_VSCAL_METHOD bad_methods[] = {{0, 0, 100, {}}, {VLQ_VSCAL_METHOD_POINT + 1, 0, 100, {}},
                                          {VLQ_VSCAL_METHOD_BICUBIC, 0, 101, {}}};
  for (const auto& m : bad_methods) EXPECT_EQ(VLQ_VSCAL_E_INVALIDARG, p->SetProperty(VLQ_VSCAL_PROP_METHOD, &m));
  uint32_t any[7] = {};
  EXPECT_EQ(VLQ_VSCAL_E_UNKNOWN_ID, p->SetProperty(0x20000003, any));
  EXPECT_EQ(VLQ_VSCAL_E_UNKNOWN_ID, p->GetProperty(0, any));
  EXPECT_EQ(VLQ_VSCAL_E_INVALIDARG, p->SetProperty(VLQ_VSCAL_PROP_OUTPUT_SIZE, nullptr));
  EXPECT_EQ(VLQ_VSCAL_E_INVALIDARG, p->GetProperty(VLQ_VSCAL_PROP_METHOD, nullptr));
  int32_t w;
  // One null pointer is enough for a refusal, even when the other is valid.
  EXPECT_EQ(VLQ_VSCAL_E_INVALIDARG, p->GetInputSize(&w, nullptr));
  EXPECT_EQ(VLQ_VSCAL_E_INVALIDARG, p->GetFrameCount(nullptr));

  // The refused values left the configuration as it was.
  ASSERT_EQ(VLQ_VSCAL_OK, p->SetInputSize(640, 480));
  std::vector<uint8_t> src = Picture(640, 480, 1280), dst(320 * 2 * 240);
  EXPECT_EQ(VLQ_VSCAL_E_INVALIDARG, p->Scale(nullptr, dst.data(), 1280, 640));
  EXPECT_EQ(VLQ_VSCAL_E_INVALIDARG, p->Scale(src.data(), nullptr, 1280, 640));
  // A line of the 640 wide input needs 1280 bytes and a line of the 320 wide output 640. Each
  // stride is tried two bytes short, then a negative source stride.
  EXPECT_EQ(VLQ_VSCAL_E_INVALIDARG, p->Scale(src.data(), dst.data(), 1278, 640));
  EXPECT_EQ(VLQ_VSCAL_E_INVALIDARG, p->Scale(src.data(), dst.data(), 1280, 638));
  EXPECT_EQ(VLQ_VSCAL_E_INVALIDARG, p->Scale(src.data(), dst.data(), -1280, 640));
  // The same call with sound arguments succeeds and still yields 320x240 bicubic, the
  // configuration from before the refusals.
  ASSERT_EQ(VLQ_VSCAL_OK, p->Scale(src.data(), dst.data(), 1280, 640));
  EXPECT_TRUE(dst == Reference(src, 640, 480, 1280, 320, 240, SWS_BICUBIC));
  p->Release();
}

}  // namespace
