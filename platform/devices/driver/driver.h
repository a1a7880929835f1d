// The simulated card drivers: capture filter (video, audio and analog input
// pins), crossbar, and the card state they share.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bdaiface.h"
#include "streams.h"
#include "velk_card_driver.h"
#include "velk_cards.h"

namespace velkcards {

// The device a driver filter was bound to: its card (as the data file said
// when the filter was loaded) and channel.
struct Binding {
  velk::cards::CardSet set;
  velk::cards::Card card;
  velk::cards::Device device;
  bool unpaced = false;
  // The signal when the filter was loaded (formats and encoders are made
  // from it).
  const velk::cards::Signal& signal() const { return card.signals[device.channel - 1]; }
  // The signal the data file gives a channel now (default: the device's), so
  // that a signal can come and go while the filter runs.
  velk::cards::Signal live_signal(int channel = 0) const {
    int ch = channel > 0 ? channel : device.channel;
    velk::cards::Signal s = card.signals[ch - 1];
    velk::cards::current_signal(card.section, ch, &s);
    return s;
  }
  bool fails(const char* call) const { return velk::cards::should_fail(card, call); }
  uint32_t model_flags() const { return card.model->flags; }
};

// Reads "DevicePath" (or, for a sound device, "FriendlyName") from the bag
// and finds its card in the data file. Cameras and sound devices get a card
// of a stand-in model.
HRESULT load_binding(IPropertyBag* bag, Binding* out);

// Registers shared by the filters of one card in this process: the device
// data register file, routes and settings that outlive one filter.
struct CardState {
  std::mutex mu;
  std::map<uint32_t, std::array<BYTE, 256>> registers;  // block by first address
  // The timer's registers (13 control, 14-17 days to seconds), the one
  // selected, and every write to them.
  std::array<BYTE, 32> timer_registers = {};
  BYTE timer_select = 0;
  std::vector<VelkTimerWrite> timer_writes;
  std::map<uint32_t, uint32_t> enc_values;              // encoder-card device values
  std::map<uint32_t, uint32_t> velk_values;             // VelkProperties values that are set
  std::map<uint32_t, LONG> routes;                      // crossbar output -> input, per device
  // Video format the capture pin was last set to, per channel and device.
  struct Format {
    LONG width = 0, height = 0;
    REFERENCE_TIME interval = 0;
  };
  std::vector<Format> formats;
  // Sizes taken through KSPROPSETID_CaptureTiming: offered once the filter
  // is made again.
  LONG custom_width = 0, custom_height = 0;
  double custom_rate = 0;
};
std::shared_ptr<CardState> card_state(const std::string& section);
// Writes the digital receiver's audio channel-status byte, kept at two
// register addresses (144, offset 132 and 104, offset 23). The caller
// holds the state's lock.
void set_channel_status(CardState& state, BYTE value);

// A media type of only a major type (the analog connections).
void analog_type(CMediaType* mt, const GUID& major);

// FillSample's answer after the last sample of a finite stream.
inline constexpr HRESULT kEndOfStream = VFW_S_NO_MORE_ITEMS;

// Frame interval of a rate (100 ns units).
inline REFERENCE_TIME interval_of(double fps) { return fps > 0 ? static_cast<REFERENCE_TIME>(10000000.0 / fps) : 0; }

// -------------------------------------------------------------------------

class CCaptureFilter;

// A source pin that delivers while the filter runs: paced on the graph
// clock (sample n at stream time n * interval), or unpaced with the same
// time stamps.
class CPacedStream : public CSourceStream {
 public:
  CPacedStream(LPCTSTR name, HRESULT* phr, CCaptureFilter* filter, LPCWSTR pin_name);
  // The filter's state changed.
  void Wake() { m_wake.Set(); }
  LONG Delivered() const { return m_delivered.load(); }
  // Halted: not connected, no signal while running, or refused by
  // downstream. Otherwise the stream time delivered so far and the length
  // of the samples.
  bool Halted() const { return m_halted.load(); }
  REFERENCE_TIME Position() const { return m_position.load(); }
  REFERENCE_TIME SampleLength() const { return m_length.load(); }
  HRESULT Active() override;
  HRESULT SetMediaType(const CMediaType* mt) override;

 protected:
  // IAMStreamConfig helpers: the current format (what GetFormat reports),
  // and a new one taken while stopped (the connection is made again).
  HRESULT CopyFormat(AM_MEDIA_TYPE** ppmt);
  HRESULT CommitFormat(const CMediaType& mt);
  // Sizes the allocator to at least `count` buffers of `bytes`.
  static HRESULT SizeBuffers(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request, LONG count, LONG bytes);
  CMediaType m_format;

