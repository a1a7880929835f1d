// DirectShow interfaces and the records they pass: filters, pins, media
// types, samples, allocators, clocks, graphs, seeking, capture control.
#pragma once

#include "basetyps.h"
#include "minwindef.h"
#include "unknwn.h"
#include "winerror.h"

#include "objidl.h"
#include "ocidl.h"

// ---------------------------------------------------------------------------
// Basic records

typedef LONGLONG REFERENCE_TIME;
// Times count 100-nanosecond units, so one second is 10,000,000 and a 40 ms frame is 400,000.
typedef REFERENCE_TIME* LPREFERENCE_TIME;
// Seconds as a floating-point number, unlike the integer units of REFERENCE_TIME; converting means
// multiplying by 10,000,000.
typedef double REFTIME;
// Event and semaphore handles travel as pointer-sized integers, so callers cast a HANDLE when
// passing one to a clock.
typedef DWORD_PTR HSEMAPHORE;
typedef DWORD_PTR HEVENT;

// Both name limits count WCHARs and include the terminating null, leaving 127 usable characters.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128
// The text form with braces and hyphens takes 38 characters (32 digits, 4 hyphens, 2 braces), plus
// the terminating null.
#define CHARS_IN_GUID 39

// Describes a stream's format. A plain struct copy shares `pbFormat` and `pUnk` with the source,
// so a real copy must duplicate the block and AddRef the object, and freeing one must undo both.
typedef struct _AMMediaType {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  // Meaningful when bFixedSizeSamples is set; variable-size formats use 0.
  ULONG lSampleSize;
  // Says which structure `pbFormat` points to. Check this GUID and that `cbFormat` is large enough
  // before casting the pointer.
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  // Allocated with CoTaskMemAlloc, since the side that frees the media type is often not the one
  // that filled it. Null when `cbFormat` is 0.
  BYTE* pbFormat;
} AM_MEDIA_TYPE;

typedef enum _PinDirection { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 } PIN_DIRECTION;

// The order matters: a filter passes through State_Paused on its way between stopped and running,
// and buffers are in place from the paused state on.
typedef enum _FilterState { State_Stopped = 0, State_Paused = 1, State_Running = 2 } FILTER_STATE;

typedef struct _AllocatorProperties {
  LONG cBuffers;
  // Usable bytes of each buffer, not counting the prefix.
  LONG cbBuffer;
  // Alignment in bytes of each buffer's start; 1 asks for none, and 0 is not a valid alignment.
  LONG cbAlign;
  // Bytes reserved immediately before the pointer that a sample reports, so a filter can put a
  // header in front of the data without copying it.
  LONG cbPrefix;
} ALLOCATOR_PROPERTIES;

// Declared ahead because the info records and interfaces refer to each other before either is
// defined.
typedef struct IBaseFilter IBaseFilter;
typedef struct IFilterGraph IFilterGraph;

typedef struct _PinInfo {
  // QueryPinInfo hands this out with a reference added, so the caller must release it even when
  // only the name was wanted.
  IBaseFilter* pFilter;
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
} PIN_INFO;

typedef struct _FilterInfo {
  WCHAR achName[MAX_FILTER_NAME];
  // Carries a reference as well, and is null while the filter is in no graph.
  IFilterGraph* pGraph;
} FILTER_INFO;

// Declares interface `itf` with IID `iid` and its __uuidof tie.
// C sees the IID and an incomplete struct of that name.
#ifdef __cplusplus
#define VELK_DSHOW_IID(itf, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  DEFINE_GUID(IID_##itf, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8);   \
  struct itf
#else
// The typedef lets C code use the bare interface name for pointers. Names declared ahead, such as
// IBaseFilter, receive the same typedef twice, which C11 accepts.
#define VELK_DSHOW_IID(itf, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  DEFINE_GUID(IID_##itf, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8);   \
  typedef struct itf itf
#endif
// Used after the interface body, and only inside the C++ branches. It relies on VELK_DSHOW_IID
// having defined the IID_ name for the same interface.
#define VELK_DSHOW_TIE(itf) VELK_DECLARE_IID(itf, IID_##itf)

// ---------------------------------------------------------------------------
// Pins and enumerators

typedef struct IEnumMediaTypes IEnumMediaTypes;

// The pattern repeated for the interfaces below: the macro emits the IID and a forward
// declaration, a C++ branch defines the body, and the tie links the two.
VELK_DSHOW_IID(IPin, 0x56a86891, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
#ifdef __cplusplus
// Method order fixes the vtable layout, so methods here and in the other interfaces must not be
// reordered, inserted or removed. An extension gets a derived interface with its own IID.
struct IPin : public IUnknown {
  // Called on the output pin. `pmt` may be null or partly filled, in which case the pins negotiate
  // the rest; the output pin then calls ReceiveConnection on the other one with a concrete type.
  STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
  STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
  // Ends only this side of the connection, so both pins must be disconnected. S_FALSE reports that
  // the pin was not connected.
  STDMETHOD(Disconnect)() = 0;
  // The returned pin carries a reference. An unconnected pin gives VFW_E_NOT_CONNECTED and a null
  // pointer.
  STDMETHOD(ConnectedTo)(IPin** pPin) = 0;
  // Fills a structure owned by the caller, who must afterwards free its format block and release
  // its `pUnk`.
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) = 0;
  STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) = 0;
  STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) = 0;
  // The string is allocated with CoTaskMemAlloc and freed by the caller. IBaseFilter::FindPin
  // takes the same id, which lets a saved graph find its pins again.
  STDMETHOD(QueryId)(LPWSTR* Id) = 0;
  // S_FALSE means the type is refused. It passes SUCCEEDED, so compare with S_OK.
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) = 0;
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) = 0;
  // `nPin` is the array's capacity on entry and the count on return. E_NOTIMPL has a meaning of
  // its own: each input pin is taken to feed each output pin.
  STDMETHOD(QueryInternalConnections)(IPin** apPin, ULONG* nPin) = 0;
  // Follows the last sample in stream order, so it must not overtake data that is still queued.
  STDMETHOD(EndOfStream)() = 0;
  // Travels downstream while another thread may be blocked delivering data, so it must not wait
  // for that thread. The pin refuses samples until EndFlush.
  STDMETHOD(BeginFlush)() = 0;
  // Called once the sender has stopped delivering and queued data is gone; afterwards the pin
  // accepts samples again.
  STDMETHOD(EndFlush)() = 0;
  // Sent before the samples it applies to. Their time stamps then count from `tStart`, not from
  // the beginning of the file.
  STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) = 0;
};
VELK_DSHOW_TIE(IPin);
#endif
typedef IPin* PPIN;

VELK_DSHOW_IID(IEnumPins, 0x56a86892, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
#ifdef __cplusplus
struct IEnumPins : public IUnknown {
  // Each returned pin carries a reference. `pcFetched` may be null only when one pin is asked for,
  // and S_FALSE means fewer were returned than requested. If the filter's pins change,
  // VFW_E_ENUM_OUT_OF_SYNC asks for a Reset.
  STDMETHOD(Next)(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
  STDMETHOD(Skip)(ULONG cPins) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumPins** ppEnum) = 0;
};
VELK_DSHOW_TIE(IEnumPins);
#endif

VELK_DSHOW_IID(IEnumMediaTypes, 0x89c31040, 0x846b, 0x11ce, 0x97, 0xd3, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
#ifdef __cplusplus
struct IEnumMediaTypes : public IUnknown {
  // Each returned structure and its format block are allocated for the caller, who frees both.
  STDMETHOD(Next)(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) = 0;
  STDMETHOD(Skip)(ULONG cMediaTypes) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumMediaTypes** ppEnum) = 0;
};
VELK_DSHOW_TIE(IEnumMediaTypes);
#endif

// ---------------------------------------------------------------------------
// Filters and graphs

typedef struct IEnumFilters IEnumFilters;

VELK_DSHOW_IID(IFilterGraph, 0x56a8689f, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
#ifdef __cplusplus
// The graph holds the references that keep its filters alive. Filters point back without one,
// because a counted pointer in both directions would keep graph and filters from ever being freed.
struct IFilterGraph : public IUnknown {
  STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) = 0;
  // Also undoes the filter's membership through JoinFilterGraph with a null graph.
  STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) = 0;
  STDMETHOD(EnumFilters)(IEnumFilters** ppEnum) = 0;
  STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
  // Connects the two pins with no filters in between, unlike IGraphBuilder::Connect, which may add
  // some.
  STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;
  // Breaks and remakes the connection of one pin, typically after a filter has changed the types
  // it accepts.
  STDMETHOD(Reconnect)(IPin* ppin) = 0;
  STDMETHOD(Disconnect)(IPin* ppin) = 0;
  // Lets the graph choose its reference clock, which it hands to the filters through
  // SetSyncSource.
  STDMETHOD(SetDefaultSyncSource)() = 0;
};
VELK_DSHOW_TIE(IFilterGraph);
#endif

VELK_DSHOW_IID(IEnumFilters, 0x56a86893, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
#ifdef __cplusplus
struct IEnumFilters : public IUnknown {
  STDMETHOD(Next)(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) = 0;
  STDMETHOD(Skip)(ULONG cFilters) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumFilters** ppEnum) = 0;
};
VELK_DSHOW_TIE(IEnumFilters);
#endif

typedef struct IReferenceClock IReferenceClock;

