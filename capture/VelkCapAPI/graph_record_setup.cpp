// The recording part's set-up of the recording object for a container's
// row, the final size and rate a recording declares, and the file writer
// of the transport-stream capture.
#include "capture_device_graph.h"

#include <algorithm>

#include <cstring>

#include "cap_log_file.h"
#include "velk_filewriter.h"

namespace VelkCapAPI {

using velk::CMutexLock;

// Euclid's algorithm: 1920 and 1080 leave 840, 240, 120 and then 0, so the result is 120. With one
// value 0 the other is returned, and only 0 with 0 gives 0, the case ReduceAspectRatio checks for.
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

// Reduces the pixel counts alone: 1920 x 1080 becomes 16:9 and 720 x 576 becomes 5:4, whatever
// shape the pixels have on screen.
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
  DWORD w = 0, h = 0;
  GetFinalResolution(&w, &h);
  ReduceAspectRatio(w, h, pdwX, pdwY);
}

// An output rate set by the caller wins over the capture setting. If neither is known the result
// is 0, which callers have to expect.
void CCaptureDeviceGraph::GetOutputFrameRate(DWORD* pdwFrameRate) {
  if (m_dwOutputVideoFrameRate != 0) {
    *pdwFrameRate = m_dwOutputVideoFrameRate;
    return;
  }
  DWORD rate = 0;
  if (FAILED(GetCaptureSettingFrameRate(&rate))) rate = 0;
  *pdwFrameRate = rate;
}

DWORD CCaptureDeviceGraph::RecordAudioRate(const Mpeg2AudioEncoderInfo* pInfo) {
  // Only a version 2 record is asked for its sampling rate; other versions and a null record take
  // the callback rate, which can be 0 for the card's own.
  if (pInfo && pInfo->dwVersion == 2 && pInfo->dwSamplingRate != 0) return pInfo->dwSamplingRate;
  return m_dwCallbackSamplingRate;
}

// ---- the recording part's set-up ----------------------------------------------------

namespace {

// One encoder property of the video stream.
struct Property {
  DWORD id;
  DWORD value;
};

// The video encoder a recording of the row takes and its properties, from
// the stored records; the bit rate the records leave at 0 is the
// picture's default.
struct VideoEncoderSetup {
  DWORD dwEncoderType = 0;  // 0: the recording library's own choice
  // Add does not check the bound. The longest list today is four properties, so a new one in the
  // H.264 or H.265 helper has to be counted against these five.
  Property props[5] = {};
  int count = 0;
  void Add(DWORD id, DWORD value) { props[count++] = {id, value}; }
};

void AddH264Properties(VideoEncoderSetup& s, DWORD bitrate, DWORD gop, bool quality, DWORD dwQuality, DWORD device) {
  s.dwEncoderType = VLQ_REC_ENCODER_H264 | VLQ_REC_ENCODER_AAC;
  s.Add(VLQ_REC_MPEG4VIDEOENC_BITRATE, bitrate);
  s.Add(VLQ_REC_MPEG4VIDEOENC_GOPLENGTH, gop);
  // Quality is sent only when the caller asks for it, which VideoEncoder does for hardware
  // encoding.
  if (quality) s.Add(VLQ_REC_MPEG4VIDEOENC_QUALITY, dwQuality);
  s.Add(VLQ_REC_MPEG4VIDEOENC_HWVADEVICETYPE, device);
}

void AddH265Properties(VideoEncoderSetup& s, DWORD bitrate, DWORD gop, DWORD bCount, DWORD device) {
  s.dwEncoderType = VLQ_REC_ENCODER_H265 | VLQ_REC_ENCODER_AAC;
  s.Add(VLQ_REC_H265VIDEOENC_BITRATE, bitrate);
  s.Add(VLQ_REC_H265VIDEOENC_GOPLENGTH, gop);
  s.Add(VLQ_REC_H265VIDEOENC_BFRAMECOUNT, bCount);
  s.Add(VLQ_REC_H265VIDEOENC_HWVADEVICETYPE, device);
}

VideoEncoderSetup VideoEncoder(const velk::RecordRow& row, const CapEncoderRecords& r, CCaptureDeviceGraph& graph) {
  VideoEncoderSetup s;
  DWORD bitrate = 0;
  switch (row.encoders) {
    case velk::RecordEncoders::kNone:
      break;  // uncompressed: no encoder settings
    case velk::RecordEncoders::kMpeg2:
      // No encoder type is set for MPEG-2, so it stays 0 and SetupVideo leaves out the type call.
      bitrate = r.dwMpeg2VideoBitrate;
      if (bitrate == 0) graph.GetDefaultMpeg2VideoBitrate(&bitrate);
      s.Add(VLQ_REC_MPEG2VIDEOENC_BITRATE, bitrate);
      break;
    case velk::RecordEncoders::kMpeg4: {
      const Mpeg4VideoEncoderInfo& v = r.Mpeg4Video;
      bitrate = v.dwBitrate;
      // Type 2 is H.264 and any other value takes H.265. Without hardware acceleration the device
      // is 0, whatever the record still holds in dwHWVADeviceType.
      if (v.dwVideoEncoderType == 2) {
        if (bitrate == 0) graph.GetDefaultMpeg4VideoBitrate(&bitrate);
        AddH264Properties(s, bitrate, v.dwGOPLength, v.bHardwareAcceleration, v.dwQuality,
                          v.bHardwareAcceleration ? v.dwHWVADeviceType : 0);
      } else {
        if (bitrate == 0) graph.GetDefaultEncoderVideoBitrate(&bitrate);
        AddH265Properties(s, bitrate, v.dwGOPLength, v.dwBCount,
                          v.bHardwareAcceleration && v.dwHWVADeviceType != kSoftwareH265 ? v.dwHWVADeviceType : 0);
      }
      break;
    }
    case velk::RecordEncoders::kChoice:
      // Type 0, nothing chosen, counts as H.264.
      if (r.EncoderType.dwVideoEncoderType == 0 || r.EncoderType.dwVideoEncoderType == 2) {
        const H264VideoEncoderInfo& v = r.H264Video;
        bitrate = v.dwBitrate;
        if (bitrate == 0) graph.GetDefaultEncoderVideoBitrate(&bitrate);
        // In these records dwEncoderType is the device itself: 0 means no hardware, and the
        // quality is then left out.
        AddH264Properties(s, bitrate, v.dwGOPLength, v.dwEncoderType != 0, v.dwQuality, v.dwEncoderType);
      } else {
        const H265VideoEncoderInfo& v = r.H265Video;
        bitrate = v.dwBitrate;
        if (bitrate == 0) graph.GetDefaultEncoderVideoBitrate(&bitrate);
        // kSoftwareH265 is a marker of this program's records, so it is translated to device 0
        // before it goes to the library.
        AddH265Properties(s, bitrate, v.dwGOPLength, v.dwBCount, v.dwEncoderType == kSoftwareH265 ? 0 : v.dwEncoderType);
      }
      break;
  }
  return s;
}

// Logs the library's code and returns the caller's own result, so a failing step can end in one
// statement. The library's code goes no further than the log.
HRESULT Failed(const char16_t* name, const char16_t* step, LONG rc, HRESULT result) {
  WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [%s] [CAll] %s=%d ", name, step, rc);
  return result;
}

}  // namespace

