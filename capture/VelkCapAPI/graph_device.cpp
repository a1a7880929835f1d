// The capture object's device side: object set-up, the card's capture and
// crossbar filters, the crossbar route, the other filters the graphs are
// built from, and the driver's property sets.
#include <atlbase.h>
#include <dmo.h>
#include <dmodshow.h>
#include <ks.h>
#include <ksmedia.h>
#include <uuids.h>
#include <velk_card_props.h>
#include <wmcodecdsp.h>

#include <cctype>
#include <cstring>

#include "cap_log_file.h"
#include "capture_device_graph.h"
#include "device_enum.h"
#include "device_ids.h"
#include "device_table.h"
#include "velk_codec_control.h"
#include "velk_outside_renderers.h"
#include "vlqaprcs.h"
#include "vlqcallback.h"
#include "vlqwav.h"

namespace VelkCapAPI {

namespace {

constexpr DWORD kVendorValueProperty = velk::cardprops::kVendorValue;
constexpr DWORD kDeviceValueProperty = velk::cardprops::kDeviceValue;
// Both the size of the data block and the longest transfer that ReadDeviceData and WriteDeviceData
// accept. The request's six words start right behind it.
constexpr DWORD kDeviceDataBlock = 256;

// Types whose card carries two capture filters, told apart by name.
bool IsTwoFilterType(int32_t type) {
  return type == 1 || type == 2 || type == 11 || type == 21 || type == 0x10003;
}

// Stops at the first difference or at the shared terminator. Two arrays that are equal up to
// kDevicePathChars without a terminator count as the same, and nothing beyond the arrays is read.
bool SamePathIgnoringCase(const char* a, const char* b) {
  for (size_t i = 0; i < kDevicePathChars; ++i) {
    // tolower takes only values of unsigned char (or EOF), and plain char may be negative for
    // letters outside ASCII.
    unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
    if (std::tolower(ca) != std::tolower(cb)) return false;
    // The characters are equal here, so a zero in a means that b ends at the same place.
    if (!ca) return true;
  }
  return true;
}

HRESULT AddNamedFilter(IGraphBuilder* graph, IBaseFilter* filter, LPCWSTR name) {
  if (!graph) return E_POINTER;
  return graph->AddFilter(filter, name);
}

// Walks the monikers of a device category in order; `visit` (moniker, its
// property bag or null, 1-based position) answers true to stop. The
// enumerator's failure is returned, S_FALSE for an empty category.
template <typename Visit>
HRESULT WalkCategory(ICreateDevEnum* devEnum, REFCLSID category, Visit&& visit) {
  if (!devEnum) return E_POINTER;
  CComPtr<IEnumMoniker> monikers;
  HRESULT hr = devEnum->CreateClassEnumerator(category, &monikers, 0);
  if (FAILED(hr)) return hr;
  // An empty category gives S_FALSE with a null enumerator, which a plain FAILED test would let
  // through.
  if (hr != S_OK || !monikers) return S_FALSE;
  CComPtr<IMoniker> moniker;
  // The position counts every moniker, including one whose property bag cannot be opened, so a
  // skipped device does not shift the numbers of those after it.
  for (int32_t position = 1; monikers->Next(1, &moniker, nullptr) == S_OK; ++position) {
    CComPtr<IMoniker> current;
    // Detach hands the reference over and leaves moniker empty. Next writes through its address in
    // the following round, and CComPtr expects to be empty at that point.
    current.Attach(moniker.Detach());
    CComPtr<IPropertyBag> bag;
    if (FAILED(current->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))))
      bag.Release();
    if (visit(current.p, bag.p, position)) break;
  }
  return S_OK;
}

// A text of a moniker's bag in the ANSI code page; false when missing.
bool ReadBagText(IPropertyBag* bag, LPCOLESTR name, CComBSTR& wide, char (&text)[kDevicePathChars]) {
  if (!bag || !ReadBagString(bag, name, wide)) return false;
  ToNarrow(wide, text);
  return true;
}

template <typename T>
HRESULT CreateFilter(REFCLSID clsid, T** out) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(out));
}

// Makes a filter of `clsid` into *out and adds it to the graph under `name`;
// *out keeps the filter when only the adding fails.
HRESULT AddNewFilter(IGraphBuilder* graph, REFCLSID clsid, LPCWSTR name, IBaseFilter** out) {
  HRESULT hr = CreateFilter(clsid, out);
  if (FAILED(hr)) return hr;
  return AddNamedFilter(graph, *out, name);
}

// The same for a filter handed to the caller only when both steps succeed.
HRESULT AddNewFilterFor(IGraphBuilder* graph, REFCLSID clsid, LPCWSTR name, IBaseFilter** ppFilter) {
  if (!ppFilter) return E_POINTER;
  CComPtr<IBaseFilter> filter;
  HRESULT hr = AddNewFilter(graph, clsid, name, &filter);
  // On success the caller owns one reference. If only the adding failed, the smart pointer drops
  // the filter and *ppFilter is not written.
  if (SUCCEEDED(hr)) *ppFilter = filter.Detach();
  return hr;
}

