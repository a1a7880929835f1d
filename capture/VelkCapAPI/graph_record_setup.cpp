// MPEG-2 program stream, MP4 and TS recordings through the recording
// library, the final size and rate they declare, and the file writer of
// the transport-stream capture.
#include "capture_device_graph.h"

#include <cstring>

#include "cap_log_file.h"
#include "velk_filewriter.h"

namespace VelkCapAPI {

using velk::CMutexLock;

namespace {

// The values double as indexes into kName and kSaveType in StartRecordingCommon, which also casts
// its container argument straight to this type, so the order here has to stay in step with both
// tables.
enum Container { kAVI, kMPG, kMP4, kTS };  // the recording library's numbers

// Applied to MP4 and TS only, as a product of the sides: 1920 x 1200 is 2,304,000 and stays whole
// there, while MPG, judged side by side, is cut to 1920 x 1080.
constexpr DWORD kMaxRecordPixels = 2400000;

// The recording's video size: MPG above 1920 x 1080, MP4 and TS above
// 2,400,000 pixels are cut to at most 1920 x 1080 (the scaler's size).
void LimitRecordSize(Container c, DWORD* w, DWORD* h) {
  // One factor is widened to 64 bits first, so the product of two large sides cannot wrap and slip
  // under the limit.
  const bool limit = c == kMPG ? (*w > 1920 || *h > 1080) : static_cast<uint64_t>(*w) * *h > kMaxRecordPixels;
  if (!limit) return;
  // Each side is capped on its own, without scaling the other: 2560 x 1440 as MP4 has 3,686,400
  // pixels and becomes 1920 x 1080.
  if (*w > 1920) *w = 1920;
  if (*h > 1080) *h = 1080;
}

}  // namespace

// Euclid's remainder loop. For 1920 and 1080 the remainders are 840, 240, 120 and 0, which gives
// 120. A zero argument returns the other one, so the result is zero only when both are zero;
// ReduceAspectRatio relies on that.
LONG CCaptureDeviceGraph::GetGreatestCommonDivisor(LONG a, LONG b) {
  if (a == 0) return b;
  if (b == 0) return a;
  if (a < b) std::swap(a, b);
  while (b != 0) {
    const LONG r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// Divides both sides by their common divisor: 1920 x 1080 gives 16:9, 720 x 576 gives 5:4. With a
// single zero side the divisor is the other side, so 1920 x 0 comes out as 1:0.
void CCaptureDeviceGraph::ReduceAspectRatio(DWORD dwWidth, DWORD dwHeight, DWORD* pdwX, DWORD* pdwY) {
  const LONG d = GetGreatestCommonDivisor(static_cast<LONG>(dwWidth), static_cast<LONG>(dwHeight));
  // 0 x 0 has no ratio: 0:0 rather than a division by zero.
  if (d == 0) {
    *pdwX = 0;
    *pdwY = 0;
    return;
  }
  *pdwX = dwWidth / static_cast<DWORD>(d);
  *pdwY = dwHeight / static_cast<DWORD>(d);
}

void CCaptureDeviceGraph::GetFinalAspectRatio(DWORD* pdwX, DWORD* pdwY) {
  // Preset to zero, so a size that is not filled in reduces to 0:0 instead of using stray values.
  DWORD w = 0, h = 0;
  GetFinalResolution(&w, &h);
  ReduceAspectRatio(w, h, pdwX, pdwY);
}

// A non-zero output rate set on the graph wins over the capture setting, and a failed query gives
// 0. Callers that count images per second divide the result by 100, so 2997 counts as 29.
void CCaptureDeviceGraph::GetOutputFrameRate(DWORD* pdwFrameRate) {
  if (m_dwOutputVideoFrameRate != 0) {
    *pdwFrameRate = m_dwOutputVideoFrameRate;
    return;
  }
  DWORD rate = 0;
  if (FAILED(GetCaptureSettingFrameRate(&rate))) rate = 0;
  *pdwFrameRate = rate;
}

// Turns a save type into its slot in m_dwRecordFileSize. Any other type gives -1, which must not
// be used as an index; StartRecordingCommon passes only the four types listed here.
int CCaptureDeviceGraph::RecordFileSizeIndex(DWORD dwSaveType) {
  switch (dwSaveType) {
    case 2: return 0;
    case 7: return 1;
    case 8: return 2;
    case 13: return 3;
    default: return -1;
  }
}

DWORD CCaptureDeviceGraph::RecordAudioRate(const Mpeg2AudioEncoderInfo* pInfo) {
  // The version is checked before the rate is trusted. AVI passes a null record and so takes the
  // delivery rate, which may itself be zero; the caller then keeps the rate it already had.
  if (pInfo && pInfo->dwVersion == 2 && pInfo->dwSamplingRate != 0) return pInfo->dwSamplingRate;
  return m_dwCallbackSamplingRate;
}

// The start every container shares: the file probe, the set-up, then the
// callbacks that feed the running recording.
LONG CCaptureDeviceGraph::StartRecordingFile(LPCWSTR lpFileName, HRESULT (CCaptureDeviceGraph::*setup)(LPCWSTR),
                                             BOOL bRGB24, const char16_t* name) {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [%s] [ENTER]", name);
  // Probed before the set-up, so a path that cannot be written is refused before a recorder is
  // created or configured.
  if (!CanCreateRecordFile(lpFileName)) return CAP_EC_INVALID_PARAM;
  HRESULT hr = (this->*setup)(lpFileName);
  // Anything but S_OK ends the start, other success codes included, and the callbacks are then
  // never started.
  if (hr != S_OK) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [%s] [CAll] set-up hr=%d", name, hr);
    return hr;
  }
  // Comes after the set-up because the frames need a started recorder to go to. A failure is
  // returned as it is; nothing is stopped here.
  hr = CaptureDataCallbackStart(bRGB24);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [%s] [Call] CaptureDataCallbackStart hr=%d", name, hr);
  return hr;
}

// The one container that may be fed RGB24. StartRecordingCommon reads the same m_bAviRGB24 to
// declare the pixel format, so the flag must not change between the set-up and the start of the
// callbacks.
LONG CCaptureDeviceGraph::StartRecordAVI(LPCWSTR lpFileName) {
  return StartRecordingFile(lpFileName, &CCaptureDeviceGraph::RecordInitialize, m_bAviRGB24, u"StartRecordAVI");
}

LONG CCaptureDeviceGraph::StartRecordMPG(LPCWSTR lpFileName) {
  return StartRecordingFile(lpFileName, &CCaptureDeviceGraph::RecordMPGInitialize, FALSE, u"StartRecordMPG");
}

LONG CCaptureDeviceGraph::StartRecordMP4(LPCWSTR lpFileName) {
  return StartRecordingFile(lpFileName, &CCaptureDeviceGraph::RecordMP4Initialize, FALSE, u"StartRecordMP4");
}

LONG CCaptureDeviceGraph::StartRecordTS(LPCWSTR lpFileName) {
  return StartRecordingFile(lpFileName, &CCaptureDeviceGraph::RecordTSInitialize, FALSE, u"StartRecordTS");
}

HRESULT CCaptureDeviceGraph::RecordMPGInitialize(LPCWSTR lpFileName) {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [RecordMPGInitialize] [Enter] ");
  // Zero passes because StartRecordingCommon replaces it with a default. A non-zero rate outside
  // the valid ones fails before the recorder is touched.
  if (m_dwMpeg2VideoBitrate != 0 && !IsValidMpeg2VideoBitrate(m_dwMpeg2VideoBitrate)) return E_FAIL;
  return StartRecordingCommon(lpFileName, VLQ_REC_OUTPUTTYPE_MPG);
}

HRESULT CCaptureDeviceGraph::RecordMP4Initialize(LPCWSTR lpFileName) {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [RecordMP4Initialize] [Enter]");
  return StartRecordingCommon(lpFileName, VLQ_REC_OUTPUTTYPE_MP4);
}

HRESULT CCaptureDeviceGraph::RecordTSInitialize(LPCWSTR lpFileName) {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [RecordTSInitialize] [Enter]");
  return StartRecordingCommon(lpFileName, VLQ_REC_OUTPUTTYPE_TS);
}

// The set-up every container shares; the caller's StopRecord undoes a
// half-configured object.
HRESULT CCaptureDeviceGraph::StartRecordingCommon(LPCWSTR lpFileName, DWORD dwContainer) {
  // No range check follows: the container must be 0 to 3, since it indexes both tables of this
  // method.
  const Container c = static_cast<Container>(dwContainer);
  static const char16_t* const kName[] = {u"RecordInitialize", u"RecordMPGInitialize", u"RecordMP4Initialize",
                                          u"RecordTSInitialize"};
  const char16_t* name = kName[c];
  // Logs the library's own code and hands back the result chosen by the caller, so the original
  // code is found only in the log.
  auto fail = [name](const char16_t* step, LONG rc, HRESULT result) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [%s] [CAll] %s=%d ", name, step, rc);
    return result;
  };

  LONG rc = 0;
  // A recorder left from an earlier call is configured again instead of being created twice.
  if (!m_hRecorder) {
    rc = VelkRECCreateObject(&m_hRecorder);
    if (rc != 0) {
      // Cleared so that the next attempt creates a new object and does not take a failed handle
      // for a live one.
      m_hRecorder = nullptr;
      return fail(u"VelkRCCreateObject", rc, CAP_EC_OUT_OF_RESOURCE);
    }
  }
  // The same condition decides the input mask and the audio block below, so audio is declared
  // exactly when its format is also supplied.
  const bool withAudio = m_bAudioPresent && m_bAudioRecordEnabled;
  DWORD mask = 0;
  if (m_bVideoPresent) mask |= VLQ_REC_INPUTTYPE_RAWVIDEO;
  if (withAudio) mask |= VLQ_REC_INPUTTYPE_RAWAUDIO;
  rc = VelkRECSetConfiguration(m_hRecorder, mask, dwContainer);
  if (rc != 0) return fail(u"VelkRCSetConfiguration", rc, CAP_EC_INVALID_PARAM);

  if (withAudio) {
    // AVI has no audio encoder record. The null pointer makes RecordAudioRate fall back to the
    // delivery rate and skips the bitrate below.
    const Mpeg2AudioEncoderInfo* settings = c == kMPG ? &m_Mpeg2AudioInfo
                                            : c == kMP4 ? &m_Mpeg4AudioInfo
                                            : c == kTS  ? &m_AacAudioInfo
                                                        : nullptr;
    VLQ_REC_INPUT_INFO audio = {};
    audio.dwReserved = 1;
    if (GetRecordAudioFormat(&audio) != S_OK) return fail(u"GetRecordAudioFormat", -1, CAP_EC_INVALID_PARAM);
    // The recording declares the rate it is fed: the encoder record's
    // rate, else the delivery rate, else the card's.
    m_RecAudio.dwRate = RecordAudioRate(settings);
    if (m_RecAudio.dwRate) audio.dwSamplingRate = m_RecAudio.dwRate;
    rc = VelkRECSetInputProperty(m_hRecorder, VLQ_REC_INPUTTYPE_RAWAUDIO, &audio);
    if (rc != 0) return fail(u"RC_INPUTTYPE_RAWAUDIO", rc, CAP_EC_INVALID_PARAM);
    if (settings) {
      DWORD code = settings->dwBitrate;
      rc = VelkRECSetEncoderProperty(m_hRecorder,
                                     c == kMPG ? VLQ_REC_MPEG2AUDIOENC_BITRATE : VLQ_REC_MPEG4AUDIOENC_BITRATE, &code);
      if (rc != 0) return fail(u"AUDIOENC_BITRATE", rc, CAP_EC_INVALID_PARAM);
    }
  }

  if (m_bVideoPresent) {
    VLQ_REC_INPUT_INFO video = {};
    video.dwReserved = 1;
    GetRecordVideoFormat(&video);
    // Must agree with the RGB24 flag that StartRecordAVI passes on for the callbacks, or the
    // declared format would differ from the frames delivered.
    if (c == kAVI && m_bAviRGB24) video.dwPixelFormat = 2;
    if (c != kAVI) LimitRecordSize(c, &video.dwWidth, &video.dwHeight);
    rc = VelkRECSetInputProperty(m_hRecorder, VLQ_REC_INPUTTYPE_RAWVIDEO, &video);
    if (rc != 0) return fail(u"RC_INPUTTYPE_RAWVIDEO", rc, CAP_EC_INVALID_PARAM);

    struct Property {
      DWORD id;
      DWORD value;
    };
    // The fullest branches, H.264 with quality and H.265, fill four of the five entries; a branch
    // that adds more has to enlarge the array.
    Property props[5] = {};
    int count = 0;
    // Stays zero for AVI and MPG, which skips the encoder type call below.
    DWORD encoderType = 0;
    DWORD bitrate = 0;
    if (c == kAVI) {
      // Uncompressed: no encoder settings.
    } else if (c == kMPG) {
      bitrate = m_dwMpeg2VideoBitrate;
      // A stored bitrate of zero stands for the default, in this branch and in the MP4 and TS
      // ones; the stored setting itself is not changed.
      if (bitrate == 0) GetDefaultMpeg2VideoBitrate(&bitrate);
      props[count++] = {VLQ_REC_MPEG2VIDEOENC_BITRATE, bitrate};
    } else if (c == kMP4 && m_Mpeg4VideoInfo.dwVideoEncoderType == 2) {
      const Mpeg4VideoEncoderInfo& v = m_Mpeg4VideoInfo;
      encoderType = VLQ_REC_ENCODER_H264 | VLQ_REC_ENCODER_AAC;
      bitrate = v.dwBitrate;
      if (bitrate == 0) GetDefaultMpeg4VideoBitrate(&bitrate);
      props[count++] = {VLQ_REC_MPEG4VIDEOENC_BITRATE, bitrate};
      props[count++] = {VLQ_REC_MPEG4VIDEOENC_GOPLENGTH, v.dwGOPLength};
      // Quality is sent only with hardware acceleration; without it the device type that follows
      // is forced to 0, whatever the record holds.
      if (v.bHardwareAcceleration) props[count++] = {VLQ_REC_MPEG4VIDEOENC_QUALITY, v.dwQuality};
      props[count++] = {VLQ_REC_MPEG4VIDEOENC_HWVADEVICETYPE, v.bHardwareAcceleration ? v.dwHWVADeviceType : 0};
    } else if (c == kMP4) {
      const Mpeg4VideoEncoderInfo& v = m_Mpeg4VideoInfo;
      encoderType = VLQ_REC_ENCODER_H265 | VLQ_REC_ENCODER_AAC;
      bitrate = v.dwBitrate;
      if (bitrate == 0) GetDefaultEncoderVideoBitrate(&bitrate);
      // The device type 0xF0000 is passed on as 0, the same value used when acceleration is off.
      const DWORD device = v.bHardwareAcceleration && v.dwHWVADeviceType != 0xF0000 ? v.dwHWVADeviceType : 0;
      props[count++] = {VLQ_REC_H265VIDEOENC_BITRATE, bitrate};
      props[count++] = {VLQ_REC_H265VIDEOENC_GOPLENGTH, v.dwGOPLength};
      props[count++] = {VLQ_REC_H265VIDEOENC_BFRAMECOUNT, v.dwBCount};
      props[count++] = {VLQ_REC_H265VIDEOENC_HWVADEVICETYPE, device};
    } else if (m_EncoderTypeInfo.dwVideoEncoderType == 0 || m_EncoderTypeInfo.dwVideoEncoderType == 2) {
      // For TS the encoder types 0 and 2 both choose H.264, and other values choose H.265. In MP4
      // only 2 chooses H.264, so a 0 there means H.265.
      const H264VideoEncoderInfo& v = m_H264VideoInfo;
      encoderType = VLQ_REC_ENCODER_H264 | VLQ_REC_ENCODER_AAC;
      bitrate = v.dwBitrate;
      if (bitrate == 0) GetDefaultEncoderVideoBitrate(&bitrate);
      props[count++] = {VLQ_REC_MPEG4VIDEOENC_BITRATE, bitrate};
      props[count++] = {VLQ_REC_MPEG4VIDEOENC_GOPLENGTH, v.dwGOPLength};
      // The record's encoder type doubles as the device type here: 0 sends no quality, and any
      // other value is passed on unchanged.
      if (v.dwEncoderType != 0) props[count++] = {VLQ_REC_MPEG4VIDEOENC_QUALITY, v.dwQuality};
      props[count++] = {VLQ_REC_MPEG4VIDEOENC_HWVADEVICETYPE, v.dwEncoderType};
    } else {
      const H265VideoEncoderInfo& v = m_H265VideoInfo;
      encoderType = VLQ_REC_ENCODER_H265 | VLQ_REC_ENCODER_AAC;
      bitrate = v.dwBitrate;
      if (bitrate == 0) GetDefaultEncoderVideoBitrate(&bitrate);
      props[count++] = {VLQ_REC_H265VIDEOENC_BITRATE, bitrate};
      props[count++] = {VLQ_REC_H265VIDEOENC_GOPLENGTH, v.dwGOPLength};
      props[count++] = {VLQ_REC_H265VIDEOENC_BFRAMECOUNT, v.dwBCount};
      props[count++] = {VLQ_REC_H265VIDEOENC_HWVADEVICETYPE, v.dwEncoderType == 0xF0000 ? 0 : v.dwEncoderType};
    }
    if (encoderType != 0) {
      rc = VelkRECSetEncoderType(m_hRecorder, encoderType);
      if (rc != 0) return fail(u"VelkRECSetEncoderType", rc, CAP_EC_INVALID_PARAM);
    }
    for (int i = 0; i < count; i++) {
      // The first refused property ends the set-up, and those already accepted stay in the
      // recorder.
      rc = VelkRECSetEncoderProperty(m_hRecorder, props[i].id, &props[i].value);
      if (rc != 0) {
        WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [%s] [VelkRECSetEncoderProperty] 0x%04x hr=%d", name,
                 props[i].id, rc);
        return CAP_EC_INVALID_PARAM;
      }
    }
  }

