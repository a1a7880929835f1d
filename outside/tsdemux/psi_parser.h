// The PSI parser: a sink for the sections a demultiplexer pin delivers. It
// reads the program association table, maps each program's map PID on the
// pin it is connected to, keeps the program map tables, and calls the
// registered callback when they change. The tables outlive Stop, so a
// graph restarted by the callback's owner still finds them.
#pragma once

#include <vector>

#include "bdaiface.h"
#include "streams.h"
#include "ts_parse.h"
#include "velk_mpeg2demux.h"

namespace velktsdemux {

class CVelkPsiParser;

class CPsiInputPin : public CRenderedInputPin {
 public:
  CPsiInputPin(CVelkPsiParser* pFilter, CCritSec* pLock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT BreakConnect() override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;

 private:
  CVelkPsiParser* parser();
};

class CVelkPsiParser : public CBaseFilter, public IVelkPsiParser {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
  friend CUnknown* velk::CreateFilterInstance<CVelkPsiParser>(LPUNKNOWN, HRESULT*);
  ~CVelkPsiParser() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pInput : nullptr; }

  // IVelkPsiParser
  STDMETHODIMP GetTransportStreamId(WORD* pTsId) override;
  STDMETHODIMP GetPatVersion(BYTE* pVersion) override;
  STDMETHODIMP GetProgramCount(DWORD* pCount) override;
  STDMETHODIMP GetProgramNumber(DWORD index, WORD* pProgramNumber) override;
  STDMETHODIMP GetProgramMapPid(DWORD index, WORD* pPid) override;
  STDMETHODIMP FindProgramMapPid(WORD programNumber, WORD* pPid) override;
  STDMETHODIMP GetPmtVersion(WORD programNumber, BYTE* pVersion) override;
  STDMETHODIMP GetStreamCount(WORD programNumber, DWORD* pCount) override;
  STDMETHODIMP GetStreamType(WORD programNumber, DWORD index, BYTE* pStreamType) override;
  STDMETHODIMP GetStreamPid(WORD programNumber, DWORD index, WORD* pPid) override;
  STDMETHODIMP GetPcrPid(WORD programNumber, WORD* pPid) override;
  STDMETHODIMP SetCallback(const VELK_PSI_CALLBACK_INFO* pInfo) override;

  // From the input pin.
  void ParseSections(const uint8_t* data, size_t size);
  void ForgetTables();

 private:
  CVelkPsiParser(LPUNKNOWN pUnk, HRESULT* phr);

  struct Program {
    velkbits::PatProgram pat;
    bool has_pmt = false;
    velkbits::PmtTable pmt;
  };
  // Both under the tables lock; false when nothing changed.
  bool TakePat(const velkbits::PatTable& pat, std::vector<ULONG>* mapped, std::vector<ULONG>* unmapped);
  bool TakePmt(const velkbits::PmtTable& pmt);
  const Program* FindProgram(WORD programNumber) const;
  void UpdateUpstreamMap(const std::vector<ULONG>& mapped, const std::vector<ULONG>& unmapped);

  CCritSec m_lock;
  CCritSec m_receiveLock;
  CCritSec m_tablesLock;
  CPsiInputPin* m_pInput = nullptr;

  bool m_hasPat = false;
  velkbits::PatTable m_pat;
  std::vector<Program> m_programs;  // PAT order
  VELK_PSI_CALLBACK_INFO m_callback{};
};

}  // namespace velktsdemux
