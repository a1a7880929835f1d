// The system device enumerator: the filters registered in a category, as
// device monikers.
#include "dshow/device_moniker.h"
#include "uuids.h"
#include "velk_com.h"

namespace velk::dshow {

namespace {

class SystemDeviceEnum final : public ICreateDevEnum, public com::RefCounted {
 public:
  VELK_COM_IUNKNOWN(ICreateDevEnum)

  STDMETHODIMP CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD /*flags*/) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::vector<com::Ref<IMoniker>> items = category_monikers(category);
    if (items.empty()) return S_FALSE;
    return create_moniker_enum(items, out);
  }

 private:
};

const VelkPlatformClass registrar(CLSID_SystemDeviceEnum, &com::create_object<SystemDeviceEnum>);

}  // namespace

HRESULT create_system_device_enum(ICreateDevEnum** out) {
  return com::create_object<SystemDeviceEnum>(nullptr, IID_ICreateDevEnum, reinterpret_cast<void**>(out));
}

}  // namespace velk::dshow
