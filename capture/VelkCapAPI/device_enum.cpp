/*
 * Builds the shared table of capture cards from the DirectShow video input category.
 * CountDeviceNum takes the table's mutex and, when no count is stored yet, hands every moniker to
 * EnumerateMonikers. Each one goes from device path to type, through a Differentiate function if
 * the path alone does not settle the model, then to its serial number and into the records through
 * InsertDeviceEntry. That function keeps the channels of a card together and in order, and the
 * final pass that groups records into devices relies on this order. The device count is stored
 * last, so an unfinished run still reads as -1.
 */
#include "device_enum.h"

#include <atlbase.h>
#include <cfgmgr32.h>
#include <velk_card_ids.h>
#include <velk_card_props.h>

#include <cstring>

#include "cap_log_file.h"
#include "device_ids.h"

namespace VelkCapAPI {

namespace {

// Property ids within the KSPROPSETID_VelkProperties set, all read through the filter's
// IKsPropertySet.
constexpr DWORD kSerialProperty = 1012;
constexpr DWORD KSPROPERTY_BURN_PNPID = 1021;
constexpr DWORD KSPROPERTY_DECODER_PRODUCT_MODEL = 1025;

// Types for which InsertDeviceEntry looks for an earlier record of the same physical card. Each
// type listed here also needs a case in that function's switch, because its default branch resets
// the position to the end, and one in ParseChannelNumber, or its channel is always -1.
bool TypeSharesCard(int32_t type) {
  switch (type) {
    case 1: case 2: case 11: case 12: case 14: case 16: case 17: case 18: case 21: case 31: case 36: case 37:
    case 38: case 39: case 41:
      return true;
    default:
      return false;
  }
}

// Types where two neighbouring records of one card and one channel, primary and secondary, count
// as a single device.
bool TwoRecordDevice(int32_t type) { return type == 1 || type == 2 || type == 11 || type == 21; }

// The 32-bit answer of a Velk property through the filter's property-set
// interface; `hr` gets the failing call's result.
enum class PropStep { Ok, NoInterface, NotSupported, GetFailed };

// On Ok, and also on NotSupported, `out` holds a reference that the caller must release; the
// callers here pass a CComPtr.
PropStep QueryVelkProperty(IBaseFilter* filter, IKsPropertySet** out, DWORD id, HRESULT* hr) {
  *hr = filter->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(out));
  if (FAILED(*hr) || !*out) return PropStep::NoInterface;
  DWORD support = 0;
  *hr = (*out)->QuerySupported(KSPROPSETID_VelkProperties, id, &support);
  // The driver can answer successfully and still lack the GET bit, so `hr` may be a success code
  // when NotSupported is returned.
  if (FAILED(*hr) || !(support & KSPROPERTY_SUPPORT_GET)) return PropStep::NotSupported;
  return PropStep::Ok;
}

// QueryVelkProperty that logs under `frame` why the property (`idName`)
// cannot be read.
bool OpenVelkProperty(IBaseFilter* filter, IKsPropertySet** out, DWORD id, const WCHAR* idName, const WCHAR* frame) {
  HRESULT hr = S_OK;
  switch (QueryVelkProperty(filter, out, id, &hr)) {
    case PropStep::NoInterface:
      WriteLog(LOG_LEVEL_WARN,
               u"[WARN] %s [CALL] spVideoCapture.QueryInterface IKsPropertySet failed, hr = 0x%08x. Or spKsPropSet is "
               u"NULL.",
               frame, unsigned(hr));
      return false;
    case PropStep::NotSupported:
      WriteLog(LOG_LEVEL_WARN, u"[WARN] %s [CALL] %s is not supported, hr = 0x%08x", frame, idName, unsigned(hr));
      return false;
    default:
      return true;
  }
}

// The same buffer serves as instance data and as the target of the 4-byte answer. `value` is
// written only on success, so the caller's initial value survives a failure.
HRESULT GetBurnPnpId(IKsPropertySet* props, uint32_t* value) {
  BYTE buffer[28] = {};
  DWORD returned = 0;
  HRESULT hr = props->Get(KSPROPSETID_VelkProperties, KSPROPERTY_BURN_PNPID, buffer, sizeof buffer, buffer, 4,
                          &returned);
  if (SUCCEEDED(hr)) std::memcpy(value, buffer, 4);
  return hr;
}

void LogDeviceName(int32_t type) {
  // This changes only the name that is printed, not the type in the table. The mapping is applied
  // once: 16 is looked up as 19 and does not go on to 1.
  int32_t shown = type == 14 || type == 19 ? 1 : type == 16 ? 19 : type;
  const char16_t* name = DeviceDisplayName(shown);
  if (!name) return;
  // Types 6 and 10 have the same display name, and so do 8 and 9, so the model label is added to
  // tell them apart in the log.
  if (type == 6 || type == 8 || type == 9 || type == 10) {
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [CountDeviceNum] [Value] Name =%s(%s)", name,
             DeviceModelLabel(type));
  } else {
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [CountDeviceNum] [Value] Name =%s", name);
  }
}

