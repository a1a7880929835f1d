// The CUDA driver and NVENC runtime stand-ins, loaded by their Windows
// names and driven as an encoder drives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testing.h"
#include "velk_cuda.h"
#include "velk_gpu.h"
#include "velk_nvenc.h"
#include "windows.h"

namespace {

// The text ends inside the adapter's section, so a test can append further keys for this adapter
// or start a new section.
constexpr char kOneAdapter[] = "[Adapter 1]\nVendor=NVIDIA\nDescription=GeForce Test\nCompute=5.2\n";

class GpuRuntime : public velktest::RootTest {
 protected:
  void Declare(const std::string& text) { velktest::write_file(root_.path() + "/gpu.ini", text); }
  std::string Log() { return velktest::read_file(velk::gpu::call_log_path()); }
};

// A module loaded for one test.
struct Module {
  // Each Module owns one load of its library and gives it back once, so it is held in place or
  // through a unique_ptr and not copied. A failed load leaves h null, which the tests examine
  // directly.
  explicit Module(const char16_t* name) : h(LoadLibraryW(name)) {}
  ~Module() {
    if (h) FreeLibrary(h);
  }
  // The cast is unchecked: F has to match the export's real signature. An export that is not found
  // comes back as null.
  template <class F>
  F Get(const char* name) {
    return reinterpret_cast<F>(GetProcAddress(h, name));
  }
  HMODULE h;
};

// Each temporary Module lives until its comparison is done, then frees any library it loaded. An
// AMD adapter alone is treated like no declaration at all.
TEST_F(GpuRuntime, NoDeclarationLoadsNoRuntime) {
  EXPECT_EQ(nullptr, Module(u"nvcuda.dll").h);
  EXPECT_EQ(nullptr, Module(u"nvEncodeAPI.dll").h);
  Declare("[Adapter 1]\nVendor=AMD\n");
  EXPECT_EQ(nullptr, Module(u"nvcuda.dll").h);
}

// The encode runtime stays loaded once loaded (the codec libraries it
// holds cannot be unloaded): a missing runtime then refuses its function
// list.
TEST_F(GpuRuntime, MissingEncodeRuntime) {
  Declare(std::string(kOneAdapter) + "[Runtime]\nMissing=nvenc\n");
  EXPECT_NE(nullptr, Module(u"nvcuda.dll").h);
  Module nvenc(u"nvEncodeAPI.dll");
  // Both outcomes are accepted: a null handle when the library was not loaded before, or a live
  // handle whose function list must be refused.
  if (nvenc.h) {
    NV_ENCODE_API_FUNCTION_LIST list{};
    // The version is filled in so that the refusal cannot be put down to an unset structure
    // version.
    list.version = NV_ENCODE_API_FUNCTION_LIST_VER;
    EXPECT_NE(NV_ENC_SUCCESS, nvenc.Get<PFN_NvEncodeAPICreateInstance>("NvEncodeAPICreateInstance")(&list));
  }
}

// Driver ordinals count only the NVIDIA adapters: Adapter 1 is device 0, the AMD one is skipped,
// and Adapter 3 is device 1.
TEST_F(GpuRuntime, DriverListsTheNvidiaAdapters) {
  Declare(std::string(kOneAdapter) + "[Adapter 2]\nVendor=AMD\n[Adapter 3]\nVendor=NVIDIA\nCompute=2.1\nOpen=0\n");
  Module cuda(u"nvcuda.dll");
  ASSERT_NE(nullptr, cuda.h);
  auto init = cuda.Get<PFN_cuInit>("cuInit");
  auto count = cuda.Get<PFN_cuDeviceGetCount>("cuDeviceGetCount");
  auto get = cuda.Get<PFN_cuDeviceGet>("cuDeviceGet");
  auto name = cuda.Get<PFN_cuDeviceGetName>("cuDeviceGetName");
  auto cc = cuda.Get<PFN_cuDeviceComputeCapability>("cuDeviceComputeCapability");
  auto create = cuda.Get<PFN_cuCtxCreate>("cuCtxCreate");
  auto destroy = cuda.Get<PFN_cuCtxDestroy>("cuCtxDestroy");
  ASSERT_TRUE(init && count && get && name && cc && create && destroy);
  EXPECT_EQ(CUDA_SUCCESS, init(0));
  int n = 0;
  ASSERT_EQ(CUDA_SUCCESS, count(&n));
  EXPECT_EQ(2, n);
  CUdevice d = -1;
  ASSERT_EQ(CUDA_SUCCESS, get(&d, 0));
  char text[100];
  ASSERT_EQ(CUDA_SUCCESS, name(text, sizeof text, d));
  EXPECT_STREQ("GeForce Test", text);
  int major = 0, minor = 0;
  // Ordinal 1 answers 2.1, the value of Adapter 3. The query works even though Open=0 makes
  // cuDeviceGet refuse that device.
  ASSERT_EQ(CUDA_SUCCESS, cc(&major, &minor, 1));
  EXPECT_EQ(2, major);
  EXPECT_EQ(1, minor);
  EXPECT_NE(CUDA_SUCCESS, get(&d, 1));  // cannot be opened
  // With two devices the valid ordinals are 0 and 1, so 2 is out of range.
  EXPECT_NE(CUDA_SUCCESS, get(&d, 2));
  CUcontext ctx = nullptr;
  ASSERT_EQ(CUDA_SUCCESS, create(&ctx, 0, 0));
  EXPECT_EQ(CUDA_SUCCESS, destroy(ctx));
  EXPECT_NE(std::string::npos, Log().find("nvcuda cuCtxCreate device=0"));

  // The library stays loaded here, so the driver has to consult the new declaration on this call
  // and not rely on what it read earlier.
  Declare("[Runtime]\nNoDevice=1\n");
  EXPECT_EQ(CUDA_ERROR_NO_DEVICE, init(0));
}

// An NVENC session on device 0, as the encoder opens and feeds it.
class NvencSession : public GpuRuntime {
 protected:
  // The order matters: the declaration decides whether the libraries load, the context comes from
  // the driver, and the session is opened on that context. A failed ASSERT leaves only this
  // helper, not the calling test, so callers check open_status_ afterwards.
  void Open(const std::string& declaration) {
    Declare(declaration);
    cuda_ = std::make_unique<Module>(u"nvcuda.dll");
    nvenc_ = std::make_unique<Module>(u"nvEncodeAPI.dll");
    ASSERT_TRUE(cuda_->h && nvenc_->h);
    ASSERT_EQ(CUDA_SUCCESS, cuda_->Get<PFN_cuCtxCreate>("cuCtxCreate")(&ctx_, 0, 0));
    auto create = nvenc_->Get<PFN_NvEncodeAPICreateInstance>("NvEncodeAPICreateInstance");
    ASSERT_NE(nullptr, create);
    api_.version = NV_ENCODE_API_FUNCTION_LIST_VER;
    ASSERT_EQ(NV_ENC_SUCCESS, create(&api_));
    NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS p{};
    p.version = NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER;
    p.deviceType = NV_ENC_DEVICE_TYPE_CUDA;
    p.device = ctx_;
    p.apiVersion = NVENCAPI_VERSION;
    // The status is stored, not asserted, because a refused session is the expected result in one
    // test.
    open_status_ = api_.nvEncOpenEncodeSessionEx(&p, &enc_);
  }
  // The session goes before the context it was opened on. Both calls run while the modules are
  // still loaded, since members are destroyed after TearDown. The null checks cover an Open that
  // stopped halfway.
  void TearDown() override {
    if (enc_) api_.nvEncDestroyEncoder(enc_);
    if (ctx_) cuda_->Get<PFN_cuCtxDestroy>("cuCtxDestroy")(ctx_);
  }
  // Initialises the session for codec at w x h, 30 fps, CBR 2 Mbit/s.
  NVENCSTATUS Init(const GUID& codec, uint32_t w, uint32_t h, uint32_t chroma = 1) {
    // The preset supplies a complete configuration, and only rate control and chroma format are
    // changed. A codec the adapter lacks may be refused here or at initialisation; either status
    // reaches the caller.
    NV_ENC_PRESET_CONFIG preset{};
    preset.version = NV_ENC_PRESET_CONFIG_VER;
    // The nested configuration carries its own version, apart from that of the enclosing
    // structure.
    preset.presetCfg.version = NV_ENC_CONFIG_VER;
    NVENCSTATUS st = api_.nvEncGetEncodePresetConfig(enc_, codec, NV_ENC_PRESET_DEFAULT_GUID, &preset);
    if (st != NV_ENC_SUCCESS) return st;
    config_ = preset.presetCfg;
    config_.rcParams.rateControlMode = NV_ENC_PARAMS_RC_CBR;
    config_.rcParams.averageBitRate = config_.rcParams.maxBitRate = 2000000;
    config_.encodeCodecConfig.h264Config.chromaFormatIDC = chroma;
    NV_ENC_INITIALIZE_PARAMS init{};
    init.version = NV_ENC_INITIALIZE_PARAMS_VER;
    init.encodeGUID = codec;
    init.presetGUID = NV_ENC_PRESET_DEFAULT_GUID;
    init.encodeWidth = init.maxEncodeWidth = w;
    init.encodeHeight = init.maxEncodeHeight = h;
    init.frameRateNum = 30;
    init.frameRateDen = 1;
    // Picture type decisions are left to the encoder, which is why the encoding test never sets a
    // type yet expects an IDR picture followed by P pictures.
    init.enablePTD = 1;
    // This points at a member, so the configuration outlives the call.
    init.encodeConfig = &config_;
    return api_.nvEncInitializeEncoder(enc_, &init);
  }
  int Caps(const GUID& codec, uint32_t cap) {
    NV_ENC_CAPS_PARAM p{NV_ENC_CAPS_PARAM_VER, cap};
    // Starting from -1 keeps an answer that was never written from passing for a real capability.
    int v = -1;
    EXPECT_EQ(NV_ENC_SUCCESS, api_.nvEncGetEncodeCaps(enc_, codec, &p, &v));
    return v;
  }

