// Stateless builders of Windows Media profile pieces.
#include "genprofileutil.h"

#include <cstring>
#include <new>

#include "amvideo.h"
#include "mlang.h"
#include "mmreg.h"
#include "uuids.h"
#include "velk_comptr.h"

// The builders copy these structures byte for byte into format blocks and take cbFormat from
// sizeof, so different packing would change the stored format.
static_assert(sizeof(VIDEOINFOHEADER) == 88, "video information header is 88 bytes");
static_assert(sizeof(WAVEFORMATEX) == 18, "wave format is 18 bytes");

namespace {

constexpr DWORD kBitFields = 3;  // bitmap compression: colour masks follow the header
constexpr DWORD kMaskBytes = 12;
constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;

struct RawVideoRow {
  const GUID* subtype;
  DWORD compression;
  WORD bitCount;
};

// GetRawVideoFormatEntry hands out rows by position, so reordering them changes what an index
// means to callers. bitCount is the average over all planes, which is why the 4:2:0 rows say 12.
const RawVideoRow kRawVideoTable[] = {
    {&MEDIASUBTYPE_RGB555, 0, 16},           {&MEDIASUBTYPE_RGB24, 0, 24},
    {&MEDIASUBTYPE_RGB32, 0, 32},            {&MEDIASUBTYPE_I420, 0x30323449, 12},
    {&MEDIASUBTYPE_IYUV, 0x56555949, 12},    {&MEDIASUBTYPE_YV12, 0x32315659, 12},
    {&MEDIASUBTYPE_YUY2, 0x32595559, 16},    {&MEDIASUBTYPE_UYVY, 0x59565955, 16},
    {&MEDIASUBTYPE_YVYU, 0x55595659, 16},
};
constexpr DWORD kRawVideoRows = sizeof(kRawVideoTable) / sizeof(kRawVideoTable[0]);

const DWORD kPcmRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
// Each rate stands for four rows, mono and stereo in 8 and 16 bits: 9 rates give 36 rows.
// GetPcmFormatEntry relies on the same factor of 4.
constexpr DWORD kPcmRows = 4 * (sizeof(kPcmRates) / sizeof(kPcmRates[0]));

// One reference to the caller's codec information object, or to a new one
// when the caller gives none.
HRESULT TakeCodecInfo(IWMCodecInfo3* pGiven, CComPtr<IWMCodecInfo3>& info) {
  // AcquireCodecInfo3 adds a reference to a given object and creates one otherwise, so Attach
  // takes over exactly one reference in both cases.
  IWMCodecInfo3* p = pGiven;
  HRESULT hr = AcquireCodecInfo3(&p);
  if (SUCCEEDED(hr)) info.Attach(p);
  return hr;
}

// Must be called directly after the failing call, before another API call can change the last
// error. A last error of 0 becomes E_FAIL, since HRESULT_FROM_WIN32(0) would be S_OK and report
// the failure as success.
HRESULT LastErrorResult() {
  DWORD e = GetLastError();
  return e ? HRESULT_FROM_WIN32(e) : E_FAIL;
}

// A media type record followed by its format, built on the stack and
// handed out through DuplicateWmMediaType.
template <size_t N>
struct TypeWithFormat {
  WM_MEDIA_TYPE mt{};
  BYTE format[N]{};
};

// Reads one codec format into a new block; *pcbBlock receives its size.
HRESULT ReadFormatBlock(WM_MEDIA_TYPE** ppType, DWORD* pcbBlock, IWMCodecInfo3* pCodecInfo,
                        IWMStreamConfig** ppConfig, REFGUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex) {
  // The block is new BYTE[] memory that passes to the caller on success; on failure *ppType stays
  // null. The codec information object is read in whatever enumeration mode it currently has.
  if (!ppType) return E_INVALIDARG;
  *ppType = nullptr;
  CComPtr<IWMCodecInfo3> info;
  HRESULT hr = TakeCodecInfo(pCodecInfo, info);
  if (FAILED(hr)) return hr;

  CComPtr<IWMStreamConfig> config;
  hr = info->GetCodecFormat(guidType, dwCodecIndex, dwFormatIndex, &config);
  // A success code without an object is turned into an error, so the later steps can use the
  // pointer without testing it again.
  if (SUCCEEDED(hr) && !config) hr = E_UNEXPECTED;
  CComQIPtr<IWMMediaProps> props;
  if (SUCCEEDED(hr)) {
    props = config.p;
    if (!props) hr = E_NOINTERFACE;
  }
  DWORD cb = 0;
  // With a null buffer the call only reports the size needed for the record and its format
  // together; the second call below fills the block.
  if (SUCCEEDED(hr)) hr = props->GetMediaType(nullptr, &cb);
  // A size below the bare record would make the cast below read past the block.
  if (SUCCEEDED(hr) && cb < sizeof(WM_MEDIA_TYPE)) hr = E_UNEXPECTED;
  BYTE* block = nullptr;
  if (SUCCEEDED(hr)) {
    block = new (std::nothrow) BYTE[cb];
    if (!block) hr = E_OUTOFMEMORY;
  }
  if (SUCCEEDED(hr)) hr = props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(block), &cb);
  if (FAILED(hr)) {
    delete[] block;
    return hr;
  }
  *ppType = reinterpret_cast<WM_MEDIA_TYPE*>(block);
  if (pcbBlock) *pcbBlock = cb;
  // The configuration goes out only when the caller asks for it; otherwise the smart pointer
  // releases it on return.
  if (ppConfig) *ppConfig = config.Detach();
  return hr;
}

// Creates a stream of the major type and sets its bit rate and buffer window.
HRESULT NewStream(IWMProfile* pProfile, REFGUID guidMajor, CComPtr<IWMStreamConfig>& config) {
  HRESULT hr = pProfile->CreateNewStream(guidMajor, &config);
  if (SUCCEEDED(hr) && !config) hr = E_UNEXPECTED;
  return hr;
}

