// The exported functions: library load and unload, the handle table, and
// the checks and trace lines of every export.
#include <cmath>
#include <ctime>
#include <new>

#include <objbase.h>

#include "mi_entry.h"

namespace VelkMedicalImageAPI {

// Turns handles from C callers into processor calls. g_table maps a handle to its entry, which
// holds the processor, its interfaces, state flags and the sink callback. Apart from deletion,
// exports that take a handle pass through one of three templates: CallRoutine leaves the checks
// beyond the handle to a routine, Operation also tests for a loaded image and a valid argument and
// then delivers to the sink, and FrameCall demands a DICOM image. Guarded turns exceptions into
// codes in all three. A handle comes from VelkMICreateImageProcessor and ends with
// VelkMIDeleteImageProcessor.
velk::CLeveledLogger& MILog() {
  // Built on the first call, so the logger exists before a line is written, including the one from
  // DllMain.
  static velk::CLeveledLogger log(u"VelkMedicalImageAPI.log");
  return log;
}

namespace {

CHandleTable g_table;

void Entry(LPCWSTR name) { MILog().Log(velk::VELK_LOG_DEBUG, u"[DEBUG] [VelkMedicalImageAPI] [%s] [ENTRY]", name); }

// A result outside the four tested here is written as an unknown error, so an export that traces a
// new code through this function needs a branch for it. Exit writes the number instead.
void ExitNamed(LPCWSTR name, LONG result) {
  const char16_t* text = result == VLQ_MI_EC_SUCCESS          ? u"VLQ_MI_EC_SUCCESS"
                         : result == VLQ_MI_EC_NOT_SUPPORTED   ? u"VLQ_MI_EC_NOT_SUPPORTED"
                         : result == VLQ_MI_EC_INVALID_PARAM   ? u"VLQ_MI_EC_INVALID_PARAM"
                         : result == VLQ_MI_EC_NOT_ENOUGH_MEMORY ? u"VLQ_MI_EC_NOT_ENOUGH_MEMORY"
                                                              : u"VLQ_MI_EC_UNKNOWN_ERROR";
  if (result == VLQ_MI_EC_SUCCESS)
    MILog().Log(velk::VELK_LOG_DEBUG, u"[DEBUG] [VelkMedicalImageAPI] [%s] [EXIT] %s\r\n", name, text);
  else
    MILog().Log(velk::VELK_LOG_WARN, u"[WARN] [VelkMedicalImageAPI] [%s] [EXIT] %s\r\n", name, text);
}

LONG BadHandle(LPCWSTR name) {
  ExitNamed(name, VLQ_MI_EC_INVALID_PARAM);
  return VLQ_MI_EC_INVALID_PARAM;
}

// Returns the result unchanged, so an export can trace and return in one statement; numbers from
// the processor pass through without mapping to a VLQ_MI_EC code.
LONG Exit(LPCWSTR name, LONG result) {
  if (result == VLQ_MI_EC_SUCCESS)
    MILog().Log(velk::VELK_LOG_DEBUG, u"[DEBUG] [VelkMedicalImageAPI] [%s] [EXIT] hr=%d\r\n", name, int(result));
  else
    MILog().Log(velk::VELK_LOG_WARN, u"[WARN] [VelkMedicalImageAPI] [%s] [EXIT] hr=%d\r\n", name, int(result));
  return result;
}

// Runs `fn`, turning what it throws into a result code.
template <class Fn>
LONG Guarded(Fn fn) {
  // An exception must not cross the exported C boundary. bad_alloc is caught first, since the
  // catch-all would otherwise report it as unknown.
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return VLQ_MI_EC_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return VLQ_MI_EC_UNKNOWN_ERROR;
  }
}

// An export that hands its record to a routine: entry line, handle check,
// the routine, exit line.
template <class Fn>
LONG CallRoutine(LPCWSTR name, VLQ_MI_HANDLE handle, Fn routine) {
  Entry(name);
  MIProcessorEntry* entry = g_table.Lookup(handle);
  if (!entry) return BadHandle(name);
  return Exit(name, Guarded([&] { return routine(*entry); }));
}

// An operation export: entry line, handle check, image loaded, argument
// test, one processor call, delivery to the sink, exit line.
template <class Fn>
LONG Operation(LPCWSTR name, VLQ_MI_HANDLE handle, bool argumentOk, Fn call) {
  Entry(name);
  MIProcessorEntry* entry = g_table.Lookup(handle);
  if (!entry) return BadHandle(name);
  if (!(entry->dwFlags & MI_FLAG_IMAGE_LOADED)) return Exit(name, VLQ_MI_EC_NO_IMAGE);
  // Tested after the image, so a brightness offset of 300 gives the no-image code before a load
  // and the invalid-parameter code after it.
  if (!argumentOk) return Exit(name, VLQ_MI_EC_INVALID_PARAM);
  return Exit(name, Guarded([&] {
                const LONG result = call(*entry);
                // The sink is called even when the operation failed, and the operation's own
                // result is what the caller gets. This runs inside Guarded, so an exception here
                // replaces that result with an error code.
                if (entry->pfnCallback) DeliverToSink(*entry);
                return result;
              }));
}

// The DICOM frame exports: no trace lines; a DICOM image required.
template <class Fn>
LONG FrameCall(VLQ_MI_HANDLE handle, Fn call) {
  MIProcessorEntry* entry = g_table.Lookup(handle);
  if (!entry) return VLQ_MI_EC_INVALID_PARAM;
  if (!(entry->dwFlags & MI_FLAG_IMAGE_LOADED)) return VLQ_MI_EC_NO_IMAGE;
  // An exact match, not a bit test: both flags and no other must be set.
  if (entry->dwFlags != (MI_FLAG_IMAGE_LOADED | MI_FLAG_DICOM)) return VLQ_MI_EC_NOT_SUPPORTED;
  return Guarded([&] { return call(*entry); });
}

// The processor deletes itself on Release, and pConvert and pOverlay point into that same object,
// so they need no release of their own. A null processor is accepted for entries given up half
// built. The entry must already be out of g_table, or never have been put in.
void FreeEntry(MIProcessorEntry* entry) {
  if (entry->pProcessor) entry->pProcessor->Release();
  delete entry;
}

}  // namespace
}  // namespace VelkMedicalImageAPI

