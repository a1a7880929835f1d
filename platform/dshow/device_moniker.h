// Monikers naming one registered filter (a category instance key), their
// property bags, and enumerators over them.
#pragma once

#include <string>
#include <vector>

#include "com/comobj.h"
#include "objidl.h"
#include "ocidl.h"
#include "strmif.h"

namespace velk::dshow {

HRESULT create_device_moniker(REFCLSID category, const std::u16string& instance, IMoniker** out);
// An enumerator over a snapshot of monikers.
HRESULT create_moniker_enum(const std::vector<com::Ref<IMoniker>>& items, IEnumMoniker** out);
// The monikers of every instance registered in a category, in registry order.
std::vector<com::Ref<IMoniker>> category_monikers(REFCLSID category);
// The system device enumerator (also handed out by IFilterMapper3).
HRESULT create_system_device_enum(ICreateDevEnum** out);

}  // namespace velk::dshow
