// The processing engine of the audio processor: settings, stage order,
// formats, the effect libraries, the block chain, the callback thread, the
// measurements and the mixer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_measure.h"
#include "audio_mixer.h"
#include "audio_routines.h"
#include "resample_stage.h"
#include "mmreg.h"
#include "strmif.h"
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
  struct Block {
    uint8_t* data;
    uint32_t length;
    int64_t start;
  };
  struct CallbackBuffer {
    std::mutex lock;
    std::vector<uint8_t> data;
    uint32_t count = 0;
    int64_t first = -1;
  };
  struct FormatChange {
    int64_t time;
    VLQ_AUDIO_FORMAT_BLOCK format;
  };

  void LoadEffectLibraries();
  void RecomputeCallbackSource();
  int UpdateOutputFormat();
  bool CallbackIsLast() const { return m_stageCount > 0 && m_stages[m_stageCount - 1] == VLQ_AUDIO_STAGE_CALLBACK; }
  int RunStage(uint32_t stage, Block& b);
  void RunStages(Block& b, size_t from);
  void ConvertBlock(Block& b);
  int DeliverBlock(Block& b);
  uint8_t* Work(uint32_t length, uint32_t growth);
  uint32_t GrowthFactor();
  void MakeStereo16(Block& b, uint32_t channels);
  static void ToStereo16(Block& b, uint32_t channels);
  VLQ_EQ_FORMAT EffectFormat();
  // Under the EQ lock: makes the EQ processor when `want` and there is
  // none, frees it when neither the EQ nor a band pass is on. -2 when it
  // cannot be made, 1 when it was freed, 0 otherwise.
  int UpdateEqHandle(bool want);
  VLQ_AUDIO_PRCS_FORMAT InputFormat();

  int CallbackStage(const Block& b);
  void StartCallbackThread();
  void StopCallbackThread(bool freeBuffers);
  void CallbackLoop();

  IEngineOutput* m_output;
  EffectLibraries m_libs;

  std::mutex m_stageLock, m_formatLock, m_eqLock, m_bandLock, m_loudLock, m_scratchLock;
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
  std::mutex m_spectrumLock;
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
  std::mutex m_pushLock;
  VLQ_AUDIO_FORMAT_BLOCK m_lastPushedFormat{};

  std::vector<uint8_t> m_work0;    // the block being processed
  std::vector<uint8_t> m_scratch;  // duplication and resampling

  // Callback state.
  std::mutex m_cbLock;  // registration and the thread handle
  int32_t m_cbKind = 1;
  void* m_cbFunction = nullptr;
  void* m_cbContext = nullptr;
  std::atomic<bool> m_cbRun{false};
  CallbackBuffer m_cbBuf[2];
  std::atomic<uint32_t> m_cbCapacity{0};
  std::atomic<int> m_cbWritten{0};
  std::mutex m_cbWakeLock;
  std::condition_variable m_cbWake;
  bool m_cbSignal = false;
  std::thread m_cbThread;
  std::atomic<std::thread::id> m_cbThreadId{};  // the running loop's thread
  std::atomic<bool> m_cbStop{false};            // a stop waits for the loop
  std::atomic<bool> m_cbLoopEnded{true};
  VLQ_AUDIO_PRCS_FORMAT m_cbCached{};
  std::mutex m_cbQueueLock;
  std::deque<FormatChange> m_cbQueue;
  std::atomic<bool> m_cbFirstDelivery{true};
};

}  // namespace vlqaprcs
