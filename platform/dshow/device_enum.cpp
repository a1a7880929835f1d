// The system device enumerator: the filters registered in a category, as
// device monikers.
#include "devices/card_monikers.h"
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
    // The data file's cards come first, in file order, then the filters
    // registered in the category.
    std::vector<com::Ref<IMoniker>> items = devices::card_monikers(category);
    for (com::Ref<IMoniker>& m : category_monikers(category)) items.push_back(std::move(m));
    if (items.empty()) return S_FALSE;
    return create_moniker_enum(items, out);
  }

};

const VelkPlatformClass registrar(CLSID_SystemDeviceEnum, &com::create_object<SystemDeviceEnum>);

}  // namespace

HRESULT create_system_device_enum(ICreateDevEnum** out) {
  return com::create_object<SystemDeviceEnum>(nullptr, IID_ICreateDevEnum, reinterpret_cast<void**>(out));
}

}  // namespace velk::dshow
