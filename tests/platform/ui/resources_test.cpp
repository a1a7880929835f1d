// Module resources found by module and id, in the thread's language; and
// message boxes and file dialogs answered by the test's script.
#include <string>

#include "commdlg.h"
#include "testing.h"
#include "velk_resources.h"
#include "velk_ui_driver.h"
#include "windows.h"
#include "winver.h"

namespace ui = velk::uitest;

namespace {

// The low ten bits of a LANGID are the primary language and the bits above them the sub-language.
// 0x0407 and 0x0807 both have primary 0x07, so they differ only in the sub-language; 0x040C has
// primary 0x0C.
constexpr LANGID kGerman = 0x0407, kSwissGerman = 0x0807, kFrench = 0x040C;

// Each entry sets up one case below: string 3 has a neutral and a German form, 4 has no neutral
// form, 5 exists but is empty, and bitmap 11 claims 4 by 4 but lists one pixel. Changing an entry
// changes what the tests expect.
const velk::res::Table kStrings = {
    .strings =
        {
            {3, LANG_NEUTRAL, u"Settings"},
            {3, kGerman, u"Einstellungen"},
            {4, kFrench, u"Propri\u00e9t\u00e9s"},
            {5, LANG_NEUTRAL, u""},
        },
    .bitmaps = {{10, LANG_NEUTRAL, 2, 2, {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF}},
                {11, LANG_NEUTRAL, 4, 4, {0x00FF0000}}},
    .icons = {{20, LANG_NEUTRAL, 1, {0xFF123456}}},
    .version = velk::res::Version{{3, 1, 4, 15},
                                  {3, 1, 0, 0},
                                  0x0409,
                                  1200,
                                  {{u"CompanyName", u"Velkora"}, {u"FileVersion", u"3.1.4.15"}}},
};
VELK_MODULE_RESOURCES(kStrings);

// Sets the thread's UI language for one scope. The destructor puts back the language found at
// construction, so a failed ASSERT that returns early can't leak it into later tests.
class Language {
 public:
  explicit Language(LANGID l) : m_old(GetThreadUILanguage()) { SetThreadUILanguage(l); }
  ~Language() { SetThreadUILanguage(m_old); }

 private:
  LANGID m_old;
};

// The string is built from the returned count, not from a terminator. A count of 0 gives an empty
// string, so an empty entry and a missing one look alike here.
std::u16string load(UINT id) {
  WCHAR buf[64];
  int n = LoadStringW(VelkThisModule(), id, buf, 64);
  return std::u16string(buf, (size_t)n);
}

TEST(Resources, StringsByIdInTheThreadsLanguage) {
  EXPECT_EQ(load(3), u"Settings");
  {
    Language de(kGerman);
    EXPECT_EQ(load(3), u"Einstellungen");
  }
  {
    // The primary language answers for a sub-language.
    Language ch(kSwissGerman);
    EXPECT_EQ(load(3), u"Einstellungen");
  }
  // With no neutral entry, the first listed answers.
  EXPECT_EQ(load(4), u"Propri\u00e9t\u00e9s");
  EXPECT_EQ(load(5), u"");
  EXPECT_EQ(load(99), u"");
  // This must follow the lookup of 99 directly, since another call could replace the thread's last
  // error. It is what tells a missing id from the empty string 5.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);

  // Truncation keeps the terminator; a zero size hands out the string.
  WCHAR small[4];
  // Four units hold three characters and the terminator, so the count is 3, the characters copied,
  // not the full length of 8.
  EXPECT_EQ(LoadStringW(VelkThisModule(), 3, small, 4), 3);
  EXPECT_EQ(std::u16string(small), u"Set");
  LPCWSTR direct = nullptr;
  // With size 0 the buffer argument is really the address of a pointer, hence the cast. The text
  // need not end in a terminator, so the returned count of 8 bounds the read below.
  EXPECT_EQ(LoadStringW(VelkThisModule(), 3, reinterpret_cast<LPWSTR>(&direct), 0), 8);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(std::u16string(direct, 8), u"Settings");
  // Another module has none of these.
  EXPECT_EQ(LoadStringW(GetModuleHandleW(u"libvelkplatform.so"), 3, small, 4), 0);
}

TEST(Resources, BitmapsAndIcons) {
  HBITMAP bmp = LoadBitmapW(VelkThisModule(), MAKEINTRESOURCEW(10));
  ASSERT_NE(bmp, nullptr);
  BITMAP bm{};
  ASSERT_EQ(GetObjectW(bmp, sizeof bm, &bm), (int)sizeof bm);
  EXPECT_EQ(bm.bmWidth, 2);
  EXPECT_EQ(bm.bmHeight, 2);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bmp);
  // The table writes red as 0x00FF0000, while a COLORREF keeps red in the low byte, so RGB(0xFF,
  // 0, 0) is 0x000000FF. Pixel (1, 1) is index 1 * 2 + 1 = 3, the white one, which shows that rows
  // run from the top.
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0xFF, 0, 0));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0xFF, 0xFF, 0xFF));
  // A bitmap can't be deleted while a DC holds it, so the old one is selected back first.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(bmp);
  // Too few pixels for its size, or no such id: none.
  EXPECT_EQ(LoadBitmapW(VelkThisModule(), MAKEINTRESOURCEW(11)), nullptr);
  EXPECT_EQ(LoadBitmapW(VelkThisModule(), MAKEINTRESOURCEW(12)), nullptr);
  EXPECT_NE(LoadIconW(VelkThisModule(), MAKEINTRESOURCEW(20)), nullptr);
  EXPECT_EQ(LoadIconW(VelkThisModule(), MAKEINTRESOURCEW(21)), nullptr);
  EXPECT_NE(LoadIconW(nullptr, IDI_APPLICATION), nullptr);
}

