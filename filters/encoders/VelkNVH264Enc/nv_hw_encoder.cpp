/*
 * Wraps the NVENC function table for one encode session. The calls have a fixed order: OpenSession
 * fills m_api and m_session, ConfigureSession initialises the encoder, then buffers and events are
 * created, and each picture is locked, written, unlocked, submitted and read back through
 * ProcessOutput. The codec and configuration chosen at the start are consulted again for each
 * picture, to decide on HDR messages and delimiter bytes. Buffers and events have to be released
 * before DestroySession, which clears m_session; after that, calls that need it return
 * NV_ENC_ERR_NO_ENCODE_DEVICE.
 */
#include "nv_hw_encoder.h"

#include <cstring>
#include <new>

#include "cuda_driver.h"

namespace VelkNVH264Enc {

namespace {

constexpr char kSource[] = "src\\NvHWEncoder";

// High byte first, the order SEI payloads use: 0x1234 is appended as 12 34. Bits above the low 16
// are dropped.
void Put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(uint8_t(v >> 8));
  out->push_back(uint8_t(v));
}
// Built from two halves to keep the same order: 0x00989680 is appended as 00 98 96 80.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  Put16(out, v >> 16);
  Put16(out, v & 0xFFFF);
}

}  // namespace

CNvHWEncoder::CNvHWEncoder() = default;

CNvHWEncoder::~CNvHWEncoder() {
  DestroySession();
  // DestroySession acts only on an initialised encoder. A session that was opened but never
  // configured successfully still has m_session set and is closed here. The library is freed last,
  // because the function table points into it.
  if (m_session && m_api) m_api->nvEncDestroyEncoder(m_session);
  delete m_api;
  if (m_module) FreeLibrary(m_module);
}

// Loads the library once and keeps it for the object's life, but builds a new function table on
// each call. A missing library or entry point gives the same status as a failed allocation.
NVENCSTATUS CNvHWEncoder::OpenSession(void* device, uint32_t deviceType) {
  if (!m_module) m_module = LoadLibraryW(u"nvEncodeAPI.dll");
  if (!m_module) return NV_ENC_ERR_OUT_OF_MEMORY;
  auto create =
      reinterpret_cast<PFN_NvEncodeAPICreateInstance>(GetProcAddress(m_module, "NvEncodeAPICreateInstance"));
  if (!create) return NV_ENC_ERR_OUT_OF_MEMORY;
  delete m_api;
  m_api = new (std::nothrow) NV_ENCODE_API_FUNCTION_LIST();
  if (!m_api) return NV_ENC_ERR_OUT_OF_MEMORY;
  // The runtime checks the version field of every structure it is handed, so each one is stamped
  // before its call.
  m_api->version = NV_ENCODE_API_FUNCTION_LIST_VER;
  if (const NVENCSTATUS st = create(m_api)) return st;
  NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS p{};
  p.version = NV_ENC_OPEN_ENCODE_SESSION_EX_PARAMS_VER;
  p.device = device;
  p.deviceType = deviceType;
  p.apiVersion = NVENCAPI_VERSION;
  return m_api->nvEncOpenEncodeSessionEx(&p, &m_session);
}

// Every call below needs the session.
#define VELK_NV_SESSION() \
  if (!m_api || !m_session) return NV_ENC_ERR_NO_ENCODE_DEVICE

