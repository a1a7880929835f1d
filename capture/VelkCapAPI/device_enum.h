// Finding the capture cards among the video capture devices: model
// identification, serial numbers and the channel order in the shared
// device table.
#pragma once

#include <windows.h>

#include <atlbase.h>
#include <dshow.h>

#include "device_table.h"

namespace VelkCapAPI {

// Enumerates once per table life (also when an earlier run was cut short
// by a process that died mid-way); true when the table holds a count.
bool CountDeviceNum();

// A wide text in the ANSI code page, cut on a character boundary to fit.
void ToNarrow(const WCHAR* wide, char (&out)[kDevicePathChars]);
// A text value of a property bag; false when missing or not a text.
bool ReadBagString(IPropertyBag* bag, LPCOLESTR name, CComBSTR& value);

bool IsHDCapturePNPID(const char* devicePath, int32_t* type);
bool MatchHDCapturePNPID(const char* devicePath);

bool DifferentiateK09AndK04AndK23_A(IBaseFilter* filter, int32_t* type);
bool DifferentiateK31(IBaseFilter* filter, int32_t* type);
bool DifferentiateSDHD(IMoniker* moniker, int32_t* type);

bool IsSameParentDevice(const char* pathA, const char* pathB);
bool GetDeviceSerialNum(IBaseFilter* filter, DeviceSerial* serial);

// Inserts one channel into the sorted records; `inserted` counts the
// records this enumeration wrote. False, with a WARN line, when the table
// is full.
bool InsertDeviceEntry(DeviceTable* table, int* inserted, int32_t type, const DeviceSerial& serial,
                       const char* devicePath, const char* friendlyName, int32_t ordinal);

}  // namespace VelkCapAPI
