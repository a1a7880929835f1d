// The disc-mastering service (Image Mastering API version 2): the recorder
// list, recorders, the data writer and the eraser with their events.
// Classes of the velkimapi2 module, created with CoCreateInstance.
#pragma once

#include "imapi2error.h"
#include "oaidl.h"
#include "objidl.h"
#include "ocidl.h"

DEFINE_GUID(LIBID_IMAPILib2, 0x2735412F, 0x7F64, 0x5B0F, 0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E);

DEFINE_GUID(CLSID_MsftDiscMaster2, 0x2735412E, 0x7F64, 0x5B0F, 0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E);
DEFINE_GUID(CLSID_MsftDiscRecorder2, 0x2735412D, 0x7F64, 0x5B0F, 0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E);
DEFINE_GUID(CLSID_MsftDiscFormat2Data, 0x2735412A, 0x7F64, 0x5B0F, 0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E);
DEFINE_GUID(CLSID_MsftDiscFormat2Erase, 0x2735412B, 0x7F64, 0x5B0F, 0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E);

DEFINE_GUID(IID_IDiscMaster2, 0x27354130, 0x7F64, 0x5B0F, 0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E);
DEFINE_GUID(IID_IDiscRecorder2, 0x27354133, 0x7F64, 0x5B0F, 0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E);
DEFINE_GUID(IID_IDiscFormat2, 0x27354152, 0x8F64, 0x5B0F, 0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E);
DEFINE_GUID(IID_IDiscFormat2Data, 0x27354153, 0x9F64, 0x5B0F, 0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E);
DEFINE_GUID(IID_IDiscFormat2Erase, 0x27354156, 0x8F64, 0x5B0F, 0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E);
DEFINE_GUID(IID_IWriteEngine2EventArgs, 0x27354136, 0x7F64, 0x5B0F, 0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E);
DEFINE_GUID(IID_IDiscFormat2DataEventArgs, 0x2735413D, 0x7F64, 0x5B0F, 0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E);
DEFINE_GUID(DIID_DDiscFormat2EraseEvents, 0x2735413A, 0x7F64, 0x5B0F, 0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E);
DEFINE_GUID(DIID_DDiscFormat2DataEvents, 0x2735413C, 0x7F64, 0x5B0F, 0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E);
DEFINE_GUID(IID_DDiscFormat2EraseEvents, 0x2735413A, 0x7F64, 0x5B0F, 0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E);
DEFINE_GUID(IID_DDiscFormat2DataEvents, 0x2735413C, 0x7F64, 0x5B0F, 0x8F, 0x00, 0x5D, 0x77, 0xAF, 0xBE, 0x26, 0x1E);

// The dispatch id of both events' Update.
#define DISPID_IDISCFORMAT2DATAEVENTS_UPDATE 0x200
#define DISPID_IDISCFORMAT2ERASEEVENTS_UPDATE 0x200

typedef enum _IMAPI_MEDIA_PHYSICAL_TYPE {
  IMAPI_MEDIA_TYPE_UNKNOWN = 0,
  IMAPI_MEDIA_TYPE_CDROM = 1,
  IMAPI_MEDIA_TYPE_CDR = 2,
  IMAPI_MEDIA_TYPE_CDRW = 3,
  IMAPI_MEDIA_TYPE_DVDROM = 4,
  IMAPI_MEDIA_TYPE_DVDRAM = 5,
  IMAPI_MEDIA_TYPE_DVDPLUSR = 6,
  IMAPI_MEDIA_TYPE_DVDPLUSRW = 7,
  IMAPI_MEDIA_TYPE_DVDPLUSR_DUALLAYER = 8,
  IMAPI_MEDIA_TYPE_DVDDASHR = 9,
  IMAPI_MEDIA_TYPE_DVDDASHRW = 10,
  IMAPI_MEDIA_TYPE_DVDDASHR_DUALLAYER = 11,
  IMAPI_MEDIA_TYPE_DISK = 12,
  IMAPI_MEDIA_TYPE_DVDPLUSRW_DUALLAYER = 13,
  IMAPI_MEDIA_TYPE_HDDVDROM = 14,
  IMAPI_MEDIA_TYPE_HDDVDR = 15,
  IMAPI_MEDIA_TYPE_HDDVDRAM = 16,
  IMAPI_MEDIA_TYPE_BDROM = 17,
  IMAPI_MEDIA_TYPE_BDR = 18,
  IMAPI_MEDIA_TYPE_BDRE = 19,
  IMAPI_MEDIA_TYPE_MAX = 19
} IMAPI_MEDIA_PHYSICAL_TYPE;

