// The Direct3D 10 presenter: its edge cases as a table of small canvases,
// the read-back formats against the kernels on the mapped canvas, the
// mended faults, and a failing device.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testing.h"
#include "vlqvmr_kernels.h"
#include "vlqvmr_presenter.h"

namespace {

using vlqvmr::CVelkD3dPresenter;

// At 64 by 16 the position codes fit a byte: x * 4 reaches 252 and y * 16 reaches 240. Both sides
// are even, which the 4:2:0 read-back cases need.
constexpr int kW = 64, kH = 16;
constexpr float kWhole[4] = {0, 0, 1, 1};

// Holds no presenter itself. The helpers take one as an argument, so a test can keep several alive
// at once.
class PresenterTest : public velktest::RootTest {
 protected:
  // The canvas as R,G,B,A rows.
  static std::vector<uint8_t> Canvas(CVelkD3dPresenter& p) {
    void* data = nullptr;
    uint32_t pitch = 0;
    std::vector<uint8_t> out;
    // A failed map gives an empty vector, not a canvas of zeros.
    if (p.MapCanvas(&data, &pitch) != 0) return out;
    for (int y = 0; y < p.m_videoHeight; ++y) {
      // The mapped rows may be wider than the picture, so each row is found by pitch but only
      // width * 4 bytes are copied. The result has no slack, and pixel x,y starts at (y * width +
      // x) * 4.
      const uint8_t* row = static_cast<uint8_t*>(data) + size_t(y) * pitch;
      out.insert(out.end(), row, row + p.m_videoWidth * 4);
    }
    // MapCanvas leaves the read-back texture mapped when it succeeds, so each successful call
    // needs this Unmap.
    p.m_readBack->Unmap(0);
    return out;
  }
  // A layer texture of B,G,R,A texels from a function of the pixel.
  template <class F>
  static ID3D10Texture2D* Layer(CVelkD3dPresenter& p, int w, int h, F&& texel) {
    // The caller owns the returned texture and must release it. A failed creation returns null; a
    // failed upload is only recorded as a test failure and the texture still comes back.
    ID3D10Texture2D* t = nullptr;
    if (FAILED(p.CreateLayerTexture(w, h, &t))) return nullptr;
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = texel(x, y);
    EXPECT_EQ(p.UploadTexture(t, reinterpret_cast<uint8_t*>(px.data()), w, h, w * 4, 0), 0);
    return t;
  }
  static uint32_t Px(const std::vector<uint8_t>& c, int w, int x, int y) {
    uint32_t v;
    std::memcpy(&v, &c[(size_t(y) * w + x) * 4], 4);
    return v;
  }
};

// Opaque B,G,R texel coding its position: R = x * 4, G = y * 16, B = 7.
uint32_t Coded(int x, int y) { return 0xFF000000u | uint32_t(x * 4) << 16 | uint32_t(y * 16) << 8 | 7u; }

TEST_F(PresenterTest, WithoutWindowTheDummyIsMadeAndNothingIsPresented) {
  CVelkD3dPresenter p;
  ASSERT_EQ(p.CreateDevice(kW / 2, kH, 0, nullptr), 0);
  // The first device was half as wide, so the window size checked below proves that the second
  // call took effect and did not keep the old dummy.
  ASSERT_EQ(p.CreateDevice(kW, kH, 0, nullptr), 0) << "again, without ReleaseDevice";
  ASSERT_NE(p.m_hiddenWindow, nullptr);
  RECT rc{};
  GetWindowRect(p.m_hiddenWindow, &rc);
  EXPECT_EQ(rc.right - rc.left, kW);
  EXPECT_EQ(rc.bottom - rc.top, kH);
  char16_t title[16] = {};
  GetWindowTextW(p.m_hiddenWindow, title, 16);
  EXPECT_EQ(std::u16string(title), u"D3DDummy");
  EXPECT_EQ(p.m_targetWidth, kW);
  EXPECT_EQ(p.DrawCanvasToTarget(), 0);
  EXPECT_EQ(p.ClearAndPresent(), 0);
  UINT w = 0, h = 0;
  // Both calls above answer 0 without a caller's window, so the missing image is what shows that
  // nothing was presented.
  EXPECT_FALSE(VelkDxgiPresentedImage(p.m_hiddenWindow, &w, &h, nullptr, 0));
  // The handle is kept because ReleaseDevice clears the member, and IsWindow needs the old value.
  HWND dummy = p.m_hiddenWindow;
  p.ReleaseDevice();
  EXPECT_FALSE(IsWindow(dummy));
  EXPECT_EQ(p.ClearTarget(), -1);
  EXPECT_EQ(p.WaitForGpu(), -1);
}

TEST_F(PresenterTest, DrawsOnTheCanvas) {
  CVelkD3dPresenter p;
  ASSERT_EQ(p.CreateDevice(kW, kH, 0, nullptr), 0);
  ID3D10Texture2D* tex = Layer(p, kW, kH, Coded);
  ASSERT_NE(tex, nullptr);
  // Right and bottom are inclusive: they name the last pixel, not one past it.
  const int32_t whole[4] = {0, 0, kW - 1, kH - 1};
  p.m_colourSpace = 258;
  p.m_sourceFormat = 2;
  auto draw = [&](uint32_t flags) {
    uint32_t black = 0;
    // With kClear the first argument is the address of a 32-bit colour, not a texture. Clearing
    // before each draw keeps one flag combination from showing through in the next.
    p.DrawTexture(reinterpret_cast<ID3D10Texture2D*>(&black), nullptr, nullptr, CVelkD3dPresenter::kClear);
    p.DrawTexture(tex, whole, kWhole, flags);
    return Canvas(p);
  };
  // The default quad covers the canvas; so does the whole-canvas
  // rectangle: every texel lands on its own pixel.
  const std::vector<uint8_t> plain = draw(0);
  EXPECT_EQ(draw(0x80), plain);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The canvas is R,G,B,A while the layer is B,G,R,A, so byte 0 must be the coded red. Pixel
      // 5,3 is uploaded as 0xFF143007 and reads back 20 and 48.
      ASSERT_EQ(plain[(size_t(y) * kW + x) * 4 + 0], x * 4) << x << "," << y;
      ASSERT_EQ(plain[(size_t(y) * kW + x) * 4 + 1], y * 16) << x << "," << y;
    }
  EXPECT_EQ(draw(0x80 | 0x8 | 0x10), plain) << "both rotations cancel";
  // With 0x2 the bottom row lands on top, so the green of pixel 0,0 becomes 15 * 16 = 240.
  const std::vector<uint8_t> flipped = draw(0x80 | 0x2);
  EXPECT_EQ(flipped[1], (kH - 1) * 16);
  // With 0x4 the last column lands on the left, so the red of pixel 0,0 becomes 63 * 4 = 252.
  const std::vector<uint8_t> mirrored = draw(0x80 | 0x4);
  EXPECT_EQ(mirrored[0], (kW - 1) * 4);

