// The capture filter's pins.
#pragma once

#include "driver.h"

namespace velkcards {

// The driver's planar subtype (12 bits per pixel, Y then V then U planes).
DEFINE_GUID(MEDIASUBTYPE_VelkPlanar, 0x32315659, 0xf072, 0x40ca, 0x82, 0x9d, 0x47, 0xd5, 0xd2, 0x83, 0x54, 0x22);

// Answers AMPROPSETID_Pin / AMPROPERTY_PIN_CATEGORY with one category.
class CPinCategory : public IKsPropertySet {
 public:
  explicit CPinCategory(const GUID& category) : m_category(category) {}
  STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_PROP_ID_UNSUPPORTED; }
  STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD cbData, DWORD* returned) override;
  STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

 private:
  GUID m_category;
};

class CVideoPin : public CPacedStream, public IAMStreamConfig, public CPinCategory {
 public:
  CVideoPin(HRESULT* phr, CCaptureFilter* filter);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IAMStreamConfig
  STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;
  STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override;
  STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** ppmt, BYTE* caps) override;

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
  STDMETHODIMP Connect(IPin* pin, const AM_MEDIA_TYPE* pmt) override;

 protected:
  REFERENCE_TIME NextDuration() override;
  HRESULT FillSample(IMediaSample* sample, LONGLONG index) override;

 private:
  struct Size {
    LONG w, h;
  };
  std::vector<Size> Sizes() const;
  std::vector<GUID> Subtypes() const;
  CMediaType MakeType(const GUID& subtype, LONG w, LONG h, REFERENCE_TIME interval) const;
  bool Acceptable(const AM_MEDIA_TYPE* mt) const;

  std::vector<BYTE> m_scratch;
};

class CAudioPin : public CPacedStream, public IAMStreamConfig, public CPinCategory {
 public:
  CAudioPin(HRESULT* phr, CCaptureFilter* filter);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP SetFormat(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetFormat(AM_MEDIA_TYPE** ppmt) override;
  STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override;
  STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** ppmt, BYTE* caps) override;

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
  STDMETHODIMP Connect(IPin* pin, const AM_MEDIA_TYPE* pmt) override;

  static const DWORD kRates[3];

 protected:
  REFERENCE_TIME NextDuration() override;
  HRESULT FillSample(IMediaSample* sample, LONGLONG index) override;
  bool FollowsVideo() const override { return true; }

 private:
  static CMediaType MakeType(const velk::cards::SoundFormat& f);
  const WAVEFORMATEX* Current() const;
  bool Offered(const WAVEFORMATEX& wfx) const;
  // The card's rates in 16-bit stereo, or a sound device's own formats.
  std::vector<velk::cards::SoundFormat> m_formats;
  double m_toneHz = 0;
  LONGLONG m_samplesDone = 0;
};

// The encoder filter's stream pin: the channel's pattern and tone as a
// transport stream, one frame interval per sample; or the transport-stream
// file the data file names, in samples of about 40 ms of it at its bit
// rate, ending (or starting again) at its end.
class CTsPin : public CPacedStream {
 public:
  CTsPin(HRESULT* phr, CCaptureFilter* filter);
  ~CTsPin() override;
  // Opens the named file; a missing or bad one fails the start.
  HRESULT Active() override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;

 protected:
  REFERENCE_TIME NextDuration() override;
  HRESULT FillSample(IMediaSample* sample, LONGLONG index) override;

 private:
  std::unique_ptr<class TsEncoder> m_encoder;
  std::unique_ptr<class TsFileReader> m_file;
  size_t m_chunkBytes = 0;
  REFERENCE_TIME m_chunkDuration = 0;
  bool m_ended = false;
  std::vector<BYTE> m_frame;
  std::vector<int16_t> m_pcm;
  std::vector<uint8_t> m_pending;
};

// A connector (crossbar input, antenna): connects to anything of its major
// type (GUID_NULL: any), carries nothing.
class CConnectorPin : public CBaseInputPin {
 public:
  CConnectorPin(HRESULT* phr, CBaseFilter* f, CCritSec* lock, LPCWSTR name, const GUID& major)
      : CBaseInputPin(u"Connector", f, lock, phr, name), m_major(major) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return mt && (m_major == GUID_NULL || mt->majortype == m_major) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  STDMETHODIMP Receive(IMediaSample*) override { return S_OK; }

 private:
  GUID m_major;
};

// An output over which nothing flows (crossbar decoder outputs, the BDA
// tuner's transport output): one token buffer.
class CTokenOutPin : public CBaseOutputPin {
 public:
  CTokenOutPin(HRESULT* phr, CBaseFilter* f, CCritSec* lock, LPCWSTR name, const GUID& major)
      : CBaseOutputPin(u"Token output", f, lock, phr, name), m_major(major) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return mt && mt->majortype == m_major ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    CheckPointer(mt, E_POINTER);
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    analog_type(mt, m_major);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 1;
    request->cbBuffer = 1;
    request->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    return alloc->SetProperties(request, &actual);
  }

 private:
  GUID m_major;
};

// An analog input (from the crossbar): connects, carries nothing.
class CAnalogInputPin : public CBaseInputPin {
 public:
  CAnalogInputPin(HRESULT* phr, CBaseFilter* filter, CCritSec* lock, const GUID& major, LPCWSTR name,
                  const char* fail_call, const Binding* binding);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  STDMETHODIMP ReceiveConnection(IPin* pin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Receive(IMediaSample*) override { return S_OK; }

 private:
  GUID m_major;
  const char* m_failCall;
  const Binding* m_binding;
};

// A sound input of an audio capture device (line, microphone): a
// connector pin with its mixer settings.
class CMixerInputPin : public CBaseInputPin, public IAMAudioInputMixer {
 public:
  CMixerInputPin(HRESULT* phr, CBaseFilter* filter, CCritSec* lock, LPCWSTR name, BOOL enabled);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;

  STDMETHODIMP put_Enable(BOOL v) override;
  STDMETHODIMP get_Enable(BOOL* v) override;
  STDMETHODIMP put_Mono(BOOL v) override;
  STDMETHODIMP get_Mono(BOOL* v) override;
  STDMETHODIMP put_MixLevel(double v) override;
  STDMETHODIMP get_MixLevel(double* v) override;
  STDMETHODIMP put_Pan(double v) override;
  STDMETHODIMP get_Pan(double* v) override;
  STDMETHODIMP put_Loudness(BOOL v) override;
  STDMETHODIMP get_Loudness(BOOL* v) override;
  STDMETHODIMP put_TrebleLevel(double v) override;
  STDMETHODIMP get_TrebleLevel(double* v) override;
  STDMETHODIMP get_TrebleLevelRange(double* v) override;
  STDMETHODIMP put_BassLevel(double v) override;
  STDMETHODIMP get_BassLevel(double* v) override;
  STDMETHODIMP get_BassLevelRange(double* v) override;

 private:
  BOOL m_enable, m_mono = FALSE, m_loudness = FALSE;
  double m_level = 1.0, m_pan = 0.0, m_treble = 0.0, m_bass = 0.0;
};

}  // namespace velkcards