// Steps 5 and 6 of an enumeration: every moniker, then the device list.
void EnumerateMonikers(DeviceTable* table, IEnumMoniker* monikers) {
  int inserted = 0;
  int32_t ordinal = 0;
  CComPtr<IMoniker> moniker;
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    // Counts every moniker, including those skipped below, so the stored ordinal is the 1-based
    // position in the whole category and not among the capture cards.
    ++ordinal;
    CComPtr<IMoniker> current;
    // Moves the reference out, leaving `moniker` null for the next call to Next, which would
    // otherwise overwrite a pointer still held. Each `continue` below then releases the device
    // through `current`.
    current.Attach(moniker.Detach());
    CComPtr<IPropertyBag> bag;
    if (FAILED(current->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))) || !bag)
      continue;
    CComBSTR wideName, widePath;
    if (!ReadBagString(bag, u"FriendlyName", wideName)) continue;
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [CountDeviceNum] [Value] szFriendlyName = %s",
             static_cast<BSTR>(wideName));
    char friendlyName[kDevicePathChars];
    ToNarrow(wideName, friendlyName);
    if (!ReadBagString(bag, u"DevicePath", widePath)) continue;
    char devicePath[kDevicePathChars];
    ToNarrow(widePath, devicePath);
    int32_t type = 0;
    if (!IsHDCapturePNPID(devicePath, &type)) continue;
    CComPtr<IBaseFilter> filter;
    // The model and serial properties are read from the filter itself, so a device whose filter
    // cannot be created is left out of the table.
    if (FAILED(current->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter))) ||
        !filter) {
      WriteLog(LOG_LEVEL_WARN, u"[WARN] [VelkCapAPI] [CountDeviceNum] [CALL] BindToObject fail!");
      continue;
    }
    bool resolved = true;
    // These three types are provisional: the hardware id covers several models and the device has
    // to be asked. If the question stays unanswered the device is skipped, so a provisional type
    // never reaches the records.
    if (type == 65537) resolved = DifferentiateK09AndK04AndK23_A(filter, &type);
    else if (type == 65538) resolved = DifferentiateK31(filter, &type);
    else if (type == 65539) resolved = DifferentiateSDHD(current, &type);
    if (!resolved) continue;
    // A missing serial number does not exclude the device. The result is ignored and the serial
    // stays all zero.
    DeviceSerial serial{};
    GetDeviceSerialNum(filter, &serial);
    InsertDeviceEntry(table, &inserted, type, serial, devicePath, friendlyName, ordinal);
  }

  // Devices: the records in order; a two-channel card's secondary record
  // belongs to the device before it.
  int32_t count = 0;
  // The records were filled with 0xFF bytes before the run, so a type of -1 marks the first unused
  // one.
  for (int i = 0; i < kMaxDeviceRecords && table->records[i].lDeviceType != -1; ++i) {
    if (count == kMaxDevices) {
      WriteLog(LOG_LEVEL_WARN, u"[WARN] [VelkCapAPI] [CountDeviceNum] [CALL] more than %d devices, record %d refused",
               kMaxDevices, i);
      break;
    }
    int32_t type = table->records[i].lDeviceType;
    // Maps a device number to its first record. Two cards of type 1 with a primary and a secondary
    // record each, all of one channel number, fill records 0 to 3 and give devices 0 and 1 with
    // record indexes 0 and 2.
    table->lRecordIndex[count] = i;
    table->lDeviceType[count] = type;
    ++count;
    // Only the same card's other record of the same channel is stepped
    // over: a card missing its secondary channel keeps the next card.
    if (TwoRecordDevice(type) && i + 1 < kMaxDeviceRecords) {
      const DeviceRecord& next = table->records[i + 1];
      if (next.lDeviceType == type && next.lChannel == table->records[i].lChannel &&
          IsSameParentDevice(table->szDevicePath[i], table->szDevicePath[i + 1]))
        ++i;
    }
  }
  // Stored only now that the records are complete; until this line the count stays -1 and another
  // call would enumerate again.
  table->lDeviceNum = count;
}

}  // namespace

