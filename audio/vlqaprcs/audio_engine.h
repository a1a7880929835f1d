// The processing engine of the audio processor: settings, stage order,
// formats, the effect libraries, the block chain, the callback thread, the
// measurements and the mixer.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "audio_measure.h"
#include "audio_mixer.h"
#include "audio_result.h"
#include "audio_routines.h"
#include "resample_stage.h"
#include "mmreg.h"
#include "strmif.h"
#include "velk_locks.h"
#include "velk_worker_thread.h"
#include "vlqaprcs.h"
#include "vlqeqprcs.h"
#include "vlqldnsctrl.h"

namespace vlqaprcs {

// Where processed blocks leave: the filter's output pin.
class IEngineOutput {
 public:
  virtual HRESULT GetOutputBuffer(IMediaSample** sample) = 0;
  virtual HRESULT DeliverOutput(IMediaSample* sample) = 0;

 protected:
  ~IEngineOutput() = default;
};


struct EffectLibraries {
  HMODULE tempo = nullptr, eq = nullptr, loudness = nullptr;
  VLQ_PFN_CREATE_EQ createEq = nullptr;
  VLQ_PFN_RELEASE_EQ releaseEq = nullptr;
  VLQ_PFN_SET_EQ setEq = nullptr;
  VLQ_PFN_GET_EQ getEq = nullptr;
  VLQ_PFN_SET_BANDPASS setBandPass = nullptr;
  VLQ_PFN_GET_BANDPASS getBandPass = nullptr;
  VLQ_PFN_EQ_PROCESS eqProcess = nullptr;
  VLQ_PFN_BANDPASS_FILTER bandPass = nullptr;
  VLQ_PFN_CREATE_LOUDNESS createLoudness = nullptr;
  VLQ_PFN_RELEASE_LOUDNESS releaseLoudness = nullptr;
  VLQ_PFN_INIT_LOUDNESS initLoudness = nullptr;
  VLQ_PFN_DO_LOUDNESS doLoudness = nullptr;
  // Every export of a library bound: a partial library counts as missing.
  bool EqUsable() const {
    return createEq && releaseEq && setEq && getEq && setBandPass && getBandPass && eqProcess && bandPass;
  }
  bool LoudnessUsable() const { return createLoudness && releaseLoudness && initLoudness && doLoudness; }
};

class CAudioProcessEngine {
 public:
  explicit CAudioProcessEngine(IEngineOutput* output);
  ~CAudioProcessEngine();

  int32_t SetParameter(int32_t id, void* record);
  int32_t GetParameter(int32_t id, void* record);
  int32_t SetCallback(int32_t kind, void* function, void* context);
  int32_t SetPriority(const VLQ_AUDIO_PRIORITY* order);
  int32_t GetPriority(VLQ_AUDIO_PRIORITY* order);
  HRESULT SetInputFormat(const WAVEFORMATEX* wf);
  int ProcessBlock(uint8_t* data, uint32_t length, int64_t start, int64_t refOffset);
  int ProcessMixedBlock(uint8_t* data, uint32_t length, int64_t start);
  int Start();
  void Stop();

  // Mixer operations of IVelkAudioMixer.
  int32_t MixerSetParam(VLQ_AUDIO_MIX_PARAM* p);
  int32_t MixerGetParam(VLQ_AUDIO_MIX_PARAM* p);
  int32_t MixerAddLine(int32_t id, VLQ_AUDIO_FORMAT_BLOCK* format, VLQ_AUDIO_LINE_INFO* info);
  int32_t MixerRemoveLine(int32_t id);
  int32_t MixerPushLineData(VLQ_AUDIO_PRCS_DATA_EX* data);
  void SetLineId(int32_t id);
  int32_t LineId() const { return m_lineId; }

  VLQ_AUDIO_PRCS_FORMAT OutputFormat();
  const EffectLibraries& Libraries() const { return m_libs; }
  void SetPassThrough(bool on) { m_passThrough = on; }
  bool Running() const { return m_running; }