  // In Container order, so that kTS, number 3, gives save type 13 and with it size slot 3.
  static const DWORD kSaveType[] = {2, 7, 8, 13};
  DWORD splitSize = m_dwRecordFileSize[RecordFileSizeIndex(kSaveType[c])];
  // A split size of zero makes no call at all, so no limit is set by this start.
  if (splitSize != 0 && VelkRECSetOutputProperty(m_hRecorder, VLQ_REC_OUTPUTINFO_FILESIZE_LIMIT, &splitSize) != 0)
    return CAP_EC_INVALID_PARAM;
  rc = VelkRECSetOutputProperty(m_hRecorder, VLQ_REC_OUTPUTINFO_FILENAME, const_cast<LPWSTR>(lpFileName));
  if (rc != 0) return fail(u"RC_DUMPINFO_FILENAME", rc, CAP_EC_INVALID_PARAM);
  VLQ_REC_EVENT_CALLBACK_INFO events = {1, reinterpret_cast<VLQ_REC_EVENT_CALLBACK>(m_lpEventCallback),
                                        m_lpEventUserData};
  rc = VelkRECSetEventCallback(m_hRecorder, &events);
  // Only logged: a recording without its events still goes ahead, unlike the other steps.
  if (rc != 0) WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [%s] [CAll] VelkRECSetEventCallback=%d ", name, rc);
  // Last, once inputs, encoder, file name and events are all in place.
  rc = VelkRECStart(m_hRecorder);
  if (rc != 0) return fail(u"VelkRCStart", rc, CAP_EC_UNKNOWN_ERROR);
  return S_OK;
}