// Separate from creating the stream because MakeCodecAudioStream learns its bit rate only from the
// fetched codec format and can call this only after that.
HRESULT SetRates(IWMStreamConfig* config, DWORD dwBitrate, DWORD dwBufferWindow) {
  HRESULT hr = config->SetBitrate(dwBitrate);
  if (SUCCEEDED(hr)) hr = config->SetBufferWindow(dwBufferWindow);
  return hr;
}

HRESULT SetStreamMediaType(IWMStreamConfig* config, WM_MEDIA_TYPE* pType) {
  CComQIPtr<IWMMediaProps> props(config);
  if (!props) return E_NOINTERFACE;
  return props->SetMediaType(pType);
}

// Sets "_VBRENABLED" when the stream has a property vault; S_OK without one.
HRESULT SetVbrEnabled(IWMStreamConfig* config, BOOL bVBR) {
  CComQIPtr<IWMPropertyVault> vault(config);
  if (!vault) return S_OK;
  // The vault takes the value by address and size, so the flag is passed as a full-sized BOOL in a
  // local variable.
  BOOL value = bVBR;
  return vault->SetProperty(g_wszVBREnabled, WMT_TYPE_BOOL, reinterpret_cast<BYTE*>(&value), sizeof(value));
}

// The language step and the hand-over.
HRESULT FinishStream(CComPtr<IWMStreamConfig>& config, LCID lcid, IWMStreamConfig** ppConfig) {
  // The language is the last step that can fail. Until it succeeds *ppConfig is not written, and
  // the caller's smart pointer still owns the stream and releases it.
  HRESULT hr = ApplyStreamLanguage(config, lcid);
  if (SUCCEEDED(hr)) *ppConfig = config.Detach();
  return hr;
}

// A stream of fixed major type whose media type needs nothing of the
// stream: the script, image, web and file-transfer streams.
template <class Build, class Own>
HRESULT MakeSimpleStream(IWMStreamConfig** ppConfig, IWMProfile* pProfile, REFGUID guidMajor, DWORD dwBitrate,
                         DWORD dwBufferWindow, LCID lcid, Build build, Own own) {
  // The order is fixed: create the stream, set the rates, build and set the media type, run the
  // stream's own step, then the language. `build` allocates the media type and `own` may change
  // the configuration; either one's failure stops the chain and is returned.
  if (!ppConfig) return E_POINTER;
  if (!pProfile) return E_INVALIDARG;
  CComPtr<IWMStreamConfig> config;
  HRESULT hr = NewStream(pProfile, guidMajor, config);
  if (SUCCEEDED(hr)) hr = SetRates(config, dwBitrate, dwBufferWindow);
  WM_MEDIA_TYPE* mt = nullptr;
  if (SUCCEEDED(hr)) hr = build(&mt);
  if (SUCCEEDED(hr)) hr = SetStreamMediaType(config, mt);
  // Runs on success and failure alike. When an earlier step failed mt is still null, so
  // FreeWmMediaType has to accept null.
  FreeWmMediaType(mt);
  if (SUCCEEDED(hr)) hr = own(config.p);
  if (SUCCEEDED(hr)) hr = FinishStream(config, lcid, ppConfig);
  return hr;
}

// Passed as `own` by the streams that need no step beyond the common ones.
HRESULT NoOwnSteps(IWMStreamConfig*) { return S_OK; }

// The property's type and size must agree, so this is only for properties the vault stores as a
// DWORD.
HRESULT SetVaultDword(IWMPropertyVault* vault, const WCHAR* name, DWORD value) {
  return vault->SetProperty(name, WMT_TYPE_DWORD, reinterpret_cast<BYTE*>(&value), sizeof(value));
}

}  // namespace

// Looks the function up at run time, so a missing library or export comes back from this call as
// an error code. A copy of the library that is already loaded is used without adding a reference
// to it.
HRESULT CallWMCreateProfileManager(IWMProfileManager** ppManager) {
  if (!ppManager) return E_POINTER;
  HMODULE module = GetModuleHandleW(u"wmvcore.dll");
  if (!module) module = LoadLibraryW(u"wmvcore.dll");  // stays loaded
  if (!module) return LastErrorResult();
  auto create = reinterpret_cast<PFN_WMCreateProfileManager>(GetProcAddress(module, "WMCreateProfileManager"));
  if (!create) return LastErrorResult();
  return create(ppManager);
}

// Returns the format only when it lies wholly inside the block of cbBlock bytes that starts at
// pType, behind the record itself; otherwise null. Callers can then read cbMin bytes from the
// result without further checks.
const BYTE* WmMediaTypeFormat(const WM_MEDIA_TYPE* pType, DWORD cbBlock, REFGUID guidFormat, DWORD cbMin) {
  if (!pType || cbBlock < sizeof(WM_MEDIA_TYPE)) return nullptr;
  if (pType->formattype != guidFormat || pType->cbFormat < cbMin || !pType->pbFormat) return nullptr;
  auto begin = reinterpret_cast<uintptr_t>(pType);
  auto format = reinterpret_cast<uintptr_t>(pType->pbFormat);
  // Compared as integers, because pbFormat may point anywhere and ordering unrelated pointers has
  // no defined result.
  if (format < begin + sizeof(WM_MEDIA_TYPE) || format >= begin + cbBlock) return nullptr;
  // The room left is computed by subtraction, so a huge cbFormat cannot wrap a sum. A format
  // starting 100 bytes into a 188-byte block may have at most 88 bytes.
  if (pType->cbFormat > begin + cbBlock - format) return nullptr;
  return pType->pbFormat;
}