  // The layer alpha applies to one draw only.
  p.m_sourceFormat = 2;
  p.m_layerAlpha = 0.f;
  std::vector<uint8_t> c = draw(0x80);
  EXPECT_EQ(c[0], 0) << "alpha 0: nothing shows";
  // DrawTexture puts the alpha back to 1 itself; the next draw sets nothing and must match the
  // plain picture.
  EXPECT_FLOAT_EQ(p.m_layerAlpha, 1.f);
  EXPECT_EQ(draw(0x80), plain);

  // A sub-rectangle with 0x80: pixel p sits at p × n ÷ (n - 1), so the
  // pixels whose centres lie in [l, r) of those positions are drawn.
  uint32_t black = 0;
  p.DrawTexture(reinterpret_cast<ID3D10Texture2D*>(&black), nullptr, nullptr, CVelkD3dPresenter::kClear);
  const int32_t part[4] = {3, 2, 10, 5};
  p.DrawTexture(tex, part, kWhole, 0x80);
  c = Canvas(p);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Across, 3 maps to 192 / 63 = 3.05 and 10 to 640 / 63 = 10.16, so columns 3 to 9 are drawn:
      // the centre of column 10, at 10.5, is past the edge. Down, 2 maps to 2.13 and 5 to 5.33,
      // which gives rows 2 to 4.
      auto at = [](int p, int n) { return double(p) * n / (n - 1); };
      const bool inside = x + 0.5 >= at(3, kW) && x + 0.5 < at(10, kW) && y + 0.5 >= at(2, kH) && y + 0.5 < at(5, kH);
      // The clear colour is 0, alpha included, so an alpha of 255 marks exactly the pixels the
      // quad touched.
      EXPECT_EQ(c[(size_t(y) * kW + x) * 4 + 3] == 255, inside) << x << "," << y;
    }
  tex->Release();
}

