// The system filters around the BDA devices: a network provider whose one
// output feeds the tuner (no tuning takes place), and the transport
// information filter, which takes the demultiplexer's tables and keeps
// nothing.
#include <new>

#include "pins.h"

namespace velkcards {

namespace {

class CNetworkProvider : public CBaseFilter {
 public:
  CNetworkProvider(LPUNKNOWN unk, HRESULT* phr)
      : CBaseFilter(u"Network provider", unk, &m_lock, CLSID_DVBTNetworkProvider, phr) {
    HRESULT hr = S_OK;
    m_out = new CTokenOutPin(&hr, this, &m_lock, u"Antenna Out", MEDIATYPE_Stream);
    if (phr && FAILED(hr)) *phr = hr;
  }
  ~CNetworkProvider() override { delete m_out; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_out : nullptr; }

 private:
  CCritSec m_lock;
  CTokenOutPin* m_out = nullptr;
};

class CTransportInfo : public CBaseFilter {
 public:
  CTransportInfo(LPUNKNOWN unk, HRESULT* phr)
      : CBaseFilter(u"Transport information", unk, &m_lock, CLSID_VelkTransportInfo, phr) {
    HRESULT hr = S_OK;
    m_in = new CConnectorPin(&hr, this, &m_lock, u"Input", GUID_NULL);
    if (phr && FAILED(hr)) *phr = hr;
  }
  ~CTransportInfo() override { delete m_in; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_in : nullptr; }

 private:
  CCritSec m_lock;
  CConnectorPin* m_in = nullptr;
};

template <class T>
CUnknown* create(LPUNKNOWN unk, HRESULT* phr) {
  auto* f = new (std::nothrow) T(unk, phr);
  if (!f && phr) *phr = E_OUTOFMEMORY;
  return f;
}

}  // namespace

CUnknown* WINAPI CreateNetworkProvider(LPUNKNOWN unk, HRESULT* phr) { return create<CNetworkProvider>(unk, phr); }
CUnknown* WINAPI CreateTransportInfo(LPUNKNOWN unk, HRESULT* phr) { return create<CTransportInfo>(unk, phr); }

}  // namespace velkcards