// Puts the record and its format into one allocation, so a single release frees both. This is how
// the builders here turn a record on their stack into one the caller owns.
HRESULT DuplicateWmMediaType(WM_MEDIA_TYPE** ppOut, const WM_MEDIA_TYPE* pSource) {
  if (!ppOut) return E_POINTER;
  if (!pSource) return E_NOTIMPL;
  // A format size without a format pointer would make the copy below read from null.
  if (pSource->cbFormat && !pSource->pbFormat) return E_INVALIDARG;
  BYTE* block = new (std::nothrow) BYTE[sizeof(WM_MEDIA_TYPE) + size_t(pSource->cbFormat)];
  if (!block) return E_OUTOFMEMORY;
  auto* copy = reinterpret_cast<WM_MEDIA_TYPE*>(block);
  *copy = *pSource;
  copy->pUnk = nullptr;  // the copy holds no reference
  // The structure copy brought along the source's pointer, which for the builders leads into their
  // stack, so it is redirected to the bytes behind the record. Without a format it is null.
  copy->pbFormat = pSource->cbFormat ? block + sizeof(WM_MEDIA_TYPE) : nullptr;
  if (pSource->cbFormat) memcpy(copy->pbFormat, pSource->pbFormat, pSource->cbFormat);
  *ppOut = copy;
  return S_OK;
}

HRESULT AcquireCodecInfo3(IWMCodecInfo3** ppCodecInfo) {
  if (!ppCodecInfo) return E_POINTER;
  // The parameter is read as well as written: callers must set it to null or to a valid object
  // first. A given object just gains a reference, so the caller releases one reference in either
  // case.
  if (*ppCodecInfo) {
    (*ppCodecInfo)->AddRef();
    return S_OK;
  }
  CComPtr<IWMProfileManager> manager;
  HRESULT hr = CallWMCreateProfileManager(&manager);
  if (SUCCEEDED(hr) && !manager) hr = E_UNEXPECTED;
  if (SUCCEEDED(hr)) hr = manager->QueryInterface(__uuidof(IWMCodecInfo3), reinterpret_cast<void**>(ppCodecInfo));
  return hr;
}

// Sets the mode on the codec information object itself, and it governs what that object's later
// format calls return. Callers must therefore use the same object for this call and for reading
// the formats.
HRESULT ApplyCodecEnumerationMode(IWMCodecInfo3* pCodecInfo, GUID guidType, DWORD dwCodecIndex, BOOL bVBR,
                                  DWORD dwPasses) {
  if (!pCodecInfo) return E_INVALIDARG;
  BOOL vbr = bVBR;
  HRESULT hr = pCodecInfo->SetCodecEnumerationSetting(guidType, dwCodecIndex, g_wszVBREnabled, WMT_TYPE_BOOL,
                                                      reinterpret_cast<const BYTE*>(&vbr), sizeof(vbr));
  // Only one failure is forgiven: constant rate was asked for and the codec does not know the
  // property.
  if (FAILED(hr)) {
    // A codec without the VBR setting still lists its constant-rate formats.
    if (bVBR || hr != NS_E_UNSUPPORTED_PROPERTY) return hr;
  }
  // The number of passes is written only for variable rate; for constant rate dwPasses is ignored.
  if (!bVBR) return S_OK;
  DWORD passes = dwPasses;
  return pCodecInfo->SetCodecEnumerationSetting(guidType, dwCodecIndex, g_wszNumPasses, WMT_TYPE_DWORD,
                                                reinterpret_cast<const BYTE*>(&passes), sizeof(passes));
}

HRESULT FetchCodecFormatMediaType(WM_MEDIA_TYPE** ppType, IWMCodecInfo3* pCodecInfo, IWMStreamConfig** ppConfig,
                                  GUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex, BOOL bVBR,
                                  DWORD dwPasses) {
  if (!ppType) return E_INVALIDARG;
  *ppType = nullptr;
  CComPtr<IWMCodecInfo3> info;
  // When the caller gives no object, one is made here and used for both steps below. Passing the
  // null on would give each step its own object, and the mode set on the first would not reach the
  // second.
  HRESULT hr = TakeCodecInfo(pCodecInfo, info);
  if (FAILED(hr)) return hr;
  hr = ApplyCodecEnumerationMode(info, guidType, dwCodecIndex, bVBR, dwPasses);
  if (SUCCEEDED(hr)) hr = ReadCodecFormatMediaType(ppType, info, ppConfig, guidType, dwCodecIndex, dwFormatIndex);
  if (FAILED(hr) && *ppType) {
    FreeWmMediaType(*ppType);
    *ppType = nullptr;
  }
  return hr;
}

// Leaves the enumeration mode alone, so a caller that wants variable-rate formats must run
// ApplyCodecEnumerationMode on the same object first, as FetchCodecFormatMediaType does. With a
// null object the formats come from a new one in its default mode.
HRESULT ReadCodecFormatMediaType(WM_MEDIA_TYPE** ppType, IWMCodecInfo3* pCodecInfo, IWMStreamConfig** ppConfig,
                                 GUID guidType, DWORD dwCodecIndex, DWORD dwFormatIndex) {
  return ReadFormatBlock(ppType, nullptr, pCodecInfo, ppConfig, guidType, dwCodecIndex, dwFormatIndex);
}

