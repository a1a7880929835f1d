// Settings handed to the encoders and multiplexers of the recording graphs:
// the video encoders' parameter rows (encoder_table.cpp) with their GOP,
// bit-rate and aspect values, and the MPEG-2, MPEG audio, AAC and
// multiplexer parameters.
#include <velk_mp4mux.h>
#include <velk_mpeg2_mux.h>
#include <velk_outside_encoders.h>
#include <velk_ts_mux.h>

#include "debug_trace.h"
#include "encoder_graph.h"
#include "encoder_table.h"

namespace VelkEncoderAPI {
namespace {

// Bit rate in kbit/s of a stored 0, by frame area.
DWORD DefaultBitrateKbps(DWORD area, DWORD upTo414720, DWORD upTo786432, DWORD above) {
  // Both limits are inclusive: 720x576 is 414720 and takes the first rate, 1024x768 is 786432 and
  // takes the second, and 1280x720 is 921600 and takes the third.
  return area <= 414720 ? upTo414720 : area <= 786432 ? upTo786432 : above;
}

DWORD VideoKbps(DWORD stored, DWORD area) { return stored ? stored : DefaultBitrateKbps(area, 4000, 9000, 15000); }

// Rates are in hundredths of a frame per second, so an unset rate goes out as 30 frames per
// second.
DWORD FrameRateSent(DWORD f) { return f ? f : 3000; }

// The values of the chosen codec that the parameter rows send.
struct ParamValues {
  // The stored values are the settings as configured, where 0 means unset; gop and kbps are the
  // same settings with the defaults filled in. A row chooses which of the two it sends.
  DWORD bframes, storedGop, gop, storedKbps, kbps, x, y, rate;
  LONG search;

