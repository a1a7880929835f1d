// Encoder and output properties of the recording object.
#include "debug_trace.h"
#include "encoder_graph.h"
#include "encoder_table.h"

namespace VelkEncoderAPI {
namespace {

// Stores and reads back recording settings by property id, keeping the values in CEncoderGraph
// fields. SetEncoderProperty looks the id up in a table whose rows check a range and then store
// into a field, run a checking store or hand the call to a command. GetEncoderProperty is a switch
// that fills in a default for some values that are still 0. The output pair handles the file name,
// file limits, splitting and stream callbacks. Hardware choices are checked against m_dwHwCaps, so
// that mask has to be filled before a hardware encoder can be selected.
constexpr DWORD kAreaSD = 414720;   // 720 x 576
constexpr DWORD kAreaXGA = 786432;  // 1024 x 768
constexpr DWORD kMaxKbps = 80000;

// Length of `text` when it fits `capacity` characters with its
// terminator, else -1.
int FittingLength(LPCWSTR text, size_t capacity) {
  // The terminator must fall inside the capacity: "abc" gives 3 with a capacity of 4, but -1 with
  // a capacity of 3.
  for (size_t i = 0; i < capacity; ++i) {
    if (text[i] == 0) return int(i);
  }
  return -1;
}

// Both limits are inclusive: 720 x 576 takes `sd`, 1024 x 768 takes `xga`, and 1280 x 720, with
// 921600 pixels, takes `above`.
DWORD DefaultByArea(DWORD area, DWORD sd, DWORD xga, DWORD above) {
  return area <= kAreaSD ? sd : area <= kAreaXGA ? xga : above;
}

// Serves both directions: the setter copies into the stored name, the getter out of it. The length
// is checked before the first write, so a name that is too long leaves `field` as it was. The `<=`
// carries the terminator along, and the destination needs room for it.
LONG CopyName(WCHAR* field, const void* pValue) {
  const WCHAR* name = static_cast<const WCHAR*>(pValue);
  int len = FittingLength(name, VLQ_REC_COMPRESSOR_NAME_CHARS);
  if (len < 0) return VLQ_REC_EC_INVALID_PARAM;
  for (int i = 0; i <= len; ++i) field[i] = name[i];
  return VLQ_REC_EC_SUCCESS;
}

}  // namespace

namespace {

struct Range {
  DWORD min, max;
};

// One row of the encoder properties: the ids it answers, the field a value
// is stored in, the values it takes and what a refusal returns. A row
// without field or store refuses every value (read only).
struct PropertyRow {
  DWORD id;
  DWORD last = 0;  // the row answers ids id to last; 0: id alone
  DWORD* (*field)(CEncoderGraph& g, DWORD index) = nullptr;  // index: the property id - id
  DWORD min = 0, max = 0xFFFFFFFF;
  Range (*rangeByArea)(DWORD area) = nullptr;  // in place of min and max
  LONG refusal = VLQ_REC_EC_INVALID_PARAM;
  const char* refusalLine = nullptr;
  bool (*store)(CEncoderGraph& g, DWORD value) = nullptr;  // checks and stores in place of the field
  LONG (*command)(CEncoderGraph& g, DWORD id, const void* pValue) = nullptr;  // takes the call over
};

}  // namespace

// Finds the row for the id, then either passes the call to its command or reads a DWORD, checks it
// and stores it. Null is refused before the lookup, even for the key-frame request, whose command
// ignores the value. A refused value leaves the fields unchanged.
LONG CEncoderGraph::SetEncoderProperty(DWORD dwPropId, const void* pValue) {
  if (!pValue) return VLQ_REC_EC_INVALID_PARAM;
  using G = CEncoderGraph;
  static const PropertyRow kRows[] = {
      // kbit/s, by frame area: up to 720 x 576, up to 1024 x 768, above.
      {.id = VLQ_REC_MPEG2VIDEOENC_BITRATE,
       .field = [](G& g, DWORD) { return &g.m_dwMpeg2VideoBitrate; },
       .rangeByArea =
           [](DWORD area) {
             // The first number is the minimum, the second the maximum: 2000 to 15000 at 720 x
             // 576, 8000 to 80000 at 1280 x 720. A bitrate of 20000 is therefore refused for the
             // smaller frame and accepted for the larger.
             return Range{DefaultByArea(area, 2000, 4000, 8000), DefaultByArea(area, 15000, 25000, 80000)};
           }},
      {.id = VLQ_REC_MPEG2AUDIOENC_BITRATE,
       .field = [](G& g, DWORD) { return &g.m_dwMpegAudioBitrate; }},
      {.id = VLQ_REC_MPEG4VIDEOENC_BITRATE,
       .field = [](G& g, DWORD) { return &g.m_dwH264Bitrate; },
       .min = 1, .max = kMaxKbps, .refusalLine = "! Invalid H264 Bitrate Property\n"},
      {.id = VLQ_REC_MPEG4VIDEOENC_GOPLENGTH,
       .field = [](G& g, DWORD) { return &g.m_dwH264GopLength; }},
      // Quick Sync on or off.
      {.id = VLQ_REC_MPEG4VIDEOENC_HWVA, .refusal = VLQ_REC_EC_NOT_SUPPORTED,
       .refusalLine = "! Not Support Hardware Acceleration\n",
       .store = [](G& g, DWORD v) {
         if (v != 0 && !(g.m_dwHwCaps & VLQ_REC_CAPS_QSV_H264)) return false;
         g.m_dwH264Hwva = v;
         // Keeps the device type in step with the switch: any nonzero value selects 1, and 0 goes
         // back to the software encoder.
         g.m_dwH264DeviceType = v ? 1 : 0;
         return true;
       }},
      {.id = VLQ_REC_MPEG4VIDEOENC_QUALITY,
       .field = [](G& g, DWORD) { return &g.m_dwH264Quality; }},
      // A mask of the H.264 capability bits; 0 the software encoder.
      {.id = VLQ_REC_MPEG4VIDEOENC_HWVADEVICETYPE,
       .refusal = VLQ_REC_EC_NOT_SUPPORTED,
       .refusalLine = "! Not Support Specify Hardware Acceleration\n",
       .store = [](G& g, DWORD v) {
         // One bit in common with the offered mask is enough, so `v` may name several encoders at
         // once; ChooseEncoder settles such a mask by preference.
         if (v != 0 && !(v & g.m_dwHwCaps)) return false;
         g.m_dwH264DeviceType = v;
         // RequestKeyFrame accepts either this switch or the Quick Sync device bit, so the switch
         // must not stay on once the software encoder is chosen.
         if (v == 0) g.m_dwH264Hwva = 0;
         return true;
       }},
      {.id = VLQ_REC_MPEG4VIDEOENC_HWVACAPS, .refusal = VLQ_REC_EC_NOT_SUPPORTED},
      {.id = VLQ_REC_MPEG4VIDEOENC_BFRAMECOUNT,
       .field = [](G& g, DWORD) { return &g.m_dwH264BFrameCount; }},
      {.id = VLQ_REC_MPEG4VIDEOENC_KEYFRAME,
       .command = [](G& g, DWORD id, const void*) { return g.RequestKeyFrame(id); }},
      {.id = VLQ_REC_MPEG4AUDIOENC_BITRATE,
       .field = [](G& g, DWORD) { return &g.m_dwAacBitrate; }},
      {.id = VLQ_REC_WMVVIDEOENC_CODEC, .last = VLQ_REC_WMVVIDEOENC_BITRATE,
       .field = [](G& g, DWORD i) { return &g.m_WmvVideoSettings[i]; }},
      {.id = VLQ_REC_WMVAUDIOENC_CODEC, .last = VLQ_REC_WMVAUDIOENC_FORMAT,
       .field = [](G& g, DWORD i) { return &g.m_WmvAudioSettings[i]; }},
      {.id = VLQ_REC_AVIVIDEOENC_COMPRESSOR,
       .command = [](G& g, DWORD, const void* p) { return CopyName(g.m_AviVideoCompressor.wszName, p); }},
      {.id = VLQ_REC_AVIVIDEOENC_RESERVED1, .last = VLQ_REC_AVIVIDEOENC_QUALITY,
       .field = [](G& g, DWORD i) { return &g.m_AviVideoCompressor.dwValues[i]; }},
      {.id = VLQ_REC_AVIAUDIOENC_COMPRESSOR,
       .command = [](G& g, DWORD, const void* p) { return CopyName(g.m_AviAudioCompressor.wszName, p); }},
      {.id = VLQ_REC_AVIAUDIOENC_CHANNELS, .last = VLQ_REC_AVIAUDIOENC_AVGBYTESPERSEC,
       .field = [](G& g, DWORD i) { return &g.m_AviAudioCompressor.dwValues[i]; }},
      {.id = VLQ_REC_H265VIDEOENC_BITRATE,
       .field = [](G& g, DWORD) { return &g.m_dwH265Bitrate; },
       .min = 1, .max = kMaxKbps, .refusalLine = "! Invalid H265 Bitrate Property\n"},
      {.id = VLQ_REC_H265VIDEOENC_GOPLENGTH,
       .field = [](G& g, DWORD) { return &g.m_dwH265GopLength; }, .max = 250,
       .refusalLine = "! Invalid H265 GOP length Property\n"},
      {.id = VLQ_REC_H265VIDEOENC_BFRAMECOUNT,
       .field = [](G& g, DWORD) { return &g.m_dwH265BFrameCount; }, .max = 16,
       .refusalLine = "! Invalid H265 B-Frame Count Property\n"},
      // One device type of the encoder table that this machine offers.
      {.id = VLQ_REC_H265VIDEOENC_HWVADEVICETYPE,
       .refusal = VLQ_REC_EC_NOT_SUPPORTED,
       .refusalLine = "! Not Support Specify video encoder for H265\n",
       .store = [](G& g, DWORD v) {
         // The device type must equal that of a table entry, unlike the H.264 mask: 1 is Quick
         // Sync, 0 the software encoder, and 3 matches nothing. The software encoder has a
         // capability bit here, so even 0 can be refused.
         const EncoderEntry* encoder = EncoderOfDeviceType(VideoCodec::kH265, v);
         if (!encoder || (g.m_dwHwCaps & encoder->dwCapBit) != encoder->dwCapBit) return false;
         g.m_dwH265DeviceType = v;
         return true;
       }},
      {.id = VLQ_REC_H265VIDEOENC_HWVACAPS, .refusal = VLQ_REC_EC_NOT_SUPPORTED},
  };
  const PropertyRow* row = nullptr;
  // A row with `last` covers a run of consecutive ids. The loop does not stop at a match, so of
  // two overlapping rows the later one would win; keep the id ranges apart.
  for (const PropertyRow& r : kRows) {
    if (dwPropId >= r.id && dwPropId <= (r.last ? r.last : r.id)) row = &r;
  }
  if (!row) return VLQ_REC_EC_NOT_SUPPORTED;
  // Commands come before the read below because their `pValue` may be a string or unused and must
  // not be taken for a DWORD.
  if (row->command) return row->command(*this, dwPropId, pValue);

  const DWORD value = *static_cast<const DWORD*>(pValue);
  const Range range = row->rangeByArea ? row->rangeByArea(FrameArea()) : Range{row->min, row->max};
  bool taken = value >= range.min && value <= range.max;
  // The range test has already run, so a store sees just values within the range. A read-only row
  // has neither store nor field and ends in its refusal.
  if (taken && row->store)
    taken = row->store(*this, value);
  else if (taken && row->field)
    *row->field(*this, dwPropId - row->id) = value;
  else
    taken = false;
  if (!taken) {
    if (row->refusalLine) Trace().Raw("%s", row->refusalLine);
    return row->refusal;
  }
  return VLQ_REC_EC_SUCCESS;
}

// Returns 1 for an id it does not know and leaves the output untouched then. The caller's buffer
// must suit the property: a DWORD for the numbers, room for the whole name and its terminator for
// the two compressor names.
LONG CEncoderGraph::GetEncoderProperty(DWORD dwPropId, void* pValue) {
  if (!pValue) return VLQ_REC_EC_INVALID_PARAM;
  DWORD* out = static_cast<DWORD*>(pValue);
  DWORD area = FrameArea();
  switch (dwPropId) {
    // A stored 0 means that no bitrate was set. The default for the frame area is then reported
    // but not stored: 6000 at 720 x 576, 25000 at 1280 x 720.
    case VLQ_REC_MPEG2VIDEOENC_BITRATE:
      *out = m_dwMpeg2VideoBitrate ? m_dwMpeg2VideoBitrate : DefaultByArea(area, 6000, 13000, 25000);
      return 0;
    case VLQ_REC_MPEG2AUDIOENC_BITRATE:
      *out = m_dwMpegAudioBitrate;
      return 0;
    case VLQ_REC_MPEG4VIDEOENC_BITRATE:
      *out = m_dwH264Bitrate ? m_dwH264Bitrate : DefaultByArea(area, 4000, 9000, 15000);
      return 0;
    // The setter accepts 0 for this property, so writing 0 brings the frame-rate default back.
    case VLQ_REC_MPEG4VIDEOENC_GOPLENGTH:
      *out = m_dwH264GopLength ? m_dwH264GopLength : DefaultGopLength(m_VideoInputInfo.dwFramerate);
      return 0;
    case VLQ_REC_MPEG4VIDEOENC_HWVA:
      *out = m_dwH264Hwva;
      return 0;
    case VLQ_REC_MPEG4VIDEOENC_QUALITY:
      *out = m_dwH264Quality;
      return 0;
    case VLQ_REC_MPEG4VIDEOENC_HWVADEVICETYPE:
      *out = m_dwH264DeviceType;
      return 0;
    // The low byte of the mask holds the H.264 bits, and the bits above it are shifted down for
    // H.265: 0x0103 reads as 3 here and as 1 there.
    case VLQ_REC_MPEG4VIDEOENC_HWVACAPS:
      *out = m_dwHwCaps & 0xFF;
      return 0;
    case VLQ_REC_MPEG4AUDIOENC_BITRATE:
      *out = m_dwAacBitrate;
      return 0;
    // These ids must stay consecutive, because the distance from the first id is the array index;
    // the rows of the setter rely on the same order.
    case VLQ_REC_WMVVIDEOENC_CODEC:
    case VLQ_REC_WMVVIDEOENC_KEYFRAMESPACING:
    case VLQ_REC_WMVVIDEOENC_QUALITY:
    case VLQ_REC_WMVVIDEOENC_RATECONTROL:
    case VLQ_REC_WMVVIDEOENC_BITRATE:
      *out = m_WmvVideoSettings[dwPropId - VLQ_REC_WMVVIDEOENC_CODEC];
      return 0;
    case VLQ_REC_WMVAUDIOENC_CODEC:
    case VLQ_REC_WMVAUDIOENC_MODE:
    case VLQ_REC_WMVAUDIOENC_FORMAT:
      *out = m_WmvAudioSettings[dwPropId - VLQ_REC_WMVAUDIOENC_CODEC];
      return 0;
    case VLQ_REC_AVIVIDEOENC_COMPRESSOR:
      CopyName(static_cast<WCHAR*>(pValue), m_AviVideoCompressor.wszName);
      return 0;
    case VLQ_REC_AVIVIDEOENC_RESERVED1:
    case VLQ_REC_AVIVIDEOENC_RESERVED2:
    case VLQ_REC_AVIVIDEOENC_PROPERTYPAGE:
    case VLQ_REC_AVIVIDEOENC_QUALITY:
      *out = m_AviVideoCompressor.dwValues[dwPropId - VLQ_REC_AVIVIDEOENC_RESERVED1];
      return 0;
    case VLQ_REC_AVIAUDIOENC_COMPRESSOR:
      CopyName(static_cast<WCHAR*>(pValue), m_AviAudioCompressor.wszName);
      return 0;
    case VLQ_REC_AVIAUDIOENC_CHANNELS:
    case VLQ_REC_AVIAUDIOENC_BITSPERSAMPLE:
    case VLQ_REC_AVIAUDIOENC_SAMPLESPERSEC:
    case VLQ_REC_AVIAUDIOENC_AVGBYTESPERSEC:
      *out = m_AviAudioCompressor.dwValues[dwPropId - VLQ_REC_AVIAUDIOENC_CHANNELS];
      return 0;
    // Unlike the H.264 bitrate and GOP length, the H.265 values are returned as stored, with no
    // default in place of 0.
    case VLQ_REC_H265VIDEOENC_BITRATE:
      *out = m_dwH265Bitrate;
      return 0;
    case VLQ_REC_H265VIDEOENC_GOPLENGTH:
      *out = m_dwH265GopLength;
      return 0;
    case VLQ_REC_H265VIDEOENC_BFRAMECOUNT:
      *out = m_dwH265BFrameCount;
      return 0;
    case VLQ_REC_H265VIDEOENC_HWVADEVICETYPE:
      *out = m_dwH265DeviceType;
      return 0;
    case VLQ_REC_H265VIDEOENC_HWVACAPS:
      *out = m_dwHwCaps >> 8;
      return 0;
    default:  // 0x0207, 0x0208 and unlisted ids are not read
      return 1;
  }
}

LONG CEncoderGraph::SetOutputProperty(DWORD dwPropId, const void* pValue) {
  switch (dwPropId) {
    case VLQ_REC_OUTPUTINFO_FILENAME: {
      // A null name switches file output off but keeps the old text in m_wszFileName. PauseRecord
      // refuses its work while the flag is clear.
      if (!pValue) {
        m_dwOutputFlags &= ~DWORD(REC_OUTPUT_FILE);
        return VLQ_REC_EC_SUCCESS;
      }
      const WCHAR* name = static_cast<const WCHAR*>(pValue);
      int len = FittingLength(name, VLQ_REC_MAX_PATH);
      if (len < 0) return VLQ_REC_EC_INVALID_PARAM;
      for (int i = 0; i <= len; ++i) m_wszFileName[i] = name[i];
      m_dwOutputFlags |= REC_OUTPUT_FILE;
      return VLQ_REC_EC_SUCCESS;
    }
    case VLQ_REC_OUTPUTINFO_FILESIZE_LIMIT: {
      if (!pValue) return VLQ_REC_EC_INVALID_PARAM;
      DWORD value = *static_cast<const DWORD*>(pValue);
      // The ceiling follows the volume of the file name stored at this moment, so the name has to
      // be set before the limit: 8192 passes on NTFS and is refused elsewhere.
      DWORD limit = IsNtfsVolume(m_wszFileName) ? 40960 : 4096;
      if (value > limit) return VLQ_REC_EC_INVALID_PARAM;
      m_dwFileSizeLimit = value;
      return VLQ_REC_EC_SUCCESS;
    }
    case VLQ_REC_OUTPUTINFO_FILESIZE_DURATION:
      if (!pValue) return VLQ_REC_EC_INVALID_PARAM;
      m_dwFileDuration = *static_cast<const DWORD*>(pValue);
      return VLQ_REC_EC_SUCCESS;
    case VLQ_REC_OUTPUTINFO_SPLIT: {
      // Under the state lock: a stop cannot release the multiplexer or the
      // file writer while the request reaches it.
      CAutoLock lock(m_pStateLock);
      DWORD state = m_dwGraphState.load();
      if (state == REC_STATE_IDLE) return VLQ_REC_EC_ERROR_STATE;
      const ContainerSteps* steps = StepsForState(state);
      if (!steps || !steps->split) return VLQ_REC_EC_NOT_SUPPORTED;  // WMV has nothing to split with
      HRESULT hr = (this->*steps->split)();
      // Other success codes, such as S_FALSE, become the plain success value, while a failure is
      // passed on as its HRESULT.
      return FAILED(hr) ? LONG(hr) : VLQ_REC_EC_SUCCESS;
    }
    case VLQ_REC_OUTPUTINFO_CALLBACK_ES: {
      if (!pValue) {
        SetEsCallbacks(nullptr);  // running branches stop calling at once
        return VLQ_REC_EC_SUCCESS;
      }
      if (m_dwOutputType == VLQ_REC_OUTPUTTYPE_AVI || m_dwOutputType == VLQ_REC_OUTPUTTYPE_MPG)
        return VLQ_REC_EC_NOT_SUPPORTED;
      const VLQ_REC_ES_CALLBACK_INFO* info = static_cast<const VLQ_REC_ES_CALLBACK_INFO*>(pValue);
      if (info->dwVersion != 1) return VLQ_REC_EC_INVALID_PARAM;
      SetEsCallbacks(info);
      return VLQ_REC_EC_SUCCESS;
    }
    default:
      return VLQ_REC_EC_INVALID_PARAM;
  }
}

LONG CEncoderGraph::GetOutputProperty(DWORD dwPropId, void* pValue) {
  if (!pValue) return VLQ_REC_EC_INVALID_PARAM;
  switch (dwPropId) {
    case VLQ_REC_OUTPUTINFO_FILENAME: {
      WCHAR* out = static_cast<WCHAR*>(pValue);
      // The caller's buffer needs room for the name and its terminator, up to VLQ_REC_MAX_PATH
      // characters. A length of -1 makes the loop copy nothing.
      int len = FittingLength(m_wszFileName, VLQ_REC_MAX_PATH);
      for (int i = 0; i <= len; ++i) out[i] = m_wszFileName[i];
      return VLQ_REC_EC_SUCCESS;
    }
    case VLQ_REC_OUTPUTINFO_FILESIZE_LIMIT:
      *static_cast<DWORD*>(pValue) = m_dwFileSizeLimit;
      return VLQ_REC_EC_SUCCESS;
    case VLQ_REC_OUTPUTINFO_CALLBACK_ES:
      *static_cast<VLQ_REC_ES_CALLBACK_INFO*>(pValue) = m_EsCallbackInfo;
      return VLQ_REC_EC_SUCCESS;
    default:
      return VLQ_REC_EC_INVALID_PARAM;
  }
}

}  // namespace VelkEncoderAPI
