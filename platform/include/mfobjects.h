// Media Foundation objects: attribute stores, media types, memory buffers,
// samples and activation objects, as far as the platform's transforms use
// them. Identifiers and slot orders are the platform's own.
#pragma once

#include "basetyps.h"
#include "minwindef.h"
#include "unknwn.h"
#include "winerror.h"

// Result codes.
#define MF_E_NOT_INITIALIZED ((HRESULT)0xC00D36B6L)
#define MF_E_INVALIDMEDIATYPE ((HRESULT)0xC00D36B4L)
#define MF_E_INVALIDSTREAMNUMBER ((HRESULT)0xC00D36B3L)
#define MF_E_ATTRIBUTENOTFOUND ((HRESULT)0xC00D36E6L)
#define MF_E_INVALIDTYPE ((HRESULT)0xC00D36BCL)
#define MF_E_BUFFERTOOSMALL ((HRESULT)0xC00D36B1L)
#define MF_E_NOTACCEPTING ((HRESULT)0xC00D36B5L)
#define MF_E_SHUTDOWN ((HRESULT)0xC00D3E85L)
#define MF_E_TRANSFORM_TYPE_NOT_SET ((HRESULT)0xC00D6D60L)
#define MF_E_TRANSFORM_NEED_MORE_INPUT ((HRESULT)0xC00D6D72L)
#define MF_E_UNEXPECTED ((HRESULT)0xC00D36BBL)
#define MF_E_TOPO_CODEC_NOT_FOUND ((HRESULT)0xC00D521AL)
#define MF_E_TRANSFORM_ASYNC_LOCKED ((HRESULT)0xC00D6D77L)

DEFINE_GUID(IID_IMFAttributes, 0x34ced2ca, 0x54cc, 0x43d7, 0xa0, 0x89, 0x07, 0xd5, 0x5b, 0x09, 0x48, 0xba);
DEFINE_GUID(IID_IMFMediaType, 0x41a99809, 0xdc78, 0x4592, 0x84, 0x76, 0x2a, 0xb2, 0x5a, 0xb8, 0xe4, 0x2c);
DEFINE_GUID(IID_IMFMediaBuffer, 0x4fc6e238, 0x3855, 0x4f29, 0xa0, 0xea, 0x18, 0x07, 0x91, 0xa0, 0xfa, 0x6c);
DEFINE_GUID(IID_IMFSample, 0xc4c305d5, 0x05d0, 0x4b54, 0xa0, 0x34, 0xe6, 0x6e, 0x9b, 0x40, 0xbf, 0xb8);
DEFINE_GUID(IID_IMFActivate, 0xa76173cd, 0xbc1b, 0x4893, 0xb7, 0xfc, 0x75, 0xb2, 0x77, 0x3e, 0x23, 0x1b);

#ifdef __cplusplus
// Keyed values: 32-bit and 64-bit integers and GUIDs. A key holds one kind;
// reading it as another answers MF_E_INVALIDTYPE, a missing key
// MF_E_ATTRIBUTENOTFOUND.
struct IMFAttributes : public IUnknown {
  STDMETHOD(GetUINT32)(REFGUID key, UINT32* value) = 0;
  STDMETHOD(GetUINT64)(REFGUID key, UINT64* value) = 0;
  STDMETHOD(GetGUID)(REFGUID key, GUID* value) = 0;
  STDMETHOD(SetUINT32)(REFGUID key, UINT32 value) = 0;
  STDMETHOD(SetUINT64)(REFGUID key, UINT64 value) = 0;
  STDMETHOD(SetGUID)(REFGUID key, REFGUID value) = 0;
  STDMETHOD(DeleteItem)(REFGUID key) = 0;
  STDMETHOD(DeleteAllItems)() = 0;
  STDMETHOD(GetCount)(UINT32* count) = 0;
};

struct IMFMediaType : public IMFAttributes {
  STDMETHOD(GetMajorType)(GUID* major) = 0;
};

// A block of memory: its maximum length and the length in use. Lock gives
// the bytes until Unlock.
struct IMFMediaBuffer : public IUnknown {
  STDMETHOD(Lock)(BYTE** data, DWORD* maxLength, DWORD* currentLength) = 0;
  STDMETHOD(Unlock)() = 0;
  STDMETHOD(GetCurrentLength)(DWORD* length) = 0;
  STDMETHOD(SetCurrentLength)(DWORD length) = 0;
  STDMETHOD(GetMaxLength)(DWORD* length) = 0;
};

// Buffers in order with a time and a duration (100 ns units); attributes
// such as MFSampleExtension_CleanPoint.
struct IMFSample : public IMFAttributes {
  STDMETHOD(GetSampleTime)(LONGLONG* time) = 0;
  STDMETHOD(SetSampleTime)(LONGLONG time) = 0;
  STDMETHOD(GetSampleDuration)(LONGLONG* duration) = 0;
  STDMETHOD(SetSampleDuration)(LONGLONG duration) = 0;
  STDMETHOD(GetBufferCount)(DWORD* count) = 0;
  STDMETHOD(GetBufferByIndex)(DWORD index, IMFMediaBuffer** buffer) = 0;
  STDMETHOD(AddBuffer)(IMFMediaBuffer* buffer) = 0;
  STDMETHOD(RemoveAllBuffers)() = 0;
  STDMETHOD(GetTotalLength)(DWORD* length) = 0;
};

// Creates the object it stands for (once; later calls give the same one).
struct IMFActivate : public IMFAttributes {
  STDMETHOD(ActivateObject)(REFIID riid, void** ppv) = 0;
  STDMETHOD(ShutdownObject)() = 0;
  STDMETHOD(DetachObject)() = 0;
};
#endif

VELK_DECLARE_IID(IMFAttributes, IID_IMFAttributes);
VELK_DECLARE_IID(IMFMediaType, IID_IMFMediaType);
VELK_DECLARE_IID(IMFMediaBuffer, IID_IMFMediaBuffer);
VELK_DECLARE_IID(IMFSample, IID_IMFSample);
VELK_DECLARE_IID(IMFActivate, IID_IMFActivate);