  // What a row sends; bit rates go out in bit/s.
  LONG Sent(const ParamRow& row) const {
    // Only the two bit-rate kinds differ from what the log shows: 4000 kbit/s goes out as 4000000.
    // Every other kind goes through Shown, so a new kind needs a case there.
    switch (row.value) {
      case ParamValue::kBitrate: return LONG(kbps * 1000);
      case ParamValue::kStoredBitrate: return LONG(storedKbps * 1000);
      default: return Shown(row);
    }
  }
  // What its line shows; bit rates in kbit/s.
  LONG Shown(const ParamRow& row) const {
    switch (row.value) {
      case ParamValue::kNone: return 0;
      case ParamValue::kConstant: return row.constant;
      case ParamValue::kBFrameCount: return LONG(bframes);
      case ParamValue::kAspectX: return LONG(x);
      case ParamValue::kAspectY: return LONG(y);
      case ParamValue::kFrameRate: return LONG(rate);
      case ParamValue::kGopLength: return LONG(gop);
      case ParamValue::kStoredGopLength: return LONG(storedGop);
      case ParamValue::kBitrate: return LONG(kbps);
      case ParamValue::kStoredBitrate: return LONG(storedKbps);
      case ParamValue::kSearchMode: return search;
    }
    // Reached only by a row whose value has no case above.
    return 0;
  }
};

// Logs the rows without sending anything. A row's nested block is written before its own line, the
// same order as in SendRows, and the line itself is the format string for the shown value.
void WriteLines(std::span<const ParamRow> rows, const ParamValues& values) {
  for (const ParamRow& row : rows) {
    WriteLines(row.block, values);
    if (row.line) Trace().Raw(row.line, int(values.Shown(row)));
  }
}

// Runs the rows in order; the first refusal of a row that is not optional
// ends them.
template <class Config>
HRESULT SendRows(Config* config, std::span<const ParamRow> rows, const ParamValues& values) {
  for (const ParamRow& row : rows) {
    // The nested block is sent before the row's own key. A refusal inside it ends the outer rows
    // too, even when the row that holds the block is optional, because that flag is only looked at
    // for the row's own key.
    HRESULT hr = SendRows(config, row.block, values);
    if (FAILED(hr)) return hr;
    if (row.line) Trace().Raw(row.line, int(values.Shown(row)));
    // A row without a key only groups a block or writes a line.
    if (!row.key) continue;
    hr = velk::SetIntSetting(config, *row.key, values.Sent(row));
    // A refused optional row is passed over: its after line is still written and the next row
    // follows. For this reason the function ends with S_OK and not with the last hr.
    if (FAILED(hr) && !row.optional) {
      if (row.refused) Trace().Raw("%s", row.refused);
      return hr;
    }
    if (row.after) Trace().Raw("%s", row.after);
  }
  return S_OK;
}

// Sends all rows first and applies them once at the end, so a required row that is refused leaves
// the new settings unapplied.
template <class Config>
HRESULT SendAndApply(Config* config, const EncoderEntry& encoder, const ParamValues& values) {
  HRESULT hr = SendRows(config, encoder.rows, values);
  if (FAILED(hr)) return hr;
  hr = config->ValidateAndApply(0);
  // An entry with an exitLine logs the result whether or not it succeeded. One without it logs
  // only a failure, using applyFailed as the format string for hr.
  if (encoder.exitLine) {
    Trace().Raw("hr = %d\n", int(hr));
    Trace().Raw("%s", encoder.exitLine);
  } else if (FAILED(hr)) {
    Trace().Raw(encoder.applyFailed, int(hr));
  }
  return hr;
}

// The rows through the interface `iid` of the H.265 encoder filter.
template <class Config>
HRESULT SendThrough(IBaseFilter* filter, REFIID iid, const EncoderEntry& encoder, const ParamValues& values) {
  CComPtr<Config> config;
  HRESULT hr = filter ? filter->QueryInterface(iid, (void**)&config) : E_POINTER;
  if (FAILED(hr)) {
    Trace().Raw("! Get h265 video encoder filter's interface failed\n");
    return hr;
  }
  // The raw pointer is passed so that the template parameter is deduced as the interface and not
  // as the smart pointer.
  return SendAndApply(config.p, encoder, values);
}

}  // namespace

void CEncoderGraph::GetDefaultGopLength(DWORD* pdwGopLength) {
  *pdwGopLength = DefaultGopLength(m_VideoInputInfo.dwFramerate);
}

// Reduces the frame size by its greatest common divisor and falls back to 16:9 or 4:3 when the
// reduced numbers are too large.
void CEncoderGraph::GetAspectRatio(DWORD* pdwX, DWORD* pdwY) {
  int32_t a = int32_t(m_VideoInputInfo.dwWidth), b = int32_t(m_VideoInputInfo.dwHeight);
  if (a == 0 && b == 0) {  // no size: the common 4:3
    *pdwX = 4;
    *pdwY = 3;
    return;
  }
  // Euclid's algorithm, leaving the divisor in a. For 1920x1080 the remainders are 840, 240, 120
  // and 0, so the divisor is 120 and the ratio 16:9.
  while (b != 0) {
    int32_t t = a % b;
    a = b;
    b = t;
  }
  int32_t g = a < 0 ? -a : a;
  DWORD x = m_VideoInputInfo.dwWidth / DWORD(g), y = m_VideoInputInfo.dwHeight / DWORD(g);
  // The squares limit each side to 255 and are taken in 64 bits so that they cannot wrap. 1366x768
  // reduces only to 683:384, which is over the limit; its quotient of about 1.78 is above 1.5, so
  // 16:9 is sent.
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

// Collects the values of the entry's codec, then sends the entry's rows through the interface that
// entry names. The encoder filter, or the stored H.264 interface, must already be loaded. The
// search mode comes from m_dwH264Quality for both codecs.
HRESULT CEncoderGraph::SetEncoderParameters(const EncoderEntry& encoder) {
  const bool h265 = encoder.codec == VideoCodec::kH265;
  ParamValues values = {};
  values.bframes = h265 ? m_dwH265BFrameCount : m_dwH264BFrameCount;
  values.storedGop = h265 ? m_dwH265GopLength : m_dwH264GopLength;
  values.gop = values.storedGop;
  if (!values.gop) GetDefaultGopLength(&values.gop);
  values.storedKbps = h265 ? m_dwH265Bitrate : m_dwH264Bitrate;
  values.kbps = VideoKbps(values.storedKbps, FrameArea());
  GetAspectRatio(&values.x, &values.y);
  values.rate = FrameRateSent(m_VideoInputInfo.dwFramerate);
  // Quality 0 best quality, 1 balanced (target usage 2), 2 best speed
  // (target usage 1); any other value is taken as balanced.
  values.search = m_dwH264Quality == 0 ? 0 : m_dwH264Quality == 2 ? 1 : 2;

  // Written before the interface is looked up, so the head lines are in the log even when that
  // step fails.
  WriteLines(encoder.head, values);
  // An entry without an interface id uses the H.264 interface already held by the object. One with
  // an id is queried from the H.265 encoder filter.
  if (!encoder.iid) {
    IVelkH264EncoderConfig* config = m_spH264EncoderConfig;
    if (!config) return E_POINTER;
    return SendAndApply(config, encoder, values);
  }
  // The id has to match the template type, since the queried pointer is used as that type. Any id
  // other than this one is treated as the H.264 interface, here on the H.265 filter.
  if (*encoder.iid == IID_IVelkH265EncoderConfig)
    return SendThrough<IVelkH265EncoderConfig>(m_spH265VideoEncoder, *encoder.iid, encoder, values);
  return SendThrough<IVelkH264EncoderConfig>(m_spH265VideoEncoder, *encoder.iid, encoder, values);
}

// ---------------------------------------------------------------------------
// MPEG-2 video, MPEG audio, AAC and multiplexers

namespace {

// The tests run upwards, so each one covers the range from the previous limit: 2400 gives 1, 2500
// gives 2, 2997 gives 3, 3000 gives 4 and 6000 gives 7. The two spellings of 23.976 must be tested
// first, or they would fall under 2500 and give 1. An unset rate of 0 also gives 1.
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
    // Takes every index without a case, including 7, the initial value of m_dwMpegAudioBitrate.
    default: return 11;
  }
}

}  // namespace

