/*
 * Gives the card tests their common steps: registering the modules, writing the card file, listing
 * a device category and binding a filter. Enumerate goes through the system device enumerator as
 * an application would, and turns each moniker into an Entry. The path read there is what
 * MatchRules and SameParent work on: the first compares its hardware id with a rule table, the
 * second asks the configuration manager for the parent device. Cards must be written before a
 * category is enumerated if they are to appear in it.
 */
#include "card_fixture.h"

#include <algorithm>
#include <cctype>

#include "cfgmgr32.h"
#include "oleauto.h"
#include "uuids.h"
#include "velk_card_ids.h"
#include "velk_cards.h"

namespace cardtest {

namespace {

// Keeps the low byte of each UTF-16 unit, which is enough for ASCII names and paths. A null BSTR
// gives an empty string.
std::string narrow(const BSTR b) {
  std::string s;
  for (const OLECHAR* p = b; p && *p; ++p) s += static_cast<char>(*p);
  return s;
}

std::string case_of(std::string s, bool upper) {
  // The cast to unsigned char is needed because toupper and tolower are undefined for negative
  // char values.
  for (char& c : s)
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                : std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// A fatal failure in SetUp makes gtest skip the test body, so no test runs without both modules.
void CardTest::SetUp() {
  ASSERT_TRUE(velktest::register_module("velkcards"));
  ASSERT_TRUE(velktest::register_module("velkwriter"));
}

void CardTest::WriteCards(const std::string& text) { velktest::write_file(velk::cards::card_file_path(), text); }

std::vector<Entry> CardTest::Enumerate(REFCLSID category) {
  std::vector<Entry> out;
  CComPtr<ICreateDevEnum> devenum;
  EXPECT_HR(S_OK, CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                   reinterpret_cast<void**>(&devenum)));
  if (!devenum) return out;
  CComPtr<IEnumMoniker> e;
  // An empty category gives S_FALSE and no enumerator. That is a success code, so the test is for
  // S_OK and not SUCCEEDED.
  if (devenum->CreateClassEnumerator(category, &e, 0) != S_OK || !e) return out;
  IMoniker* m = nullptr;
  while (e->Next(1, &m, nullptr) == S_OK) {
    Entry entry;
    entry.moniker = m;
    // The entry took its own reference in the assignment, so the one handed out by Next is given
    // back here.
    m->Release();
    CComPtr<IPropertyBag> bag;
    if (SUCCEEDED(entry.moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_BSTR;
      if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr))) {
        entry.name = narrow(v.bstrVal);
        // Depends on the friendly name alone. A device without a path still counts as readable and
        // has an empty path.
        entry.bag_ok = true;
        VariantClear(&v);
      }
      VariantInit(&v);
      v.vt = VT_BSTR;
      if (SUCCEEDED(bag->Read(u"DevicePath", &v, nullptr))) {
        entry.path = narrow(v.bstrVal);
        VariantClear(&v);
      }
    }
    out.push_back(entry);
  }
  return out;
}

CComPtr<IBaseFilter> CardTest::Bind(IMoniker* m) {
  CComPtr<IBaseFilter> f;
  // The result code is dropped, so a null pointer is how the caller learns that binding failed.
  if (m) m->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&f));
  return f;
}

std::string HardwareIdText(const std::string& path) {
  size_t hash = path.find('#');
  // At least 33 characters must follow the '#'. With '#' at index 7, a path of 41 characters
  // passes and one of 40 gives "".
  if (hash == std::string::npos || path.size() - hash - 1 <= 32) return "";
  return path.substr(hash + 1, 33);
}

uint32_t MatchRules(const std::string& path) {
  std::string text = HardwareIdText(path);
  if (text.empty()) return 0;
  // The order of the table decides: an id that fits several rules gets the result of the first.
  for (const velk::cardids::HardwareIdRule& r : velk::cardids::kHardwareIdRules) {
    for (const char* id : r.ids) {
      if (!id) continue;
      // The id is tried wholly in upper case and wholly in lower case, so a path with mixed case
      // in the compared part does not match.
      for (bool upper : {true, false}) {
        std::string want = case_of(id, upper);
        bool exact = r.kind == velk::cardids::IdKind::PciExact;
        // An exact rule must equal all 33 characters, while the other kinds need only match the
        // beginning.
        if (exact ? text == want : text.compare(0, want.size(), want) == 0) return r.result;
      }
    }
  }
  return 0;
}

// False also covers a malformed path and a failed lookup, so it does not prove that the parents
// differ.
bool SameParent(const std::string& a, const std::string& b) {
  std::string parent[2];
  const std::string* paths[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    // pci\VENDEV\INSTANCE: from three characters before the first '#' to
    // the last '#', with '#' turned into '\'.
    const std::string& p = *paths[i];
    size_t first = p.find('#'), last = p.rfind('#');
    if (first == std::string::npos || first < 3 || last == first) return false;
    // For \\?\pci#A#B#{x} the first '#' is at 7 and the last at 11. The seven characters from
    // index 4 are pci#A#B, which become pci\A\B below.
    std::string id = p.substr(first - 3, last - first + 3);
    std::replace(id.begin(), id.end(), '#', '\\');
    DEVINST node = 0, up = 0;
    ULONG status = 0, problem = 0;
    if (CM_Locate_DevNodeA(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return false;
    // Only the return code counts here; status and problem are not examined.
    if (CM_Get_DevNode_Status(&status, &problem, node, 0) != CR_SUCCESS) return false;
    if (CM_Get_Parent(&up, node, 0) != CR_SUCCESS) return false;
    char buf[260];
    if (CM_Get_Device_IDA(up, buf, sizeof(buf), 0) != CR_SUCCESS) return false;
    parent[i] = buf;
  }
  return parent[0] == parent[1];
}

}  // namespace cardtest
