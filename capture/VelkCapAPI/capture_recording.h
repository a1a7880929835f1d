// The capture object's recordings through the recording library: the
// recording object and the mode it runs in, the encoder records and split
// sizes a start reads, the scaler of a picture larger than the container
// takes, and the start, set-up, pause and stop steps. Each container is one
// row of velk_record_rows.h. The capture object owns one and forwards its
// recording operations to it.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "VelkCapAPI.h"
#include "VelkEncoderAPI.h"
#include "frame_time_grid.h"
#include "velk_codec_control.h"
#include "velk_record_rows.h"
#include "video_scaler.h"

namespace VelkCapAPI {

class CCaptureDeviceGraph;

// Recording in progress (the recording part's mode).
enum : DWORD {
  RECORDMODE_NONE = 0,
  RECORDMODE_AVI = 2,
  RECORDMODE_MPG = 5,
  RECORDMODE_MP4 = 6,
  RECORDMODE_HWSTREAM = 7,  // the on-board encoder's stream (encoder-card models)
  RECORDMODE_TS = 12,
};

// The software H.265 encoder chosen by its name in an encoder record.
constexpr DWORD kSoftwareH265 = 0xF0000;

// The scaler's frames: 1920 x 1080 in YUY2.
constexpr DWORD kScaledFrameBytes = 1920 * 1080 * 2;

// The encoder settings for the next recording, and its split size per
// container (in the order of velk::kRecordRows).
struct CapEncoderRecords {
  DWORD dwMpeg2VideoBitrate = 0;
  Mpeg2AudioEncoderInfo Mpeg2Audio = {1, static_cast<DWORD>(-1), 0};
  Mpeg4VideoEncoderInfo Mpeg4Video = {3, 0, 0, FALSE, 0, 2, 0, 3};
  Mpeg4AudioEncoderInfo Mpeg4Audio = {1, static_cast<DWORD>(-1), 0};
  H264VideoEncoderInfo H264Video = {1, 0, 0, 30, 1};
  H265VideoEncoderInfo H265Video = {1, 0, 0, 30, 3};
  AacAudioEncoderInfo AacAudio = {1, static_cast<DWORD>(-1), 0};
  EncoderTypeInfo EncoderType = {1, 13, 2, 0x20000};
  DWORD dwRecordFileSize[velk::kRecordRowCount] = {};
};

class CCaptureRecording {
 public:
  explicit CCaptureRecording(CCaptureDeviceGraph& graph) : m_Graph(graph) {}
  CCaptureRecording(const CCaptureRecording&) = delete;
  CCaptureRecording& operator=(const CCaptureRecording&) = delete;

  // ---- state ----
  DWORD RecordMode() const { return m_dwRecordMode; }
  void SetRecordMode(DWORD dwMode) { m_dwRecordMode = dwMode; }
  VLQ_REC_HANDLE Recorder() const { return m_hRecorder.load(std::memory_order_acquire); }
  BOOL IsRecording() const { return Recorder() != nullptr || m_dwRecordMode != RECORDMODE_NONE; }
  // The row of the running software recording, or null.
  const velk::RecordRow* RunningRow() const;
  // Creates the recording object unless there is one; the library's code
  // (0 done), the handle left null on a failure.
  LONG CreateRecorder();
  // Stops and deletes the recording object, if any, and forgets it.
  void DeleteRecorder();
  // A recording object made elsewhere, held in a mode (the caller deletes it).
  void Adopt(DWORD dwMode, VLQ_REC_HANDLE hRecorder);

  // ---- start, pause and stop ----
  // A recording of a container's row: the size check, the scaler of a
  // picture too large, the start; a failed start is undone.
  LONG Start(const velk::RecordRow& row, LPCWSTR lpFileName);
  // The file probe, the set-up, then the callbacks that feed the recording.
  LONG StartFile(const velk::RecordRow& row, LPCWSTR lpFileName);
  // The recording object's set-up for a row; the caller's Stop undoes a
  // half-configured object.
  HRESULT Setup(const velk::RecordRow& row, LPCWSTR lpFileName);
  // Ends the recording; CAP_EC_OUT_OF_RESOURCE when its disk filled, another
  // code when its file could not be finished.
  LONG Stop();
  // Ends a stop of the sequence: the scaler goes.
  void DropScaler() { m_pVideoScaler.reset(); }
  LONG Pause(DWORD dwStatus);

  // ---- samples of the running recording ----
  void ProcessVideo(const VLQ_CALLBACK_VIDEO_FORMAT& format, BYTE* pbData, int32_t lLength, int64_t llTime);
  void ProcessAudio(const CapAudioSampleData& data);
  // No more pictures come (their callback has stopped; the audio's goes on
  // until its own stop).
  void PicturesEnded() { m_bPicturesEnded.store(true, std::memory_order_release); }