// Lays out a device-data request in `buffer`: after the property header the
// data block, then the six words saying where and how much. Returns the block.
BYTE* DeviceDataRequest(BYTE (&buffer)[velk::cardprops::kDeviceDataBufferSize], DWORD dwAddress1, DWORD dwAddress2,
                        WORD wValue, WORD wLength) {
  // The block starts kKsPropertySize bytes into the buffer and the words 256 bytes into the block.
  // The returned pointer therefore lies inside the same buffer, and callers pass the pointer as
  // instance data and the buffer as property data.
  BYTE* request = buffer + velk::cardprops::kKsPropertySize;
  DWORD words[6] = {dwAddress1, dwAddress2, wValue, wLength, 0, velk::cardprops::kDeviceDataTag};
  std::memcpy(request + kDeviceDataBlock, words, sizeof words);
  return request;
}

}  // namespace

// Asks the filter for its property set and checks that the driver supports the wanted access.
// Callers pass one bit in need, get or set. *out may already hold the interface when a later check
// fails, so callers keep it in a smart pointer that releases it on each path.
HRESULT CCaptureDeviceGraph::OpenProperty(IBaseFilter* filter, REFGUID set, DWORD id, DWORD need,
                                          IKsPropertySet** out) {
  if (!filter) return E_POINTER;
  HRESULT hr = filter->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(out));
  if (FAILED(hr)) return hr;
  if (!*out) return E_NOINTERFACE;
  DWORD support = 0;
  hr = (*out)->QuerySupported(set, id, &support);
  if (FAILED(hr)) return hr;
  return (support & need) ? S_OK : E_FAIL;
}

// ---- object set-up --------------------------------------------------------

BOOL CCaptureDeviceGraph::Initialize() {
  // The source has to be chosen before InitializeCaptureGraph, because loading the capture filter,
  // finding the crossbar and routing it all depend on m_dwVideoSource.
  m_dwVideoSource = 0;
  std::memset(m_dwSourceGroup, 0, sizeof m_dwSourceGroup);
  std::memset(m_dwAudioSourceMask, 0, sizeof m_dwAudioSourceMask);
  std::memset(m_dwSamplingRateMask, 0, sizeof m_dwSamplingRateMask);
  std::memset(m_dwVideoFormatMask, 0, sizeof m_dwVideoFormatMask);
  std::memset(m_CapSourceSetting, 0, sizeof m_CapSourceSetting);
  // Comes after the memset, which would otherwise clear the version again. Only the entry of
  // source 0, the source selected above, gets it here.
  m_CapSourceSetting[0].VideoResolution.dwVersion = 1;
  InitCapabilityTable();
  return InitializeCaptureGraph();
}

// The steps depend on each other: the builder is bound to the graph made first, and the device's
// filters are added to that graph. When the device fails, its filters are taken out again, but the
// graph and the builder stay until Uninitialize.
BOOL CCaptureDeviceGraph::InitializeCaptureGraph() {
  if (FAILED(CreateGraph())) return FALSE;
  if (FAILED(CreateCaptureGraphBuilder())) return FALSE;
  if (InitCaptureDevice()) return TRUE;
  ReleaseCaptureDevice();
  return FALSE;
}

HRESULT CCaptureDeviceGraph::Uninitialize() {
  // First, because the filters are removed through m_pGraphBuilder, which ReleaseGraph gives up at
  // the end.
  ReleaseCaptureDevice();
  m_spCaptureGraphBuilder.Release();
  ReleaseGraph();
  return S_OK;
}

// Needs the graph from CreateGraph, since the new builder is attached to m_pGraphBuilder at the
// end.
HRESULT CCaptureDeviceGraph::CreateCaptureGraphBuilder() {
  m_spCaptureGraphBuilder.Release();
  HRESULT hr = CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                                reinterpret_cast<void**>(&m_spCaptureGraphBuilder));
  if (FAILED(hr)) return hr;
  if (!m_spCaptureGraphBuilder) return E_NOINTERFACE;
  return m_spCaptureGraphBuilder->SetFiltergraph(m_pGraphBuilder);
}

// Loads the capture filter, finds the matching crossbar, connects the two and sets the route. The
// order matters: LoadVideoCaptureFilter fills m_szDevicePath, and the crossbar is searched by that
// path. A failure leaves the filters loaded so far in place, and InitializeCaptureGraph cleans up.
BOOL CCaptureDeviceGraph::InitCaptureDevice() {
  if (FAILED(LoadVideoCaptureFilter())) return FALSE;
  if (FAILED(FindDeviceFilter(AM_KSCATEGORY_CROSSBAR, &m_spCrossbar, m_szDevicePath))) {
    WriteLog(LOG_LEVEL_ERROR, u"[ERROR] [CCaptureDeviceGraph] [InitCaptureDevice] [CALL] LoadCrossbar() is Failed!");
    return FALSE;
  }
  if (!m_spCaptureGraphBuilder) return FALSE;
  // Connects the crossbar's analog video output to the capture filter; the next call does the same
  // for audio. Both connections must succeed, so a card whose audio pin does not connect fails as
  // a whole.
  if (FAILED(m_spCaptureGraphBuilder->RenderStream(nullptr, &MEDIATYPE_AnalogVideo, m_spCrossbar, nullptr,
                                                   m_spVideoCapture)))
    return FALSE;
  if (FAILED(m_spCaptureGraphBuilder->RenderStream(nullptr, &MEDIATYPE_AnalogAudio, m_spCrossbar, nullptr,
                                                   m_spVideoCapture)))
    return FALSE;
  return SUCCEEDED(RouteCrossbar(m_dwVideoSource));
}