// Says how large an array Codecs needs; the profile and format queries come in the same pairs.
NVENCSTATUS CNvHWEncoder::CodecCount(uint32_t* count) {
  VELK_NV_SESSION();
  return m_api->nvEncGetEncodeGUIDCount(m_session, count);
}
NVENCSTATUS CNvHWEncoder::Codecs(GUID* guids, uint32_t size, uint32_t* count) {
  VELK_NV_SESSION();
  return m_api->nvEncGetEncodeGUIDs(m_session, guids, size, count);
}
NVENCSTATUS CNvHWEncoder::Caps(const GUID& codec, uint32_t cap, int* value) {
  VELK_NV_SESSION();
  NV_ENC_CAPS_PARAM p{NV_ENC_CAPS_PARAM_VER, cap};
  return m_api->nvEncGetEncodeCaps(m_session, codec, &p, value);
}
NVENCSTATUS CNvHWEncoder::ProfileCount(const GUID& codec, uint32_t* count) {
  VELK_NV_SESSION();
  return m_api->nvEncGetEncodeProfileGUIDCount(m_session, codec, count);
}
NVENCSTATUS CNvHWEncoder::Profiles(const GUID& codec, GUID* guids, uint32_t size, uint32_t* count) {
  VELK_NV_SESSION();
  return m_api->nvEncGetEncodeProfileGUIDs(m_session, codec, guids, size, count);
}
NVENCSTATUS CNvHWEncoder::FormatCount(const GUID& codec, uint32_t* count) {
  VELK_NV_SESSION();
  return m_api->nvEncGetInputFormatCount(m_session, codec, count);
}
NVENCSTATUS CNvHWEncoder::Formats(const GUID& codec, uint32_t* formats, uint32_t size, uint32_t* count) {
  VELK_NV_SESSION();
  return m_api->nvEncGetInputFormats(m_session, codec, formats, size, count);
}

// Looks for the codec among those the device offers, and returns NV_ENC_ERR_INVALID_PARAM when it
// is not there.
NVENCSTATUS CNvHWEncoder::CheckCodec(const GUID& codec) {
  uint32_t count = 0;
  if (const NVENCSTATUS st = CodecCount(&count)) return st;
  // At least one element, so data() is a usable pointer even for a count of 0. Only the first
  // `got` entries were filled in.
  std::vector<GUID> guids(count ? count : 1);
  uint32_t got = 0;
  if (const NVENCSTATUS st = Codecs(guids.data(), count, &got)) return st;
  for (uint32_t i = 0; i < got; ++i)
    if (guids[i] == codec) return NV_ENC_SUCCESS;
  return NV_ENC_ERR_INVALID_PARAM;
}

