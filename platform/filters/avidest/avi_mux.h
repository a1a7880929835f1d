// AVI Mux: any number of video (VIDEOINFOHEADER) and audio (WAVEFORMATEX)
// inputs into one AVI 1.0 byte stream. The output delivers the file's
// bytes as samples whose start times are their byte positions; the header
// goes first as a placeholder and again, complete, at position 0 when the
// file ends, after the 'idx1' index.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "avi_format.h"
#include "streams.h"
#include "velk_comptr.h"

namespace velkavidest {

class CAviMux;

class CMuxInputPin : public CBaseInputPin {
 public:
  CMuxInputPin(CAviMux* pMux, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, int index);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override { return AMGetWideString(Name(), Id); }
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  int Index() const { return m_index; }

 private:
  CAviMux* m_pMux;
  int m_index;
};

class CMuxOutputPin : public CBaseOutputPin {
 public:
  CMuxOutputPin(CAviMux* pMux, CCritSec* pLock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override { return AMGetWideString(Name(), Id); }
};

class CAviMux : public CBaseFilter, public IConfigAviMux, public IConfigInterleaving {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CAviMux>(LPUNKNOWN, HRESULT*);
  ~CAviMux() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // Pin 0 is the output, then the inputs in the order they appeared.
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  // Pause from stopped starts a new file; Stop ends it when the inputs
  // have not (through the downstream pin's IStream).
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;

  // IConfigAviMux
  STDMETHODIMP SetMasterStream(LONG iStream) override;
  STDMETHODIMP GetMasterStream(LONG* pStream) override;
  STDMETHODIMP SetOutputCompatibilityIndex(BOOL fOldIndex) override;
  STDMETHODIMP GetOutputCompatibilityIndex(BOOL* pfOldIndex) override;

  // IConfigInterleaving
  STDMETHODIMP put_Mode(InterleavingMode mode) override;
  STDMETHODIMP get_Mode(InterleavingMode* pMode) override;
  STDMETHODIMP put_Interleaving(const REFERENCE_TIME* prtInterleave, const REFERENCE_TIME* prtPreroll) override;
  STDMETHODIMP get_Interleaving(REFERENCE_TIME* prtInterleave, REFERENCE_TIME* prtPreroll) override;

 private:
  friend class CMuxInputPin;
  CAviMux(LPUNKNOWN pUnk, HRESULT* phr);

  // A chunk waiting for its turn in the file.
  struct Pending {
    REFERENCE_TIME time = 0;
    bool key = false;
    DWORD length = 0;
    std::vector<BYTE> chunk;
  };
  // A connected input during a run.
  struct Stream {
    CMuxInputPin* pin = nullptr;
    AviStream desc;
    DWORD ckid = 0;
    bool key_always = false;
    REFERENCE_TIME avg_time_per_frame = 0;
    WORD block_align = 1;
    DWORD bytes_per_sec = 1;
    DWORD chunks = 0;
    ULONGLONG bytes = 0;
    bool eos = false;
    REFERENCE_TIME last_time = 0;
    std::deque<Pending> queue;
    ULONGLONG queued_bytes = 0;
  };
  // Puts bytes at a file position.
  using Writer = std::function<HRESULT(ULONGLONG, const std::vector<BYTE>&)>;

  // Adds an unconnected input pin (filter lock held).
  HRESULT AddInputPin();
  // Streams from the connected inputs, the file restarted (receive lock held).
  void StartFile();
  Stream* StreamOf(CMuxInputPin* pPin);
  HRESULT WriteSample(CMuxInputPin* pPin, IMediaSample* pSample);
  HRESULT InputEnded(CMuxInputPin* pPin);
  // The header as the counts stand.
  std::vector<BYTE> Header(DWORD movi_end, DWORD file_end);
  // Writes the queued chunks in time order while every open stream has
  // one queued (all: until none is left).
  HRESULT Drain(const Writer& write, bool all);
  // Writes what is queued, the index and the final header.
  HRESULT FinishFile(const Writer& write);
  // Bytes at a file position as output samples.
  HRESULT Deliver(ULONGLONG position, const std::vector<BYTE>& bytes);
  // The downstream pin's IStream, when it has one.
  CComPtr<IStream> PeerStream();
  // Bytes at a file position through the downstream pin's IStream.
  HRESULT WriteToStream(IStream* pStream, ULONGLONG position, const std::vector<BYTE>& bytes);

  CCritSec m_csFilter;
  CCritSec m_csReceive;
  CMuxOutputPin* m_pOutput = nullptr;
  std::vector<CMuxInputPin*> m_inputs;

  // The file of this run (receive lock).
  std::vector<Stream> m_streams;
  std::vector<AviIndexEntry> m_index;
  ULONGLONG m_position = 0;
  ULONGLONG m_queued = 0;  // bytes of the queued chunks
  size_t m_pending = 0;    // queued chunks
  const Writer m_deliver;  // through output samples
  DWORD m_headerLength = 0;
  bool m_fileOpen = false;
  bool m_headerWritten = false;
  bool m_finished = false;

  // Settings (filter lock).
  LONG m_masterStream = -1;
  BOOL m_oldIndex = TRUE;
  InterleavingMode m_mode = INTERLEAVE_CAPTURE;
  REFERENCE_TIME m_interleave = 10000000;
  REFERENCE_TIME m_preroll = 0;
};

}  // namespace velkavidest