// Bit/s for each channel of an AAC bit-rate index.
DWORD AacBitrateOfIndex(DWORD index) {
  // The rates do not rise with the index: 12 is 192000 but 13 is 32000. Indexes must not be
  // compared as if they were rates.
  static const DWORD kRates[15] = {48000,  64000,  64000,  64000,  80000,  64000, 96000, 112000,
                                   128000, 144000, 160000, 176000, 192000, 32000, 16000};
  // An index past the table gets 64000, the same rate as the initial index 2.
  return index < 15 ? kRates[index] : 64000;
}

HRESULT CEncoderGraph::ActualSetMPEG2VideoEncoderParameters() {
  Trace().Raw("===Entry ActualSetMPEG2VideoEncoderParameters()===\n");
  CComPtr<IVelkMpeg2VideoEncoder> encoder;
  HRESULT hr = m_spMpeg2VideoEncoder
                   ? m_spMpeg2VideoEncoder->QueryInterface(IID_IVelkMpeg2VideoEncoder, (void**)&encoder)
                   : E_POINTER;
  if (FAILED(hr)) return hr;
  // MPEG-2 has higher defaults than the other video encoders: an unset rate at 1280x720 gives
  // 25000 kbit/s here and 15000 there.
  DWORD kbps = m_dwMpeg2VideoBitrate ? m_dwMpeg2VideoBitrate : DefaultBitrateKbps(FrameArea(), 6000, 13000, 25000);
  Trace().Raw("nBitRate = %d\n", int(kbps));
  // SetParameters takes each value by address, so they are kept in an array. Only the bit rate in
  // kbit/s and the frame-rate code depend on the configuration.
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
  // The stored setting is an index, while the encoder and VelkMpegAudioBitrateKbps both take the
  // code made from it.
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
  // Zeroed first, so the fields not set below go to the encoder as 0.
  VLQ_AAC_ENCODER_SETTINGS settings = {};
  settings.dwInputFormat = 0;
  settings.dwOutputFormat = 1;
  settings.dwBitratePerChannel = bitrate;
  settings.dwProfile = 1;
  settings.dwRateControl = 1;
  settings.dwCutoffHz = 16000;
  settings.dwReserved[10] = 1;
  hr = encoder->SetParameters(&settings);
  // Shows the total of two channels, while the encoder was given the rate of one: index 2 sends
  // 64000 and shows 128.
  Trace().Raw("AAC_Bitrate(kbps): %u\n", unsigned(bitrate * 2 / 1000));
  Trace().Raw("AAC_hr = %d\n", int(hr));
  return hr;
}

HRESULT CEncoderGraph::ActualSetMP4MuxParamters() {
  CComPtr<IVelkMP4Mux> mux;
  HRESULT hr = m_spMP4Mux ? m_spMP4Mux->QueryInterface(IID_IVelkMP4Mux, (void**)&mux) : E_POINTER;
  if (FAILED(hr)) return hr;
  // The duration is stored in milliseconds and rounded down to whole seconds, so the initial
  // 0xFFFFFFFF becomes 4294967 and anything under 1000 becomes 0.
  DWORD format = 2, streams = 0, limit = m_dwFileSizeLimit, seconds = m_dwFileDuration / 1000, options = 1;
  // The object itself is the context of the file events, so it has to outlive the multiplexer's
  // use of this callback.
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
  // The steps run in table order and the first refusal ends them, leaving the earlier ones set.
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
  // The settings go to the last program, whose index is one below the count.
  LONG program = count - 1;
  TsMuxProgramSettings settings = {};
  // Reads the current settings before changing three of them, so that the others are written back
  // as they were.
  if (FAILED(hr = mux->GetProgramSettings(program, &settings))) return hr;
  // The multiplexer schedules by these rates, in kbit/s: the video rate the
  // encoder is given (its default when none is stored) and the AAC total.
  DWORD stored = (m_dwEncoderType & VLQ_REC_ENCODER_H265) ? m_dwH265Bitrate : m_dwH264Bitrate;
  settings.lVideoBitrate = LONG(VideoKbps(stored, FrameArea()));
  DWORD channels = m_AudioInputInfo.dwChannels ? m_AudioInputInfo.dwChannels : 2;
  // Rounds up to whole kbit/s: index 2 with two channels is 128000 bit/s and gives 128.
  settings.lAudio1Bitrate = LONG((AacBitrateOfIndex(m_dwAacBitrate) * channels + 999) / 1000);
  // Turns hundredths of a frame per second into thousandths: 2997 becomes 29970.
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
    // SetParam is given a pointer to a modifiable value, and the table is const, so each value is
    // copied first.
    LONG value = step.value;
    hr = mux->SetParam(step.id, &value);
    if (FAILED(hr)) return hr;
  }
  return hr;
}

}  // namespace VelkEncoderAPI
