/*
 * Carries PCM blocks through an ordered list of stages (callback, loudness, equalizer, band pass,
 * mix), converts them to the output format and delivers them as media samples. ProcessBlock copies
 * a block into a work buffer and runs the stages on it; a block the mixer accepts comes back later
 * through ProcessMixedBlock, which resumes after the mix stage. The effects live in libraries
 * loaded at run time, and settings reach them through a table of parameter ids. A separate thread
 * passes collected data to a registered callback through two alternating buffers. Where locks
 * nest, m_stageLock comes first, then m_effectLock or the buffer locks, and m_stateLock last.
 */
#include "audio_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "crash_dump.h"
#include "debugapi.h"
#include "libloaderapi.h"
#include "streams.h"
#include "synchapi.h"

namespace vlqaprcs {

LONG WINAPI AudioProcessorCrashDump(EXCEPTION_POINTERS* ptrs) { return WriteCrashDumpTo(u"C:\\VelkAudioProcessor", ptrs); }

namespace {

// Starting sizes of 2 MiB and 4 MiB; ConvertBlock and Work enlarge the buffers when a block needs
// more.
constexpr uint32_t kScratchBytes = 2u << 20;
constexpr uint32_t kWorkBytes = 4u << 20;

// A format with a zero field counts as not set yet, so the resampler is not built until the input
// has channels, width and rate.
bool Known(const VLQ_AUDIO_PRCS_FORMAT& f) { return f.dwChannels && f.dwBitsPerSample && f.dwSamplingRate; }

// bUseOriginal is left out of the comparison, so a difference in that flag alone is not announced
// as a format change.
bool SameFormat(const VLQ_AUDIO_PRCS_FORMAT& a, const VLQ_AUDIO_PRCS_FORMAT& b) {
  return a.dwChannels == b.dwChannels && a.dwBitsPerSample == b.dwBitsPerSample && a.dwSamplingRate == b.dwSamplingRate;
}

// Clears bUseOriginal, so a block made here counts as an explicit format and no longer as a
// request to follow the input.
VLQ_AUDIO_FORMAT_BLOCK BlockOf(const VLQ_AUDIO_PRCS_FORMAT& f) {
  VLQ_AUDIO_FORMAT_BLOCK b{};
  b.fmt = f;
  b.fmt.bUseOriginal = 0;
  return b;
}

// GetProcAddress gives null for a missing export and the casts keep it null, so callers can test
// the pointer. The step through void* avoids a direct cast between unrelated function types.
template <typename T>
T Bind(HMODULE m, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

// Reduces 16-bit frames of `from` channels to `to` (1, 2 or 6) in place;
// false (and length 0) for another target or a partial frame.
bool Downmix(uint8_t* data, uint32_t* length, uint32_t from, uint32_t to) {
  // A frame takes 2 * from bytes. With 6 channels that is 12, so 4096 bytes are refused (341
  // frames and 4 bytes over), while 4092 are accepted.
  if (from == 0 || *length % (2 * from)) {
    *length = 0;
    return false;
  }
  ChannelConversion cc{from, to, 16};
  int out = 0;
  // Six channels can be produced from eight only; other pairs with that target end in the refusal
  // below.
  if (to == 1)
    DownmixToMono(cc, data, *length, &out);
  else if (to == 2)
    DownmixToStereo(cc, data, *length, &out);
  else if (to == 6 && from == 8)
    DownmixTo6(cc, data, *length, &out);
  else {
    *length = 0;
    return false;
  }
  *length = uint32_t(out);
  return true;
}

}  // namespace


CAudioProcessEngine::CAudioProcessEngine(IEngineOutput* output) : m_output(output) {
  // Marks the output as not chosen yet; SetInputFormat then copies the input format into it.
  m_outFormat.fmt.bUseOriginal = 1;
  m_work0.resize(kWorkBytes);
  m_scratch.resize(kScratchBytes);
  LoadEffectLibraries();
}

CAudioProcessEngine::~CAudioProcessEngine() {
  // Destroyed from inside its own callback, the thread is only asked to end.
  StopCallbackThread(true);
  // The mixer stops before the effect handles go, because its mixed blocks re-enter
  // ProcessMixedBlock, whose stages use those handles.
  m_mixer.Stop();
  m_analyser.Stop();
  // The release functions live in the libraries, so the handles must go before FreeLibrary unloads
  // that code.
  if (m_eqHandle && m_libs.releaseEq) m_libs.releaseEq(m_eqHandle);
  if (m_loudHandle && m_libs.releaseLoudness) m_libs.releaseLoudness(m_loudHandle);
  m_eqHandle = m_loudHandle = nullptr;
  for (HMODULE m : {m_libs.tempo, m_libs.eq, m_libs.loudness})
    if (m) FreeLibrary(m);
}

// Frees what an earlier call loaded, then resets m_libs so that no function pointer into an
// unloaded library remains. A library or export that is not found leaves its pointers null.
void CAudioProcessEngine::LoadEffectLibraries() {
  for (HMODULE m : {m_libs.tempo, m_libs.eq, m_libs.loudness})
    if (m) FreeLibrary(m);
  m_libs = EffectLibraries();
  char folder[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(VelkThisModule(), folder, MAX_PATH);
  // GetModuleFileNameA returns the buffer size when the path was cut off, so n >= MAX_PATH counts
  // as a failure just like 0.
  if (n == 0 || n >= MAX_PATH) n = GetModuleFileNameA(nullptr, folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) n = 0;
  folder[n] = 0;
  // strrchr gives null for a separator that does not occur; otherwise the later one wins. The
  // separator itself is kept, so a folder and a file name can be joined without adding one.
  char* cut = std::max(std::strrchr(folder, '\\'), std::strrchr(folder, '/'));
  if (cut)
    cut[1] = 0;
  else
    folder[0] = 0;
  auto load = [&](const char* name) -> HMODULE {
    char path[MAX_PATH];
    // snprintf returns the length the whole path would need, which is how a cut-off path is
    // recognised.
    const int len = std::snprintf(path, sizeof path, "%s%s", folder, name);
    if (len < 0 || len >= int(sizeof path)) return nullptr;  // a path that does not fit is not loaded
    return LoadLibraryA(path);
  };
  m_libs.tempo = load("vlqtempoeff_x64.dll");
  m_libs.eq = load("vlqeqprcs_x64.dll");
  m_libs.loudness = load("vlqldnsctrl_x64.dll");
  // The names are looked up literally, so their spelling must match the library's exports letter
  // for letter.
  if (HMODULE m = m_libs.eq) {
    m_libs.createEq = Bind<VLQ_PFN_CREATE_EQ>(m, "VelkCreateEQPrcessor");
    m_libs.releaseEq = Bind<VLQ_PFN_RELEASE_EQ>(m, "VelkReleaseEQPrcessor");
    m_libs.setEq = Bind<VLQ_PFN_SET_EQ>(m, "VelkSetEQParameter");
    m_libs.getEq = Bind<VLQ_PFN_GET_EQ>(m, "VelkGetEQParameter");
    m_libs.setBandPass = Bind<VLQ_PFN_SET_BANDPASS>(m, "VelkSetBandPassParam");
    m_libs.getBandPass = Bind<VLQ_PFN_GET_BANDPASS>(m, "VelkGetBandPassParam");
    m_libs.eqProcess = Bind<VLQ_PFN_EQ_PROCESS>(m, "VelkEqProcess");
    m_libs.bandPass = Bind<VLQ_PFN_BANDPASS_FILTER>(m, "VelkBandPassFilter");
  }
  if (HMODULE m = m_libs.loudness) {
    m_libs.createLoudness = Bind<VLQ_PFN_CREATE_LOUDNESS>(m, "VelkCreateLoudnessCtrl");
    m_libs.releaseLoudness = Bind<VLQ_PFN_RELEASE_LOUDNESS>(m, "VelkReleaseLoudnessCtrl");
    m_libs.initLoudness = Bind<VLQ_PFN_INIT_LOUDNESS>(m, "VelkInitLoudnessCtrl");
    m_libs.doLoudness = Bind<VLQ_PFN_DO_LOUDNESS>(m, "VelkDoLoudnessCtrl");
  }
}

// Returns a copy taken under the lock, so the caller gets channels, width and rate that belong
// together.
VLQ_AUDIO_PRCS_FORMAT CAudioProcessEngine::InputFormat() {
  CAutoLock g(&m_stateLock);
  return m_inFormat;
}

// Callers hold m_effectLock, so m_stateLock nests inside it. Code that holds m_stateLock must
// therefore not take m_effectLock, or the two orders can deadlock.
VLQ_EQ_FORMAT CAudioProcessEngine::EffectFormat() {
  // The effect stages see the block in the input format.
  CAutoLock g(&m_stateLock);
  return VLQ_EQ_FORMAT{m_inFormat.dwChannels, m_inFormat.dwSamplingRate};
}

// Keeps the one handle that the equalizer and the band pass share. Returns an error code if
// creation fails, 1 if no effect needs the handle any more and it was released, and 0 if it stays.
// The caller holds m_effectLock, has checked EqUsable, and has already stored the new on/off
// flags.
int CAudioProcessEngine::UpdateEqHandle(bool want) {
  if (want && !m_eqHandle && m_libs.createEq(&m_eqHandle) != 0) {
    m_eqHandle = nullptr;
    return kResultInvalid;
  }
  // The handle goes only when all three flags are off: switching the equalizer off while the low
  // pass is on leaves it in place.
  if (!m_eqOn && !m_lowPass && !m_highPass) {
    if (m_eqHandle) m_libs.releaseEq(m_eqHandle);
    m_eqHandle = nullptr;
    return 1;
  }
  return 0;
}

VLQ_AUDIO_PRCS_FORMAT CAudioProcessEngine::OutputFormat() {
  CAutoLock g(&m_stateLock);
  return m_outFormat.fmt;
}

// The caller holds m_stateLock. A callback in last place sees data after ConvertBlock, hence the
// output format; in any other place it is described by the input format. Must run again whenever
// the input, the output or the stage order changes.
void CAudioProcessEngine::RecomputeCallbackSource() {
  m_cbSource = CallbackIsLast() ? m_outFormat.fmt : m_inFormat;
  m_cbSource.bUseOriginal = 0;
}

// The caller holds m_stateLock and has made sure the input format is known.
int CAudioProcessEngine::UpdateOutputFormat() {
  int rc = kResultOk;
  const uint32_t inRate = m_inFormat.dwSamplingRate, outRate = m_outFormat.fmt.dwSamplingRate;
  // With 44100 Hz six-channel input and 48000 Hz stereo output, the resampler is built for 44100
  // to 48000 with 2 channels. Equal rates need none, since ConvertBlock then skips that step.
  if (inRate != outRate) {
    // The resampler works after the channel conversion, on the output's
    // channel count.
    const uint32_t channels = m_outFormat.fmt.dwChannels;
    m_resampler = CreateResampleStage(inRate, outRate, channels);
    m_resampleIn = inRate;
    m_resampleOut = outRate;
    m_resampleChannels = channels;
    // Without a resampler the chain still runs, but ConvertBlock drops the blocks that would need
    // one.
    if (!m_resampler) rc = kResultNoResources;
    // While running, the next delivered sample carries the new type.
    if (m_running) m_formatChanged = true;
  }
  RecomputeCallbackSource();
  return rc;
}

HRESULT CAudioProcessEngine::SetInputFormat(const WAVEFORMATEX* wf) {
  // Only 16, 24 and 32 bits are taken; a refused format leaves the current one in place.
  if (!wf || (wf->wBitsPerSample != 16 && wf->wBitsPerSample != 24 && wf->wBitsPerSample != 32)) return E_FAIL;
  CAutoLock g(&m_stateLock);
  m_inFormat = VLQ_AUDIO_PRCS_FORMAT{0, wf->nChannels, wf->wBitsPerSample, wf->nSamplesPerSec};
  // An output that was never chosen takes over the input format. BlockOf clears the flag, so a
  // later input format leaves the output as it is.
  if (m_outFormat.fmt.bUseOriginal) m_outFormat = BlockOf(m_inFormat);
  if (Known(m_inFormat)) UpdateOutputFormat();
  // Also needed while the input is incomplete, when UpdateOutputFormat does not run.
  RecomputeCallbackSource();
  return S_OK;
}

// Replaces the stage order between blocks: ProcessBlock holds m_stageLock for its whole chain, so
// this call waits for the block in progress. The checks come before the copy, so a refused order
// changes nothing. The same stage may be listed more than once.
int32_t CAudioProcessEngine::SetPriority(const VLQ_AUDIO_PRIORITY* order) {
  CAutoLock g(&m_stageLock);
  if (!order || !order->pdwStages || order->dwCount > 32) return kResultInvalid;
  // Only the five stage ids exist; an empty order or another id is refused.
  if (order->dwCount == 0) return kResultInvalid;
  for (uint32_t i = 0; i < order->dwCount; i++)
    if (order->pdwStages[i] > VLQ_AUDIO_STAGE_MIX) return kResultInvalid;
  // The callback thread asks CallbackIsLast under m_stateLock alone, so the order has to change
  // under this lock as well.
  CAutoLock f(&m_stateLock);
  std::copy(order->pdwStages, order->pdwStages + order->dwCount, m_stages);
  m_stageCount = order->dwCount;
  RecomputeCallbackSource();
  return kResultOk;
}

// With pdwStages null only the count is returned, so a caller can ask for the size first. No
// capacity is passed, so the array must have room for the full count.
int32_t CAudioProcessEngine::GetPriority(VLQ_AUDIO_PRIORITY* order) {
  CAutoLock g(&m_stageLock);
  if (!order) return kResultInvalid;
  order->dwCount = m_stageCount;
  if (order->pdwStages) std::copy(m_stages, m_stages + m_stageCount, order->pdwStages);
  return kResultOk;
}

// Each parameter id with its setter and getter, in id order.
struct ParameterTable {
  using Call = int32_t (CAudioProcessEngine::*)(void* record);
  struct Entry {
    int32_t id;
    // Both take an untyped record; the id decides which structure or plain value the pointer must
    // refer to.
    Call set, get;
  };
  using E = CAudioProcessEngine;
  // An entry's position is its id, so a new parameter goes at the index equal to its id and needs
  // both functions.
  static constexpr Entry kEntries[] = {
      {VLQ_AUDIO_PARAM_SPECTRUM, &E::SetSpectrum, &E::GetSpectrum},
      {VLQ_AUDIO_PARAM_EQ, &E::SetEq, &E::GetEq},
      {VLQ_AUDIO_PARAM_LOUDNESS, &E::SetLoudness, &E::GetLoudness},
      {VLQ_AUDIO_PARAM_BANDPASS, &E::SetBandPass, &E::GetBandPass},
      {VLQ_AUDIO_PARAM_OUTPUT_FORMAT, &E::SetOutputFormat, &E::GetOutputFormat},
      {VLQ_AUDIO_PARAM_VOLUME, &E::SetVolume, &E::GetVolume},
      {VLQ_AUDIO_PARAM_CHANNEL_MIX, &E::SetChannelMix, &E::GetChannelMix},
      {VLQ_AUDIO_PARAM_CALLBACK_FORMAT, &E::SetCallbackFormat, &E::GetCallbackFormat},
      {VLQ_AUDIO_PARAM_SPECTRUM_INFO, &E::SetSpectrumInfo, &E::GetSpectrumInfo},
      {VLQ_AUDIO_PARAM_LOUDNESS_INFO, &E::SetLoudnessInfo, &E::GetLoudnessInfo},
      {VLQ_AUDIO_PARAM_ANALYZE_SNR, &E::SetAnalyzeSnr, &E::GetAnalyzeSnr},
      {VLQ_AUDIO_PARAM_ANALYZE_THDN, &E::SetAnalyzeThdn, &E::GetAnalyzeThdn},
  };
  static constexpr int32_t kCount = int32_t(std::size(kEntries));

  // Evaluated at compile time: if the entry at index 3 carried id 4, the build would stop instead
  // of Find returning the wrong functions.
  static constexpr bool InIdOrder() {
    for (int32_t i = 0; i < kCount; i++)
      if (kEntries[i].id != i) return false;
    return true;
  }
  // The entry of `id`, or null for an unknown id.
  static const Entry* Find(int32_t id) { return id >= 0 && id < kCount ? &kEntries[id] : nullptr; }
};
static_assert(ParameterTable::InIdOrder(), "the table is indexed by id");

// Null records and unknown ids are refused here, so the individual setters do not check again. The
// record's type cannot be checked; it must be the one that belongs to the id.
int32_t CAudioProcessEngine::SetParameter(int32_t id, void* record) {
  const ParameterTable::Entry* p = ParameterTable::Find(id);
  if (!record || !p) return kResultInvalid;
  return (this->*p->set)(record);
}

int32_t CAudioProcessEngine::GetParameter(int32_t id, void* record) {
  const ParameterTable::Entry* p = ParameterTable::Find(id);
  if (!record || !p) return kResultInvalid;
  return (this->*p->get)(record);
}

int32_t CAudioProcessEngine::SetSpectrum(void* record) {
  m_spectrumOn = static_cast<VLQ_AUDIO_SPECTRUM*>(record)->bEnable != 0;
  return kResultOk;
}

int32_t CAudioProcessEngine::GetSpectrum(void* record) {
  auto* r = static_cast<VLQ_AUDIO_SPECTRUM*>(record);
  r->bEnable = m_spectrumOn;
  CAutoLock g(&m_stateLock);
  // ConvertBlock writes the 256 levels under the same lock, so the copy holds one whole spectrum
  // and not parts of two.
  std::copy(m_spectrumInts, m_spectrumInts + 256, r->nLevel);
  return kResultOk;
}

// Stores the settings at any time but hands them to the library only while running; Start hands
// over what was set before.
int32_t CAudioProcessEngine::SetEq(void* record) {
  if (!m_libs.EqUsable()) return kResultMissing;
  auto* r = static_cast<VLQ_AUDIO_EQ_SETTING*>(record);
  CAutoLock g(&m_effectLock);
  m_eqOn = r->bEnable != 0;
  m_eqParam.dwPreset = r->dwPreset;
  std::copy(r->fGain, r->fGain + 10, m_eqParam.fGain);
  // A result of 1 means the handle was released because nothing uses it, which is a success with
  // nothing left to configure.
  if (const int rc = UpdateEqHandle(m_eqOn)) return rc < 0 ? rc : kResultOk;
  if (m_running && m_eqHandle) {
    VLQ_EQ_FORMAT f = EffectFormat();
    if (m_libs.setEq(m_eqHandle, &m_eqParam, &f) < 0) return kResultInvalid;
  }
  return kResultOk;
}

int32_t CAudioProcessEngine::GetEq(void* record) {
  auto* r = static_cast<VLQ_AUDIO_EQ_SETTING*>(record);
  if (!m_libs.EqUsable()) {
    *r = VLQ_AUDIO_EQ_SETTING{};
    return kResultMissing;
  }
  CAutoLock g(&m_effectLock);
  r->bEnable = m_eqOn;
  // The gains are asked from the processor, while the preset number comes from the engine's own
  // copy. Without a handle zeros are reported, although m_eqParam still keeps the last settings.
  if (m_eqHandle) {
    VLQ_EQ_PARAM p = m_eqParam;
    m_libs.getEq(m_eqHandle, &p);
    r->dwPreset = m_eqParam.dwPreset;
    std::copy(p.fGain, p.fGain + 10, r->fGain);
  } else {
    r->dwPreset = 0;
    std::fill(r->fGain, r->fGain + 10, 0.0f);
  }
  return kResultOk;
}

int32_t CAudioProcessEngine::SetLoudness(void* record) {
  if (!m_libs.LoudnessUsable()) return kResultMissing;
  auto* r = static_cast<VLQ_AUDIO_LOUDNESS_SETTING*>(record);
  CAutoLock g(&m_effectLock);
  m_loudOn = r->bLCEnable != 0;
  m_loudSetting.bLCEnable = r->bLCEnable ? 1 : 0;
  m_loudSetting.dwSensitiveLevel = r->dwSensitiveLevel;
  m_loudSetting.nNoiseThreshold = r->nNoiseThreshold;
  // Switching off releases the handle, so switching on again starts with a newly created
  // controller.
  if (!m_loudOn) {
    if (m_loudHandle) m_libs.releaseLoudness(m_loudHandle);
    m_loudHandle = nullptr;
    return kResultOk;
  }
  if (!m_loudHandle) {
    if (m_libs.createLoudness(&m_loudHandle) != 0) {
      // The failure is reported, not hidden behind a success.
      m_loudHandle = nullptr;
      return kResultInvalid;
    }
    m_loudSetting.bGCEnable = r->bGCEnable ? 1 : 0;
    // The channel count and rate are captured together with the handle; Start passes the same
    // m_loudParam to initLoudness.
    const VLQ_EQ_FORMAT f = EffectFormat();
    m_loudParam = VLQ_LOUDNESS_PARAM{r->bGCEnable ? 1u : 0u, r->dwSensitiveLevel, r->nNoiseThreshold, f.dwChannels,
                                     f.dwSamplingRate};
  }
  if (m_running) m_libs.initLoudness(m_loudHandle, m_loudParam);
  return kResultOk;
}

int32_t CAudioProcessEngine::GetLoudness(void* record) {
  auto* r = static_cast<VLQ_AUDIO_LOUDNESS_SETTING*>(record);
  if (!m_libs.LoudnessUsable()) {
    r->bLCEnable = r->bGCEnable = 0;
    r->dwSensitiveLevel = 1;
    r->nNoiseThreshold = -40;
    return kResultMissing;
  }
  CAutoLock g(&m_effectLock);
  *r = m_loudSetting;
  r->bLCEnable = m_loudOn;
  return kResultOk;
}

int32_t CAudioProcessEngine::SetBandPass(void* record) {
  // The band pass is part of the equalizer library, so it is available only when that library is.
  if (!m_libs.EqUsable()) return kResultMissing;
  auto* r = static_cast<VLQ_AUDIO_BANDPASS_SETTING*>(record);
  CAutoLock g(&m_effectLock);
  m_lowPass = r->bLowPass != 0;
  m_highPass = r->bHighPass != 0;
  // With both filters and the equalizer off this returns here, before the cutoffs are stored.
  if (const int rc = UpdateEqHandle(m_lowPass || m_highPass)) return rc < 0 ? rc : kResultOk;
  m_bandParam.bLowPass = m_lowPass;
  m_bandParam.bHighPass = m_highPass;
  // A low-pass cutoff outside 20 to 20000 becomes 20000, the widest setting: 10 and 25000 both
  // turn into 20000, while 8000 stays.
  m_bandParam.dwLowPassCutoff = r->dwLowPassCutoff < 20 || r->dwLowPassCutoff > 20000 ? 20000 : r->dwLowPassCutoff;
  // Here the fallback is 20, the other end of the range: 0 and 25000 become 20 and 300 stays.
  // Unlike above, small values such as 10 are kept.
  m_bandParam.dwHighPassCutoff =
      r->dwHighPassCutoff == 0 || (r->dwHighPassCutoff > 20000 && int32_t(r->dwHighPassCutoff) > 0)
          ? 20
          : r->dwHighPassCutoff;
  if (m_running && m_eqHandle) {
    VLQ_EQ_FORMAT f = EffectFormat();
    if (m_libs.setBandPass(m_eqHandle, &m_bandParam, &f) < 0) return kResultInvalid;
  }
  return kResultOk;
}

int32_t CAudioProcessEngine::GetBandPass(void* record) {
  auto* r = static_cast<VLQ_AUDIO_BANDPASS_SETTING*>(record);
  if (!m_libs.EqUsable()) {
    *r = VLQ_AUDIO_BANDPASS_SETTING{0, 0, 20000, 20};
    return kResultMissing;
  }
  CAutoLock g(&m_effectLock);
  VLQ_BANDPASS_PARAM p{0, 0, 20000, 20};
  if (m_eqHandle) p = m_bandParam;  // the processor is given its settings when the graph runs
  *r = VLQ_AUDIO_BANDPASS_SETTING{uint8_t(p.bLowPass ? 1 : 0), uint8_t(p.bHighPass ? 1 : 0), p.dwLowPassCutoff,
                                  p.dwHighPassCutoff};
  return kResultOk;
}

// Refused while running, since blocks in the chain and the resampler rely on a fixed output. With
// an unknown input the format is only stored, and SetInputFormat builds the resampler later.
int32_t CAudioProcessEngine::SetOutputFormat(void* record) {
  if (m_running) return kResultRunning;
  auto* r = static_cast<VLQ_AUDIO_FORMAT_BLOCK*>(record);
  CAutoLock g(&m_stateLock);
  if (r->fmt.dwBitsPerSample != 16) return kResultNotSixteenBits;
  // A format without channels or rate, or with more channels than any
  // layout, is not one.
  if (r->fmt.dwChannels == 0 || r->fmt.dwChannels > 32 || r->fmt.dwSamplingRate == 0) return kResultInvalid;
  m_outFormat = *r;
  // Keeps SetInputFormat from replacing the chosen output with the input format.
  m_outFormat.fmt.bUseOriginal = 0;
  if (Known(m_inFormat)) return UpdateOutputFormat();
  RecomputeCallbackSource();
  return kResultOk;
}

int32_t CAudioProcessEngine::GetOutputFormat(void* record) {
  CAutoLock g(&m_stateLock);
  *static_cast<VLQ_AUDIO_FORMAT_BLOCK*>(record) = m_outFormat;
  return kResultOk;
}

// Stored without a check; ConvertBlock leaves the samples unscaled when the value is negative, NaN
// or exactly 1.0.
int32_t CAudioProcessEngine::SetVolume(void* record) {
  m_volume = *static_cast<double*>(record);
  return kResultOk;
}

int32_t CAudioProcessEngine::GetVolume(void* record) {
  *static_cast<double*>(record) = m_volume;
  return kResultOk;
}

// 0 plays the first channel on both sides and 1 the second; other values leave both as they are.
// ConvertBlock applies it to two-channel data only.
int32_t CAudioProcessEngine::SetChannelMix(void* record) {
  m_channelMix = *static_cast<int32_t*>(record);
  return kResultOk;
}

int32_t CAudioProcessEngine::GetChannelMix(void* record) {
  *static_cast<int32_t*>(record) = m_channelMix;
  return kResultOk;
}

// CallbackLoop acts on the channel count alone: fewer channels than the data has means a downmix
// to 16 bits. Width and rate are stored and returned but start no conversion, and a count of 0
// means no wish.
int32_t CAudioProcessEngine::SetCallbackFormat(void* record) {
  auto* r = static_cast<VLQ_AUDIO_FORMAT_BLOCK*>(record);
  CAutoLock g(&m_stateLock);
  m_cbFormat = VLQ_AUDIO_FORMAT_BLOCK{};
  m_cbFormat.fmt = VLQ_AUDIO_PRCS_FORMAT{0, r->fmt.dwChannels, r->fmt.dwBitsPerSample, r->fmt.dwSamplingRate};
  return kResultOk;
}

int32_t CAudioProcessEngine::GetCallbackFormat(void* record) {
  CAutoLock g(&m_stateLock);
  *static_cast<VLQ_AUDIO_FORMAT_BLOCK*>(record) = m_cbFormat.fmt.dwChannels ? m_cbFormat : BlockOf(m_cbSource);
  return kResultOk;
}

int32_t CAudioProcessEngine::SetSpectrumInfo(void* record) {
  m_spectrumInfoOn = static_cast<VLQ_AUDIO_LEVEL_INFO*>(record)->bEnable != 0;
  return kResultOk;
}

int32_t CAudioProcessEngine::SetLoudnessInfo(void* record) {
  m_loudnessInfoOn = static_cast<VLQ_AUDIO_LEVEL_INFO*>(record)->bEnable != 0;
  return kResultOk;
}

int32_t CAudioProcessEngine::GetLevelInfo(bool spectrum, void* record) {
  auto* r = static_cast<VLQ_AUDIO_LEVEL_INFO*>(record);
  r->bEnable = spectrum ? m_spectrumInfoOn.load() : m_loudnessInfoOn.load();
  r->dwChannels = InputFormat().dwChannels;
  // A caller can ask for the channel count alone; piSpectrumData is then not used.
  if (!r->bQueryChannelsOnly) {
    if (spectrum)
      m_spectrumInfo.Get(r->dwUnit, r->piSpectrumData);
    else
      m_loudnessInfo.Get(r->dwUnit, r->piSpectrumData);
  }
  return kResultOk;
}

// Both measurements share one analyser, so changing either restarts both with the current input
// format. m_analysisOn then tells ProcessBlock whether to feed it.
int32_t CAudioProcessEngine::SetAnalysis(bool thdn, void* record) {
  auto* r = static_cast<VLQ_AUDIO_ANALYZE_INFO*>(record);
  CAutoLock g(&m_effectLock);
  (thdn ? m_thdn : m_snr) = AnalysisSettings{r->bEnable != 0, r->dwFrequency, r->dThreshold};
  m_analysisOn = m_snr.on || m_thdn.on;
  RestartAnalyser();
  return kResultOk;
}

// Called with m_effectLock held, so that a restart from SetAnalysis and one from Start cannot
// interleave.
void CAudioProcessEngine::RestartAnalyser() {
  const VLQ_AUDIO_PRCS_FORMAT in = InputFormat();
  m_analyser.Stop();
  m_analyser.Start(in.dwChannels, in.dwBitsPerSample, in.dwSamplingRate, m_snr, m_thdn);
}

int32_t CAudioProcessEngine::GetAnalysis(bool thdn, void* record) {
  auto* r = static_cast<VLQ_AUDIO_ANALYZE_INFO*>(record);
  AnalysisSettings s;
  uint32_t channels;
  double value[16], peak[16];
  bool present;
  m_analyser.Results(thdn, &s, &channels, value, peak, &present);
  r->bEnable = s.on;
  r->dwFrequency = s.frequency;
  r->dThreshold = s.threshold;
  // The enable flag, frequency and threshold are already filled in at this point, so a caller with
  // an unaccepted unit still receives them.
  if (!thdn && r->dwUnit != 1) return kResultInvalid;
  if (thdn && r->dwUnit != 1 && r->dwUnit != 3) return kResultInvalid;
  r->dwChannels = std::min<uint32_t>(channels, 16);
  for (uint32_t c = 0; c < 16; c++) {
    double v = value[c];
    // Unit 1 turns a percentage into decibels: 1 % gives 20 * log10(0.01) = -40 and 0.1 % gives
    // -60. Zero has no logarithm and is reported as -999. Unit 3 passes the value through.
    if (thdn && r->dwUnit == 1 && present) v = v > 0 ? 20 * std::log10(v / 100) : -999.0;
    r->dValue[c] = v;
    r->dPeakFrequency[c] = peak[c];
  }
  return kResultOk;
}

// Registers, replaces or (with a null function) clears the callback. kind selects the record it
// receives: 1 the versioned one with the applied volume, 0 the shorter one. From another thread
// the old loop is stopped before the new registration is stored, so the two never overlap.
int32_t CAudioProcessEngine::SetCallback(int32_t kind, void* function, void* context) {
  if (kind != 0 && kind != 1) return kResultInvalid;
  {
    CAutoLock g(&m_stateLock);
    // A callback registered under the other kind counts as different, because it expects another
    // record.
    void* current = kind == m_cbKind ? m_cbFunction : nullptr;
    // The last test matters when clearing with the other kind: current is then null and equals
    // function, yet a callback is still registered, so the call must go on and remove it.
    if (current == function && m_cbContext == context && (function || !m_cbFunction)) return kResultOk;
    if (m_cbThread.IsCurrent()) {
      // From inside the callback: the thread cannot wait for itself. The
      // new registration holds from the next delivery on; cleared, the
      // loop ends when this call returns and is joined later.
      m_cbKind = kind;
      m_cbFunction = function;
      m_cbContext = context;
      m_cbRun = function != nullptr;
      return kResultOk;
    }
  }
  m_cbRun = false;
  // Called without m_stateLock, because the loop needs that lock to finish its delivery. Freeing
  // the buffers makes StartCallbackThread size them again for the current formats.
  StopCallbackThread(true);
  {
    CAutoLock g(&m_stateLock);
    m_cbKind = kind;
    m_cbFunction = function;
    m_cbContext = context;
    m_cbRun = function != nullptr;
  }
  if (function) StartCallbackThread();
  return kResultOk;
}

void CAudioProcessEngine::StartCallbackThread() {
  if (!m_cbRun) return;
  {
    CAutoLock b0(&m_cbBuf[0].lock);
    CAutoLock b1(&m_cbBuf[1].lock);
    // A nonzero capacity means the buffers were kept by Stop and are used again at their size.
    if (m_cbCapacity == 0) {
      // One second of the output, or of the callback's own data when that
      // is larger (the input format when the callback is not last).
      VLQ_AUDIO_PRCS_FORMAT f, src;
      {
        CAutoLock g(&m_stateLock);
        f = m_outFormat.fmt;
        src = m_cbSource;
      }
      // 48000 Hz stereo at 16 bits gives 2 * 16 / 8 * 48000 = 192000 bytes; six channels at 24
      // bits and the same rate give 864000, and the larger of the two is taken.
      uint32_t cap = std::max(f.dwChannels * f.dwBitsPerSample / 8 * f.dwSamplingRate,
                              src.dwChannels * src.dwBitsPerSample / 8 * src.dwSamplingRate);
      // Neither format is known yet, so a fixed size stands in; a capacity of 0 would make
      // CallbackStage refuse its blocks.
      if (cap == 0) cap = 1536000;
      for (auto& b : m_cbBuf) b.data.assign(cap, 0);
      m_cbCapacity = cap;
    }
  }
  CAutoLock g(&m_stateLock);
  // Changes queued in an earlier run are dropped; the first delivery announces the current format
  // anyway.
  m_cbQueue.clear();
  m_cbFirstDelivery = true;
  // Lets a new loop look at the buffers once. WakeCallback does not signal before the thread
  // exists, so data written until then would otherwise wait for the next block.
  m_cbWake.Set();
  // A loop that ended after its callback cleared the registration.
  if (m_cbThread.Joinable() && m_cbThread.state() == CWorkerThread::kStopped) m_cbThread.Join();
  // A thread that cannot be made leaves the callback silent.
  if (m_cbFunction && !m_cbThread.Joinable()) m_cbThread.Start([this] { CallbackLoop(); });
}

// Ends the loop and optionally gives the buffers back: Stop keeps them for the next run, while a
// new registration and the destructor free them.
void CAudioProcessEngine::StopCallbackThread(bool freeBuffers) {
  const bool run = m_cbRun;
  {
    CAutoLock g(&m_stateLock);
    if (m_cbThread.IsCurrent()) {
      // From inside the callback: the loop ends when the callback returns
      // and is joined later; its buffer is in use, so nothing is freed.
      m_cbRun = false;
      return;
    }
  }
  // The thread ends after a delivery in progress; it is never killed.
  m_cbThread.Stop();
  // Once the buffers are freed the flag stays down until a registration or Start raises it; with
  // kept buffers it returns to its earlier value.
  m_cbRun = run && !freeBuffers;
  if (freeBuffers) {
    CAutoLock b0(&m_cbBuf[0].lock);
    CAutoLock b1(&m_cbBuf[1].lock);
    for (auto& b : m_cbBuf) {
      // The swap gives the memory back, which clear() would not do.
      std::vector<uint8_t>().swap(b.data);
      b.count = 0;
      b.first = -1;
    }
    m_cbCapacity = 0;
  }
}

// The producer side: appends a block to the buffer being filled and wakes the loop. A dropped
// block (null data) or one larger than a buffer is refused. ProcessBlock carries on either way, so
// a callback problem does not stop the output.
int CAudioProcessEngine::CallbackStage(const Block& b) {
  if (!b.data || b.length > m_cbCapacity || m_cbCapacity == 0) {
    WakeCallback();
    return E_FAIL;
  }
  {
    CAutoLock g(&m_stateLock);
    const VLQ_AUDIO_PRCS_FORMAT src = m_cbSource;
    // The first format seen is only remembered, since the first delivery announces it. A later
    // difference is queued with the block's start time, so the loop can match it to the data.
    if (!Known(m_cbCached)) {
      m_cbCached = src;
    } else if (!SameFormat(src, m_cbCached)) {
      m_cbQueue.push_back(FormatChange{b.start, BlockOf(src)});
      m_cbCached = src;
    }
  }
  if (m_cbRun) {
    CallbackBuffer& buf = m_cbBuf[m_cbWritten.load()];
    CAutoLock g(&buf.lock);
    // The buffers and their capacity change under both buffer locks: freed
    // meanwhile (a callback cleared), the block is not kept.
    const uint32_t capacity = m_cbCapacity;
    if (capacity && b.length <= capacity && buf.data.size() >= capacity) {
      // When the callback falls behind, the collected data is discarded in favour of the new
      // block: with 190000 of 192000 bytes filled, a 4096-byte block leaves only its own 4096
      // bytes.
      if (buf.count + b.length > capacity) {
        buf.count = 0;
        buf.first = -1;
      }
      std::memcpy(buf.data.data() + buf.count, b.data, b.length);
      buf.count += b.length;
      // Keeps the time of the oldest block in the buffer; -1 marks it as empty.
      if (buf.first == -1) buf.first = b.start;
    }
  }
  WakeCallback();
  return kResultOk;
}

void CAudioProcessEngine::WakeCallback() {
  // Only a running loop waits; one that starts looks at the buffers first.
  if (m_cbThread.Joinable()) m_cbWake.Set();
}

// The consumer side: takes the filled buffer, lets the producer move on to the other one, and
// passes the data to the callback, downmixed if fewer channels were asked for.
void CAudioProcessEngine::CallbackLoop() {
  CCrashDumpGuard guard(AudioProcessorCrashDump);
  VLQ_AUDIO_FORMAT_BLOCK handed{};
  bool downmixedThisRun = false;
  // Ends on a stop, and after a callback that cleared the registration.
  while (m_cbRun && m_cbThread.WaitOn(m_cbWake, INFINITE) && m_cbRun) {
    const int full = m_cbWritten.load();
    {
      CAutoLock g(&m_cbBuf[full].lock);
      if (m_cbBuf[full].count == 0) continue;  // no data: no call
    }
    // Switched before the delivery, so that new blocks go to the other buffer while the callback
    // reads this one.
    m_cbWritten = 1 - full;
    CallbackBuffer& buf = m_cbBuf[full];
    // Held through the callback, so the data pointer stays valid and the buffer cannot be freed by
    // another thread meanwhile.
    CAutoLock g(&buf.lock);
    // Checked again because the lock was released in between and the buffer may have been emptied.
    if (buf.count == 0) continue;
    VLQ_AUDIO_PRCS_FORMAT cbf, cached;
    FormatChange change{};
    bool haveChange = false, last;
    void* fn;
    void* ctx;
    int32_t kind;
    {
      // The registration is copied and the lock released before the call, so the callback can
      // itself call methods that take m_stateLock, such as SetCallback.
      CAutoLock s(&m_stateLock);
      cbf = m_cbFormat.fmt;
      cached = m_cbCached;
      if (!m_cbQueue.empty()) {
        change = m_cbQueue.front();
        m_cbQueue.pop_front();
        haveChange = change.time <= buf.first;
      }
      last = CallbackIsLast();
      fn = m_cbFunction;
      ctx = m_cbContext;
      kind = m_cbKind;
    }
    uint32_t size = buf.count;
    bool downmixed = false;
    if (cbf.dwChannels && cbf.dwChannels < cached.dwChannels) {
      // Downmix handles 16-bit samples only. A six-channel 24-bit frame shrinks from 18 to 12
      // bytes here and to 4 after the downmix to stereo, so the work fits in place.
      if (cached.dwBitsPerSample != 16) size = ConvertBits(buf.data.data(), size, cached.dwBitsPerSample, 16);
      Downmix(buf.data.data(), &size, cached.dwChannels, cbf.dwChannels);
      downmixed = true;
      downmixedThisRun = true;
    }
    // Stays null unless the format changed or this is the first delivery, so a callback must
    // remember the last format it was given. handed lives outside the loop and stays valid during
    // the call.
    VLQ_AUDIO_FORMAT_BLOCK* newFormat = nullptr;
    if (haveChange) {
      handed = change.format;
      // The announced format has to describe the data after the downmix and not the source.
      if (downmixed) handed.fmt.dwChannels = cbf.dwChannels, handed.fmt.dwBitsPerSample = 16;
      newFormat = &handed;
    } else if (m_cbFirstDelivery) {
      handed = BlockOf(cached);
      if (downmixedThisRun) handed.fmt.dwChannels = cbf.dwChannels, handed.fmt.dwBitsPerSample = 16;
      newFormat = &handed;
    }
    m_cbFirstDelivery = false;
    if (fn) {
      auto call = reinterpret_cast<VLQ_AUDIO_PRCS_CALLBACK>(fn);
      if (kind == 1) {
        VLQ_AUDIO_PRCS_DATA_EX rec{};
        rec.dwVersion = 1;
        rec.nLineID = m_lineId;
        rec.dwDataSize = size;
        rec.pbData = buf.data.data();
        rec.llRefTime = buf.first;
        rec.llStartTime = m_firstTime;
        // In last place the callback sees samples already scaled by ConvertBlock; elsewhere the
        // volume has not been applied yet, hence 1.0.
        rec.dAppliedVolume = last ? m_volume.load() : 1.0;
        rec.pNewFormat = newFormat;
        call(&rec, ctx);
      } else {
        VLQ_AUDIO_PRCS_DATA rec{};
        rec.nLineID = m_lineId;
        rec.dwDataSize = size;
        rec.pbData = buf.data.data();
        rec.llRefTime = buf.first;
        rec.llStartTime = m_firstTime;
        rec.pNewFormat = newFormat;
        call(&rec, ctx);
      }
    }
    // The buffer is emptied even when no function is registered, or old data would be handed out
    // later.
    buf.count = 0;
    buf.first = -1;
  }
}

// How many times larger a block may become. Mono 44100 Hz to six channels at 48000 Hz gives 6 for
// the channels, 2 for the width and 48000 / 44100 + 2 = 3 for the rate, so 36. m_work must already
// describe the block, and the lower limits of 1 avoid a division by zero while formats are unset.
uint32_t CAudioProcessEngine::GrowthFactor() {
  // Channels (up to the output's or to 2 for the mixer), 16 to 32 bits, and
  // the rate ratio rounded up.
  CAutoLock g(&m_stateLock);
  const uint32_t in = std::max<uint32_t>(1, m_work.dwChannels);
  const uint32_t channels = std::max<uint32_t>(1, (std::max<uint32_t>(m_outFormat.fmt.dwChannels, 2) + in - 1) / in);
  const uint32_t inRate = std::max<uint32_t>(1, m_inFormat.dwSamplingRate);
  const uint32_t rate = m_outFormat.fmt.dwSamplingRate / inRate + 2;
  return channels * 2 * rate;
}

// The returned pointer is valid until the next call, since a resize may move the buffer. Both
// block methods call it under m_stageLock, so one block at a time uses it.
uint8_t* CAudioProcessEngine::Work(uint32_t length, uint32_t growth) {
  const size_t need = size_t(length) * growth + 64;
  if (m_work0.size() < need) m_work0.resize(need);
  return m_work0.data();
}

// Also updates m_work, which describes the block in the chain. MixerPushLineData calls ToStereo16
// directly because its data is not that block.
void CAudioProcessEngine::MakeStereo16(Block& b, uint32_t channels) {
  ToStereo16(b, channels);
  m_work.dwChannels = 2;
}

void CAudioProcessEngine::ToStereo16(Block& b, uint32_t channels) {
  if (channels > 2) {
    Downmix(b.data, &b.length, channels, 2);
  } else if (channels == 1) {
    const uint32_t n = b.length / 2;
    auto* s = reinterpret_cast<int16_t*>(b.data);
    // Runs from the end because the output overlaps the input: for samples a, b, c it writes
    // positions 4 and 5, then 2 and 3, then 0 and 1. Going forwards, the first step would
    // overwrite b before it was read. The buffer needs twice the block's length.
    for (uint32_t i = n; i-- > 0;) s[2 * i] = s[2 * i + 1] = s[i];
    b.length = n * 4;
  }
}

// Returns 1 when a stage is switched off or has no handle. ProcessBlock looks at the result of the
// mix stage only, so a skipped effect lets the block pass on unchanged.
int CAudioProcessEngine::RunStage(uint32_t stage, Block& b) {
  switch (stage) {
    case VLQ_AUDIO_STAGE_CALLBACK:
      return CallbackStage(b);
    case VLQ_AUDIO_STAGE_LOUDNESS: {
      // Held during processing, so a setter on another thread cannot release the handle in the
      // middle of a block.
      CAutoLock g(&m_effectLock);
      if (!m_loudOn || !m_loudHandle || !m_libs.doLoudness) return 1;
      float l1 = m_loudSetting.fLevel1, l2 = m_loudSetting.fLevel2;
      // The length is passed by pointer, so the library can change it for the stages that follow.
      m_libs.doLoudness(m_loudHandle, reinterpret_cast<short*>(b.data), &b.length, &l1, &l2);
      m_loudSetting.fLevel1 = m_running ? l1 : 0.0f;
      m_loudSetting.fLevel2 = m_running ? l2 : 0.0f;
      return 0;
    }
    case VLQ_AUDIO_STAGE_EQ: {
      CAutoLock g(&m_effectLock);
      if (!m_eqOn || !m_eqHandle || !m_libs.eqProcess) return 1;
      m_libs.eqProcess(m_eqHandle, reinterpret_cast<short*>(b.data), int32_t(b.length));
      return 0;
    }
    case VLQ_AUDIO_STAGE_BANDPASS: {
      CAutoLock g(&m_effectLock);
      if ((!m_lowPass && !m_highPass) || !m_eqHandle || !m_libs.bandPass) return 1;
      m_libs.bandPass(m_eqHandle, reinterpret_cast<short*>(b.data), int32_t(b.length));
      return 0;
    }
    case VLQ_AUDIO_STAGE_MIX: {
      // With no lines to mix, this result makes ProcessBlock continue with the next stage as if
      // there were no mixer.
      if (!m_mixer.HasLines()) return kResultInvalid;
      if (m_work.dwChannels != 2) MakeStereo16(b, m_work.dwChannels);
      return m_mixer.Push(m_lineId, b.data, b.length, b.start, m_firstTime, 0, nullptr);
    }
    default:
      return 1;
  }
}

// Returns 1 when there was nothing to process. The data is copied before any stage runs, so the
// caller's buffer is not modified.
int CAudioProcessEngine::ProcessBlock(uint8_t* data, uint32_t length, int64_t start, int64_t refOffset) {
  if (!data) return 1;
  // The first block after Start sets the start time that later goes to the callback and the mixer;
  // -1 means not set yet.
  if (m_firstTime == -1) m_firstTime = refOffset;
  // The analyser gets the input as it arrived, before any effect or conversion.
  if (m_analysisOn) m_analyser.Feed(data, length);
  if (length == 0) return 1;
  // Back-pressure from a full master line of the mixer.
  while (m_running && m_mixer.HasLines() && !m_mixer.MasterHasRoom(length)) Sleep(5);
  // Taken only after the wait for room: ProcessMixedBlock needs this lock to pass mixed data on,
  // so waiting while holding it could keep the mixer from ever emptying the line.
  CAutoLock g(&m_stageLock);
  {
    CAutoLock f(&m_stateLock);
    // m_work follows the block's current format as conversions change it, so it starts again from
    // the input format here.
    m_work = m_inFormat;
  }
  // The block is worked on in a buffer with room for every growth of the
  // chain (channel duplication, resampling, widening).
  uint8_t* work = Work(length, GrowthFactor());
  std::memcpy(work, data, length);
  Block b{work, length, start};
  for (uint32_t i = 0; i < m_stageCount; i++) {
    const uint32_t s = m_stages[i];
    // A callback in last place is meant to see the final output, so the conversion moves ahead of
    // it and DeliverBlock then leaves it out.
    if (s == VLQ_AUDIO_STAGE_CALLBACK && i + 1 == m_stageCount) ConvertBlock(b);
    const int rc = RunStage(s, b);
    // Handed to the mixer: the block comes back mixed.
    if (s == VLQ_AUDIO_STAGE_MIX && rc != kResultMissing && rc != kResultRunning && rc != kResultInvalid) return 0;
  }
  DeliverBlock(b);
  return 0;
}

// Receives the mixer's result, 16-bit stereo at the input rate, and runs only the stages behind
// the mix.
int CAudioProcessEngine::ProcessMixedBlock(uint8_t* data, uint32_t length, int64_t start) {
  if (!data) return E_FAIL;
  CAutoLock g(&m_stageLock);
  {
    CAutoLock f(&m_stateLock);
    m_work = m_inFormat;
    m_work.dwChannels = 2;
    m_work.dwBitsPerSample = 16;
  }
  uint8_t* work = Work(length, GrowthFactor());
  std::memcpy(work, data, length);
  Block b{work, length, start};
  // With the order equalizer, mix, callback the search stops at index 1 and only the callback
  // runs. If the order has no mix stage, no stage runs and the block is just delivered.
  uint32_t i = 0;
  while (i < m_stageCount && m_stages[i] != VLQ_AUDIO_STAGE_MIX) i++;
  for (i++; i < m_stageCount; i++) {
    if (m_stages[i] == VLQ_AUDIO_STAGE_CALLBACK && i + 1 == m_stageCount) ConvertBlock(b);
    RunStage(m_stages[i], b);
  }
  DeliverBlock(b);
  return 0;
}

// Brings the block from m_work's format to the output format in place and updates m_work along the
// way. The width stays at its original value until the last step, so intermediate 16-bit
// conversions are undone. A block that cannot be resampled leaves with null data.
void CAudioProcessEngine::ConvertBlock(Block& b) {
  VLQ_AUDIO_PRCS_FORMAT out;
  {
    CAutoLock g(&m_stateLock);
    out = m_outFormat.fmt;
  }
  const uint32_t bits = m_work.dwBitsPerSample;
  // 1. Channel conversion (16-bit samples; other widths go through 16 bits).
  if (out.dwChannels && out.dwChannels != m_work.dwChannels && m_work.dwChannels) {
    if (bits != 16) b.length = ConvertBits(b.data, b.length, bits, 16);
    if (out.dwChannels < m_work.dwChannels) {
      Downmix(b.data, &b.length, m_work.dwChannels, out.dwChannels);
    } else {
      // Upward: mono is copied to every channel, other layouts keep their
      // channels and get silent ones.
      const uint32_t from = m_work.dwChannels, to = out.dwChannels;
      const uint32_t frames = b.length / (2 * from);
      auto* src = reinterpret_cast<int16_t*>(b.data);
      // Frames are widened from the last to the first, because the result overlaps the source:
      // from stereo to six channels, frame 1 moves to samples 6 to 11 while frame 0 is still
      // unread. The copy in frame protects a frame from its own overwriting.
      for (uint32_t f = frames; f-- > 0;) {
        int16_t frame[64] = {};
        std::memcpy(frame, src + f * from, 2 * std::min<uint32_t>(from, 64));
        for (uint32_t c = 0; c < to; c++) src[f * to + c] = from == 1 ? frame[0] : c < from ? frame[c] : 0;
      }
      b.length = frames * to * 2;
    }
    if (bits != 16) b.length = ConvertBits(b.data, b.length, 16, bits);
    m_work.dwChannels = out.dwChannels;
  }
  // 2. Channel select.
  const double volume = m_volume;
  // Volume and mix are read once, so the whole block uses one setting. At volume 0 the selection
  // is skipped, as the samples become silent anyway.
  const int32_t mix = m_channelMix;
  if (volume != 0.0 && m_work.dwChannels == 2 && mix != 2 && (mix == 0 || mix == 1)) {
    const uint32_t w = bits / 8;
    for (uint32_t i = 0; i + 2 * w <= b.length; i += 2 * w) {
      if (mix == 0)
        std::memcpy(b.data + i + w, b.data + i, w);
      else
        std::memcpy(b.data + i, b.data + i + w, w);
    }
  }
  // 3. Volume, saturating.
  if (!(volume < 0) && !std::isnan(volume) && volume != 1.0) ApplyVolume(b.data, b.length, bits, volume);
  // 4. Spectrum analyser input: the first channel's samples.
  if (m_spectrumOn && m_work.dwChannels && (m_work.dwChannels <= 2 || m_work.dwChannels == 5 ||
                                           m_work.dwChannels == 6 || m_work.dwChannels == 8)) {
    // Zero-filled, so a block with fewer than 512 frames is padded with silence.
    float in[512] = {};
    const uint32_t w = bits / 8, frame = w * m_work.dwChannels;
    for (uint32_t i = 0; i < 512 && (i + 1) * frame <= b.length; i++) {
      // Samples are little-endian, so the upper 16 bits are the last two bytes: bytes 1 and 2 of a
      // 24-bit sample, bytes 2 and 3 of a 32-bit one.
      const uint8_t* p = b.data + i * frame + (w - 2);  // the sample's upper 16 bits
      in[i] = float(int16_t(uint16_t(p[0] | p[1] << 8)));
    }
    ComputeSpectrum512(in, m_spectrumLevels);
    if (m_running) {
      CAutoLock g(&m_stateLock);
      for (int k = 0; k < 256; k++) m_spectrumInts[k] = int32_t(m_spectrumLevels[k]);
    }
  }
  // 5, 6. Measurements.
  if (m_spectrumInfoOn) m_spectrumInfo.Feed(b.data, b.length);
  if (m_loudnessInfoOn) m_loudnessInfo.Feed(b.data, b.length);
  // 7. Resampling.
  if (out.dwSamplingRate && m_work.dwSamplingRate != out.dwSamplingRate) {
    CAutoLock f(&m_stateLock);  // the resampler
    if (bits != 16) b.length = ConvertBits(b.data, b.length, bits, 16);
    int n = -1;
    // From 44100 to 48000 Hz the factor is 1 + 2 = 3, so 4096 bytes get 16384 bytes of room. The
    // integer division alone would give 1 and be too small.
    const size_t room = size_t(b.length) * (out.dwSamplingRate / std::max<uint32_t>(1, m_work.dwSamplingRate) + 2) + 4096;
    if (m_scratch.size() < room) m_scratch.resize(room);
    // Used only if it was built for this channel count; otherwise n stays -1 and the block is
    // dropped.
    if (m_resampler && m_resampleChannels == m_work.dwChannels)
      n = m_resampler->Resample(b.data, b.length, m_scratch.data(), uint32_t(m_scratch.size()));
    if (n < 0) {
      if (!m_resampleWarned) {
        OutputDebugStringA("vlqaprcs: no resampler for this rate change; blocks are not delivered\n");
        m_resampleWarned = true;
      }
      b.length = 0;
      // Null data marks the block as dropped: CallbackStage refuses it and DeliverBlock returns
      // without asking for a sample.
      b.data = nullptr;
      return;
    }
    std::memcpy(b.data, m_scratch.data(), uint32_t(n));
    b.length = uint32_t(n);
    m_work.dwSamplingRate = out.dwSamplingRate;
    if (bits != 16) b.length = ConvertBits(b.data, b.length, 16, bits);
  }
  // 8. Sample width.
  if (out.dwBitsPerSample && bits != out.dwBitsPerSample) {
    b.length = ConvertBits(b.data, b.length, bits, out.dwBitsPerSample);
    m_work.dwBitsPerSample = out.dwBitsPerSample;
  }
}

int CAudioProcessEngine::DeliverBlock(Block& b) {
  if (!b.data) return 1;
  if (m_passThrough) return 0;
  if (!CallbackIsLast()) ConvertBlock(b);
  // Checked a second time because the conversion may just have dropped the block.
  if (!b.data) return 1;
  IMediaSample* sample = nullptr;
  if (!m_output || FAILED(m_output->GetOutputBuffer(&sample)) || !sample) return 1;
  if (m_formatChanged) {
    VLQ_AUDIO_PRCS_FORMAT out = OutputFormat();
    CMediaType mt;
    mt.SetType(&MEDIATYPE_Audio);
    mt.SetSubtype(&MEDIASUBTYPE_PCM);
    mt.SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX wf{};
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = WORD(out.dwChannels);
    wf.nSamplesPerSec = out.dwSamplingRate;
    wf.wBitsPerSample = WORD(out.dwBitsPerSample);
    // Six channels at 16 bits give 12 bytes per frame, and at 48000 Hz 576000 bytes per second.
    wf.nBlockAlign = WORD(out.dwChannels * out.dwBitsPerSample / 8);
    wf.nAvgBytesPerSec = out.dwSamplingRate * wf.nBlockAlign;
    mt.SetFormat(reinterpret_cast<BYTE*>(&wf), sizeof wf);
    sample->SetDiscontinuity(TRUE);
    // The flag is cleared only on success, so the next sample tries again to carry the new type.
    if (SUCCEEDED(sample->SetMediaType(&mt))) m_formatChanged = false;
  }
  BYTE* dst = nullptr;
  const uint32_t size = uint32_t(sample->GetSize());
  if (FAILED(sample->GetPointer(&dst)) || !dst) {
    sample->Release();
    return 1;
  }
  const uint32_t n = std::min(size, b.length);  // bounded by the delivery buffer
  std::memcpy(dst, b.data, n);
  sample->SetActualDataLength(LONG(n));
  // The end lies one unit, 100 ns, after the start; it is not derived from the block's length.
  REFERENCE_TIME t0 = b.start, t1 = b.start + 1;
  sample->SetTime(&t0, &t1);
  sample->SetSyncPoint(TRUE);
  m_output->DeliverOutput(sample);
  sample->Release();
  return 0;
}

// Passes settings made while stopped to the libraries, empties the callback buffers and resets the
// measurements before blocks count as running. A second call while running does nothing.
int CAudioProcessEngine::Start() {
  if (m_running) return 0;
  {
    CAutoLock g(&m_effectLock);
    if (m_eqOn && m_eqHandle) {
      VLQ_EQ_FORMAT f = EffectFormat();
      m_libs.setEq(m_eqHandle, &m_eqParam, &f);
    }
    if (m_loudOn && m_loudHandle) m_libs.initLoudness(m_loudHandle, m_loudParam);
    if ((m_lowPass || m_highPass) && m_eqHandle) {
      VLQ_EQ_FORMAT f = EffectFormat();
      m_libs.setBandPass(m_eqHandle, &m_bandParam, &f);
    }
  }
  {
    CAutoLock b0(&m_cbBuf[0].lock);
    CAutoLock b1(&m_cbBuf[1].lock);
    m_cbWritten = 0;
    for (auto& b : m_cbBuf) {
      b.count = 0;
      b.first = -1;
    }
  }
  {
    CAutoLock g(&m_stateLock);
    // Has to be set before StartCallbackThread, which returns at once when the flag is down.
    m_cbRun = m_cbFunction != nullptr;
  }
  StartCallbackThread();
  m_firstTime = -1;
  const VLQ_AUDIO_PRCS_FORMAT in = InputFormat();
  m_spectrumInfo.Reset();
  m_spectrumInfo.Start(in.dwChannels, in.dwBitsPerSample, in.dwSamplingRate);
  m_loudnessInfo.Reset();
  m_loudnessInfo.Start(in.dwChannels, in.dwBitsPerSample, in.dwSamplingRate);
  {
    CAutoLock g(&m_effectLock);
    RestartAnalyser();
  }
  m_running = true;
  return m_mixer.Start();
}

void CAudioProcessEngine::Stop() {
  {
    CAutoLock g(&m_effectLock);
    m_loudSetting.fLevel1 = m_loudSetting.fLevel2 = 0.0f;
  }
  {
    CAutoLock g(&m_stateLock);
    std::fill(m_spectrumInts, m_spectrumInts + 256, 0);
  }
  // Cleared before the waiting calls below, so a ProcessBlock held up by a full mixer line leaves
  // its loop.
  m_running = false;
  // The buffers are kept, so the next Start does not have to allocate them again.
  StopCallbackThread(false);
  {
    CAutoLock g(&m_stateLock);
    m_cbRun = m_cbFunction != nullptr;
  }
  m_mixer.Stop();
}

int32_t CAudioProcessEngine::MixerSetParam(VLQ_AUDIO_MIX_PARAM* p) {
  if (!p) return kResultInvalid;
  return m_mixer.SetParam(*p);
}

int32_t CAudioProcessEngine::MixerGetParam(VLQ_AUDIO_MIX_PARAM* p) {
  if (!p) return kResultInvalid;
  m_mixer.GetParam(p);
  return kResultOk;
}

int32_t CAudioProcessEngine::MixerAddLine(int32_t id, VLQ_AUDIO_FORMAT_BLOCK* format, VLQ_AUDIO_LINE_INFO* info) {
  if (id < 1 || !format || !info) return kResultInvalid;
  VLQ_AUDIO_PRCS_FORMAT mix;
  {
    CAutoLock g(&m_stateLock);
    // The same format that ProcessMixedBlock assumes for the mixed data; the two must change
    // together.
    mix = VLQ_AUDIO_PRCS_FORMAT{0, 2, 16, m_inFormat.dwSamplingRate};
  }
  return m_mixer.AddLine(id, *format, *info, mix, m_lineId,
                         [this](uint8_t* d, uint32_t n, int64_t t) { ProcessMixedBlock(d, n, t); });
}

int32_t CAudioProcessEngine::MixerRemoveLine(int32_t id) { return m_mixer.RemoveLine(id); }

int32_t CAudioProcessEngine::MixerPushLineData(VLQ_AUDIO_PRCS_DATA_EX* d) {
  // Null data is accepted with a size of 0, so a push can carry just a new format.
  if (!d || (!d->pbData && d->dwDataSize)) return kResultInvalid;
  CCrashDumpGuard guard(AudioProcessorCrashDump);
  VLQ_AUDIO_PRCS_FORMAT f;
  {
    CAutoLock g(&m_stateLock);
    // A format sent once is remembered and applies to later pushes that bring none.
    if (d->pNewFormat) m_lastPushedFormat = *d->pNewFormat;
    f = m_lastPushedFormat.fmt;
  }
  uint32_t length = d->dwDataSize;
  std::vector<uint8_t> copy;
  const uint8_t* data = d->pbData;
  // Data that is not stereo is converted in a copy, leaving the caller's buffer alone. The copy
  // has double room because mono grows: 1000 bytes become 2000.
  if (d->nLineID > 0 && f.dwChannels && f.dwChannels != 2) {
    copy.assign(data, data + length);
    copy.resize(size_t(length) * 2 + 8);
    Block b{copy.data(), length, 0};
    ToStereo16(b, f.dwChannels);
    data = copy.data();
    length = b.length;
  }
  return m_mixer.Push(d->nLineID, data, length, d->llRefTime, d->llStartTime, d->llVideoLatency, d->pNewFormat);
}

// The mix stage pushes its blocks under m_lineId, so the mixer's master id has to be changed
// together with it.
void CAudioProcessEngine::SetLineId(int32_t id) {
  m_lineId = id;
  m_mixer.SetMasterId(id);
}

}  // namespace vlqaprcs