// A null input gives an empty string, and the result is always terminated.
void ToNarrow(const WCHAR* wide, char (&out)[kDevicePathChars]) {
  out[0] = 0;
  if (!wide) return;
  int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, out, kDevicePathChars, nullptr, nullptr);
  if (n <= 0) {
    // Too long for the buffer: keep what fits on a character boundary.
    std::memset(out, 0, sizeof out);
    int len = lstrlenW(wide);
    // Drops one wide character at a time until the rest converts. With an explicit length
    // WideCharToMultiByte writes no terminator, so one byte of the buffer is held back for it.
    for (int take = len; take > 0; --take) {
      if (WideCharToMultiByte(CP_ACP, 0, wide, take, out, kDevicePathChars - 1, nullptr, nullptr) > 0) break;
    }
  }
  out[kDevicePathChars - 1] = 0;
}

bool ReadBagString(IPropertyBag* bag, LPCOLESTR name, CComBSTR& value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = nullptr;  // a failed read leaves nothing to free
  HRESULT hr = bag->Read(name, &v, nullptr);
  if (FAILED(hr) || v.vt != VT_BSTR) {
    VariantClear(&v);
    return false;
  }
  // The string now belongs to `value`; clearing the variant here as well would free it twice.
  value.Attach(v.bstrVal);
  return true;
}

// Gives the card type for a device path. `type` may be null and is written only when a rule
// matches.
bool IsHDCapturePNPID(const char* devicePath, int32_t* type) {
  char id[kHardwareIdChars + 1] = {};
  const char* label = nullptr;
  int32_t result = 0;
  bool matched = MatchHardwareIdRule(devicePath, &result, &label, &id);
  // The id is filled in even when no rule matches, so an empty one means the path has no id of the
  // required length. Other devices' ids are still logged before they are turned down.
  if (!id[0]) return false;
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [IsHDCapturePNPID] [PNPID Value] %hs", id);
  if (!matched) return false;
  if (label && label[0])
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [IsHDCapturePNPID] [CHECK RESULT] Is %hs PNPID", label);
  if (type) *type = result;
  return true;
}

bool MatchHDCapturePNPID(const char* devicePath) {
  int32_t type = 0;
  return IsHDCapturePNPID(devicePath, &type);
}