VELK_DSHOW_IID(IMediaFilter, 0x56a86899, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
#ifdef __cplusplus
// Deriving from IPersist gives each filter GetClassID, so a graph can record which class to create
// again.
struct IMediaFilter : public IPersist {
  STDMETHOD(Stop)() = 0;
  // May return S_FALSE while the change is still under way, for example in a renderer waiting for
  // its first sample. GetState is then used to wait for it.
  STDMETHOD(Pause)() = 0;
  // `tStart` is the clock time at which stream time is zero. With `tStart` 500,000,000, a sample
  // stamped 20,000,000 is due at 520,000,000 on the clock, two seconds after the start.
  STDMETHOD(Run)(REFERENCE_TIME tStart) = 0;
  // Waits up to the timeout for a pending change. VFW_S_STATE_INTERMEDIATE means it is still
  // pending, and VFW_S_CANT_CUE that the filter is paused but sends no data, as live sources do.
  // Both are success codes.
  STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
  // Null means no clock: samples are then processed as fast as they arrive.
  STDMETHOD(SetSyncSource)(IReferenceClock* pClock) = 0;
  // The returned clock carries a reference, or is null when none is set.
  STDMETHOD(GetSyncSource)(IReferenceClock** pClock) = 0;
};
VELK_DSHOW_TIE(IMediaFilter);
#endif

VELK_DSHOW_IID(IBaseFilter, 0x56a86895, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
#ifdef __cplusplus
struct IBaseFilter : public IMediaFilter {
  STDMETHOD(EnumPins)(IEnumPins** ppEnum) = 0;
  STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) = 0;
  // The graph pointer inside the result carries a reference that the caller releases.
  STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) = 0;
  // The filter stores `pGraph` without AddRef, to avoid a reference cycle. A null `pGraph` says
  // the filter is leaving, and the stored pointer must be dropped.
  STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) = 0;
  STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) = 0;
};
VELK_DSHOW_TIE(IBaseFilter);
#endif
typedef IBaseFilter* PFILTER;

// ---------------------------------------------------------------------------
// Clocks

