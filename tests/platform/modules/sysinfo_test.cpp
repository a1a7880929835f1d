// System information and the reported Windows version.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <string>

#include "testing.h"
#include "windows.h"

namespace {

using velktest::RootTest;

// Lets a test write the [Windows] section of platform.ini under its root folder and read back the
// version that results.
class SysinfoTest : public RootTest {
 protected:
  // The tests query right after this call, so a new setting has to show without any reload step.
  void settings(const std::string& windows_section) {
    velktest::write_file(root_.path() + "/platform.ini", "[Windows]\r\n" + windows_section);
  }
  static OSVERSIONINFOEXW version() {
    OSVERSIONINFOEXW vi = {};
    // The size tells GetVersionExW which record it was given, so it must be set before the call.
    vi.dwOSVersionInfoSize = sizeof vi;
    // EXPECT, because gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&vi)));
    return vi;
  }
};

TEST_F(SysinfoTest, ProcessorsAndPagesMatchTheMachine) {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(si.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  // The expected count is the set of CPUs this process may run on, which can be smaller than the
  // number in the machine.
  EXPECT_EQ(si.dwNumberOfProcessors, DWORD(CPU_COUNT(&set)));
  EXPECT_EQ(si.dwPageSize, DWORD(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(si.dwAllocationGranularity, 65536u);
  EXPECT_NE(si.dwActiveProcessorMask, 0u);
  EXPECT_LT(si.lpMinimumApplicationAddress, si.lpMaximumApplicationAddress);
  SYSTEM_INFO native;
  GetNativeSystemInfo(&native);
  EXPECT_EQ(native.dwNumberOfProcessors, si.dwNumberOfProcessors);
  // Passes simply by returning: a null pointer must not crash the call.
  GetSystemInfo(nullptr);
}

TEST_F(SysinfoTest, MemoryStatusNeedsItsLength) {
  MEMORYSTATUSEX ms = {};
  SetLastError(0);
  // dwLength is still 0 here, so the call is refused until the size is filled in below.
  EXPECT_FALSE(GlobalMemoryStatusEx(&ms));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  ms.dwLength = sizeof ms;
  ASSERT_TRUE(GlobalMemoryStatusEx(&ms));
  EXPECT_GT(ms.ullTotalPhys, 0u);
  EXPECT_LE(ms.ullAvailPhys, ms.ullTotalPhys);
  EXPECT_LE(ms.dwMemoryLoad, 100u);
  // The page file total includes physical memory, so it cannot be the smaller of the two.
  EXPECT_GE(ms.ullTotalPageFile, ms.ullTotalPhys);
  EXPECT_LT(ms.ullAvailVirtual, ms.ullTotalVirtual);
  EXPECT_FALSE(GlobalMemoryStatusEx(nullptr));
}

TEST_F(SysinfoTest, VersionFollowsTheSetting) {
  OSVERSIONINFOEXW vi = version();
  EXPECT_EQ(vi.dwMajorVersion, 10u);
  EXPECT_EQ(vi.dwMinorVersion, 0u);
  EXPECT_EQ(vi.dwBuildNumber, 19045u);
  EXPECT_EQ(vi.dwPlatformId, DWORD(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(vi.wProductType, VER_NT_WORKSTATION);
  EXPECT_EQ(vi.szCSDVersion[0], u'\0');
  // The build sits in the high word, the minor version in the second byte and the major version in
  // the lowest.
  EXPECT_EQ(GetVersion(), (19045u << 16) | 10u);
  EXPECT_TRUE(IsWindows10OrGreater());

  settings("Version=6.1\r\n");
  vi = version();
  EXPECT_EQ(vi.dwMajorVersion, 6u);
  EXPECT_EQ(vi.dwMinorVersion, 1u);
  EXPECT_EQ(vi.dwBuildNumber, 7601u);
  // For 6.1 the low word is 1 * 256 + 6 = 262, or 0x0106.
  EXPECT_EQ(GetVersion(), (7601u << 16) | (1u << 8) | 6u);
  EXPECT_TRUE(IsWindows7OrGreater());
  EXPECT_TRUE(IsWindowsVistaOrGreater());
  // The setting names no service pack, so the plain Windows 7 check passes and the SP1 check does
  // not.
  EXPECT_FALSE(IsWindows7SP1OrGreater());
  EXPECT_FALSE(IsWindows8OrGreater());
  SetLastError(0);
  EXPECT_FALSE(IsWindows10OrGreater());
  EXPECT_EQ(GetLastError(), DWORD(ERROR_OLD_WIN_VERSION));

  // An explicit Build replaces the 7601 that version 6.1 gave on its own above.
  settings("Version=6.1\r\nBuild=7600\r\nServicePack=1\r\n");
  vi = version();
  EXPECT_EQ(vi.dwBuildNumber, 7600u);
  EXPECT_EQ(vi.wServicePackMajor, 1);
  EXPECT_EQ(std::u16string(vi.szCSDVersion), u"Service Pack 1");
  EXPECT_TRUE(IsWindows7SP1OrGreater());

  OSVERSIONINFOA va = {};
  va.dwOSVersionInfoSize = sizeof va;
  ASSERT_TRUE(GetVersionExA(&va));
  EXPECT_EQ(va.dwMajorVersion, 6u);
  EXPECT_EQ(std::string(va.szCSDVersion), "Service Pack 1");

  // Only the plain and extended record sizes are accepted.
  OSVERSIONINFOW plain = {};
  // Four bytes short of the plain record, so it matches neither accepted size.
  plain.dwOSVersionInfoSize = sizeof plain - 4;
  SetLastError(0);
  EXPECT_FALSE(GetVersionExW(&plain));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  plain.dwOSVersionInfoSize = sizeof plain;
  EXPECT_TRUE(GetVersionExW(&plain));
  EXPECT_EQ(plain.dwMinorVersion, 1u);
}

TEST_F(SysinfoTest, VersionChecksCompareAsDocumented) {
  settings("Version=6.1\r\n");
  // Each row is read as the reported version, then the operator, then the row's numbers. Row {5,
  // 2} with VER_GREATER holds because 6.1 is greater than 5.2.
  struct Case {
    DWORD major, minor, build;
    BYTE cond;
    DWORD mask;
    bool expect;
  } cases[] = {
      {6, 1, 0, VER_EQUAL, VER_MAJORVERSION | VER_MINORVERSION, true},
      {6, 0, 0, VER_EQUAL, VER_MAJORVERSION | VER_MINORVERSION, false},
      {5, 2, 0, VER_GREATER, VER_MAJORVERSION | VER_MINORVERSION, true},
      {6, 2, 0, VER_LESS, VER_MAJORVERSION | VER_MINORVERSION, true},
      {6, 1, 0, VER_LESS, VER_MAJORVERSION | VER_MINORVERSION, false},
      // A higher major version wins whatever the minor one.
      {5, 9, 0, VER_GREATER_EQUAL, VER_MAJORVERSION | VER_MINORVERSION, true},
      {0, 0, 7601, VER_GREATER_EQUAL, VER_BUILDNUMBER, true},
      {0, 0, 7602, VER_GREATER_EQUAL, VER_BUILDNUMBER, false},
  };
  // The build rows leave the version fields out of the mask, so only 7601 is compared: it meets
  // 7601 but not 7602.
  for (const Case& c : cases) {
    OSVERSIONINFOEXW want = {};
    want.dwOSVersionInfoSize = sizeof want;
    want.dwMajorVersion = c.major;
    want.dwMinorVersion = c.minor;
    want.dwBuildNumber = c.build;
    ULONGLONG cond = 0;
    // Visits each single-bit field flag up to VER_PRODUCT_TYPE and gives the fields chosen by the
    // mask the same operator.
    for (DWORD bit = 1; bit <= VER_PRODUCT_TYPE; bit <<= 1)
      if (c.mask & bit) cond = VerSetConditionMask(cond, bit, c.cond);
    EXPECT_EQ(VerifyVersionInfoW(&want, c.mask, cond) != FALSE, c.expect)
        << c.major << "." << c.minor << " build " << c.build << " cond " << int(c.cond);
  }
  OSVERSIONINFOEXW want = {};
  // The field is selected, but a condition mask of 0 holds no operator for it, so the request is
  // invalid.
  EXPECT_FALSE(VerifyVersionInfoW(&want, VER_MAJORVERSION, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(SysinfoTest, SystemFoldersAreOnDriveC) {
  WCHAR buf[MAX_PATH];
  // On success the result leaves out the terminating zero: 10 characters for C:\Windows.
  EXPECT_EQ(GetWindowsDirectoryW(buf, MAX_PATH), 10u);
  EXPECT_EQ(std::u16string(buf), u"C:\\Windows");
  EXPECT_EQ(GetSystemDirectoryW(buf, MAX_PATH), 19u);
  EXPECT_EQ(std::u16string(buf), u"C:\\Windows\\System32");
  // When the buffer is too small the result is the size needed with the zero, 19 + 1 = 20.
  EXPECT_EQ(GetSystemDirectoryW(buf, 5), 20u);
}

}  // namespace

namespace {

// Joins the two 32-bit halves. The cast comes before the shift because shifting a 32-bit value by
// 32 is undefined.
unsigned long long Ticks(const FILETIME& ft) { return (unsigned long long)ft.dwHighDateTime << 32 | ft.dwLowDateTime; }

TEST_F(SysinfoTest, ProcessorsMemoryAndLoadFollowTheSystemSettings) {
  FILETIME idle0, kernel0, user0, idle1, kernel1, user1;
  ASSERT_TRUE(GetSystemTimes(&idle0, &kernel0, &user0));
  EXPECT_GE(Ticks(kernel0), Ticks(idle0));  // kernel time includes idle time
  EXPECT_TRUE(GetSystemTimes(nullptr, nullptr, nullptr));

  velktest::write_file(root_.path() + "/platform.ini",
                       "[System]\r\nProcessors=4\r\nAvailPhys=104857600\r\nCpuLoad=25\r\n");
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  EXPECT_EQ(si.dwNumberOfProcessors, 4u);
  // Four processors set the lowest four bits, which is 0xF.
  EXPECT_EQ(si.dwActiveProcessorMask, 0xFu);
  MEMORYSTATUSEX ms = {};
  ms.dwLength = sizeof ms;
  ASSERT_TRUE(GlobalMemoryStatusEx(&ms));
  EXPECT_EQ(ms.ullAvailPhys, 104857600u);

  // Sampled again after the setting was written, so both ends of the interval fall under the same
  // load.
  ASSERT_TRUE(GetSystemTimes(&idle0, &kernel0, &user0));
  // The wait lets the times advance. The unsigned subtraction stays correct if the tick count
  // wraps in between.
  const DWORD t0 = GetTickCount();
  while (GetTickCount() - t0 < 20) Sleep(1);
  ASSERT_TRUE(GetSystemTimes(&idle1, &kernel1, &user1));
  const unsigned long long dk = Ticks(kernel1) - Ticks(kernel0), du = Ticks(user1) - Ticks(user0),
                           di = Ticks(idle1) - Ticks(idle0);
  // Guards the division below against an interval in which no time passed.
  ASSERT_GT(dk + du, 0u);
  // Kernel time includes idle time, so busy time is dk + du - di. With dk 90, du 10 and di 75 that
  // is 25 of 100, or 25 percent.
  EXPECT_NEAR(double(100 * (dk + du - di)) / double(dk + du), 25.0, 1.0);
}

}  // namespace
