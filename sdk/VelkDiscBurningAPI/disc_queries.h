// The platform calls the exports share: the result mapping, opening a
// recorder by index, the recorder and disc queries, the free space, and
// the folder list with its shortfall estimate.
#pragma once

#include <cstdint>
#include <functional>

#include "VelkDiscBurningAPI.h"
#include "imapi2fs.h"

namespace VelkDiscBurningAPI {

// In-process server and handler, local and remote server.
constexpr DWORD kClassContext = 23;

// A library code for an HRESULT: 0 for every success, the listed failures
// by exact value, VLQ_BN_EC_UNKNOWN_ERROR for the rest.
int32_t MapResult(HRESULT hr);

// A recorder of the platform's list, initialised.
HRESULT OpenRecorder(LONG index, IDiscRecorder2** recorder);

HRESULT QueryRecorderInfo(LONG index, VLQ_BN_RECORDER_INFO* info);
HRESULT QueryDiscInfo(LONG index, VLQ_BN_DISC_INFO* info);

// Free blocks × block size in MiB for the medium in `recorder`; *mib is 0
// when a step fails, and that step's result is returned.
HRESULT FreeSpaceMB(IDiscRecorder2* recorder, int64_t* mib);

// Calls `entry` with each usable entry of a folder list (its text and its
// length without the terminating zero) until it returns false. An entry is
// usable when its zero lies within the first `length` characters; the walk
// stops at the first that does not, at the empty entry, and reads nothing
// past `length` characters.
void ForEachListEntry(const WCHAR* list, int32_t length, const std::function<bool(const WCHAR*, size_t)>& entry);

// The bytes of the list's folders in MiB, rounded down: every file below
// each folder (an entry that is a file counts itself), names that begin
// with '.' left out, links neither counted nor followed, a vanished entry
// counting 0.
int64_t NeededMB(const WCHAR* list, int32_t length);

}  // namespace VelkDiscBurningAPI
