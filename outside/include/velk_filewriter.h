// Velkora file writer: one input pin whose samples go unchanged into a file,
// split into numbered files by size, by duration or on request, each new
// file starting at a key frame. Control through IVelkFileWriterControl; the
// same interface also answers IID_IVelkFileWriterConfig.
#pragma once

#include "strmif.h"

// {836335D0-EDB4-4577-92BB-35A93AECF575}
DEFINE_GUID(CLSID_VelkFileWriter, 0x836335d0, 0xedb4, 0x4577, 0x92, 0xbb, 0x35, 0xa9, 0x3a, 0xec, 0xf5, 0x75);
// {007A754D-2D89-4B0E-97FF-1FE79225958A}
DEFINE_GUID(IID_IVelkFileWriterControl, 0x007a754d, 0x2d89, 0x4b0e, 0x97, 0xff, 0x1f, 0xe7, 0x92, 0x25, 0x95, 0x8a);
// {89BD076C-41E9-473B-A01A-6EB574144A13}: the same table of methods.
DEFINE_GUID(IID_IVelkFileWriterConfig, 0x89bd076c, 0x41e9, 0x473b, 0xa0, 0x1a, 0x6e, 0xb5, 0x74, 0x14, 0x4a, 0x13);

// Called with the UTF-16 name of each output file just before it is opened
// (the first file and every split file), on the thread that opens it. The
// result is not used.
typedef LONG(CALLBACK* VLQ_FILEWRITER_FILE_CALLBACK)(LPCWSTR pszFileName, LPVOID pContext);
// Called with one of the VLQ_FILEWRITER_NOTIFY_ codes.
typedef void(CALLBACK* VLQ_FILEWRITER_NOTIFY)(DWORD dwValue, LPVOID pContext);

// Notification codes.
#define VLQ_FILEWRITER_NOTIFY_FILE_OPENED 1  // an output file was opened
#define VLQ_FILEWRITER_NOTIFY_FILE_CLOSED 2  // an output file was closed
#define VLQ_FILEWRITER_NOTIFY_WRITE_ERROR 3  // a write failed; the stream stops

// SetMode bits.
#define VLQ_FILEWRITER_MODE_OVERWRITE 0x1  // truncate existing files (else an existing file fails the open)
#define VLQ_FILEWRITER_MODE_SPLIT 0x2      // split by size, duration and request
#define VLQ_FILEWRITER_MODE_DEFAULT 0x3

// SetParam / GetParam ids.
#define VLQ_FILEWRITER_PARAM_SIZE_LIMIT 1     // ULONGLONG: split size in kilobytes, 0 = none
#define VLQ_FILEWRITER_PARAM_DURATION 2       // DWORD: split duration in milliseconds, 0 or 0xFFFFFFFF = none
#define VLQ_FILEWRITER_PARAM_SPLIT_REQUEST 3  // VLQ_FILEWRITER_SPLIT_REQUEST (set only)
#define VLQ_FILEWRITER_PARAM_PAUSE 4          // DWORD: non-zero drops samples until resumed at a key frame

// Split request: `dwCount` entries (0 or 1), each queueing one split at the
// next key frame.
typedef struct {
  DWORD dwReserved;
  DWORD dwCount;
  DWORD* pEntries;
} VLQ_FILEWRITER_SPLIT_REQUEST;

// Methods in slot order. Names are copied out with their terminator; a
// buffer too short gives E_NOT_SUFFICIENT_BUFFER.
struct IVelkFileWriterControl : public IUnknown {
  STDMETHOD(GetMode)(DWORD* pdwMode, DWORD* pdwFlags) = 0;                     // 1
  STDMETHOD(GetFileSizeLimit)(ULONGLONG* pullKilobytes) = 0;                   // 2
  STDMETHOD(GetSplitDuration)(DWORD* pdwMilliseconds) = 0;                     // 3
  STDMETHOD(SetMode)(DWORD dwMode, DWORD dwFlags) = 0;                         // 4
  // The previous limit goes to pullPrevious when it is not null.
  STDMETHOD(SetFileSizeLimit)(ULONGLONG ullKilobytes, ULONGLONG* pullPrevious) = 0;  // 5
  STDMETHOD(GetBytesWritten)(ULONGLONG* pullBytes) = 0;                        // 6 all files of this run
  STDMETHOD(GetCurrentFileBytes)(ULONGLONG* pullBytes) = 0;                    // 7
  STDMETHOD(GetFileCount)(DWORD* pdwCount) = 0;                                // 8 files opened in this run
  STDMETHOD(GetCurrentFileName)(LPWSTR pszName, DWORD cchName) = 0;            // 9
  STDMETHOD(GetLastWriteError)(HRESULT* phr) = 0;                              // 10
  STDMETHOD(SetPause)(BOOL bPause) = 0;                                        // 11
  STDMETHOD(GetPause)(BOOL* pbPause) = 0;                                      // 12
  STDMETHOD(Flush)() = 0;                                                      // 13
  STDMETHOD(RequestSplit)() = 0;                                               // 14 at the next key frame
  STDMETHOD(SetNotifyCallback)(VLQ_FILEWRITER_NOTIFY pfn, LPVOID pContext) = 0;  // 15
  STDMETHOD(SetFileName)(LPCWSTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;   // 16
  STDMETHOD(GetFileName)(LPWSTR pszName, DWORD cchName) = 0;                   // 17
  STDMETHOD(GetParam)(DWORD dwId, LPVOID pValue) = 0;                          // 18
  STDMETHOD(SetFileCallback)(VLQ_FILEWRITER_FILE_CALLBACK pfn, LPVOID pContext) = 0;  // 19
  STDMETHOD(SetParam)(DWORD dwId, LPVOID pValue) = 0;                          // 20
};
VELK_DECLARE_IID(IVelkFileWriterControl, IID_IVelkFileWriterControl);
