/*
 * Drives the optional hardware encoder through one object obtained from a library loaded at run
 * time. Load creates the object and hands it the callbacks that encoded pictures return through;
 * Configure mirrors the settings into it, Start gives it the input format and sets the running
 * flag, Encode passes raw pictures, and Stop acts only while that flag is set. The two free
 * functions at the end work without the object: one picks a display aspect ratio, the other looks
 * for a random-access picture in an encoded buffer.
 */
#include "hw_path.h"

#include <algorithm>

#include "nal_types.h"
#include "nal_units.h"

#include "x264_engine.h"

namespace enclib23 {

namespace {

constexpr int32_t kMaxKbps = 65535;

}  // namespace

HwEncoderPath::~HwEncoderPath() {
  // The object goes before the library is freed, because the delete function and the object's own
  // code live in that library.
  if (m_object && m_delete) m_delete(m_object);
  m_object = nullptr;
  if (m_module) FreeLibrary(m_module);
}

void HwEncoderPath::Load(const std::u16string& folder, void* context, HwGetBufferCallback getBuffer,
                         HwDeliverCallback deliver) {
  // A module that loaded but gave no object also ends here, so only a failed library load is tried
  // again by a later call.
  if (m_module) return;
  m_module = LoadBeside(folder, u"VideoEncoderPL.dll");
  if (!m_module) return;
  auto create = reinterpret_cast<CreateVideoEncoderFn>(GetProcAddress(m_module, "CreateVideoEncoder"));
  m_delete = reinterpret_cast<DeleteVideoEncoderFn>(GetProcAddress(m_module, "DeleteVideoEncoder"));
  if (!create) return;
  m_object = create(nullptr, nullptr);
  if (!m_object) return;
  m_object->Initialize();
  m_object->SetBufferCallback(context, getBuffer);
  m_object->SetDeliverCallback(context, deliver);
}

void HwEncoderPath::SelectCodec(int32_t mode) {
  if (!m_object) return;
  // Any mode other than HEVC selects H.264.
  const int32_t codec = mode == ENCLIB23_MODE_HW_HEVC ? HW_CODEC_HEVC : HW_CODEC_H264;
  m_object->SetValue(&CLSID_HW_CODEC_TYPE, &codec);
}

HRESULT HwEncoderPath::Configure(const EncoderSettings& p, const InputFormat& in) {
  if (!m_object) return E_POINTER;
  // Profile 88 is passed as 89, and an aspect of -1 becomes 4:3. The peak rate is twice the
  // average, doubled in 64 bits so it cannot overflow before the cap: 20000 gives 40000, while
  // 40000 gives 80000 and is cut to 65535.
  const struct {
    const GUID* key;
    int32_t value;
  } keys[] = {
      {&CLSID_H264_Profile, p.profile == 88 ? 89 : p.profile},
      {&CLSID_H264_Level, p.level},
      {&CLSID_H264_GOPLength, p.gopLength},
      {&CLSID_H264_GOPBCount, p.bFrames},
      {&CLSID_H264_RCMode, p.rcMode},
      {&CLSID_H264_RCAvrBR, std::min(p.avgBitrateKbps, kMaxKbps)},
      {&CLSID_H264_RCMaxBR, int32_t(std::min<int64_t>(int64_t(p.avgBitrateKbps) * 2, kMaxKbps))},
      {&CLSID_H264_ScanType, p.progressive ? 0 : 1},
      {&CLSID_H264_AspectRatioX, p.aspectX == -1 ? 4 : p.aspectX},
      {&CLSID_H264_AspectRatioY, p.aspectY == -1 ? 3 : p.aspectY},
      {&CLSID_H264_SearchMode, p.searchMode},
      {&CLSID_H264_IOPattern, p.ioPattern},
  };
  for (const auto& k : keys) {
    // A refused key is tried once more; only a second refusal ends the
    // configuration, with that answer.
    if (m_object->SetValue(k.key, &k.value) == 0) continue;
    const int32_t again = m_object->SetValue(k.key, &k.value);
    if (again != 0) return HRESULT(again);
  }
  HwEncoderConfig config;
  config.codec = p.encodeMode == ENCLIB23_MODE_HW_H264 ? HW_CODEC_H264
                 : p.encodeMode == ENCLIB23_MODE_HW_HEVC ? HW_CODEC_HEVC
                                                         : 0;
  config.width = in.width;
  config.height = in.height;
  config.bitDepth = p.bitDepth;
  config.chromaFormat = p.chromaFormat;
  config.progressive = p.progressive ? 1 : 0;
  config.hwParam = p.hwParam;
  const int32_t result = m_object->Configure(&config);
  if (result < 0) return E_INVALIDARG;
  // Sent only once the configuration is accepted; the answer is ignored, so a refusal here does
  // not fail Configure.
  m_object->SetValue(&CLSID_H264_RefFrames, &p.refFrames);
  return HRESULT(result);
}

void HwEncoderPath::Start(const EncoderSettings& a, const InputFormat& in, int32_t aspectX, int32_t aspectY,
                          const HdrSetting& hdr) {
  if (!m_object) return;
  HwInputFormat format;
  format.kind = in.kind;
  format.width = in.width;
  format.height = in.height;
  format.aspectX = aspectX;
  format.aspectY = aspectY;
  format.frameRate = FrameRateHundredths(a.fpsNum, a.fpsDen);
  m_object->SetInputFormat(&format);
  m_object->SetHdr(&hdr);
  m_object->Start();
  m_running = true;
}

void HwEncoderPath::Stop(bool drain) {
  if (!m_running) return;
  // Draining has to come before Stop, while the encoder is still running.
  if (drain) m_object->Drain();
  m_object->Stop();
  m_running = false;
}

HRESULT HwEncoderPath::Encode(const BYTE* data, LONG length, REFERENCE_TIME time) {
  // Without an object the picture is dropped and reported as success, unlike Configure, which
  // answers E_POINTER.
  if (!m_object) return S_OK;
  return m_object->Encode(data, nullptr, length, time, 0);
}

HRESULT HwEncoderPath::Query(const GUID& key, INT* value) {
  if (!m_object) return E_INVALIDARG;
  return m_object->GetValue(&key, value);
}

void OpenAspectRatio(int32_t mode, int32_t width, int32_t height, int32_t* x, int32_t* y) {
  bool wide;
  switch (mode) {
    // 1920x1080 gives 1.78 and so 16:9; 720x576 gives 1.25 and so 4:3. A zero height skips the
    // division and yields 4:3.
    case 0: wide = height > 0 && double(width) / double(height) > 1.55; break;
    case 1: wide = false; break;
    case 2: wide = true; break;
    // An unknown mode leaves both outputs untouched, so the caller must set them beforehand.
    default: return;
  }
  *x = wide ? 16 : 4;
  *y = wide ? 9 : 3;
}

bool HoldsIdrPicture(const BYTE* data, size_t length, bool hevc) {
  if (!data) return false;
  velkbits::CNalScanner scan(data, length);
  velkbits::NalUnit nal;
  while (scan.Next(&nal)) {
    // An empty unit has no header byte to read.
    if (nal.begin >= nal.end) continue;
    const uint8_t header = data[nal.begin];
    if (hevc) {
      const int type = velkbits::HevcNalType(header);
      if (type >= 16 && type <= 21) return true;  // IRAP
    } else if (velkbits::H264NalType(header) == velkbits::h264nal::kIdr) {
      return true;
    }
  }
  return false;
}

}  // namespace enclib23
