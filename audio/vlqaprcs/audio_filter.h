// CAudioProcessFilter: PCM in, processed PCM out through the engine, with
// the processor's custom interfaces as faces of the one object.
#pragma once

#include <memory>

#include "audio_engine.h"
#include "ocidl.h"
#include "streams.h"
#include "vlqaprcs.h"

namespace vlqaprcs {

// Every interface here derives from IUnknown, so one object carries several IUnknown bases; all of
// them must resolve to one owner and one reference count.
class CAudioProcessFilter final : public CTransformFilter,
                                  public IVelkAudioPriority,
                                  public IVelkAudioMixer,
                                  public IVelkCodecControl,
                                  public ISpecifyPropertyPages,
                                  public IEngineOutput {
 public:
  // Defines the three IUnknown methods once for all the bases by forwarding them to GetOwner(),
  // which is the outer object when the filter is aggregated.
  DECLARE_IUNKNOWN
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  // The constructor is private, so the factory template needs friendship to create the object.
  friend CUnknown* velk::CreateFilterInstance<CAudioProcessFilter>(LPUNKNOWN, HRESULT*);
  // Custom interfaces have to be answered here, because the base class knows just the standard
  // filter ones. A query made on m_testFace also arrives here when the filter is not aggregated.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // CTransformFilter
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin) override;
  HRESULT BreakConnect(PIN_DIRECTION direction) override;
  HRESULT StopStreaming() override;
  HRESULT Receive(IMediaSample* pSample) override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;

  // IVelkAudioPriority
  STDMETHODIMP_(int32_t) SetPriority(VLQ_AUDIO_PRIORITY* order) override;
  STDMETHODIMP_(int32_t) GetPriority(VLQ_AUDIO_PRIORITY* order) override;
  // IVelkAudioMixer
  STDMETHODIMP_(int32_t) SetParam(VLQ_AUDIO_MIX_PARAM* param) override;
  STDMETHODIMP_(int32_t) GetParam(VLQ_AUDIO_MIX_PARAM* param) override;
  STDMETHODIMP_(int32_t) AddLine(int32_t lineId, VLQ_AUDIO_FORMAT_BLOCK* format, VLQ_AUDIO_LINE_INFO* info) override;
  STDMETHODIMP_(int32_t) SetLineID(int32_t lineId) override;
  STDMETHODIMP_(int32_t) GetLineID(int32_t* lineId) override;
  STDMETHODIMP_(int32_t) RemoveLine(int32_t lineId) override;
  STDMETHODIMP_(int32_t) PushLineData(VLQ_AUDIO_PRCS_DATA_EX* data) override;
  // IVelkCodecControl
  STDMETHODIMP_(int32_t) SetParameter(int32_t id, void* record) override;
  STDMETHODIMP_(int32_t) GetParameter(int32_t id, void* record) override;
  STDMETHODIMP_(int32_t) SetCallback(int32_t kind, void* callback, void* context) override;
  // ISpecifyPropertyPages
  STDMETHODIMP GetPages(CAUUID* pages) override;

 private:
  CAudioProcessFilter(LPUNKNOWN outer, HRESULT* phr);
  ~CAudioProcessFilter() override;

  // Targets of m_testFace. They carry other names because IVelkCodecControl already takes
  // SetParameter and GetParameter with the same argument types.
  int32_t TestSet(int32_t type, void* record);
  int32_t TestGet(int32_t type, void* record);
  HRESULT GetOutputBuffer(IMediaSample** sample) override;
  HRESULT DeliverOutput(IMediaSample* sample) override;
  HRESULT RenewOutputConnection();

  // Static, so that they can serve as plain function pointers; without a this pointer, the object
  // they act on must come in through the arguments.
  static void CALLBACK Attach(VLQ_AUDIO_LINK_ATTACH* attach);
  static void CALLBACK LinePush(void* record, void* processor);

  CMediaType m_inType;
  CMediaType m_outType;
  DWORD m_channelMask = 0;
  REFERENCE_TIME m_refOffset = -1;
  uint32_t m_sourceType = 0;
  uint32_t m_testCount = 0;
  // Fixed storage: an index into it must stay below 16.
  VLQ_AUDIO_TEST_ENTRY m_testTable[16] = {};
  // Owned by the filter alone. Members are destroyed in reverse order, so the engine goes before
  // the media types above it.
  std::unique_ptr<CAudioProcessEngine> m_engine;

  // IVelkAudioPrcsTest shares its method names with IVelkCodecControl, so
  // it is a face of its own that forwards to the filter.
  struct TestFace : public IVelkAudioPrcsTest {
    // Must be set before the face is handed out, since each method except Reserved goes through
    // it.
    CAudioProcessFilter* owner = nullptr;
    // Going to the owner keeps one COM identity: a reference held on this face keeps the whole
    // filter alive, and the face has no count of its own.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return owner->GetOwner()->QueryInterface(riid, ppv); }
    STDMETHODIMP_(ULONG) AddRef() override { return owner->GetOwner()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner->GetOwner()->Release(); }
    STDMETHODIMP_(int32_t) SetParameter(int32_t type, void* record) override { return owner->TestSet(type, record); }
    STDMETHODIMP_(int32_t) GetParameter(int32_t type, void* record) override { return owner->TestGet(type, record); }
    STDMETHODIMP_(int32_t) Reserved() override { return 0; }
  } m_testFace;
};

}  // namespace vlqaprcs
