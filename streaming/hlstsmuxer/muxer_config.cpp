// IHlsTsMuxer to IHlsTsMuxer11: the settings of the transport stream, the
// HLS files and the uploads.
#include <cstring>
#include <new>

#include "hls_ts_muxer.h"

namespace hlstsmuxer {

namespace {

// Takes the host's settings over COM and keeps them in fields that the session code reads later.
// The setters don't touch the packetiser: ConfigurePacketiser hands it the PIDs, table settings,
// rate and timing when StartSession or RebuildPacketiser makes a new one, so a change during a run
// waits for that. The latency, transcoding and file output modes are also read by the running
// threads. The folder, playlist name, URI affixes, segment window and upload settings are replaced
// under playlistLock. Restart ends the session and begins another with the stored values.
constexpr uint32_t kTicksPerMs = 27000;

// Compares with VARIANT_TRUE, which is -1, so a caller that passes 1 gets false.
bool IsTrue(VARIANT_BOOL v) { return v == VARIANT_TRUE; }
VARIANT_BOOL AsVariantBool(bool v) { return v ? VARIANT_TRUE : VARIANT_FALSE; }

// A PID the program may use: not PAT, CAT, the reserved range or DVB SI
// (0x0000-0x001F), and not the null packet's.
bool UsablePid(LONG pid) { return pid >= 0x20 && pid <= 0x1FFE; }

// The ANSI (system code page) copy of a wide text; empty for null.
bool ToAnsi(LPCWSTR text, std::string* out) {
  // Cleared first, so a failed conversion leaves an empty string and no stale text.
  out->clear();
  if (!text || !text[0]) return true;
  // A length of -1 makes the count include the terminator: "abc" gives n = 4.
  const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  try {
    out->resize(size_t(n));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, out->data(), n, nullptr, nullptr) <= 0) {
    out->clear();
    return false;
  }
  // Drops the terminator that the conversion wrote into the string: 4 becomes 3 for "abc".
  out->resize(size_t(n - 1));
  return true;
}

}  // namespace