// Starts from the runtime's preset, lays the settings over it, checks optional features against
// the device and only then initialises. The order matters: the preset would overwrite anything
// written to m_config earlier, and nothing written after the initialise call would reach the
// encoder.
NVENCSTATUS CNvHWEncoder::ConfigureSession(EncodeConfig* s) {
  if (!s) return NV_ENC_ERR_INVALID_PARAM;
  m_width = uint32_t(s->width);
  m_height = uint32_t(s->height);
  // A maximum below 1 means the picture size itself: width 1920 with maxWidth 0 gives 1920, while
  // maxWidth 1280 is refused.
  m_maxWidth = uint32_t(s->maxWidth < 1 ? s->width : s->maxWidth);
  m_maxHeight = uint32_t(s->maxHeight < 1 ? s->height : s->maxHeight);
  if (m_maxWidth < m_width || m_maxHeight < m_height || m_width == 0 || m_height == 0)
    return NV_ENC_ERR_INVALID_PARAM;
  const bool tenBit = s->inputFormat == NV_ENC_BUFFER_FORMAT_YUV420_10BIT ||
                      s->inputFormat == NV_ENC_BUFFER_FORMAT_YUV444_10BIT;
  if (tenBit && s->codec == kCodecH264) {
    NvMessage("%s line %d: 10 bit is not supported with H264 \n", kSource, __LINE__);
    return NV_ENC_ERR_INVALID_PARAM;
  }
  // Any codec value other than H.264 is treated as HEVC.
  const bool hevc = s->codec != kCodecH264;
  m_codec = hevc ? NV_ENC_CODEC_HEVC_GUID : NV_ENC_CODEC_H264_GUID;
  if (const NVENCSTATUS st = CheckCodec(m_codec)) {
    NvMessage("%s line %d: codec not supported \n", kSource, __LINE__);
    return st;
  }

  NV_ENC_INITIALIZE_PARAMS& init = m_init;
  std::memset(&init, 0, sizeof init);
  init.version = NV_ENC_INITIALIZE_PARAMS_VER;
  init.encodeGUID = m_codec;
  init.presetGUID = s->presetGuid;
  init.encodeWidth = init.darWidth = m_width;
  init.encodeHeight = init.darHeight = m_height;
  // The rate is held in hundredths of a frame per second: 2997 over 100 is 29.97.
  init.frameRateNum = uint32_t(s->fp100s);
  init.frameRateDen = 100;
  init.enableEncodeAsync = 0;
  // The runtime picks picture types and coding order itself, so it may hold pictures back;
  // NvEncEncodeFrame and ProcessOutput are written for that.
  init.enablePTD = 1;
  // Only the address is stored, so changes made to m_config further down still count at the
  // initialise call.
  init.encodeConfig = &m_config;
  init.maxEncodeWidth = m_maxWidth;
  init.maxEncodeHeight = m_maxHeight;
  if (s->externalMEHints) {
    init.enableExternalMEHints = 1;
    for (auto& h : init.maxMEHintCountsPerBlock) h = {1, 1, 1, 1};
  }

  NV_ENC_PRESET_CONFIG preset{};
  preset.version = NV_ENC_PRESET_CONFIG_VER;
  // The nested configuration has a version of its own, needed in addition to the outer one.
  preset.presetCfg.version = NV_ENC_CONFIG_VER;
  if (const NVENCSTATUS st = m_api->nvEncGetEncodePresetConfig(m_session, m_codec, s->presetGuid, &preset)) {
    NvMessage("%s line %d: nvEncGetEncodePresetConfig returned failure", kSource, __LINE__);
    return st;
  }
  m_config = preset.presetCfg;
  NV_ENC_CONFIG& c = m_config;
  c.version = NV_ENC_CONFIG_VER;
  c.profileGUID = s->profileGuid;
  c.gopLength = uint32_t(s->gopLength);
  // The distance between P pictures: 0 B pictures give 1, 2 give 3. ProcessOutput reads this value
  // again to choose the delimiter.
  c.frameIntervalP = s->numB + 1;
  c.frameFieldMode = s->pictureStruct == 1 ? NV_ENC_PARAMS_FRAME_FIELD_MODE_FRAME : NV_ENC_PARAMS_FRAME_FIELD_MODE_FIELD;
  c.mvPrecision = NV_ENC_MV_PRECISION_QUARTER_PEL;
  NV_ENC_RC_PARAMS& rc = c.rcParams;
  if (s->bitrate || s->vbvMaxBitrate) {
    rc.rateControlMode = uint32_t(s->rcMode);
    rc.averageBitRate = uint32_t(s->bitrate);
    rc.maxBitRate = uint32_t(s->vbvMaxBitrate);
    rc.vbvBufferSize = uint32_t(s->vbvSize);
    // The buffer starts nine tenths full: a size of 1000000 gives an initial delay of 900000.
    rc.vbvInitialDelay = uint32_t(s->vbvSize * 9 / 10);
  } else {
    // Without an average or a maximum bitrate there is nothing to steer by, so the mode becomes
    // constant QP whatever was asked for.
    rc.rateControlMode = NV_ENC_PARAMS_RC_CONSTQP;
  }
  if (s->rcMode == NV_ENC_PARAMS_RC_CONSTQP) {
    // The lossless preset needs QP 0, so the configured value is overridden there.
    const uint32_t qp = s->presetGuid == NV_ENC_PRESET_LOSSLESS_HP_GUID ? 0 : uint32_t(s->qp);
    rc.constQP = {qp, qp, qp};
  }
  if (s->rcMode == NV_ENC_PARAMS_RC_VBR || s->rcMode == NV_ENC_PARAMS_RC_VBR_MINQP ||
      s->rcMode == NV_ENC_PARAMS_RC_2_PASS_VBR) {
    rc.enableInitialRCQP = 1;
    rc.initialRCQP.qpInterP = uint32_t(s->qp);
    if (s->iQuantFactor > 0 && s->bQuantFactor > 0) {
      rc.initialRCQP.qpIntra = uint32_t(float(s->qp) * s->iQuantFactor + s->iQuantOffset);
      rc.initialRCQP.qpInterB = uint32_t(float(s->qp) * s->bQuantFactor + s->bQuantOffset);
    } else {
      rc.initialRCQP.qpIntra = rc.initialRCQP.qpInterB = uint32_t(s->qp);
    }
  }
  // 1 stands for 4:2:0 and 3 for 4:4:4. RGB input can be coded either way, so there the setting
  // decides; for YUV the surface format does.
  uint32_t chroma = 1;
  if (s->inputFormat == NV_ENC_BUFFER_FORMAT_YUV444 || s->inputFormat == NV_ENC_BUFFER_FORMAT_YUV444_10BIT) chroma = 3;
  if (s->inputFormat == NV_ENC_BUFFER_FORMAT_ARGB || s->inputFormat == NV_ENC_BUFFER_FORMAT_ARGB10)
    chroma = s->chromaFormatIDC == 1 ? 1 : 3;
  // Both references name members of one union. Each setting must go only to the member of the
  // codec in use, or it would overwrite unrelated fields of the other.
  NV_ENC_CONFIG_H264& h264 = c.encodeCodecConfig.h264Config;
  NV_ENC_CONFIG_HEVC& hevcCfg = c.encodeCodecConfig.hevcConfig;
  if (hevc)
    hevcCfg.chromaFormatIDC = chroma;
  else
    h264.chromaFormatIDC = chroma;
  // Stored as the excess over 8, so 2 means 10 bits.
  if (hevc && tenBit) hevcCfg.pixelBitDepthMinus8 = 2;
  if (s->intraRefresh) {
    uint32_t* fields[3] = {hevc ? &hevcCfg.enableIntraRefresh : &h264.enableIntraRefresh,
                           hevc ? &hevcCfg.intraRefreshPeriod : &h264.intraRefreshPeriod,
                           hevc ? &hevcCfg.intraRefreshCnt : &h264.intraRefreshCnt};
    *fields[0] = 1;
    *fields[1] = uint32_t(s->intraRefreshPeriod);
    *fields[2] = uint32_t(s->intraRefreshDuration);
  }
  // With more reference frames kept, older pictures remain to predict from once a damaged one is
  // invalidated.
  if (s->invalidateRefFrames) (hevc ? hevcCfg.maxNumRefFramesInDPB : h264.maxNumRefFrames) = 16;
  if (s->qpDeltaMap) c.enableExternalQPDeltaMap = 1;
  (hevc ? hevcCfg.idrPeriod : h264.idrPeriod) = uint32_t(s->gopLength);
  // Describes the colour signal once, in the stream's sequence header. The light level and
  // mastering values travel with the pictures instead, from NvEncEncodeFrame.
  if (hevc && s->hdr.enable) {
    NV_ENC_CONFIG_HEVC_VUI_PARAMETERS& v = hevcCfg.hevcVUIParameters;
    v.videoSignalTypePresentFlag = 1;
    v.videoFormat = 5;
    v.videoFullRangeFlag = s->hdr.fullRange;
    v.colourDescriptionPresentFlag = 1;
    v.colourPrimaries = s->hdr.colourPrimaries;
    v.transferCharacteristics = s->hdr.transferCharacteristics;
    v.colourMatrix = s->hdr.matrixCoefficients;
    v.chromaSampleLocationFlag = 1;
    v.chromaSampleLocationTop = v.chromaSampleLocationBot = 2;
  }

  int async = 0;
  // A failed query counts as no support. The answer replaces the 0 set above and is also handed
  // back to the caller through asyncMode.
  if (Caps(m_codec, NV_ENC_CAPS_ASYNC_ENCODE_SUPPORT, &async) != NV_ENC_SUCCESS) async = 0;
  init.enableEncodeAsync = uint32_t(async);
  s->asyncMode = async;

  if (s->meOnlyMode == 1 || s->meOnlyMode == 2) {
    init.enableMEOnlyMode = 1;
    int v = 0;
    if (const NVENCSTATUS st = Caps(m_codec, NV_ENC_CAPS_SUPPORT_MEONLY_MODE, &v)) {
      NvMessage("%s line %d: Encode Session Initialization failed", kSource, __LINE__);
      return st;
    }
    // The query can succeed and still answer no, so status and value are tested separately.
    if (v != 1) {
      NvMessage("%s line %d: NV_ENC_CAPS_SUPPORT_MEONLY_MODE not supported\n", kSource, __LINE__);
      return NV_ENC_ERR_UNSUPPORTED_DEVICE;
    }
  }
  if (s->temporalAQ == 1) {
    int v = 0;
    if (const NVENCSTATUS st = Caps(m_codec, NV_ENC_CAPS_SUPPORT_TEMPORAL_AQ, &v)) {
      NvMessage("%s line %d: Encode Session Initialization failed", kSource, __LINE__);
      return st;
    }
    if (v != 1) {
      NvMessage("%s line %d: NV_ENC_CAPS_SUPPORT_TEMPORAL_AQ not supported\n", kSource, __LINE__);
      return NV_ENC_ERR_UNSUPPORTED_DEVICE;
    }
    // `rc` refers into m_config, so this late change is still seen by the initialise call below.
    rc.enableTemporalAQ = 1;
  }
  if (const NVENCSTATUS st = m_api->nvEncInitializeEncoder(m_session, &init)) {
    NvMessage("%s line %d: Encode Session Initialization failed", kSource, __LINE__);
    return st;
  }
  // Set only on success, since DestroySession uses it to decide whether there is an encoder to
  // end.
  m_initialized = true;
  return NV_ENC_SUCCESS;
}

