// The BDA tuner's topology: one control node (input pin 0 to output pin 1,
// and back) whose signal statistics follow the channel's signal.
#include <new>

#include "driver.h"

namespace velkcards {

namespace {

// The presence of the signal is fixed when GetControlNode makes the node. A client that wants to
// see a later change has to ask for a new node.
class CSignalNode final : public IBDA_SignalStatistics {
 public:
  explicit CSignalNode(bool present) : m_present(present) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IBDA_SignalStatistics) {
      *ppv = static_cast<IBDA_SignalStatistics*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  // The count starts at 1 for the client that receives the node. The new count is kept in a local
  // because the object may be gone by the return.
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP put_SignalStrength(LONG) override { return E_NOTIMPL; }
  // The statistics have two states: -30 and quality 100 with a signal, -100 and quality 0 without.
  STDMETHODIMP get_SignalStrength(LONG* v) override { return Out(v, m_present ? -30 : -100); }
  STDMETHODIMP put_SignalQuality(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_SignalQuality(LONG* v) override { return Out(v, m_present ? 100 : 0); }
  STDMETHODIMP put_SignalPresent(BOOLEAN) override { return E_NOTIMPL; }
  // The type is spelled out because BOOLEAN* and bool would give the template two different types
  // for T.
  STDMETHODIMP get_SignalPresent(BOOLEAN* v) override { return Out<BOOLEAN>(v, m_present); }
  STDMETHODIMP put_SignalLocked(BOOLEAN) override { return E_NOTIMPL; }
  STDMETHODIMP get_SignalLocked(BOOLEAN* v) override { return Out<BOOLEAN>(v, m_present); }
  // A sample time is accepted but not kept; reading it back gives 100.
  STDMETHODIMP put_SampleTime(LONG) override { return S_OK; }
  STDMETHODIMP get_SampleTime(LONG* v) override { return Out(v, 100); }

 private:
  ~CSignalNode() = default;
  template <class T>
  static HRESULT Out(T* p, T v) {
    if (!p) return E_POINTER;
    *p = v;
    return S_OK;
  }
  std::atomic<ULONG> m_refs{1};
  bool m_present;
};

}  // namespace

// The count is the full number whatever max is, so a client can call with max 0 first and then
// bring an array. The other list methods here work the same way.
STDMETHODIMP CCaptureFilter::GetNodeTypes(ULONG* count, ULONG max, ULONG types[]) {
  if (!count) return E_POINTER;
  *count = 1;
  if (max >= 1 && types) types[0] = 0;
  return S_OK;
}

STDMETHODIMP CCaptureFilter::GetNodeDescriptors(ULONG* count, ULONG max, BDANODE_DESCRIPTOR descriptors[]) {
  if (!count) return E_POINTER;
  *count = 1;
  if (max >= 1 && descriptors) descriptors[0] = BDANODE_DESCRIPTOR{0, GUID_NULL, GUID_NULL};
  return S_OK;
}

STDMETHODIMP CCaptureFilter::GetNodeInterfaces(ULONG node, ULONG* count, ULONG max, GUID interfaces[]) {
  if (!count) return E_POINTER;
  if (node != 0) return E_INVALIDARG;
  *count = 1;
  if (max >= 1 && interfaces) interfaces[0] = IID_IBDA_SignalStatistics;
  return S_OK;
}

STDMETHODIMP CCaptureFilter::GetPinTypes(ULONG* count, ULONG max, ULONG types[]) {
  if (!count) return E_POINTER;
  *count = 2;
  // With max 1 only type 0 is written, while the count still says 2.
  for (ULONG i = 0; i < 2 && i < max && types; ++i) types[i] = i;
  return S_OK;
}

STDMETHODIMP CCaptureFilter::GetTemplateConnections(ULONG* count, ULONG max, BDA_TEMPLATE_CONNECTION connections[]) {
  if (!count) return E_POINTER;
  *count = 1;
  // BDA uses node type -1 for a pin of the filter itself, so this joins a filter pin to node type
  // 0.
  if (max >= 1 && connections) connections[0] = BDA_TEMPLATE_CONNECTION{ULONG(-1), 0, 0, 1};
  return S_OK;
}

STDMETHODIMP CCaptureFilter::GetControlNode(ULONG in, ULONG out, ULONG type, IUnknown** node) {
  if (!node) return E_POINTER;
  *node = nullptr;
  if (m_binding.fails("GetControlNode")) return E_FAIL;
  // The pin pairs 0 to 1 and 1 to 0 lead to the same kind of node; a pair such as 0 to 0 is
  // refused.
  if (type != 0 || !((in == 0 && out == 1) || (in == 1 && out == 0))) return E_INVALIDARG;
  auto* n = new (std::nothrow) CSignalNode(m_binding.live_signal().present);
  if (!n) return E_OUTOFMEMORY;
  *node = n;
  return S_OK;
}

}  // namespace velkcards