using namespace VelkMedicalImageAPI;

BOOL WINAPI DllMain(HMODULE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    MILog().Log(velk::VELK_LOG_DEBUG, u"[DEBUG] [VelkMedicalImageAPI] [DllMain] [ENTRY] DLL_PROCESS_ATTACH");
    // Set once at load, before an export can create a handle, so the cookie does not change while
    // handles are in use.
    g_table.SetCookie(CHandleTable::DrawCookie(unsigned(time(nullptr))));
  } else if (reason == DLL_PROCESS_DETACH) {
    // Live processors are left as they are.
    MILog().Log(velk::VELK_LOG_DEBUG, u"[DEBUG] [VelkMedicalImageAPI] [DllMain] [ENTER] DLL_PROCESS_DETACH");
  }
  return TRUE;
}

VLQ_MI_API LONG WINAPI VelkMIInitialize(void) {
  const HRESULT hr = CoInitialize(nullptr);
  // S_FALSE, for a thread where COM was already initialised, counts as success too and also needs
  // its own VelkMIUninitialize on the same thread.
  if (SUCCEEDED(hr)) return VLQ_MI_EC_SUCCESS;
  // The thread already runs in the multithreaded apartment; this call added nothing, so it must
  // not be paired with VelkMIUninitialize.
  if (hr == RPC_E_CHANGED_MODE) return VLQ_MI_EC_CHANGED_MODE;
  return VLQ_MI_EC_UNKNOWN_ERROR;
}

VLQ_MI_API LONG WINAPI VelkMIUninitialize(void) {
  CoUninitialize();
  return VLQ_MI_EC_SUCCESS;
}