// The pointer leads into m_Records and is null for an uncompressed row, which has no audio encoder
// to set.
const Mpeg2AudioEncoderInfo* CCaptureRecording::AudioRecord(const velk::RecordRow& row) const {
  switch (row.encoders) {
    case velk::RecordEncoders::kMpeg2: return &m_Records.Mpeg2Audio;
    case velk::RecordEncoders::kMpeg4: return &m_Records.Mpeg4Audio;
    case velk::RecordEncoders::kChoice: return &m_Records.AacAudio;
    default: return nullptr;
  }
}

// Prepares one recording and starts it. The order matters: a stored bit rate that does not suit
// the picture is refused before anything changes, and SetupOutput comes last because it starts the
// recorder. The first failing step ends the set-up with its own result.
HRESULT CCaptureRecording::Setup(const velk::RecordRow& row, LPCWSTR lpFileName) {
  const char16_t* name = row.szSetup;
  // The uncompressed set-up announces itself as a warning.
  if (row.encoders == velk::RecordEncoders::kNone)
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [%s] [Enter] ", name);
  else
    WriteLog(LOG_LEVEL_DEBUG, row.encoders == velk::RecordEncoders::kMpeg2 ? u"[DEBUG] [CCaptureDeviceGraph] [%s] [Enter] "
                                                                          : u"[DEBUG] [CCaptureDeviceGraph] [%s] [Enter]",
             name);
  if (row.encoders == velk::RecordEncoders::kMpeg2 && m_Records.dwMpeg2VideoBitrate != 0 &&
      !m_Graph.IsValidMpeg2VideoBitrate(m_Records.dwMpeg2VideoBitrate))
    return E_FAIL;

  // Reset ahead of CreateRecorder, since the sample callbacks work with this state as soon as
  // Recorder() gives them a handle.
  m_FrameGrid.Reset(0);
  m_llPicturesStart = kNoPicture;
  m_llPicturesEnd = kNoPicture;
  m_bPicturesEnded = false;
  m_dwAudioBytesPerSecond = 0;
  // 1 and not 0, because KeepToPictures divides by it.
  m_dwAudioBlockAlign = 1;
  m_HeldAudio.clear();
  m_cbHeldAudio = 0;
  m_bAudioUntrimmed = false;
  LONG rc = CreateRecorder();
  if (rc != 0) return Failed(name, u"VelkRCCreateObject", rc, CAP_EC_OUT_OF_RESOURCE);
  DWORD mask = 0;
  // These conditions must match the early returns of SetupAudio and SetupVideo, or the recorder
  // would be told of an input that is never described to it.
  if (m_Graph.m_bVideoPresent) mask |= VLQ_REC_INPUTTYPE_RAWVIDEO;
  if (m_Graph.m_bAudioPresent && m_bAudioRecordEnabled) mask |= VLQ_REC_INPUTTYPE_RAWAUDIO;
  rc = VelkRECSetConfiguration(Recorder(), mask, row.dwOutputType);
  if (rc != 0) return Failed(name, u"VelkRCSetConfiguration", rc, CAP_EC_INVALID_PARAM);
  HRESULT hr = SetupAudio(row, name);
  if (hr == S_OK) hr = SetupVideo(row, name);
  if (hr == S_OK) hr = SetupOutput(row, lpFileName, name);
  return hr;
}

