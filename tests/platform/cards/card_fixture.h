// Shared by the card tests: a runtime root with the card drivers
// registered, a data file written per test, and the device categories as
// (friendly name, path, moniker) entries.
#pragma once

#include <string>
#include <vector>

#include "objidl.h"
#include "strmif.h"
#include "testing.h"
#include "velk_comptr.h"

namespace cardtest {

struct Entry {
  std::string name;
  std::string path;
  CComPtr<IMoniker> moniker;
  bool bag_ok = false;
};

class CardTest : public velktest::RootTest {
 protected:
  void SetUp() override;
  // Writes $VELK_ROOT/cards.ini.
  void WriteCards(const std::string& text);
  // The category's monikers with their names and paths as read through
  // their property bags.
  static std::vector<Entry> Enumerate(REFCLSID category);
  static CComPtr<IBaseFilter> Bind(IMoniker* m);
};

// The 33 characters after the first '#', or "" when the path is too short.
std::string HardwareIdText(const std::string& path);
// The capture library's rule matching: the first rule whose id matches in
// upper or lower case gives its result; 0 when none does.
uint32_t MatchRules(const std::string& path);
// IsSameParentDevice over the configuration manager.
bool SameParent(const std::string& a, const std::string& b);

}  // namespace cardtest
