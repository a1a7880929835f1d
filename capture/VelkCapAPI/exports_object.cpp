// Creating and deleting capture objects, and what the enumeration found.
#include <strsafe.h>

#include <new>

#include "VelkEncoderAPI.h"
#include "device_enum.h"
#include "device_ids.h"
#include "device_table.h"
#include "exports_frame.h"
#include "library_start.h"

using namespace VelkCapAPI;

namespace {

// "VLQSDKSettings.ini" in the folder of the library file.
void SettingsFilePath(WCHAR* path, size_t cch) {
  // The path buffer is used for both steps: the library's full path is copied in, cut after its
  // folder and then extended. The StringCch calls stay within cch and always terminate the text.
  StringCchCopyW(path, cch, DllFilePath());
  // cut ends up just behind the last separator. For "C:\app\x.dll" it is 7, which leaves
  // "C:\app\"; without a separator it stays 0 and the file name alone remains.
  size_t cut = 0;
  for (size_t i = 0; path[i]; ++i)
    if (path[i] == u'\\' || path[i] == u'/') cut = i + 1;
  path[cut] = 0;
  StringCchCatW(path, cch, u"VLQSDKSettings.ini");
}

// Turns an exception during construction into null, so CreateObject has a single failure case to
// handle and nothing is thrown through the exported function.
CCaptureDeviceGraph* NewCaptureObject(LONG lDeviceType, HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType) {
  try {
    return CreateCaptureObject(lDeviceType, hWnd, dwDeviceIndex, dwCaptureType);
  } catch (...) {
    return nullptr;
  }
}

// The steps both create exports share; `bEx` selects the Ex form's type
// choice and log lines.
LONG CreateObject(const ExportLog& log, bool bEx, DWORD dwDeviceIndex, DWORD dwType, HWND hWnd,
                  CaptureHandle* phCaptureObject) {
  // A null result pointer is refused before the device is selected, so there is nothing to undo.
  // No exit line is written for it.
  if (!phCaptureObject) return CAP_EC_INVALID_PARAM;
  // Must come before the table access below: it makes sure that the enumeration has run and that
  // the index names an entry. It has logged its refusal already.
  if (LONG refused = CheckDeviceIndex(log, dwDeviceIndex, u"[CALL] CountDeviceNum is failed!")) return refused;
  const LONG lDeviceType = SharedDeviceTable()->lDeviceType[dwDeviceIndex];
  // A fixed type of the device wins over the caller's choice. Only when it is 0 does dwType count
  // in the Ex form, while the plain form takes CAPTURE_TYPE_BOTH.
  DWORD dwCaptureType = GetFixedCaptureType(lDeviceType);
  if (!dwCaptureType) dwCaptureType = bEx ? dwType : CAPTURE_TYPE_BOTH;
  // A type outside 1 to 3 is a bad argument, not a device in use.
  if (dwCaptureType < CAPTURE_TYPE_PRIMARY || dwCaptureType > CAPTURE_TYPE_BOTH) {
    log.Warn(u"[CHECK VALUE] dwType = %d", int(dwCaptureType));
    return log.ExitName(CAP_EC_INVALID_PARAM);
  }
  // From here on the device is reserved for this type, and every failure has to release it with
  // the same index and type.
  if (!SelectDevice(dwDeviceIndex, dwCaptureType)) {
    log.Warn(u"[CALL] SelectDevice is failed, device is in use!");
    return log.ExitName(CAP_EC_DEVICE_IN_USE);
  }

  // Each device owns two neighbouring slots, the odd one for the secondary type. Device 3 uses
  // slot 7 for secondary and slot 6 for primary or both.
  const DWORD slot = dwDeviceIndex * 2 + (dwCaptureType == CAPTURE_TYPE_SECONDARY ? 1 : 0);
  CCaptureDeviceGraph* object = NewCaptureObject(lDeviceType, hWnd, dwDeviceIndex, dwCaptureType);
  // The slot is filled before Initialize runs, possibly with null, so a later failure has to clear
  // it again.
  CaptureObjectSlot(slot) = object;
  auto fail = [&](LPCWSTR what) {
    if (bEx)
      log.Error(u"%s", what);
    else
      log.Warn(u"%s", what);
    // The slot is cleared before the delete, so it does not point to a destroyed object. If
    // construction failed, object is null and the delete does nothing.
    CaptureObjectSlot(slot) = nullptr;
    delete object;
    UnselectDevice(dwDeviceIndex, dwCaptureType);
    return log.ExitName(CAP_EC_UNKNOWN_ERROR);
  };
  if (!object) return fail(u"[New] Instantiation failure!");

  BOOL initialized = FALSE;
  // Covers both the settings and the initialization; an exception in either ends in the same
  // failure path as a FALSE result. The settings are read first, so they are in place when
  // Initialize runs.
  try {
    WCHAR settings[MAX_PATH];
    SettingsFilePath(settings, MAX_PATH);
    object->GetIniFileSetting(settings);
    initialized = object->Initialize();
  } catch (...) {
    initialized = FALSE;
  }
  if (!initialized) return fail(u"[New] Init failure!");

  // The caller's handle is written only now, so the earlier returns leave that variable as it was.
  MakeCaptureHandle(dwDeviceIndex, dwCaptureType, phCaptureObject);
  // A failure here is only logged: the capture object stays and the export still reports success.
  if (VelkRECInitialize() != 0) {
    if (bEx)
      log.Error(u"[CALL] VelkRECInitialize failed!");
    else
      log.Warn(u"[CALL] VelkRCInitialize failed!");
  }
  if (bEx) {
    log.Output(u"dwCaptureIndex=%d", int(slot));
    log.Output(u"hCaptureObject = %d", int(*phCaptureObject));
  }
  return log.ExitName(CAP_EC_SUCCESS);
}

}  // namespace