typedef enum _IMAPI_FORMAT2_DATA_WRITE_ACTION {
  IMAPI_FORMAT2_DATA_WRITE_ACTION_VALIDATING_MEDIA = 0,
  IMAPI_FORMAT2_DATA_WRITE_ACTION_FORMATTING_MEDIA = 1,
  IMAPI_FORMAT2_DATA_WRITE_ACTION_INITIALIZING_HARDWARE = 2,
  IMAPI_FORMAT2_DATA_WRITE_ACTION_CALIBRATING_POWER = 3,
  IMAPI_FORMAT2_DATA_WRITE_ACTION_WRITING_DATA = 4,
  IMAPI_FORMAT2_DATA_WRITE_ACTION_FINALIZATION = 5,
  IMAPI_FORMAT2_DATA_WRITE_ACTION_COMPLETED = 6
} IMAPI_FORMAT2_DATA_WRITE_ACTION;

#ifdef __cplusplus

// The machine's recorders in a fixed order, by unique id.
struct IDiscMaster2 : public IDispatch {
  STDMETHOD(get_Item)(LONG index, BSTR* value) = 0;
  STDMETHOD(get_Count)(LONG* value) = 0;
  STDMETHOD(get_IsSupportedEnvironment)(VARIANT_BOOL* value) = 0;
};
VELK_DECLARE_IID(IDiscMaster2, IID_IDiscMaster2);

struct IDiscRecorder2 : public IDispatch {
  STDMETHOD(EjectMedia)() = 0;
  STDMETHOD(CloseTray)() = 0;
  STDMETHOD(InitializeDiscRecorder)(BSTR recorderUniqueId) = 0;
  STDMETHOD(get_ActiveDiscRecorder)(BSTR* value) = 0;
  STDMETHOD(get_VendorId)(BSTR* value) = 0;
  STDMETHOD(get_ProductId)(BSTR* value) = 0;
  STDMETHOD(get_ProductRevision)(BSTR* value) = 0;
  // A SAFEARRAY of VARIANTs holding BSTRs, one per volume path.
  STDMETHOD(get_VolumePathNames)(SAFEARRAY** value) = 0;
  // S_OK with the owner's name, or E_IMAPI_RECORDER_LOCKED while another
  // client holds the recorder.
  STDMETHOD(get_ExclusiveAccessOwner)(BSTR* value) = 0;
};
VELK_DECLARE_IID(IDiscRecorder2, IID_IDiscRecorder2);

struct IDiscFormat2 : public IDispatch {
  STDMETHOD(IsRecorderSupported)(IDiscRecorder2* recorder, VARIANT_BOOL* value) = 0;
  STDMETHOD(IsCurrentMediaSupported)(IDiscRecorder2* recorder, VARIANT_BOOL* value) = 0;
  STDMETHOD(get_MediaPhysicallyBlank)(VARIANT_BOOL* value) = 0;
  STDMETHOD(get_MediaHeuristicallyBlank)(VARIANT_BOOL* value) = 0;
};
VELK_DECLARE_IID(IDiscFormat2, IID_IDiscFormat2);

struct IDiscFormat2Data : public IDiscFormat2 {
  // A null recorder detaches the current one.
  STDMETHOD(put_Recorder)(IDiscRecorder2* value) = 0;
  STDMETHOD(get_Recorder)(IDiscRecorder2** value) = 0;
  STDMETHOD(put_ForceMediaToBeClosed)(VARIANT_BOOL value) = 0;
  STDMETHOD(get_ForceMediaToBeClosed)(VARIANT_BOOL* value) = 0;
  STDMETHOD(get_CurrentPhysicalMediaType)(IMAPI_MEDIA_PHYSICAL_TYPE* value) = 0;
  STDMETHOD(put_ClientName)(BSTR value) = 0;
  STDMETHOD(get_ClientName)(BSTR* value) = 0;
  STDMETHOD(get_FreeSectorsOnMedia)(LONG* value) = 0;
  STDMETHOD(get_NextWritableAddress)(LONG* value) = 0;
  // Copies the stream onto the medium at the next writable address;
  // returns when the write has ended or was cancelled.
  STDMETHOD(Write)(IStream* data) = 0;
  STDMETHOD(CancelWrite)() = 0;
};
VELK_DECLARE_IID(IDiscFormat2Data, IID_IDiscFormat2Data);