STDMETHODIMP CHlsTsMuxer::SetFileOutput(DWORD flags) {
  fileOutput = flags;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::GetFileOutput(DWORD* flags) {
  CheckPointer(flags, E_POINTER);
  *flags = fileOutput;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetOutputFolder(LPCWSTR folder) {
  CheckPointer(folder, E_POINTER);
  CAutoLock l(&playlistLock);
  outputFolder = folder;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::GetOutputFolder(LPWSTR* folder) {
  CheckPointer(folder, E_POINTER);
  CAutoLock l(&playlistLock);
  // The caller owns this copy and must free it with delete[]; the BSTR from GetHlsFilePath needs
  // SysFreeString instead. The + 1 keeps room for the terminator.
  WCHAR* copy = new (std::nothrow) WCHAR[outputFolder.size() + 1];
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, outputFolder.c_str(), (outputFolder.size() + 1) * sizeof(WCHAR));
  *folder = copy;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetSegmentCallback(HlsSegmentCallback callback, void* context) {
  // Callback and context change under one lock, so code holding playlistLock can't pair a new
  // callback with the old context.
  CAutoLock l(&playlistLock);
  segmentCallback = callback;
  segmentContext = context;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetSegmentDuration(DWORD milliseconds) {
  CAutoLock l(&playlistLock);
  segmentDuration = milliseconds;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::GetSegmentDuration(DWORD* milliseconds) {
  CheckPointer(milliseconds, E_POINTER);
  *milliseconds = segmentDuration;
  return S_OK;
}

// Does nothing and reports success, as do Reserved16 and Reserved17; Reserved34 and Reserved48
// answer E_NOTIMPL.
STDMETHODIMP CHlsTsMuxer::Reserved10() { return S_OK; }

STDMETHODIMP CHlsTsMuxer::Reserved11(BYTE* value) {
  CheckPointer(value, E_POINTER);
  *value = 1;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetSegmentUriAffixes(LPCWSTR prefix, LPCWSTR suffix) {
  {
    CAutoLock l(&playlistLock);
    uriPrefix = prefix ? prefix : u"";
    uriSuffix = suffix ? suffix : u"";
  }
  // Called after the inner scope has let go of playlistLock, with both affixes already in place. A
  // null affix was stored as empty.
  WritePlaylist();
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::Restart() {
  CAutoLock l(this);
  // StopSession refuses with VFW_E_WRONG_STATE on one of the session's own threads, which can't
  // wait for itself; the old session then goes on and no start is tried. Stopping a session that
  // ran also removes its HLS files when those are on. Without a running session this is a plain
  // start.
  HRESULT hr = StopSession();
  if (FAILED(hr)) return hr;
  return StartSession();
}

STDMETHODIMP CHlsTsMuxer::SetUserValue(LONG value) {
  userValue = value;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::GetUserValue(LONG* value) {
  // Null gives E_FAIL here, while the other getters answer E_POINTER.
  if (!value) return E_FAIL;
  *value = userValue;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::Reserved16() { return S_OK; }
STDMETHODIMP CHlsTsMuxer::Reserved17() { return S_OK; }

STDMETHODIMP CHlsTsMuxer::SetMuxRate(DWORD bitsPerSecond) {
  // With 0, ConfigurePacketiser skips its SetMuxRate call and the packetiser keeps its own
  // default.
  muxRate = bitsPerSecond;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::GetMuxRate(DWORD* bitsPerSecond) {
  CheckPointer(bitsPerSecond, E_POINTER);
  *bitsPerSecond = muxRate;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetSegmentNumber(LONG count) {
  // The window indexes the durations modulo its size: at least one slot.
  if (count < 1) return E_INVALIDARG;
  // Allocated and zeroed before the lock is taken, so a failure leaves the old window untouched.
  std::unique_ptr<uint32_t[]> slots(new (std::nothrow) uint32_t[size_t(count)]());
  if (!slots) return E_OUTOFMEMORY;
  CAutoLock l(&playlistLock);
  // Array and size change under the same lock, because an index taken modulo the size must stay
  // inside the array. The recorded durations aren't carried over: the new window starts with
  // zeros. The old array is freed when slots goes out of scope.
  segmentDurations.swap(slots);
  windowSize = uint32_t(count);
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetDiscontinuityFlag(VARIANT_BOOL flag) {
  discontinuity = IsTrue(flag);
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetPids(LONG pmt, LONG video, LONG audio) {
  // Everything is checked before anything is stored, so a refused call keeps the earlier PIDs.
  // 0x100, 0x101 and 0x102 pass; using 0x100 twice doesn't. An accepted PMT PID is at least 0x20,
  // and that non-zero value is what makes ConfigurePacketiser apply the PIDs.
  if (!UsablePid(pmt) || !UsablePid(video) || !UsablePid(audio)) return E_INVALIDARG;
  if (pmt == video || pmt == audio || video == audio) return E_INVALIDARG;
  pmtPid = uint32_t(pmt);
  videoPid = uint32_t(video);
  audioPid = uint32_t(audio);
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetTranscodingMode(VARIANT_BOOL on) {
  // Besides the packetiser, DeliverPaced reads this: the first block is then due 1.5 s ahead of
  // the clock, whatever the latency mode.
  transcodingMode = IsTrue(on);
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::GetPids(DWORD* pmt, DWORD* video, DWORD* audio) {
  // The three pointers are tested before the first write, so a null among them leaves the others
  // unwritten.
  CheckPointer(pmt, E_POINTER);
  CheckPointer(video, E_POINTER);
  CheckPointer(audio, E_POINTER);
  *pmt = pmtPid;
  *video = videoPid;
  *audio = audioPid;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::GetTranscodingMode(VARIANT_BOOL* on) {
  CheckPointer(on, E_POINTER);
  *on = AsVariantBool(transcodingMode);
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetHlsFilePath(BSTR folder) { return SetOutputFolder(folder); }

STDMETHODIMP CHlsTsMuxer::GetHlsFilePath(BSTR* folder) {
  CheckPointer(folder, E_POINTER);
  CAutoLock l(&playlistLock);
  BSTR copy = SysAllocString(outputFolder.c_str());
  if (!copy) return E_OUTOFMEMORY;
  *folder = copy;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::GetSegmentNumber(DWORD* count) {
  CheckPointer(count, E_POINTER);
  *count = windowSize;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::GetDiscontinuityFlag(VARIANT_BOOL* flag) {
  CheckPointer(flag, E_POINTER);
  *flag = AsVariantBool(discontinuity);
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetPushMode(VARIANT_BOOL on) {
  // StartSession looks at this when it decides whether to make the upload thread, so switching it
  // on during a run takes effect at the next start.
  pushMode = IsTrue(on);
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetPushConfig(LPCWSTR url, LPCWSTR userName, LPCWSTR password) {
  std::string u, n, p;
  CAutoLock l(&playlistLock);
  // The texts are converted into locals and swapped in together, so an address can't end up with
  // another call's user name or password. If one conversion fails, all three settings are cleared
  // and the call still returns S_OK. Null or empty texts convert to empty strings.
  if (ToAnsi(url, &u) && ToAnsi(userName, &n) && ToAnsi(password, &p)) {
    pushUrl.swap(u);
    pushUser.swap(n);
    pushPassword.swap(p);
  } else {
    pushUrl.clear();
    pushUser.clear();
    pushPassword.clear();
  }
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetPlaylistName(LPCWSTR name) {
  CheckPointer(name, E_POINTER);
  CAutoLock l(&playlistLock);
  playlistName = name;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetProgramNumber(DWORD number) {
  programNumber = number;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::Reserved34() { return E_NOTIMPL; }

STDMETHODIMP CHlsTsMuxer::SetPcrPid(LONG pid) {
  // Stored unchecked. It reaches the packetiser along with the other PIDs, so it has no effect
  // there until SetPids has set a PMT PID.
  pcrPid = uint32_t(pid);
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetPcrInterval(DWORD milliseconds) {
  // Intervals are kept in 27 MHz ticks: 40 ms becomes 40 * 27000 = 1080000.
  pcrInterval = milliseconds * kTicksPerMs;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetNetworkInfo(DWORD network, DWORD transportStream, DWORD originalNetwork,
                                         DWORD intervalMs) {
  // Calling this is what switches the NIT on; no setter here switches it off again.
  nitEnabled = true;
  networkId = network;
  nitTransportStreamId = transportStream;
  originalNetworkId = originalNetwork;
  nitInterval = intervalMs * kTicksPerMs;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetServiceInfo(LPCWSTR service, LPCWSTR provider, DWORD intervalMs) {
  char* s = nullptr;
  char* p = nullptr;
  // A null or empty name is accepted even if ToUtf8 reports false, so false counts as a failure
  // just for a name with text. The unique_ptr takes the buffer at once, so each early return below
  // frees it.
  const bool serviceOk = ToUtf8(service, &s) || !service || !service[0];
  std::unique_ptr<char[]> serviceCopy(s);
  const bool providerOk = ToUtf8(provider, &p) || !provider || !provider[0];
  std::unique_ptr<char[]> providerCopy(p);
  if (!serviceOk || !providerOk) {
    // A failed conversion, unlike names that are too long, drops the previous names and turns the
    // SDT off.
    sdtEnabled = false;
    serviceName.reset();
    providerName.reset();
    return E_OUTOFMEMORY;
  }
  // Both names go into one SDT packet; the setting is kept as it was when
  // they would not fit.
  if (!SdtNamesFit(serviceCopy.get(), providerCopy.get())) return E_INVALIDARG;
  sdtEnabled = true;
  sdtInterval = intervalMs * kTicksPerMs;
  serviceName = std::move(serviceCopy);
  providerName = std::move(providerCopy);
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetTimingFactor(LONG factor) {
  timingFactor = factor;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::GetTimingFactor(LONG* factor) {
  CheckPointer(factor, E_POINTER);
  *factor = timingFactor;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetLatencyMode(DWORD mode) {
  // Mode 1 shortens DeliverPaced's start delay from 200 ms to 50 ms unless transcoding is on; mode
  // 2 makes the mux thread call MuxGops in place of MuxFrames for video.
  if (mode > 2) return E_NOTIMPL;
  latencyMode = mode;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::GetLatencyMode(DWORD* mode) {
  CheckPointer(mode, E_POINTER);
  *mode = latencyMode;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetTimingFlag(VARIANT_BOOL flag) {
  timingFlag = IsTrue(flag);
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::GetTimingFlag(VARIANT_BOOL* flag) {
  CheckPointer(flag, E_POINTER);
  *flag = AsVariantBool(timingFlag);
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetUserValue2(LONG value) {
  userValue2 = value;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::GetUserValue2(LONG* value) {
  CheckPointer(value, E_POINTER);
  *value = userValue2;
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::SetOutputInterface(LPCWSTR macAddress) {
  std::string copy;
  CAutoLock l(&playlistLock);
  // Null, empty and unconvertible text all end with an empty setting, and the result is S_OK in
  // each case.
  if (ToAnsi(macAddress, &copy))
    outputInterface.swap(copy);
  else
    outputInterface.clear();
  return S_OK;
}

STDMETHODIMP CHlsTsMuxer::Reserved48() { return E_NOTIMPL; }

}  // namespace hlstsmuxer