VLQ_MI_API LONG WINAPI VelkMICreateImageProcessor(VLQ_MI_HANDLE* phProcessor) {
  static const WCHAR kName[] = u"VelkMICreateImageProcessor";
  Entry(kName);
  if (!phProcessor) return VLQ_MI_EC_INVALID_PARAM;
  // A full table skips the search. The slot is only chosen here and is filled by Insert at the
  // end, so the failures in between have no table entry to undo.
  const int slot = g_table.Count() >= CHandleTable::kSlots ? -1 : g_table.FreeSlot();
  if (slot < 0) {
    ExitNamed(kName, VLQ_MI_EC_NOT_SUPPORTED);
    return VLQ_MI_EC_NOT_SUPPORTED;
  }
  auto* entry = new (std::nothrow) MIProcessorEntry;
  if (!entry) {
    ExitNamed(kName, VLQ_MI_EC_NOT_ENOUGH_MEMORY);
    return VLQ_MI_EC_NOT_ENOUGH_MEMORY;
  }
  entry->pProcessor = VelkCreateImageProcessor();
  if (entry->pProcessor) {
    void* convert = nullptr;
    void* overlay = nullptr;
    entry->pProcessor->GetInterface(0, &convert);
    entry->pProcessor->GetInterface(1, &overlay);
    // The numbers and types must pair as in GetInterface: 0 is IImageConvert and 1 is
    // IImageOverlay. A void* cast to another interface could point at the wrong part of the
    // object.
    entry->pConvert = static_cast<IImageConvert*>(convert);
    entry->pOverlay = static_cast<IImageOverlay*>(overlay);
  }
  if (!entry->pProcessor || !entry->pConvert || !entry->pOverlay) {
    FreeEntry(entry);
    ExitNamed(kName, VLQ_MI_EC_UNKNOWN_ERROR);
    return VLQ_MI_EC_UNKNOWN_ERROR;
  }
  *phProcessor = g_table.Insert(slot, entry);
  ExitNamed(kName, VLQ_MI_EC_SUCCESS);
  return VLQ_MI_EC_SUCCESS;
}

VLQ_MI_API LONG WINAPI VelkMIDeleteImageProcessor(VLQ_MI_HANDLE hProcessor) {
  static const WCHAR kName[] = u"VelkMIDeleteImageProcessor";
  Entry(kName);
  // A callback cannot delete the handle that is delivering to it: the
  // processor is still locked for the delivery.
  MIProcessorEntry* entry = g_table.Lookup(hProcessor);
  // An unknown handle passes this test and is refused by Remove below.
  if (entry && entry->nDelivering > 0) {
    ExitNamed(kName, VLQ_MI_EC_NOT_SUPPORTED);
    return VLQ_MI_EC_NOT_SUPPORTED;
  }
  entry = g_table.Remove(hProcessor);
  if (!entry) return BadHandle(kName);
  // Freed only after Remove, so a later lookup cannot reach a deleted entry.
  FreeEntry(entry);
  ExitNamed(kName, VLQ_MI_EC_SUCCESS);
  return VLQ_MI_EC_SUCCESS;
}

VLQ_MI_API LONG WINAPI VelkMILoadImage(VLQ_MI_HANDLE hProcessor, const VLQ_MI_IMAGE_INFO* pImage) {
  return CallRoutine(u"VelkMILoadImage", hProcessor, [&](MIProcessorEntry& e) { return LoadFrame(e, pImage); });
}

VLQ_MI_API LONG WINAPI VelkMILoadImageFromFile(VLQ_MI_HANDLE hProcessor, const WCHAR* pszFileName) {
  return CallRoutine(u"VelkMILoadImageFromFile", hProcessor,
                     [&](MIProcessorEntry& e) { return LoadFile(e, pszFileName); });
}

VLQ_MI_API LONG WINAPI VelkMISetSinkObject(VLQ_MI_HANDLE hProcessor, const VLQ_MI_SINK_OBJECT* pSink) {
  return CallRoutine(u"VelkMISetSinkObject", hProcessor, [&](MIProcessorEntry& e) { return SetSink(e, pSink); });
}

VLQ_MI_API LONG WINAPI VelkMIConvertToGrayScale(VLQ_MI_HANDLE hProcessor) {
  return Operation(u"VelkMIConvertToGrayScale", hProcessor, true,
                   [](MIProcessorEntry& e) { return e.pConvert->ConvertToGrayScale(); });
}

VLQ_MI_API LONG WINAPI VelkMISetWindowLiving(VLQ_MI_HANDLE hProcessor, int nCentre, int nWidth) {
  return Operation(u"VelkMISetWindowLiving", hProcessor, true,
                   [&](MIProcessorEntry& e) { return e.pConvert->SetWindowLiving(nCentre, nWidth); });
}