// Can be called after a partial set-up or twice, since each pointer is tested before the removal
// and is null afterwards. The filters leave the graph before the references are dropped, as
// RemoveFilter needs the pointers.
void CCaptureDeviceGraph::ReleaseCaptureDevice() {
  if (m_pGraphBuilder) {
    if (m_spVideoCapture) m_pGraphBuilder->RemoveFilter(m_spVideoCapture);
    if (m_spCrossbar) m_pGraphBuilder->RemoveFilter(m_spCrossbar);
  }
  m_spVideoCapture.Release();
  m_spCrossbar.Release();
  m_spIAMCrossbar.Release();
}

// ---- the card's filters ---------------------------------------------------

HRESULT CCaptureDeviceGraph::LoadVideoCaptureFilter() {
  // The device's record in the shared table: the secondary channel's for
  // sources 2 and 3 of a two-filter card, when the next record is that
  // card's.
  char storedPath[kDevicePathChars] = {};
  int32_t ordinal = 0;
  {
    // The table is shared, so it is read only under the lock. The ordinal and the path are copied
    // out, and the rest of the method works on these copies after the lock is gone.
    CDllMutexLock lock;
    DeviceTable* table = SharedDeviceTable();
    // A negative count is rejected before the cast, because -1 as a DWORD would be 4294967295 and
    // let each index pass. The index is also held below kMaxDevices, the limit of the arrays.
    if (!table || m_dwDeviceIndex >= static_cast<DWORD>(kMaxDevices) || table->lDeviceNum < 0 ||
        m_dwDeviceIndex >= static_cast<DWORD>(table->lDeviceNum))
      return E_FAIL;
    int32_t type = table->lDeviceType[m_dwDeviceIndex];
    int32_t record = table->lRecordIndex[m_dwDeviceIndex];
    if (record < 0 || record >= kMaxDeviceRecords) return E_FAIL;
    if (IsTwoFilterType(type) && (m_dwVideoSource == 2 || m_dwVideoSource == 3)) {
      // The secondary channel's record is looked for directly behind the primary's. With record 4,
      // record 5 is taken only if type, channel and parent device agree; otherwise the call fails
      // instead of opening a filter of some other card.
      int32_t next = record + 1;
      if (next >= kMaxDeviceRecords) return E_FAIL;
      const DeviceRecord& first = table->records[record];
      const DeviceRecord& second = table->records[next];
      if (second.lDeviceType != type || second.lChannel != first.lChannel ||
          !IsSameParentDevice(table->szDevicePath[record], table->szDevicePath[next]))
        return E_FAIL;
      record = next;
    }
    ordinal = table->records[record].lOrdinal;
    std::memcpy(storedPath, table->szDevicePath[record], kDevicePathChars);
    // The copy takes the whole array, so the terminator is set here in case the table's entry
    // fills it completely.
    storedPath[kDevicePathChars - 1] = 0;
  }
  // Ordinals start at 1, like the positions WalkCategory counts.
  if (ordinal < 1) return E_FAIL;

  // The moniker at the ordinal, when its path is the stored one; when the
  // machine changed since the enumeration, the one with the stored path.
  CComPtr<IMoniker> found, byPath;
  char foundPath[kDevicePathChars] = {}, pathOfByPath[kDevicePathChars] = {};
  HRESULT hr = WalkCategory(SysDevEnum(), CLSID_VideoInputDeviceCategory,
                            [&](IMoniker* moniker, IPropertyBag* bag, int32_t position) {
                              CComBSTR wide;
                              char path[kDevicePathChars];
                              // A moniker without a device path cannot be chosen, but it still
                              // counts as a position.
                              if (!ReadBagText(bag, u"DevicePath", wide, path)) return false;
                              const bool samePath = SamePathIgnoringCase(path, storedPath);
                              // Without a stored path the ordinal alone decides. With one, the
                              // moniker at the ordinal must also carry that path.
                              if (position == ordinal && (samePath || !storedPath[0])) {
                                found = moniker;
                                std::memcpy(foundPath, path, sizeof foundPath);
                                return true;
                              }
                              // The first moniker with the stored path is remembered, but the walk
                              // goes on, because the one at the ordinal may still come and has
                              // priority. For ordinal 3 and a card now at position 2, position 2
                              // fills byPath, position 3 has a different path, and the walk ends
                              // with byPath alone.
                              if (samePath && storedPath[0] && !byPath) {
                                byPath = moniker;
                                std::memcpy(pathOfByPath, path, sizeof pathOfByPath);
                              }
                              return false;
                            });
  // S_FALSE, a category without devices, is a failure here too.
  if (hr != S_OK) return E_FAIL;
  if (!found && byPath) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [LoadVideoCaptureFilter] device %d moved, found by its path",
             m_dwDeviceIndex);
    found = byPath;
    std::memcpy(foundPath, pathOfByPath, sizeof foundPath);
  }
  if (!found) return E_FAIL;

  // The path comes from the moniker just read, not from the table. The two can differ in case, and
  // CompareDevicePath, which uses this member to find the crossbar, takes case into account.
  std::memcpy(m_szDevicePath, foundPath, sizeof m_szDevicePath);
  m_spVideoCapture.Release();
  if (FAILED(found->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&m_spVideoCapture))) ||
      !m_spVideoCapture)
    return E_FAIL;
  return AddNamedFilter(m_pGraphBuilder, m_spVideoCapture, u"Velkora Video Capture Filter");
}

