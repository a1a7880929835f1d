// Monikers of the data file's devices: an in-memory property bag with
// "FriendlyName", "DevicePath" and "CLSID", bound to the card driver
// filters. Property-bag, name and bind failures come from the data file.
#include "devices/card_monikers.h"

#include "combaseapi.h"
#include "core/text.h"
#include "debugapi.h"
#include "dshow/device_moniker.h"
#include "ksmedia.h"
#include "oleauto.h"
#include "uuids.h"
#include "velk_cards.h"

namespace velk::devices {

namespace {

using cards::Device;

// Reads the data file again for each call, so a changed file (a card
// plugged in or out) is seen at once.
bool device_fails(const Device& d, const char* call) {
  // When the file cannot be loaded no failure is simulated, and the caller goes on with the device
  // data it already holds.
  cards::CardSet set;
  std::string error;
  if (!cards::load_card_file(&set, &error)) return false;
  // Both numbers were taken from an earlier reading of the file, so they are checked against the
  // lists just read. A device of card 2 in a file that now has two cards passes this test as false
  // and goes on to the next one.
  if (d.card >= 0 && d.card < static_cast<int>(set.cards.size())) return cards::should_fail(set.cards[d.card], call);
  if (d.other >= 0 && d.other < static_cast<int>(set.others.size()))
    return cards::should_fail(set.others[d.other], call);
  return false;
}

// The bag answers from its own copies of the device and filter class, as they were when the
// moniker was made. Only the failure switches are looked up again on each read.
class CardPropertyBag final : public IPropertyBag, public com::RefCounted {
 public:
  CardPropertyBag(Device d, CLSID clsid) : d_(std::move(d)), clsid_(clsid) {}

  VELK_COM_IUNKNOWN(IPropertyBag)

  STDMETHODIMP Read(LPCOLESTR name, VARIANT* var, IErrorLog* /*log*/) override {
    if (!name || !var) return E_POINTER;
    std::u16string key(name);
    std::u16string value;
    // Names are matched without regard to case; an unknown name gives E_INVALIDARG below.
    if (iequals(key, u"FriendlyName")) {
      if (device_fails(d_, "FriendlyName")) return E_FAIL;
      value = to_utf16(d_.friendly_name);
    } else if (iequals(key, u"DevicePath")) {
      // A device without a path fails here instead of giving an empty string. load_binding takes
      // that as "no path" and looks for the device by its friendly name.
      if (device_fails(d_, "DevicePath") || d_.path.empty()) return E_FAIL;
      value = to_utf16(d_.path);
    } else if (iequals(key, u"CLSID")) {
      // The text form of a GUID has 38 characters and a terminator, so 64 is enough.
      OLECHAR text[64] = {};
      StringFromGUID2(clsid_, text, 64);
      value = text;
    } else {
      return E_INVALIDARG;
    }
    // The caller may leave the type open or ask for a string; no conversion to other types is
    // made.
    if (var->vt != VT_EMPTY && var->vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    BSTR b = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    if (!b) return E_OUTOFMEMORY;
    // The new string belongs to the caller, who frees it with VariantClear, as read_text does.
    var->vt = VT_BSTR;
    var->bstrVal = b;
    return S_OK;
  }
  STDMETHODIMP Write(LPCOLESTR, VARIANT*) override { return E_ACCESSDENIED; }

 private:
  Device d_;
  CLSID clsid_;
};

class CardMoniker final : public dshow::MonikerBase {
 public:
  CardMoniker(Device d, CLSID clsid) : d_(std::move(d)), clsid_(clsid) {}