HRESULT ApplyVideoComplexity(DWORD dwComplexityMode, DWORD dwCodecIndex, IWMCodecInfo3* pCodecInfo,
                             IWMPropertyVault* pVault) {
  CComPtr<IWMCodecInfo3> info;
  HRESULT hr = TakeCodecInfo(pCodecInfo, info);
  if (FAILED(hr)) return hr;
  DWORD value = 0;
  DWORD size = sizeof(value);
  WMT_ATTR_DATATYPE type = WMT_TYPE_DWORD;
  // Picks the codec property that holds the complexity for the requested use. Modes other than
  // offline and live have no name here and end in E_INVALIDARG.
  const WCHAR* name = dwComplexityMode == WMCOMPLEXITY_OFFLINE ? g_wszComplexityOffline
                      : dwComplexityMode == WMCOMPLEXITY_LIVE  ? g_wszComplexityLive
                                                               : nullptr;
  if (!name || !pVault) return E_INVALIDARG;
  hr = info->GetCodecProp(MEDIATYPE_Video, dwCodecIndex, name, &type, reinterpret_cast<BYTE*>(&value), &size);
  if (FAILED(hr)) return hr;
  // The codec reports the value as a DWORD while the stream's property is written as a WORD, so it
  // is narrowed before its address is passed on.
  WORD complexity = static_cast<WORD>(value);
  return pVault->SetProperty(g_wszComplexity, WMT_TYPE_WORD, reinterpret_cast<BYTE*>(&complexity),
                             sizeof(complexity));
}

// Turns the locale id into a language tag through MLang, for example 0x0409 into "en-us", and
// stores it in the stream. COM must be initialized on the calling thread, or creating the MLang
// object fails.
HRESULT ApplyStreamLanguage(IWMStreamConfig* pConfig, LCID lcid) {
  if (!pConfig) return E_INVALIDARG;
  CComPtr<IMultiLanguage> mlang;
  HRESULT hr = CoCreateInstance(CLSID_CMultiLanguage, nullptr, CLSCTX_ALL, IID_IMultiLanguage,
                                reinterpret_cast<void**>(&mlang));
  if (SUCCEEDED(hr) && !mlang) hr = E_UNEXPECTED;
  CComBSTR tag;
  if (SUCCEEDED(hr)) hr = mlang->GetRfc1766FromLcid(lcid, &tag.m_str);
  if (SUCCEEDED(hr) && !tag.m_str) hr = E_UNEXPECTED;
  CComQIPtr<IWMStreamConfig3> config3;
  if (SUCCEEDED(hr)) {
    config3 = pConfig;
    if (!config3) hr = E_NOINTERFACE;
  }
  if (SUCCEEDED(hr)) hr = config3->SetLanguage(tag.m_str);
  // Folds other success codes into S_OK, so callers see either a failure or S_OK.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT BuildPcmMediaType(WM_MEDIA_TYPE** ppType, DWORD dwSamplesPerSec, WORD wChannels, WORD wBitsPerSample) {
  if (!ppType) return E_POINTER;
  TypeWithFormat<sizeof(WAVEFORMATEX)> t;
  // Bytes per sample over all channels: 2 channels of 16 bits give 2 * 16 / 8 = 4. At 44100
  // samples per second the average below is then 176400 bytes per second.
  WORD blockAlign = static_cast<WORD>(DWORD(wChannels) * wBitsPerSample / 8);
  t.mt.majortype = MEDIATYPE_Audio;
  t.mt.subtype = MEDIASUBTYPE_PCM;
  t.mt.bFixedSizeSamples = TRUE;
  t.mt.bTemporalCompression = FALSE;
  t.mt.lSampleSize = blockAlign;
  t.mt.formattype = FORMAT_WaveFormatEx;
  t.mt.cbFormat = sizeof(WAVEFORMATEX);
  t.mt.pbFormat = t.format;
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = wChannels;
  wfx.nSamplesPerSec = dwSamplesPerSec;
  wfx.nAvgBytesPerSec = dwSamplesPerSec * blockAlign;
  wfx.nBlockAlign = blockAlign;
  wfx.wBitsPerSample = wBitsPerSample;
  wfx.cbSize = 0;
  // The format array is plain bytes, so the structure is filled as a local variable and copied in
  // rather than written through a cast pointer.
  memcpy(t.format, &wfx, sizeof(wfx));
  return DuplicateWmMediaType(ppType, &t.mt);
}

// Uses the codec's own format as a template: fetch it, overwrite the size, rate and duration
// fields, and hand out a copy. Bytes behind the video header, such as codec-private data, pass
// through unchanged.
HRESULT BuildCodecVideoMediaType(WM_MEDIA_TYPE** ppType, IWMCodecInfo3* pCodecInfo, DWORD dwCodecIndex,
                                 DWORD dwFramesPerSec, DWORD dwWidth, DWORD dwHeight, DWORD dwBitrate, BOOL bVBR,
                                 DWORD dwPasses) {
  if (!ppType) return E_POINTER;
  if (!dwFramesPerSec) return E_INVALIDARG;  // the frame duration divides by it
  CComPtr<IWMCodecInfo3> info;
  HRESULT hr = TakeCodecInfo(pCodecInfo, info);
  if (FAILED(hr)) return hr;
  hr = ApplyCodecEnumerationMode(info, MEDIATYPE_Video, dwCodecIndex, bVBR, dwPasses);
  if (FAILED(hr)) return hr;
  WM_MEDIA_TYPE* codecType = nullptr;
  DWORD cbBlock = 0;
  // Format 0 serves as the template, read from the object whose mode was just set. The block size
  // is kept because WmMediaTypeFormat needs it for its bounds check.
  hr = ReadFormatBlock(&codecType, &cbBlock, info, nullptr, MEDIATYPE_Video, dwCodecIndex, 0);
  if (FAILED(hr)) return hr;
  // The codec's format must be a whole video information header.
  auto* vih = const_cast<VIDEOINFOHEADER*>(reinterpret_cast<const VIDEOINFOHEADER*>(
      WmMediaTypeFormat(codecType, cbBlock, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER))));
  if (!vih) {
    FreeWmMediaType(codecType);
    return NS_E_INVALID_INPUT_FORMAT;
  }
  VIDEOINFOHEADER header;
  memcpy(&header, vih, sizeof(header));
  header.dwBitRate = dwBitrate;
  // Only the right and bottom edges are set; left and top keep the codec's values.
  header.rcSource.right = header.rcTarget.right = static_cast<LONG>(dwWidth);
  header.rcSource.bottom = header.rcTarget.bottom = static_cast<LONG>(dwHeight);
  header.bmiHeader.biWidth = static_cast<LONG>(dwWidth);
  header.bmiHeader.biHeight = static_cast<LONG>(dwHeight);
  // Integer division in 100-ns units: 25 frames per second give 400000 and 30 give 333333.
  header.AvgTimePerFrame = kUnitsPerSecond / dwFramesPerSec;
  // Writes back into the codec's block, so the duplicate made next carries the changed header.
  memcpy(vih, &header, sizeof(header));
  hr = DuplicateWmMediaType(ppType, codecType);
  FreeWmMediaType(codecType);
  return hr;
}

