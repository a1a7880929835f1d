// The Windows version the platform reports: the setting [Windows]
// Version=major.minor (Build=, ServicePack=), default 10.0 build 19045.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/settings.h"
#include "core/text.h"
#include "errhandlingapi.h"
#include "sysinfoapi.h"
#include "winerror.h"

namespace {

// VER_SUITE_SINGLEUSERTS, as a workstation reports.
constexpr WORD kSuiteMask = 0x0100;

struct Version {
  DWORD major, minor, build;
  WORD sp_major, sp_minor;
};

// The release build of each version, used when no Build= is set.
DWORD default_build(DWORD major, DWORD minor) {
  struct Known {
    DWORD major, minor, build;
  } static const kKnown[] = {{5, 0, 2195}, {5, 1, 2600}, {5, 2, 3790}, {6, 0, 6002},
                             {6, 1, 7601}, {6, 2, 9200}, {6, 3, 9600}, {10, 0, 19045}};
  for (const Known& k : kKnown)
    if (k.major == major && k.minor == minor) return k.build;
  // A pair outside the table, such as 10.1, gets build 0 unless Build= supplies one.
  return 0;
}

// Later settings refine earlier ones: Version= first, then Build=, then ServicePack=. The settings
// are read again on each call, and the string work can throw, so the callers wrap this in try.
Version reported_version() {
  Version v{10, 0, 19045, 0, 0};
  std::string text = velk::platform_setting("Windows", "Version", "10.0");
  unsigned major = 0, minor = 0, build = 0;
  int n = sscanf(text.c_str(), "%u.%u.%u", &major, &minor, &build);
  // Text without a leading number, or a major outside 1 to 255, leaves the whole 10.0.19045
  // default in place. The limits on major and minor keep each within the single byte that
  // GetVersion packs it into.
  if (n >= 1 && major > 0 && major < 256) {
    v.major = major;
    v.minor = n >= 2 && minor < 256 ? minor : 0;
    // "6.1" gives build 7601 from the table, "6" means 6.0 and gives 6002, and "6.1.7600" keeps
    // its own 7600.
    v.build = n >= 3 ? build : default_build(v.major, v.minor);
  }
  // The build found so far is passed as the default, so a missing Build= changes nothing; a value
  // that does not fit in 16 bits is ignored.
  int64_t b = velk::platform_setting_int("Windows", "Build", v.build);
  if (b >= 0 && b <= 0xFFFF) v.build = DWORD(b);
  int64_t sp = velk::platform_setting_int("Windows", "ServicePack", 0);
  if (sp > 0 && sp < 0x10000) v.sp_major = WORD(sp);
  return v;
}

// Fills the plain record `Info` or, when its size says so, the extended
// `Ex`; the character type of szCSDVersion follows the record.
template <class Ex, class Info>
BOOL get_version_ex(Info* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The caller must set this field beforehand: it alone tells which of the two records the memory
  // holds, and so whether the fields beyond the plain one may be written.
  const DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(Info) && size != sizeof(Ex)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  try {
    const Version v = reported_version();
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    info->dwBuildNumber = v.build;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    const std::string csd = v.sp_major ? "Service Pack " + std::to_string(v.sp_major) : std::string();
    constexpr size_t kCsdLen = sizeof info->szCSDVersion / sizeof info->szCSDVersion[0];
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    // The text is plain ASCII, so copying char by char also suits the wide record. Stopping one
    // short of the array keeps a terminating zero from the memset.
    for (size_t i = 0; i < csd.size() && i + 1 < kCsdLen; ++i) info->szCSDVersion[i] = csd[i];
    if (size == sizeof(Ex)) {
      Ex* ex = reinterpret_cast<Ex*>(info);
      ex->wServicePackMajor = v.sp_major;
      ex->wServicePackMinor = v.sp_minor;
      ex->wSuiteMask = kSuiteMask;
      ex->wProductType = VER_NT_WORKSTATION;
      ex->wReserved = 0;
    }
    return TRUE;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

bool compare(unsigned long long have, unsigned long long want, BYTE cond) {
  switch (cond) {
    case VER_EQUAL: return have == want;
    case VER_GREATER: return have > want;
    case VER_GREATER_EQUAL: return have >= want;
    case VER_LESS: return have < want;
    case VER_LESS_EQUAL: return have <= want;
    // Reached also for 0, which condition_of returns when no condition was stored for a type, so
    // such a check fails.
    default: return false;
  }
}

// Type bit i keeps its condition in the three mask bits starting at i * 3, the layout
// VerSetConditionMask writes. `type` must be a single bit; a combination matches nothing and
// yields 0.
BYTE condition_of(DWORDLONG mask, DWORD type) {
  for (int i = 0; i < 8; ++i)
    if (type == (1u << i)) return BYTE((mask >> (i * 3)) & 7);
  return 0;
}

}  // namespace

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
  return get_version_ex<OSVERSIONINFOEXW>(lpVersionInformation);
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  return get_version_ex<OSVERSIONINFOEXA>(lpVersionInformation);
}

DWORD WINAPI GetVersion(void) {
  try {
    const Version v = reported_version();
    // Version 6.1 build 7601 packs to 0x1DB10106: build in the high word, then minor, with major
    // in the lowest byte.
    return (v.build << 16) | (v.minor << 8) | v.major;
  } catch (...) {
    return (19045u << 16) | 10u;
  }
}

void WINAPI RtlGetNtVersionNumbers(LPDWORD major, LPDWORD minor, LPDWORD build) {
  Version v{10, 0, 19045, 0, 0};
  try {
    // If this throws, the assignment never happens and v still holds the default set above.
    v = reported_version();
  } catch (...) {
  }
  if (major) *major = v.major;
  if (minor) *minor = v.minor;
  if (build) *build = v.build;
}

ULONGLONG WINAPI VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition) {
  for (int i = 0; i < 8; ++i) {
    if (!(TypeMask & (1u << i))) continue;
    // The old three bits are cleared first, so a repeated call for a type replaces its condition
    // instead of mixing the two. Starting from 0, condition 3 for type bits 0 and 1 gives 3 + 24 =
    // 27.
    ConditionMask &= ~(ULONGLONG(7) << (i * 3));
    ConditionMask |= ULONGLONG(Condition & 7) << (i * 3);
  }
  return ConditionMask;
}

BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW lpVersionInformation, DWORD dwTypeMask,
                               DWORDLONG dwlConditionMask) {
  if (!lpVersionInformation || !dwTypeMask || !dwlConditionMask) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    const Version v = reported_version();
    const OSVERSIONINFOEXW& want = *lpVersionInformation;
    bool ok = true;
    // Major, minor and service-pack numbers compare as one number, under the
    // condition of the most significant one asked for.
    const struct {
      DWORD type;
      unsigned long long have, want;
    } parts[] = {{VER_MAJORVERSION, v.major, want.dwMajorVersion},
                 {VER_MINORVERSION, v.minor, want.dwMinorVersion},
                 {VER_SERVICEPACKMAJOR, v.sp_major, want.wServicePackMajor},
                 {VER_SERVICEPACKMINOR, v.sp_minor, want.wServicePackMinor}};
    BYTE cond = 0;
    int order = 0;  // -1, 0, 1: system below, equal, above
    for (const auto& p : parts) {
      if (!(dwTypeMask & p.type)) continue;
      if (!cond) cond = condition_of(dwlConditionMask, p.type);
      // Only the first difference counts. For system 10.0 against a wanted 6.1, major sets order
      // to 1 and the lower minor can no longer change it, so "greater or equal" holds.
      if (order == 0 && p.have != p.want) order = p.have < p.want ? -1 : 1;
    }
    // Adding 1 maps below, equal and above to 0, 1 and 2, which compare as unsigned against 1.
    // When none of the four types is asked for, cond stays 0 and this test is skipped.
    if (cond) ok = compare((unsigned long long)(order + 1), 1, cond);
    if (ok && (dwTypeMask & VER_BUILDNUMBER))
      ok = compare(v.build, want.dwBuildNumber, condition_of(dwlConditionMask, VER_BUILDNUMBER));
    if (ok && (dwTypeMask & VER_PLATFORMID))
      ok = compare(VER_PLATFORM_WIN32_NT, want.dwPlatformId, condition_of(dwlConditionMask, VER_PLATFORMID));
    if (ok && (dwTypeMask & VER_PRODUCT_TYPE))
      ok = compare(VER_NT_WORKSTATION, want.wProductType, condition_of(dwlConditionMask, VER_PRODUCT_TYPE));
    if (ok && (dwTypeMask & VER_SUITENAME)) {
      const BYTE c = condition_of(dwlConditionMask, VER_SUITENAME);
      // VER_OR needs one suite bit in common; any other condition requires every wanted bit to be
      // present.
      ok = c == VER_OR ? (kSuiteMask & want.wSuiteMask) != 0 : (kSuiteMask & want.wSuiteMask) == want.wSuiteMask;
    }
    if (!ok) {
      // Any failed comparison ends here, even when the system is newer than the version asked for.
      SetLastError(ERROR_OLD_WIN_VERSION);
      return FALSE;
    }
    return TRUE;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}