 private:
  friend struct ParameterTable;  // each parameter id with its setter and getter

  struct Block {
    uint8_t* data;
    uint32_t length;
    int64_t start;
  };
  struct CallbackBuffer {
    CCritSec lock;  // data, count, first
    std::vector<uint8_t> data;
    uint32_t count = 0;
    int64_t first = -1;
  };
  struct FormatChange {
    int64_t time;
    VLQ_AUDIO_FORMAT_BLOCK format;
  };

  // The parameters, one setter and one getter per id (record checked).
  int32_t SetSpectrum(void* record);
  int32_t GetSpectrum(void* record);
  int32_t SetEq(void* record);
  int32_t GetEq(void* record);
  int32_t SetLoudness(void* record);
  int32_t GetLoudness(void* record);
  int32_t SetBandPass(void* record);
  int32_t GetBandPass(void* record);
  int32_t SetOutputFormat(void* record);
  int32_t GetOutputFormat(void* record);
  int32_t SetVolume(void* record);
  int32_t GetVolume(void* record);
  int32_t SetChannelMix(void* record);
  int32_t GetChannelMix(void* record);
  int32_t SetCallbackFormat(void* record);
  int32_t GetCallbackFormat(void* record);
  int32_t SetSpectrumInfo(void* record);
  int32_t GetSpectrumInfo(void* record) { return GetLevelInfo(true, record); }
  int32_t SetLoudnessInfo(void* record);
  int32_t GetLoudnessInfo(void* record) { return GetLevelInfo(false, record); }
  int32_t SetAnalyzeSnr(void* record) { return SetAnalysis(false, record); }
  int32_t GetAnalyzeSnr(void* record) { return GetAnalysis(false, record); }
  int32_t SetAnalyzeThdn(void* record) { return SetAnalysis(true, record); }
  int32_t GetAnalyzeThdn(void* record) { return GetAnalysis(true, record); }
  int32_t GetLevelInfo(bool spectrum, void* record);
  int32_t SetAnalysis(bool thdn, void* record);
  int32_t GetAnalysis(bool thdn, void* record);
  // Under m_effectLock: restarts the analyser with the input format and
  // the analysis settings.
  void RestartAnalyser();

  void LoadEffectLibraries();
  // Under m_stateLock.
  void RecomputeCallbackSource();
  int UpdateOutputFormat();
  // Under m_stageLock or m_stateLock.
  bool CallbackIsLast() const { return m_stageCount > 0 && m_stages[m_stageCount - 1] == VLQ_AUDIO_STAGE_CALLBACK; }
  int RunStage(uint32_t stage, Block& b);
  void ConvertBlock(Block& b);
  int DeliverBlock(Block& b);
  uint8_t* Work(uint32_t length, uint32_t growth);
  uint32_t GrowthFactor();
  void MakeStereo16(Block& b, uint32_t channels);
  static void ToStereo16(Block& b, uint32_t channels);
  VLQ_EQ_FORMAT EffectFormat();
  // Under m_effectLock: makes the EQ processor when `want` and there is
  // none, frees it when neither the EQ nor a band pass is on. -2 when it
  // cannot be made, 1 when it was freed, 0 otherwise.
  int UpdateEqHandle(bool want);
  VLQ_AUDIO_PRCS_FORMAT InputFormat();

  int CallbackStage(const Block& b);
  // After a block: wakes the callback thread, when there is one.
  void WakeCallback();
  void StartCallbackThread();
  void StopCallbackThread(bool freeBuffers);
  void CallbackLoop();

  IEngineOutput* m_output;
  EffectLibraries m_libs;