// Settles type 65537 by asking the decoder for its product model. On failure `type` keeps its
// provisional value, so the caller must check the result.
bool DifferentiateK09AndK04AndK23_A(IBaseFilter* filter, int32_t* type) {
  static const WCHAR kFrame[] = u"[VelkCapAPI] [DifferentiateK09AndK04AndK23_A]";
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] %s [ENTER] ", kFrame);
  if (!filter || !type) return false;
  CComPtr<IKsPropertySet> props;
  if (!OpenVelkProperty(filter, &props, KSPROPERTY_DECODER_PRODUCT_MODEL, u"KSPROPERTY_DECODER_PRODUCT_MODEL", kFrame))
    return false;
  BYTE buffer[32] = {};
  HRESULT hr = props->Get(KSPROPSETID_VelkProperties, KSPROPERTY_DECODER_PRODUCT_MODEL, buffer, sizeof buffer, buffer,
                  sizeof buffer, nullptr);
  if (FAILED(hr)) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] %s [CALL] Get KSPROPERTY_DECODER_PRODUCT_MODEL failed, hr = 0x%08x", kFrame,
             unsigned(hr));
    return false;
  }
  uint32_t value = 0;
  // The answer is the 32-bit value at offset 24 of the buffer, not at its start. A value of 2, for
  // example, selects type 14.
  std::memcpy(&value, buffer + 24, 4);
  static const struct {
    uint32_t value;
    int32_t type;
    const WCHAR* mode;
  } kModes[] = {{1, 12, u"K09_X4_X8"}, {2, 14, u"K04_X4"}, {3, 16, u"K04_PAL_SQ_X4"}, {4, 39, u"K23_A"}};
  for (const auto& m : kModes) {
    if (m.value == value) {
      *type = m.type;
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] %s [CHECK RESULT] Mode = %s", kFrame, m.mode);
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] %s [EXIT] TRUE", kFrame);
      return true;
    }
  }
  WriteLog(LOG_LEVEL_WARN, u"[WARN] %s [CHECK RESULT] KSPROPERTY_DECODER_PRODUCT_MODEL is UNKNOWN_MODEL Value=%x",
           kFrame, value);
  return false;
}

// Settles type 65538 by looking up the id the card reports in kBurnCodes. An unknown code leaves
// `type` unchanged and returns false.
bool DifferentiateK31(IBaseFilter* filter, int32_t* type) {
  static const WCHAR kFrame[] = u"[VelkCapAPI] [DifferentiateK31]";
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] %s [ENTER] ", kFrame);
  if (!filter || !type) return false;
  CComPtr<IKsPropertySet> props;
  if (!OpenVelkProperty(filter, &props, KSPROPERTY_BURN_PNPID, u"KSPROPERTY_BURN_PNPID", kFrame)) return false;
  uint32_t value = 0;
  HRESULT hr = GetBurnPnpId(props, &value);
  if (FAILED(hr)) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] %s Sleep500 Try Again", kFrame);
    // The read is tried once more after half a second. During an enumeration this wait happens
    // with the table mutex held, so other callers of CountDeviceNum wait too.
    Sleep(500);
    hr = GetBurnPnpId(props, &value);
    if (FAILED(hr)) {
      WriteLog(LOG_LEVEL_WARN, u"[WARN] %s [CALL] Get KSPROPERTY_BURN_PNPID failed, hr = 0x%08x", kFrame,
               unsigned(hr));
      return false;
    }
  }
  for (const auto& code : velk::cardids::kBurnCodes) {
    if (code.code == value) {
      *type = static_cast<int32_t>(code.type);
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] %s [CHECK RESULT] Mode = %hs", kFrame, code.label);
      WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] %s [EXIT] TRUE", kFrame);
      return true;
    }
  }
  WriteLog(LOG_LEVEL_WARN, u"[WARN] %s [CHECK RESULT] KSPROPERTY_BURN_PNPID is UNKNOWN_MODEL Value=%x", kFrame, value);
  return false;
}

// Settles type 65539 from the friendly name alone, without opening the filter: a name that
// IsSecondaryDevice accepts, such as one with the separate word HD, gives 32, and any other
// readable name gives 33.
bool DifferentiateSDHD(IMoniker* moniker, int32_t* type) {
  if (!moniker || !type) return false;
  CComPtr<IPropertyBag> bag;
  if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))) || !bag)
    return false;
  CComBSTR wideName;
  if (!ReadBagString(bag, u"FriendlyName", wideName)) return false;
  char name[kDevicePathChars];
  ToNarrow(wideName, name);
  *type = IsSecondaryDevice(name) ? 32 : 33;
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [DifferentiateSDHD] [EXIT] TRUE");
  return true;
}

