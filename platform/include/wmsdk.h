// Windows Media Format runtime: profile manager, profiles, stream
// configurations, media properties, codec information and property vaults.
// The runtime is "wmvcore.dll", reached through WMCreateProfileManager.
#pragma once

#include "basetyps.h"
#include "minwindef.h"
#include "strmif.h"
#include "unknwn.h"
#include "winerror.h"

// Same layout as AM_MEDIA_TYPE: major type, subtype, fixed-size samples,
// temporal compression, sample size, format type, interface, format size,
// format pointer.
typedef AM_MEDIA_TYPE WM_MEDIA_TYPE;

// The major version sits in the high 16 bits and the minor in the low 16, so plain integer
// comparison orders versions: 9.0 is 0x00090000, greater than 0x00080000.
typedef enum WMT_VERSION {
  WMT_VER_4_0 = 0x00040000,
  WMT_VER_7_0 = 0x00070000,
  WMT_VER_8_0 = 0x00080000,
  WMT_VER_9_0 = 0x00090000
} WMT_VERSION;

// Int-sized, so any value a caller passes is one the runtime can refuse.
VELK_ENUM_NAMED(WMT_ATTR_DATATYPE, int) {
  // The tag tells how to read the untyped bytes that travel with it: 4 bytes for DWORD and BOOL, 8
  // for QWORD, 2 for WORD, 16 for GUID. Strings are 16-bit characters, with their size still
  // counted in bytes.
  WMT_TYPE_DWORD = 0,
  WMT_TYPE_STRING = 1,
  WMT_TYPE_BINARY = 2,
  WMT_TYPE_BOOL = 3,
  WMT_TYPE_QWORD = 4,
  WMT_TYPE_WORD = 5,
  WMT_TYPE_GUID = 6
};

typedef enum WMT_TRANSPORT_TYPE { WMT_Transport_Type_Unreliable = 0, WMT_Transport_Type_Reliable = 1 } WMT_TRANSPORT_TYPE;

// Runtime result codes.
#define NS_E_INVALID_REQUEST ((HRESULT)0xC00D002BL)
// Failures carry the top bit, and the cast makes them negative, as FAILED() expects. 0xC00D001A
// splits into facility 0x00D and code 0x001A.
#define NS_E_FILE_NOT_FOUND ((HRESULT)0xC00D001AL)
#define NS_E_INVALID_INPUT_FORMAT ((HRESULT)0xC00D0BB8L)
#define NS_E_UNSUPPORTED_PROPERTY ((HRESULT)0xC00D0BCDL)
#define NS_E_INVALID_STREAM ((HRESULT)0xC00D0BE7L)
#define NS_E_NO_STREAM ((HRESULT)0xC00D0BEDL)
#define NS_E_INVALID_PROFILE_CONTENTS ((HRESULT)0xC00D0BF0L)
#define NS_E_DUPLICATE_STREAM_NUMBER ((HRESULT)0xC00D0BD2L)
// A profile file that is not a disk file.
#define NS_E_NOT_A_DISK_FILE ((HRESULT)0xC00D001CL)

// Codec enumeration settings and codec properties (names as the runtime
// spells them).
#define g_wszVBREnabled u"_VBRENABLED"
// The names are char16_t literals because WCHAR is 16 bits wide in this API; an L"" literal would
// have the host's wchar_t width.
#define g_wszNumPasses u"_PASSESUSED"
#define g_wszVBRQuality u"_VBRQUALITY"
// Peak limits for variable bit rate: this is the highest rate in bits per second, and the next
// name is the buffer window in milliseconds over which it applies.
#define g_wszVBRBitrateMax u"_RMAX"
#define g_wszVBRBufferWindowMax u"_BMAX"
#define g_wszComplexity u"_COMPLEXITYEX"
#define g_wszComplexityOffline u"_COMPLEXITYEXOFFLINE"
#define g_wszComplexityLive u"_COMPLEXITYEXLIVE"