TEST_F(PresenterTest, ClearsStudioRangeAndAOnePixelCanvas) {
  CVelkD3dPresenter p;
  ASSERT_EQ(p.CreateDevice(kW, kH, 1, nullptr), 0);
  uint32_t black = 0;
  p.DrawTexture(reinterpret_cast<ID3D10Texture2D*>(&black), nullptr, nullptr, CVelkD3dPresenter::kClear);
  std::vector<uint8_t> c = Canvas(p);
  // In studio range the clear lifts black from 0 to 16 in each colour channel but leaves alpha at
  // 0.
  EXPECT_EQ(c[0], 16);
  EXPECT_EQ(c[1], 16);
  EXPECT_EQ(c[2], 16);
  EXPECT_EQ(c[3], 0);

  CVelkD3dPresenter one;
  ASSERT_EQ(one.CreateDevice(1, 1, 0, nullptr), 0);
  ID3D10Texture2D* tex = Layer(one, 1, 1, [](int, int) { return 0xFF336699u; });
  one.m_colourSpace = 258;
  one.m_sourceFormat = 2;
  // Since the edges are inclusive, four zeros mean one pixel, not an empty rectangle. With n = 1
  // the divisor n - 1 is zero, so p × n ÷ (n - 1) cannot place this quad, yet the pixel must be
  // filled.
  const int32_t whole[4] = {0, 0, 0, 0};
  one.DrawTexture(tex, whole, kWhole, 0x80);
  c = Canvas(one);
  EXPECT_EQ(c[0], 0x33);
  EXPECT_EQ(c[2], 0x99);
  tex->Release();
}

