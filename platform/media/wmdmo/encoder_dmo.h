// The Windows Media encoder DMOs. The video one offers WMV3 output types
// with their private data but, with no open WMV9 encoder here, encodes
// with libavcodec's wmv2 (the writer labels the stream so); the audio one
// offers the catalogue's Windows Media Audio 2 formats and, under
// "_VBRENABLED", quality types (0x7FFFFF00 | q) at the catalogue's rates.
#pragma once

#include <deque>
#include <map>
#include <string>

#include "asf_encoder.h"
#include "dmo.h"
#include "ocidl.h"
#include "streams.h"
#include "wmcodecdsp.h"

namespace velkwmdmo {

class CEncoderDmo : public CUnknown,
                    public IMediaObject,
                    public IPropertyBag,
                    public IWMCodecPrivateData,
                    public IWMCodecStrings {
 public:
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMediaObject
  STDMETHODIMP GetStreamCount(DWORD* in, DWORD* out) override;
  STDMETHODIMP GetInputStreamInfo(DWORD index, DWORD* flags) override;
  STDMETHODIMP GetOutputStreamInfo(DWORD index, DWORD* flags) override;
  STDMETHODIMP GetInputType(DWORD index, DWORD type, DMO_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetOutputType(DWORD index, DWORD type, DMO_MEDIA_TYPE* pmt) override;
  STDMETHODIMP SetInputType(DWORD index, const DMO_MEDIA_TYPE* pmt, DWORD flags) override;
  STDMETHODIMP SetOutputType(DWORD index, const DMO_MEDIA_TYPE* pmt, DWORD flags) override;
  STDMETHODIMP GetInputCurrentType(DWORD index, DMO_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetOutputCurrentType(DWORD index, DMO_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetInputSizeInfo(DWORD index, DWORD* size, DWORD* lookahead, DWORD* alignment) override;
  STDMETHODIMP GetOutputSizeInfo(DWORD index, DWORD* size, DWORD* alignment) override;
  STDMETHODIMP GetInputMaxLatency(DWORD, REFERENCE_TIME*) override { return E_NOTIMPL; }
  STDMETHODIMP SetInputMaxLatency(DWORD, REFERENCE_TIME) override { return E_NOTIMPL; }
  STDMETHODIMP Flush() override;
  STDMETHODIMP Discontinuity(DWORD index) override;
  STDMETHODIMP AllocateStreamingResources() override { return S_OK; }
  STDMETHODIMP FreeStreamingResources() override { return S_OK; }
  STDMETHODIMP GetInputStatus(DWORD index, DWORD* flags) override;
  STDMETHODIMP ProcessInput(DWORD index, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME start,
                            REFERENCE_TIME length) override;
  STDMETHODIMP ProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override;
  STDMETHODIMP Lock(LONG) override { return S_OK; }

  // IPropertyBag: the encoder settings ("_VBRENABLED", "_KEYDIST", ...).
  STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override;
  STDMETHODIMP Write(LPCOLESTR name, VARIANT* value) override;

  // IWMCodecPrivateData
  STDMETHODIMP SetPartialOutputType(DMO_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetPrivateData(BYTE* data, ULONG* size) override;

  // IWMCodecStrings
  STDMETHODIMP GetName(DMO_MEDIA_TYPE* pmt, ULONG cch, WCHAR* name, ULONG* pcch) override;
  STDMETHODIMP GetDescription(DMO_MEDIA_TYPE* pmt, ULONG cch, WCHAR* text, ULONG* pcch) override;

 protected:
  CEncoderDmo(LPCTSTR name, LPUNKNOWN outer);
  ~CEncoderDmo() override;
  // Output type `index`; DMO_E_NO_MORE_ITEMS past the last.
  virtual HRESULT OutputType(DWORD index, CMediaType* mt) = 0;
  virtual bool InputAccepted(const AM_MEDIA_TYPE& mt) const = 0;
  // Whether `out` is one this encoder makes from `in`.
  virtual bool OutputAccepted(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) = 0;
  // The encoder's stream for the current types.
  virtual void Describe(velkasfwriter::StreamDesc* desc) const = 0;
  virtual void Sizes(DWORD* input, DWORD* output) const = 0;
  virtual const char16_t* CodecName() const = 0;
  DWORD IntProperty(const std::u16string& name, DWORD def) const;
  HRESULT OpenEncoder();

  CCritSec m_lock;
  CMediaType m_in, m_out;
  bool m_hasIn = false, m_hasOut = false;
  std::map<std::u16string, VARIANT> m_props;
  velkasfwriter::StreamEncoder m_encoder;
  std::deque<velkasfwriter::EncodedPacket> m_pending;
};

class CVideoEncoderDmo : public CEncoderDmo {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  explicit CVideoEncoderDmo(LPUNKNOWN outer) : CEncoderDmo(u"Windows Media Video 9 Encoder", outer) {}

 protected:
  HRESULT OutputType(DWORD index, CMediaType* mt) override;
  bool InputAccepted(const AM_MEDIA_TYPE& mt) const override;
  bool OutputAccepted(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) override;
  void Describe(velkasfwriter::StreamDesc* desc) const override;
  void Sizes(DWORD* input, DWORD* output) const override;
  const char16_t* CodecName() const override { return u"Windows Media Video 9"; }
};

class CAudioEncoderDmo : public CEncoderDmo {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  explicit CAudioEncoderDmo(LPUNKNOWN outer) : CEncoderDmo(u"Windows Media Audio Encoder", outer) {}

 protected:
  HRESULT OutputType(DWORD index, CMediaType* mt) override;
  bool InputAccepted(const AM_MEDIA_TYPE& mt) const override;
  bool OutputAccepted(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) override;
  void Describe(velkasfwriter::StreamDesc* desc) const override;
  void Sizes(DWORD* input, DWORD* output) const override;
  const char16_t* CodecName() const override { return u"Windows Media Audio 9.2"; }

 private:
  // The catalogue's formats for the input's rate, channels and bits:
  // constant bit rate, or quality types under "_VBRENABLED".
  std::vector<CMediaType> Formats();
};

}  // namespace velkwmdmo