// Major types, format types and extensions of Windows Media streams.
DEFINE_GUID(WMMEDIATYPE_Script, 0x73636d64, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71);
DEFINE_GUID(WMMEDIATYPE_Image, 0x34a50fd8, 0x8aa5, 0x4386, 0x81, 0xfe, 0xa0, 0xef, 0xe0, 0x48, 0x8e, 0x31);
DEFINE_GUID(WMMEDIATYPE_FileTransfer, 0xd9e47579, 0x930e, 0x4427, 0xad, 0xfc, 0xad, 0x80, 0xf2, 0x90, 0xe4, 0x70);
// A web stream is described by three ids together: major type WMMEDIATYPE_FileTransfer, this
// subtype, and format type WMFORMAT_WebStream.
DEFINE_GUID(WMMEDIASUBTYPE_WebStream, 0x776257d4, 0xc627, 0x41cb, 0x8f, 0x81, 0x7a, 0xc7, 0xff, 0x1c, 0x40, 0xcc);
// With this format type, the format block holds a GUID naming the kind of script, such as
// WMSCRIPTTYPE_TwoStrings.
DEFINE_GUID(WMFORMAT_Script, 0x5c8510f2, 0xdebe, 0x4ca7, 0xbb, 0xa5, 0xf0, 0x7a, 0x10, 0x4f, 0x8d, 0xff);
DEFINE_GUID(WMFORMAT_WebStream, 0xda1e6b13, 0x8359, 0x4050, 0xb3, 0x98, 0x38, 0x8e, 0x96, 0x5b, 0xf0, 0x0c);
DEFINE_GUID(WMSCRIPTTYPE_TwoStrings, 0x82f38a70, 0xc29f, 0x11d1, 0x97, 0xad, 0x00, 0xa0, 0xc9, 0x5e, 0xa8, 0x50);
// The extension ids are what AddDataUnitExtension takes as guidExtensionSystemID, so that samples
// of the stream can carry that extra data.
DEFINE_GUID(WM_SampleExtensionGUID_FileName, 0xe165ec0e, 0x19ed, 0x45d7, 0xb4, 0xa7, 0x25, 0xcb, 0xd1, 0xe2, 0x8e, 0x9b);
DEFINE_GUID(WM_SampleExtensionGUID_Timecode, 0x399595ec, 0x8667, 0x4e2d, 0x8f, 0xdb, 0x98, 0x81, 0x4c, 0xe7, 0x6c, 0x1e);

// Codec identifiers the runtime reports in a codec format's media type
// (video subtypes are FOURCC GUIDs, audio ones wave-format tags).
#define WAVE_FORMAT_MSAUDIO1 0x0160
// An audio tag becomes a subtype GUID by filling the first field of the standard media GUID:
// 0x0161 gives 00000161-0000-0010-8000-00AA00389B71.
#define WAVE_FORMAT_WMAUDIO2 0x0161