VELK_DSHOW_IID(IReferenceClock, 0x56a86897, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
#ifdef __cplusplus
struct IReferenceClock : public IUnknown {
  // Does not run backwards. S_FALSE says the time is unchanged since the previous call.
  STDMETHOD(GetTime)(REFERENCE_TIME* pTime) = 0;
  // Sets the event once the clock reaches baseTime + streamTime.
  STDMETHOD(AdviseTime)(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                        DWORD_PTR* pdwAdviseCookie) = 0;
  // Releases the semaphore at startTime and every periodTime after.
  STDMETHOD(AdvisePeriodic)(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                            DWORD_PTR* pdwAdviseCookie) = 0;
  // A periodic advise lasts until this call, while a one-shot advise ends when it fires. Cancel
  // before closing the event or semaphore, or the clock may signal a handle that is gone.
  STDMETHOD(Unadvise)(DWORD_PTR dwAdviseCookie) = 0;
};
VELK_DSHOW_TIE(IReferenceClock);
#endif
typedef IReferenceClock* PREFERENCECLOCK;

VELK_DSHOW_IID(IReferenceClock2, 0x36b73885, 0xc2c8, 0x11cf, 0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60);
#ifdef __cplusplus
// Adds no methods. Being able to query for it is the information that a clock gives.
struct IReferenceClock2 : public IReferenceClock {};
VELK_DSHOW_TIE(IReferenceClock2);
#endif

// ---------------------------------------------------------------------------
// Samples and allocators

VELK_DSHOW_IID(IMediaSample, 0x56a8689a, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
#ifdef __cplusplus
// A sample wraps a buffer owned by an allocator. Its last Release hands the buffer back to that
// allocator, so holding samples too long starves the upstream filter.
struct IMediaSample : public IUnknown {
  STDMETHOD(GetPointer)(BYTE** ppBuffer) = 0;
  // The buffer's capacity; GetActualDataLength tells how many of those bytes are valid. Both
  // return the number itself and not an HRESULT.
  STDMETHOD_(LONG, GetSize)() = 0;
  // Times are relative to the current segment. VFW_S_NO_STOP_TIME means only the start is valid,
  // and VFW_E_SAMPLE_TIME_NOT_SET that there is no stamp.
  STDMETHOD(GetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  // The times go in by pointer so that null can clear them: two nulls remove both stamps.
  STDMETHOD(SetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  // This, IsPreroll and IsDiscontinuity answer S_OK for yes and S_FALSE for no, so SUCCEEDED
  // cannot tell the answers apart.
  STDMETHOD(IsSyncPoint)() = 0;
  STDMETHOD(SetSyncPoint)(BOOL bIsSyncPoint) = 0;
  // Preroll samples are decoded to prepare for a position but not shown.
  STDMETHOD(IsPreroll)() = 0;
  STDMETHOD(SetPreroll)(BOOL bIsPreroll) = 0;
  STDMETHOD_(LONG, GetActualDataLength)() = 0;
  STDMETHOD(SetActualDataLength)(LONG lLen) = 0;
  // S_FALSE with a null pointer means the type is the same as for the previous sample. Otherwise
  // the caller owns the returned structure and frees it.
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** ppMediaType) = 0;
  STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* pMediaType) = 0;
  // Set on the first sample after a gap or a seek, so a decoder knows not to rely on earlier data.
  STDMETHOD(IsDiscontinuity)() = 0;
  STDMETHOD(SetDiscontinuity)(BOOL bDiscontinuity) = 0;
  // Stream positions such as frame numbers, independent of the presentation times given by
  // GetTime.
  STDMETHOD(GetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
  STDMETHOD(SetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
};
VELK_DSHOW_TIE(IMediaSample);
#endif
typedef IMediaSample* PMEDIASAMPLE;

// AM_SAMPLE2_PROPERTIES::dwSampleFlags
enum tagAM_SAMPLE_PROPERTY_FLAGS {
  AM_SAMPLE_SPLICEPOINT = 0x1,
  AM_SAMPLE_PREROLL = 0x2,
  AM_SAMPLE_DATADISCONTINUITY = 0x4,
  // Tells a reader of the properties that `pMediaType` describes a new format.
  AM_SAMPLE_TYPECHANGED = 0x8,
  // `tStart` has meaning only when this bit is set, and `tStop` only with AM_SAMPLE_STOPVALID. A
  // stamp with both times therefore carries 0x110.
  AM_SAMPLE_TIMEVALID = 0x10,
  AM_SAMPLE_TIMEDISCONTINUITY = 0x40,
  AM_SAMPLE_FLUSH_ON_PAUSE = 0x80,
  AM_SAMPLE_STOPVALID = 0x100,
  AM_SAMPLE_ENDOFSTREAM = 0x200,
  // These last two are values of `dwStreamId` and not flags, although they share the enum.
  AM_STREAM_MEDIA = 0,
  AM_STREAM_CONTROL = 1,
};

// The field order is part of the contract, because callers may pass a byte count covering only the
// leading fields. With 16 bytes, for example, the copy ends after the first four fields, at
// `lActual`.
typedef struct tagAM_SAMPLE2_PROPERTIES {
  // Number of valid bytes in this structure, which lets it grow without breaking older callers.
  DWORD cbData;
  DWORD dwTypeSpecificFlags;
  DWORD dwSampleFlags;
  LONG lActual;
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  DWORD dwStreamId;
  // Still owned by the sample, unlike the copy returned by IMediaSample::GetMediaType, so the
  // caller must not free it.
  AM_MEDIA_TYPE* pMediaType;
  BYTE* pbBuffer;
  LONG cbBuffer;
} AM_SAMPLE2_PROPERTIES;

VELK_DSHOW_IID(IMediaSample2, 0x36b73884, 0xc2c8, 0x11cf, 0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60);
#ifdef __cplusplus
struct IMediaSample2 : public IMediaSample {
  // Fetches several attributes in one call instead of one virtual call for each.
  STDMETHOD(GetProperties)(DWORD cbProperties, BYTE* pbProperties) = 0;
  STDMETHOD(SetProperties)(DWORD cbProperties, const BYTE* pbProperties) = 0;
};
VELK_DSHOW_TIE(IMediaSample2);
#endif

// IMemAllocator::GetBuffer flags
#define AM_GBF_PREVFRAMESKIPPED 1
// Tells the allocator that the buffer will not hold a key frame.
#define AM_GBF_NOTASYNCPOINT 2
// With no buffer free, GetBuffer fails at once with VFW_E_TIMEOUT instead of blocking.
#define AM_GBF_NOWAIT 4
#define AM_GBF_NODDSURFACELOCK 8

VELK_DSHOW_IID(IMemAllocator, 0x56a8689c, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
#ifdef __cplusplus
// A fixed pool of buffers. The order is SetProperties, Commit, then GetBuffer, and Decommit to
// stop.
struct IMemAllocator : public IUnknown {
  // `pActual` may differ from the request, so the caller must check it before relying on a size or
  // count. Properties cannot change while the pool is committed or buffers are out.
  STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) = 0;
  STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* pProps) = 0;
  STDMETHOD(Commit)() = 0;
  // Wakes threads blocked in GetBuffer with an error, which is why a filter decommits before it
  // waits for its streaming thread. Memory stays until the outstanding samples have come back.
  STDMETHOD(Decommit)() = 0;
  // Blocks until a buffer is free unless AM_GBF_NOWAIT is given. The time pointers may be null;
  // they are hints and do not stamp the sample.
  STDMETHOD(GetBuffer)(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                       DWORD dwFlags) = 0;
  // Called by the sample when its last reference goes. Filters release the sample instead of
  // calling this.
  STDMETHOD(ReleaseBuffer)(IMediaSample* pBuffer) = 0;
};
VELK_DSHOW_TIE(IMemAllocator);
#endif
typedef IMemAllocator* PMEMALLOCATOR;

VELK_DSHOW_IID(IMemAllocatorNotifyCallbackTemp, 0x92980b30, 0xc1de, 0x11d2, 0xab, 0xf5, 0x00, 0xa0, 0xc9, 0x05,
               0xf3, 0x75);
#ifdef __cplusplus
struct IMemAllocatorNotifyCallbackTemp : public IUnknown {
  // Told when a buffer goes back to the pool. The listener should do little here and signal
  // another thread for real work.
  STDMETHOD(NotifyRelease)() = 0;
};
VELK_DSHOW_TIE(IMemAllocatorNotifyCallbackTemp);
#endif

VELK_DSHOW_IID(IMemAllocatorCallbackTemp, 0x379a0cf0, 0xc1de, 0x11d2, 0xab, 0xf5, 0x00, 0xa0, 0xc9, 0x05, 0xf3,
               0x75);
#ifdef __cplusplus
struct IMemAllocatorCallbackTemp : public IMemAllocator {
  // Null removes the listener.
  STDMETHOD(SetNotify)(IMemAllocatorNotifyCallbackTemp* pNotify) = 0;
  STDMETHOD(GetFreeCount)(LONG* plBuffersFree) = 0;
};
VELK_DSHOW_TIE(IMemAllocatorCallbackTemp);
#endif

VELK_DSHOW_IID(IMemInputPin, 0x56a8689d, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
#ifdef __cplusplus
struct IMemInputPin : public IUnknown {
  // The input pin offers an allocator; the output pin may use it or choose its own, and announces
  // the choice through NotifyAllocator.
  STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) = 0;
  // When `bReadOnly` is TRUE, the receiver must not change sample data in place, since the sender
  // or another branch may still read it.
  STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) = 0;
  // E_NOTIMPL is a normal answer and means that the pin has no special needs.
  STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* pProps) = 0;
  // S_OK asks for more. S_FALSE tells the sender to stop, which happens during a flush, so the
  // sender must compare with S_OK. A receiver that keeps the sample must AddRef it.
  STDMETHOD(Receive)(IMediaSample* pSample) = 0;
  // Samples are handled in array order, and `nSamplesProcessed` tells how many were accepted
  // before a stop or an error.
  STDMETHOD(ReceiveMultiple)(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) = 0;
  // S_FALSE promises that Receive does not block, so the sender may deliver without a separate
  // thread.
  STDMETHOD(ReceiveCanBlock)() = 0;
};
VELK_DSHOW_TIE(IMemInputPin);
#endif
typedef IMemInputPin* PMEMINPUTPIN;

VELK_DSHOW_IID(IAMovieSetup, 0xa3d8cec0, 0x7e5a, 0x11cf, 0xbb, 0xc5, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x20);
#ifdef __cplusplus
struct IAMovieSetup : public IUnknown {
  STDMETHOD(Register)() = 0;
  STDMETHOD(Unregister)() = 0;
};
VELK_DSHOW_TIE(IAMovieSetup);
#endif

// ---------------------------------------------------------------------------
// Seeking

typedef enum AM_SEEKING_SeekingFlags {
  AM_SEEKING_NoPositioning = 0,
  AM_SEEKING_AbsolutePositioning = 0x1,
  AM_SEEKING_RelativePositioning = 0x2,
  AM_SEEKING_IncrementalPositioning = 0x3,
  // Covers the two-bit positioning mode. Incremental is 3, which is absolute and relative
  // together, so mask first and compare: flags 0x5 & 0x3 give 1, an absolute seek, with 0x4 asking
  // for a key frame.
  AM_SEEKING_PositioningBitsMask = 0x3,
  AM_SEEKING_SeekToKeyFrame = 0x4,
  AM_SEEKING_ReturnTime = 0x8,
  // Asks for a segment-end event at the stop position in place of the normal end of stream, which
  // is what seamless looping uses.
  AM_SEEKING_Segment = 0x10,
  // Keeps queued data, so the new segment follows the old one without a gap.
  AM_SEEKING_NoFlush = 0x20,
} AM_SEEKING_SEEKING_FLAGS;

typedef enum AM_SEEKING_SeekingCapabilities {
  AM_SEEKING_CanSeekAbsolute = 0x1,
  AM_SEEKING_CanSeekForwards = 0x2,
  AM_SEEKING_CanSeekBackwards = 0x4,
  AM_SEEKING_CanGetCurrentPos = 0x8,
  AM_SEEKING_CanGetStopPos = 0x10,
  AM_SEEKING_CanGetDuration = 0x20,
  AM_SEEKING_CanPlayBackwards = 0x40,
  AM_SEEKING_CanDoSegments = 0x80,
  AM_SEEKING_Source = 0x100,
} AM_SEEKING_SEEKING_CAPABILITIES;

VELK_DSHOW_IID(IMediaSeeking, 0x36b73880, 0xc2c8, 0x11cf, 0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60);
#ifdef __cplusplus
struct IMediaSeeking : public IUnknown {
  STDMETHOD(GetCapabilities)(DWORD* pCapabilities) = 0;
  // In and out: the caller passes the wanted bits and gets back those that are supported. S_OK
  // means all of them, S_FALSE only some.
  STDMETHOD(CheckCapabilities)(DWORD* pCapabilities) = 0;
  // S_OK for supported and S_FALSE for not supported, so SUCCEEDED is not enough.
  STDMETHOD(IsFormatSupported)(const GUID* pFormat) = 0;
  STDMETHOD(QueryPreferredFormat)(GUID* pFormat) = 0;
  // The positions and durations in this interface are in this format, which is media time by
  // default but may be frames or bytes.
  STDMETHOD(GetTimeFormat)(GUID* pFormat) = 0;
  STDMETHOD(IsUsingTimeFormat)(const GUID* pFormat) = 0;
  STDMETHOD(SetTimeFormat)(const GUID* pFormat) = 0;
  STDMETHOD(GetDuration)(LONGLONG* pDuration) = 0;
  STDMETHOD(GetStopPosition)(LONGLONG* pStop) = 0;
  // In a filter graph this is the position being played, not the point up to which a source has
  // read.
  STDMETHOD(GetCurrentPosition)(LONGLONG* pCurrent) = 0;
  // A null format GUID stands for the current time format.
  STDMETHOD(ConvertTimeFormat)(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                               const GUID* pSourceFormat) = 0;
  // Both values are pointers because AM_SEEKING_ReturnTime writes the resulting position back
  // through them. A value whose mode is NoPositioning is left as it is.
  STDMETHOD(SetPositions)(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) = 0;
  STDMETHOD(GetPositions)(LONGLONG* pCurrent, LONGLONG* pStop) = 0;
  STDMETHOD(GetAvailable)(LONGLONG* pEarliest, LONGLONG* pLatest) = 0;
  // 1.0 is normal speed and 2.0 is double. Zero is not a rate; pausing the graph is how playback
  // is halted.
  STDMETHOD(SetRate)(double dRate) = 0;
  STDMETHOD(GetRate)(double* pdRate) = 0;
  STDMETHOD(GetPreroll)(LONGLONG* pllPreroll) = 0;
};
VELK_DSHOW_TIE(IMediaSeeking);
#endif
typedef IMediaSeeking* PMEDIASEEKING;

VELK_DSHOW_IID(ISeekingPassThru, 0x36b73883, 0xc2c8, 0x11cf, 0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60);
#ifdef __cplusplus
struct ISeekingPassThru : public IUnknown {
  // Called before the seeking calls. The object then passes those on through `pPin` to the filter
  // upstream.
  STDMETHOD(Init)(BOOL bSupportRendering, IPin* pPin) = 0;
};
VELK_DSHOW_TIE(ISeekingPassThru);
#endif

// ---------------------------------------------------------------------------
// Quality

typedef enum tagQualityMessageType { Famine = 0, Flood = 1 } QualityMessageType;

// Feedback from a renderer to the filters above it about whether samples arrive too slowly or too
// fast.
typedef struct tagQuality {
  QualityMessageType Type;
  // Thousandths of the current rate to aim for: 1000 keeps it, 500 asks for half as much data, and
  // 2000 for twice as much.
  LONG Proportion;
  // How late the sample was, in 100 ns units; a negative value means it was early.
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
} Quality;

VELK_DSHOW_IID(IQualityControl, 0x56a868a5, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
#ifdef __cplusplus
struct IQualityControl : public IUnknown {
  // Normally travels upstream against the data, and a filter that cannot adapt passes it on.
  // `Quality` goes by value.
  STDMETHOD(Notify)(IBaseFilter* pSelf, Quality q) = 0;
  // Redirects messages to `piqc` instead of the upstream filter. The pointer is conventionally
  // kept without a reference.
  STDMETHOD(SetSink)(IQualityControl* piqc) = 0;
};
VELK_DSHOW_TIE(IQualityControl);
#endif

// ---------------------------------------------------------------------------
// Events sent by filters

VELK_DSHOW_IID(IMediaEventSink, 0x56a868a2, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
#ifdef __cplusplus
struct IMediaEventSink : public IUnknown {
  // The meaning of both parameters depends on the event code. Some codes pass a BSTR or an
  // interface pointer through them, so ownership has to match the code's definition.
  STDMETHOD(Notify)(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;
};
VELK_DSHOW_TIE(IMediaEventSink);
#endif

// ---------------------------------------------------------------------------
// Registration through the filter mapper

typedef struct {
  CLSID Clsid;
  LPWSTR Name;
} REGFILTER;

VELK_DSHOW_IID(IEnumRegFilters, 0x56a868a4, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
#ifdef __cplusplus
struct IEnumRegFilters : public IUnknown {
  STDMETHOD(Next)(ULONG cFilters, REGFILTER** apRegFilter, ULONG* pcFetched) = 0;
  STDMETHOD(Skip)(ULONG cFilters) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumRegFilters** ppEnum) = 0;
};
VELK_DSHOW_TIE(IEnumRegFilters);
#endif

// The graph builder tries filters with higher merit first and ignores those at or below
// MERIT_DO_NOT_USE.
enum {
  MERIT_PREFERRED = 0x800000,
  MERIT_NORMAL = 0x600000,
  MERIT_UNLIKELY = 0x400000,
  MERIT_DO_NOT_USE = 0x200000,
  MERIT_SW_COMPRESSOR = 0x100000,
  // Slightly above the software value (0x50 higher), so hardware compressors are listed first, yet
  // both remain below MERIT_DO_NOT_USE and are not picked automatically.
  MERIT_HW_COMPRESSOR = 0x100050,
};

typedef struct {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
} REGPINTYPES;

typedef struct {
  LPWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  // bZero says that a filter may have no instance of this pin, bMany that it may have several.
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  const WCHAR* strConnectsToPin;
  // Number of entries in `lpMediaType`, an array the caller keeps.
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
} REGFILTERPINS;

typedef struct {
  CLSID clsMedium;
  DWORD dw1;
  DWORD dw2;
} REGPINMEDIUM;

// The version 2 record packs the four BOOLs of REGFILTERPINS into these bits. An optional output
// pin, for example, is 0x1 | 0x8 = 0x9.
enum {
  REG_PINFLAG_B_ZERO = 0x1,
  REG_PINFLAG_B_RENDERER = 0x2,
  REG_PINFLAG_B_MANY = 0x4,
  REG_PINFLAG_B_OUTPUT = 0x8,
};

typedef struct {
  DWORD dwFlags;
  UINT cInstances;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
  UINT nMediums;
  const REGPINMEDIUM* lpMedium;
  const CLSID* clsPinCategory;
} REGFILTERPINS2;

// dwVersion 1 uses rgPins, 2 uses rgPins2.
typedef struct {
  DWORD dwVersion;
  DWORD dwMerit;
  // Both variants share storage, so reading the pins without checking `dwVersion` would treat one
  // record layout as the other.
  union {
    struct {
      ULONG cPins;
      const REGFILTERPINS* rgPins;
    };
    struct {
      ULONG cPins2;
      const REGFILTERPINS2* rgPins2;
    };
  };
} REGFILTER2;

typedef struct ICreateDevEnum ICreateDevEnum;

VELK_DSHOW_IID(IFilterMapper2, 0xb79bb0b0, 0x33c1, 0x11d1, 0xab, 0xe1, 0x00, 0xa0, 0xc9, 0x05, 0xf3, 0x75);
#ifdef __cplusplus
struct IFilterMapper2 : public IUnknown {
  STDMETHOD(CreateCategory)(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) = 0;
  // Takes the same category and instance as the registration; a null category means the default
  // DirectShow filter category.
  STDMETHOD(UnregisterFilter)(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) = 0;
  // `ppMoniker` is in and out and may be null. If it points to a null pointer, the caller receives
  // a moniker to release.
  STDMETHOD(RegisterFilter)(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
                            LPCOLESTR szInstance, const REGFILTER2* prf2) = 0;
  // Each input and output type is a pair of GUIDs, major then subtype, so a count of 2 needs an
  // array of 4. A GUID_NULL entry matches anything.
  STDMETHOD(EnumMatchingFilters)(IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit,
                                 BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                                 const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender,
                                 BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                                 const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) = 0;
};
VELK_DSHOW_TIE(IFilterMapper2);
#endif

VELK_DSHOW_IID(IFilterMapper3, 0xb79bb0b1, 0x33c1, 0x11d1, 0xab, 0xe1, 0x00, 0xa0, 0xc9, 0x05, 0xf3, 0x75);
#ifdef __cplusplus
struct IFilterMapper3 : public IFilterMapper2 {
  STDMETHOD(GetICreateDevEnum)(ICreateDevEnum** ppEnum) = 0;
};
VELK_DSHOW_TIE(IFilterMapper3);
#endif

// ICreateDevEnum::CreateClassEnumerator flags
#define CDEF_CLASS_DEFAULT 0x0001
#define CDEF_BYPASS_CLASS_MANAGER 0x0002
#define CDEF_MERIT_ABOVE_DO_NOT_USE 0x0008
#define CDEF_DEVMON_CMGR_DEVICE 0x0010
#define CDEF_DEVMON_DMO 0x0020
#define CDEF_DEVMON_PNP_DEVICE 0x0040
#define CDEF_DEVMON_FILTER 0x0080
// Covers the four CDEF_DEVMON_ bits: 0x10 + 0x20 + 0x40 + 0x80 = 0xF0. When one is set, only the
// chosen kinds of device are listed.
#define CDEF_DEVMON_SELECTIVE_MASK 0x00f0

VELK_DSHOW_IID(ICreateDevEnum, 0x29840822, 0x5b84, 0x11d0, 0xbd, 0x3b, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86);
#ifdef __cplusplus
struct ICreateDevEnum : public IUnknown {
  // S_FALSE (and a null enumerator) when the category is empty.
  STDMETHOD(CreateClassEnumerator)(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD dwFlags) = 0;
};
VELK_DSHOW_TIE(ICreateDevEnum);
#endif

// ---------------------------------------------------------------------------
// Graph building

VELK_DSHOW_IID(IGraphBuilder, 0x56a868a9, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
#ifdef __cplusplus
struct IGraphBuilder : public IFilterGraph {
  // Tries a direct connection first and then looks for filters to put between the pins, so the
  // graph may hold more filters afterwards.
  STDMETHOD(Connect)(IPin* ppinOut, IPin* ppinIn) = 0;
  // Builds the chain from this output pin down to a renderer, adding filters as needed.
  STDMETHOD(Render)(IPin* ppinOut) = 0;
  // Partial success has its own success codes, such as VFW_S_PARTIAL_RENDER, so callers that need
  // each stream must check for more than SUCCEEDED. The playlist argument is null.
  STDMETHOD(RenderFile)(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) = 0;
  STDMETHOD(AddSourceFilter)(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) = 0;
  // Takes a file handle as an integer, not a file name; 0 ends logging. The caller keeps the
  // handle open until then and closes it.
  STDMETHOD(SetLogFile)(DWORD_PTR hFile) = 0;
  // Called from another thread, since the building call occupies the first one. The graph then
  // answers S_FALSE from ShouldOperationContinue, which lengthy operations poll.
  STDMETHOD(Abort)() = 0;
  STDMETHOD(ShouldOperationContinue)() = 0;
};
VELK_DSHOW_TIE(IGraphBuilder);
#endif

// IFilterGraph2::RenderEx flags
#define AM_RENDEREX_RENDERTOEXISTINGRENDERERS 0x01

VELK_DSHOW_IID(IFilterGraph2, 0x36b73882, 0xc2c8, 0x11cf, 0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60);
#ifdef __cplusplus
struct IFilterGraph2 : public IGraphBuilder {
  STDMETHOD(AddSourceFilterForMoniker)(IMoniker* pMoniker, IBindCtx* pCtx, LPCWSTR lpcwstrFilterName,
                                       IBaseFilter** ppFilter) = 0;
  // Like Reconnect, but with the media type to use.
  STDMETHOD(ReconnectEx)(IPin* ppin, const AM_MEDIA_TYPE* pmt) = 0;
  // `pvContext` is reserved and must be null.
  STDMETHOD(RenderEx)(IPin* pPinOut, DWORD dwFlags, DWORD* pvContext) = 0;
};
VELK_DSHOW_TIE(IFilterGraph2);
#endif

// IAMGraphStreams::FindUpstreamInterface flags
#define AM_INTF_SEARCH_INPUT_PIN 0x00000001
// The search flags are bits and may be combined to look at several kinds of object at each step
// upstream.
#define AM_INTF_SEARCH_OUTPUT_PIN 0x00000002
#define AM_INTF_SEARCH_FILTER 0x00000004

VELK_DSHOW_IID(IAMGraphStreams, 0x632105fa, 0x072e, 0x11d3, 0x8a, 0xf9, 0x00, 0xc0, 0x4f, 0xb6, 0xbd, 0x3d);
#ifdef __cplusplus
struct IAMGraphStreams : public IUnknown {
  STDMETHOD(FindUpstreamInterface)(IPin* pPin, REFIID riid, void** ppvInterface, DWORD dwFlags) = 0;
  // Lets live sources shift their time stamps by a common offset, so streams with different
  // latencies stay together.
  STDMETHOD(SyncUsingStreamOffset)(BOOL bUseStreamOffset) = 0;
  STDMETHOD(SetMaxGraphLatency)(REFERENCE_TIME rtMaxGraphLatency) = 0;
};
VELK_DSHOW_TIE(IAMGraphStreams);
#endif

VELK_DSHOW_IID(IPinConnection, 0x4a9a62d3, 0x27d4, 0x403d, 0x91, 0xe9, 0x89, 0xf5, 0x40, 0xe5, 0x55, 0x34);
#ifdef __cplusplus
// Lets a pin change its type or be disconnected while the graph is running. DynamicQueryAccept
// therefore answers for the running state, where QueryAccept need not.
struct IPinConnection : public IUnknown {
  STDMETHOD(DynamicQueryAccept)(const AM_MEDIA_TYPE* pmt) = 0;
  // The event is signalled when end of stream reaches the pin, which tells a caller that data sent
  // earlier has been drained. A null handle cancels the request.
  STDMETHOD(NotifyEndOfStream)(HANDLE hNotifyEvent) = 0;
  STDMETHOD(IsEndPin)() = 0;
  STDMETHOD(DynamicDisconnect)() = 0;
};
VELK_DSHOW_TIE(IPinConnection);
#endif

// ---------------------------------------------------------------------------
// Files

VELK_DSHOW_IID(IFileSourceFilter, 0x56a868a6, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
#ifdef __cplusplus
struct IFileSourceFilter : public IUnknown {
  // A source is loaded before its pins are used, since they often depend on the file. `pmt` may be
  // null, which leaves the filter to find out the type.
  STDMETHOD(Load)(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
  // The caller frees the name with CoTaskMemFree and also frees the format block in `pmt`.
  STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;
};
VELK_DSHOW_TIE(IFileSourceFilter);
#endif

VELK_DSHOW_IID(IFileSinkFilter, 0xa2104830, 0x7c70, 0x11cf, 0x8b, 0xce, 0x00, 0xaa, 0x00, 0xa3, 0xf1, 0xa6);
#ifdef __cplusplus
struct IFileSinkFilter : public IUnknown {
  STDMETHOD(SetFileName)(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
  STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;
};
VELK_DSHOW_TIE(IFileSinkFilter);
#endif

// Without this bit, existing contents are kept where the new data does not cover them.
typedef enum AM_FILESINK_FLAGS { AM_FILE_OVERWRITE = 0x1 } AM_FILESINK_FLAGS;

VELK_DSHOW_IID(IFileSinkFilter2, 0x00855b90, 0xce1b, 0x11d0, 0xbd, 0x4f, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86);
#ifdef __cplusplus
struct IFileSinkFilter2 : public IFileSinkFilter {
  STDMETHOD(SetMode)(DWORD dwFlags) = 0;
  STDMETHOD(GetMode)(DWORD* pdwFlags) = 0;
};
VELK_DSHOW_TIE(IFileSinkFilter2);
#endif

// Reads a stream at any position for pull-mode parsers.
VELK_DSHOW_IID(IAsyncReader, 0x56a868aa, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
#ifdef __cplusplus
// The downstream parser decides what to read. It queues reads with Request and collects them with
// WaitForNext, or reads directly with the Sync calls.
struct IAsyncReader : public IUnknown {
  STDMETHOD(RequestAllocator)(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                              IMemAllocator** ppActual) = 0;
  // The sample's start and stop times are the byte range to read.
  STDMETHOD(Request)(IMediaSample* pSample, DWORD_PTR dwUser) = 0;
  // Requests may complete in a different order from the one they were queued in; `pdwUser` returns
  // the value given to Request to tell them apart. A failed read can still return its sample,
  // which has to be released.
  STDMETHOD(WaitForNext)(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) = 0;
  // Takes the range from the sample's times, as Request does. By convention byte offsets are
  // multiplied by 10,000,000 there, so byte 4096 is stored as 40,960,000. Position, length and
  // buffer must follow the agreed alignment.
  STDMETHOD(SyncReadAligned)(IMediaSample* pSample) = 0;
  // Has no alignment requirement and takes plain byte offsets. S_FALSE reports fewer bytes than
  // asked for, usually at the end of the file.
  STDMETHOD(SyncRead)(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) = 0;
  // `pAvailable` can be smaller than `pTotal` while a file is still arriving.
  STDMETHOD(Length)(LONGLONG* pTotal, LONGLONG* pAvailable) = 0;
  // Makes pending requests complete early, and WaitForNext must be called until they are all
  // collected before EndFlush.
  STDMETHOD(BeginFlush)() = 0;
  STDMETHOD(EndFlush)() = 0;
};
VELK_DSHOW_TIE(IAsyncReader);
#endif

// ---------------------------------------------------------------------------
// Capture graph builder

VELK_DSHOW_IID(IAMCopyCaptureFileProgress, 0x670d1d20, 0xa068, 0x11d0, 0xb3, 0xf0, 0x00, 0xaa, 0x00, 0x37, 0x61,
               0xc5);
#ifdef __cplusplus
struct IAMCopyCaptureFileProgress : public IUnknown {
  // Percentage done. Returning S_FALSE cancels the copy.
  STDMETHOD(Progress)(int iProgress) = 0;
};
VELK_DSHOW_TIE(IAMCopyCaptureFileProgress);
#endif

VELK_DSHOW_IID(ICaptureGraphBuilder2, 0x93e5a4e0, 0x2d50, 0x11d2, 0xab, 0xfa, 0x00, 0xa0, 0xc9, 0xc6, 0xe3, 0x8d);
#ifdef __cplusplus
struct ICaptureGraphBuilder2 : public IUnknown {
  // Called before the building methods, so that they work on the application's own graph.
  STDMETHOD(SetFiltergraph)(IGraphBuilder* pfg) = 0;
  STDMETHOD(GetFiltergraph)(IGraphBuilder** ppfg) = 0;
  // Adds a multiplexer and a file writer for the container type and returns the multiplexer, which
  // then serves as `pfRenderer` in RenderStream. `ppSink` may be null.
  STDMETHOD(SetOutputFileName)(const GUID* pType, LPCOLESTR lpstrFile, IBaseFilter** ppf,
                               IFileSinkFilter** ppSink) = 0;
  STDMETHOD(FindInterface)(const GUID* pCategory, const GUID* pType, IBaseFilter* pf, REFIID riid,
                           void** ppint) = 0;
  // Connects source, optional compressor and renderer, in that order. It is called once per
  // stream, so recording and preview take two calls.
  STDMETHOD(RenderStream)(const GUID* pCategory, const GUID* pType, IUnknown* pSource, IBaseFilter* pfCompressor,
                          IBaseFilter* pfRenderer) = 0;
  // The cookies come back in the events that report the start and the stop, so the application can
  // tell which request took effect.
  STDMETHOD(ControlStream)(const GUID* pCategory, const GUID* pType, IBaseFilter* pFilter, REFERENCE_TIME* pstart,
                           REFERENCE_TIME* pstop, WORD wStartCookie, WORD wStopCookie) = 0;
  // Reserves disk space before capture, which avoids the delay of growing the file while frames
  // arrive.
  STDMETHOD(AllocCapFile)(LPCOLESTR lpstr, DWORDLONG dwlSize) = 0;
  STDMETHOD(CopyCaptureFile)(LPOLESTR lpwstrOld, LPOLESTR lpwstrNew, int fAllowEscAbort,
                             IAMCopyCaptureFileProgress* pCallback) = 0;
  // `num` counts matching pins from zero. The pin returned carries a reference.
  STDMETHOD(FindPin)(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory, const GUID* pType,
                     BOOL fUnconnected, int num, IPin** ppPin) = 0;
};
VELK_DSHOW_TIE(ICaptureGraphBuilder2);
#endif

// ---------------------------------------------------------------------------
// Stream control and capture-device interfaces

enum {
  // These bits say which of the times in AM_STREAM_INFO are set; without its bit, a time has no
  // meaning.
  AM_STREAM_INFO_START_DEFINED = 0x1,
  AM_STREAM_INFO_STOP_DEFINED = 0x2,
  AM_STREAM_INFO_DISCARDING = 0x4,
  AM_STREAM_INFO_STOP_SEND_EXTRA = 0x10,
};

typedef struct {
  REFERENCE_TIME tStart;
  REFERENCE_TIME tStop;
  DWORD dwStartCookie;
  DWORD dwStopCookie;
  DWORD dwFlags;
} AM_STREAM_INFO;

VELK_DSHOW_IID(IAMStreamControl, 0x36b73881, 0xc2c8, 0x11cf, 0x8b, 0x46, 0x00, 0x80, 0x5f, 0x6c, 0xef, 0x60);
#ifdef __cplusplus
struct IAMStreamControl : public IUnknown {
  STDMETHOD(StartAt)(const REFERENCE_TIME* ptStart, DWORD dwCookie) = 0;
  // `bSendExtra` lets one more sample through after the stop time, so a multiplexer waiting for
  // data can see that the stream has passed that point.
  STDMETHOD(StopAt)(const REFERENCE_TIME* ptStop, BOOL bSendExtra, DWORD dwCookie) = 0;
  STDMETHOD(GetInfo)(AM_STREAM_INFO* pInfo) = 0;
};
VELK_DSHOW_TIE(IAMStreamControl);
#endif

typedef struct _VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG VideoStandard;
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  // Sizes run from the minimum to the maximum in steps of the granularity: from 160 to 192 with a
  // step of 16, the widths are 160, 176 and 192.
  int CropGranularityX;
  int CropGranularityY;
  int CropAlignX;
  int CropAlignY;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  int OutputGranularityX;
  int OutputGranularityY;
  int StretchTapsX;
  int StretchTapsY;
  int ShrinkTapsX;
  int ShrinkTapsY;
  // Intervals are in 100 ns units, so the smallest interval is the highest frame rate: 333,333 is
  // about 30 frames per second.
  LONGLONG MinFrameInterval;
  LONGLONG MaxFrameInterval;
  LONG MinBitsPerSecond;
  LONG MaxBitsPerSecond;
} VIDEO_STREAM_CONFIG_CAPS;

typedef struct _AUDIO_STREAM_CONFIG_CAPS {
  GUID guid;
  ULONG MinimumChannels;
  ULONG MaximumChannels;
  // Step between allowed values, as in the video record; the bit depth and sample rate below have
  // their own steps.
  ULONG ChannelsGranularity;
  ULONG MinimumBitsPerSample;
  ULONG MaximumBitsPerSample;
  ULONG BitsPerSampleGranularity;
  ULONG MinimumSampleFrequency;
  ULONG MaximumSampleFrequency;
  ULONG SampleFrequencyGranularity;
} AUDIO_STREAM_CONFIG_CAPS;

VELK_DSHOW_IID(IAMStreamConfig, 0xc6e13340, 0x30ac, 0x11d0, 0xa1, 0x8c, 0x00, 0xa0, 0xc9, 0x11, 0x89, 0x56);
#ifdef __cplusplus
struct IAMStreamConfig : public IUnknown {
  // Fixes the type that the output pin will use for its next connection, and reconnects or fails
  // if it is already connected.
  STDMETHOD(SetFormat)(AM_MEDIA_TYPE* pmt) = 0;
  // The caller owns the returned structure and frees it with its format block.
  STDMETHOD(GetFormat)(AM_MEDIA_TYPE** ppmt) = 0;
  // `piSize` is the byte size of the capability record, and GetStreamCaps needs a buffer of at
  // least that size. Asking for it first keeps the call right for both video and audio records.
  STDMETHOD(GetNumberOfCapabilities)(int* piCount, int* piSize) = 0;
  // Indexes run from 0 to the count minus 1; past the end the answer is S_FALSE, which still
  // passes SUCCEEDED.
  STDMETHOD(GetStreamCaps)(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) = 0;
};
VELK_DSHOW_TIE(IAMStreamConfig);
#endif

typedef enum tagVideoProcAmpProperty {
  // The rest follow by counting, up to VideoProcAmp_Gain at 9. They are property numbers and
  // cannot be combined; the Auto and Manual flags can.
  VideoProcAmp_Brightness = 0,
  VideoProcAmp_Contrast,
  VideoProcAmp_Hue,
  VideoProcAmp_Saturation,
  VideoProcAmp_Sharpness,
  VideoProcAmp_Gamma,
  VideoProcAmp_ColorEnable,
  VideoProcAmp_WhiteBalance,
  VideoProcAmp_BacklightCompensation,
  VideoProcAmp_Gain,
} VideoProcAmpProperty;

typedef enum tagVideoProcAmpFlags { VideoProcAmp_Flags_Auto = 0x1, VideoProcAmp_Flags_Manual = 0x2 } VideoProcAmpFlags;

VELK_DSHOW_IID(IAMVideoProcAmp, 0xc6e13360, 0x30ac, 0x11d0, 0xa1, 0x8c, 0x00, 0xa0, 0xc9, 0x11, 0x89, 0x56);
#ifdef __cplusplus
struct IAMVideoProcAmp : public IUnknown {
  // Call this before Set: a device need not support each property, and values must lie on the grid
  // that starts at `pMin` with step `pSteppingDelta`.
  STDMETHOD(GetRange)(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta, LONG* pDefault,
                      LONG* pCapsFlags) = 0;
  STDMETHOD(Set)(LONG Property, LONG lValue, LONG Flags) = 0;
  STDMETHOD(Get)(LONG Property, LONG* lValue, LONG* Flags) = 0;
};
VELK_DSHOW_TIE(IAMVideoProcAmp);
#endif

typedef enum tagCameraControlProperty {
  // Numbered on from 0 up to CameraControl_Focus at 6. The numbers overlap those of
  // VideoProcAmpProperty, so a value is only meaningful with its own interface.
  CameraControl_Pan = 0,
  CameraControl_Tilt,
  CameraControl_Roll,
  CameraControl_Zoom,
  CameraControl_Exposure,
  CameraControl_Iris,
  CameraControl_Focus,
} CameraControlProperty;

typedef enum tagCameraControlFlags { CameraControl_Flags_Auto = 0x1, CameraControl_Flags_Manual = 0x2 } CameraControlFlags;

VELK_DSHOW_IID(IAMCameraControl, 0xc6e13370, 0x30ac, 0x11d0, 0xa1, 0x8c, 0x00, 0xa0, 0xc9, 0x11, 0x89, 0x56);
#ifdef __cplusplus
struct IAMCameraControl : public IUnknown {
  STDMETHOD(GetRange)(LONG Property, LONG* pMin, LONG* pMax, LONG* pSteppingDelta, LONG* pDefault,
                      LONG* pCapsFlags) = 0;
  STDMETHOD(Set)(LONG Property, LONG lValue, LONG Flags) = 0;
  STDMETHOD(Get)(LONG Property, LONG* lValue, LONG* Flags) = 0;
};
VELK_DSHOW_TIE(IAMCameraControl);
#endif

typedef enum tagVideoControlFlags {
  VideoControlFlag_FlipHorizontal = 0x1,
  VideoControlFlag_FlipVertical = 0x2,
  VideoControlFlag_ExternalTriggerEnable = 0x4,
  VideoControlFlag_Trigger = 0x8,
} VideoControlFlags;

VELK_DSHOW_IID(IAMVideoControl, 0x6a2e0670, 0x28e4, 0x11d0, 0xa1, 0x8c, 0x00, 0xa0, 0xc9, 0x11, 0x89, 0x56);
#ifdef __cplusplus
struct IAMVideoControl : public IUnknown {
  STDMETHOD(GetCaps)(IPin* pPin, LONG* pCapsFlags) = 0;
  STDMETHOD(SetMode)(IPin* pPin, LONG Mode) = 0;
  STDMETHOD(GetMode)(IPin* pPin, LONG* Mode) = 0;
  // Despite the name, this is an interval per frame in 100 ns units: 400,000 means 25 frames per
  // second.
  STDMETHOD(GetCurrentActualFrameRate)(IPin* pPin, LONGLONG* ActualFrameRate) = 0;
  STDMETHOD(GetMaxAvailableFrameRate)(IPin* pPin, LONG iIndex, SIZE Dimensions, LONGLONG* MaxAvailableFrameRate) = 0;
  // The list is allocated with CoTaskMemAlloc and freed by the caller.
  STDMETHOD(GetFrameRateList)(IPin* pPin, LONG iIndex, SIZE Dimensions, LONG* ListSize, LONGLONG** FrameRates) = 0;
};
VELK_DSHOW_TIE(IAMVideoControl);
#endif

typedef enum tagPhysicalConnectorType {
  PhysConn_Video_Tuner = 1,
  PhysConn_Video_Composite,
  PhysConn_Video_SVideo,
  PhysConn_Video_RGB,
  PhysConn_Video_YRYBY,
  PhysConn_Video_SerialDigital,
  PhysConn_Video_ParallelDigital,
  PhysConn_Video_SCSI,
  PhysConn_Video_AUX,
  PhysConn_Video_1394,
  PhysConn_Video_USB,
  PhysConn_Video_VideoDecoder,
  PhysConn_Video_VideoEncoder,
  PhysConn_Video_SCART,
  PhysConn_Video_Black,
  // Audio numbers restart at 0x1000, which keeps them apart from the video connectors that end at
  // 15. Comparing with this value separates the two kinds.
  PhysConn_Audio_Tuner = 0x1000,
  PhysConn_Audio_Line,
  PhysConn_Audio_Mic,
  PhysConn_Audio_AESDigital,
  PhysConn_Audio_SPDIFDigital,
  PhysConn_Audio_SCSI,
  PhysConn_Audio_AUX,
  PhysConn_Audio_1394,
  PhysConn_Audio_USB,
  PhysConn_Audio_AudioDecoder,
} PhysicalConnectorType;

VELK_DSHOW_IID(IAMCrossbar, 0xc6e13380, 0x30ac, 0x11d0, 0xa1, 0x8c, 0x00, 0xa0, 0xc9, 0x11, 0x89, 0x56);
#ifdef __cplusplus
// A switch that connects input jacks to outputs. Pin indexes count from zero, separately for
// inputs and outputs.
struct IAMCrossbar : public IUnknown {
  STDMETHOD(get_PinCounts)(LONG* OutputPinCount, LONG* InputPinCount) = 0;
  // S_OK if the route is possible and S_FALSE if not.
  STDMETHOD(CanRoute)(LONG OutputPinIndex, LONG InputPinIndex) = 0;
  STDMETHOD(Route)(LONG OutputPinIndex, LONG InputPinIndex) = 0;
  STDMETHOD(get_IsRoutedTo)(LONG OutputPinIndex, LONG* InputPinIndex) = 0;
  // `PinIndexRelated` pairs a video pin with its audio pin on the same side, so an application can
  // switch both. It is -1 when there is none.
  STDMETHOD(get_CrossbarPinInfo)(BOOL IsInputPin, LONG PinIndex, LONG* PinIndexRelated, LONG* PhysicalType) = 0;
};
VELK_DSHOW_TIE(IAMCrossbar);
#endif

// Each standard has a bit of its own, so a device can report several at once, while put_TVFormat
// selects a single one.
typedef enum tagAnalogVideoStandard {
  AnalogVideo_None = 0,
  AnalogVideo_NTSC_M = 0x1,
  AnalogVideo_NTSC_M_J = 0x2,
  AnalogVideo_NTSC_433 = 0x4,
  AnalogVideo_PAL_B = 0x10,
  AnalogVideo_PAL_D = 0x20,
  AnalogVideo_PAL_G = 0x40,
  AnalogVideo_PAL_H = 0x80,
  AnalogVideo_PAL_I = 0x100,
  AnalogVideo_PAL_M = 0x200,
  AnalogVideo_PAL_N = 0x400,
  AnalogVideo_PAL_60 = 0x800,
  AnalogVideo_SECAM_B = 0x1000,
  AnalogVideo_SECAM_D = 0x2000,
  AnalogVideo_SECAM_G = 0x4000,
  AnalogVideo_SECAM_H = 0x8000,
  AnalogVideo_SECAM_K = 0x10000,
  AnalogVideo_SECAM_K1 = 0x20000,
  AnalogVideo_SECAM_L = 0x40000,
  AnalogVideo_SECAM_L1 = 0x80000,
  AnalogVideo_PAL_N_COMBO = 0x100000,
  // These groups differ from the masks below: PAL M, N, 60 and N combo are counted here with NTSC,
  // giving 0x100E07, and the PAL group is only 0x1F0.
  AnalogVideoMask_MCE_NTSC = AnalogVideo_NTSC_M | AnalogVideo_NTSC_M_J | AnalogVideo_NTSC_433 | AnalogVideo_PAL_M |
                             AnalogVideo_PAL_N | AnalogVideo_PAL_60 | AnalogVideo_PAL_N_COMBO,
  AnalogVideoMask_MCE_PAL = AnalogVideo_PAL_B | AnalogVideo_PAL_D | AnalogVideo_PAL_G | AnalogVideo_PAL_H |
                            AnalogVideo_PAL_I,
  AnalogVideoMask_MCE_SECAM = AnalogVideo_SECAM_B | AnalogVideo_SECAM_D | AnalogVideo_SECAM_G |
                              AnalogVideo_SECAM_H | AnalogVideo_SECAM_K | AnalogVideo_SECAM_K1 |
                              AnalogVideo_SECAM_L | AnalogVideo_SECAM_L1,
} AnalogVideoStandard;

#define AnalogVideo_NTSC_Mask 0x00000007
// Bits 0x10 to 0x800 give 0xFF0, and AnalogVideo_PAL_N_COMBO adds 0x100000 because it was placed
// after the SECAM bits.
#define AnalogVideo_PAL_Mask 0x00100FF0
#define AnalogVideo_SECAM_Mask 0x000FF000

VELK_DSHOW_IID(IAMAnalogVideoDecoder, 0xc6e13350, 0x30ac, 0x11d0, 0xa1, 0x8c, 0x00, 0xa0, 0xc9, 0x11, 0x89, 0x56);
#ifdef __cplusplus
struct IAMAnalogVideoDecoder : public IUnknown {
  STDMETHOD(get_AvailableTVFormats)(LONG* lAnalogVideoStandard) = 0;
  STDMETHOD(put_TVFormat)(LONG lAnalogVideoStandard) = 0;
  STDMETHOD(get_TVFormat)(LONG* plAnalogVideoStandard) = 0;
  STDMETHOD(get_HorizontalLocked)(LONG* plLocked) = 0;
  // Loosens horizontal sync for unstable sources such as video tape.
  STDMETHOD(put_VCRHorizontalLocking)(LONG lVCRHorizontalLocking) = 0;
  STDMETHOD(get_VCRHorizontalLocking)(LONG* plVCRHorizontalLocking) = 0;
  STDMETHOD(get_NumberOfLines)(LONG* plNumberOfLines) = 0;
  STDMETHOD(put_OutputEnable)(LONG lOutputEnable) = 0;
  STDMETHOD(get_OutputEnable)(LONG* plOutputEnable) = 0;
};
VELK_DSHOW_TIE(IAMAnalogVideoDecoder);
#endif

VELK_DSHOW_IID(IAMAudioInputMixer, 0x54c39221, 0x8380, 0x11d0, 0xb3, 0xf0, 0x00, 0xaa, 0x00, 0x37, 0x61, 0xc5);
#ifdef __cplusplus
struct IAMAudioInputMixer : public IUnknown {
  STDMETHOD(put_Enable)(BOOL fEnable) = 0;
  STDMETHOD(get_Enable)(BOOL* pfEnable) = 0;
  STDMETHOD(put_Mono)(BOOL fMono) = 0;
  STDMETHOD(get_Mono)(BOOL* pfMono) = 0;
  // Level runs from 0 to 1, whereas pan runs from -1 (left) to 1 (right).
  STDMETHOD(put_MixLevel)(double Level) = 0;
  STDMETHOD(get_MixLevel)(double* pLevel) = 0;
  STDMETHOD(put_Pan)(double Pan) = 0;
  STDMETHOD(get_Pan)(double* pPan) = 0;
  STDMETHOD(put_Loudness)(BOOL fLoudness) = 0;
  STDMETHOD(get_Loudness)(BOOL* pfLoudness) = 0;
  STDMETHOD(put_TrebleLevel)(double Level) = 0;
  STDMETHOD(get_TrebleLevel)(double* pLevel) = 0;
  STDMETHOD(get_TrebleLevelRange)(double* pRange) = 0;
  STDMETHOD(put_BassLevel)(double Level) = 0;
  STDMETHOD(get_BassLevel)(double* pLevel) = 0;
  STDMETHOD(get_BassLevelRange)(double* pRange) = 0;
};
VELK_DSHOW_TIE(IAMAudioInputMixer);
#endif

typedef enum tagCompressionCaps {
  // Tells which of the IAMVideoCompression settings a compressor honours; GetInfo returns these
  // bits in `pCapabilities`.
  CompressionCaps_CanQuality = 0x1,
  CompressionCaps_CanCrunch = 0x2,
  CompressionCaps_CanKeyFrame = 0x4,
  CompressionCaps_CanBFrame = 0x8,
  CompressionCaps_CanWindow = 0x10,
} CompressionCaps;

VELK_DSHOW_IID(IAMVideoCompression, 0xc6e13343, 0x30ac, 0x11d0, 0xa1, 0x8c, 0x00, 0xa0, 0xc9, 0x11, 0x89, 0x56);
#ifdef __cplusplus
struct IAMVideoCompression : public IUnknown {
  // A key frame every so many frames; a negative value selects the compressor's default.
  STDMETHOD(put_KeyFrameRate)(LONG KeyFrameRate) = 0;
  STDMETHOD(get_KeyFrameRate)(LONG* pKeyFrameRate) = 0;
  STDMETHOD(put_PFramesPerKeyFrame)(LONG PFramesPerKeyFrame) = 0;
  STDMETHOD(get_PFramesPerKeyFrame)(LONG* pPFramesPerKeyFrame) = 0;
  // From 0 to 1, with a negative value for the default.
  STDMETHOD(put_Quality)(double Quality) = 0;
  STDMETHOD(get_Quality)(double* pQuality) = 0;
  STDMETHOD(put_WindowSize)(DWORDLONG WindowSize) = 0;
  STDMETHOD(get_WindowSize)(DWORDLONG* pWindowSize) = 0;
  // Both string sizes are in bytes, going in as capacity and coming back as the size needed.
  // Pointers may be null for details the caller does not want.
  STDMETHOD(GetInfo)(LPWSTR pszVersion, int* pcbVersion, LPWSTR pszDescription, int* pcbDescription,
                     LONG* pDefaultKeyFrameRate, LONG* pDefaultPFramesPerKey, double* pDefaultQuality,
                     LONG* pCapabilities) = 0;
  STDMETHOD(OverrideKeyFrame)(LONG FrameNumber) = 0;
  STDMETHOD(OverrideFrameSize)(LONG FrameNumber, LONG Size) = 0;
};
VELK_DSHOW_TIE(IAMVideoCompression);
#endif

VELK_DSHOW_IID(IAMDroppedFrames, 0xc6e13344, 0x30ac, 0x11d0, 0xa1, 0x8c, 0x00, 0xa0, 0xc9, 0x11, 0x89, 0x56);
#ifdef __cplusplus
struct IAMDroppedFrames : public IUnknown {
  STDMETHOD(GetNumDropped)(LONG* plDropped) = 0;
  STDMETHOD(GetNumNotDropped)(LONG* plNotDropped) = 0;
  // Copies the numbers of dropped frames into the caller's array of `lSize` elements.
  // `plNumCopied` can be less than the count from GetNumDropped.
  STDMETHOD(GetDroppedInfo)(LONG lSize, LONG* plArray, LONG* plNumCopied) = 0;
  STDMETHOD(GetAverageFrameSize)(LONG* plAverageSize) = 0;
};
VELK_DSHOW_TIE(IAMDroppedFrames);
#endif

VELK_DSHOW_IID(IAMBufferNegotiation, 0x56ed71a0, 0xaf5f, 0x11d0, 0xb3, 0xf0, 0x00, 0xaa, 0x00, 0x37, 0x61, 0xc5);
#ifdef __cplusplus
struct IAMBufferNegotiation : public IUnknown {
  // Only effective before the pin is connected, since the allocator is agreed during connection. A
  // negative member means no preference.
  STDMETHOD(SuggestAllocatorProperties)(const ALLOCATOR_PROPERTIES* pprop) = 0;
  STDMETHOD(GetAllocatorProperties)(ALLOCATOR_PROPERTIES* pprop) = 0;
};
VELK_DSHOW_TIE(IAMBufferNegotiation);
#endif

// IKsPropertySet::QuerySupported results
#define KSPROPERTY_SUPPORT_GET 1
// The results are bits: 3 means that the property can be both read and written.
#define KSPROPERTY_SUPPORT_SET 2

VELK_DSHOW_IID(IKsPropertySet, 0x31efac30, 0x515c, 0x11d0, 0xa9, 0xaa, 0x00, 0xaa, 0x00, 0x61, 0xbe, 0x93);
#ifdef __cplusplus
struct IKsPropertySet : public IUnknown {
  // Instance data selects what the property applies to, when the set needs that, and is separate
  // from the value itself.
  STDMETHOD(Set)(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData, LPVOID pPropData,
                 DWORD cbPropData) = 0;
  STDMETHOD(Get)(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData, LPVOID pPropData,
                 DWORD cbPropData, DWORD* pcbReturned) = 0;
  STDMETHOD(QuerySupported)(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) = 0;
};
VELK_DSHOW_TIE(IKsPropertySet);
#endif

typedef enum _AM_FILTER_MISC_FLAGS {
  AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1,
  AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2,
} AM_FILTER_MISC_FLAGS;

VELK_DSHOW_IID(IAMFilterMiscFlags, 0x2dd74950, 0xa890, 0x11d1, 0xab, 0xe8, 0x00, 0xa0, 0xc9, 0x05, 0xf3, 0x75);
#ifdef __cplusplus
struct IAMFilterMiscFlags : public IUnknown {
  // Returns the bits directly and not an HRESULT, so 0 means neither renderer nor source.
  STDMETHOD_(ULONG, GetMiscFlags)() = 0;
};
VELK_DSHOW_TIE(IAMFilterMiscFlags);
#endif

VELK_DSHOW_IID(IAMLatency, 0x62ea93ba, 0xec62, 0x11d2, 0xb7, 0x70, 0x00, 0xc0, 0x4f, 0xb6, 0xbd, 0x3d);
#ifdef __cplusplus
struct IAMLatency : public IUnknown {
  STDMETHOD(GetLatency)(REFERENCE_TIME* prtLatency) = 0;
};
VELK_DSHOW_TIE(IAMLatency);
#endif

enum _AM_PUSHSOURCE_FLAGS {
  AM_PUSHSOURCECAPS_INTERNAL_RM = 0x1,
  AM_PUSHSOURCECAPS_NOT_LIVE = 0x2,
  AM_PUSHSOURCECAPS_PRIVATE_CLOCK = 0x4,
  // The low bits describe what the source is, while from 0x10000 up they state what it needs from
  // the graph.
  AM_PUSHSOURCEREQS_USE_STREAM_CLOCK = 0x10000,
  AM_PUSHSOURCEREQS_USE_CLOCK_CHAIN = 0x20000,
};

VELK_DSHOW_IID(IAMPushSource, 0xf185fe76, 0xe64e, 0x11d2, 0xb7, 0x6e, 0x00, 0xc0, 0x4f, 0xb6, 0xbd, 0x3d);
#ifdef __cplusplus
struct IAMPushSource : public IAMLatency {
  STDMETHOD(GetPushSourceFlags)(ULONG* pFlags) = 0;
  STDMETHOD(SetPushSourceFlags)(ULONG Flags) = 0;
  // Added to the time stamps to make up for latency, and not meant to exceed the limit from
  // SetMaxStreamOffset.
  STDMETHOD(SetStreamOffset)(REFERENCE_TIME rtOffset) = 0;
  STDMETHOD(GetStreamOffset)(REFERENCE_TIME* prtOffset) = 0;
  STDMETHOD(GetMaxStreamOffset)(REFERENCE_TIME* prtMaxOffset) = 0;
  STDMETHOD(SetMaxStreamOffset)(REFERENCE_TIME rtMaxOffset) = 0;
};
VELK_DSHOW_TIE(IAMPushSource);
#endif

VELK_DSHOW_IID(IAMDeviceRemoval, 0xf90a6130, 0xb658, 0x11d2, 0xae, 0x49, 0x00, 0x00, 0xf8, 0x75, 0x4b, 0x99);
#ifdef __cplusplus
struct IAMDeviceRemoval : public IUnknown {
  STDMETHOD(DeviceInfo)(CLSID* pclsidInterfaceClass, LPWSTR* pwszSymbolicLink) = 0;
  STDMETHOD(Reassociate)() = 0;
  STDMETHOD(Disassociate)() = 0;
};
VELK_DSHOW_TIE(IAMDeviceRemoval);
#endif

VELK_DSHOW_IID(IAMClockSlave, 0x9fd52741, 0x176d, 0x4b36, 0x8f, 0x51, 0xca, 0x8f, 0x93, 0x32, 0x23, 0xbe);
#ifdef __cplusplus
struct IAMClockSlave : public IUnknown {
  // The tolerance is in milliseconds, not in REFERENCE_TIME units.
  STDMETHOD(SetErrorTolerance)(DWORD dwTolerance) = 0;
  STDMETHOD(GetErrorTolerance)(DWORD* pdwTolerance) = 0;
};
VELK_DSHOW_TIE(IAMClockSlave);
#endif

VELK_DSHOW_IID(IAMOpenProgress, 0x8e1c39a1, 0xde53, 0x11cf, 0xaa, 0x63, 0x00, 0x80, 0xc7, 0x44, 0x52, 0x8d);
#ifdef __cplusplus
struct IAMOpenProgress : public IUnknown {
  STDMETHOD(QueryProgress)(LONGLONG* pllTotal, LONGLONG* pllCurrent) = 0;
  STDMETHOD(AbortOperation)() = 0;
};
VELK_DSHOW_TIE(IAMOpenProgress);
#endif

// IAMStreamSelect::Info flags and Enable flags
#define AMSTREAMSELECTINFO_ENABLED 0x01
#define AMSTREAMSELECTINFO_EXCLUSIVE 0x02
// The two flag groups overlap in value, so they must not be mixed: 0x02 is "exclusive" in Info but
// "all streams" in Enable. Passing 0 to Enable turns the streams off.
#define AMSTREAMSELECTENABLE_ENABLE 0x01
#define AMSTREAMSELECTENABLE_ENABLEALL 0x02

VELK_DSHOW_IID(IAMStreamSelect, 0xc1960960, 0x17f5, 0x11d1, 0xab, 0xe1, 0x00, 0xa0, 0xc9, 0x05, 0xf3, 0x75);
#ifdef __cplusplus
struct IAMStreamSelect : public IUnknown {
  STDMETHOD(Count)(DWORD* pcStreams) = 0;
  // The output pointers may be null for details that are not needed. The media type and name are
  // allocated for the caller, and the objects carry references. `pdwGroup` groups alternatives
  // such as audio languages.
  STDMETHOD(Info)(LONG lIndex, AM_MEDIA_TYPE** ppmt, DWORD* pdwFlags, LCID* plcid, DWORD* pdwGroup, WCHAR** ppszName,
                  IUnknown** ppObject, IUnknown** ppUnk) = 0;
  STDMETHOD(Enable)(LONG lIndex, DWORD dwFlags) = 0;
};
VELK_DSHOW_TIE(IAMStreamSelect);
#endif

// IAMDecoderCaps::GetDecoderCaps
#define AM_QUERY_DECODER_VMR_SUPPORT 0x00000001
#define AM_QUERY_DECODER_DXVA_1_SUPPORT 0x00000002
// The queries are index numbers and not bits: 3 is a query of its own and does not combine 1 and
// 2.
#define AM_QUERY_DECODER_DVD_SUPPORT 0x00000003
#define AM_QUERY_DECODER_ATSC_SD_SUPPORT 0x00000004
#define AM_QUERY_DECODER_ATSC_HD_SUPPORT 0x00000005
#define AM_GETDECODERCAP_QUERY_VMR9_SUPPORT 0x00000006
#define DECODER_CAP_NOTSUPPORTED 0x00000000
#define DECODER_CAP_SUPPORTED 0x00000001

VELK_DSHOW_IID(IAMDecoderCaps, 0xc0dff467, 0xd499, 0x4986, 0x97, 0x2b, 0xe1, 0xd9, 0x09, 0x0f, 0xa9, 0x41);
#ifdef __cplusplus
struct IAMDecoderCaps : public IUnknown {
  STDMETHOD(GetDecoderCaps)(DWORD dwCapIndex, DWORD* lpdwCap) = 0;
};
VELK_DSHOW_TIE(IAMDecoderCaps);
#endif

// ---------------------------------------------------------------------------
// The AVI multiplexer's configuration

VELK_DSHOW_IID(IConfigAviMux, 0x5acd6aa0, 0xf482, 0x11ce, 0x8b, 0x67, 0x00, 0xaa, 0x00, 0xa3, 0xf1, 0xa6);
#ifdef __cplusplus
struct IConfigAviMux : public IUnknown {
  // The other streams are adjusted to match this one's timing; -1 means that no stream is the
  // master.
  STDMETHOD(SetMasterStream)(LONG iStream) = 0;
  STDMETHOD(GetMasterStream)(LONG* pStream) = 0;
  // TRUE also writes the older AVI index, which lets players that know only that form seek in the
  // file.
  STDMETHOD(SetOutputCompatibilityIndex)(BOOL fOldIndex) = 0;
  STDMETHOD(GetOutputCompatibilityIndex)(BOOL* pfOldIndex) = 0;
};
VELK_DSHOW_TIE(IConfigAviMux);
#endif

typedef enum InterleavingMode {
  INTERLEAVE_NONE = 0,
  INTERLEAVE_CAPTURE,
  INTERLEAVE_FULL,
  INTERLEAVE_NONE_BUFFERED,
} InterleavingMode;

VELK_DSHOW_IID(IConfigInterleaving, 0xbee3d220, 0x157b, 0x11d0, 0xbd, 0x23, 0x00, 0xa0, 0xc9, 0x11, 0xce, 0x86);
#ifdef __cplusplus
struct IConfigInterleaving : public IUnknown {
  STDMETHOD(put_Mode)(InterleavingMode mode) = 0;
  STDMETHOD(get_Mode)(InterleavingMode* pMode) = 0;
  // Both are REFERENCE_TIME lengths: 10,000,000 puts one second of each stream in turn. Preroll is
  // how far audio runs ahead of video.
  STDMETHOD(put_Interleaving)(const REFERENCE_TIME* prtInterleave, const REFERENCE_TIME* prtPreroll) = 0;
  STDMETHOD(get_Interleaving)(REFERENCE_TIME* prtInterleave, REFERENCE_TIME* prtPreroll) = 0;
};
VELK_DSHOW_TIE(IConfigInterleaving);
#endif

// ---------------------------------------------------------------------------
// The MPEG-2 demultiplexer's output pins (PID maps: bdaiface.h)

VELK_DSHOW_IID(IMpeg2Demultiplexer, 0x436eee9c, 0x264f, 0x4242, 0x90, 0xe1, 0x4e, 0x33, 0x0c, 0x10, 0x75, 0x12);
#ifdef __cplusplus
struct IMpeg2Demultiplexer : public IUnknown {
  // The name later identifies the pin for the other two calls. The returned pin carries a
  // reference, and it still needs a PID or stream id mapping before data flows.
  STDMETHOD(CreateOutputPin)(AM_MEDIA_TYPE* pMediaType, LPWSTR pszPinName, IPin** ppIPin) = 0;
  STDMETHOD(SetOutputPinMediaType)(LPWSTR pszPinName, AM_MEDIA_TYPE* pMediaType) = 0;
  STDMETHOD(DeleteOutputPin)(LPWSTR pszPinName) = 0;
};
VELK_DSHOW_TIE(IMpeg2Demultiplexer);
#endif