TEST_F(PresenterTest, VideoFramesDrawAtMostFiveQuadsAndUploadWhenDirty) {
  CVelkD3dPresenter p;
  ASSERT_EQ(p.CreateDevice(kW, kH, 0, nullptr), 0);
  p.m_colourSpace = 258;
  p.m_sourceFormat = 2;
  std::vector<uint32_t> white(size_t(kW) * kH, 0xFFFFFFFFu);
  vlqvmr::VMR_FRAME_ENTRY frame;
  ASSERT_EQ(p.CreateLayerTexture(kW, kH, &frame.texture), S_OK);
  // Marks the CPU copy as newer than the texture. DrawVideoFrame uploads it and resets the flag
  // once that succeeds.
  frame.cpuCopyValid = 1;
  frame.cpuCopy = reinterpret_cast<uint8_t*>(white.data());
  frame.copyWidth = kW;
  frame.copyRows = kH;
  frame.copyRowBytes = kW * 4;
  ID3D10Buffer* vb = nullptr;
  // Room for seven quads of 80 bytes each, dynamic and CPU-writable so that it can be mapped and
  // filled.
  D3D10_BUFFER_DESC bd{7 * 80, D3D10_USAGE_DYNAMIC, D3D10_BIND_VERTEX_BUFFER, D3D10_CPU_ACCESS_WRITE, 0};
  ASSERT_EQ(p.m_device->CreateBuffer(&bd, nullptr, &vb), S_OK);
  // Seven 8-pixel-wide columns, one pixel apart.
  vlqvmr::VlqPoint quads[7][4];
  // Maps pixel 0 to -1 and pixel 63 to 1, dividing by n - 1 as the 0x80 rectangles do.
  auto cx = [](int px) { return float(px) * 2.f / float(kW - 1) - 1.f; };
  for (int q = 0; q < 7; ++q) {
    const float l = cx(q * 9), r = cx(q * 9 + 7);
    // Corners go bottom left, top left, bottom right, top right, since y = -1 is the bottom in
    // clip space.
    quads[q][0] = {l, -1};
    quads[q][1] = {l, 1};
    quads[q][2] = {r, -1};
    quads[q][3] = {r, 1};
  }
  ASSERT_EQ(p.WriteQuadList(7, quads, vb), 0);
  frame.vertexBuffer = vb;
  // This counts quads, despite its name: it is the same 7 that was given to WriteQuadList.
  frame.vertexCount = 7;
  p.DrawVideoFrame(&frame, 0);
  EXPECT_EQ(frame.cpuCopyValid, 0);
  const std::vector<uint8_t> c = Canvas(p);
  // Each probe is the third pixel of its column (38, 47 and 56), clear of the edges that the n - 1
  // mapping shifts by up to a pixel.
  EXPECT_EQ(c[(4 * 9 + 2) * 4], 255) << "fifth quad drawn";
  EXPECT_EQ(c[(5 * 9 + 2) * 4], 0) << "sixth quad not drawn";
  EXPECT_EQ(c[(6 * 9 + 2) * 4], 0) << "seventh quad not drawn";

  // Mended: a frame without quads of its own covers the canvas with the
  // default quad, both of its triangles.
  uint32_t clear = 0;
  p.DrawTexture(reinterpret_cast<ID3D10Texture2D*>(&clear), nullptr, nullptr, CVelkD3dPresenter::kClear);
  frame.vertexBuffer = nullptr;
  frame.vertexCount = 1;
  frame.cpuCopyValid = 1;
  p.DrawVideoFrame(&frame, 0);
  const std::vector<uint8_t> whole = Canvas(p);
  // The four corners and the centre together catch a missing triangle, because either one alone
  // leaves a corner of the canvas black.
  for (const auto& [x, y] : {std::pair{0, 0}, {kW - 1, 0}, {0, kH - 1}, {kW - 1, kH - 1}, {kW / 2, kH / 2}})
    EXPECT_EQ(whole[(size_t(y) * kW + x) * 4], 255) << "pixel " << x << "," << y;

  // Mended: a texture whose map fails is not written and the frame is not
  // drawn; the failure comes back.
  ID3D10Texture2D* fixed = nullptr;
  // The zeroed description means default usage without CPU access, so Map refuses this texture
  // with E_INVALIDARG.
  D3D10_TEXTURE2D_DESC td{};
  td.Width = kW;
  td.Height = kH;
  td.MipLevels = td.ArraySize = 1;
  td.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  td.SampleDesc.Count = 1;
  td.BindFlags = D3D10_BIND_SHADER_RESOURCE;
  ASSERT_EQ(p.m_device->CreateTexture2D(&td, nullptr, &fixed), S_OK);
  // The failure comes back with bit 0x100000 set, so 0x80070057 becomes 0x80170057. A null texture
  // gives a plain -1 instead.
  EXPECT_EQ(p.UploadTexture(fixed, frame.cpuCopy, kW, kH, kW * 4, 0), E_INVALIDARG | 0x100000);
  EXPECT_EQ(p.UploadTexture(nullptr, frame.cpuCopy, kW, kH, kW * 4, 0), -1);
  uint32_t black = 0;
  p.DrawTexture(reinterpret_cast<ID3D10Texture2D*>(&black), nullptr, nullptr, CVelkD3dPresenter::kClear);
  // The test owns the frame's texture, so the old one is released before the pointer is replaced.
  frame.texture->Release();
  frame.texture = fixed;
  frame.cpuCopyValid = 1;
  p.DrawVideoFrame(&frame, 0);
  EXPECT_EQ(frame.cpuCopyValid, 1) << "still dirty";
  EXPECT_EQ(Canvas(p)[0], 0) << "nothing drawn";
  fixed->Release();
  vb->Release();
}