HRESULT CCaptureRecording::SetupAudio(const velk::RecordRow& row, const char16_t* name) {
  if (!m_Graph.m_bAudioPresent || !m_bAudioRecordEnabled) return S_OK;
  const Mpeg2AudioEncoderInfo* settings = AudioRecord(row);
  VLQ_REC_INPUT_INFO audio = {};
  audio.dwReserved = 1;
  if (m_Graph.GetRecordAudioFormat(&audio) != S_OK) return Failed(name, u"GetRecordAudioFormat", -1, CAP_EC_INVALID_PARAM);
  // The recording declares the rate it is fed: the encoder record's rate,
  // else the delivery rate, else the card's.
  DWORD& rate = m_Graph.m_RecAudio.dwRate;
  rate = m_Graph.RecordAudioRate(settings);
  if (rate) audio.dwSamplingRate = rate;
  // Worked out after the rate was replaced, because trimming counts the resampled bytes. 48000 Hz,
  // 2 channels and 16 bits give 192000 bytes a second and a block of 4.
  m_dwAudioBytesPerSecond = audio.dwSamplingRate * audio.dwChannels * (audio.dwBitsPerSample / 8);
  m_dwAudioBlockAlign = std::max<DWORD>(1, audio.dwChannels * (audio.dwBitsPerSample / 8));
  LONG rc = VelkRECSetInputProperty(Recorder(), VLQ_REC_INPUTTYPE_RAWAUDIO, &audio);
  if (rc != 0) return Failed(name, u"RC_INPUTTYPE_RAWAUDIO", rc, CAP_EC_INVALID_PARAM);
  if (settings) {
    DWORD code = settings->dwBitrate;
    rc = VelkRECSetEncoderProperty(Recorder(), row.dwAudioBitrateProperty, &code);
    if (rc != 0) return Failed(name, u"AUDIOENC_BITRATE", rc, CAP_EC_INVALID_PARAM);
  }
  return S_OK;
}

HRESULT CCaptureRecording::SetupVideo(const velk::RecordRow& row, const char16_t* name) {
  if (!m_Graph.m_bVideoPresent) return S_OK;
  VLQ_REC_INPUT_INFO video = {};
  video.dwReserved = 1;
  m_Graph.GetRecordVideoFormat(&video);
  // RGB24 is declared only for the uncompressed container; the encoded ones keep the format the
  // graph reports.
  if (row.encoders == velk::RecordEncoders::kNone && m_bAviRGB24) video.dwPixelFormat = 2;
  // The declared size has to be the cut one, as ProcessVideo hands over only the middle lines of a
  // picture that is too high.
  velk::CutRecordSize(row, &video.dwWidth, &video.dwHeight);
  // The MP4 keeps the times its pictures come with: at 29.97 and 59.94 they
  // go onto the declared rate, as the pin runs at 30 and 60. An output rate
  // of the caller's is the video processor's to keep.
  if (row.dwRecordMode == RECORDMODE_MP4 && m_Graph.m_dwOutputVideoFrameRate == 0) m_FrameGrid.Reset(video.dwFramerate);
  LONG rc = VelkRECSetInputProperty(Recorder(), VLQ_REC_INPUTTYPE_RAWVIDEO, &video);
  if (rc != 0) return Failed(name, u"RC_INPUTTYPE_RAWVIDEO", rc, CAP_EC_INVALID_PARAM);

  VideoEncoderSetup encoder = VideoEncoder(row, m_Records, m_Graph);
  // 0 for MPEG-2 and uncompressed rows, where the recording library keeps its own choice.
  if (encoder.dwEncoderType != 0) {
    rc = VelkRECSetEncoderType(Recorder(), encoder.dwEncoderType);
    if (rc != 0) return Failed(name, u"VelkRECSetEncoderType", rc, CAP_EC_INVALID_PARAM);
  }
  // Properties go in the order they were added, and the first one refused ends the set-up.
  for (int i = 0; i < encoder.count; i++) {
    rc = VelkRECSetEncoderProperty(Recorder(), encoder.props[i].id, &encoder.props[i].value);
    if (rc != 0) {
      WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [%s] [VelkRECSetEncoderProperty] 0x%04x hr=%d", name,
               encoder.props[i].id, rc);
      return CAP_EC_INVALID_PARAM;
    }
  }
  return S_OK;
}