// The handle is copied out whatever the status, so the caller has to test the status first.
// Without a session *out is left untouched.
NVENCSTATUS CNvHWEncoder::CreateInputBuffer(uint32_t width, uint32_t height, uint32_t format, NV_ENC_INPUT_PTR* out) {
  VELK_NV_SESSION();
  NV_ENC_CREATE_INPUT_BUFFER p{};
  p.version = NV_ENC_CREATE_INPUT_BUFFER_VER;
  p.width = width;
  p.height = height;
  p.memoryHeap = NV_ENC_MEMORY_HEAP_SYSMEM_CACHED;
  p.bufferFmt = format;
  const NVENCSTATUS st = m_api->nvEncCreateInputBuffer(m_session, &p);
  *out = p.inputBuffer;
  return st;
}

NVENCSTATUS CNvHWEncoder::CreateBitstreamBuffer(uint32_t size, NV_ENC_OUTPUT_PTR* out) {
  VELK_NV_SESSION();
  NV_ENC_CREATE_BITSTREAM_BUFFER p{};
  p.version = NV_ENC_CREATE_BITSTREAM_BUFFER_VER;
  p.size = size;
  p.memoryHeap = NV_ENC_MEMORY_HEAP_SYSMEM_CACHED;
  const NVENCSTATUS st = m_api->nvEncCreateBitstreamBuffer(m_session, &p);
  *out = p.bitstreamBuffer;
  return st;
}