TEST_F(PresenterTest, ReadBackFormatsTopRowFirst) {
  for (int studio : {0, 1}) {
    CVelkD3dPresenter p;
    ASSERT_EQ(p.CreateDevice(kW, kH, studio, nullptr), 0);
    ID3D10Texture2D* tex = Layer(p, kW, kH, Coded);
    p.m_colourSpace = 258;
    p.m_sourceFormat = 2;
    const int32_t whole[4] = {0, 0, kW - 1, kH - 1};
    p.DrawTexture(tex, whole, kWhole, 0x80);
    tex->Release();
    // Taken once per device, so that ReadBack and the direct kernel calls below start from the
    // same pixels.
    const std::vector<uint8_t> canvas = Canvas(p);
    struct Case {
      // The 4:2:0 formats 5 and 6 take 64 * 16 * 3 / 2 = 1536 bytes: 1024 of luma, then 512 of
      // chroma at the same pitch. Formats 1 and 2 take two bytes a pixel, format 3 four.
      int format, pitch, bytes;
    } cases[] = {{1, kW * 2, kW * 2 * kH}, {2, kW * 2, kW * 2 * kH}, {5, kW, kW * kH * 3 / 2},
                 {6, kW, kW * kH * 3 / 2}, {3, kW * 4, kW * 4 * kH}};
    for (const Case& c : cases) {
      std::vector<uint8_t> got(c.bytes), want(c.bytes);
      ASSERT_EQ(p.ReadBack(got.data(), kW, kH, c.pitch, c.format), 0);
      const uint8_t* s = canvas.data();
      uint8_t* d = want.data();
      using namespace vlqvmr;
      switch (c.format) {
        case 1:
          (studio ? RgbaToYuy2Bt601Studio : RgbaToYuy2Bt601)(s, d, kW, kH, kW * 4, c.pitch, nullptr);
          break;
        case 2:
          (studio ? RgbaToYuy2Bt709Studio : RgbaToYuy2Bt709)(s, d, kW, kH, kW * 4, c.pitch, nullptr);
          break;
        case 5:
          (studio ? RgbaToNv12Bt601Studio : RgbaToNv12Bt601)(s, d, d + kW * kH, kW, kH, kW * 4, kW, kW, nullptr);
          break;
        case 6:
          (studio ? RgbaToNv12Bt709Studio : RgbaToNv12Bt709)(s, d, d + kW * kH, kW, kH, kW * 4, kW, kW, nullptr);
          break;
        // Only format 3 gets here, and it has no studio variant: the canvas is copied with red and
        // blue exchanged.
        default:
          SwapRedBlue(s, d, kW, kH, kW * 4, c.pitch, nullptr);
      }
      EXPECT_EQ(got, want) << "format " << c.format << " studio " << studio;
      if (c.format == 3) {
        EXPECT_EQ(got[2], 0) << "top-left pixel's red first";
        EXPECT_EQ(got[1], 0);
        EXPECT_EQ(got[size_t(kH - 1) * kW * 4 + 1], (kH - 1) * 16) << "bottom row last";
      }
    }
    // Large enough for both oversized requests (65 * 4 * 16 = 4160 of 4352 bytes), so the refusal
    // comes from the canvas size and not from a short buffer.
    std::vector<uint8_t> big(size_t(kW) * 4 * (kH + 1));
    EXPECT_EQ(p.ReadBack(big.data(), kW, kH + 1, kW * 4, 3), -2);
    EXPECT_EQ(p.ReadBack(big.data(), kW + 1, kH, kW * 4 + 4, 3), -2);
    EXPECT_EQ(p.ReadBack(nullptr, kW, kH, kW * 4, 3), -2);
    void* data = nullptr;
    EXPECT_EQ(p.MapCanvas(&data, nullptr), -2);
  }
  // Without a device the answer is -1, distinct from the -2 for bad arguments.
  CVelkD3dPresenter none;
  uint8_t b[4];
  EXPECT_EQ(none.ReadBack(b, 1, 1, 4, 3), -1);
}