HRESULT CCaptureRecording::SetupOutput(const velk::RecordRow& row, LPCWSTR lpFileName, const char16_t* name) {
  // The size limit is stored per container row; 0 means none, and the property is then not set at
  // all.
  DWORD splitSize = m_Records.dwRecordFileSize[velk::RecordRowIndex(row)];
  if (splitSize != 0 && VelkRECSetOutputProperty(Recorder(), VLQ_REC_OUTPUTINFO_FILESIZE_LIMIT, &splitSize) != 0)
    return CAP_EC_INVALID_PARAM;
  LONG rc = VelkRECSetOutputProperty(Recorder(), VLQ_REC_OUTPUTINFO_FILENAME, const_cast<LPWSTR>(lpFileName));
  if (rc != 0) return Failed(name, u"RC_DUMPINFO_FILENAME", rc, CAP_EC_INVALID_PARAM);
  VLQ_REC_EVENT_CALLBACK_INFO events = {1, reinterpret_cast<VLQ_REC_EVENT_CALLBACK>(m_Graph.m_lpEventCallback),
                                        m_Graph.m_lpEventUserData};
  // A refusal is only logged: the recording still starts, without events to the application.
  rc = VelkRECSetEventCallback(Recorder(), &events);
  if (rc != 0) WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [%s] [CAll] VelkRECSetEventCallback=%d ", name, rc);
  // Last, when inputs, encoder and file name are all in place.
  rc = VelkRECStart(Recorder());
  if (rc != 0) return Failed(name, u"VelkRCStart", rc, CAP_EC_UNKNOWN_ERROR);
  return S_OK;
}

HRESULT CCaptureDeviceGraph::LoadFileWriter(LPCWSTR lpFileName) {
  if (!lpFileName) return E_POINTER;
  // The address of the smart pointer is passed to CoCreateInstance below, which overwrites it
  // without releasing, so it has to be empty first.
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
  // The first backslash ends the root: in D:\rec\a.ts it is at index 2, and three characters, D:\,
  // are copied.
  const WCHAR* slash = nullptr;
  for (const WCHAR* p = lpFileName; *p; p++)
    if (*p == u'\\') {
      slash = p;
      break;
    }
  WCHAR fsName[MAX_PATH] = {};
  // Strictly less than MAX_PATH, so that at least one zero of the cleared array remains as the
  // terminator.
  if (slash && slash - lpFileName + 1 < MAX_PATH) {
    std::memcpy(root, lpFileName, (slash - lpFileName + 1) * sizeof(WCHAR));
    // If the volume cannot be read the name is emptied, and the smaller limit for other file
    // systems applies.
    if (!GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, fsName, MAX_PATH)) fsName[0] = 0;
  }
  const bool ntfs = fsName[0] == u'N' && fsName[1] == u'T' && fsName[2] == u'F' && fsName[3] == u'S' && fsName[4] == 0;
  ULONGLONG unused = 0;
  hr = writer->SetFileSizeLimit(ntfs ? 67108864ULL : 4194304ULL, &unused);
  if (FAILED(hr)) return hr;
  // The writer gets this object as its context, so the object has to outlive the last
  // notification.
  return writer->SetNotifyCallback(&CCaptureDeviceGraph::FileWriterNotify, this);
}

// Passes the writer's notifications on as event 3. The value itself travels in the pointer
// argument and must not be dereferenced, unlike event 1 from ProcessorEventCallback, which points
// to a structure.
void CALLBACK CCaptureDeviceGraph::FileWriterNotify(DWORD dwValue, LPVOID lpContext) {
  auto* self = static_cast<CCaptureDeviceGraph*>(lpContext);
  if (!self) return;
  CMutexLock lock(self->m_hEventMutex, INFINITE);
  if (auto callback = reinterpret_cast<CAP_EVENT_CALLBACK>(self->m_lpEventCallback))
    callback(3, reinterpret_cast<void*>(static_cast<ULONG_PTR>(dwValue)), self->m_lpEventUserData);
}

}  // namespace VelkCapAPI