  // ---- encoder records and split sizes ----
  void InitEncoderSettings();
  CapEncoderRecords& Records() { return m_Records; }
  const CapEncoderRecords& Records() const { return m_Records; }
  BOOL AudioRecordEnabled() const { return m_bAudioRecordEnabled; }
  void SetAudioRecordEnabled(BOOL bEnabled) { m_bAudioRecordEnabled = bEnabled; }
  // An AVI without an encoder takes RGB24 pictures (the settings file's
  // AVI_VIDEO_COLORSPACE).
  BOOL AviRGB24() const { return m_bAviRGB24; }
  void SetAviRGB24(BOOL bRGB24) { m_bAviRGB24 = bRGB24; }
  LONG SetMpeg2VideoEncoderInfo(Mpeg2VideoEncoderInfo* pInfo);
  LONG GetMpeg2VideoEncoderInfo(Mpeg2VideoEncoderInfo* pInfo);
  LONG SetMpeg2AudioEncoderInfo(Mpeg2AudioEncoderInfo* pInfo);
  LONG GetMpeg2AudioEncoderInfo(Mpeg2AudioEncoderInfo* pInfo);
  LONG SetMpeg4VideoEncoderInfo(Mpeg4VideoEncoderInfo* pInfo);
  LONG GetMpeg4VideoEncoderInfo(Mpeg4VideoEncoderInfo* pInfo);
  LONG SetMpeg4AudioEncoderInfo(Mpeg4AudioEncoderInfo* pInfo);
  LONG GetMpeg4AudioEncoderInfo(Mpeg4AudioEncoderInfo* pInfo);
  LONG SetH264VideoEncoderInfo(H264VideoEncoderInfo* pInfo);
  LONG GetH264VideoEncoderInfo(H264VideoEncoderInfo* pInfo);
  LONG SetH265VideoEncoderInfo(H265VideoEncoderInfo* pInfo);
  LONG GetH265VideoEncoderInfo(H265VideoEncoderInfo* pInfo);
  LONG SetAACAudioEncoderInfo(AacAudioEncoderInfo* pInfo);
  LONG GetAACAudioEncoderInfo(AacAudioEncoderInfo* pInfo);
  LONG SetEncoderTypeInfo(EncoderTypeInfo* pInfo);
  LONG GetEncoderTypeInfo(EncoderTypeInfo* pInfo);
  LONG SetEncoderFileInfo(EncoderFileInfo* pInfo);
  LONG GetEncoderFileInfo(EncoderFileInfo* pInfo);
  // The split-size slot of a save type, or null for one without a row.
  DWORD* RecordFileSize(DWORD dwSaveType);

 private:
  // The set-up's steps; each answers S_OK or the code to return.
  HRESULT SetupAudio(const velk::RecordRow& row, const char16_t* name);
  HRESULT SetupVideo(const velk::RecordRow& row, const char16_t* name);
  HRESULT SetupOutput(const velk::RecordRow& row, LPCWSTR lpFileName, const char16_t* name);
  // The audio record a row's start reads, or null.
  const Mpeg2AudioEncoderInfo* AudioRecord(const velk::RecordRow& row) const;
  // With the pictures on the grid, the audio is kept to their span: a block
  // before the first picture or after the last is cut (false: nothing left).
  bool KeepToPictures(VLQ_REC_SAMPLE* pSample) const;
  // Audio that comes before the first picture is held (up to a second) so
  // that it can be cut to that picture; true when the block was held. With
  // no picture within the second, the audio goes as it comes.
  bool HoldForFirstPicture(const VLQ_REC_SAMPLE& sample);
  void SendHeldAudio(VLQ_REC_HANDLE recorder);

  CCaptureDeviceGraph& m_Graph;
  DWORD m_dwRecordMode = RECORDMODE_NONE;
  // Published after creation: the sample callbacks load it.
  std::atomic<VLQ_REC_HANDLE> m_hRecorder{nullptr};
  BOOL m_bAudioRecordEnabled = TRUE;
  BOOL m_bAviRGB24 = FALSE;
  CapEncoderRecords m_Records;
  std::unique_ptr<CVideoScaler> m_pVideoScaler;
  std::vector<BYTE> m_ScaleBuffer;  // kScaledFrameBytes while a scaler exists
  // The MP4's picture times; set up before the callbacks start, then the
  // video callback's alone. The span of its pictures so far, for the audio
  // callback: kNoPicture before the first.
  static constexpr int64_t kNoPicture = INT64_MIN;
  CFrameTimeGrid m_FrameGrid;
  std::atomic<int64_t> m_llPicturesStart{kNoPicture};
  std::atomic<int64_t> m_llPicturesEnd{kNoPicture};
  std::atomic<bool> m_bPicturesEnded{false};
  DWORD m_dwAudioBytesPerSecond = 0;
  DWORD m_dwAudioBlockAlign = 1;
  // The audio callback's alone once the callbacks run.
  struct HeldAudio {
    int64_t llTime;
    std::vector<BYTE> bytes;
  };
  std::vector<HeldAudio> m_HeldAudio;
  size_t m_cbHeldAudio = 0;
  bool m_bAudioUntrimmed = false;
};

}  // namespace VelkCapAPI
