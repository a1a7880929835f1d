// Module resources: each module writes its dialog templates, strings,
// bitmaps, icons and version record once as C++ tables, in the order of a
// resource script, and registers them for its own module handle:
//
//   const velk::res::Table kResources = {
//       .dialogs = {{IDD_PAGE, LANG_NEUTRAL, {0, 0, 216, 162}, DS_CONTROL | WS_CHILD, 0, u"", 8, u"MS Sans Serif",
//                    {{u"BUTTON", u"Enable", IDC_ENABLE, 7, 7, 80, 10, BS_AUTOCHECKBOX | WS_TABSTOP}}}},
//       .strings = {{IDS_TITLE, LANG_NEUTRAL, u"Settings"}},
//   };
//   VELK_MODULE_RESOURCES(kResources);
//
// LoadStringW, LoadBitmapW, LoadIconW, GetFileVersionInfoW and the dialog
// calls find them by module and id; of several languages they take the
// thread's UI language, then its primary language, then neutral, then the
// first listed.
#pragma once

#include <optional>
#include <vector>

#include "windows.h"

#ifndef LANG_NEUTRAL
#define LANG_NEUTRAL 0x00
#endif

namespace velk::res {

struct Rect16 {
  short x, y, cx, cy;
};

// One control of a template: class, text, id, place in dialog units, style
// (always with WS_CHILD | WS_VISIBLE, less `not_style`).
struct Item {
  const char16_t* cls;
  const char16_t* text;
  int id;
  short x, y, cx, cy;
  DWORD style;
  DWORD exstyle = 0;
  DWORD not_style = 0;
};

struct Dialog {
  int id;
  LANGID lang;
  Rect16 rect;
  DWORD style;
  DWORD exstyle;
  const char16_t* caption;
  WORD pointsize;
  const char16_t* face;
  std::vector<Item> items;
};

struct String {
  UINT id;
  LANGID lang;
  const char16_t* text;
};

// Pixels as 0x00RRGGBB, top row first.
struct Bitmap {
  int id;
  LANGID lang;
  int width, height;
  std::vector<DWORD> pixels;
};

struct Icon {
  int id;
  LANGID lang;
  int size;
  std::vector<DWORD> pixels;  // size x size, 0xAARRGGBB
};

struct VersionString {
  const char16_t* name;
  const char16_t* value;
};

struct Version {
  WORD file[4];     // major, minor, build, revision
  WORD product[4];
  LANGID lang;
  WORD codepage;
  std::vector<VersionString> strings;  // CompanyName, FileVersion, ...
};

// A menu bar: its menus, each a title and items (id 0 a separator).
struct MenuItem {
  UINT id;
  const char16_t* text;
};
struct Popup {
  const char16_t* title;
  std::vector<MenuItem> items;
};
struct Menu {
  int id;
  LANGID lang;
  std::vector<Popup> popups;
};

// An accelerator table: virtual key, FCONTROL / FALT flags, command.
struct Accel {
  WORD vk;
  BYTE flags;
  UINT id;
};
struct Accelerators {
  int id;
  LANGID lang;
  std::vector<Accel> keys;
};

// A toolbar: its buttons' commands (0 a separator). The bitmap of the same
// id holds the buttons' images side by side, `cx` x `cy` each, in order.
struct Toolbar {
  int id;
  LANGID lang;
  std::vector<UINT> buttons;
  int cx = 16, cy = 15;
};

struct Table {
  std::vector<Dialog> dialogs = {};
  std::vector<String> strings = {};
  std::vector<Bitmap> bitmaps = {};
  std::vector<Icon> icons = {};
  std::optional<Version> version = {};
  std::vector<Menu> menus = {};
  std::vector<Accelerators> accelerators = {};
  std::vector<Toolbar> toolbars = {};
};

}  // namespace velk::res

EXTERN_C void WINAPI VelkRegisterResources(HMODULE module, const velk::res::Table* table);
EXTERN_C void WINAPI VelkUnregisterResources(HMODULE module, const velk::res::Table* table);
// The template of a dialog (null when the module has none of that id).
EXTERN_C const velk::res::Dialog* WINAPI VelkFindDialogTemplate(HINSTANCE module, LPCWSTR name);
// A module's menu, accelerators and toolbar of an id, in the thread's UI
// language as the other resources (null when there are none).
EXTERN_C const velk::res::Menu* WINAPI VelkFindMenu(HINSTANCE module, UINT id);
EXTERN_C const velk::res::Accelerators* WINAPI VelkFindAccelerators(HINSTANCE module, UINT id);
EXTERN_C const velk::res::Toolbar* WINAPI VelkFindToolbar(HINSTANCE module, UINT id);
#define FCONTROL 0x08
#define FALT 0x10

namespace velk::res {

class Registration {
 public:
  explicit Registration(const Table& t) : m_table(&t), m_module(VelkThisModule()) {
    VelkRegisterResources(m_module, m_table);
  }
  ~Registration() { VelkUnregisterResources(m_module, m_table); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  const Table* m_table;
  HMODULE m_module;
};

}  // namespace velk::res

#define VELK_MODULE_RESOURCES(table) \
  static const velk::res::Registration velk_module_resources_registration_{table}