TEST_F(PresenterTest, BackBufferSamplerPassesAndResize) {
  HWND hwnd = CreateWindowExW(0, u"STATIC", u"vmr", WS_OVERLAPPEDWINDOW, 0, 0, 32, 8, nullptr, nullptr, nullptr,
                              nullptr);
  ASSERT_NE(hwnd, nullptr);
  RECT rc{};
  // The frame takes part of the 32 by 8 window, so the target is compared with the real client
  // size.
  GetClientRect(hwnd, &rc);
  CVelkD3dPresenter p;
  ASSERT_EQ(p.CreateDevice(kW, kH, 0, hwnd), 0);
  EXPECT_EQ(p.m_targetWidth, rc.right);
  ID3D10Texture2D* tex = Layer(p, kW, kH, [](int, int) { return 0xFFC08040u; });
  p.m_colourSpace = 258;
  p.m_sourceFormat = 2;
  p.DrawTexture(tex, nullptr, nullptr, 0);
  tex->Release();
  // Presents what DrawCanvasToTarget left in the back buffer, asks for the image size with a null
  // buffer, then fetches the pixels. Returns the width and the image.
  auto shown = [&]() {
    EXPECT_EQ(p.m_swapChain->Present(0, 0), S_OK);
    UINT w = 0, h = 0;
    VelkDxgiPresentedImage(hwnd, &w, &h, nullptr, 0);
    std::vector<BYTE> img(size_t(w) * h * 4);
    EXPECT_TRUE(VelkDxgiPresentedImage(hwnd, &w, &h, img.data(), img.size()));
    return std::make_pair(w, img);
  };
  // The layer is one flat colour, so each pass must give the same pixel however it filters or
  // scales.
  for (uint32_t pass : {0u, 1u, 2u}) {
    p.m_samplerPass = pass;
    ASSERT_EQ(p.DrawCanvasToTarget(), 0);
    auto [w, img] = shown();
    EXPECT_EQ(img[0], 0xC0) << "pass " << pass;
    EXPECT_EQ(img[2], 0x40) << "pass " << pass;
  }
  p.m_samplerPass = 3;
  ASSERT_EQ(p.DrawCanvasToTarget(), 0);
  // Pass 3 still succeeds but leaves the clear's red of 0x10 where the layer would give 0xC0.
  EXPECT_EQ(shown().second[0], 0x10) << "cleared, nothing drawn";

  // A size change waits for the next switch to the back buffer.
  p.m_pendingWidth = 20;
  p.m_pendingHeight = 10;
  p.m_pendingViewport = {0, 0, 20, 10, 0, 1};
  p.m_resizePending = 1;
  // Selecting target 1 must leave the pending size alone; selecting 0, the back buffer, applies it
  // and resets the flag.
  p.SelectRenderTarget(1);
  EXPECT_EQ(p.m_targetWidth, rc.right);
  p.SelectRenderTarget(0);
  EXPECT_EQ(p.m_targetWidth, 20);
  EXPECT_EQ(p.m_resizePending, 0);
  p.m_samplerPass = 1;
  ASSERT_EQ(p.DrawCanvasToTarget(), 0);
  EXPECT_EQ(shown().first, 20u);
  // The presenter lets go of its swap chain before the window it presents to is destroyed.
  p.ReleaseDevice();
  DestroyWindow(hwnd);
}

TEST_F(PresenterTest, AFailingDeviceAnswersItsFailureAndDrawsNothing) {
  // Must be written before CreateDevice, which is the call that has to fail. The code already
  // contains bit 0x100000, so the OR in the expected value leaves it unchanged.
  velktest::write_file(root_.path() + "/platform.ini", "[Direct3D]\nFail=0x887A0004\n");
  CVelkD3dPresenter p;
  EXPECT_EQ(p.CreateDevice(kW, kH, 0, nullptr), int32_t(0x887A0004u | 0x100000u));
  EXPECT_EQ(p.m_device, nullptr);
  const int32_t whole[4] = {0, 0, kW - 1, kH - 1};
  // Address 1 is no texture, so the draw has to return before it touches the pointer.
  p.DrawTexture(reinterpret_cast<ID3D10Texture2D*>(1), whole, kWhole, 0x80);  // nothing happens
  EXPECT_EQ(p.DrawCanvasToTarget(), 0) << "hidden window";
  p.ReleaseDevice();
  EXPECT_EQ(p.m_hiddenWindow, nullptr);
}

}  // namespace