// Two paths belong to one card when their device nodes have the same parent in the device tree.
// Any failed lookup, such as a device no longer present, counts as different cards.
bool IsSameParentDevice(const char* pathA, const char* pathB) {
  char parents[2][kDevicePathChars];
  const char* paths[2] = {pathA, pathB};
  for (int k = 0; k < 2; ++k) {
    char instance[kDevicePathChars];
    if (!DeviceInstanceId(paths[k], instance, sizeof instance)) return false;
    DEVINST node = 0, parent = 0;
    ULONG status = 0, problem = 0;
    // A normal locate finds only devices that are currently present.
    if (CM_Locate_DevNodeA(&node, instance, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return false;
    if (CM_Get_DevNode_Status(&status, &problem, node, 0) != CR_SUCCESS) return false;
    if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return false;
    if (CM_Get_Device_IDA(parent, parents[k], kDevicePathChars, 0) != CR_SUCCESS) return false;
    parents[k][kDevicePathChars - 1] = 0;
  }
  return std::strcmp(parents[0], parents[1]) == 0;
}

bool GetDeviceSerialNum(IBaseFilter* filter, DeviceSerial* serial) {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [GetDeviceSerialNum] [ENTER] GetDeviceSerialNum");
  if (!filter || !serial) return false;
  CComPtr<IKsPropertySet> props;
  HRESULT hr = S_OK;
  if (QueryVelkProperty(filter, &props, kSerialProperty, &hr) != PropStep::Ok) return false;
  BYTE buffer[40] = {};
  DWORD returned = 0;
  // The serial is taken from offset 24 of a 40-byte buffer, which leaves 16 bytes;
  // DeviceSerial::bytes must not be larger than that.
  hr = props->Get(KSPROPSETID_VelkProperties, kSerialProperty, buffer + 24, 16, buffer, sizeof buffer, &returned);
  if (FAILED(hr)) return false;
  std::memcpy(serial->bytes, buffer + 24, sizeof serial->bytes);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [GetDeviceSerialNum] [EXIT] GetDeviceSerialNum");
  return true;
}

// Finds the first record of the same card, moves on to the place for this channel, then shifts the
// rest up by one. Channels 2, 0 and 1 of a type 12 card arriving in that order give 2, then 0 2,
// then 0 1 2. The caller must hold the table mutex and start `inserted` at 0.
bool InsertDeviceEntry(DeviceTable* table, int* inserted, int32_t type, const DeviceSerial& serial,
                       const char* devicePath, const char* friendlyName, int32_t ordinal) {
  const int R = *inserted;
  if (R >= kMaxDeviceRecords) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [VelkCapAPI] [InsertDeviceEntry] [CALL] device table full (%d records), %hs refused",
             kMaxDeviceRecords, friendlyName);
    return false;
  }
  DeviceRecord* rec = table->records;
  auto samePath = [&](int i) { return IsSameParentDevice(table->szDevicePath[i], devicePath); };

  int i = R;
  if (TypeSharesCard(type)) {
    for (int k = 0; k < R; ++k) {
      // The type is compared first, so the device tree lookups in samePath run only for records of
      // the same type.
      if (rec[k].lDeviceType == type && samePath(k)) {
        i = k;
        break;
      }
    }
  } else if (type == 22) {
    // Type 22 is ordered by channel across all its records, without regard to the parent device.
    for (int k = 0; k < R; ++k) {
      if (rec[k].lDeviceType == type) {
        i = k;
        break;
      }
    }
  }
  int32_t N = ParseChannelNumber(type, friendlyName);
  const bool secondary = IsSecondaryDevice(friendlyName);
  // Compared as unsigned, so a channel of -1, meaning no number in the name, becomes the largest
  // value and sorts after all real channels.
  auto below = [&](int k) { return static_cast<uint32_t>(rec[k].lChannel) < static_cast<uint32_t>(N); };

  switch (type) {
    case 1: case 2: case 21:
      // Only the primary and secondary order matters for these types. A secondary goes behind the
      // card's first record, and a primary arriving later is inserted in front of it, so both
      // arrival orders end up the same.
      if (i < R && rec[i].lDeviceType == type && secondary) ++i;
      break;
    case 11:
      while (i < R && rec[i].lDeviceType == type && samePath(i) && below(i)) ++i;
      if (i < R && rec[i].lChannel == N && secondary) ++i;
      break;
    case 12: case 14: case 16: case 17: case 18: case 31: case 36: case 37: case 38: case 39: case 41:
      while (i < R && rec[i].lDeviceType == type && samePath(i) && below(i)) ++i;
      break;
    case 22:
      while (i < R && rec[i].lDeviceType == type && below(i)) ++i;
      break;
    default:
      // All other types are appended in the order of enumeration.
      i = R;
      break;
  }

  // Runs from the end so that no entry is overwritten before it is copied. Records, paths and
  // serials are parallel arrays and must move together; index R is valid because a full table was
  // refused above.
  for (int k = R; k > i; --k) {
    rec[k] = rec[k - 1];
    std::memcpy(table->szDevicePath[k], table->szDevicePath[k - 1], kDevicePathChars);
    table->serials[k] = table->serials[k - 1];
  }
  rec[i] = {type, ordinal, N};
  std::strncpy(table->szDevicePath[i], devicePath ? devicePath : "", kDevicePathChars - 1);
  table->szDevicePath[i][kDevicePathChars - 1] = 0;
  table->serials[i] = serial;
  *inserted = R + 1;
  return true;
}