// Compares two device paths up to the first brace, where the interface class GUID of a Windows
// device path begins. Paths of one device under two categories, such as x#1#{a} and x#1#{b}, are
// equal. Both arrays start zeroed, so comparing them in full compares just the prefixes. Case
// counts, unlike in SamePathIgnoringCase.
BOOL CCaptureDeviceGraph::CompareDevicePath(const char* szPathA, const char* szPathB) {
  if (!szPathA || !szPathB) return FALSE;
  char a[kDevicePathChars] = {}, b[kDevicePathChars] = {};
  for (size_t i = 0; i + 1 < kDevicePathChars && szPathA[i] && szPathA[i] != '{'; ++i) a[i] = szPathA[i];
  for (size_t i = 0; i + 1 < kDevicePathChars && szPathB[i] && szPathB[i] != '{'; ++i) b[i] = szPathB[i];
  return std::memcmp(a, b, kDevicePathChars) == 0;
}

// Finds the filter of a category that belongs to the device with the given path, binds it and adds
// it to the graph. InitCaptureDevice uses it for the crossbar.
HRESULT CCaptureDeviceGraph::FindDeviceFilter(REFCLSID category, IBaseFilter** ppFilter, const char* szDevicePath) {
  if (!ppFilter || !szDevicePath) return E_POINTER;
  // Sources 0 and 1 belong to the primary filter, all others to the secondary. This matters only
  // for the two-filter types below.
  const bool wantSecondary = m_dwVideoSource != 0 && m_dwVideoSource != 1;
  CComPtr<IMoniker> taken;
  CComBSTR name;
  HRESULT hr = WalkCategory(SysDevEnum(), category, [&](IMoniker* moniker, IPropertyBag* bag, int32_t) {
    CComBSTR widePath;
    char path[kDevicePathChars];
    if (!ReadBagText(bag, u"DevicePath", widePath, path) || !CompareDevicePath(path, szDevicePath)) return false;
    int32_t type = 0;
    // Also yields the card type, which decides whether the name has to be checked. An unrecognized
    // path is passed over.
    if (!IsHDCapturePNPID(path, &type)) return false;
    if (IsTwoFilterType(type)) {
      // The two filters of the card are told apart by name.
      CComBSTR wideName;
      char friendly[kDevicePathChars];
      if (!ReadBagText(bag, u"FriendlyName", wideName, friendly)) return false;
      // Both filters of such a card can pass the path test, so the name has to settle it. For
      // source 2 wantSecondary is true, and the primary's filter is skipped.
      if ((IsSecondaryDevice(friendly) ? true : false) != wantSecondary) return false;
      name.Attach(wideName.Detach());
    } else {
      // The name used in the graph is the friendly name for two-filter types and the device path
      // for the others.
      name.Attach(widePath.Detach());
    }
    taken = moniker;
    return true;
  });
  if (FAILED(hr)) return hr;
  if (!taken) return E_FAIL;
  CComPtr<IBaseFilter> filter;
  if (FAILED(taken->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter))) || !filter)
    return E_FAIL;
  // The filter is handed over even if adding it fails; the caller learns of the failure from the
  // result.
  hr = AddNamedFilter(m_pGraphBuilder, filter, name);
  // An older filter in *ppFilter is released, so on entry it must be null or a reference the
  // caller owns.
  if (*ppFilter) (*ppFilter)->Release();
  *ppFilter = filter.Detach();
  return hr;
}

// Frees a media type allocated with CoTaskMemAlloc, as GetFormat returns it. The structure goes
// last because its members are read first. Null is accepted.
void CCaptureDeviceGraph::FreeMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return;
  if (pmt->pbFormat) CoTaskMemFree(pmt->pbFormat);
  if (pmt->pUnk) pmt->pUnk->Release();
  CoTaskMemFree(pmt);
}

// ---- crossbar -------------------------------------------------------------