VLQ_MI_API LONG WINAPI VelkMINegative(VLQ_MI_HANDLE hProcessor) {
  return Operation(u"VelkMINegative", hProcessor, true, [](MIProcessorEntry& e) { return e.pConvert->Negative(); });
}

VLQ_MI_API LONG WINAPI VelkMIPseudoColor(VLQ_MI_HANDLE hProcessor) {
  return Operation(u"VelkMIPseudoColor", hProcessor, true,
                   [](MIProcessorEntry& e) { return e.pConvert->PseudoColor(); });
}

VLQ_MI_API LONG WINAPI VelkMIAdjustBrightness(VLQ_MI_HANDLE hProcessor, int nOffset) {
  // Both ends are allowed: 255 passes and 256 is refused before the processor is called.
  return Operation(u"VelkMIAdjustBrightness", hProcessor, nOffset >= -255 && nOffset <= 255,
                   [&](MIProcessorEntry& e) { return e.pConvert->AdjustBrightness(nOffset); });
}

VLQ_MI_API LONG WINAPI VelkMIAdjustContrast(VLQ_MI_HANDLE hProcessor, int nValue) {
  return Operation(u"VelkMIAdjustContrast", hProcessor, nValue >= -255 && nValue <= 255,
                   [&](MIProcessorEntry& e) { return e.pConvert->AdjustContrast(nValue); });
}

VLQ_MI_API LONG WINAPI VelkMIAdjustSaturation(VLQ_MI_HANDLE hProcessor, int nValue) {
  return Operation(u"VelkMIAdjustSaturation", hProcessor, nValue >= -100 && nValue <= 100,
                   [&](MIProcessorEntry& e) { return e.pConvert->AdjustSaturation(nValue); });
}

// The second argument has no effect: whatever its value, the same call is made.
VLQ_MI_API LONG WINAPI VelkMISharpen(VLQ_MI_HANDLE hProcessor, int) {
  return Operation(u"VelkMISharpen", hProcessor, true, [](MIProcessorEntry& e) { return e.pConvert->Sharpen(); });
}

VLQ_MI_API LONG WINAPI VelkMISoften(VLQ_MI_HANDLE hProcessor, int) {
  return Operation(u"VelkMISoften", hProcessor, true, [](MIProcessorEntry& e) { return e.pConvert->Soften(); });
}

// Infinity is refused as well, by the upper bound; 0 and 255 both pass.
VLQ_MI_API LONG WINAPI VelkMIGammaCorrect(VLQ_MI_HANDLE hProcessor, float fGamma) {
  // Written so that NaN is refused too.
  return Operation(u"VelkMIGammaCorrect", hProcessor, fGamma >= 0.0f && fGamma <= 255.0f,
                   [&](MIProcessorEntry& e) { return e.pConvert->GammaCorrect(fGamma); });
}

VLQ_MI_API LONG WINAPI VelkMIScale(VLQ_MI_HANDLE hProcessor, int nWidth, int nHeight) {
  return Operation(u"VelkMIScale", hProcessor, true,
                   [&](MIProcessorEntry& e) { return e.pConvert->Scale(nWidth, nHeight); });
}

// Only the low 16 bits of the mode count: 0x10001 acts as 1 and -1 as 0xFFFF.
VLQ_MI_API LONG WINAPI VelkMIFlip(VLQ_MI_HANDLE hProcessor, int nMode) {
  return Operation(u"VelkMIFlip", hProcessor, true,
                   [&](MIProcessorEntry& e) { return e.pConvert->Flip(WORD(nMode & 0xFFFF)); });
}

VLQ_MI_API LONG WINAPI VelkMIRotate(VLQ_MI_HANDLE hProcessor, int nAngle) {
  return Operation(u"VelkMIRotate", hProcessor, true,
                   [&](MIProcessorEntry& e) { return e.pConvert->Rotate(nAngle); });
}

// With nothing left to undo, the processor's 1 goes back to the caller as it is, and a set
// callback still gets a delivery.
VLQ_MI_API LONG WINAPI VelkMIUndo(VLQ_MI_HANDLE hProcessor) {
  return Operation(u"VelkMIUndo", hProcessor, true, [](MIProcessorEntry& e) { return e.pProcessor->Undo(); });
}

VLQ_MI_API LONG WINAPI VelkMIRedo(VLQ_MI_HANDLE hProcessor) {
  return Operation(u"VelkMIRedo", hProcessor, true, [](MIProcessorEntry& e) { return e.pProcessor->Redo(); });
}