HRESULT BuildRawVideoMediaType(WM_MEDIA_TYPE** ppType, GUID guidSubtype, DWORD dwCompression, WORD wBitCount,
                               const BYTE* pbExtra, DWORD cbExtra, DWORD dwFramesPerSec, DWORD dwWidth,
                               DWORD dwHeight) {
  if (!ppType) return E_POINTER;
  // A line must fill whole bytes. With 12 bits per pixel a width of 320 gives 3840 bits and
  // passes, while 321 gives 3852, which leaves 4 over, and is refused.
  if ((dwWidth * wBitCount) % 8 || !dwWidth || !dwHeight || !dwFramesPerSec) return E_INVALIDARG;
  DWORD extra = 0;
  // Formats of up to 8 bits carry a palette with 4 bytes per colour: 4 bits need 16 * 4 = 64 bytes
  // and 8 bits need 1024.
  if (wBitCount <= 8) extra = (DWORD(1) << wBitCount) * 4;
  else if (dwCompression == kBitFields) extra = kMaskBytes;
  // The extra bytes must match the required size exactly. When none are required, pbExtra and
  // cbExtra are ignored.
  if (extra && (!pbExtra || cbExtra != extra)) return E_INVALIDARG;
  // A frame must fit a 32-bit sample size.
  uint64_t sampleSize64 = uint64_t(dwWidth) * dwHeight * wBitCount >> 3;
  if (sampleSize64 > 0xFFFFFFFFull) return E_INVALIDARG;
  DWORD sampleSize = static_cast<DWORD>(sampleSize64);

  // 1024 is the largest extra part accepted above, the palette of an 8-bit format, so the copy
  // below stays inside the array.
  TypeWithFormat<sizeof(VIDEOINFOHEADER) + 1024> t;
  t.mt.majortype = MEDIATYPE_Video;
  t.mt.subtype = guidSubtype;
  t.mt.bFixedSizeSamples = TRUE;
  t.mt.bTemporalCompression = FALSE;
  t.mt.lSampleSize = sampleSize;
  t.mt.formattype = FORMAT_VideoInfo;
  t.mt.cbFormat = sizeof(VIDEOINFOHEADER) + extra;
  t.mt.pbFormat = t.format;
  VIDEOINFOHEADER vih{};
  vih.rcSource = vih.rcTarget = RECT{0, 0, static_cast<LONG>(dwWidth), static_cast<LONG>(dwHeight)};
  vih.dwBitRate = sampleSize * dwFramesPerSec * 8;  // 32 bits, as the stream header stores it
  vih.AvgTimePerFrame = kUnitsPerSecond / dwFramesPerSec;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = static_cast<LONG>(dwWidth);
  vih.bmiHeader.biHeight = static_cast<LONG>(dwHeight);
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = wBitCount;
  vih.bmiHeader.biCompression = dwCompression;
  vih.bmiHeader.biSizeImage = sampleSize;
  memcpy(t.format, &vih, sizeof(vih));
  // The palette or the masks must follow the header directly, where readers of a bitmap header
  // look for them.
  if (extra) memcpy(t.format + sizeof(vih), pbExtra, extra);
  return DuplicateWmMediaType(ppType, &t.mt);
}

// A null ppType is not tested here; DuplicateWmMediaType refuses it with E_POINTER.
HRESULT BuildScriptMediaType(WM_MEDIA_TYPE** ppType) {
  TypeWithFormat<sizeof(GUID)> t;
  t.mt.majortype = WMMEDIATYPE_Script;
  t.mt.subtype = GUID_NULL;
  t.mt.bFixedSizeSamples = FALSE;
  t.mt.bTemporalCompression = TRUE;
  t.mt.formattype = WMFORMAT_Script;
  t.mt.cbFormat = sizeof(GUID);
  t.mt.pbFormat = t.format;
  // The whole format of a script stream is one GUID naming the kind of script, here pairs of two
  // strings.
  memcpy(t.format, &WMSCRIPTTYPE_TwoStrings, sizeof(GUID));
  return DuplicateWmMediaType(ppType, &t.mt);
}

HRESULT BuildImageMediaType(WM_MEDIA_TYPE** ppType, DWORD dwWidth, DWORD dwHeight, DWORD dwBitrate) {
  if (!ppType) return E_POINTER;
  TypeWithFormat<sizeof(VIDEOINFOHEADER)> t;
  t.mt.majortype = WMMEDIATYPE_Image;
  t.mt.subtype = MEDIASUBTYPE_RGB24;
  t.mt.formattype = FORMAT_VideoInfo;
  t.mt.cbFormat = sizeof(VIDEOINFOHEADER);
  t.mt.pbFormat = t.format;
  // The frame duration stays zero, as do the sample size and both flags in the record: this type
  // states no frame rate and no fixed sample size.
  VIDEOINFOHEADER vih{};
  vih.rcSource = vih.rcTarget = RECT{0, 0, static_cast<LONG>(dwWidth), static_cast<LONG>(dwHeight)};
  vih.dwBitRate = dwBitrate;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = static_cast<LONG>(dwWidth);
  vih.bmiHeader.biHeight = static_cast<LONG>(dwHeight);
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 24;
  vih.bmiHeader.biCompression = 0;
  vih.bmiHeader.biSizeImage = dwWidth * dwHeight * 24 / 8;
  memcpy(t.format, &vih, sizeof(vih));
  return DuplicateWmMediaType(ppType, &t.mt);
}