HRESULT CCaptureDeviceGraph::FindCrossbarPinEx(IAMCrossbar* pCrossbar, LONG lPhysicalType, BOOL bOutput,
                                               LONG* plIndex, LONG* plRelated) {
  // plRelated is optional and may be null, which is how FindCrossbarPin calls this.
  if (!pCrossbar || !plIndex) return E_POINTER;
  LONG outputs = 0, inputs = 0;
  HRESULT hr = pCrossbar->get_PinCounts(&outputs, &inputs);
  if (FAILED(hr)) return hr;
  LONG count = bOutput ? outputs : inputs;
  for (LONG i = 0; i < count; ++i) {
    LONG related = -1, type = 0;
    // The interface asks whether the pin is an input, so bOutput is turned round. A pin whose
    // information cannot be read is skipped and does not end the search.
    if (FAILED(pCrossbar->get_CrossbarPinInfo(bOutput ? FALSE : TRUE, i, &related, &type))) continue;
    if (type != lPhysicalType) continue;
    *plIndex = i;
    if (plRelated) *plRelated = related;
    // The first match wins, so among several pins of one type the lowest index is returned.
    // Without a match *plIndex stays unchanged.
    return S_OK;
  }
  return E_FAIL;
}

HRESULT CCaptureDeviceGraph::FindCrossbarPin(IAMCrossbar* pCrossbar, LONG lPhysicalType, BOOL bOutput,
                                             LONG* plIndex) {
  return FindCrossbarPinEx(pCrossbar, lPhysicalType, bOutput, plIndex, nullptr);
}

HRESULT CCaptureDeviceGraph::RouteCrossbar(DWORD dwVideoSource) {
  // The primary device's composite and S-Video inputs, and on the secondary
  // device the RGB and digital inputs, typed the same.
  static constexpr CrossbarInput kInputs[] = {{0, PhysConn_Video_Composite},
                                              {1, PhysConn_Video_SVideo},
                                              {2, PhysConn_Video_Composite},
                                              {3, PhysConn_Video_SVideo}};
  HRESULT hr = RouteCrossbarByInputs(dwVideoSource, kInputs);
  if (FAILED(hr)) return hr;
  // This one combination takes its sound from the audio pin related to the composite input,
  // although source 3 itself is looked up as S-Video. If the composite input names pin 2 as
  // related and the audio decoder output is pin 1, the call is Route(1, 2). It follows the general
  // route, so that this audio connection is the one left standing.
  if (dwVideoSource == 3 && m_CapSourceSetting[3].dwAudioSource == 0x4) {
    LONG compositeIn = -1, compositeAudio = -1, audioOut = -1;
    if (FAILED(hr = FindCrossbarPinEx(m_spIAMCrossbar, PhysConn_Video_Composite, FALSE, &compositeIn,
                                      &compositeAudio)))
      return hr;
    if (FAILED(hr = FindCrossbarPin(m_spIAMCrossbar, PhysConn_Audio_AudioDecoder, TRUE, &audioOut))) return hr;
    if (FAILED(hr = m_spIAMCrossbar->Route(audioOut, compositeAudio))) return hr;
  }
  return S_OK;
}

// ---- other filters of the graphs ------------------------------------------

HRESULT CCaptureDeviceGraph::SetGraphSyncSource() {
  if (!m_pGraphBuilder) return E_POINTER;
  CComPtr<IMediaFilter> mediaFilter;
  HRESULT hr = m_pGraphBuilder->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter));
  if (FAILED(hr)) return hr;
  CComPtr<IReferenceClock> clock;
  hr = CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                        reinterpret_cast<void**>(&clock));
  if (FAILED(hr)) return hr;
  return mediaFilter->SetSyncSource(clock);
}

HRESULT CCaptureDeviceGraph::CreateSmartTee(IBaseFilter** ppFilter) {
  return AddNewFilterFor(m_pGraphBuilder, CLSID_SmartTee, u"Video Smart Tee", ppFilter);
}

HRESULT CCaptureDeviceGraph::CreateNullRenderer(IBaseFilter** ppFilter) {
  return AddNewFilterFor(m_pGraphBuilder, CLSID_VelkNullRender, u"NULL Render", ppFilter);
}

HRESULT CCaptureDeviceGraph::CreateWaveDest() {
  // CComPtr must be empty before its address is passed on, so each loader clears its member first.
  m_spWaveDest.Release();
  return AddNewFilter(m_pGraphBuilder, CLSID_VelkWavDest, u"Wave Dest", &m_spWaveDest);
}

HRESULT CCaptureDeviceGraph::LoadWaveFileWriter(LPCWSTR lpFileName) {
  m_spFileWriter.Release();
  HRESULT hr = AddNewFilter(m_pGraphBuilder, CLSID_FileWriter, u"File Writer", &m_spFileWriter);
  if (FAILED(hr)) return hr;
  CComPtr<IFileSinkFilter2> sink2;
  if (FAILED(hr = m_spFileWriter->QueryInterface(IID_IFileSinkFilter2, reinterpret_cast<void**>(&sink2)))) return hr;
  // Makes the File Writer replace an existing file instead of opening it and keeping its old
  // contents.
  if (FAILED(hr = sink2->SetMode(AM_FILE_OVERWRITE))) return hr;
  return sink2->SetFileName(lpFileName, nullptr);
}

