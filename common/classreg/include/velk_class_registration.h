// The text a library logs when CoCreateInstance finds no registration for a
// class it needs: the class id and the command that registers the SDK's
// filter modules.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <string>

namespace velk {

// The folder that holds the SDK's filter modules as seen from the module
// `self`: "velk/modules" beside it when that exists (an installed SDK),
// else the module's own folder (a build tree).
std::u16string ModulesFolder(HMODULE self);

// "class {...} is not registered; register the SDK's filter modules with:
// velk-regsvr --all <folder>".
std::u16string ClassNotRegisteredText(REFCLSID clsid, HMODULE self);

}  // namespace velk
