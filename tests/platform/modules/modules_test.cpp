// LoadLibrary, GetProcAddress, module handles and names, DllMain.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/text.h"
#include "dbghelp.h"
#include "testing.h"
#include "windows.h"

namespace {

using velktest::RootTest;

std::u16string w(const std::string& s) { return velk::to_utf16(s); }

std::string module_file(HMODULE h) {
  WCHAR buf[1024];
  DWORD n = GetModuleFileNameW(h, buf, 1024);
  // The returned length bounds the conversion. A failure returns 0 and becomes an empty string,
  // which no expected path equals.
  return n ? velk::to_utf8(std::u16string_view(buf, n)) : std::string();
}

std::string exe_path() {
  char buf[4096];
  // readlink does not write a terminating zero, so the string is built from the returned count.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// Through void(*)(), the type that converts to any function type.
template <class F>
F* proc(HMODULE h, const char* name) {
  // A missing export stays null through both casts, so callers can test the result before calling
  // it.
  return reinterpret_cast<F*>(reinterpret_cast<void (*)()>(GetProcAddress(h, name)));
}

// Lets function pointers of different types be compared as plain addresses.
template <class F>
void* addr(F* f) {
  return reinterpret_cast<void*>(f);
}

// A module reference released at scope end.
class Module {
 public:
  // Takes over a reference the caller already holds, such as the one returned by a module's
  // ModLoad.
  explicit Module(HMODULE h) : h_(h) {}
  explicit Module(const char16_t* name) : h_(LoadLibraryW(name)) {}
  // A failed load holds a null handle and has nothing to release.
  ~Module() {
    if (h_) FreeLibrary(h_);
  }
  // A copy would release the same reference twice and could unload a module still in use.
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  HMODULE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HMODULE h_;
};

// Gives each test the build folder and the paths derived from it.
class ModulesTest : public RootTest {
 protected:
  // Has to stay ahead of the two paths below, because members are initialised in the order they
  // are declared.
  std::string bin = velktest::bin_dir();
  std::string alpha = bin + "/modtest_alpha.so";
  std::string sub = bin + "/modtest_sub";
};

TEST_F(ModulesTest, NamesOfOneModuleLoadTheSameFile) {
  // Held for the whole test. The module therefore stays loaded while each name in the loop takes
  // and drops its own reference.
  Module first(u"modtest_alpha.dll");
  ASSERT_TRUE(first) << GetLastError();
  EXPECT_EQ(module_file(first.get()), alpha);
  std::string back = alpha;
  for (char& c : back)
    if (c == '/') c = '\\';
  // Covers a missing extension, other letter case, the .so suffix, and full paths with .so, with
  // .dll and with backslashes.
  const std::u16string names[] = {u"modtest_alpha", u"MODTEST_ALPHA.DLL", u"modtest_alpha.so", w(alpha),
                                  w(bin + "/modtest_alpha.dll"), w(back)};
  for (const std::u16string& name : names) {
    Module again(name.c_str());
    EXPECT_EQ(again.get(), first.get()) << velk::to_utf8(name);
  }
  // GetModuleHandleW adds no reference, so there is nothing to release for these two lookups.
  HMODULE by_name = GetModuleHandleW(u"modtest_alpha.dll");
  EXPECT_EQ(by_name, first.get());
  EXPECT_EQ(GetModuleHandleW(w(alpha).c_str()), first.get());
}

TEST_F(ModulesTest, MissingOrBrokenModulesFail) {
  struct Case {
    std::u16string name;
    DWORD error;
  } cases[] = {
      {u"modtest_missing.dll", ERROR_MOD_NOT_FOUND},
      {u"modtest_missing", ERROR_MOD_NOT_FOUND},
      {w(bin + "/modtest_missing.dll"), ERROR_MOD_NOT_FOUND},
      {u"C:\\nowhere\\modtest_alpha.dll", ERROR_MOD_NOT_FOUND},
      {u"", ERROR_MOD_NOT_FOUND},
  };
  // The C:\nowhere case uses the name of a module that does exist in the build folder: a path that
  // fails must not fall back to a search by bare name.
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(c.name.c_str()), nullptr) << velk::to_utf8(c.name);
    EXPECT_EQ(GetLastError(), c.error) << velk::to_utf8(c.name);
  }
  char why[512];
  LoadLibraryW(u"modtest_missing.dll");
  // A failed load also leaves a text that can be fetched, and a result above 0 shows it is not
  // empty.
  EXPECT_GT(VelkGetLoadError(why, sizeof why), 0u);