HRESULT CCaptureDeviceGraph::LoadFileWriter(LPCWSTR lpFileName) {
  if (!lpFileName) return E_POINTER;
  // The smart pointer has to be empty before its address is passed to CoCreateInstance, or the
  // earlier filter's reference would be lost.
  m_spFileWriteFilter.Release();
  HRESULT hr = CoCreateInstance(CLSID_VelkFileWriter, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                                reinterpret_cast<void**>(&m_spFileWriteFilter));
  if (FAILED(hr)) return hr;
  hr = GraphBuilder() ? GraphBuilder()->AddFilter(m_spFileWriteFilter, u"Velkora FileWrite Filter") : E_POINTER;
  if (FAILED(hr)) return hr;
  CComPtr<IVelkFileWriterControl> writer;
  hr = m_spFileWriteFilter->QueryInterface(IID_IVelkFileWriterConfig, reinterpret_cast<void**>(&writer));
  if (FAILED(hr)) return hr;
  hr = writer->SetMode(3, 0);
  if (FAILED(hr)) return hr;
  writer->SetFileName(lpFileName, nullptr);
  // The root is the path up to its first backslash; a path without one, or
  // whose root does not fit, is measured as a volume that is not NTFS.
  WCHAR root[MAX_PATH] = {};
  const WCHAR* slash = nullptr;
  for (const WCHAR* p = lpFileName; *p; p++)
    if (*p == u'\\') {
      slash = p;
      break;
    }
  WCHAR fsName[MAX_PATH] = {};
  // The strict comparison leaves room for the terminating zero, which the zeroed array already
  // holds.
  if (slash && slash - lpFileName + 1 < MAX_PATH) {
    std::memcpy(root, lpFileName, (slash - lpFileName + 1) * sizeof(WCHAR));
    if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, fsName, MAX_PATH)) fsName[0] = 0;
  }
  // The fifth character is compared too, so a longer name that merely begins with NTFS does not
  // match.
  const bool ntfs = fsName[0] == u'N' && fsName[1] == u'T' && fsName[2] == u'F' && fsName[3] == u'S' && fsName[4] == 0;
  ULONGLONG unused = 0;
  // The NTFS limit is sixteen times the other one. An unknown volume takes the smaller.
  hr = writer->SetFileSizeLimit(ntfs ? 67108864ULL : 4194304ULL, &unused);
  if (FAILED(hr)) return hr;
  // The writer receives a bare pointer to this graph, so the graph has to outlive its
  // notifications.
  return writer->SetNotifyCallback(&CCaptureDeviceGraph::FileWriterNotify, this);
}

void CALLBACK CCaptureDeviceGraph::FileWriterNotify(DWORD dwValue, LPVOID lpContext) {
  auto* self = static_cast<CCaptureDeviceGraph*>(lpContext);
  if (!self) return;
  // Held through the callback, so the pointer and its user data are read as a pair, and the
  // application's handler runs with the event mutex taken.
  CMutexLock lock(self->m_hEventMutex, INFINITE);
  // With no callback set the notification is dropped. The value travels in the pointer argument of
  // event 3 and is a number, not an address to read from.
  if (auto callback = reinterpret_cast<CAP_EVENT_CALLBACK>(self->m_lpEventCallback))
    callback(3, reinterpret_cast<void*>(static_cast<ULONG_PTR>(dwValue)), self->m_lpEventUserData);
}

}  // namespace VelkCapAPI