// The interface ids here share everything but the first field, so that field must stay unique or
// QueryInterface could not tell two interfaces apart. wmcodecdsp.h takes 0x5a1c0020 and 0x5a1c0021
// from the same range.
VELK_DSHOW_IID(IWMMediaProps, 0x5a1c0001, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
// Declaration order is the binary contract: each method takes the next vtable slot after its
// base's. IUnknown fills slots 0 to 2, these methods 3 to 5, and IWMVideoMediaProps continues at
// 6, so inserting or reordering a method breaks callers already compiled.
struct IWMMediaProps : public IUnknown {
  STDMETHOD(GetType)(GUID* pguidType) = 0;
  // pType null: *pcbType receives the size needed. Otherwise *pcbType must
  // be at least that size (ASF_E_BUFFERTOOSMALL otherwise, nothing written).
  STDMETHOD(GetMediaType)(WM_MEDIA_TYPE* pType, DWORD* pcbType) = 0;
  STDMETHOD(SetMediaType)(WM_MEDIA_TYPE* pType) = 0;
};
VELK_DSHOW_TIE(IWMMediaProps);
#endif

// Callers compare against this exact code to tell a buffer that can be enlarged and retried from a
// real failure.
#define ASF_E_BUFFERTOOSMALL ((HRESULT)0xC00D07F0L)
// A property name the vault does not hold.
#define ASF_E_NOTFOUND ((HRESULT)0xC00D07F6L)

VELK_DSHOW_IID(IWMVideoMediaProps, 0x5a1c0002, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
struct IWMVideoMediaProps : public IWMMediaProps {
  // Key frame spacing is in 100 ns units, so 5 seconds is 50,000,000; passing milliseconds would
  // ask for a key frame far too often.
  STDMETHOD(GetMaxKeyFrameSpacing)(LONGLONG* pllTime) = 0;
  STDMETHOD(SetMaxKeyFrameSpacing)(LONGLONG llTime) = 0;
  STDMETHOD(GetQuality)(DWORD* pdwQuality) = 0;
  STDMETHOD(SetQuality)(DWORD dwQuality) = 0;
};
VELK_DSHOW_TIE(IWMVideoMediaProps);
#endif

VELK_DSHOW_IID(IWMStreamConfig, 0x5a1c0003, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
// A configuration is edited on its own and does not alter a profile by itself. AddStream stores a
// copy, so later changes to this object reach the profile through ReconfigStream.
struct IWMStreamConfig : public IUnknown {
  STDMETHOD(GetStreamType)(GUID* pguidStreamType) = 0;
  STDMETHOD(GetStreamNumber)(WORD* pwStreamNum) = 0;
  // The number identifies the stream within its profile and in WriteStreamSample, so two streams
  // of one profile may not share it; NS_E_DUPLICATE_STREAM_NUMBER is the code for that clash.
  STDMETHOD(SetStreamNumber)(WORD wStreamNum) = 0;
  // Two-call length contract: a null buffer gives the length in characters
  // with the terminator.
  STDMETHOD(GetStreamName)(WCHAR* pwszStreamName, WORD* pcchStreamName) = 0;
  STDMETHOD(SetStreamName)(const WCHAR* pwszStreamName) = 0;
  // The count is a WORD here and in GetStreamName, but a DWORD in the profile's name methods, so
  // length variables cannot be shared between the two.
  STDMETHOD(GetConnectionName)(WCHAR* pwszInputName, WORD* pcchInputName) = 0;
  STDMETHOD(SetConnectionName)(const WCHAR* pwszInputName) = 0;
  STDMETHOD(GetBitrate)(DWORD* pdwBitrate) = 0;
  STDMETHOD(SetBitrate)(DWORD pdwBitrate) = 0;
  STDMETHOD(GetBufferWindow)(DWORD* pmsBufferWindow) = 0;
  // The window is in milliseconds and works together with the bit rate: 64,000 bits per second
  // over 3,000 ms allows 192,000 bits, or 24,000 bytes, of buffering.
  STDMETHOD(SetBufferWindow)(DWORD msBufferWindow) = 0;
};
VELK_DSHOW_TIE(IWMStreamConfig);
#endif

VELK_DSHOW_IID(IWMStreamConfig2, 0x5a1c0004, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
// The profile methods return the base IWMStreamConfig, so these additions are reached by calling
// QueryInterface on that pointer and checking the result.
struct IWMStreamConfig2 : public IWMStreamConfig {
  STDMETHOD(GetTransportType)(WMT_TRANSPORT_TYPE* pnTransportType) = 0;
  STDMETHOD(SetTransportType)(WMT_TRANSPORT_TYPE nTransportType) = 0;
  // The two sizes differ in meaning: cbExtensionDataSize is the extra data each sample carries,
  // while cbExtensionSystemInfo is the length of the one description block at
  // pbExtensionSystemInfo.
  STDMETHOD(AddDataUnitExtension)(GUID guidExtensionSystemID, WORD cbExtensionDataSize, BYTE* pbExtensionSystemInfo,
                                  DWORD cbExtensionSystemInfo) = 0;
  STDMETHOD(GetDataUnitExtensionCount)(WORD* pcDataUnitExtensions) = 0;
  STDMETHOD(GetDataUnitExtension)(WORD wDataUnitExtensionNumber, GUID* pguidExtensionSystemID,
                                  WORD* pcbExtensionDataSize, BYTE* pbExtensionSystemInfo,
                                  DWORD* pcbExtensionSystemInfo) = 0;
  // Extensions cannot be removed singly. To drop one, read the others with GetDataUnitExtension,
  // clear the list here, then add them again.
  STDMETHOD(RemoveAllDataUnitExtensions)() = 0;
};
VELK_DSHOW_TIE(IWMStreamConfig2);
#endif

VELK_DSHOW_IID(IWMStreamConfig3, 0x5a1c0005, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
struct IWMStreamConfig3 : public IWMStreamConfig2 {
  // The language is an RFC 1766 tag such as "en-us", not a numeric locale id.
  STDMETHOD(GetLanguage)(WCHAR* pwszLanguageString, WORD* pcchLanguageStringLength) = 0;
  STDMETHOD(SetLanguage)(LPWSTR pwszLanguageString) = 0;
};
VELK_DSHOW_TIE(IWMStreamConfig3);
#endif

VELK_DSHOW_IID(IWMPropertyVault, 0x5a1c0006, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
struct IWMPropertyVault : public IUnknown {
  STDMETHOD(GetPropertyCount)(DWORD* pdwCount) = 0;
  // pValue null: *pdwSize receives the size; too small a size fails with
  // ASF_E_BUFFERTOOSMALL and writes nothing.
  STDMETHOD(GetPropertyByName)(const WCHAR* pszName, WMT_ATTR_DATATYPE* pType, BYTE* pValue, DWORD* pdwSize) = 0;
  // dwSize counts bytes and must agree with the type tag: a WMT_TYPE_DWORD value passes 4.
  STDMETHOD(SetProperty)(const WCHAR* pszName, WMT_ATTR_DATATYPE pType, BYTE* pValue, DWORD dwSize) = 0;
  // The two lengths use different units: pdwNameLen counts characters and pdwSize bytes. The name
  // "_RMAX" needs 6 characters with its terminator, which is 12 bytes of storage. Indexes run from
  // 0 to GetPropertyCount minus 1.
  STDMETHOD(GetPropertyByIndex)(DWORD dwIndex, WCHAR* pszName, DWORD* pdwNameLen, WMT_ATTR_DATATYPE* pType,
                                BYTE* pValue, DWORD* pdwSize) = 0;
  STDMETHOD(CopyPropertiesFrom)(IWMPropertyVault* pIWMPropertyVault) = 0;
  STDMETHOD(Clear)() = 0;
};
VELK_DSHOW_TIE(IWMPropertyVault);
#endif

VELK_DSHOW_IID(IWMProfile, 0x5a1c0007, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
struct IWMProfile : public IUnknown {
  STDMETHOD(GetVersion)(WMT_VERSION* pdwVersion) = 0;
  STDMETHOD(GetName)(WCHAR* pwszName, DWORD* pcchName) = 0;
  STDMETHOD(SetName)(const WCHAR* pwszName) = 0;
  STDMETHOD(GetDescription)(WCHAR* pwszDescription, DWORD* pcchDescription) = 0;
  STDMETHOD(SetDescription)(const WCHAR* pwszDescription) = 0;
  STDMETHOD(GetStreamCount)(DWORD* pcStreams) = 0;
  // The index is a position, not a stream number: a profile whose single stream is number 5
  // returns it for index 0 here and for 5 in GetStreamByNumber. By COM rules the caller releases
  // the returned configuration.
  STDMETHOD(GetStream)(DWORD dwStreamIndex, IWMStreamConfig** ppConfig) = 0;
  STDMETHOD(GetStreamByNumber)(WORD wStreamNum, IWMStreamConfig** ppConfig) = 0;
  // Removal changes the count and can move later positions, so a loop that removes by index should
  // run from the last stream down.
  STDMETHOD(RemoveStream)(IWMStreamConfig* pConfig) = 0;
  STDMETHOD(RemoveStreamByNumber)(WORD wStreamNum) = 0;
  // Adds a copy of the configuration.
  STDMETHOD(AddStream)(IWMStreamConfig* pConfig) = 0;
  STDMETHOD(ReconfigStream)(IWMStreamConfig* pConfig) = 0;
  // The new configuration is not yet part of the profile; fill it in, then pass it to AddStream.
  STDMETHOD(CreateNewStream)(REFGUID guidStreamType, IWMStreamConfig** ppConfig) = 0;
};
VELK_DSHOW_TIE(IWMProfile);
#endif

VELK_DSHOW_IID(IWMProfile2, 0x5a1c0008, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
struct IWMProfile2 : public IWMProfile {
  STDMETHOD(GetProfileID)(GUID* pguidID) = 0;
};
VELK_DSHOW_TIE(IWMProfile2);
#endif

typedef enum WMT_STORAGE_FORMAT { WMT_Storage_Format_MP3 = 0, WMT_Storage_Format_V1 = 1 } WMT_STORAGE_FORMAT;

VELK_DSHOW_IID(IWMProfile3, 0x5a1c0009, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
struct IWMProfile3 : public IWMProfile2 {
  STDMETHOD(GetStorageFormat)(WMT_STORAGE_FORMAT* pnStorageFormat) = 0;
  STDMETHOD(SetStorageFormat)(WMT_STORAGE_FORMAT nStorageFormat) = 0;
};
VELK_DSHOW_TIE(IWMProfile3);
#endif

VELK_DSHOW_IID(IWMProfileManager, 0x5a1c000a, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
struct IWMProfileManager : public IUnknown {
  STDMETHOD(CreateEmptyProfile)(WMT_VERSION dwVersion, IWMProfile** ppProfile) = 0;
  // Takes the id that IWMProfile2::GetProfileID reports for a system profile.
  STDMETHOD(LoadProfileByID)(REFGUID guidProfile, IWMProfile** ppProfile) = 0;
  // Reads back the text that SaveProfile writes, so a profile can be stored as a string and
  // rebuilt later.
  STDMETHOD(LoadProfileByData)(const WCHAR* pwszProfile, IWMProfile** ppProfile) = 0;
  // Two-call length contract: a null buffer gives the length in characters
  // with the terminator.
  STDMETHOD(SaveProfile)(IWMProfile* pIWMProfile, WCHAR* pwszProfile, DWORD* pdwLength) = 0;
  STDMETHOD(GetSystemProfileCount)(DWORD* pcProfiles) = 0;
  // The index runs from 0 to GetSystemProfileCount minus 1.
  STDMETHOD(LoadSystemProfile)(DWORD dwProfileIndex, IWMProfile** ppProfile) = 0;
};
VELK_DSHOW_TIE(IWMProfileManager);
#endif

VELK_DSHOW_IID(IWMProfileManager2, 0x5a1c000b, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
struct IWMProfileManager2 : public IWMProfileManager {
  STDMETHOD(GetSystemProfileVersion)(WMT_VERSION* pdwVersion) = 0;
  // The version chooses which set of system profiles is enumerated, so set it before
  // GetSystemProfileCount; an index obtained under another version may name a different profile.
  STDMETHOD(SetSystemProfileVersion)(WMT_VERSION dwVersion) = 0;
};
VELK_DSHOW_TIE(IWMProfileManager2);
#endif

VELK_DSHOW_IID(IWMCodecInfo, 0x5a1c000c, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
// Enumeration is nested: guidType (audio or video) selects the codecs, dwCodecIndex one codec, and
// dwFormatIndex one of its formats. An index means nothing without the outer ones it was counted
// under.
struct IWMCodecInfo : public IUnknown {
  STDMETHOD(GetCodecInfoCount)(REFGUID guidType, DWORD* pcCodecs) = 0;
  STDMETHOD(GetCodecFormatCount)(REFGUID guidType, DWORD dwCodecIndex, DWORD* pcFormat) = 0;
  STDMETHOD(GetCodecFormat)(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex,
                            IWMStreamConfig** ppIStreamConfig) = 0;
};
VELK_DSHOW_TIE(IWMCodecInfo);
#endif

VELK_DSHOW_IID(IWMCodecInfo2, 0x5a1c000d, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
struct IWMCodecInfo2 : public IWMCodecInfo {
  STDMETHOD(GetCodecName)(REFGUID guidType, DWORD dwCodecIndex, WCHAR* wszName, DWORD* pcchName) = 0;
  // Gives the configuration and its description in one call; pcchDesc counts characters.
  STDMETHOD(GetCodecFormatDesc)(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex,
                                IWMStreamConfig** ppIStreamConfig, WCHAR* wszDesc, DWORD* pcchDesc) = 0;
};
VELK_DSHOW_TIE(IWMCodecInfo2);
#endif

VELK_DSHOW_IID(IWMCodecInfo3, 0x5a1c000e, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
struct IWMCodecInfo3 : public IWMCodecInfo2 {
  STDMETHOD(GetCodecFormatProp)(REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex, const WCHAR* pszName,
                                WMT_ATTR_DATATYPE* pType, BYTE* pValue, DWORD* pdwSize) = 0;
  // Describes the codec as a whole, whereas GetCodecFormatProp describes one of its formats and so
  // takes a format index too.
  STDMETHOD(GetCodecProp)(REFGUID guidType, DWORD dwCodecIndex, const WCHAR* pszName, WMT_ATTR_DATATYPE* pType,
                          BYTE* pValue, DWORD* pdwSize) = 0;
  // Settings such as g_wszVBREnabled and g_wszNumPasses decide which formats are listed. Apply
  // them before GetCodecFormatCount and count again after a change, since earlier format indexes
  // no longer hold.
  STDMETHOD(SetCodecEnumerationSetting)(REFGUID guidType, DWORD dwCodecIndex, const WCHAR* pszName,
                                        WMT_ATTR_DATATYPE Type, const BYTE* pValue, DWORD dwSize) = 0;
  STDMETHOD(GetCodecEnumerationSetting)(REFGUID guidType, DWORD dwCodecIndex, const WCHAR* pszName,
                                        WMT_ATTR_DATATYPE* pType, BYTE* pValue, DWORD* pdwSize) = 0;
};
VELK_DSHOW_TIE(IWMCodecInfo3);
#endif

EXTERN_C HRESULT STDMETHODCALLTYPE WMCreateProfileManager(IWMProfileManager** ppProfileManager);
// Pointer type for looking the function up at run time in wmvcore.dll. It must match the
// declaration above in both parameters and calling convention, because the cast from a looked-up
// address is not checked.
typedef HRESULT(STDMETHODCALLTYPE* PFN_WMCreateProfileManager)(IWMProfileManager** ppProfileManager);

// ---------------------------------------------------------------------------
// Writing: the writer takes compressed samples of the profile's streams and
// hands the ASF header and data packets to its sinks; the network sink
// serves them live over HTTP.

typedef unsigned long long QWORD;

// These are bits for the dwFlags of WriteSample and WriteStreamSample and can be combined: a key
// frame after a gap is 0x1 | 0x2 = 0x3.
#define WM_SF_CLEANPOINT 0x1
#define WM_SF_DISCONTINUITY 0x2
#define WM_SF_DATALOSS 0x4

typedef enum WMT_NET_PROTOCOL { WMT_PROTOCOL_HTTP = 0 } WMT_NET_PROTOCOL;

#define NS_E_INVALID_NUM_PASSES ((HRESULT)0xC00D0BEEL)
#define NS_E_NETWORK_RESOURCE_FAILURE ((HRESULT)0xC00D0031L)
#define NS_E_PORT_IN_USE_HTTP ((HRESULT)0xC00D1392L)
#define NS_E_NOT_CONFIGURED ((HRESULT)0xC00D000CL)

VELK_DSHOW_IID(INSSBuffer, 0x5a1c0010, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
// The buffer keeps two sizes: the maximum is its capacity, the length is how much of it holds
// data. A writer of data fills the memory and then calls SetLength, with a value no greater than
// the maximum.
struct INSSBuffer : public IUnknown {
  STDMETHOD(GetLength)(DWORD* pdwLength) = 0;
  STDMETHOD(SetLength)(DWORD dwLength) = 0;
  STDMETHOD(GetMaxLength)(DWORD* pdwLength) = 0;
  // The pointer is into memory the buffer object owns: do not free it, and do not use it after
  // releasing the last reference.
  STDMETHOD(GetBuffer)(BYTE** ppdwBuffer) = 0;
  STDMETHOD(GetBufferAndLength)(BYTE** ppdwBuffer, DWORD* pdwLength) = 0;
};
VELK_DSHOW_TIE(INSSBuffer);
#endif

VELK_DSHOW_IID(IWMWriterSink, 0x5a1c0011, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
struct IWMWriterSink : public IUnknown {
  // The ASF header, then the data packets.
  STDMETHOD(OnHeader)(INSSBuffer* pHeader) = 0;
  STDMETHOD(IsRealTime)(BOOL* pfRealTime) = 0;
  // The sink supplies the buffer that the writer fills and hands back through OnDataUnit, so a
  // sink can reuse its own memory.
  STDMETHOD(AllocateDataUnit)(DWORD cbDataUnit, INSSBuffer** ppDataUnit) = 0;
  STDMETHOD(OnDataUnit)(INSSBuffer* pDataUnit) = 0;
  // Closes the sequence of one header followed by data packets; no more packets belong to that
  // run.
  STDMETHOD(OnEndWriting)() = 0;
};
VELK_DSHOW_TIE(IWMWriterSink);
#endif

VELK_DSHOW_IID(IWMWriterNetworkSink, 0x5a1c0012, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
struct IWMWriterNetworkSink : public IWMWriterSink {
  STDMETHOD(SetMaximumClients)(DWORD dwMaxClients) = 0;
  STDMETHOD(GetMaximumClients)(DWORD* pdwMaxClients) = 0;
  // Choose the protocol before Open, which starts listening.
  STDMETHOD(SetNetworkProtocol)(WMT_NET_PROTOCOL protocol) = 0;
  STDMETHOD(GetNetworkProtocol)(WMT_NET_PROTOCOL* pProtocol) = 0;
  // "http://<computer name>:<port>"; the two-call length contract.
  STDMETHOD(GetHostURL)(WCHAR* pwszURL, DWORD* pcchURL) = 0;
  // Listens on *pdwPortNum (0: a free port, written back).
  STDMETHOD(Open)(DWORD* pdwPortNum) = 0;
  // Drops the connected clients, while Close also gives up the port.
  STDMETHOD(Disconnect)() = 0;
  STDMETHOD(Close)() = 0;
};
VELK_DSHOW_TIE(IWMWriterNetworkSink);
#endif

typedef struct WM_CLIENT_PROPERTIES {
  // Being in network order, the first octet is at the lowest address; convert with ntohl before
  // treating it as a number on a little-endian host.
  DWORD dwIPAddress;  // network order
  DWORD dwPort;
} WM_CLIENT_PROPERTIES;

VELK_DSHOW_IID(IWMClientConnections, 0x5a1c0013, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
struct IWMClientConnections : public IUnknown {
  STDMETHOD(GetClientCount)(DWORD* pcClients) = 0;
  // Clients of a live sink come and go, so an index below an earlier GetClientCount may no longer
  // be valid; check the result of each call.
  STDMETHOD(GetClientProperties)(DWORD dwClientNum, WM_CLIENT_PROPERTIES* pClientProperties) = 0;
};
VELK_DSHOW_TIE(IWMClientConnections);
#endif

VELK_DSHOW_IID(IWMWriter, 0x5a1c0014, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
// The calls have an order: set the profile, choose the output file or sinks, BeginWriting, write
// samples, EndWriting. The profile determines the inputs, so GetInputCount is meaningful once it
// is set.
struct IWMWriter : public IUnknown {
  STDMETHOD(SetProfileByID)(REFGUID guidProfile) = 0;
  STDMETHOD(SetProfile)(IWMProfile* pProfile) = 0;
  STDMETHOD(SetOutputFilename)(const WCHAR* pwszFilename) = 0;
  STDMETHOD(GetInputCount)(DWORD* pcInputs) = 0;
  STDMETHOD(BeginWriting)() = 0;
  STDMETHOD(EndWriting)() = 0;
  STDMETHOD(AllocateSample)(DWORD dwSampleSize, INSSBuffer** ppSample) = 0;
  // Addresses an input by index, unlike WriteStreamSample, which takes a stream number. Time is in
  // 100 ns units: one second is 10,000,000, and at 30 frames per second samples are about 333,333
  // apart.
  STDMETHOD(WriteSample)(DWORD dwInputNum, QWORD cnsSampleTime, DWORD dwFlags, INSSBuffer* pSample) = 0;
  STDMETHOD(Flush)() = 0;
};
VELK_DSHOW_TIE(IWMWriter);
#endif

VELK_DSHOW_IID(IWMWriterAdvanced, 0x5a1c0015, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
struct IWMWriterAdvanced : public IUnknown {
  STDMETHOD(GetSinkCount)(DWORD* pcSinks) = 0;
  STDMETHOD(GetSink)(DWORD dwSinkNum, IWMWriterSink** ppSink) = 0;
  // Add sinks before BeginWriting so that each receives the header ahead of the data packets it
  // describes.
  STDMETHOD(AddSink)(IWMWriterSink* pSink) = 0;
  STDMETHOD(RemoveSink)(IWMWriterSink* pSink) = 0;
  STDMETHOD(RemoveAllSinks)() = 0;
  // A compressed sample of stream wStreamNum (times in 100 ns).
  STDMETHOD(WriteStreamSample)(WORD wStreamNum, QWORD cnsSampleTime, DWORD msSampleSendTime,
                               QWORD cnsSampleDuration, DWORD dwFlags, INSSBuffer* pSample) = 0;
  STDMETHOD(SetLiveSource)(BOOL fIsLiveSource) = 0;
  STDMETHOD(IsRealTime)(BOOL* pfRealTime) = 0;
};
VELK_DSHOW_TIE(IWMWriterAdvanced);
#endif

VELK_DSHOW_IID(IWMHeaderInfo, 0x5a1c0016, 0x4d2e, 0x4b7a, 0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b);
#ifdef __cplusplus
struct IWMHeaderInfo : public IUnknown {
  STDMETHOD(GetAttributeCount)(WORD wStreamNum, WORD* pcAttributes) = 0;
  // Stream number 0 addresses the file as a whole. Set attributes before BeginWriting, because
  // they are stored in the header. cbLength is a WORD, so a value cannot exceed 65,535 bytes.
  STDMETHOD(SetAttribute)(WORD wStreamNum, const WCHAR* pszName, WMT_ATTR_DATATYPE Type, const BYTE* pValue,
                          WORD cbLength) = 0;
};
VELK_DSHOW_TIE(IWMHeaderInfo);
#endif

EXTERN_C HRESULT STDMETHODCALLTYPE WMCreateWriter(IUnknown* pUnkCert, IWMWriter** ppWriter);
EXTERN_C HRESULT STDMETHODCALLTYPE WMCreateWriterNetworkSink(IWMWriterNetworkSink** ppSink);
// As with PFN_WMCreateProfileManager, these pointer types must be kept in step with the
// declarations above them.
typedef HRESULT(STDMETHODCALLTYPE* PFN_WMCreateWriter)(IUnknown* pUnkCert, IWMWriter** ppWriter);
typedef HRESULT(STDMETHODCALLTYPE* PFN_WMCreateWriterNetworkSink)(IWMWriterNetworkSink** ppSink);