HRESULT BuildWebStreamMediaType(WM_MEDIA_TYPE** ppType) {
  if (!ppType) return E_POINTER;
  TypeWithFormat<8> t;
  t.mt.majortype = WMMEDIATYPE_FileTransfer;
  t.mt.subtype = WMMEDIASUBTYPE_WebStream;
  t.mt.bFixedSizeSamples = FALSE;
  t.mt.bTemporalCompression = TRUE;
  t.mt.formattype = WMFORMAT_WebStream;
  t.mt.cbFormat = 8;
  t.mt.pbFormat = t.format;
  const WORD values[4] = {8, 10, 1, 0};  // record size, sample header size, version, reserved
  // Four 2-byte values fill exactly the 8 bytes announced in cbFormat, and the first of them
  // repeats that size.
  memcpy(t.format, values, sizeof(values));
  return DuplicateWmMediaType(ppType, &t.mt);
}

HRESULT BuildFileTransferMediaType(WM_MEDIA_TYPE** ppType) {
  if (!ppType) return E_POINTER;
  // No format follows the record: cbFormat stays 0, so the duplicate's pbFormat is null. The space
  // for file names is declared on the stream instead, in MakeFileTransferStream.
  WM_MEDIA_TYPE mt{};
  mt.majortype = WMMEDIATYPE_FileTransfer;
  mt.subtype = GUID_NULL;
  mt.formattype = GUID_NULL;
  return DuplicateWmMediaType(ppType, &mt);
}

// Works with two configurations: formatConfig comes with the codec's format and only supplies the
// bit rate, while config is the profile's new stream, receives the settings and is returned.
HRESULT MakeCodecAudioStream(IWMStreamConfig** ppConfig, IWMCodecInfo3* pCodecInfo, IWMProfile* pProfile,
                             DWORD dwBufferWindow, DWORD dwCodecIndex, DWORD dwFormatIndex, BOOL bVBR,
                             DWORD dwPasses, LCID lcid) {
  if (!ppConfig) return E_POINTER;
  if (!pProfile) return E_INVALIDARG;
  CComPtr<IWMStreamConfig> config;
  HRESULT hr = NewStream(pProfile, MEDIATYPE_Audio, config);
  WM_MEDIA_TYPE* mt = nullptr;
  CComPtr<IWMStreamConfig> formatConfig;
  if (SUCCEEDED(hr))
    hr = FetchCodecFormatMediaType(&mt, pCodecInfo, &formatConfig, MEDIATYPE_Audio, dwCodecIndex, dwFormatIndex,
                                   bVBR, dwPasses);
  if (SUCCEEDED(hr) && !formatConfig) hr = E_UNEXPECTED;
  DWORD bitrate = 0;
  // The caller passes no bit rate because the chosen codec format already fixes it.
  if (SUCCEEDED(hr)) hr = formatConfig->GetBitrate(&bitrate);
  if (SUCCEEDED(hr)) hr = SetRates(config, bitrate, dwBufferWindow);
  if (SUCCEEDED(hr)) hr = SetStreamMediaType(config, mt);
  FreeWmMediaType(mt);
  if (SUCCEEDED(hr)) SetVbrEnabled(config, bVBR);  // status ignored
  if (SUCCEEDED(hr)) hr = FinishStream(config, lcid, ppConfig);
  return hr;
}

HRESULT MakePcmAudioStream(IWMStreamConfig** ppConfig, IWMProfile* pProfile, DWORD dwSamplesPerSec, WORD wChannels,
                           WORD wBitsPerSample, LCID lcid) {
  if (!ppConfig) return E_POINTER;
  if (!pProfile) return E_INVALIDARG;
  CComPtr<IWMStreamConfig> config;
  HRESULT hr = NewStream(pProfile, MEDIATYPE_Audio, config);
  WM_MEDIA_TYPE* mt = nullptr;
  if (SUCCEEDED(hr)) hr = BuildPcmMediaType(&mt, dwSamplesPerSec, wChannels, wBitsPerSample);
  // Uncompressed audio has a computed rate: 44100 * 2 * 16 = 1411200 bits per second. The buffer
  // window is 0.
  if (SUCCEEDED(hr)) hr = SetRates(config, dwSamplesPerSec * wChannels * wBitsPerSample, 0);
  if (SUCCEEDED(hr)) hr = SetStreamMediaType(config, mt);
  FreeWmMediaType(mt);
  if (SUCCEEDED(hr)) SetVbrEnabled(config, FALSE);  // status ignored
  if (SUCCEEDED(hr)) hr = FinishStream(config, lcid, ppConfig);
  return hr;
}