NVENCSTATUS CNvHWEncoder::DestroyInputBuffer(NV_ENC_INPUT_PTR buffer) {
  // Null is accepted before the session is checked, so teardown may pass slots that were never
  // filled.
  if (!buffer) return NV_ENC_SUCCESS;
  VELK_NV_SESSION();
  return m_api->nvEncDestroyInputBuffer(m_session, buffer);
}

NVENCSTATUS CNvHWEncoder::DestroyBitstreamBuffer(NV_ENC_OUTPUT_PTR buffer) {
  if (!buffer) return NV_ENC_SUCCESS;
  VELK_NV_SESSION();
  return m_api->nvEncDestroyBitstreamBuffer(m_session, buffer);
}

// Creates an auto-reset event, so one wait consumes one completion. The event is made before the
// session check and stays in *event even when registration fails; the caller must close it in
// either case.
NVENCSTATUS CNvHWEncoder::RegisterCompletionEvent(HANDLE* event) {
  *event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  VELK_NV_SESSION();
  NV_ENC_EVENT_PARAMS p{NV_ENC_EVENT_PARAMS_VER, *event};
  return m_api->nvEncRegisterAsyncEvent(m_session, &p);
}

NVENCSTATUS CNvHWEncoder::UnregisterCompletionEvent(HANDLE event) {
  if (!event) return NV_ENC_SUCCESS;
  VELK_NV_SESSION();
  NV_ENC_EVENT_PARAMS p{NV_ENC_EVENT_PARAMS_VER, event};
  return m_api->nvEncUnregisterAsyncEvent(m_session, &p);
}

