// Recording through the recording library: the recording object is set up
// for AVI, MP4 or MPEG-2 program stream, the record graph composes the
// pushed frames in the capture's layout and hands them (and the audio of
// its audio processor) back here, and the two callbacks push them into the
// recording object.
#include "capture_graph.h"
#include "main_control.h"
#include "velk3d_log.h"
#include "velk_record_rows.h"
#include "vlqaprcs.h"

namespace Velk3DAPI {

namespace {

// "[CMainControl] [<op>] [DEBUG] <text>" at level 2. The texts keep their
// own spacing after "[DEBUG]" (some lines have none).
void RecTrace(const char16_t* op, const char16_t* text) {
  Velk3DLog().Log(velk::VELK_LOG_DEBUG, u"[CMainControl] [%s] [DEBUG]%s", op, text);
}

// The container codes of VelkRECSetConfiguration, from the containers' rows.
constexpr DWORD kContainerAvi = velk::FindRecordRowBySaveType(VLQ_3D_SAVE_AVI)->dwOutputType;
constexpr DWORD kContainerMpg = velk::FindRecordRowBySaveType(VLQ_3D_SAVE_MPG)->dwOutputType;
constexpr DWORD kContainerMp4 = velk::FindRecordRowBySaveType(VLQ_3D_SAVE_MP4)->dwOutputType;

constexpr DWORD kRecInputMask = VLQ_REC_INPUTTYPE_RAWAUDIO | VLQ_REC_INPUTTYPE_RAWVIDEO;
constexpr DWORD kMpeg2MaxHeight = velk::FindRecordRowBySaveType(VLQ_3D_SAVE_MPG)->dwMaxFrameHeight;

// The recording's video format: the single stream's in input mode 1, the
// left images' otherwise.
const VLQ_VIDEO_SAMPLE_INFO& RecordVideoInfo(const CMainControl& c) {
  return c.m_dwInputType == 1 ? c.m_VideoSampleInfo : c.m_VideoSampleInfoLeft;
}

// Video bit rate (kbps) by frame area.
DWORD VideoBitrate(const VLQ_VIDEO_SAMPLE_INFO& v, bool mpeg2) {
  const uint64_t area = uint64_t(v.dwWidth) * v.dwHeight;
  if (area <= 414720) return mpeg2 ? 6000 : 4000;
  if (area <= 786432) return mpeg2 ? 13000 : 9000;
  return mpeg2 ? 25000 : 15000;
}

// The two input format records. The first field is 1 and buffering is on
// (the recording object's own default).
struct InputRecords {
  VLQ_REC_INPUT_INFO audio{};
  VLQ_REC_INPUT_INFO video{};
};

InputRecords MakeInputRecords(const CMainControl& c) {
  InputRecords r;
  r.audio.dwReserved = 1;
  r.audio.dwSamplingRate = c.m_AudioSampleInfo.dwSamplingRate;
  r.audio.dwChannels = c.m_AudioSampleInfo.dwChannels;
  r.audio.dwBitsPerSample = c.m_AudioSampleInfo.dwBitsPerSample;
  r.audio.bAsyncSource = 0;
  r.audio.bBuffering = 1;
  const VLQ_VIDEO_SAMPLE_INFO& v = RecordVideoInfo(c);
  r.video.dwReserved = 1;
  r.video.dwWidth = v.dwWidth;
  r.video.dwHeight = v.dwHeight;
  r.video.dwPixelFormat = v.dwPixelFormat;
  r.video.dwFramerate = v.dwFramerate;
  r.video.bBuffering = 1;
  return r;
}

// Puts `h` where the callbacks find the recording object and returns the
// one there before, with both callbacks' locks held: once this returns no
// callback hands a sample to the old one.
VLQ_REC_HANDLE ReplaceRecObject(CMainControl& c, VLQ_REC_HANDLE h) {
  CAutoLock video(&c.m_csRecVideo);
  CAutoLock audio(&c.m_csRecAudio);
  VLQ_REC_HANDLE old = c.m_hRecObject;
  c.m_hRecObject = h;
  return old;
}

// Steps shared by the three set-ups: the recording object (created when
// there is none) and its configuration. 0, -4 or -2.
LONG CreateAndConfigure(CMainControl& c, const char16_t* op, DWORD container) {
  if (c.m_hRecObject == nullptr) {
    VLQ_REC_HANDLE h = nullptr;
    if (VelkRECCreateObject(&h) != VLQ_REC_EC_SUCCESS || h == nullptr) {
      RecTrace(op, u" VelkRCCreateObject() failed");
      return VLQ_3D_EC_OUT_OF_RESOURCE;
    }
    ReplaceRecObject(c, h);
  }
  if (VelkRECSetConfiguration(c.m_hRecObject, kRecInputMask, container) != VLQ_REC_EC_SUCCESS) {
    RecTrace(op, u" VelkRCSetConfiguration() failed");
    return VLQ_3D_EC_INVALID_PARAM;
  }
  return VLQ_3D_EC_SUCCESS;
}

// One encoder property given as a DWORD; true when it was taken.
bool SetDword(VLQ_REC_HANDLE h, DWORD id, DWORD value) {
  return VelkRECSetEncoderProperty(h, id, &value) == VLQ_REC_EC_SUCCESS;
}

// An encoder property with the line its refusal writes.
struct PropertyStep {
  DWORD id;
  DWORD value;
  const char16_t* failure;
};

// The MPEG set-ups: audio input, its bit rate, video input, then the video
// encoder's properties in order. 0 or -2.
template <size_t N>
LONG SetMpegStreams(VLQ_REC_HANDLE h, const char16_t* op, InputRecords& in, const PropertyStep& audio,
                    const PropertyStep (&video)[N]) {
  if (VelkRECSetInputProperty(h, VLQ_REC_INPUTTYPE_RAWAUDIO, &in.audio) != VLQ_REC_EC_SUCCESS) {
    RecTrace(op, u" Audio SetInputProperty Error!");
    return VLQ_3D_EC_INVALID_PARAM;
  }
  if (!SetDword(h, audio.id, audio.value)) {
    RecTrace(op, audio.failure);
    return VLQ_3D_EC_INVALID_PARAM;
  }
  if (VelkRECSetInputProperty(h, VLQ_REC_INPUTTYPE_RAWVIDEO, &in.video) != VLQ_REC_EC_SUCCESS) {
    RecTrace(op, u" Video SetInputProperty Error!");
    return VLQ_3D_EC_INVALID_PARAM;
  }
  for (const PropertyStep& s : video) {
    if (!SetDword(h, s.id, s.value)) {
      RecTrace(op, s.failure);
      return VLQ_3D_EC_INVALID_PARAM;
    }
  }
  return VLQ_3D_EC_SUCCESS;
}

// The last common steps: the file name, the start of the recording object
// and of the record graph.
LONG OutputAndStart(CMainControl& c, const char16_t* op, LPCWSTR lpFileName, const char16_t* outputLine,
                    const char16_t* startLine) {
  if (VelkRECSetOutputProperty(c.m_hRecObject, VLQ_REC_OUTPUTINFO_FILENAME, const_cast<WCHAR*>(lpFileName)) !=
      VLQ_REC_EC_SUCCESS) {
    RecTrace(op, outputLine);
    return VLQ_3D_EC_INVALID_PARAM;
  }
  if (VelkRECStart(c.m_hRecObject) != VLQ_REC_EC_SUCCESS) {
    RecTrace(op, startLine);
    return VLQ_3D_EC_UNKNOWN_ERROR;
  }
  const LONG hr = c.CaptureDataCallbackStart();
  RecTrace(op, u" Exit");
  return hr;
}

}  // namespace

LONG CMainControl::StartRecordAVI(LPCWSTR lpFileName) {
  const char16_t* op = u"StartRecordAVI";
  RecTrace(op, u" Enter");
  InputRecords in = MakeInputRecords(*this);
  LONG hr = CreateAndConfigure(*this, op, kContainerAvi);
  if (hr != VLQ_3D_EC_SUCCESS) return hr;
  VLQ_REC_HANDLE h = m_hRecObject;
  WCHAR noCompressor[VLQ_REC_COMPRESSOR_NAME_CHARS] = {};

  if (VelkRECSetInputProperty(h, VLQ_REC_INPUTTYPE_RAWAUDIO, &in.audio) != VLQ_REC_EC_SUCCESS) {
    RecTrace(op, u"Audio SetInputProperty() failed");
    return VLQ_3D_EC_INVALID_PARAM;
  }
  if (VelkRECSetEncoderProperty(h, VLQ_REC_AVIAUDIOENC_COMPRESSOR, noCompressor) != VLQ_REC_EC_SUCCESS ||
      !SetDword(h, VLQ_REC_AVIAUDIOENC_CHANNELS, 0) || !SetDword(h, VLQ_REC_AVIAUDIOENC_BITSPERSAMPLE, 0) ||
      !SetDword(h, VLQ_REC_AVIAUDIOENC_SAMPLESPERSEC, 0) || !SetDword(h, VLQ_REC_AVIAUDIOENC_AVGBYTESPERSEC, 0))
    return VLQ_3D_EC_INVALID_PARAM;

  if (VelkRECSetInputProperty(h, VLQ_REC_INPUTTYPE_RAWVIDEO, &in.video) != VLQ_REC_EC_SUCCESS) {
    RecTrace(op, u"Video SetInputProperty() failed");
    return VLQ_3D_EC_INVALID_PARAM;
  }
  if (VelkRECSetEncoderProperty(h, VLQ_REC_AVIVIDEOENC_COMPRESSOR, noCompressor) != VLQ_REC_EC_SUCCESS ||
      !SetDword(h, VLQ_REC_AVIVIDEOENC_QUALITY, 0))
    return VLQ_3D_EC_INVALID_PARAM;
  // Reserved settings and the property page: their results do not matter.
  SetDword(h, VLQ_REC_AVIVIDEOENC_RESERVED1, 0);
  SetDword(h, VLQ_REC_AVIVIDEOENC_RESERVED2, 0);
  SetDword(h, VLQ_REC_AVIVIDEOENC_PROPERTYPAGE, 0);

  return OutputAndStart(*this, op, lpFileName, u"VelkRECSetOutputProperty() failed", u"Start Record Error!");
}

LONG CMainControl::StartRecordMP4(LPCWSTR lpFileName) {
  const char16_t* op = u"StartRecordMP4";
  RecTrace(op, u" Enter");
  InputRecords in = MakeInputRecords(*this);
  LONG hr = CreateAndConfigure(*this, op, kContainerMp4);
  if (hr != VLQ_3D_EC_SUCCESS) return hr;
  const PropertyStep audio{VLQ_REC_MPEG4AUDIOENC_BITRATE, 8, u" Mpeg4 audio bitrate parameter Error!"};
  const PropertyStep video[] = {
      {VLQ_REC_MPEG4VIDEOENC_BITRATE, VideoBitrate(RecordVideoInfo(*this), false),
       u" Mpeg4 video bitrate parameter Error!"},
      {VLQ_REC_MPEG4VIDEOENC_GOPLENGTH, 15, u" Mpeg4 video GOP Length parameter Error!"},
      {VLQ_REC_MPEG4VIDEOENC_HWVA, 0, u" Not support hardware acceleration!"},
      {VLQ_REC_MPEG4VIDEOENC_QUALITY, 0, u" Mpeg4 video quality parameter Error!"},
  };
  hr = SetMpegStreams(m_hRecObject, op, in, audio, video);
  if (hr != VLQ_3D_EC_SUCCESS) return hr;
  // No encoder mask: the recording object's own encoder choice.
  return OutputAndStart(*this, op, lpFileName, u" VelkRECSetOutputProperty() Error!", u" Start Record Error!");
}

LONG CMainControl::StartRecordMPG(LPCWSTR lpFileName) {
  const char16_t* op = u"StartRecordMPG";
  RecTrace(op, u" Enter");
  if (RecordVideoInfo(*this).dwHeight > kMpeg2MaxHeight) {
    RecTrace(op, u" dwHeight>1152,  failed.");
    return E_FAIL;
  }
  InputRecords in = MakeInputRecords(*this);
  LONG hr = CreateAndConfigure(*this, op, kContainerMpg);
  if (hr != VLQ_3D_EC_SUCCESS) return hr;
  const PropertyStep audio{VLQ_REC_MPEG2AUDIOENC_BITRATE, 6, u" Mpeg audio bitrate parameter Error!"};
  const PropertyStep video[] = {
      {VLQ_REC_MPEG2VIDEOENC_BITRATE, VideoBitrate(RecordVideoInfo(*this), true), u" Mpeg video bitrate parameter Error!"},
  };
  hr = SetMpegStreams(m_hRecObject, op, in, audio, video);
  if (hr != VLQ_3D_EC_SUCCESS) return hr;
  return OutputAndStart(*this, op, lpFileName, u" VelkRECSetOutputProperty() Error!", u" VelkRECStart() Error!");
}

LONG CMainControl::CaptureDataCallbackStart() {
  const char16_t* op = u"CaptureDataCallbackStart";
  RecTrace(op, u" Enter");
  CCaptureGraph* graph = m_RecordGraph != nullptr ? m_RecordGraph : CreateCaptureGraph(m_RecordGraph);
  if (graph == nullptr) return VLQ_3D_EC_UNKNOWN_ERROR;
  graph->SetOutputVideoLayout(m_CaptureInfo.dwVideoLayout);

  VLQ_AUDIO_SAMPLE_INFO audio = m_AudioSampleInfo;
  VLQ_VIDEO_SAMPLE_INFO video = RecordVideoInfo(*this);
  int32_t hr = graph->SetDataProperty(VLQ_3D_INPUTTYPE_RAWAUDIO, &audio);
  if (hr >= 0) hr = graph->SetDataProperty(VLQ_3D_INPUTTYPE_RAWVIDEO, &video);
  if (hr < 0) {
    RecTrace(op, u" m_RecordGraph SetDataSampling failed");
    return hr;
  }
  graph->StartCapture();

  VideoCaptureInfo vp{};
  vp.dwCaptureType = 1;
  vp.dwSaveType = VLQ_VIDEOPROC_SAVE_YUY2;
  vp.bOverlayMix = 1;
  vp.lpCallback = reinterpret_cast<void*>(&CMainControl::CaptureVideo);
  vp.lCallbackUserData = this;
  hr = graph->CaptureVideoSequenceStart(&vp);
  if (hr < 0) {
    RecTrace(op, u" m_RecordGraph->CaptureVideoSequenceStart() Failed!");
    return hr;
  }
  hr = graph->CaptureAudioSampleStart(reinterpret_cast<void*>(&CMainControl::CaptureAudio), this);
  RecTrace(op, hr < 0 ? u" m_RecordGraph->CaptureAudioSampleStart() Failed!" : u" Exit");
  return hr;
}

void CMainControl::StopRecord() {
  // The recording object stops while the callbacks may still hand it
  // samples (a stopped object refuses them), then the record graph and its
  // callbacks stop. Only then does the handle leave the callbacks: taking
  // their locks still waits for a sample being handed over, so nothing
  // reaches the object once it is deleted (or a newer object with the same
  // handle).
  VLQ_REC_HANDLE h = m_hRecObject;
  if (h != nullptr) VelkRECStop(h);
  CaptureDataCallbackStop(m_RecordGraph, TRUE);
  ReplaceRecObject(*this, nullptr);
  if (h != nullptr) VelkRECDeleteObject(h);
  m_dwRunState.fetch_and(~DWORD{VLQ_3D_STATE_RECORD});
}

int32_t CALLBACK CMainControl::CaptureVideo(VLQ_CALLBACK_VIDEO_FORMAT format, BYTE* data, int32_t length, int64_t time,
                                            void* context) {
  auto* self = static_cast<CMainControl*>(context);
  if (self == nullptr || data == nullptr || length <= 0) return 1;
  CAutoLock lock(&self->m_csRecVideo);
  if (self->m_hRecObject != nullptr) {
    RecTrace(u"CaptureVideo", u" ###Deliver video data");
    VLQ_REC_SAMPLE s{};
    s.dwVersion = 1;
    s.dwMediaType = VLQ_REC_INPUTTYPE_RAWVIDEO;
    s.llTimeStamp = time;
    s.dwLength = static_cast<DWORD>(length);
    s.dwStride = format.dwStride > 0 ? static_cast<DWORD>(format.dwStride) : 0;
    s.lpData = data;
    VelkRECProcessInput(self->m_hRecObject, &s);
    RecTrace(u"CaptureVideo", u" ###End deliver video data");
  }
  return 1;
}

void CALLBACK CMainControl::CaptureAudio(void* record, void* context) {
  auto* self = static_cast<CMainControl*>(context);
  auto* block = static_cast<VLQ_AUDIO_PRCS_DATA*>(record);
  if (self == nullptr || block == nullptr || block->pbData == nullptr || block->dwDataSize == 0) return;
  CAutoLock lock(&self->m_csRecAudio);
  if (self->m_hRecObject != nullptr) {
    RecTrace(u"CaptureAudio", u" ***Deliver audio data");
    VLQ_REC_SAMPLE s{};
    s.dwVersion = 1;
    s.dwMediaType = VLQ_REC_INPUTTYPE_RAWAUDIO;
    s.llTimeStamp = block->llRefTime;
    s.dwLength = block->dwDataSize;
    s.lpData = block->pbData;
    VelkRECProcessInput(self->m_hRecObject, &s);
    RecTrace(u"CaptureAudio", u" ***End deliver audio data");
  }
}

}  // namespace Velk3DAPI
