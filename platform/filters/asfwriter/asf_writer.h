// WM ASF Writer: configured with a Windows Media profile, one input pin per
// profile stream; encodes what arrives and writes an ASF file (the name
// through IFileSinkFilter2). The file is created when the filter leaves the
// stopped state and finished when every connected input has ended, or at
// Stop.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "asf_encoder.h"
#include "asf_file.h"
#include "asf_profile.h"
#include "dshowasf.h"
#include "streams.h"
#include "velk_comptr.h"

namespace velkasfwriter {

class CWMAsfWriter;

class CAsfInputPin : public CBaseInputPin {
 public:
  CAsfInputPin(CWMAsfWriter* pFilter, CCritSec* pLock, HRESULT* phr, const StreamDesc& desc);

  // Codec video: uncompressed pictures of the stream's size; codec audio:
  // 16-bit PCM at its rate and channel count; raw video and PCM: exactly
  // the stream's own format.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override { return AMGetWideString(Name(), Id); }
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

  const StreamDesc& Desc() const { return m_desc; }

 private:
  friend class CWMAsfWriter;
  CWMAsfWriter* Writer();
  // Run state, under m_csStream.
  HRESULT StartRun(int fileIndex);
  HRESULT FinishInput();

  StreamDesc m_desc;
  CCritSec m_csStream;
  StreamEncoder m_encoder;
  int m_fileIndex = -1;  // index in the file of this run; -1: not in it
  bool m_ended = false;
};

class CWMAsfWriter : public CBaseFilter, public IConfigAsfWriter, public IFileSinkFilter2, public IAMFilterMiscFlags {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CWMAsfWriter>(LPUNKNOWN, HRESULT*);
  ~CWMAsfWriter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP Stop() override;

  // IConfigAsfWriter
  STDMETHODIMP ConfigureFilterUsingProfileId(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetCurrentProfileId(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP ConfigureFilterUsingProfileGuid(REFGUID) override { return E_NOTIMPL; }
  STDMETHODIMP GetCurrentProfileGuid(GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP ConfigureFilterUsingProfile(IWMProfile* pProfile) override;
  STDMETHODIMP GetCurrentProfile(IWMProfile** ppProfile) override;
  STDMETHODIMP SetIndexMode(BOOL bIndexFile) override;
  STDMETHODIMP GetIndexMode(BOOL* pbIndexFile) override;

  // IFileSinkFilter2
  STDMETHODIMP SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP SetMode(DWORD dwFlags) override;
  STDMETHODIMP GetMode(DWORD* pdwFlags) override;

  // IAMFilterMiscFlags: a renderer, so the graph waits for its EC_COMPLETE.
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

 private:
  friend class CAsfInputPin;
  CWMAsfWriter(LPUNKNOWN pUnk, HRESULT* phr);

  // Opens the file of a run with the connected inputs (filter lock held).
  HRESULT StartFile();
  // Finishes every input and the file (filter lock held).
  HRESULT FinishFile();
  // From the inputs, under their stream lock.
  HRESULT AddPacket(int fileIndex, EncodedPacket&& packet);
  HRESULT InputEnded(CAsfInputPin* pPin);
  void ReportError(HRESULT hr);
  // EC_COMPLETE once per run, when every connected input has ended and
  // the filter runs.
  void CheckComplete();
  void DeletePins();

  CCritSec m_csFilter;
  CCritSec m_csFile;  // the file and the run's counters
  std::vector<CAsfInputPin*> m_pins;
  std::vector<CAsfInputPin*> m_retired;  // pins of earlier profiles
  CComPtr<IWMProfile> m_profile;
  std::u16string m_name;
  DWORD m_mode = 0;
  BOOL m_index = TRUE;

  // This run (m_csFile).
  AsfFile m_file;
  HRESULT m_hrFile = S_OK;     // first failure writing the file
  int m_inputs = 0;            // connected inputs in the file
  int m_inputsEnded = 0;
  bool m_errorReported = false;
  bool m_completeSent = false;
};

}  // namespace velkasfwriter
