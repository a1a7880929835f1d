// The system device enumerator: the filters registered in a category, as
// device monikers. The platform setting [Renderers] Hide= (DirectSound,
// WaveOut, or the renderers' names, comma-separated) leaves those audio
// renderers out of the audio renderer category.
#include <string>

#include "core/settings.h"
#include "devices/card_monikers.h"
#include "dshow/device_moniker.h"
#include "uuids.h"
#include "velk_com.h"

namespace velk::dshow {

namespace {

// Whether the setting names the audio renderer called `name`.
bool HiddenAudioRenderer(const std::u16string& name) {
  const std::vector<std::string> hidden = velk::platform_setting_list("Renderers", "Hide");
  if (hidden.empty()) return false;
  std::string full(name.begin(), name.end());
  for (char& c : full) c = char(toupper((unsigned char)c));
  for (const std::string& item : hidden)
    if (item == full || "DEFAULT " + item + " DEVICE" == full) return true;
  return false;
}

std::u16string FriendlyName(IMoniker* m) {
  IPropertyBag* bag = nullptr;
  if (FAILED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))) || !bag)
    return u"";
  VARIANT v;
  VariantInit(&v);
  std::u16string name;
  if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal) name = v.bstrVal;
  VariantClear(&v);
  bag->Release();
  return name;
}

class SystemDeviceEnum final : public ICreateDevEnum, public com::RefCounted {
 public:
  VELK_COM_IUNKNOWN(ICreateDevEnum)

  STDMETHODIMP CreateClassEnumerator(REFCLSID category, IEnumMoniker** out, DWORD /*flags*/) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The data file's cards come first, in file order, then the filters
    // registered in the category.
    std::vector<com::Ref<IMoniker>> items = devices::card_monikers(category);
    const bool audio = category == CLSID_AudioRendererCategory;
    for (com::Ref<IMoniker>& m : category_monikers(category)) {
      if (audio && HiddenAudioRenderer(FriendlyName(m.get()))) continue;
      items.push_back(std::move(m));
    }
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
