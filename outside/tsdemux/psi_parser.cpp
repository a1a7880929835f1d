/*
 * Turns samples of MPEG-2 sections into a list of programs with their map tables, which callers
 * read through the getters. CPsiInputPin::Receive passes each sample to ParseSections, which cuts
 * it into sections and hands them to TakePat or TakePmt. A new program list sends the PIDs gained
 * and lost back up to the connected pin, so that the map tables arrive as later sections.
 * m_receiveLock keeps parsing to one thread at a time, and m_tablesLock, taken inside it for short
 * stretches, guards the tables and the callback. Breaking the connection empties the tables.
 */
#include "psi_parser.h"

#include <algorithm>
#include <new>

namespace velktsdemux {

namespace {
// The demultiplexer's pin refuses a MapPID call with more PIDs than this.
constexpr size_t kPidsPerMapCall = 256;
}  // namespace

// ---------------------------------------------------------------------------
// Input pin

CPsiInputPin::CPsiInputPin(CVelkPsiParser* pFilter, CCritSec* pLock, HRESULT* phr)
    : CRenderedInputPin(NAME("PSI parser input"), pFilter, pLock, phr, u"Input") {}

CVelkPsiParser* CPsiInputPin::parser() { return static_cast<CVelkPsiParser*>(m_pFilter); }

HRESULT CPsiInputPin::CheckMediaType(const CMediaType* pmt) {
  return pmt && pmt->majortype == MEDIATYPE_MPEG2_SECTIONS ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Tables from another stream would not describe the next one.
HRESULT CPsiInputPin::BreakConnect() {
  // With m_hasPat cleared, the first PAT after a new connection counts as changed, so its map PIDs
  // are mapped on the new pin.
  parser()->ForgetTables();
  return CRenderedInputPin::BreakConnect();
}

STDMETHODIMP CPsiInputPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CRenderedInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  BYTE* data = nullptr;
  const long size = pSample->GetActualDataLength();
  if (SUCCEEDED(pSample->GetPointer(&data)) && data && size > 0) parser()->ParseSections(data, size_t(size));
  return S_OK;
}

// ---------------------------------------------------------------------------
// Filter

CUnknown* CALLBACK CVelkPsiParser::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CVelkPsiParser>(pUnk, phr);
}

