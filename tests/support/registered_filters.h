// The filters the filter mapper lists, for registration checks.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace velktest {

// Class ids and friendly names of the filters listed at `merit` or above.
std::vector<std::pair<GUID, std::u16string>> RegisteredFilters(DWORD merit);

}  // namespace velktest