VLQ_MI_API LONG WINAPI VelkMIClip(VLQ_MI_HANDLE hProcessor, const VLQ_MI_CLIP_AREA* pArea) {
  return CallRoutine(u"VelkMIClip", hProcessor, [&](MIProcessorEntry& e) { return ClipArea(e, pArea); });
}

VLQ_MI_API LONG WINAPI VelkMIDenoising(VLQ_MI_HANDLE hProcessor, int nType, int nWindowSize) {
  return CallRoutine(u"VelkMIDenoising", hProcessor,
                     [&](MIProcessorEntry& e) { return DenoiseImage(e, nType, nWindowSize); });
}

VLQ_MI_API LONG WINAPI VelkMIOverlayMediaContent(VLQ_MI_HANDLE hProcessor, const VLQ_MI_OVERLAY_CONTENT* pContent) {
  return CallRoutine(u"VelkMIOverlayMediaContent", hProcessor,
                     [&](MIProcessorEntry& e) { return OverlayContent(e, pContent); });
}

VLQ_MI_API LONG WINAPI VelkMIAddDicomElement(VLQ_MI_HANDLE hProcessor, const VLQ_MI_DICOM_ELEMENT* pElement) {
  return CallRoutine(u"VelkMIAddDicomElement", hProcessor,
                     [&](MIProcessorEntry& e) { return AddElement(e, pElement); });
}

VLQ_MI_API LONG WINAPI VelkMIRemoveDicomElement(VLQ_MI_HANDLE hProcessor, const VLQ_MI_DICOM_ELEMENT* pElement) {
  return CallRoutine(u"VelkMIRemoveDicomElement", hProcessor, [&](MIProcessorEntry& e) -> LONG {
    if (!(e.dwFlags & MI_FLAG_IMAGE_LOADED)) return VLQ_MI_EC_NO_IMAGE;
    if (!pElement || pElement->dwVersion != 1) return VLQ_MI_EC_INVALID_PARAM;
    // SetProperty reads this as a bare int, so the tag must be the record's first field.
    DicomElementValue value{int(pElement->dwTag), 0, nullptr};
    return e.pProcessor->SetProperty(VELK_PROP_DICOM_REMOVE_ELEMENT, &value) < 0 ? VLQ_MI_EC_UNKNOWN_ERROR
                                                                                 : VLQ_MI_EC_SUCCESS;
  });
}

VLQ_MI_API LONG WINAPI VelkMIGetDicomElement(VLQ_MI_HANDLE hProcessor, VLQ_MI_DICOM_ELEMENT* pElement) {
  return CallRoutine(u"VelkMIGetDicomElement", hProcessor,
                     [&](MIProcessorEntry& e) { return ReadElement(e, pElement); });
}

VLQ_MI_API LONG WINAPI VelkMISetDicomFrameIndex(VLQ_MI_HANDLE hProcessor, int nIndex) {
  return FrameCall(hProcessor, [&](MIProcessorEntry& e) -> LONG {
    int index = nIndex;
    // An index outside the file, such as 5 for 5 frames, makes SelectFrame return -4, which
    // becomes the unknown-error code here; the picture stays as it was.
    const LONG result =
        e.pProcessor->SetProperty(VELK_PROP_DICOM_SELECT_FRAME, &index) < 0 ? VLQ_MI_EC_UNKNOWN_ERROR : 0;
    // Runs after a failed selection too, then with the old frame still in force.
    if (e.pfnCallback) DeliverToSink(e);
    return result;
  });
}

VLQ_MI_API LONG WINAPI VelkMIGetDicomFrameCount(VLQ_MI_HANDLE hProcessor, int* pnCount) {
  return FrameCall(hProcessor, [&](MIProcessorEntry& e) -> LONG {
    if (!pnCount) return VLQ_MI_EC_INVALID_PARAM;
    *pnCount = 0;
    // GetProperty leaves the count untouched when the processor holds no DICOM image, so the 0 set
    // above is then the answer.
    return e.pProcessor->GetProperty(VELK_PROP_DICOM_FRAME_COUNT, pnCount) < 0 ? VLQ_MI_EC_UNKNOWN_ERROR : 0;
  });
}
