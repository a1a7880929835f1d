// OLE on top of the COM runtime.
#pragma once

#include "objbase.h"
#include "oleauto.h"

// Enters a single-threaded apartment (as CoInitializeEx with
// COINIT_APARTMENTTHREADED); RPC_E_CHANGED_MODE on a multithreaded one.
EXTERN_C HRESULT WINAPI OleInitialize(LPVOID pvReserved);
EXTERN_C void WINAPI OleUninitialize(void);

// A persistent object in a stream: its class id, then its own data.
EXTERN_C HRESULT WINAPI OleSaveToStream(LPPERSISTSTREAM pPStm, LPSTREAM pStm);
EXTERN_C HRESULT WINAPI OleLoadFromStream(LPSTREAM pStm, REFIID iidInterface, LPVOID* ppvObj);