bool CountDeviceNum() {
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [CountDeviceNum] [ENTER] ");
  DeviceTable* table = SharedDeviceTable();
  CDllMutexLock lock;
  // The table is shared, so its count is read only with the mutex held.
  if (!lock.IsLocked() || !table) return false;
  // A count of -1 also covers an enumeration that a process which died
  // holding the mutex left unfinished: it is done again from the start.
  if (table->lDeviceNum == -1) {
    // Sets every lDeviceType to -1, the end mark for the device pass. Paths and serials need no
    // reset, as they are read only for records already written.
    std::memset(table->records, 0xFF, sizeof table->records);
    CComPtr<ICreateDevEnum> devEnum;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  reinterpret_cast<void**>(&devEnum));
    // Returning here leaves the count at -1, so the next call tries again. COM is not initialised
    // in this function; the calling thread must have seen to it.
    if (FAILED(hr) || !devEnum) {
      WriteLog(LOG_LEVEL_WARN, u"[WARN] [VelkCapAPI] [CountDeviceNum] [EXIT] CoCreateInstance is failed ,hr = 0x%08x",
               unsigned(hr));
      return false;
    }
    CComPtr<IEnumMoniker> monikers;
    hr = devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0);
    if (FAILED(hr)) {
      WriteLog(LOG_LEVEL_WARN, u"[WARN] [VelkCapAPI] [CountDeviceNum] [EXIT] CreateClassEnumerator is failed, hr = 0x%08x",
               unsigned(hr));
      return false;
    }
    // With an empty category CreateClassEnumerator succeeds but gives no enumerator. Zero is a
    // valid count and is stored, so later calls do not enumerate again.
    if (!monikers) {
      table->lDeviceNum = 0;
      WriteLog(LOG_LEVEL_WARN, u"[WARN] [VelkCapAPI] [CountDeviceNum] [EXIT] spIEnumMoniker is null!");
      return true;
    }
    EnumerateMonikers(table, monikers);
  }
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [CountDeviceNum] [Value] s_lDeviceNum = %d", table->lDeviceNum);
  for (int32_t d = 0; d < table->lDeviceNum && d < kMaxDevices; ++d) {
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [CountDeviceNum] [Value] Num = %d", d);
    LogDeviceName(table->lDeviceType[d]);
  }
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [VelkCapAPI] [CountDeviceNum] [EXIT] TRUE");
  return true;
}

}  // namespace VelkCapAPI
