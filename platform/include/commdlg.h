// Open and save file dialogs. Headless they answer through the hook below
// (a test scripts the path or cancels); without a hook they cancel.
#pragma once

#include "windows.h"

typedef UINT_PTR(CALLBACK* LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagOFNW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
} OPENFILENAMEW, *LPOPENFILENAMEW;

#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_CREATEPROMPT 0x00002000
#define OFN_EXPLORER 0x00080000
#define FNERR_BUFFERTOOSMALL 0x3003
#define CDERR_STRUCTSIZE 0x0001
#define CDERR_INITIALIZATION 0x0002

EXTERN_C BOOL WINAPI GetOpenFileNameW(LPOPENFILENAMEW lpofn);
EXTERN_C BOOL WINAPI GetSaveFileNameW(LPOPENFILENAMEW lpofn);
EXTERN_C DWORD WINAPI CommDlgExtendedError(void);

// The answer to the next file dialogs: a path (into lpstrFile, with its
// offsets set by the platform) or null for cancel. Not a Windows call.
typedef LPCWSTR(CALLBACK* VELK_FILEDIALOG_HOOK)(BOOL save, const OPENFILENAMEW* ofn, void* context);
EXTERN_C void WINAPI VelkUiSetFileDialogHook(VELK_FILEDIALOG_HOOK hook, void* context);

#define OPENFILENAME OPENFILENAMEW
#define GetOpenFileName GetOpenFileNameW
#define GetSaveFileName GetSaveFileNameW
