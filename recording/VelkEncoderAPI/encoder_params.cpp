// Settings handed to the encoders and multiplexers of the recording graphs:
// the six video encoder setters with their shared GOP and aspect values,
// and the MPEG-2, MPEG audio, AAC and multiplexer parameters.
#include <velk_mp4mux.h>
#include <velk_mpeg2_mux.h>
#include <velk_outside_encoders.h>
#include <velk_ts_mux.h>

#include "debug_trace.h"
#include "encoder_graph.h"

namespace VelkEncoderAPI {
namespace {

// Bit rate in kbit/s of a stored 0, by frame area.
DWORD DefaultBitrateKbps(DWORD area, DWORD upTo414720, DWORD upTo786432, DWORD above) {
  return area <= 414720 ? upTo414720 : area <= 786432 ? upTo786432 : above;
}

DWORD VideoKbps(DWORD stored, DWORD area) { return stored ? stored : DefaultBitrateKbps(area, 4000, 9000, 15000); }

DWORD FrameRateSent(DWORD f) { return f ? f : 3000; }

// Sends one VT_INT value; the setters end at the first refusal unless the
// step ignores its result.
template <class Config>
HRESULT Send(Config* config, const GUID& key, LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_INT;
  v.intVal = value;
  return config->SetValue(&key, &v);
}

#define SEND_OR_RETURN(config, key, value)        \
  do {                                            \
    HRESULT hr_ = Send(config, key, LONG(value)); \
    if (FAILED(hr_)) return hr_;                  \
  } while (0)

HRESULT SendAspectRatio(IVelkH264EncoderConfig* config, DWORD x, DWORD y) {
  SEND_OR_RETURN(config, CLSID_H264_AspectRatioMode, 3);
  Trace().Raw("dwAspectRatioX = %d\n", int(x));
  Trace().Raw("dwAspectRatioY = %d\n", int(y));
  Trace().Raw("Enter Set CLSID_H264_AspectRatioX\n");
  SEND_OR_RETURN(config, CLSID_H264_AspectRatioX, x);
  Trace().Raw("Exit Set CLSID_H264_AspectRatioX\n");
  Trace().Raw("Enter Set CLSID_H264_AspectRatioY\n");
  SEND_OR_RETURN(config, CLSID_H264_AspectRatioY, y);
  Trace().Raw("Exit Set CLSID_H264_AspectRatioY\n");
  Trace().Raw("Exit set aspect ratio\n");
  return S_OK;
}

HRESULT Finish(IVelkH264EncoderConfig* config, const char* exitLine) {
  HRESULT hr = config->ValidateAndApply(0);
  Trace().Raw("hr = %d\n", int(hr));
  Trace().Raw("%s", exitLine);
  return hr;
}

HRESULT SendGopLength(IVelkH264EncoderConfig* config, DWORD gop) {
  Trace().Raw("Enter set GOP length\n");
  Trace().Raw("GOP Length = %d\n", int(gop));
  SEND_OR_RETURN(config, CLSID_H264_GOPLength, gop);
  Trace().Raw("Exit set GOP length\n");
  return S_OK;
}

HRESULT SendTargetFrameRate(IVelkH264EncoderConfig* config, DWORD rate) {
  Trace().Raw("Enter set target frame rate\n");
  SEND_OR_RETURN(config, CLSID_H264_TargetFrameRate, rate);
  Trace().Raw("Exit set target frame rate\n");
  return S_OK;
}

#define STEP(expr)               \
  do {                           \
    HRESULT hr_ = (expr);        \
    if (FAILED(hr_)) return hr_; \
  } while (0)

}  // namespace

void CEncoderGraph::GetDefaultGopLength(DWORD* pdwGopLength) {
  *pdwGopLength = DefaultGopLength(m_VideoInputInfo.dwFramerate);
}

void CEncoderGraph::GetAspectRatio(DWORD* pdwX, DWORD* pdwY) {
  int32_t a = int32_t(m_VideoInputInfo.dwWidth), b = int32_t(m_VideoInputInfo.dwHeight);
  if (a == 0 && b == 0) {  // no size: the common 4:3
    *pdwX = 4;
    *pdwY = 3;
    return;
  }
  while (b != 0) {
    int32_t t = a % b;
    a = b;
    b = t;
  }
  int32_t g = a < 0 ? -a : a;
  DWORD x = m_VideoInputInfo.dwWidth / DWORD(g), y = m_VideoInputInfo.dwHeight / DWORD(g);
  if (uint64_t(x) * x <= 65535 && uint64_t(y) * y <= 65535) {
    *pdwX = x;
    *pdwY = y;
  } else if (y != 0 && double(x) / double(y) > 1.5) {
    *pdwX = 16;
    *pdwY = 9;
  } else {
    *pdwX = 4;
    *pdwY = 3;
  }
}

HRESULT CEncoderGraph::SetX264EncoderParametes() {
  Trace().Raw("~~~Enter SetX264EncoderParametes()~~~\n");
  IVelkH264EncoderConfig* c = m_spH264EncoderConfig;
  if (!c) return E_POINTER;
  DWORD x, y, gop = m_dwH264GopLength, kbps = VideoKbps(m_dwH264Bitrate, FrameArea());
  GetAspectRatio(&x, &y);
  if (!gop) GetDefaultGopLength(&gop);
  DWORD rate = FrameRateSent(m_VideoInputInfo.dwFramerate);
  SEND_OR_RETURN(c, CLSID_H264_ENCODE_MODE, 0);
  Trace().Raw("Enter CLSID_H264_GOPBCount, GOPBCount=%d\n", int(m_dwH264BFrameCount));
  SEND_OR_RETURN(c, CLSID_H264_GOPBCount, m_dwH264BFrameCount);
  STEP(SendAspectRatio(c, x, y));
  Trace().Raw("Enter CLSID_H264_TargetFrameRate, dwFrameRate=%d\n", int(rate));
  SEND_OR_RETURN(c, CLSID_H264_TargetFrameRate, rate);
  Trace().Raw("Enter CLSID_H264_GOPLength, GOPLength = %d\n", int(gop));
  SEND_OR_RETURN(c, CLSID_H264_GOPLength, gop);
  Trace().Raw("Enter set CLSID_H264_RCMode, RCMode=%d\n", 3);
  SEND_OR_RETURN(c, CLSID_H264_RCMode, 3);
  Trace().Raw("Enter Set CLSID_H264_RCAvrBR, dwAvgBitrate = %d\n", int(kbps));
  SEND_OR_RETURN(c, CLSID_H264_RCAvrBR, kbps * 1000);
  Trace().Raw("Set CLSID_H264_Level = %d\n", 52);
  SEND_OR_RETURN(c, CLSID_H264_Level, 52);
  return Finish(c, "~~~Exit SetX264EncoderParametes()~~~\n");
}

HRESULT CEncoderGraph::SetIntelQsvH264EncoderParameters() {
  Trace().Raw("~~~Enter SetIntelQsvH264EncoderParameters()~~~\n");
  IVelkH264EncoderConfig* c = m_spH264EncoderConfig;
  if (!c) return E_POINTER;
  DWORD x, y, gop = m_dwH264GopLength, kbps = VideoKbps(m_dwH264Bitrate, FrameArea());
  GetAspectRatio(&x, &y);
  if (!gop) GetDefaultGopLength(&gop);
  SEND_OR_RETURN(c, CLSID_H264_ENCODE_MODE, 1);
  Trace().Raw("Enter set aspect ratio\n");
  STEP(SendAspectRatio(c, x, y));
  STEP(SendTargetFrameRate(c, FrameRateSent(m_VideoInputInfo.dwFramerate)));
  Trace().Raw("Enter CLSID_H264_GOPBCount, GOPBCount=%d\n", int(m_dwH264BFrameCount));
  SEND_OR_RETURN(c, CLSID_H264_GOPBCount, m_dwH264BFrameCount);
  STEP(SendGopLength(c, gop));
  Trace().Raw("Enter set bit rate\n");
  SEND_OR_RETURN(c, CLSID_H264_RCMode, 1);
  Trace().Raw("dwAvgBitrate = %d\n", int(kbps));
  SEND_OR_RETURN(c, CLSID_H264_RCAvrBR, kbps * 1000);
  Trace().Raw("Exit set bit rate\n");
  // Quality 0 best quality, 1 balanced (target usage 2), 2 best speed
  // (target usage 1); any other value is taken as balanced.
  LONG search = m_dwH264Quality == 0 ? 0 : m_dwH264Quality == 2 ? 1 : 2;
  Trace().Raw("Enter set Search Mode\n");
  SEND_OR_RETURN(c, CLSID_H264_SearchMode, search);
  Trace().Raw("Exit set Search Mode\n");
  Trace().Raw("Set CLSID_H264_Profile = %d\n", 89);
  SEND_OR_RETURN(c, CLSID_H264_Profile, 89);
  Trace().Raw("Set CLSID_H264_Level = %d\n", 52);
  SEND_OR_RETURN(c, CLSID_H264_Level, 52);
  return Finish(c, "~~~Exit SetIntelQsvH264EncoderParameters()~~~\n");
}

HRESULT CEncoderGraph::SetNVEncoderParameters() {
  Trace().Raw("~~~Enter SetNVEncoderParameters()~~~\n");
  IVelkH264EncoderConfig* c = m_spH264EncoderConfig;
  if (!c) return E_POINTER;
  DWORD x, y, gop = m_dwH264GopLength, kbps = VideoKbps(m_dwH264Bitrate, FrameArea());
  GetAspectRatio(&x, &y);
  if (!gop) GetDefaultGopLength(&gop);
  STEP(SendAspectRatio(c, x, y));
  STEP(SendTargetFrameRate(c, FrameRateSent(m_VideoInputInfo.dwFramerate)));
  Trace().Raw("Enter CLSID_H264_GOPBCount, GOPBCount=%d\n", int(m_dwH264BFrameCount));
  SEND_OR_RETURN(c, CLSID_H264_GOPBCount, m_dwH264BFrameCount);
  STEP(SendGopLength(c, gop));
  Trace().Raw("Enter set bit rate\n");
  SEND_OR_RETURN(c, CLSID_H264_RCMode, 3);
  Trace().Raw("dwAvgBitrate = %d\n", int(kbps));
  SEND_OR_RETURN(c, CLSID_H264_RCAvrBR, kbps * 1000);
  Trace().Raw("Exit set bit rate\n");
  return Finish(c, "~~~Exit SetNVEncoderParameters()~~~\n");
}

HRESULT CEncoderGraph::SetAMDEncoderParameters() {
  Trace().Raw("~~~Enter SetAMDEncoderParameters()~~~\n");
  IVelkH264EncoderConfig* c = m_spH264EncoderConfig;
  if (!c) return E_POINTER;
  DWORD gop = m_dwH264GopLength, kbps = VideoKbps(m_dwH264Bitrate, FrameArea());
  if (!gop) GetDefaultGopLength(&gop);
  Send(c, CLSID_H264_Profile, 66);
  Trace().Raw("Enter set bitrate\n");
  Trace().Raw("dwAvgBitrate = %d\n", int(kbps));
  Send(c, CLSID_H264_RCAvrBR, LONG(kbps * 1000));
  Trace().Raw("Exit set bitrate\n");
  STEP(SendTargetFrameRate(c, FrameRateSent(m_VideoInputInfo.dwFramerate)));
  STEP(SendGopLength(c, gop));
  Send(c, CLSID_H264_Usage, 1);
  return Finish(c, "~~~Exit SetAMDEncoderParameters()~~~\n");
}

HRESULT CEncoderGraph::SetIntelQsvHEVCEncoderParameters() {
  Trace().Raw("~~~Enter SetIntelQsvHEVCEncoderParameters()~~~\n");
  Trace().Raw("\t\t\t\t\tdwBitrate=%d,\n", int(m_dwH265Bitrate));
  Trace().Raw("\t\t\t\t\tdwBFrameCount=%d,\n", int(m_dwH265BFrameCount));
  Trace().Raw("\t\t\t\t\tGOPLength=%d\n", int(m_dwH265GopLength));
  CComPtr<IVelkH264EncoderConfig> config;
  HRESULT hr = m_spH265VideoEncoder ? m_spH265VideoEncoder->QueryInterface(IID_IVelkH264EncoderConfig, (void**)&config)
                                    : E_POINTER;
  if (FAILED(hr)) {
    Trace().Raw("! Get h265 video encoder filter's interface failed\n");
    return hr;
  }
  IVelkH264EncoderConfig* c = config;
  DWORD x, y, gop = m_dwH265GopLength, kbps = VideoKbps(m_dwH265Bitrate, FrameArea());
  GetAspectRatio(&x, &y);
  if (!gop) GetDefaultGopLength(&gop);
  SEND_OR_RETURN(c, CLSID_H264_ENCODE_MODE, 3);
  Trace().Raw("Enter set aspect ratio\n");
  STEP(SendAspectRatio(c, x, y));
  STEP(SendTargetFrameRate(c, FrameRateSent(m_VideoInputInfo.dwFramerate)));
  Trace().Raw("Enter CLSID_H264_GOPBCount, GOPBCount=%d\n", int(m_dwH265BFrameCount));
  SEND_OR_RETURN(c, CLSID_H264_GOPBCount, m_dwH265BFrameCount);
  STEP(SendGopLength(c, gop));
  Trace().Raw("Enter set bit rate\n");
  SEND_OR_RETURN(c, CLSID_H264_RCMode, 1);
  Trace().Raw("dwAvgBitrate = %d\n", int(kbps));
  SEND_OR_RETURN(c, CLSID_H264_RCAvrBR, kbps * 1000);
  Trace().Raw("Exit set bit rate\n");
  Trace().Raw("Set CLSID_H264_Profile = %d\n", 89);
  SEND_OR_RETURN(c, CLSID_H264_Profile, 89);
  Trace().Raw("Set CLSID_H264_Level = %d\n", 52);
  SEND_OR_RETURN(c, CLSID_H264_Level, 52);
  return Finish(c, "~~~Exit SetIntelQsvHEVCEncoderParameters()~~~\n");
}

HRESULT CEncoderGraph::SetSoftwareHEVCEncoderParameters() {
  Trace().Raw("~~~Enter SetSoftwareHEVCEncoderParameters()~~~\n");
  Trace().Raw("\t\t\t\t\tdwBitrate=%d,\n", int(m_dwH265Bitrate));
  Trace().Raw("\t\t\t\t\tdwBFrameCount=%d,\n", int(m_dwH265BFrameCount));
  Trace().Raw("\t\t\t\t\tGOPLength=%d\n", int(m_dwH265GopLength));
  DWORD rate = FrameRateSent(m_VideoInputInfo.dwFramerate);
  Trace().Raw("\t\t\t\t\tFramerate=%d\n", int(rate));
  CComPtr<IVelkH265EncoderConfig> config;
  HRESULT hr = m_spH265VideoEncoder ? m_spH265VideoEncoder->QueryInterface(IID_IVelkH265EncoderConfig, (void**)&config)
                                    : E_POINTER;
  if (FAILED(hr)) {
    Trace().Raw("! Get h265 video encoder filter's interface failed\n");
    return hr;
  }
  const struct {
    const GUID& key;
    LONG value;
    const char* failure;
  } steps[] = {
      {H265_Bitrate, LONG(m_dwH265Bitrate * 1000), "! Set H265_Bitrate(kbps) failed\n"},
      {H265_GOPBCount, LONG(m_dwH265BFrameCount), "! Set H265_GOPBCount failed\n"},
      {H265_GOPLength, LONG(m_dwH265GopLength), "! Set H265_GOPLength failed\n"},
      {CLSID_H265_TargetFrameRate, LONG(rate), "! Set CLSID_H265_TargetFrameRate failed\n"},
      {H265_Preset, 0, "! Set H265_Preset failed\n"},
  };
  for (const auto& step : steps) {
    hr = Send(config.p, step.key, step.value);
    if (FAILED(hr)) {
      Trace().Raw("%s", step.failure);
      return hr;
    }
  }
  hr = config->ValidateAndApply(0);
  if (FAILED(hr)) Trace().Raw("H265->ValidateAndApply() failed, hr=%d\n", int(hr));
  return hr;
}

// ---------------------------------------------------------------------------
// MPEG-2 video, MPEG audio, AAC and multiplexers

namespace {

DWORD Mpeg2FrameRateCode(DWORD f) {
  if (f == 2397 || f == 2398) return 0;
  if (f < 2500) return 1;
  if (f < 2997) return 2;
  if (f < 3000) return 3;
  if (f < 5000) return 4;
  if (f < 5994) return 5;
  if (f < 6000) return 6;
  return 7;
}

DWORD MpegAudioCode(DWORD index) {
  switch (index) {
    case 0: return 6;
    case 1: return 7;
    case 2: return 8;
    case 4: return 9;
    case 6: return 10;
    case 8: return 12;
    case 10: return 14;
    case 12: return 16;
    default: return 11;
  }
}

}  // namespace

// Bit/s for each channel of an AAC bit-rate index.
DWORD AacBitrateOfIndex(DWORD index) {
  static const DWORD kRates[15] = {48000,  64000,  64000,  64000,  80000,  64000, 96000, 112000,
                                   128000, 144000, 160000, 176000, 192000, 32000, 16000};
  return index < 15 ? kRates[index] : 64000;
}

HRESULT CEncoderGraph::ActualSetMPEG2VideoEncoderParameters() {
  Trace().Raw("===Entry ActualSetMPEG2VideoEncoderParameters()===\n");
  CComPtr<IVelkMpeg2VideoEncoder> encoder;
  HRESULT hr = m_spMpeg2VideoEncoder
                   ? m_spMpeg2VideoEncoder->QueryInterface(IID_IVelkMpeg2VideoEncoder, (void**)&encoder)
                   : E_POINTER;
  if (FAILED(hr)) return hr;
  DWORD kbps = m_dwMpeg2VideoBitrate ? m_dwMpeg2VideoBitrate : DefaultBitrateKbps(FrameArea(), 6000, 13000, 25000);
  Trace().Raw("nBitRate = %d\n", int(kbps));
  const DWORD values[8] = {0, 1, kbps, 15, 3, Mpeg2FrameRateCode(m_VideoInputInfo.dwFramerate), 0, 1};
  hr = encoder->SetParameters(&values[0], &values[1], &values[2], &values[3], &values[4], &values[5], &values[6],
                              &values[7]);
  Trace().Raw("===Exit ActualSetMPEG2VideoEncoderParameters()===\n");
  return hr;
}

HRESULT CEncoderGraph::ActualSetMPEG2AudioEncoderParameters() {
  Trace().Raw("===Entry ActualSetMPEG2AudioEncoderParameters()===");
  CComPtr<IVelkMpegAudioEncoder> encoder;
  HRESULT hr = m_spMpegAudioEncoder
                   ? m_spMpegAudioEncoder->QueryInterface(IID_IVelkMpegAudioEncoder, (void**)&encoder)
                   : E_POINTER;
  if (FAILED(hr)) return hr;
  DWORD code = MpegAudioCode(m_dwMpegAudioBitrate);
  Trace().Raw("nAudioBitrate = %d\n", int(VelkMpegAudioBitrateKbps(code)));
  hr = encoder->SetParameters(2, code, 1, 2, m_AudioInputInfo.dwSamplingRate);
  Trace().Raw("===Exit ActualSetMPEG2AudioEncoderParameters()===");
  return hr;
}

HRESULT CEncoderGraph::ActualSetAACAudioEncoderParameters() {
  Trace().Raw("==========Entry ActualSetAACAudioEncoderParameters()=========\n");
  CComPtr<IVelkAacEncoder> encoder;
  HRESULT hr = m_spAACAudioEncoder ? m_spAACAudioEncoder->QueryInterface(IID_IVelkAacEncoder, (void**)&encoder)
                                   : E_POINTER;
  if (FAILED(hr)) {
    Trace().Raw("! Get AAC audio encoder filter's interface failed\n");
    return hr;
  }
  DWORD bitrate = AacBitrateOfIndex(m_dwAacBitrate);
  VLQ_AAC_ENCODER_SETTINGS settings = {};
  settings.dwInputFormat = 0;
  settings.dwOutputFormat = 1;
  settings.dwBitratePerChannel = bitrate;
  settings.dwProfile = 1;
  settings.dwRateControl = 1;
  settings.dwCutoffHz = 16000;
  settings.dwReserved[10] = 1;
  hr = encoder->SetParameters(&settings);
  Trace().Raw("AAC_Bitrate(kbps): %u\n", unsigned(bitrate * 2 / 1000));
  Trace().Raw("AAC_hr = %d\n", int(hr));
  return hr;
}

HRESULT CEncoderGraph::ActualSetMP4MuxParamters() {
  CComPtr<IVelkMP4Mux> mux;
  HRESULT hr = m_spMP4Mux ? m_spMP4Mux->QueryInterface(IID_IVelkMP4Mux, (void**)&mux) : E_POINTER;
  if (FAILED(hr)) return hr;
  DWORD format = 2, streams = 0, limit = m_dwFileSizeLimit, seconds = m_dwFileDuration / 1000, options = 1;
  VLQ_MP4MUX_FILE_CALLBACK_INFO callback = {ForwardFileEvent, this};
  const struct {
    DWORD id;
    void* value;
  } steps[] = {
      {VLQ_MP4MUX_PROPERTY_FORMAT, &format},         {VLQ_MP4MUX_PROPERTY_STREAMS, &streams},
      {VLQ_MP4MUX_PROPERTY_FILESIZE_LIMIT, &limit},  {VLQ_MP4MUX_PROPERTY_FILESIZE_DURATION, &seconds},
      {VLQ_MP4MUX_PROPERTY_OPTIONS, &options},       {VLQ_MP4MUX_PROPERTY_FILENAME, m_wszFileName},
      {VLQ_MP4MUX_PROPERTY_FILE_CALLBACK, &callback},
  };
  for (const auto& step : steps) {
    hr = mux->SetParam(step.id, step.value);
    if (FAILED(hr)) return hr;
  }
  return hr;
}

HRESULT CEncoderGraph::ActualSetTSMuxParamters() {
  CComPtr<IVelkTSMux> mux;
  HRESULT hr = m_spTSMux ? m_spTSMux->QueryInterface(IID_IVelkTSMux, (void**)&mux) : E_POINTER;
  if (FAILED(hr)) return hr;
  LONG count = 0;
  if (FAILED(hr = mux->GetProgramCount(&count))) return hr;
  LONG program = count - 1;
  TsMuxProgramSettings settings = {};
  if (FAILED(hr = mux->GetProgramSettings(program, &settings))) return hr;
  // The multiplexer schedules by these rates, in kbit/s: the video rate the
  // encoder is given (its default when none is stored) and the AAC total.
  DWORD stored = (m_dwEncoderType & VLQ_REC_ENCODER_H265) ? m_dwH265Bitrate : m_dwH264Bitrate;
  settings.lVideoBitrate = LONG(VideoKbps(stored, FrameArea()));
  DWORD channels = m_AudioInputInfo.dwChannels ? m_AudioInputInfo.dwChannels : 2;
  settings.lAudio1Bitrate = LONG((AacBitrateOfIndex(m_dwAacBitrate) * channels + 999) / 1000);
  settings.lFrameRate = LONG(m_VideoInputInfo.dwFramerate * 10);
  return mux->SetProgramSettings(program, &settings);
}

HRESULT CEncoderGraph::ActualSetMPEG2MuxParamters() {
  CComPtr<IVelkMux> mux;
  HRESULT hr = m_spMpeg2Mux ? m_spMpeg2Mux->QueryInterface(IID_IVelkMux, (void**)&mux) : E_POINTER;
  if (FAILED(hr)) return hr;
  const struct {
    DWORD id;
    LONG value;
  } steps[] = {{VLQ_MUX_PROPERTY_PACK_SIZE, 2048},
               {VLQ_MUX_PROPERTY_FORMAT, 2},
               {VLQ_MUX_PROPERTY_FLAGS, 1},
               {VLQ_MUX_PROPERTY_RUN_STATE, 1},
               {VLQ_MUX_PROPERTY_STREAMS, 0}};
  for (const auto& step : steps) {
    LONG value = step.value;
    hr = mux->SetParam(step.id, &value);
    if (FAILED(hr)) return hr;
  }
  return hr;
}

}  // namespace VelkEncoderAPI