// Adds the processor that QueryAudioLevels later reads, sets the order of its stages and switches
// on both measurements. Any failing step fails the call, though the filter may then already be in
// the graph and in the member.
HRESULT CCaptureDeviceGraph::LoadAudioProcessor() {
  m_spAudioProcessor.Release();
  HRESULT hr = AddNewFilter(m_pGraphBuilder, CLSID_VelkAudioProcessor, u"Velkora Audio Processor", &m_spAudioProcessor);
  if (FAILED(hr)) return hr;
  CComPtr<IVelkAudioPriority> priority;
  hr = m_spAudioProcessor->QueryInterface(IID_IVelkAudioPriority, reinterpret_cast<void**>(&priority));
  if (FAILED(hr)) return hr;
  uint32_t stages[5] = {VLQ_AUDIO_STAGE_LOUDNESS, VLQ_AUDIO_STAGE_EQ, VLQ_AUDIO_STAGE_BANDPASS, VLQ_AUDIO_STAGE_MIX,
                        VLQ_AUDIO_STAGE_CALLBACK};
  // The count must match the length of the stages array, so a new stage needs both changed.
  VLQ_AUDIO_PRIORITY order = {5, stages};
  int32_t result = priority->SetPriority(&order);
  // Zero is the only success. A negative code is passed on, but a positive one would look like
  // success to SUCCEEDED, so 1 becomes E_FAIL.
  if (result != 0) return result < 0 ? static_cast<HRESULT>(result) : E_FAIL;
  CComPtr<IVelkCodecControl> control;
  hr = m_spAudioProcessor->QueryInterface(IID_IVelkCodecControl, reinterpret_cast<void**>(&control));
  if (FAILED(hr)) return hr;
  VLQ_AUDIO_LEVEL_INFO on = {};
  on.bEnable = 1;
  // Spectrum and loudness are enabled separately, each under the same id that is later used to
  // query it.
  for (int32_t id : {VLQ_AUDIO_PARAM_SPECTRUM_INFO, VLQ_AUDIO_PARAM_LOUDNESS_INFO}) {
    result = control->SetParameter(id, &on);
    if (result != 0) return result < 0 ? static_cast<HRESULT>(result) : E_FAIL;
  }
  return S_OK;
}

// A null or empty name selects the Velkora renderer. Otherwise the first audio renderer with
// exactly this friendly name is taken, case included, and there is no fallback if none matches.
HRESULT CCaptureDeviceGraph::LoadAudioRenderer(const char* szFriendlyName) {
  m_spAudioRender.Release();
  if (!szFriendlyName || !szFriendlyName[0])
    return AddNewFilter(m_pGraphBuilder, CLSID_VelkAudioRender, u"Velkora Audio Render", &m_spAudioRender);
  CComPtr<IMoniker> taken;
  CComBSTR name;
  // The result is not needed: if the walk fails or finds nothing, taken stays null and is caught
  // below. At a match, name still holds that renderer's friendly name, which is then used in the
  // graph.
  WalkCategory(SysDevEnum(), CLSID_AudioRendererCategory, [&](IMoniker* moniker, IPropertyBag* bag, int32_t) {
    char text[kDevicePathChars];
    if (!ReadBagText(bag, u"FriendlyName", name, text) || std::strcmp(text, szFriendlyName) != 0) return false;
    taken = moniker;
    return true;
  });
  if (!taken) return E_FAIL;
  if (FAILED(taken->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&m_spAudioRender))) ||
      !m_spAudioRender)
    return E_FAIL;
  return AddNamedFilter(m_pGraphBuilder, m_spAudioRender, name);
}

HRESULT CCaptureDeviceGraph::LoadColorControlFilter() {
  m_spColorControlFilter.Release();
  HRESULT hr = CreateFilter(CLSID_DMOWrapperFilter, &m_spColorControlFilter);
  if (FAILED(hr)) return hr;
  CComPtr<IDMOWrapperFilter> wrapper;
  hr = m_spColorControlFilter->QueryInterface(IID_IDMOWrapperFilter, reinterpret_cast<void**>(&wrapper));
  if (FAILED(hr)) return hr;
  // The wrapper has no pins until it is told which DMO to host, so Init comes before the filter is
  // added. That is why AddNewFilter, which does both at once, is not used here.
  if (FAILED(hr = wrapper->Init(CLSID_CColorControlDmo, DMOCATEGORY_VIDEO_EFFECT))) return hr;
  return AddNamedFilter(m_pGraphBuilder, m_spColorControlFilter, u"Color Control");
}

HRESULT CCaptureDeviceGraph::LoadAudioCallbackFilter(void* lpAudioCallback) {
  m_spAudioCallbackFilter.Release();
  HRESULT hr = AddNewFilter(m_pGraphBuilder, CLSID_VelkCallbackFilter, u"Velkora Callback For Audio", &m_spAudioCallbackFilter);
  if (FAILED(hr)) return hr;
  CComPtr<IVelkCodecControl> control;
  hr = m_spAudioCallbackFilter->QueryInterface(IID_IVelkCodecControl, reinterpret_cast<void**>(&control));
  if (FAILED(hr)) return hr;
  // This object is handed over along with the callback, so it must outlive the filter's use of
  // them.
  return control->SetCallback(VLQ_CALLBACK_TYPE_AUDIO2, lpAudioCallback, this);
}