  // The duration of the next sample; 0 delivers nothing (no signal).
  virtual REFERENCE_TIME NextDuration() = 0;
  // S_OK delivers the sample, S_FALSE skips the slot, kEndOfStream sends
  // the end of the stream (NextDuration then gives 0), an error ends the
  // delivery.
  virtual HRESULT FillSample(IMediaSample* sample, LONGLONG index) = 0;
  HRESULT FillBuffer(IMediaSample*) override { return E_UNEXPECTED; }
  HRESULT DoBufferProcessingLoop() override;
  HRESULT OnThreadStartPlay() override;
  // Unpaced, a stream that follows the video stays within one frame of it.
  virtual bool FollowsVideo() const { return false; }

  CCaptureFilter* m_owner;

 private:
  // Waits until the next sample is due; false when a request came first.
  bool WaitForSlot(REFERENCE_TIME due);
  void SetHalted(bool halted);
  CAMEvent m_wake;
  std::atomic<LONG> m_delivered{0};
  std::atomic<bool> m_halted{true};
  std::atomic<REFERENCE_TIME> m_position{0}, m_length{0};
  LONGLONG m_index = 0;
  REFERENCE_TIME m_next = 0;  // stream time of the next sample
};

class CVideoPin;
class CAudioPin;
class CAnalogInputPin;
class CMixerInputPin;

class CCaptureFilter : public CSource,
                       public IPersistPropertyBag,
                       public IAMAnalogVideoDecoder,
                       public IAMVideoProcAmp,
                       public IKsPropertySet,
                       public IBDA_Topology,
                       public IVelkCardDriver,
                       public IVelkCardProcAmpLog {
 public:
  // One class serves every device role; the class id says which: the
  // capture filter of a card channel, the audio capture filter of a card or
  // sound device (audio pin and mixer inputs), the encoder filter, the BDA
  // tuner and receiver, a camera's or sound device's filter.
  template <const CLSID& kClsid>
  static CUnknown* WINAPI Create(LPUNKNOWN unk, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD ms, FILTER_STATE* state) override;

  // IPersistPropertyBag
  STDMETHODIMP GetClassID(CLSID* clsid) override { return CSource::GetClassID(clsid); }
  STDMETHODIMP InitNew() override { return S_OK; }
  STDMETHODIMP Load(IPropertyBag* bag, IErrorLog* log) override;
  STDMETHODIMP Save(IPropertyBag*, BOOL, BOOL) override { return E_NOTIMPL; }

  // IAMAnalogVideoDecoder
  STDMETHODIMP get_AvailableTVFormats(LONG* formats) override;
  STDMETHODIMP put_TVFormat(LONG format) override;
  STDMETHODIMP get_TVFormat(LONG* format) override;
  STDMETHODIMP get_HorizontalLocked(LONG* locked) override;
  STDMETHODIMP put_VCRHorizontalLocking(LONG v) override;
  STDMETHODIMP get_VCRHorizontalLocking(LONG* v) override;
  STDMETHODIMP get_NumberOfLines(LONG* lines) override;
  STDMETHODIMP put_OutputEnable(LONG v) override;
  STDMETHODIMP get_OutputEnable(LONG* v) override;

  // IAMVideoProcAmp
  STDMETHODIMP GetRange(LONG prop, LONG* min, LONG* max, LONG* step, LONG* def, LONG* caps) override;
  STDMETHODIMP Set(LONG prop, LONG value, LONG flags) override;
  STDMETHODIMP Get(LONG prop, LONG* value, LONG* flags) override;

  // IKsPropertySet
  STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD cbInstance, LPVOID data, DWORD cbData) override;
  STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD cbInstance, LPVOID data, DWORD cbData,
                   DWORD* returned) override;
  STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

  // IBDA_Topology (the BDA tuner): one control node between pins 0 and 1
  // whose IBDA_SignalStatistics reports the channel's signal.
  STDMETHODIMP GetNodeTypes(ULONG* count, ULONG max, ULONG types[]) override;
  STDMETHODIMP GetNodeDescriptors(ULONG* count, ULONG max, BDANODE_DESCRIPTOR descriptors[]) override;
  STDMETHODIMP GetNodeInterfaces(ULONG node, ULONG* count, ULONG max, GUID interfaces[]) override;
  STDMETHODIMP GetPinTypes(ULONG* count, ULONG max, ULONG types[]) override;
  STDMETHODIMP GetTemplateConnections(ULONG* count, ULONG max, BDA_TEMPLATE_CONNECTION connections[]) override;
  STDMETHODIMP CreatePin(ULONG, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP DeletePin(ULONG) override { return E_NOTIMPL; }
  STDMETHODIMP SetMediaType(ULONG, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP SetMedium(ULONG, REGPINMEDIUM*) override { return E_NOTIMPL; }
  STDMETHODIMP CreateTopology(ULONG, ULONG) override { return S_OK; }
  STDMETHODIMP GetControlNode(ULONG in, ULONG out, ULONG type, IUnknown** node) override;

  // IVelkCardDriver
  STDMETHODIMP_(LONG) GetVideoFrameCount() override;
  STDMETHODIMP_(LONG) GetAudioBlockCount() override;
  STDMETHODIMP_(LONG) GetPropertyCallCount() override;
  STDMETHODIMP GetPropertyCall(LONG index, VelkPropertyCall* call) override;
  STDMETHODIMP ClearPropertyLog() override;
  STDMETHODIMP GetDevice(LPWSTR path, DWORD cchPath, LONG* channel) override;
  STDMETHODIMP ReadRegisters(DWORD address, BYTE* data, DWORD cb) override;
  STDMETHODIMP_(LONG) GetTimerWriteCount() override;
  STDMETHODIMP GetTimerWrite(LONG index, VelkTimerWrite* write) override;

  // IVelkCardProcAmpLog
  STDMETHODIMP_(LONG) GetProcAmpCallCount() override;
  STDMETHODIMP GetProcAmpCall(LONG index, VelkProcAmpCall* call) override;

  const Binding& binding() const { return m_binding; }
  CardState& state() { return *m_state; }
  bool loaded() const { return m_loaded; }
  // Stream time now (clock time minus the run's start), or -1 without a
  // clock.
  REFERENCE_TIME ClockStreamTime();
  bool Running() const { return m_State == State_Running; }
  REFERENCE_TIME RunStart() const { return m_tStart; }
  // Unpaced: whether a sample due at `due` may go now, that is, whether
  // the flowing video has come within one frame of it.
  bool VideoReached(REFERENCE_TIME due) const;
  // A stream's delivery moved on (the streams that follow it wake up).
  void StreamMoved(const CPacedStream* stream);

 private:
  CCaptureFilter(LPUNKNOWN unk, HRESULT* phr, REFCLSID clsid);
  ~CCaptureFilter() override;
  void Log(bool isSet, REFGUID set, DWORD id, const void* inst, DWORD cbInst, const void* dataIn, const void* dataOut,
           DWORD cbData, DWORD cbReturned, HRESULT hr);
  HRESULT DoGet(REFGUID set, DWORD id, BYTE* instance, DWORD cbInstance, BYTE* data, DWORD cbData, DWORD* returned);
  // The gets of each property set.
  struct GetReply;
  HRESULT GetVelk(DWORD id, const BYTE* instance, DWORD cbInstance, const GetReply& reply);
  HRESULT GetDeviceData(const BYTE* instance, DWORD cbInstance, const GetReply& reply);
  HRESULT GetEncCard(DWORD id, const GetReply& reply);
  HRESULT GetDecoder(DWORD id, const GetReply& reply);
  void WakePins();
  HRESULT DoSet(REFGUID set, DWORD id, const BYTE* instance, DWORD cbInstance, const BYTE* data, DWORD cbData);

  Binding m_binding;
  std::shared_ptr<CardState> m_state;
  bool m_loaded = false;
  CVideoPin* m_video = nullptr;
  CAudioPin* m_audio = nullptr;
  CPacedStream* m_ts = nullptr;
  std::vector<CBasePin*> m_inputs;  // pins beyond the source's streams
  LONG m_tvFormat = AnalogVideo_NTSC_M;
  LONG m_procAmp[4] = {};
  std::mutex m_logMu;
  std::vector<VelkPropertyCall> m_log;
  std::vector<VelkProcAmpCall> m_procAmpLog;
  std::vector<std::pair<uint32_t, uint32_t>> m_deviceValues;  // 1019 keys
  friend class CVideoPin;
  friend class CAudioPin;
};

// Per-model ranges of IAMVideoProcAmp: brightness, contrast, hue, saturation.
struct ProcAmpRange {
  LONG min, max, step, def;
};
ProcAmpRange proc_amp_range(const velk::cards::Card& card, LONG prop);

CUnknown* WINAPI CreateCrossbar(LPUNKNOWN unk, HRESULT* phr);
CUnknown* WINAPI CreateNetworkProvider(LPUNKNOWN unk, HRESULT* phr);
CUnknown* WINAPI CreateTransportInfo(LPUNKNOWN unk, HRESULT* phr);

}  // namespace velkcards
