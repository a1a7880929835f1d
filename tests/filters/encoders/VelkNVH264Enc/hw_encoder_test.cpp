// CNvHWEncoder's session configuration over the runtime stand-in: the
// refusals before and after the runtime is asked, and the parameters the
// runtime is given (its call log).
#include "cuda_driver.h"
#include "nv_fixture.h"
#include "nv_hw_encoder.h"

namespace nvtest {
namespace {

using VelkNVH264Enc::CNvHWEncoder;
using VelkNVH264Enc::EncodeConfig;

// Drives CNvHWEncoder directly, with no filter or graph around it. Each Configure call builds and
// tears down its own context and session, so the table rows do not share encoder state.
class HwEncoder : public NvEncTest {
 protected:
  // Opens a session on device 0 of `declaration`, configures it with the
  // defaults changed by `edit`, and returns ConfigureSession's status.
  NVENCSTATUS Configure(const std::string& declaration, const std::function<void(EncodeConfig*)>& edit) {
    Declare(declaration);
    VelkNVH264Enc::CudaDriver cuda;
    EXPECT_EQ(0, cuda.Load());
    CUcontext ctx = nullptr;
    EXPECT_EQ(CUDA_SUCCESS, cuda.cuCtxCreate(&ctx, 0, 0));
    NVENCSTATUS st = -1;
    {
      // The inner scope destroys the encoder, and its session with it, before cuCtxDestroy removes
      // the context the session was opened on.
      CNvHWEncoder hw;
      // A function that returns a value cannot use gtest's ASSERT macros, so setup failures are
      // recorded here and the call carries on.
      EXPECT_EQ(NV_ENC_SUCCESS, hw.OpenSession(ctx, NV_ENC_DEVICE_TYPE_CUDA));
      EncodeConfig s{};
      VelkNVH264Enc::WriteDefaults(&s);
      s.width = 640;
      s.height = 480;
      // `edit` runs after the defaults and the 640x480 size are in place, so a row can override
      // any of them, including the size.
      edit(&s);
      st = hw.ConfigureSession(&s);
      // Read back after ConfigureSession, which gets the structure by pointer, so this is the mode
      // left there by the call.
      async_ = s.asyncMode;
    }
    cuda.cuCtxDestroy(ctx);
    return st;
  }
  int async_ = -1;
};

TEST_F(HwEncoder, ConfigureSessionRefusalsAndParameters) {
  const std::string h264Only = std::string(kNvidia) + "Codecs=h264\n";
  // `logged` is matched as a substring, so a row names just the parameter it is about. The rate is
  // in frames per hundred seconds: 2997 appears as 2997/100, or 29.97. Clearing both bit rates
  // moves rc from the default 2 to 0.
  const struct {
    const char* what;
    std::string declaration;
    std::function<void(EncodeConfig*)> edit;
    NVENCSTATUS status;
    const char* logged;  // in the runtime's log; null: no session initialised
  } cases[] = {
      {"defaults", kNvidia, [](EncodeConfig*) {}, NV_ENC_SUCCESS,
       "codec=h264 640x480 fps=6000/100 rc=2 bitrate=60000000 maxbitrate=240000000 gop=60 bframes=0"},
      {"width 0", kNvidia, [](EncodeConfig* s) { s->width = 0; }, NV_ENC_ERR_INVALID_PARAM, nullptr},
      {"max width below width", kNvidia, [](EncodeConfig* s) { s->width = 1920, s->maxWidth = 1280; },
       NV_ENC_ERR_INVALID_PARAM, nullptr},
      {"max width 0 takes the width", kNvidia, [](EncodeConfig* s) { s->maxWidth = 0; }, NV_ENC_SUCCESS,
       "640x480"},
      {"negative height", kNvidia, [](EncodeConfig* s) { s->height = -480; }, NV_ENC_ERR_INVALID_PARAM, nullptr},
      {"10-bit H.264", kNvidia, [](EncodeConfig* s) { s->inputFormat = NV_ENC_BUFFER_FORMAT_YUV420_10BIT; },
       NV_ENC_ERR_INVALID_PARAM, nullptr},
      {"HEVC on an H.264-only GPU", h264Only, [](EncodeConfig* s) { s->codec = VelkNVH264Enc::kCodecHEVC; },
       NV_ENC_ERR_INVALID_PARAM, nullptr},
      {"29.97", kNvidia, [](EncodeConfig* s) { s->fp100s = 2997; }, NV_ENC_SUCCESS, "fps=2997/100"},
      {"no rate: constant QP", kNvidia, [](EncodeConfig* s) { s->bitrate = 0, s->vbvMaxBitrate = 0; },
       NV_ENC_SUCCESS, "rc=0"},
      {"B frames", kNvidia, [](EncodeConfig* s) { s->numB = 2; }, NV_ENC_SUCCESS, "bframes=2"},
      {"HEVC 10-bit", kNvidia,
       [](EncodeConfig* s) { s->codec = VelkNVH264Enc::kCodecHEVC, s->inputFormat = NV_ENC_BUFFER_FORMAT_YUV420_10BIT; },
       NV_ENC_SUCCESS, "codec=hevc 640x480"},
      {"ARGB at 4:4:4", kNvidia,
       [](EncodeConfig* s) { s->inputFormat = NV_ENC_BUFFER_FORMAT_ARGB, s->chromaFormatIDC = 3; }, NV_ENC_SUCCESS,
       "chroma=3"},
      {"motion estimation only", kNvidia, [](EncodeConfig* s) { s->meOnlyMode = 1; }, NV_ENC_ERR_UNSUPPORTED_DEVICE,
       nullptr},
      {"temporal AQ", kNvidia, [](EncodeConfig* s) { s->temporalAQ = 1; }, NV_ENC_SUCCESS, "codec=h264"},
  };
  for (const auto& c : cases) {
    // The log is emptied for each row; otherwise text from an earlier session could satisfy a
    // match or break the check that nothing was initialised.
    velktest::write_file(velk::gpu::call_log_path(), "");
    EXPECT_EQ(c.status, Configure(c.declaration, c.edit)) << c.what;
    const std::string log = Log();
    if (c.logged)
      EXPECT_NE(std::string::npos, log.find(c.logged)) << c.what << "\n" << log;
    else
      EXPECT_EQ(std::string::npos, log.find("nvEncInitializeEncoder")) << c.what << "\n" << log;
  }
  // Configure overwrites async_ every time, so this sees the last row, which is a successful
  // configuration. The initial -1 would fail here if no call had stored a value.
  EXPECT_EQ(0, async_);  // the runtime has no asynchronous mode
}

}  // namespace
}  // namespace nvtest