  // Threads: callers of the exported calls (parameters, priority,
  // callback, start and stop, mixer lines and pushes), the block path
  // (the streaming thread in ProcessBlock, the mixer thread in
  // ProcessMixedBlock), the callback thread and the analyser and mixer
  // threads inside their own objects. The locks, taken in this order:
  // - m_stageLock: the stage order, and the block path's working state
  //   (m_work, m_work0, m_scratch, m_spectrumLevels, m_resampleWarned);
  //   held for a whole block, delivery included, so that the streaming and
  //   the mixer thread take turns. The stage order is written under it and
  //   m_stateLock together, and read under either.
  // - m_effectLock: the effect settings and their processors, used by the
  //   block path's stages and set by callers; the analysis settings.
  // - m_cbBuf[0].lock, then m_cbBuf[1].lock: the two callback buffers; the
  //   callback thread holds one while the application's callback runs.
  // - m_stateLock: held briefly: the formats, the resampler, the callback
  //   source and format and its queue of format changes, the callback
  //   registration and thread, the spectrum levels handed out, the last
  //   pushed line format. Nothing of the engine is locked under it.
  // The measurements, the analyser and the mixer lock their own state and
  // are taken under any of these; none of them calls back under its lock.
  CCritSec m_stageLock, m_effectLock, m_stateLock;
  uint32_t m_stages[32] = {0, 1, 2, 3, 4};
  uint32_t m_stageCount = 5;

  VLQ_AUDIO_FORMAT_BLOCK m_outFormat{};
  VLQ_AUDIO_PRCS_FORMAT m_inFormat{};
  VLQ_AUDIO_PRCS_FORMAT m_work{};
  VLQ_AUDIO_PRCS_FORMAT m_cbSource{};
  VLQ_AUDIO_FORMAT_BLOCK m_cbFormat{};
  std::unique_ptr<IResampleStage> m_resampler;
  uint32_t m_resampleIn = 0, m_resampleOut = 0, m_resampleChannels = 0;
  std::atomic<bool> m_formatChanged{false};

  std::atomic<bool> m_spectrumOn{false};
  float m_spectrumLevels[256] = {};
  int32_t m_spectrumInts[256] = {};
  bool m_eqOn = false;
  VLQ_EQ_PARAM m_eqParam{};
  bool m_loudOn = false;
  VLQ_AUDIO_LOUDNESS_SETTING m_loudSetting{0, 0, 1, -40, -100.0f, -100.0f};
  VLQ_LOUDNESS_PARAM m_loudParam{};
  bool m_lowPass = false, m_highPass = false;
  VLQ_BANDPASS_PARAM m_bandParam{0, 0, 20000, 20};
  void* m_eqHandle = nullptr;
  void* m_loudHandle = nullptr;
  std::atomic<double> m_volume{1.0};
  std::atomic<int32_t> m_channelMix{2};
  std::atomic<bool> m_spectrumInfoOn{false}, m_loudnessInfoOn{false};
  AnalysisSettings m_snr{false, 1000, -999.0}, m_thdn{false, 1000, -999.0};
  std::atomic<bool> m_analysisOn{false};
  std::atomic<int32_t> m_lineId{0};
  std::atomic<int64_t> m_firstTime{-1};
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_passThrough{false};
  bool m_resampleWarned = false;

  CSpectrumInfo m_spectrumInfo;
  CLoudnessInfo m_loudnessInfo;
  CAnalyser m_analyser;
  CAudioMixEngine m_mixer;
  VLQ_AUDIO_FORMAT_BLOCK m_lastPushedFormat{};

  std::vector<uint8_t> m_work0;    // the block being processed
  std::vector<uint8_t> m_scratch;  // resampling

  // Callback state.
  int32_t m_cbKind = 1;
  void* m_cbFunction = nullptr;
  void* m_cbContext = nullptr;
  std::atomic<bool> m_cbRun{false};
  CallbackBuffer m_cbBuf[2];
  std::atomic<uint32_t> m_cbCapacity{0};
  std::atomic<int> m_cbWritten{0};
  CAMEvent m_cbWake;  // auto-reset: a block was written, or the loop was started
  VLQ_AUDIO_PRCS_FORMAT m_cbCached{};
  std::deque<FormatChange> m_cbQueue;
  std::atomic<bool> m_cbFirstDelivery{true};
  CWorkerThread m_cbThread;  // last: it ends before the rest goes
};

}  // namespace vlqaprcs