  // Creates the driver filter and loads it from the bag, which tells it
  // which device it is.
  STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (device_fails(d_, "BindToObject")) return E_FAIL;
    com::Ref<IUnknown> obj;
    // Only IUnknown is asked for at first. The capture filter shows its device interfaces after
    // Load, so asking for riid here could fail for an interface that exists later.
    HRESULT hr = CoCreateInstance(clsid_, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.put_void());
    if (FAILED(hr)) return hr;
    com::Ref<IPersistPropertyBag> persist = obj.as<IPersistPropertyBag>();
    if (!persist) return obj->QueryInterface(riid, ppv);  // a filter the device does not configure
    com::Ref<IPropertyBag> bag = com::Ref<IPropertyBag>::adopt(new (std::nothrow) CardPropertyBag(d_, clsid_));
    if (!bag) return E_OUTOFMEMORY;
    hr = persist->Load(bag.get(), nullptr);
    // On failure *ppv is still null, and obj drops the filter when it goes out of scope.
    if (FAILED(hr)) return hr;
    return obj->QueryInterface(riid, ppv);
  }
  STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The comparison is exact: even IUnknown is refused as the storage interface.
    if (riid != IID_IPropertyBag) return E_NOINTERFACE;
    if (device_fails(d_, "PropertyBag")) return E_FAIL;
    auto* bag = new (std::nothrow) CardPropertyBag(d_, clsid_);
    if (!bag) return E_OUTOFMEMORY;
    *ppv = static_cast<IPropertyBag*>(bag);
    // There is no AddRef, since the caller takes over the reference the new bag starts with.
    return S_OK;
  }

 private:
  // The path names the device, or the friendly name when there is no path. A path PCI\ABC gives
  // @device:pnp:pci\abc.
  std::u16string display_name() const override {
    std::string p = d_.path.empty() ? d_.friendly_name : d_.path;
    return u"@device:pnp:" + lower(to_utf16(p));
  }

  Device d_;
  CLSID clsid_;
};

// *role is written only when the result is true, so the caller must test the result before using
// it.
bool role_of(REFCLSID category, Device::Role* role) {
  if (category == CLSID_VideoInputDeviceCategory)
    *role = Device::Role::Capture;
  else if (category == AM_KSCATEGORY_CROSSBAR)
    *role = Device::Role::Crossbar;
  else if (category == CLSID_AudioInputDeviceCategory)
    *role = Device::Role::Audio;
  else if (category == KSCATEGORY_ENCODER)
    *role = Device::Role::Encoder;
  else if (category == KSCATEGORY_BDA_NETWORK_TUNER)
    *role = Device::Role::BdaTuner;
  else if (category == KSCATEGORY_BDA_RECEIVER_COMPONENT)
    *role = Device::Role::BdaReceiver;
  else if (category == KSCATEGORY_BDA_TRANSPORT_INFORMATION)
    *role = Device::Role::TransportInfo;
  else
    return false;
  return true;
}

// The class chosen here has to agree with the role test in CCaptureFilter::Load, which refuses a
// device whose role does not fit the filter's class. Roles not listed go to the filter for devices
// that are not cards.
CLSID class_of(const Device& d) {
  switch (d.role) {
    case Device::Role::Capture:
      return CLSID_VelkCardCapture;
    case Device::Role::Crossbar:
      return CLSID_VelkCardCrossbar;
    case Device::Role::Audio:
      return CLSID_VelkCardAudio;
    case Device::Role::Encoder:
      return CLSID_VelkCardEncoder;
    case Device::Role::BdaTuner:
      return CLSID_VelkCardTuner;
    case Device::Role::BdaReceiver:
      return CLSID_VelkCardReceiver;
    case Device::Role::TransportInfo:
      return CLSID_VelkTransportInfo;
    default:
      return CLSID_VelkOtherCapture;
  }
}

}  // namespace

std::vector<com::Ref<IMoniker>> card_monikers(REFCLSID category) {
  std::vector<com::Ref<IMoniker>> out;
  Device::Role role;
  if (!role_of(category, &role)) return out;
  cards::CardSet set;
  std::string error;
  if (!cards::load_card_file(&set, &error)) {
    // The caller sees only an empty list; the reason goes to the debugger output.
    OutputDebugStringA(("velk cards: " + cards::card_file_path() + ": " + error + "\n").c_str());
    return out;
  }
  for (const Device& d : set.devices(role)) {
    // The class follows the device's own role, not the role asked for, because the list of a role
    // can also hold devices that are not cards.
    auto* m = new (std::nothrow) CardMoniker(d, class_of(d));
    // If memory runs out for one moniker, that device is left out and the loop goes on.
    if (m) out.push_back(com::Ref<IMoniker>::adopt(m));
  }
  return out;
}

}  // namespace velk::devices
