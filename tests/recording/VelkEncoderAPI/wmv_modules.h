// The modules a WMV recording loads beside the recording graph's own.
#pragma once

namespace wmvtest {

// Registered into each test's root.
inline const char* const kWmvModules[] = {"velkasfwriter"};
// File names the platform settings can mark missing.
inline const char kWriterFile[] = "velkasfwriter.so";
inline const char kRuntimeFile[] = "wmvcore.dll";

}  // namespace wmvtest