HRESULT MakeCodecVideoStream(IWMStreamConfig** ppConfig, IWMCodecInfo3* pCodecInfo, IWMProfile* pProfile,
                             DWORD dwCodecIndex, DWORD dwBitrate, DWORD dwBufferWindow, DWORD dwWidth,
                             DWORD dwHeight, DWORD dwFramesPerSec, DWORD dwQuality, DWORD dwMaxKeyFrameSpacing,
                             BOOL bVBR, DWORD dwVBRMode, DWORD dwVBRQuality, DWORD dwPeakBitrate,
                             DWORD dwPeakBufferWindow, LCID lcid, DWORD dwComplexityMode) {
  if (!ppConfig) return E_POINTER;
  if (!pProfile) return E_INVALIDARG;
  DWORD passes = 0;
  // Derives the encoder passes from the mode: none for constant rate, one for quality, two for the
  // peak and unconstrained modes. They take effect only with bVBR set, so bVBR and dwVBRMode have
  // to agree. An unknown mode is refused before a stream is created.
  switch (dwVBRMode) {
    case WMVBR_MODE_CBR: passes = 0; break;
    case WMVBR_MODE_QUALITY: passes = 1; break;
    case WMVBR_MODE_PEAK:
    case WMVBR_MODE_UNCONSTRAINED: passes = 2; break;
    default: return E_FAIL;
  }
  if (!dwFramesPerSec) return E_INVALIDARG;

  CComPtr<IWMStreamConfig> config;
  HRESULT hr = NewStream(pProfile, MEDIATYPE_Video, config);
  if (SUCCEEDED(hr)) hr = SetRates(config, dwBitrate, dwBufferWindow);
  WM_MEDIA_TYPE* mt = nullptr;
  if (SUCCEEDED(hr))
    hr = BuildCodecVideoMediaType(&mt, pCodecInfo, dwCodecIndex, dwFramesPerSec, dwWidth, dwHeight, dwBitrate, bVBR,
                                  passes);
  // The video interface is needed for the quality and key frame settings, and it sets the media
  // type too, so SetStreamMediaType is not used here.
  CComQIPtr<IWMVideoMediaProps> props;
  if (SUCCEEDED(hr)) {
    props = config.p;
    if (!props) hr = E_NOINTERFACE;
  }
  if (SUCCEEDED(hr)) hr = props->SetMediaType(mt);
  FreeWmMediaType(mt);
  if (SUCCEEDED(hr)) hr = props->SetQuality(dwQuality);
  // The spacing arrives in seconds and is stored in 100-ns units: 8 becomes 80000000.
  if (SUCCEEDED(hr)) hr = props->SetMaxKeyFrameSpacing(LONGLONG(dwMaxKeyFrameSpacing) * kUnitsPerSecond);

  CComQIPtr<IWMPropertyVault> vault;
  if (SUCCEEDED(hr)) vault = config.p;
  // A stream without a property vault skips the complexity and all variable-rate settings and
  // still succeeds.
  if (SUCCEEDED(hr) && vault) {
    // Gets the caller's object, not the one used for the media type; when that is null,
    // ApplyVideoComplexity makes its own. A complexity mode it does not know fails the whole
    // stream.
    hr = ApplyVideoComplexity(dwComplexityMode, dwCodecIndex, pCodecInfo, vault);
    if (SUCCEEDED(hr)) hr = SetVbrEnabled(config, bVBR);
    // Quality and peak modes each write their own limits after the flag is set. The constant and
    // unconstrained modes add nothing more.
    if (SUCCEEDED(hr) && dwVBRMode == WMVBR_MODE_QUALITY) hr = SetVaultDword(vault, g_wszVBRQuality, dwVBRQuality);
    if (SUCCEEDED(hr) && dwVBRMode == WMVBR_MODE_PEAK) {
      hr = SetVaultDword(vault, g_wszVBRBitrateMax, dwPeakBitrate);
      // A peak window of 0 means the property is left unset rather than written as zero.
      if (SUCCEEDED(hr) && dwPeakBufferWindow) hr = SetVaultDword(vault, g_wszVBRBufferWindowMax, dwPeakBufferWindow);
    }
  }
  if (SUCCEEDED(hr)) hr = FinishStream(config, lcid, ppConfig);
  return hr;
}

HRESULT MakeRawVideoStream(IWMStreamConfig** ppConfig, IWMProfile* pProfile, GUID guidSubtype, DWORD dwCompression,
                           WORD wBitCount, const BYTE* pbExtra, DWORD cbExtra, DWORD dwWidth, DWORD dwHeight,
                           DWORD dwFramesPerSec, LCID lcid) {
  if (!ppConfig) return E_POINTER;
  if (!pProfile) return E_INVALIDARG;
  CComPtr<IWMStreamConfig> config;
  HRESULT hr = NewStream(pProfile, MEDIATYPE_Video, config);
  // Bits per second of the raw frames: 320 * 24 * 240 * 15 = 27648000, the same figure
  // BuildRawVideoMediaType puts in the header.
  if (SUCCEEDED(hr)) hr = SetRates(config, dwWidth * wBitCount * dwHeight * dwFramesPerSec, 0);
  WM_MEDIA_TYPE* mt = nullptr;
  // The subtype, size and extra bytes are checked only in this builder. When it refuses them, the
  // stream created above is released and *ppConfig stays unwritten.
  if (SUCCEEDED(hr))
    hr = BuildRawVideoMediaType(&mt, guidSubtype, dwCompression, wBitCount, pbExtra, cbExtra, dwFramesPerSec, dwWidth,
                                dwHeight);
  CComQIPtr<IWMVideoMediaProps> props;
  if (SUCCEEDED(hr)) {
    props = config.p;
    if (!props) hr = E_NOINTERFACE;
  }
  if (SUCCEEDED(hr)) hr = props->SetMediaType(mt);
  FreeWmMediaType(mt);
  // Here a failure to write the flag fails the stream, unlike in the audio makers, which ignore
  // it.
  if (SUCCEEDED(hr)) hr = SetVbrEnabled(config, FALSE);
  if (SUCCEEDED(hr)) hr = FinishStream(config, lcid, ppConfig);
  return hr;
}

HRESULT MakeScriptStream(IWMStreamConfig** ppConfig, IWMProfile* pProfile, DWORD dwBitrate, DWORD dwBufferWindow,
                         LCID lcid) {
  return MakeSimpleStream(ppConfig, pProfile, WMMEDIATYPE_Script, dwBitrate, dwBufferWindow, lcid,
                          BuildScriptMediaType, NoOwnSteps);
}

