// CMpegVideoDecoder: decodes MPEG-1 and MPEG-2 video elementary streams
// (or their PES packets) into pictures through the MPEG video engine, with
// quality control, picture times and output renegotiation on size changes.
#pragma once

#include <streams.h>
#include <videoacc.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "captions.h"
#include "decoder_config.h"
#include "es_buffer.h"
#include "mpeg_subpicture.h"
#include "mpeg_video_engine.h"
#include "output_types.h"
#include "sequence.h"
#include "velk_mpeg_video_decoder.h"

namespace vlqvdec {

// The rate-change property set of the input pin.
DEFINE_GUID(AM_KSPROPSETID_TSRateChange, 0xa503c5c0, 0x1d1d, 0x11d1, 0xad, 0x80, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
inline constexpr DWORD AM_RATE_SimpleRateChange = 1;
inline constexpr DWORD AM_RATE_MaxFullDataRate = 3;
struct AM_SimpleRateChange {
  REFERENCE_TIME StartTime;
  LONG Rate;  // 10000 is normal speed
};

// The mark the TS demultiplexer puts on a video sample after a continuity gap.
inline constexpr DWORD kLossMark = 0x1234FFFF;
inline constexpr LONG kStreamErrorEvent = 7;  // EC_STREAM_ERROR_STILLPLAYING
inline constexpr int kPictureI = 1, kPictureP = 2, kPictureB = 3;

class CMpegVideoDecoder;

// LOGPIXELSX of the desktop.
int DesktopDpiX();

class CMpegVideoInputPin : public CTransformInputPin, public IKsPropertySet {
 public:
  CMpegVideoInputPin(LPCTSTR name, CMpegVideoDecoder* filter, HRESULT* phr, LPCWSTR pin_name);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP QueryId(LPWSTR* id) override { return AMGetWideString(u"In", id); }

  STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD cb_instance, LPVOID data, DWORD cb_data) override;
  STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD cb_instance, LPVOID data, DWORD cb_data,
                   DWORD* returned) override;
  STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

 private:
  CMpegVideoDecoder* m_decoder;
};

class CMpegVideoOutputPin : public CTransformOutputPin, public IAMVideoAcceleratorNotify {
 public:
  CMpegVideoOutputPin(LPCTSTR name, CMpegVideoDecoder* filter, HRESULT* phr, LPCWSTR pin_name);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP QueryId(LPWSTR* id) override { return AMGetWideString(u"Out", id); }
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  // Keeps the pin being connected to while types are offered; after a
  // connection the renderer refused to accelerate, connects again.
  STDMETHODIMP Connect(IPin* receive, const AM_MEDIA_TYPE* pmt) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CheckConnect(IPin* pin) override;

  // IAMVideoAcceleratorNotify
  STDMETHODIMP GetUncompSurfacesInfo(const GUID* guid, LPAMVAUncompBufferInfo info) override;
  STDMETHODIMP SetUncompSurfacesInfo(DWORD surfaces) override;
  STDMETHODIMP GetCreateVideoAcceleratorData(const GUID* guid, LPDWORD size, LPVOID* data) override;

  // The pin a connection in progress offers types to, else the connected one.
  IPin* Candidate() const { return m_candidate ? m_candidate : m_Connected; }

  // The renegotiation's reconnection to the same peer with `mt`.
  HRESULT Reconnect(const CMediaType& mt, bool size_changed);
  IMemAllocator* Allocator() { return m_pAllocator; }
  const CMediaType& Pending() const { return m_pending; }

 private:
  CMpegVideoDecoder* m_decoder;
  CMediaType m_pending;
  IPin* m_candidate = nullptr;
};

class CMpegClosedCaptionOutputPin : public CBaseOutputPin, public IKsPropertySet {
 public:
  CMpegClosedCaptionOutputPin(CMpegVideoDecoder* filter, CCritSec* lock, HRESULT* phr);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP QueryId(LPWSTR* id) override { return AMGetWideString(u"CC Out", id); }
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int position, CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
  STDMETHODIMP Notify(IBaseFilter* sender, Quality q) override;

  STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD cb_instance, LPVOID data, DWORD cb_data) override;
  STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD cb_instance, LPVOID data, DWORD cb_data,
                   DWORD* returned) override;
  STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

 private:
  CMpegVideoDecoder* m_decoder;
};