TEST(Resources, VersionRecordOfAModuleFile) {
  WCHAR path[1024];
  ASSERT_GT(GetModuleFileNameW(nullptr, path, 1024), 0u);
  // Starts non-zero so that the check for 0 proves the call wrote it.
  DWORD handle = 1;
  DWORD size = GetFileVersionInfoSizeW(path, &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<BYTE> block(size);
  EXPECT_FALSE(GetFileVersionInfoW(path, 0, size - 1, block.data()));
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  // The pointers returned by VerQueryValueW point into block, which must stay alive and unresized
  // while they are used.
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(len, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Each DWORD packs two parts, the higher in the upper word: 3.1 gives 0x00030001 and 4.15 gives
  // 0x0004000F.
  EXPECT_EQ(fixed->dwFileVersionMS, (3u << 16) | 1u);
  EXPECT_EQ(fixed->dwFileVersionLS, (4u << 16) | 15u);
  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &len));
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1200);
  WCHAR* company = nullptr;
  // The key is the language and code page in hex: 0x0409, then 1200, which is 0x04B0.
  ASSERT_TRUE(
      VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\CompanyName", reinterpret_cast<void**>(&company), &len));
  EXPECT_EQ(std::u16string(company), u"Velkora");
  EXPECT_FALSE(
      VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\Missing", reinterpret_cast<void**>(&company), &len));
  EXPECT_FALSE(
      VerQueryValueW(block.data(), u"\\StringFileInfo\\04070000\\CompanyName", reinterpret_cast<void**>(&company), &len));
  // A module without a record, and no module at all.
  EXPECT_EQ(GetFileVersionInfoSizeW(u"libvelkplatform.so", nullptr), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeW(u"no_such_module.dll", nullptr), 0u);
}

// A file without a module: the version [FileVersions] gives its name, the
// player 12.0.0.0 while unset; a value without a number gives none.
class InstalledVersion : public velktest::RootTest {
 protected:
  // Returns the first two version parts packed in one DWORD, or 0 when any step fails. The value
  // is copied out because fixed points into the local block.
  static DWORD FileVersionMS(LPCWSTR path) {
    std::vector<BYTE> block(GetFileVersionInfoSizeW(path, nullptr));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    if (block.empty() || !GetFileVersionInfoW(path, 0, DWORD(block.size()), block.data()) ||
        !VerQueryValueW(block.data(), u"\\", reinterpret_cast<void**>(&fixed), &len))
      return 0;
    return fixed->dwFileVersionMS;
  }
};

TEST_F(InstalledVersion, FromThePlatformSettings) {
  static const WCHAR kPlayer[] = u"C:\\Program Files\\Windows Media Player\\wmplayer.exe";
  EXPECT_EQ(FileVersionMS(kPlayer), 12u << 16);
  EXPECT_EQ(FileVersionMS(u"C:\\Tools\\other.exe"), 0u);
  // The section is matched by file name alone, without the folder and regardless of case. The next
  // query already sees the rewritten file.
  velktest::write_file(root_.path() + "/platform.ini", "[FileVersions]\nWMPlayer.exe=10.0.0.3646\nother.exe=1.2\n");
  EXPECT_EQ(FileVersionMS(kPlayer), 10u << 16);
  EXPECT_EQ(FileVersionMS(u"C:\\Tools\\other.exe"), (1u << 16) | 2u);
  velktest::write_file(root_.path() + "/platform.ini", "[FileVersions]\nwmplayer.exe=none\n");
  EXPECT_EQ(GetFileVersionInfoSizeW(kPlayer, nullptr), 0u);
}

TEST(Boxes, MessageBoxesAreRecordedAndAnswered) {
  // No script: the first button, at once.
  EXPECT_EQ(MessageBoxW(nullptr, u"Saved", u"Demo", MB_OK), IDOK);
  EXPECT_EQ(MessageBoxW(nullptr, u"Replace?", u"Demo", MB_YESNO | MB_ICONQUESTION), IDYES);
  // Answers are used up in order. The third box finds none left and gets its first button, yet is
  // still recorded; the two boxes shown before the script existed are not.
  ui::MessageBoxScript script;
  script.Answer(IDNO);
  script.Answer(IDCANCEL);
  EXPECT_EQ(MessageBoxW(nullptr, u"Replace?", u"Demo", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, u"Go on?", nullptr, MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBoxW(nullptr, nullptr, u"Demo", MB_OK | MB_ICONERROR), IDOK);
  ASSERT_EQ(script.Boxes().size(), 3u);
  EXPECT_EQ(script.Boxes()[0].text, u"Replace?");
  EXPECT_EQ(script.Boxes()[0].caption, u"Demo");
  EXPECT_EQ(script.Boxes()[0].type, (UINT)MB_YESNO);
  EXPECT_EQ(script.Boxes()[1].caption, u"Error");
  EXPECT_EQ(script.Boxes()[2].text, u"");
}

TEST(Boxes, FileDialogsAnswerAScriptedPathOrCancel) {
  // Both input and output: it offers the initial name and receives the chosen path.
  WCHAR file[260] = u"start.avi";
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = file;
  ofn.nMaxFile = 260;
  // Pairs of label and pattern, each ended by a null; the literal's own terminator supplies the
  // extra null that ends the list.
  ofn.lpstrFilter = u"AVI files\0*.avi\0All\0*.*\0";
  ofn.lpstrTitle = u"Record to";
  // No script: cancelled, not an error.
  EXPECT_FALSE(GetSaveFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  {
    ui::FileDialogScript script;
    script.Answer(u"C:\\Video\\take1.avi");
    script.Cancel();
    script.Answer(std::u16string(300, u'x'));
    ASSERT_TRUE(GetSaveFileNameW(&ofn));
    EXPECT_EQ(std::u16string(file), u"C:\\Video\\take1.avi");
    // "C:\Video\" is 9 characters, so the name starts at 9; "take1." adds 6, so the extension
    // starts at 15.
    EXPECT_EQ(ofn.nFileOffset, 9);
    EXPECT_EQ(ofn.nFileExtension, 15);
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    // Cancel and failure both return FALSE; only the extended error tells them apart, 0 meaning
    // cancelled.
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    EXPECT_EQ(CommDlgExtendedError(), (DWORD)FNERR_BUFFERTOOSMALL);
    ASSERT_EQ(script.Dialogs().size(), 3u);
    EXPECT_TRUE(script.Dialogs()[0].save);
    EXPECT_EQ(script.Dialogs()[0].title, u"Record to");
    EXPECT_EQ(script.Dialogs()[0].filter, u"AVI files|*.avi|All|*.*|");
    // The initial name was recorded before the answer overwrote the buffer.
    EXPECT_EQ(script.Dialogs()[0].initial, u"start.avi");
    EXPECT_FALSE(script.Dialogs()[1].save);
  }
  // Comes last because it spoils the structure the earlier calls share.
  ofn.lStructSize = 12;
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(CommDlgExtendedError(), (DWORD)CDERR_STRUCTSIZE);
}

}  // namespace