LONG WINAPI VelkCreateCaptureObject(DWORD dwDeviceIndex, HWND hWnd, CaptureHandle* phCaptureObject) {
  const ExportLog log(u"VelkCreateCaptureObject");
  log.Enter();
  log.Input(u"dwDeviceIndex = %d", int(dwDeviceIndex));
  log.Input(u"hWnd = 0x%08x", LogPtr(hWnd));
  log.Input(u"phCaptureObject = 0x%08x", LogPtr(phCaptureObject));
  return CreateObject(log, false, dwDeviceIndex, CAPTURE_TYPE_BOTH, hWnd, phCaptureObject);
}

LONG WINAPI VelkCreateCaptureObjectEx(DWORD dwDeviceIndex, DWORD dwType, HWND hWnd, CaptureHandle* phCaptureObject) {
  const ExportLog log(u"VelkCreateCaptureObjectEx");
  log.Enter();
  log.Input(u"dwDeviceIndex = %d", int(dwDeviceIndex));
  log.Input(u"dwType = %d", int(dwType));
  log.Input(u"hWnd = 0x%08x", LogPtr(hWnd));
  // Prints the value the caller's variable holds before the call, so the pointer has to be tested
  // before it is read.
  if (phCaptureObject) log.Input(u"hCaptureObject = %d", int(*phCaptureObject));
  log.Input(u"phCaptureObject = 0x%08x", LogPtr(phCaptureObject));
  return CreateObject(log, true, dwDeviceIndex, dwType, hWnd, phCaptureObject);
}

LONG WINAPI VelkDeleteCaptureObject(CaptureHandle hCaptureObject) {
  const ExportLog log(u"VelkDeleteCaptureObject");
  log.Enter();
  DWORD slot = 0;
  CCaptureDeviceGraph* object = MapCaptureHandle(log, hCaptureObject, &slot);
  if (!object) return CAP_EC_INVALID_PARAM;
  // Read before the delete, because UnselectDevice needs the type after the object is gone.
  const DWORD dwCaptureType = object->GetCaptureType();
  // Clearing the slot first keeps the handle from leading to an object that is being destroyed.
  CaptureObjectSlot(slot) = nullptr;
  try {
    delete object;
  } catch (...) {
    log.Error(u"[CALL] an exception left the capture object's destructor");
  }
  // Undoes the slot formula of CreateObject: slots 6 and 7 both shift down to device 3.
  UnselectDevice(slot >> 1, dwCaptureType);
  // By now the object and its reservation are gone, so the error code does not mean that the
  // handle can be used again.
  if (VelkRECUninitialize() != 0) {
    log.Warn(u"[CALL] VelkRCUninitialize failed!");
    return log.ExitName(CAP_EC_UNKNOWN_ERROR);
  }
  return log.ExitName(CAP_EC_SUCCESS);
}

LONG WINAPI VelkGetDeviceNum(DWORD* pdwDeviceNum) {
  const ExportLog log(u"VelkGetDeviceNum");
  log.Enter();
  log.Input(u"pdwDeviceNum = 0x%08x", LogPtr(pdwDeviceNum));
  if (!pdwDeviceNum) return CAP_EC_INVALID_PARAM;
  // The count is read from the shared table only after this call has succeeded; on failure the
  // caller's variable is not written.
  if (!CountDeviceNum()) {
    log.Warn(u"[CALL] CountDeviceNum is failed!");
    return log.ExitName(CAP_EC_UNKNOWN_ERROR);
  }
  *pdwDeviceNum = static_cast<DWORD>(SharedDeviceTable()->lDeviceNum);
  log.Output(u"pdwDeviceNum = %d", int(*pdwDeviceNum));
  return log.ExitName(CAP_EC_SUCCESS);
}

LONG WINAPI VelkGetDeviceName(DWORD dwDeviceIndex, WCHAR* szDeviceName) {
  const ExportLog log(u"VelkGetDeviceName");
  log.Enter();
  log.Input(u"dwDeviceIndex = %d", int(dwDeviceIndex));
  log.Input(u"szDeviceName = 0x%08x", LogPtr(szDeviceName));
  if (!szDeviceName) return CAP_EC_INVALID_PARAM;
  if (LONG refused = CheckDeviceIndex(log, dwDeviceIndex, u"[CALL] CountDeviceNum is failed!")) return refused;
  // The caller's buffer must hold 256 characters including the terminator, since the export takes
  // no size. A longer name is cut to fit.
  constexpr size_t kNameChars = 256;
  const char16_t* model = DeviceDisplayName(SharedDeviceTable()->lDeviceType[dwDeviceIndex]);
  // The index leads the text, so two cards of one model get different names, such as "0:" and "1:"
  // followed by the same model. A model without a display name leaves just the index and the
  // colon.
  StringCchPrintfW(szDeviceName, kNameChars, u"%d:%s", int(dwDeviceIndex), model ? model : u"");
  log.Output(u"szDeviceName = %s", szDeviceName);
  return log.ExitName(CAP_EC_SUCCESS);
}