  // A file that is not a module at all, under a drive path.
  velktest::write_file(root_.path() + "/c/mods/junk.so", "not a module");
  // The drive path leads to the file written above: C: is the folder c under the root, and the
  // .dll name finds the .so file. The error differs from the one for a missing file because the
  // file is there but cannot be loaded.
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"C:\\mods\\junk.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));

  SetLastError(0);
  // A null name is a bad parameter, while the empty name in the table above counts as a module not
  // found.
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
  EXPECT_EQ(GetModuleHandleW(u"modtest_missing.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

TEST_F(ModulesTest, BareNamesAreFoundBesideTheCallingModule) {
  // The sibling lives only in the nested module's folder.
  EXPECT_EQ(LoadLibraryW(u"modtest_sibling.dll"), nullptr);
  Module nested(w(sub + "/modtest_nested.dll").c_str());
  ASSERT_TRUE(nested) << GetLastError();
  // ModLoad calls LoadLibraryW from inside the nested module, so the search starts from that
  // module's folder. The same name failed above when the test program asked for it.
  auto load = proc<HMODULE(LPCWSTR)>(nested.get(), "ModLoad");
  ASSERT_NE(load, nullptr);
  // Owns the reference that load returned. Being declared after nested, it is released before it.
  Module sibling(load(u"modtest_sibling.dll"));
  ASSERT_TRUE(sibling) << GetLastError();
  EXPECT_EQ(module_file(sibling.get()), sub + "/modtest_sibling.so");
  auto value = proc<int()>(sibling.get(), "PlainValue");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value(), 42);
  // Once loaded, a bare name finds it from anywhere.
  Module again(u"modtest_sibling");
  EXPECT_EQ(again.get(), sibling.get());
  // The nested module also sees the program's folder.
  Module beta(load(u"modtest_beta.dll"));
  EXPECT_EQ(module_file(beta.get()), bin + "/modtest_beta.so");
}

TEST_F(ModulesTest, ModulesKnowTheirOwnHandleAndFile) {
  Module a(u"modtest_alpha.dll");
  ASSERT_TRUE(a);
  // ModSelf evaluates VelkThisModule in the module's own code and so yields the module's handle.
  // The same call made further down in this test yields the program's.
  auto self = proc<HMODULE()>(a.get(), "ModSelf");
  auto path = proc<DWORD(LPWSTR, DWORD)>(a.get(), "ModPath");
  ASSERT_TRUE(self && path);
  EXPECT_EQ(self(), a.get());
  WCHAR buf[1024];
  DWORD n = path(buf, 1024);
  EXPECT_EQ(velk::to_utf8(std::u16string_view(buf, n)), alpha);

  // The program itself.
  EXPECT_EQ(module_file(nullptr), exe_path());
  HMODULE program = GetModuleHandleW(nullptr);
  EXPECT_EQ(VelkThisModule(), program);
  EXPECT_EQ(module_file(program), exe_path());
  // The address of a function in this program identifies the program. The unchanged-refcount flag
  // means the handle needs no release.
  HMODULE from_addr = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(&exe_path), &from_addr));
  EXPECT_EQ(from_addr, program);
  // An address in no module.
  int on_stack = 0;
  EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  reinterpret_cast<LPCWSTR>(&on_stack), &from_addr));
  // from_addr still held the program's handle from the successful call, so null here shows that a
  // failure overwrites it.
  EXPECT_EQ(from_addr, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  EXPECT_FALSE(GetModuleHandleExW(0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(ModulesTest, ModuleFileNameTruncatesAsDocumented) {
  const std::string exe = exe_path();
  // The length without the terminating zero, so a buffer needs len + 1 characters to hold the
  // whole name.
  const DWORD len = DWORD(exe.size());
  {
    std::u16string buf(len + 1, u'x');
    SetLastError(0);
    // An exact fit returns the length without the zero and leaves the last error at the 0 set
    // above.
    EXPECT_EQ(GetModuleFileNameW(nullptr, buf.data(), len + 1), len);
    EXPECT_EQ(buf[len], u'\0');
    EXPECT_EQ(GetLastError(), 0u);
  }
  {
    std::u16string buf(len, u'x');
    // One character short: the result equals the buffer size, and the last place goes to the zero,
    // which leaves len - 1 characters of the name. The return value alone looks like success here,
    // so the last error has to tell the cases apart.
    EXPECT_EQ(GetModuleFileNameW(nullptr, buf.data(), len), len);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(buf[len - 1], u'\0');
    EXPECT_EQ(velk::to_utf8(std::u16string_view(buf.data(), len - 1)), exe.substr(0, len - 1));
  }
  {
    char buf[8];
    // Eight bytes hold seven characters and the zero.
    EXPECT_EQ(GetModuleFileNameA(nullptr, buf, sizeof buf), 8u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(buf), exe.substr(0, 7));
    std::string full(len + 1, 'x');
    EXPECT_EQ(GetModuleFileNameA(nullptr, full.data(), len + 1), len);
    // Compared through c_str() because full is len + 1 long and includes the zero. Comparing the
    // string object itself would find one character too many.
    EXPECT_EQ(full.c_str(), exe);
  }
  WCHAR one[4];
  EXPECT_EQ(GetModuleFileNameW(nullptr, one, 0), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  int not_a_module = 0;
  // The address of a local variable stands in for a handle that belongs to no module.
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&not_a_module), one, 4), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

TEST_F(ModulesTest, DllMainSeesAttachAndDetachOfItsOwnModule) {
  // The modules write to these counters while they are being unloaded, so the counters live in the
  // test, where they can still be read afterwards.
  int alpha_detached = 0, beta_detached = 0;
  HMODULE a = LoadLibraryW(u"modtest_alpha.dll");
  ASSERT_NE(a, nullptr);
  auto alpha_attach = proc<int()>(a, "ModAttachCount");
  auto alpha_instance = proc<HINSTANCE()>(a, "ModInstance");
  auto alpha_sink = proc<void(int*)>(a, "ModSetDetachSink");
  ASSERT_TRUE(alpha_attach && alpha_instance && alpha_sink);
  EXPECT_EQ(alpha_attach(), 1);
  EXPECT_EQ(alpha_instance(), a);
  // 17 comes from a static initialised at run time. ModStaticsAtAttach would give -1 if DllMain
  // had run before the module's statics were constructed.
  EXPECT_EQ(proc<int()>(a, "ModStaticsAtAttach")(), 17);
  alpha_sink(&alpha_detached);

  HMODULE b = LoadLibraryW(u"modtest_beta.dll");
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b, a);
  auto beta_attach = proc<int()>(b, "ModAttachCount");
  auto beta_instance = proc<HINSTANCE()>(b, "ModInstance");
  ASSERT_TRUE(beta_attach && beta_instance);
  // Both modules export the same names, so different addresses show that each lookup stayed within
  // its own module.
  EXPECT_NE(addr(beta_attach), addr(alpha_attach));
  proc<void(int*)>(b, "ModSetDetachSink")(&beta_detached);
  EXPECT_EQ(beta_attach(), 1);
  EXPECT_EQ(beta_instance(), b);
  EXPECT_EQ(alpha_attach(), 1);

  // A second reference runs nothing; the last release detaches.
  HMODULE a2 = LoadLibraryW(u"modtest_alpha");
  EXPECT_EQ(a2, a);
  EXPECT_EQ(alpha_attach(), 1);
  EXPECT_TRUE(FreeLibrary(a2));
  EXPECT_EQ(alpha_detached, 0);
  EXPECT_TRUE(FreeLibrary(a));
  // Exactly 1 proves two things: DllMain saw a single detach, and it ran before the module's
  // statics were destroyed, which would have added 100.
  EXPECT_EQ(alpha_detached, 1);
  EXPECT_EQ(beta_detached, 0);
  EXPECT_EQ(GetModuleHandleW(u"modtest_alpha.dll"), nullptr);
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(beta_detached, 1);
  EXPECT_EQ(alpha_detached, 1);

  // A freed handle is no longer a module.
  SetLastError(0);
  // The last reference to b is already gone. The stale handle must be refused by both calls below,
  // not followed.
  EXPECT_FALSE(FreeLibrary(b));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GetProcAddress(b, "ModAttachCount"), nullptr);
}

TEST_F(ModulesTest, RefusedAttachFailsTheLoad) {
  // The variable is set for the refused load only. The checks up to unsetenv are EXPECT, not
  // ASSERT, so a failure among them cannot skip the cleanup and affect later tests.
  setenv("MODTEST_REFUSE_ATTACH", "1", 1);
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"modtest_refuse.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
  // A refused module must not stay behind as loaded.
  EXPECT_EQ(GetModuleHandleW(u"modtest_refuse.dll"), nullptr);
  unsetenv("MODTEST_REFUSE_ATTACH");
  Module accepted(u"modtest_refuse.dll");
  EXPECT_TRUE(accepted);
}

TEST_F(ModulesTest, ExportsByNameAndByOrdinal) {
  Module a(u"modtest_alpha.dll");
  Module b(u"modtest_beta.dll");
  ASSERT_TRUE(a && b);
  FARPROC count = GetProcAddress(a.get(), "ModAttachCount");
  ASSERT_NE(count, nullptr);
  // An ordinal travels in the pointer value itself: a small number in place of the address of a
  // name.
  auto ordinal = [](WORD n) { return reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(n)); };
  // The module's table pairs 1 with ModAttachCount and 5 with ModSelf, so the ordinal and the name
  // must reach the same address.
  EXPECT_EQ(GetProcAddress(a.get(), ordinal(1)), count);
  EXPECT_EQ(GetProcAddress(a.get(), ordinal(5)), GetProcAddress(a.get(), "ModSelf"));

  struct Case {
    HMODULE module;
    LPCSTR name;
  } missing[] = {
      {a.get(), "NoSuchExport"},
      {a.get(), "LoadLibraryW"},  // the platform's, not the module's own
      {a.get(), ordinal(6)},      // in the table, not exported
      {a.get(), ordinal(9)},
      {a.get(), ordinal(0)},
      {b.get(), ordinal(1)},  // no table
  };
  // Ordinal 9 has no entry in the table, and 0 is the number of its closing entry, so neither may
  // resolve.
  for (const Case& c : missing) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(c.module, c.name), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  }
  int not_a_module = 0;
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&not_a_module), "ModSelf"), nullptr);
  // A bad handle is reported differently from a missing export in a valid module.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(ModulesTest, ModuleHandlesTakeReferencesOnlyWhenAsked) {
  // Relies on earlier tests having released their references to this module.
  EXPECT_EQ(GetModuleHandleW(u"modtest_beta.dll"), nullptr);
  HMODULE b = LoadLibraryW(u"modtest_beta.dll");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"modtest_beta"), b);
  EXPECT_EQ(GetModuleHandleA("MODTEST_BETA.DLL"), b);
  HMODULE counted = nullptr;
  // Flags of 0 make this call add a reference, unlike the two lookups above. The count is now 2,
  // so it takes both FreeLibrary calls below to unload the module.
  ASSERT_TRUE(GetModuleHandleExW(0, u"modtest_beta.dll", &counted));
  EXPECT_EQ(counted, b);
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_EQ(GetModuleHandleW(u"modtest_beta.dll"), b);  // still held by GetModuleHandleExW
  EXPECT_TRUE(FreeLibrary(counted));
  EXPECT_EQ(GetModuleHandleW(u"modtest_beta.dll"), nullptr);
  HMODULE h = nullptr;
  // Pinning a module and leaving its count unchanged contradict each other, so the combination is
  // refused.
  EXPECT_FALSE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                  nullptr, &h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(DisableThreadLibraryCalls(GetModuleHandleW(nullptr)));
}

TEST_F(ModulesTest, SystemModuleNamesReachThePlatform) {
  HMODULE k32 = GetModuleHandleW(u"kernel32.dll");
  ASSERT_NE(k32, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"KERNEL32"), k32);
  // The export found by name must be the very function this program is linked against.
  EXPECT_EQ(addr(GetProcAddress(k32, "GetTickCount64")), addr(&GetTickCount64));
  Module dbghelp(u"dbghelp.dll");
  ASSERT_TRUE(dbghelp);
  // Different system names share one handle, through which dbghelp functions are found as well.
  EXPECT_EQ(dbghelp.get(), k32);
  EXPECT_EQ(addr(GetProcAddress(dbghelp.get(), "MiniDumpWriteDump")), addr(&MiniDumpWriteDump));
  // Only the name's extension differs from the lookup above, and that is enough for it not to
  // match.
  EXPECT_EQ(GetModuleHandleW(u"kernel32.exe"), nullptr);
}

}  // namespace