HRESULT CCaptureDeviceGraph::LoadAudioProcessorForPreview() {
  m_spAudioProcessorForPreview.Release();
  HRESULT hr = AddNewFilter(m_pGraphBuilder, CLSID_VelkAudioProcessor, u"Velkora Audio Processor For Preview",
                            &m_spAudioProcessorForPreview);
  if (FAILED(hr)) return hr;
  CComPtr<IVelkCodecControl> control;
  hr = m_spAudioProcessorForPreview->QueryInterface(IID_IVelkCodecControl, reinterpret_cast<void**>(&control));
  if (FAILED(hr)) return hr;
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [SetVolume] [LoadAudioProcessorForPreview]");
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [SetVolume] [LoadAudioProcessorForPreview] m_dwPreviewVolume %d",
           m_dwPreviewVolume);
  // Same scale as in SetVolume: 50 becomes 0.5. A volume chosen while no preview was running takes
  // effect here.
  double volume = m_dwPreviewVolume / 100.0;
  return control->SetParameter(VLQ_AUDIO_PARAM_VOLUME, &volume);
}

// ---- capture pin formats --------------------------------------------------

HRESULT CCaptureDeviceGraph::ActualSetAudioSampleRate() {
  if (!m_spCaptureGraphBuilder) return E_POINTER;
  CComPtr<IAMStreamConfig> config;
  HRESULT hr = m_spCaptureGraphBuilder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, m_spVideoCapture,
                                                      IID_IAMStreamConfig, reinterpret_cast<void**>(&config));
  if (FAILED(hr) || !config) {
    WriteLog(LOG_LEVEL_WARN,
             u"[WARN] [CCaptureDeviceGraph] [ActualSetAudioSampleRate] FindInterface(&PIN_CATEGORY_CAPTURE, "
             u"&MEDIATYPE_Audio, m_spVideoCapture) Failed");
    // A successful call without an interface is turned into a failure, so the caller does not take
    // it for success.
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  AM_MEDIA_TYPE* mt = nullptr;
  // GetFormat allocates the media type, so each path from here on has to release it with
  // FreeMediaType.
  if (FAILED(hr = config->GetFormat(&mt))) return hr;
  DWORD rate = 0;
  LONG result = GetAudioSamplingRate(&rate);
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [ActualSetAudioSampleRate] dwAudioSamplingRate = %d", rate);
  if (result != CAP_EC_SUCCESS) {
    FreeMediaType(mt);
    return result;
  }
  // The block is read as a WAVEFORMATEX below, so it must exist and be at least that large.
  if (!mt->pbFormat || mt->cbFormat < sizeof(WAVEFORMATEX)) {
    FreeMediaType(mt);
    return E_FAIL;
  }
  WAVEFORMATEX* wfx = reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat);
  wfx->nSamplesPerSec = rate;
  // The byte rate has to follow the new sample rate: 16 bits, 48000 Hz and 2 channels give 2 *
  // 48000 * 2 = 192000. nBlockAlign does not depend on the rate and stays.
  wfx->nAvgBytesPerSec = (wfx->wBitsPerSample / 8) * rate * wfx->nChannels;
  hr = config->SetFormat(mt);
  FreeMediaType(mt);
  return hr;
}

HRESULT CCaptureDeviceGraph::ActualSetVideoFormat(DWORD dwVideoFormat) {
  // Minus one means that no standard is to be set. S_FALSE still passes a SUCCEEDED test.
  if (dwVideoFormat == static_cast<DWORD>(-1)) return S_FALSE;
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [ActualSetVideoFormat] [Enter] ");
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [ActualSetVideoFormat] [VALUE] VideoStandard=%d",
           dwVideoFormat);
  if (!m_spVideoCapture) return E_POINTER;
  CComPtr<IAMAnalogVideoDecoder> decoder;
  HRESULT hr = m_spVideoCapture->QueryInterface(IID_IAMAnalogVideoDecoder, reinterpret_cast<void**>(&decoder));
  if (FAILED(hr) || !decoder) {
    if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [ActualSetVideoFormat] QueryInterface hr=%d ", hr);
    return hr;
  }
  // Only 0 selects NTSC; every other value, 1 for example, selects PAL D.
  hr = decoder->put_TVFormat(dwVideoFormat == 0 ? AnalogVideo_NTSC_M : AnalogVideo_PAL_D);
  if (FAILED(hr)) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCaptureDeviceGraph] [ActualSetVideoFormat] [EXIT] hr=%d", hr);
    return hr;
  }
  WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCaptureDeviceGraph] [ActualSetVideoFormat] [EXIT] hr=%d", hr);
  return hr;
}

// ---- driver property sets -------------------------------------------------

