/*
 * Receives a byte stream on one input pin and hands each sample to a stream served by the
 * process-wide centre. Run starts the centre if there is none, takes one use of it and adds this
 * filter's stream; Stop undoes both. Between them Receive passes samples to Deliver, which picks
 * the push method by stream type. The setters only store values, which Run reads when it creates
 * the centre or the stream. Where both are needed, the filter lock is taken before CentreMutex(),
 * and that order must hold to avoid deadlock.
 */
#include "dump_filter.h"

#include <cstring>
#include <new>

#include "packers.h"
#include "winsock2.h"

namespace velkhttpsink {

namespace {

// Counted in ANSI bytes after conversion, while the folder limit below counts UTF-16 units.
constexpr size_t kUriBytes = 259;
constexpr size_t kFolderChars = 259;

std::u16string Widen(const std::string& ansi) {
  // MultiByteToWideChar reports an error for a zero length, so empty text returns early. The first
  // call below measures and the second converts.
  if (ansi.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), reinterpret_cast<LPWSTR>(out.data()), n);
  return out;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// A folder name from the URI: letters, digits, '-', '_' and '.' kept.
std::u16string FolderNameOf(const std::string& uri) {
  std::u16string name;
  for (unsigned char c : uri) {
    // A dot is kept only after another character, so the result can never be "." or ".." and climb
    // out of the parent folder: "../live" becomes "_._live".
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || (c == '.' && !name.empty());
    name += keep ? static_cast<char16_t>(c) : u'_';
  }
  if (name.empty()) name = u"stream";
  return name;
}

}  // namespace

// ---- CDumpInputPin ----

CDumpInputPin::CDumpInputPin(CDumpFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(u"Stream input", filter, lock, phr, u"Stream input"), filter_(filter) {}

// Only the major type is checked. How the bytes are served depends on the configured stream type,
// not on the subtype.
HRESULT CDumpInputPin::CheckMediaType(const CMediaType* pmt) {
  CAutoLock l(m_pLock);
  if (!pmt || *pmt->Type() != MEDIATYPE_Stream) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

STDMETHODIMP CDumpInputPin::Receive(IMediaSample* sample) {
  CheckPointer(sample, E_POINTER);
  BYTE* data = nullptr;
  // Samples without data are skipped with success, so the upstream filter keeps sending.
  if (FAILED(sample->GetPointer(&data)) || !data) return S_OK;
  const long length = sample->GetActualDataLength();
  if (length <= 0) return S_OK;
  // This is the filter's own lock, handed over in the constructor. It keeps Run and Stop from
  // changing stream_ while Deliver uses it.
  CAutoLock l(m_pLock);
  filter_->Deliver(data, static_cast<uint32_t>(length));
  return S_OK;
}

// ---- CDumpFilter ----

CUnknown* CALLBACK CDumpFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  return velk::CreateFilterInstance<CDumpFilter>(outer, phr);
}

CDumpFilter::CDumpFilter(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(u"Velkora HTTP Sink", outer, &filterLock_, CLSID_VelkHttpSink) {
  pin_ = new (std::nothrow) CDumpInputPin(this, &filterLock_, phr);
  if (!pin_) {
    if (phr) *phr = E_OUTOFMEMORY;
    return;
  }
  WSADATA data;
  // Remembers whether startup succeeded, because WSACleanup must be called only to balance a
  // successful WSAStartup.
  winsock_ = WSAStartup(0x0202, &data) == 0;
}

CDumpFilter::~CDumpFilter() {
  // A filter released without Stop gives its stream and use back.
  Stop();
  // The pin goes after Stop, since the base class's Stop still visits the filter's pins. Winsock
  // is released last, because Stop may shut down the server.
  delete pin_;
  if (winsock_) WSACleanup();
}

STDMETHODIMP CDumpFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  CAutoLock l(&filterLock_);
  if (riid == IID_IVelkHttpSinkCfg) return GetInterface(static_cast<IVelkHttpSinkCfg*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_IVelkStreamStatus) return GetInterface(static_cast<IVelkStreamStatus*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

std::string CDumpFilter::Uri() {
  // Returns a copy, so callers convert or compare the text without holding the lock.
  CAutoLock l(&uriLock_);
  return uri_;
}

std::u16string CDumpFilter::ServingFolder() {
  std::u16string folder;
  {
    CAutoLock l(&folderLock_);
    folder = folder_;
  }
  if (!folder.empty()) {
    // File names are appended to the folder: it ends with a separator.
    if (!IsSeparator(folder.back())) folder += u'\\';
    return folder;
  }
  // Each stream gets a folder of its own below "VelkHLS" in the temporary
  // folder.
  WCHAR temp[MAX_PATH] = {};
  WCHAR longPath[MAX_PATH] = {};
  if (!GetTempPathW(MAX_PATH, temp)) return {};
  if (!GetLongPathNameW(temp, longPath, MAX_PATH)) std::memcpy(longPath, temp, sizeof temp);
  std::u16string base(reinterpret_cast<const char16_t*>(longPath));
  if (!base.empty() && !IsSeparator(base.back())) base += u'\\';
  base += u"VelkHLS\\";
  // CreateDirectoryW makes one level at a time, so the parent comes first. The results are ignored
  // because either folder may already exist. The URI "live" ends up in VelkHLS\live\.
  CreateDirectoryW(reinterpret_cast<LPCWSTR>(base.c_str()), nullptr);
  base += FolderNameOf(Uri()) + u"\\";
  CreateDirectoryW(reinterpret_cast<LPCWSTR>(base.c_str()), nullptr);
  return base;
}

// Relies on the caller holding the filter lock. Without a stream, before Run or after Stop, data
// is dropped with S_OK; when no stream bears the current URI's name the result is E_FAIL.
HRESULT CDumpFilter::Deliver(const uint8_t* data, uint32_t length) {
  if (!stream_) return S_OK;
  const std::u16string name = u"/" + Widen(Uri());
  for (auto& stream : stream_->streams) {
    if (stream->Name() != name) continue;
    switch (stream->Type()) {
      case STREAM_HLS:
        stream->PushHls(data, length);
        break;
      case STREAM_HTTP_TS:
        stream->PushTs(data, length);
        break;
      case STREAM_HTTP_FLV:
        stream->PushFlv(data, length);
        break;
      default:
        break;  // a stream of another type serves nothing
    }
    return S_OK;
  }
  return E_FAIL;
}

STDMETHODIMP CDumpFilter::Run(REFERENCE_TIME start) {
  CAutoLock l(&filterLock_);
  try {
    // Folder and URI are read before CentreMutex() is taken, so folder creation does not hold up
    // other filters.
    const std::u16string folder = ServingFolder();
    const std::string uri = Uri();
    {
      CAutoLock m(&CentreMutex());
      // Port, type, URI and folder matter to the centre only when this call creates it. A filter
      // that finds one running joins it, whatever port it was given itself.
      if (!Centre() && FAILED(CreateAndStartCentre(port_, streamType_, Widen(uri), folder))) return E_FAIL;
      // The flag and the stream_ test let Run be called again after Pause without taking a second
      // use or adding a second stream. If adding the stream fails, the use stays taken until Stop
      // returns it.
      if (!centreUse_) {
        TakeCentreUse();
        centreUse_ = true;
      }
      if (!stream_) {
        stream_ = Centre()->AddStream(Widen(uri), streamType_, folder, fileNumber_, cachedFileNumber_, durationMs_);
        if (!stream_) return E_OUTOFMEMORY;
      }
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return CBaseFilter::Run(start);
}

STDMETHODIMP CDumpFilter::Pause() {
  CAutoLock l(&filterLock_);
  // No stream is added here, so samples that arrive while paused before the first Run are dropped
  // in Deliver.
  return CBaseFilter::Pause();
}

STDMETHODIMP CDumpFilter::Stop() {
  CAutoLock l(&filterLock_);
  {
    CAutoLock m(&CentreMutex());
    if (Centre()) {
      if (stream_) {
        // The stream must go before the use is given back, since the last use destroys the centre.
        // Clearing stream_ and centreUse_ makes a second Stop, such as the destructor's, harmless
        // here.
        Centre()->RemoveStreamGroup(stream_);
        stream_ = nullptr;
      }
      if (centreUse_) {
        centreUse_ = false;
        GiveCentreUse();
      }
    }
  }
  return CBaseFilter::Stop();
}

// ---- IVelkHttpSinkCfg ----

STDMETHODIMP CDumpFilter::SetStreamType(int type) {
  // Any value is stored. Deliver ignores the data of a stream whose type is none of the three it
  // knows.
  streamType_ = type;
  return S_OK;
}

STDMETHODIMP CDumpFilter::GetStreamType(int* type) {
  CheckPointer(type, E_POINTER);
  *type = streamType_;
  return S_OK;
}

STDMETHODIMP CDumpFilter::SetPort(short port) {
  if (port == 0) return E_FAIL;
  // The interface carries the port as a signed short, so ports above 32767 arrive negative: -25536
  // becomes 40000. GetPort casts back the same way.
  port_ = static_cast<uint16_t>(port);
  return S_OK;
}

STDMETHODIMP CDumpFilter::GetPort(short* port) {
  if (!port) return E_FAIL;
  *port = static_cast<short>(port_.load());
  return S_OK;
}

STDMETHODIMP CDumpFilter::SetUri(const WCHAR* uri) {
  if (!uri) return E_FAIL;
  const size_t chars = std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(uri));
  // The length is passed explicitly, so n excludes the terminator. An empty URI skips the
  // conversion and is stored as empty.
  const int n = chars ? WideCharToMultiByte(CP_ACP, 0, uri, static_cast<int>(chars), nullptr, 0, nullptr, nullptr) : 0;
  // A URI longer than its field is refused, not cut.
  if (chars && n <= 0) return E_INVALIDARG;
  if (static_cast<size_t>(n) > kUriBytes) return E_INVALIDARG;
  std::string ansi(static_cast<size_t>(n), '\0');
  if (n) WideCharToMultiByte(CP_ACP, 0, uri, static_cast<int>(chars), ansi.data(), n, nullptr, nullptr);
  // The lock is taken only after conversion and checks, so a refused URI leaves the old one in
  // place.
  CAutoLock l(&uriLock_);
  uri_ = ansi;
  return S_OK;
}

STDMETHODIMP CDumpFilter::GetUri(BSTR* uri) {
  if (!uri) return E_FAIL;
  const std::u16string wide = Widen(Uri());
  *uri = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.c_str()), static_cast<UINT>(wide.size()));
  // The caller owns the returned BSTR and must free it with SysFreeString.
  return *uri ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CDumpFilter::SetOutputFolder(const WCHAR* folder) {
  CheckPointer(folder, E_POINTER);
  const size_t chars = std::char_traits<char16_t>::length(reinterpret_cast<const char16_t*>(folder));
  if (chars > kFolderChars) return E_INVALIDARG;
  CAutoLock l(&folderLock_);
  // An empty folder is accepted and makes ServingFolder fall back to the temporary folder.
  folder_.assign(reinterpret_cast<const char16_t*>(folder), chars);
  return S_OK;
}

STDMETHODIMP CDumpFilter::GetOutputFolder(BSTR* folder) {
  CheckPointer(folder, E_POINTER);
  CAutoLock l(&folderLock_);
  *folder = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(folder_.c_str()), static_cast<UINT>(folder_.size()));
  return *folder ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CDumpFilter::SetSegmentFileNumber(int count) {
  if (count < 1) return E_FAIL;
  // Read when Run adds a stream, so a change while one exists waits for the next Stop and Run. The
  // same holds for the cached file number and the duration.
  fileNumber_ = count;
  return S_OK;
}

STDMETHODIMP CDumpFilter::GetSegmentFileNumber(int* count) {
  CheckPointer(count, E_POINTER);
  *count = fileNumber_;
  return S_OK;
}

STDMETHODIMP CDumpFilter::SetSegmentCachedFileNumber(int count) {
  if (count < 1) return E_FAIL;
  cachedFileNumber_ = count;
  return S_OK;
}

STDMETHODIMP CDumpFilter::GetSegmentCachedFileNumber(int* count) {
  CheckPointer(count, E_POINTER);
  *count = cachedFileNumber_;
  return S_OK;
}

STDMETHODIMP CDumpFilter::SetSegmentDuration(int milliseconds) {
  if (milliseconds < 1) return E_FAIL;
  durationMs_ = milliseconds;
  return S_OK;
}

STDMETHODIMP CDumpFilter::GetSegmentDuration(int* milliseconds) {
  CheckPointer(milliseconds, E_POINTER);
  *milliseconds = durationMs_;
  return S_OK;
}

STDMETHODIMP CDumpFilter::GetPages(CAUUID* pages) { return velk::GetSinglePage(pages, CLSID_VelkHttpSinkPropertyPage); }

// ---- IVelkStreamStatus ----

STDMETHODIMP CDumpFilter::GetStatus(int* state) {
  // Both locks are held to the end, so the centre cannot be destroyed by another filter's Stop
  // while it is queried.
  CAutoLock l(&filterLock_);
  CAutoLock m(&CentreMutex());
  CDataCenter* c = Centre();
  if (!c) return E_FAIL;
  CheckPointer(state, E_POINTER);
  *state = c->State() == 2 && c->ClientCount() > 0 ? 3 : c->State();
  // The centre's state 2 is reported as 3 once a client is connected; other states pass unchanged.
  return S_OK;
}

STDMETHODIMP CDumpFilter::GetClientCount(int* count) {
  CAutoLock l(&filterLock_);
  CAutoLock m(&CentreMutex());
  CDataCenter* c = Centre();
  if (!c) return E_FAIL;
  CheckPointer(count, E_POINTER);
  *count = c->ClientCount();
  // The count comes from the shared centre, so it is not limited to this filter's stream.
  return S_OK;
}

STDMETHODIMP CDumpFilter::GetBitrate(int* kbps) {
  CAutoLock l(&filterLock_);
  CAutoLock m(&CentreMutex());
  CDataCenter* c = Centre();
  if (!c) return E_FAIL;
  CheckPointer(kbps, E_POINTER);
  *kbps = c->Bitrate();
  return S_OK;
}

STDMETHODIMP CDumpFilter::GetStatistics(int* a, int* b, int* c) {
  CAutoLock l(&filterLock_);
  CAutoLock m(&CentreMutex());
  CDataCenter* centre = Centre();
  if (!centre) return E_FAIL;
  // Each output pointer may be null and is then skipped. Only the first carries a measured value;
  // the other two are set to zero.
  if (a) *a = centre->Bitrate();
  if (b) *b = 0;
  if (c) *c = 0;
  return S_OK;
}

}  // namespace velkhttpsink