// Gives the address and row pitch for writing one picture. A successful lock has to be matched by
// NvEncUnlockInputBuffer before the surface is encoded.
NVENCSTATUS CNvHWEncoder::NvEncLockInputBuffer(NV_ENC_INPUT_PTR buffer, void** data, uint32_t* pitch) {
  VELK_NV_SESSION();
  NV_ENC_LOCK_INPUT_BUFFER p{};
  p.version = NV_ENC_LOCK_INPUT_BUFFER_VER;
  p.inputBuffer = buffer;
  const NVENCSTATUS st = m_api->nvEncLockInputBuffer(m_session, &p);
  *data = p.bufferDataPtr;
  *pitch = p.pitch;
  return st;
}

NVENCSTATUS CNvHWEncoder::NvEncUnlockInputBuffer(NV_ENC_INPUT_PTR buffer) {
  VELK_NV_SESSION();
  return m_api->nvEncUnlockInputBuffer(m_session, buffer);
}

// Submits one filled surface together with the bitstream buffer and event that will receive its
// result. The three belong to one EncodeBuffer, which must not be reused until its output has been
// collected.
NVENCSTATUS CNvHWEncoder::NvEncEncodeFrame(EncodeBuffer* buffer, uint32_t width, uint32_t height, int64_t time,
                                           uint32_t pictureStruct) {
  VELK_NV_SESSION();
  NV_ENC_PIC_PARAMS p{};
  p.version = NV_ENC_PIC_PARAMS_VER;
  p.inputWidth = width;
  p.inputHeight = height;
  p.encodePicFlags = NV_ENC_PIC_FLAG_OUTPUT_SPSPPS;
  // Comes back as outputTimeStamp, which is how ProcessOutput matches a time to a picture even
  // after reordering.
  p.inputTimeStamp = uint64_t(time);
  p.inputBuffer = buffer->surface;
  p.outputBitstream = buffer->bitstream;
  p.completionEvent = buffer->event;
  p.bufferFmt = buffer->surfaceFormat;
  p.pictureStruct = pictureStruct;
  // The SEI entries hold pointers into these vectors, so both must live until nvEncEncodePicture
  // has returned. For the same reason each vector is complete before its data() is taken.
  std::vector<uint8_t> light, mastering;
  NV_ENC_SEI_PAYLOAD sei[2];
  uint32_t count = 0;
  const HdrSetting& h = buffer->hdr;
  if (m_codec == NV_ENC_CODEC_HEVC_GUID && h.enable) {
    if (h.contentLightLevelPresent) {
      Put16(&light, h.maxContentLightLevel);
      Put16(&light, h.maxFrameAverageLightLevel);
      // Two 16-bit values make a payload of 4 bytes.
      sei[count++] = {uint32_t(light.size()), 144, light.data()};
    }
    // Three primaries at 4 bytes each, the white point at 4 and two luminances at 8 make 24 bytes.
    // The order is fixed by the payload format, with the maximum luminance before the minimum.
    if (h.masteringDisplayPresent) {
      for (int i = 0; i < 3; ++i) {
        Put16(&mastering, h.displayPrimariesX[i]);
        Put16(&mastering, h.displayPrimariesY[i]);
      }
      Put16(&mastering, h.whitePointX);
      Put16(&mastering, h.whitePointY);
      Put32(&mastering, h.maxDisplayMasteringLuminance);
      Put32(&mastering, h.minDisplayMasteringLuminance);
      sei[count++] = {uint32_t(mastering.size()), 137, mastering.data()};
    }
  }
  p.seiPayloadArray = count ? sei : nullptr;
  p.seiPayloadArrayCnt = count;
  const NVENCSTATUS st = m_api->nvEncEncodePicture(m_session, &p);
  // Needing more input is no failure: the picture was accepted, and its output appears once later
  // pictures or the end of the stream arrive.
  return st == NV_ENC_SUCCESS || st == NV_ENC_ERR_NEED_MORE_INPUT ? NV_ENC_SUCCESS : st;
}

