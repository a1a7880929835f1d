// Device monikers of the simulated cards of the data file, for the system
// device enumerator.
#pragma once

#include <vector>

#include "com/comobj.h"
#include "objidl.h"

namespace velk::devices {

// The monikers the card data file puts into `category`, in file order
// (none for other categories or without a data file).
std::vector<com::Ref<IMoniker>> card_monikers(REFCLSID category);

}  // namespace velk::devices