  // Members are destroyed in reverse order, so the encode runtime is released before the driver.
  std::unique_ptr<Module> cuda_, nvenc_;
  CUcontext ctx_ = nullptr;
  NV_ENCODE_API_FUNCTION_LIST api_{};
  void* enc_ = nullptr;
  // Starts as a non-success value, so an Open that stops early is not mistaken for an open
  // session.
  NVENCSTATUS open_status_ = -1;
  NV_ENC_CONFIG config_{};
};

TEST_F(NvencSession, AnswersTheAdapterItIsOpenedOn) {
  Open(std::string(kOneAdapter) + "Codecs=h264\nProfiles=main high\nBFrames=2\nMaxSize=1920x1080\n");
  ASSERT_EQ(NV_ENC_SUCCESS, open_status_);
  uint32_t n = 0;
  ASSERT_EQ(NV_ENC_SUCCESS, api_.nvEncGetEncodeGUIDCount(enc_, &n));
  ASSERT_EQ(1u, n);
  GUID g{};
  ASSERT_EQ(NV_ENC_SUCCESS, api_.nvEncGetEncodeGUIDs(enc_, &g, 1, &n));
  EXPECT_TRUE(g == NV_ENC_CODEC_H264_GUID);
  // There is room for eight, but n reports how many were written: two, in the order the Profiles
  // key lists them.
  GUID profiles[8];
  ASSERT_EQ(NV_ENC_SUCCESS, api_.nvEncGetEncodeProfileGUIDs(enc_, NV_ENC_CODEC_H264_GUID, profiles, 8, &n));
  ASSERT_EQ(2u, n);
  EXPECT_TRUE(profiles[0] == NV_ENC_H264_PROFILE_MAIN_GUID);
  EXPECT_TRUE(profiles[1] == NV_ENC_H264_PROFILE_HIGH_GUID);
  EXPECT_EQ(2, Caps(NV_ENC_CODEC_H264_GUID, NV_ENC_CAPS_NUM_MAX_BFRAMES));
  EXPECT_EQ(1920, Caps(NV_ENC_CODEC_H264_GUID, NV_ENC_CAPS_WIDTH_MAX));
  // TenBit is not declared, so this is the default showing through.
  EXPECT_EQ(1, Caps(NV_ENC_CODEC_H264_GUID, NV_ENC_CAPS_SUPPORT_10BIT_ENCODE));
  // HEVC is missing from Codecs, and 3840x2160 exceeds the declared 1920x1080; both must be
  // refused on the same open session.
  EXPECT_EQ(NV_ENC_ERR_INVALID_PARAM, Init(NV_ENC_CODEC_HEVC_GUID, 640, 480));
  EXPECT_EQ(NV_ENC_ERR_INVALID_PARAM, Init(NV_ENC_CODEC_H264_GUID, 3840, 2160));
}

TEST_F(NvencSession, RefusedSessionIsLogged) {
  Open(std::string(kOneAdapter) + "[Runtime]\nSessionRefused=1\n");
  EXPECT_NE(NV_ENC_SUCCESS, open_status_);
  // A null handle also makes TearDown skip destroying a session that was never opened.
  EXPECT_EQ(nullptr, enc_);
  EXPECT_NE(std::string::npos, Log().find("nvEncOpenEncodeSessionEx cuda device=0 refused"));
}

// Submits `frames` grey NV12 pictures and collects their bitstreams in
// submission order.
TEST_F(NvencSession, EncodesSubmittedPicturesWithParameterSetsAndSei) {
  Open(kOneAdapter);
  ASSERT_EQ(NV_ENC_SUCCESS, open_status_);
  ASSERT_EQ(NV_ENC_SUCCESS, Init(NV_ENC_CODEC_H264_GUID, 320, 240));
  NV_ENC_CREATE_INPUT_BUFFER in{};
  in.version = NV_ENC_CREATE_INPUT_BUFFER_VER;
  in.width = 320;
  in.height = 240;
  in.bufferFmt = NV_ENC_BUFFER_FORMAT_NV12;
  ASSERT_EQ(NV_ENC_SUCCESS, api_.nvEncCreateInputBuffer(enc_, &in));
  NV_ENC_CREATE_BITSTREAM_BUFFER out{};
  out.version = NV_ENC_CREATE_BITSTREAM_BUFFER_VER;
  out.size = 1 << 20;
  ASSERT_EQ(NV_ENC_SUCCESS, api_.nvEncCreateBitstreamBuffer(enc_, &out));
  // An auto-reset event, initially unsignalled: each successful wait clears it, so every picture
  // must signal it anew.
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  NV_ENC_EVENT_PARAMS ev{NV_ENC_EVENT_PARAMS_VER, done};
  ASSERT_EQ(NV_ENC_SUCCESS, api_.nvEncRegisterAsyncEvent(enc_, &ev));
  uint8_t sei_bytes[4] = {0x04, 0xB0, 0x02, 0x58};
  // One input buffer and one bitstream buffer serve all three pictures, which works because each
  // result is read and unlocked before the next picture is submitted.
  for (int i = 0; i < 3; ++i) {
    NV_ENC_LOCK_INPUT_BUFFER lock{};
    lock.version = NV_ENC_LOCK_INPUT_BUFFER_VER;
    lock.inputBuffer = in.inputBuffer;
    ASSERT_EQ(NV_ENC_SUCCESS, api_.nvEncLockInputBuffer(enc_, &lock));
    EXPECT_GE(lock.pitch, 320u);
    // NV12 at 240 rows has 240 luma rows plus 120 rows of interleaved chroma, 360 in all. The row
    // size is the returned pitch, which may be wider than 320.
    std::memset(lock.bufferDataPtr, 100 + i, size_t(lock.pitch) * 360);
    ASSERT_EQ(NV_ENC_SUCCESS, api_.nvEncUnlockInputBuffer(enc_, in.inputBuffer));
    NV_ENC_SEI_PAYLOAD sei{4, 144, sei_bytes};
    NV_ENC_PIC_PARAMS pic{};
    pic.version = NV_ENC_PIC_PARAMS_VER;
    pic.inputWidth = 320;
    pic.inputHeight = 240;
    // Requests parameter sets with every picture, not just the first; the check on the first unit
    // below relies on it.
    pic.encodePicFlags = NV_ENC_PIC_FLAG_OUTPUT_SPSPPS;
    // The stamps 0, 333333 and 666666 differ, so the comparison after encoding ties each bitstream
    // to its own picture.
    pic.inputTimeStamp = uint64_t(i) * 333333;
    pic.inputBuffer = in.inputBuffer;
    pic.outputBitstream = out.bitstreamBuffer;
    pic.completionEvent = done;
    pic.bufferFmt = NV_ENC_BUFFER_FORMAT_NV12;
    pic.pictureStruct = NV_ENC_PIC_STRUCT_FRAME;
    pic.seiPayloadArray = &sei;
    pic.seiPayloadArrayCnt = 1;
    ASSERT_EQ(NV_ENC_SUCCESS, api_.nvEncEncodePicture(enc_, &pic));
    // A zero timeout does not wait: the event must already be signalled when nvEncEncodePicture
    // returns.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(done, 0));
    NV_ENC_LOCK_BITSTREAM bs{};
    bs.version = NV_ENC_LOCK_BITSTREAM_VER;
    bs.outputBitstream = out.bitstreamBuffer;
    ASSERT_EQ(NV_ENC_SUCCESS, api_.nvEncLockBitstream(enc_, &bs));
    const auto* b = static_cast<const uint8_t*>(bs.bitstreamBufferPtr);
    // The bytes are copied out because the pointer is only valid until the bitstream is unlocked.
    std::vector<uint8_t> unit(b, b + bs.bitstreamSizeInBytes);
    EXPECT_EQ(pic.inputTimeStamp, bs.outputTimeStamp);
    // No delimiter from the runtime: the sequence parameter set first, on
    // every picture, and the SEI payload given.
    ASSERT_GT(unit.size(), 5u);
    // Bytes 0 to 3 are the start code, so byte 4 is the unit header; the low five bits of 0x67 are
    // 7, a sequence parameter set.
    EXPECT_EQ(0x67, unit[4]) << i;
    // Start code, unit type 6 for SEI, payload type 144, size 4, the four payload bytes, then 0x80
    // as the closing stop bit and padding.
    const uint8_t sei_unit[] = {0, 0, 0, 1, 6, 144, 4, 0x04, 0xB0, 0x02, 0x58, 0x80};
    EXPECT_NE(unit.end(), std::search(unit.begin(), unit.end(), std::begin(sei_unit), std::end(sei_unit))) << i;
    EXPECT_EQ(i == 0 ? NV_ENC_PIC_TYPE_IDR : NV_ENC_PIC_TYPE_P, int(bs.pictureType));
    ASSERT_EQ(NV_ENC_SUCCESS, api_.nvEncUnlockBitstream(enc_, out.bitstreamBuffer));
  }
  // The event is unregistered before its handle is closed, and the buffers are released while the
  // session that made them still exists.
  EXPECT_EQ(NV_ENC_SUCCESS, api_.nvEncUnregisterAsyncEvent(enc_, &ev));
  EXPECT_EQ(NV_ENC_SUCCESS, api_.nvEncDestroyInputBuffer(enc_, in.inputBuffer));
  EXPECT_EQ(NV_ENC_SUCCESS, api_.nvEncDestroyBitstreamBuffer(enc_, out.bitstreamBuffer));
  CloseHandle(done);
  // These values come from Init: 30/1 is the frame rate pair, rc=2 the constant bit rate mode, and
  // 2000000 the average bit rate.
  EXPECT_NE(std::string::npos, Log().find("codec=h264 320x240 fps=30/1 rc=2 bitrate=2000000"));
}

}  // namespace