// Submits no picture, only the end marker, which makes the runtime finish those it has held back.
// The event, if there is one, is signalled when that is done.
NVENCSTATUS CNvHWEncoder::EncodeEndOfStream(HANDLE event) {
  VELK_NV_SESSION();
  NV_ENC_PIC_PARAMS p{};
  p.version = NV_ENC_PIC_PARAMS_VER;
  p.encodePicFlags = NV_ENC_PIC_FLAG_EOS;
  p.completionEvent = event;
  return m_api->nvEncEncodePicture(m_session, &p);
}

// Waits for one buffer and copies its bitstream into `record`. With a null record the buffer is
// still locked and unlocked, so it becomes free for the next picture.
NVENCSTATUS CNvHWEncoder::ProcessOutput(const EncodeBuffer* buffer, BitstreamRecord* record, HANDLE abort) {
  if (!buffer->bitstream && !buffer->endOfStream) return NV_ENC_ERR_INVALID_PARAM;
  if (buffer->waitOnEvent) {
    if (!buffer->event) return NV_ENC_ERR_INVALID_PARAM;
    HANDLE waits[2] = {buffer->event, abort};
    // Only index 0, the buffer's own event, counts as completion; an abort or a failed wait
    // returns before the bitstream is touched. Without an event, the lock below does the waiting.
    if (WaitForMultipleObjects(abort ? 2 : 1, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return NV_ENC_ERR_GENERIC;
  }
  if (buffer->endOfStream) return NV_ENC_SUCCESS;
  VELK_NV_SESSION();
  NV_ENC_LOCK_BITSTREAM lock{};
  lock.version = NV_ENC_LOCK_BITSTREAM_VER;
  lock.outputBitstream = buffer->bitstream;
  if (const NVENCSTATUS st = m_api->nvEncLockBitstream(m_session, &lock)) {
    NvMessage("%s line %d: lock bitstream function failed \n", kSource, __LINE__);
    return st;
  }
  if (record) {
    record->time = int64_t(lock.outputTimeStamp);
    record->idr = lock.pictureType == NV_ENC_PIC_TYPE_IDR;
    const auto* bytes = static_cast<const uint8_t*>(lock.bitstreamBufferPtr);
    record->data.clear();
    // The top three bits of the last byte give the kind of picture: 0x30 holds 1 and 0x50 holds 2,
    // each followed by the stop bit. An empty bitstream gets no delimiter, so its record stays
    // empty and CollectOldest drops it. HEVC data is copied without a prefix.
    if (m_codec == NV_ENC_CODEC_H264_GUID && lock.bitstreamSizeInBytes) {
      // An access unit delimiter: P slices, or B slices as well when the
      // session codes B pictures.
      const uint8_t type = m_config.frameIntervalP > 1 ? 0x50 : 0x30;
      record->data = {0, 0, 0, 1, 0x09, type};
    }
    // The bytes must be copied before the unlock, as the pointer is valid only while the bitstream
    // is locked.
    record->data.insert(record->data.end(), bytes, bytes + lock.bitstreamSizeInBytes);
  }
  return m_api->nvEncUnlockBitstream(m_session, buffer->bitstream);
}

// Clearing the flag and m_session keeps the destructor, which calls this again, from destroying
// the same encoder twice.
NVENCSTATUS CNvHWEncoder::DestroySession() {
  if (!m_initialized) return NV_ENC_SUCCESS;
  m_initialized = false;
  const NVENCSTATUS st = m_api->nvEncDestroyEncoder(m_session);
  m_session = nullptr;
  return st;
}

}  // namespace VelkNVH264Enc