HRESULT CCaptureDeviceGraph::ReadDeviceData(DWORD dwAddress1, DWORD dwAddress2, WORD wValue, BYTE* pData,
                                            WORD wLength) {
  // A length of 0 is allowed and needs no buffer. 256 is the largest length accepted; 257 is
  // refused before the driver is asked.
  if (wLength > kDeviceDataBlock || (wLength && !pData)) return E_INVALIDARG;
  CComPtr<IKsPropertySet> props;
  if (FAILED(OpenProperty(m_spVideoCapture, KSPROPSETID_VelkDeviceData, 0, KSPROPERTY_SUPPORT_GET, &props)))
    return E_FAIL;
  BYTE buffer[velk::cardprops::kDeviceDataBufferSize] = {};
  BYTE* request = DeviceDataRequest(buffer, dwAddress1, dwAddress2, wValue, wLength);
  DWORD returned = 0;
  // The request lies inside buffer, so the driver's answer arrives where request points, and the
  // data is copied from there. pData is written only after success.
  if (FAILED(props->Get(KSPROPSETID_VelkDeviceData, 0, request, velk::cardprops::kDeviceDataRequestSize, buffer,
                        sizeof buffer, &returned)))
    return E_FAIL;
  if (wLength) std::memcpy(pData, request, wLength);
  return S_OK;
}

HRESULT CCaptureDeviceGraph::WriteDeviceData(DWORD dwAddress1, DWORD dwAddress2, WORD wValue, const BYTE* pData,
                                             WORD wLength) {
  if (wLength > kDeviceDataBlock || (wLength && !pData)) return E_INVALIDARG;
  CComPtr<IKsPropertySet> props;
  if (FAILED(OpenProperty(m_spVideoCapture, KSPROPSETID_VelkDeviceData, 0, KSPROPERTY_SUPPORT_SET, &props)))
    return E_FAIL;
  BYTE buffer[velk::cardprops::kDeviceDataBufferSize] = {};
  BYTE* request = DeviceDataRequest(buffer, dwAddress1, dwAddress2, wValue, wLength);
  // The data goes in after the layout. At most 256 bytes are copied, so it ends before the six
  // words and cannot overwrite them.
  if (wLength) std::memcpy(request, pData, wLength);
  if (FAILED(props->Set(KSPROPSETID_VelkDeviceData, 0, request, velk::cardprops::kDeviceDataRequestSize, buffer,
                        sizeof buffer)))
    return E_FAIL;
  return S_OK;
}

// Reads one value chosen by group and item. Errors of the interface and support queries are passed
// on as they are, while a failed read becomes E_FAIL. *pdwValue is set only after a successful
// read.
HRESULT CCaptureDeviceGraph::GetVendorPropertyValue(DWORD dwGroup, DWORD dwItem, DWORD* pdwValue) {
  if (!m_spVideoCapture) return E_POINTER;
  if (!pdwValue) return E_POINTER;
  CComPtr<IKsPropertySet> props;
  HRESULT hr = m_spVideoCapture->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props));
  if (FAILED(hr)) return hr;
  if (!props) return E_NOINTERFACE;
  DWORD support = 0;
  if (FAILED(hr = props->QuerySupported(KSPROPSETID_VelkProperties, kVendorValueProperty, &support))) return hr;
  if (!(support & KSPROPERTY_SUPPORT_GET)) return E_FAIL;
  DWORD instance[2] = {dwGroup, dwItem};
  DWORD value = 0, returned = 0;
  if (FAILED(props->Get(KSPROPSETID_VelkProperties, kVendorValueProperty, instance, sizeof instance, &value,
                        sizeof value, &returned)))
    return E_FAIL;
  *pdwValue = value;
  return S_OK;
}

// The key travels as instance data, with 0 as its second word, and the value as property data.
// Unlike the methods above, this one and ReadDeviceValue answer with CAP_EC codes, so the driver's
// HRESULT is not passed on.
LONG CCaptureDeviceGraph::WriteDeviceValue(DWORD dwKey, DWORD dwValue) {
  CComPtr<IKsPropertySet> props;
  if (FAILED(OpenProperty(m_spVideoCapture, KSPROPSETID_VelkProperties, kDeviceValueProperty, KSPROPERTY_SUPPORT_SET,
                          &props)))
    return CAP_EC_UNKNOWN_ERROR;
  DWORD instance[2] = {dwKey, 0};
  if (FAILED(props->Set(KSPROPSETID_VelkProperties, kDeviceValueProperty, instance, sizeof instance, &dwValue,
                        sizeof dwValue)))
    return CAP_EC_UNKNOWN_ERROR;
  return CAP_EC_SUCCESS;
}

LONG CCaptureDeviceGraph::ReadDeviceValue(DWORD dwKey, DWORD dwSecondKey, DWORD* pdwValue) {
  if (!pdwValue) return CAP_EC_INVALID_PARAM;
  CComPtr<IKsPropertySet> props;
  if (FAILED(OpenProperty(m_spVideoCapture, KSPROPSETID_VelkProperties, kDeviceValueProperty, KSPROPERTY_SUPPORT_GET,
                          &props)))
    return CAP_EC_UNKNOWN_ERROR;
  // Here the caller supplies both words of the instance data, where WriteDeviceValue fixes the
  // second one at 0.
  DWORD instance[2] = {dwKey, dwSecondKey};
  DWORD value = 0, returned = 0;
  if (FAILED(props->Get(KSPROPSETID_VelkProperties, kDeviceValueProperty, instance, sizeof instance, &value,
                        sizeof value, &returned)))
    return CAP_EC_UNKNOWN_ERROR;
  *pdwValue = value;
  return CAP_EC_SUCCESS;
}

}  // namespace VelkCapAPI