HRESULT MakeImageStream(IWMStreamConfig** ppConfig, IWMProfile* pProfile, DWORD dwBitrate, DWORD dwBufferWindow,
                        DWORD dwWidth, DWORD dwHeight, LCID lcid) {
  // The lambda carries the size and bit rate to the builder, since MakeSimpleStream passes only
  // the output pointer. The bit rate thus ends up both in the stream and in the image header.
  return MakeSimpleStream(
      ppConfig, pProfile, WMMEDIATYPE_Image, dwBitrate, dwBufferWindow, lcid,
      [&](WM_MEDIA_TYPE** mt) { return BuildImageMediaType(mt, dwWidth, dwHeight, dwBitrate); }, NoOwnSteps);
}

HRESULT MakeWebStream(IWMStreamConfig** ppConfig, IWMProfile* pProfile, DWORD dwBitrate, DWORD dwBufferWindow,
                      LCID lcid) {
  return MakeSimpleStream(ppConfig, pProfile, WMMEDIATYPE_FileTransfer, dwBitrate, dwBufferWindow, lcid,
                          BuildWebStreamMediaType, NoOwnSteps);
}

// Takes the buffer window before the bit rate, the reverse of MakeWebStream. Both are DWORDs, so
// the compiler does not notice swapped arguments.
HRESULT MakeFileTransferStream(IWMStreamConfig** ppConfig, IWMProfile* pProfile, DWORD dwBufferWindow,
                               DWORD dwBitrate, WORD wFileNameExtensionSize, LCID lcid) {
  return MakeSimpleStream(ppConfig, pProfile, WMMEDIATYPE_FileTransfer, dwBitrate, dwBufferWindow, lcid,
                          BuildFileTransferMediaType, [&](IWMStreamConfig* config) {
                            // Reserves wFileNameExtensionSize bytes with each sample for the file
                            // name, without extra system information. Without IWMStreamConfig2 the
                            // stream fails, because a receiver would get no names.
                            CComQIPtr<IWMStreamConfig2> config2(config);
                            if (!config2) return E_NOINTERFACE;
                            return config2->AddDataUnitExtension(WM_SampleExtensionGUID_FileName,
                                                                 wFileNameExtensionSize, nullptr, 0);
                          });
}

// Changes the caller's configuration in place. A configuration without IWMStreamConfig2 gives
// E_NOINTERFACE and stays as it was.
HRESULT AddTimecodeDataUnitExtension(IWMStreamConfig* pConfig) {
  if (!pConfig) return E_INVALIDARG;
  CComQIPtr<IWMStreamConfig2> config2(pConfig);
  if (!config2) return E_NOINTERFACE;
  return config2->AddDataUnitExtension(WM_SampleExtensionGUID_Timecode, 14, nullptr, 0);
}

HRESULT WriteProfileDataFile(const WCHAR* pwszFileName, const void* pData, DWORD cbData) {
  if (!pwszFileName || !pwszFileName[0] || !pData || !cbData) return E_INVALIDARG;
  // No sharing is allowed, so other openers are kept out until the data is complete. An existing
  // file is emptied at this point.
  HANDLE file = CreateFileW(pwszFileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastErrorResult();
  DWORD written = 0;
  HRESULT hr = S_OK;
  // The error is fetched before CloseHandle can change it. A write that succeeds but comes up
  // short is reported as a full disk.
  if (!WriteFile(file, pData, cbData, &written, nullptr)) hr = LastErrorResult();
  else if (written != cbData) hr = HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL);
  // The handle must be closed before the delete below, because it was opened without delete
  // sharing and would block it.
  CloseHandle(file);
  if (FAILED(hr)) DeleteFileW(pwszFileName);  // no half-written profile left behind
  return hr;
}

// A null pointer is accepted and still gives S_OK. Valid indexes for GetRawVideoFormatEntry run
// from 0 to the count minus 1.
HRESULT GetRawVideoFormatTableSize(DWORD* pdwCount) {
  if (pdwCount) *pdwCount = kRawVideoRows;
  return S_OK;
}

HRESULT GetRawVideoFormatEntry(DWORD dwIndex, GUID* pguidSubtype, DWORD* pdwCompression, WORD* pwBitCount) {
  // All three outputs are required, and nothing is written unless both checks pass.
  if (!pguidSubtype || !pdwCompression || !pwBitCount) return E_POINTER;
  if (dwIndex >= kRawVideoRows) return E_INVALIDARG;
  *pguidSubtype = *kRawVideoTable[dwIndex].subtype;
  *pdwCompression = kRawVideoTable[dwIndex].compression;
  *pwBitCount = kRawVideoTable[dwIndex].bitCount;
  return S_OK;
}

HRESULT GetPcmFormatTableSize(DWORD* pdwCount) {
  if (pdwCount) *pdwCount = kPcmRows;
  return S_OK;
}

// Computes the row from the index: the quotient by 4 picks the rate and the remainder picks mono
// 8, stereo 8, mono 16 or stereo 16 bits. Index 7 gives rate 7 / 4 = 1, which is 11025, and
// remainder 3, which is stereo with 16 bits.
HRESULT GetPcmFormatEntry(DWORD dwIndex, DWORD* pdwSamplesPerSec, WORD* pwChannels, WORD* pwBitsPerSample) {
  if (!pdwSamplesPerSec || !pwChannels || !pwBitsPerSample) return E_POINTER;
  if (dwIndex >= kPcmRows) return E_INVALIDARG;
  *pdwSamplesPerSec = kPcmRates[dwIndex / 4];
  *pwChannels = (dwIndex % 4) & 1 ? 2 : 1;
  *pwBitsPerSample = (dwIndex % 4) >= 2 ? 16 : 8;
  return S_OK;
}
