// Encoder and output properties of the recording object.
#include "debug_trace.h"
#include "encoder_graph.h"
#include "encoder_table.h"

namespace VelkEncoderAPI {
namespace {

constexpr DWORD kAreaSD = 414720;   // 720 x 576
constexpr DWORD kAreaXGA = 786432;  // 1024 x 768
constexpr DWORD kMaxKbps = 80000;

// Length of `text` when it fits `capacity` characters with its
// terminator, else -1.
int FittingLength(LPCWSTR text, size_t capacity) {
  for (size_t i = 0; i < capacity; ++i) {
    if (text[i] == 0) return int(i);
  }
  return -1;
}

DWORD DefaultByArea(DWORD area, DWORD sd, DWORD xga, DWORD above) {
  return area <= kAreaSD ? sd : area <= kAreaXGA ? xga : above;
}

LONG CopyName(WCHAR* field, const void* pValue) {
  const WCHAR* name = static_cast<const WCHAR*>(pValue);
  int len = FittingLength(name, VLQ_REC_COMPRESSOR_NAME_CHARS);
  if (len < 0) return VLQ_REC_EC_INVALID_PARAM;
  for (int i = 0; i <= len; ++i) field[i] = name[i];
  return VLQ_REC_EC_SUCCESS;
}

}  // namespace

LONG CEncoderGraph::SetEncoderProperty(DWORD dwPropId, const void* pValue) {
  if (!pValue) return VLQ_REC_EC_INVALID_PARAM;
  const DWORD value = (dwPropId == VLQ_REC_AVIVIDEOENC_COMPRESSOR || dwPropId == VLQ_REC_AVIAUDIOENC_COMPRESSOR)
                          ? 0
                          : *static_cast<const DWORD*>(pValue);
  switch (dwPropId) {
    case VLQ_REC_MPEG2VIDEOENC_BITRATE: {
      DWORD area = FrameArea();
      DWORD lo = area <= kAreaSD ? 2000 : area > kAreaXGA ? 8000 : 4000;
      DWORD hi = area <= kAreaSD ? 15000 : area > kAreaXGA ? 80000 : 25000;
      if (value < lo || value > hi) return VLQ_REC_EC_INVALID_PARAM;
      m_dwMpeg2VideoBitrate = value;
      return VLQ_REC_EC_SUCCESS;
    }
    case VLQ_REC_MPEG2AUDIOENC_BITRATE:
      m_dwMpegAudioBitrate = value;
      return VLQ_REC_EC_SUCCESS;
    case VLQ_REC_MPEG4VIDEOENC_BITRATE:
      if (value == 0 || value > kMaxKbps) {
        Trace().Raw("! Invalid H264 Bitrate Property\n");
        return VLQ_REC_EC_INVALID_PARAM;
      }
      m_dwH264Bitrate = value;
      return VLQ_REC_EC_SUCCESS;
    case VLQ_REC_MPEG4VIDEOENC_GOPLENGTH:
      m_dwH264GopLength = value;
      return VLQ_REC_EC_SUCCESS;
    case VLQ_REC_MPEG4VIDEOENC_HWVA:
      if (value != 0 && !(m_dwHwCaps & VLQ_REC_CAPS_QSV_H264)) {
        Trace().Raw("! Not Support Hardware Acceleration\n");
        return VLQ_REC_EC_NOT_SUPPORTED;
      }
      m_dwH264Hwva = value;
      m_dwH264DeviceType = value ? 1 : 0;
      return VLQ_REC_EC_SUCCESS;
    case VLQ_REC_MPEG4VIDEOENC_QUALITY:
      m_dwH264Quality = value;
      return VLQ_REC_EC_SUCCESS;
    case VLQ_REC_MPEG4VIDEOENC_HWVADEVICETYPE:
      if (value == 0) {
        m_dwH264DeviceType = 0;
        m_dwH264Hwva = 0;
        return VLQ_REC_EC_SUCCESS;
      }
      if (!(value & m_dwHwCaps)) {
        Trace().Raw("! Not Support Specify Hardware Acceleration\n");
        return VLQ_REC_EC_NOT_SUPPORTED;
      }
      m_dwH264DeviceType = value;
      return VLQ_REC_EC_SUCCESS;
    case VLQ_REC_MPEG4VIDEOENC_HWVACAPS:
    case VLQ_REC_H265VIDEOENC_HWVACAPS:
      return VLQ_REC_EC_NOT_SUPPORTED;
    case VLQ_REC_MPEG4VIDEOENC_BFRAMECOUNT:
      m_dwH264BFrameCount = value;
      return VLQ_REC_EC_SUCCESS;
    case VLQ_REC_MPEG4VIDEOENC_KEYFRAME:
      return RequestKeyFrame(dwPropId);
    case VLQ_REC_MPEG4AUDIOENC_BITRATE:
      m_dwAacBitrate = value;
      return VLQ_REC_EC_SUCCESS;
    case VLQ_REC_WMVVIDEOENC_CODEC:
    case VLQ_REC_WMVVIDEOENC_KEYFRAMESPACING:
    case VLQ_REC_WMVVIDEOENC_QUALITY:
    case VLQ_REC_WMVVIDEOENC_RATECONTROL:
    case VLQ_REC_WMVVIDEOENC_BITRATE:
      m_WmvVideoSettings[dwPropId - VLQ_REC_WMVVIDEOENC_CODEC] = value;
      return VLQ_REC_EC_SUCCESS;
    case VLQ_REC_WMVAUDIOENC_CODEC:
    case VLQ_REC_WMVAUDIOENC_MODE:
    case VLQ_REC_WMVAUDIOENC_FORMAT:
      m_WmvAudioSettings[dwPropId - VLQ_REC_WMVAUDIOENC_CODEC] = value;
      return VLQ_REC_EC_SUCCESS;
    case VLQ_REC_AVIVIDEOENC_COMPRESSOR:
      return CopyName(m_AviVideoCompressor.wszName, pValue);
    case VLQ_REC_AVIVIDEOENC_RESERVED1:
    case VLQ_REC_AVIVIDEOENC_RESERVED2:
    case VLQ_REC_AVIVIDEOENC_PROPERTYPAGE:
    case VLQ_REC_AVIVIDEOENC_QUALITY:
      m_AviVideoCompressor.dwValues[dwPropId - VLQ_REC_AVIVIDEOENC_RESERVED1] = value;
      return VLQ_REC_EC_SUCCESS;
    case VLQ_REC_AVIAUDIOENC_COMPRESSOR:
      return CopyName(m_AviAudioCompressor.wszName, pValue);
    case VLQ_REC_AVIAUDIOENC_CHANNELS:
    case VLQ_REC_AVIAUDIOENC_BITSPERSAMPLE:
    case VLQ_REC_AVIAUDIOENC_SAMPLESPERSEC:
    case VLQ_REC_AVIAUDIOENC_AVGBYTESPERSEC:
      m_AviAudioCompressor.dwValues[dwPropId - VLQ_REC_AVIAUDIOENC_CHANNELS] = value;
      return VLQ_REC_EC_SUCCESS;
    case VLQ_REC_H265VIDEOENC_BITRATE:
      if (value == 0 || value > kMaxKbps) {
        Trace().Raw("! Invalid H265 Bitrate Property\n");
        return VLQ_REC_EC_INVALID_PARAM;
      }
      m_dwH265Bitrate = value;
      return VLQ_REC_EC_SUCCESS;
    case VLQ_REC_H265VIDEOENC_GOPLENGTH:
      if (value > 250) {
        Trace().Raw("! Invalid H265 GOP length Property\n");
        return VLQ_REC_EC_INVALID_PARAM;
      }
      m_dwH265GopLength = value;
      return VLQ_REC_EC_SUCCESS;
    case VLQ_REC_H265VIDEOENC_BFRAMECOUNT:
      if (value > 16) {
        Trace().Raw("! Invalid H265 B-Frame Count Property\n");
        return VLQ_REC_EC_INVALID_PARAM;
      }
      m_dwH265BFrameCount = value;
      return VLQ_REC_EC_SUCCESS;
    case VLQ_REC_H265VIDEOENC_HWVADEVICETYPE: {
      const EncoderEntry* encoder = EncoderOfDeviceType(VideoCodec::kH265, value);
      DWORD bit = encoder ? encoder->dwCapBit : 0;
      if (bit == 0 || (m_dwHwCaps & bit) != bit) {
        Trace().Raw("! Not Support Specify video encoder for H265\n");
        return VLQ_REC_EC_NOT_SUPPORTED;
      }
      m_dwH265DeviceType = value;
      return VLQ_REC_EC_SUCCESS;
    }
    default:
      return VLQ_REC_EC_NOT_SUPPORTED;
  }
}

LONG CEncoderGraph::GetEncoderProperty(DWORD dwPropId, void* pValue) {
  if (!pValue) return VLQ_REC_EC_INVALID_PARAM;
  DWORD* out = static_cast<DWORD*>(pValue);
  DWORD area = FrameArea();
  switch (dwPropId) {
    case VLQ_REC_MPEG2VIDEOENC_BITRATE:
      *out = m_dwMpeg2VideoBitrate ? m_dwMpeg2VideoBitrate : DefaultByArea(area, 6000, 13000, 25000);
      return 0;
    case VLQ_REC_MPEG2AUDIOENC_BITRATE:
      *out = m_dwMpegAudioBitrate;
      return 0;
    case VLQ_REC_MPEG4VIDEOENC_BITRATE:
      *out = m_dwH264Bitrate ? m_dwH264Bitrate : DefaultByArea(area, 4000, 9000, 15000);
      return 0;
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
    case VLQ_REC_MPEG4VIDEOENC_HWVACAPS:
      *out = m_dwHwCaps & 0xFF;
      return 0;
    case VLQ_REC_MPEG4AUDIOENC_BITRATE:
      *out = m_dwAacBitrate;
      return 0;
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