struct IDiscFormat2Erase : public IDiscFormat2 {
  STDMETHOD(put_Recorder)(IDiscRecorder2* value) = 0;
  STDMETHOD(get_Recorder)(IDiscRecorder2** value) = 0;
  STDMETHOD(put_FullErase)(VARIANT_BOOL value) = 0;
  STDMETHOD(get_FullErase)(VARIANT_BOOL* value) = 0;
  STDMETHOD(get_CurrentPhysicalMediaType)(IMAPI_MEDIA_PHYSICAL_TYPE* value) = 0;
  STDMETHOD(put_ClientName)(BSTR value) = 0;
  STDMETHOD(get_ClientName)(BSTR* value) = 0;
  STDMETHOD(EraseMedia)() = 0;
};
VELK_DECLARE_IID(IDiscFormat2Erase, IID_IDiscFormat2Erase);

struct IWriteEngine2EventArgs : public IDispatch {
  STDMETHOD(get_StartLba)(LONG* value) = 0;
  STDMETHOD(get_SectorCount)(LONG* value) = 0;
  STDMETHOD(get_LastReadLba)(LONG* value) = 0;
  STDMETHOD(get_LastWrittenLba)(LONG* value) = 0;
};
VELK_DECLARE_IID(IWriteEngine2EventArgs, IID_IWriteEngine2EventArgs);

// The progress argument of DDiscFormat2DataEvents::Update; times in
// seconds.
struct IDiscFormat2DataEventArgs : public IWriteEngine2EventArgs {
  STDMETHOD(get_ElapsedTime)(LONG* value) = 0;
  STDMETHOD(get_RemainingTime)(LONG* value) = 0;
  STDMETHOD(get_TotalTime)(LONG* value) = 0;
  STDMETHOD(get_CurrentAction)(IMAPI_FORMAT2_DATA_WRITE_ACTION* value) = 0;
};
VELK_DECLARE_IID(IDiscFormat2DataEventArgs, IID_IDiscFormat2DataEventArgs);

// Dispatch interfaces of the events, called through IDispatch::Invoke with
// DISPID 0x200:
//   DDiscFormat2EraseEvents::Update(IDispatch* object, LONG elapsedSeconds,
//                                   LONG estimatedTotalSeconds)
//   DDiscFormat2DataEvents::Update(IDispatch* object, IDispatch* progress)
// where progress answers IDiscFormat2DataEventArgs. The arguments arrive in
// DISPPARAMS order, the last one first.
#endif

// The simulated recorders' controls, on every MsftDiscRecorder2 object once
// initialised (velk_recorders.h): hold points for the jobs on that recorder.
DEFINE_GUID(IID_IVelkDiscSimulation, 0x6b1d7a60, 0x3c2e, 0x4e59, 0x9a, 0x41, 0x0d, 0x7e, 0x52, 0x11, 0xc8, 0x3f);

typedef enum _VELK_DISC_HOLD {
  VELK_DISC_HOLD_NONE = 0,
  VELK_DISC_HOLD_WRITE = 1,  // a write, after `percent` of its blocks
  VELK_DISC_HOLD_ERASE = 2   // an erase, after `percent` of its time
} VELK_DISC_HOLD;

#ifdef __cplusplus
struct IVelkDiscSimulation : public IUnknown {
  // The next job of that kind on this recorder stops at the point and waits
  // until ReleaseHold (or, for a write, CancelWrite). One hold at a time.
  STDMETHOD(SetHold)(VELK_DISC_HOLD kind, LONG percent) = 0;
  // S_OK once a job waits at the hold point, S_FALSE when `timeoutMs`
  // passed first.
  STDMETHOD(WaitForHold)(DWORD timeoutMs) = 0;
  STDMETHOD(ReleaseHold)() = 0;
};
VELK_DECLARE_IID(IVelkDiscSimulation, IID_IVelkDiscSimulation);
#endif