class CMpegSubpictureInputPin : public CBaseInputPin, public IKsPropertySet {
 public:
  CMpegSubpictureInputPin(CMpegVideoDecoder* filter, CCritSec* lock, HRESULT* phr);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP QueryId(LPWSTR* id) override { return AMGetWideString(u"Subpicture In", id); }
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  HRESULT CheckStreaming() override;
  HRESULT BreakConnect() override;
  // Each passed on to the subpicture output, which needs a connection for
  // a flush.
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD cb_instance, LPVOID data, DWORD cb_data) override;
  STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD cb_instance, LPVOID data, DWORD cb_data,
                   DWORD* returned) override;
  STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

 private:
  CBaseOutputPin* SubpictureOutput();
  CMpegVideoDecoder* m_decoder;
  bool m_pes = false;
  bool m_skipSubstream = false;
};

class CMpegSubpictureOutputPin : public CBaseOutputPin {
 public:
  CMpegSubpictureOutputPin(CMpegVideoDecoder* filter, CCritSec* lock, HRESULT* phr);
  STDMETHODIMP QueryId(LPWSTR* id) override { return AMGetWideString(u"Subpicture Out", id); }
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
};

class CMpegVideoDecoder : public CTransformFilter,
                          public IAMDecoderCaps,
                          public ISpecifyPropertyPages,
                          public IVelkImageCapture,
                          public IVelkVideoControl2,
                          public IAMVideoProcAmp,
                          public IVelkVideoDecoderNotify,
                          private EMPEGVideoDecoderNotify,
                          private IDecoderConfigOwner {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  ~CMpegVideoDecoder() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IAMDecoderCaps, ISpecifyPropertyPages
  STDMETHODIMP GetDecoderCaps(DWORD index, DWORD* cap) override;
  STDMETHODIMP GetPages(CAUUID* pages) override;

  // IVelkImageCapture
  STDMETHODIMP CapturePicture(BYTE** bitmap, int timeout_ms) override;
  // IVelkVideoControl2
  STDMETHODIMP SetDeinterlaceMode(int mode) override;
  STDMETHODIMP GetDeinterlaceMode(int* mode) override;
  STDMETHODIMP GetSequenceInfo(MPEGSequenceInfo* info) override;
  STDMETHODIMP SetSequenceCallback(VelkSequenceCallback callback, LONG_PTR context) override;
  STDMETHODIMP GetDxvaMode(int* mode) override;
  STDMETHODIMP SetDxvaMode(int mode) override;
  STDMETHODIMP Reserved() override { return S_OK; }
  STDMETHODIMP GetPostprocess(int* value) override;
  STDMETHODIMP SetPostprocess(int value) override;
  STDMETHODIMP GetResolution(int* value) override;
  STDMETHODIMP SetResolution(int value) override;
  // IAMVideoProcAmp
  STDMETHODIMP GetRange(LONG, LONG*, LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Set(LONG, LONG, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP Get(LONG, LONG*, LONG*) override { return E_NOTIMPL; }
  // IVelkVideoDecoderNotify
  STDMETHODIMP SetPictureCallback(VelkPictureCallback callback, int context) override;

  // CTransformFilter
  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT AlterQuality(Quality q) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* mt) override;
  HRESULT BreakConnect(PIN_DIRECTION direction) override;
  HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* peer) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;

  // The settings (not answered by QueryInterface).
  MMPEG2DecoderConfig* Config() { return &m_config; }
  // What tests and the other parts read.
  const SequenceRecord& Sequence() const { return m_seq; }
  bool HasEngine() const { return m_engine != nullptr; }
  int Delivered() const { return m_delivered; }
  int Decoded(int type) const { return m_decoded[type & 3]; }
  int Skipped(int type) const { return m_skipped[type & 3]; }
  DWORD WorkingMask();
  const OutputGeometry& Geometry() const { return m_geometry; }
  bool Overlay() const { return m_overlay; }
  // Whether an IAsyncReader was found upstream at the input's connection.
  bool SourceIsFileReader() const { return m_fileReader; }
  // The change flags of the last sequence header that changed anything.
  uint32_t LastChangeFlags() const { return m_lastChangeFlags; }
  // Whether the output is connected with a DXVA mode, and the decoders in
  // this process that hold an accelerator.
  bool DxvaInUse() const { return m_dxva.fInUse != 0; }
  static LONG DxvaDecoders();

  HRESULT ApplyRateChange(const AM_SimpleRateChange& change);
  // Whether the caption pin is connected with the caption record type.
  bool RecordMode() const { return m_recordMode; }
  void SetRecordMode(bool on) { m_recordMode = on; }
  // The desktop's system palette.
  static void SystemPalette(RGBQUAD out[256]);
  HRESULT SetInputType(const CMediaType* mt);

 private:
  friend class CMpegVideoInputPin;
  friend class CMpegClosedCaptionOutputPin;
  friend class CMpegVideoOutputPin;
  friend class CMpegSubpictureInputPin;
  friend class CMpegClosedCaptionOutputPin;
  CMpegVideoDecoder(LPUNKNOWN outer, HRESULT* phr);

  // EMPEGVideoDecoderNotify
  HRESULT OnSequenceHeader(const BYTE* header, DWORD length) override;
  HRESULT OnGopHeader() override;
  HRESULT OnBeginPicture() override;
  HRESULT OnPictureDecoded(EMPEGPictureRecord* record) override;
  HRESULT OnPictureReady(EMPEGPictureRecord* record) override;
  HRESULT OnSequenceEnd() override;
  HRESULT OnUserData(DWORD start_code, const BYTE* data, DWORD length) override;
  HRESULT OnStreamError() override;
  HRESULT OnDecodeError() override;
  BYTE* GetOutputBuffer(DWORD* size) override;

  // IDecoderConfigOwner
  bool IsStopped() override { return m_State == State_Stopped; }
  void ReconnectForResolution() override;
  void ApplySetting(ParamIndex which, DWORD value) override;
  DWORD Mpeg1Flag() override { return DWORD(m_seq.mpeg1); }
  DWORD ControlFlags() override { return DWORD(m_seq.control_flags); }

  // Start and stop.
  HRESULT AllocateFrameMemory();
  void FreeFrameMemory();
  void ConfigureEngine();
  DWORD Reduction();
  bool SubpictureConnected();
  bool FindDownstreamEncoder();
  bool OverlayTest();
  static bool ScreenSaverRunning();

  // The decoding loop.
  void ResetDecoding();
  void RefreshBlock();
  void ConsumeToEngine(bool drop);
  void DecodeStep();
  void Drain();
  LONGLONG PictureDuration();
  HRESULT DeliverPicture(EMPEGPictureRecord* record, REFERENCE_TIME start, REFERENCE_TIME stop);
  void Pace(REFERENCE_TIME start);
  void NotifyStreamError(HRESULT hr);
  // The sequence callback with the current record (or all zeros), under the
  // callback lock.
  void CallSequenceCallback(bool zero);
  void CallPictureCallback(DWORD count);

  // Captions.
  void DeliverCaptions(const EMPEGPictureRecord& record, REFERENCE_TIME start, REFERENCE_TIME stop, bool timed,
                       bool first);
  void DeliverGopPacket(const BYTE* data, DWORD length);
  bool DeliverCaptionSample(const BYTE* bytes, size_t n, const REFERENCE_TIME* start, const REFERENCE_TIME* stop,
                            bool discontinuity, bool sync, const CMediaType* type);

  // DXVA.
  bool DxvaAllowed();
  HRESULT CompleteDxvaConnect(IPin* peer);
  HRESULT NegotiateDxva(IAMVideoAccelerator* acc);
  void ReleaseAccelerator();
  // After the render-status fallback: connects the output again (once).
  void ReconnectAfterFallback();
  CDxvaContext m_dxva{};
  CDxvaVideoDecoder* m_dxvaEngine = nullptr;  // m_engine when it is the accelerated one
  IBaseFilter* m_dxvaRefusedBy = nullptr;     // held: the renderer that fell back
  bool m_dxvaReconnect = false;
  static LONG s_dxvaDecoders;

  // Output types.
  OutputChoices Choices();
  HRESULT RenegotiateOutput();
  HRESULT PeerAccepts(const CMediaType& mt);
  HRESULT SetOutputType(const CMediaType* mt);

  CMpegVideoInputPin* Input() { return static_cast<CMpegVideoInputPin*>(m_pInput); }
  CMpegVideoOutputPin* Output() { return static_cast<CMpegVideoOutputPin*>(m_pOutput); }

  MMPEG2DecoderConfig m_config;

  // Engine, frame memory, decode block.
  EMPEGVideoDecoder* m_engine = nullptr;
  std::unique_ptr<BYTE[]> m_frameBlock;
  uint64_t m_frameAllocated = 0;  // slot size the block was made for
  BYTE* m_frameBase = nullptr;
  EMPEGDecodeBlock m_block = {};

  // Input.
  CEsInputBuffer m_es;
  TimeStampList m_records;
  const BYTE* m_pending = nullptr;
  size_t m_pendingLength = 0;
  bool m_elementary = true;
  SequenceRecord m_seq;
  std::vector<BYTE> m_header;
  bool m_sequenceRefused = false;
  uint32_t m_lastChangeFlags = 0;

  // Times (100 ns).
  REFERENCE_TIME m_lastInputStart = 0;
  REFERENCE_TIME m_baseTime = -1200000;
  REFERENCE_TIME m_accumulated = 0;
  REFERENCE_TIME m_nextStart = -1200000;
  bool m_firstPicture = true;
  REFERENCE_TIME m_lateStartRef = 0;
  REFERENCE_TIME m_savedStart = 0;
  REFERENCE_TIME m_mediaStart = kNoMediaTime;
  REFERENCE_TIME m_mediaStop = kNoMediaTime;
  double m_rate = 1.0;
  bool m_rateChangeActive = false;
  REFERENCE_TIME m_rateChangeStart = 0;
  LONG m_rateChangeRate = 10000;

  // Quality (written by quality messages on another thread).
  CCritSec m_qualityLock;
  LONG m_lateness = 0;
  LONG m_prevLateness = 0;
  DWORD m_normalMask = 7;
  DWORD m_extraMask = 0;
  DWORD m_workingMask = 7;
  DWORD m_forcedMask = 0;
  bool m_qualityOff = false;
  bool m_skippedFlag = false;

  // Counters.
  int m_decoded[4] = {};
  int m_skipped[4] = {};
  int m_delivered = 0;
  int m_iPictures = 0;

  // Flags.
  bool m_fileReader = false;
  bool m_overlay = false;
  bool m_overlayRecheck = false;
  bool m_downstreamEncoder = false;
  int m_restartState = 0;
  bool m_gopLatch = false;
  bool m_outputTypeChanged = false;
  bool m_formatSizeChanged = false;
  bool m_resyncNeeded = false;
  bool m_discontinuityPending = true;

  // Delivery.
  OutputGeometry m_geometry;
  IMediaSample* m_outSample = nullptr;
  bool m_geometryRefused = false;
  REFERENCE_TIME m_bufferStart = 0, m_bufferStop = 0;
  CAMEvent m_pacing{TRUE};
  RGBQUAD m_systemPalette[256] = {};

  // Application callbacks. The picture callback has a lock of its own so
  // that removing it waits only for a running picture call.
  CCritSec m_callbackLock;
  VelkSequenceCallback m_seqCallback = nullptr;
  LONG_PTR m_seqContext = 0;
  CCritSec m_pictureCallbackLock;
  VelkPictureCallback m_picCallback = nullptr;
  int m_picContext = 0;
  int m_dxvaMode = 0;
  CCritSec m_captureLock;  // held by a snapshot's wait and by engine start and stop

  // Captions: the user data of the last picture that gave a kind.
  std::vector<BYTE> m_userData;
  DWORD m_captionKind = 0;
  bool m_recordMode = false;
  int m_scteSinglePair = -1;  // -1 undecided

  // The DVD subpicture decoder (while the subpicture input is connected and
  // streaming), its palette and composition kept across streaming runs.
  EMPEGSubpictureDecoder* m_subpicture = nullptr;
  BYTE m_spPalette[64] = {};
  bool m_spPaletteSet = false;
  bool m_spCompose = true;
  HRESULT SubpictureData(const BYTE* data, DWORD length, REFERENCE_TIME start, REFERENCE_TIME stop);
  HRESULT SubpicturePalette(const BYTE* palette, DWORD length);
  HRESULT SubpictureHighlight(const BYTE* hli, DWORD length);
  void SubpictureComposition(bool on);
  void ResetSubpicture();

  // The pins beyond the two of the transform.
  CMpegClosedCaptionOutputPin* m_ccOutput = nullptr;
  CMpegSubpictureInputPin* m_spInput = nullptr;
  CMpegSubpictureOutputPin* m_spOutput = nullptr;
};

}  // namespace vlqvdec