CVelkPsiParser::CVelkPsiParser(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(NAME("Velkora PSI Parser"), pUnk, &m_lock, CLSID_VelkPsiParser, phr) {
  m_pInput = new (std::nothrow) CPsiInputPin(this, &m_lock, phr);
  if (!m_pInput && phr) *phr = E_OUTOFMEMORY;
}

CVelkPsiParser::~CVelkPsiParser() { delete m_pInput; }

STDMETHODIMP CVelkPsiParser::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IVelkPsiParser) return GetInterface(static_cast<IVelkPsiParser*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// A sample holds one section or several back to back.
void CVelkPsiParser::ParseSections(const uint8_t* data, size_t size) {
  CAutoLock stream(&m_receiveLock);
  bool changed = false;
  std::vector<ULONG> mapped, unmapped;
  // Three bytes are needed to read the length. A table id of 0xFF is stuffing, so no section
  // follows it.
  while (size >= 3 && data[0] != 0xFF) {
    // The 12-bit length counts the bytes after these three: 0xB0 0x0D gives 13, so the section
    // takes 16 bytes.
    const size_t total = 3 + ((size_t(data[1] & 0x0F) << 8) | data[2]);
    if (total > size) break;
    try {
      velkbits::PatTable pat;
      velkbits::PmtTable pmt;
      if (velkbits::ReadPat(data, total, &pat)) {
        // A table sent ahead of its time, not yet current, is passed over until it comes again as
        // current.
        if (pat.current) {
          CAutoLock tables(&m_tablesLock);
          changed |= TakePat(pat, &mapped, &unmapped);
        }
      } else if (velkbits::ReadPmt(data, total, &pmt)) {
        if (pmt.current) {
          CAutoLock tables(&m_tablesLock);
          changed |= TakePmt(pmt);
        }
      }
    } catch (...) {
      return;  // out of memory: the tables stay as they were
    }
    data += total;
    size -= total;
  }
  // Done after the loop, without m_tablesLock, since it calls into the other filter's pin.
  UpdateUpstreamMap(mapped, unmapped);
  if (!changed) return;
  VELK_PSI_CALLBACK_INFO cb;
  {
    // The copy lets the callback run without m_tablesLock, so the getters can be used meanwhile,
    // from other threads too, and show the new tables. m_receiveLock is still held, so no further
    // sections are parsed until it returns.
    CAutoLock tables(&m_tablesLock);
    cb = m_callback;
  }
  if (cb.pfnCallback) cb.pfnCallback(cb.pContext);
}

// Builds the new program list aside, collects the map PIDs that went and came, and then replaces
// the old list. With old PIDs 0x100 and 0x101 and new ones 0x101 and 0x102, 0x100 goes to unmapped
// and 0x102 to mapped.
bool CVelkPsiParser::TakePat(const velkbits::PatTable& pat, std::vector<ULONG>* mapped, std::vector<ULONG>* unmapped) {
  auto samePrograms = [&] {
    if (pat.programs.size() != m_programs.size()) return false;
    for (size_t i = 0; i < pat.programs.size(); i++)
      if (pat.programs[i].program_number != m_programs[i].pat.program_number ||
          pat.programs[i].pmt_pid != m_programs[i].pat.pmt_pid)
        return false;
    return true;
  };
  // The version alone does not settle it: another stream can carry the same number, so the stream
  // id and the programs, in order, are compared as well.
  if (m_hasPat && pat.version == m_pat.version && pat.ts_id == m_pat.ts_id && samePrograms()) return false;
  std::vector<Program> next;
  for (const velkbits::PatProgram& p : pat.programs) {
    Program prog;
    prog.pat = p;
    // A program whose map PID stays keeps its table.
    for (const Program& old : m_programs)
      if (old.pat.program_number == p.program_number && old.pat.pmt_pid == p.pmt_pid) prog = old;
    next.push_back(prog);
  }
  // Compared by PID and not by program number: a map PID shared by two programs stays mapped while
  // one of them remains. PID 0 is left out because unmapping it would stop the PAT itself.
  for (const Program& old : m_programs) {
    bool kept = std::any_of(next.begin(), next.end(), [&](const Program& n) { return n.pat.pmt_pid == old.pat.pmt_pid; });
    if (!kept && old.pat.pmt_pid != 0) unmapped->push_back(old.pat.pmt_pid);
  }
  for (const Program& n : next) {
    bool had = std::any_of(m_programs.begin(), m_programs.end(),
                           [&](const Program& o) { return o.pat.pmt_pid == n.pat.pmt_pid; });
    if ((!had || !m_hasPat) && n.pat.pmt_pid != 0) mapped->push_back(n.pat.pmt_pid);
  }
  m_pat = pat;
  m_hasPat = true;
  m_programs = std::move(next);
  return true;
}

// Stores the table at the program of its number. A repeat with the same version, PCR PID and
// streams returns false, so it does not set off the callback again.
bool CVelkPsiParser::TakePmt(const velkbits::PmtTable& pmt) {
  for (Program& p : m_programs) {
    if (p.pat.program_number != pmt.program_number) continue;
    if (p.has_pmt && p.pmt.version == pmt.version && p.pmt.pcr_pid == pmt.pcr_pid &&
        p.pmt.streams.size() == pmt.streams.size() &&
        std::equal(p.pmt.streams.begin(), p.pmt.streams.end(), pmt.streams.begin(),
                   [](const velkbits::PmtStream& a, const velkbits::PmtStream& b) { return a.stream_type == b.stream_type && a.pid == b.pid; }))
      return false;
    p.pmt = pmt;
    p.has_pmt = true;
    return true;
  }
  return false;  // not a program of the PAT
}

// The map PIDs go on the demultiplexer pin that feeds us, as sections.
void CVelkPsiParser::UpdateUpstreamMap(const std::vector<ULONG>& mapped, const std::vector<ULONG>& unmapped) {
  if (mapped.empty() && unmapped.empty()) return;
  IPin* peer = m_pInput->GetConnected();
  if (!peer) return;
  IMPEG2PIDMap* map = nullptr;
  if (FAILED(peer->QueryInterface(IID_IMPEG2PIDMap, reinterpret_cast<void**>(&map))) || !map) return;
  // Unmapping comes first to make room, since the pin's map holds a limited number of entries.
  for (ULONG pid : unmapped) {
    if (pid != 0) map->UnmapPID(1, &pid);
  }
  // A map call takes a bounded number of PIDs: a PAT with more programs
  // goes in pieces, as many as the pin holds (the first in PAT order).
  for (size_t at = 0; at < mapped.size(); at += kPidsPerMapCall) {
    const ULONG n = ULONG(std::min(kPidsPerMapCall, mapped.size() - at));
    if (map->MapPID(n, const_cast<ULONG*>(mapped.data() + at), MEDIA_MPEG2_PSI) != S_OK) break;
  }
  map->Release();
}

void CVelkPsiParser::ForgetTables() {
  CAutoLock tables(&m_tablesLock);
  m_hasPat = false;
  m_pat = velkbits::PatTable();
  m_programs.clear();
}

// The caller holds m_tablesLock for as long as it uses the result, which points into m_programs.
const CVelkPsiParser::Program* CVelkPsiParser::FindProgram(WORD programNumber) const {
  for (const Program& p : m_programs)
    if (p.pat.program_number == programNumber) return &p;
  return nullptr;
}

// ---------------------------------------------------------------------------
// IVelkPsiParser

STDMETHODIMP CVelkPsiParser::GetTransportStreamId(WORD* pTsId) {
  if (!pTsId) return E_POINTER;
  CAutoLock tables(&m_tablesLock);
  if (!m_hasPat) return E_FAIL;
  *pTsId = m_pat.ts_id;
  return S_OK;
}

STDMETHODIMP CVelkPsiParser::GetPatVersion(BYTE* pVersion) {
  if (!pVersion) return E_POINTER;
  CAutoLock tables(&m_tablesLock);
  if (!m_hasPat) return E_FAIL;
  *pVersion = m_pat.version;
  return S_OK;
}

STDMETHODIMP CVelkPsiParser::GetProgramCount(DWORD* pCount) {
  if (!pCount) return E_POINTER;
  CAutoLock tables(&m_tablesLock);
  *pCount = DWORD(m_programs.size());
  return S_OK;
}

// The index follows the PAT's order and may go out of range between calls when a new PAT arrives.
STDMETHODIMP CVelkPsiParser::GetProgramNumber(DWORD index, WORD* pProgramNumber) {
  if (!pProgramNumber) return E_POINTER;
  CAutoLock tables(&m_tablesLock);
  if (index >= m_programs.size()) return E_INVALIDARG;
  *pProgramNumber = m_programs[index].pat.program_number;
  return S_OK;
}

STDMETHODIMP CVelkPsiParser::GetProgramMapPid(DWORD index, WORD* pPid) {
  if (!pPid) return E_POINTER;
  CAutoLock tables(&m_tablesLock);
  if (index >= m_programs.size()) return E_INVALIDARG;
  *pPid = m_programs[index].pat.pmt_pid;
  return S_OK;
}

STDMETHODIMP CVelkPsiParser::FindProgramMapPid(WORD programNumber, WORD* pPid) {
  if (!pPid) return E_POINTER;
  CAutoLock tables(&m_tablesLock);
  const Program* p = FindProgram(programNumber);
  if (!p) return E_INVALIDARG;
  *pPid = p->pat.pmt_pid;
  return S_OK;
}

STDMETHODIMP CVelkPsiParser::GetPmtVersion(WORD programNumber, BYTE* pVersion) {
  if (!pVersion) return E_POINTER;
  CAutoLock tables(&m_tablesLock);
  const Program* p = FindProgram(programNumber);
  if (!p) return E_INVALIDARG;
  // The program is known but its map table has not come, which is told apart from an unknown
  // program number.
  if (!p->has_pmt) return E_FAIL;
  *pVersion = p->pmt.version;
  return S_OK;
}

// A program whose map table has not come yet has no streams.
STDMETHODIMP CVelkPsiParser::GetStreamCount(WORD programNumber, DWORD* pCount) {
  if (!pCount) return E_POINTER;
  CAutoLock tables(&m_tablesLock);
  const Program* p = FindProgram(programNumber);
  if (!p) return E_INVALIDARG;
  *pCount = p->has_pmt ? DWORD(p->pmt.streams.size()) : 0;
  return S_OK;
}

// Before the map table comes every index is refused, in line with the count of 0 from
// GetStreamCount.
STDMETHODIMP CVelkPsiParser::GetStreamType(WORD programNumber, DWORD index, BYTE* pStreamType) {
  if (!pStreamType) return E_POINTER;
  CAutoLock tables(&m_tablesLock);
  const Program* p = FindProgram(programNumber);
  if (!p || !p->has_pmt || index >= p->pmt.streams.size()) return E_INVALIDARG;
  *pStreamType = p->pmt.streams[index].stream_type;
  return S_OK;
}

STDMETHODIMP CVelkPsiParser::GetStreamPid(WORD programNumber, DWORD index, WORD* pPid) {
  if (!pPid) return E_POINTER;
  CAutoLock tables(&m_tablesLock);
  const Program* p = FindProgram(programNumber);
  if (!p || !p->has_pmt || index >= p->pmt.streams.size()) return E_INVALIDARG;
  *pPid = p->pmt.streams[index].pid;
  return S_OK;
}

STDMETHODIMP CVelkPsiParser::GetPcrPid(WORD programNumber, WORD* pPid) {
  if (!pPid) return E_POINTER;
  CAutoLock tables(&m_tablesLock);
  const Program* p = FindProgram(programNumber);
  if (!p) return E_INVALIDARG;
  if (!p->has_pmt) return E_FAIL;
  *pPid = p->pmt.pcr_pid;
  return S_OK;
}

// An info with a null pfnCallback turns the notification off. Function and context change together
// under the lock, so ParseSections never pairs an old one with a new one.
STDMETHODIMP CVelkPsiParser::SetCallback(const VELK_PSI_CALLBACK_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  CAutoLock tables(&m_tablesLock);
  m_callback = *pInfo;
  return S_OK;
}

}  // namespace velktsdemux
