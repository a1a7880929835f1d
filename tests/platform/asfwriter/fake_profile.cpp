/*
 * Builds read-only media profiles in memory, with COM reference counting but no runtime behind
 * them. MakeFakeProfile wraps each spec in a stream object, and the profile keeps one reference to
 * each until it is destroyed. A reader walks the streams by index, then queries a stream for its
 * media properties; both interfaces live on one object and answer from the same copied spec.
 * Setters return E_NOTIMPL, so a spec cannot change after construction. The type builders at the
 * end fill the media types that go into the specs.
 */
#include "fake_profile.h"

#include <atomic>
#include <cstring>

#include "mmreg.h"

namespace asfwtest {

namespace {

// Two-call string getter: a null buffer asks for the size, a second call copies. Lengths count
// characters including the terminating null, so "abc" reports 4 and copies 8 bytes, and an empty
// string still needs 1. When the buffer is too small, *len is left as the caller set it. Len is a
// template parameter so the same code serves WORD and other length types.
template <class Len>
HRESULT CopyOut(const std::u16string& s, WCHAR* buf, Len* len) {
  if (!len) return E_POINTER;
  const Len need = Len(s.size() + 1);
  if (!buf) {
    *len = need;
    return S_OK;
  }
  if (*len < need) return ASF_E_BUFFERTOOSMALL;
  memcpy(buf, s.c_str(), need * sizeof(WCHAR));
  *len = need;
  return S_OK;
}

// One stream seen through two interfaces. Both bases derive from IUnknown, but AddRef and Release
// are overridden once, so either pointer counts on the same refs_ and the object goes away when
// the last of them is released.
class FakeStream : public IWMStreamConfig3, public IWMVideoMediaProps {
 public:
  explicit FakeStream(const FakeStreamSpec& spec) : spec_(spec) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown must come from the same base on every query, because COM compares that pointer for
    // object identity. Here it is the stream config side, also when the query arrives through the
    // media props pointer.
    if (riid == IID_IUnknown || riid == IID_IWMStreamConfig || riid == IID_IWMStreamConfig2 ||
        riid == IID_IWMStreamConfig3)
      *ppv = static_cast<IWMStreamConfig3*>(this);
    else if (riid == IID_IWMMediaProps || riid == IID_IWMVideoMediaProps)
      *ppv = static_cast<IWMVideoMediaProps*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // Use the value returned by the decrement, not a second read of refs_: another thread may
    // change the count in between, and after the delete the member is gone.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // IWMStreamConfig
  STDMETHODIMP GetStreamType(GUID* g) override {
    *g = *spec_.mt.Type();
    return S_OK;
  }
  STDMETHODIMP GetStreamNumber(WORD* n) override {
    *n = spec_.number;
    return S_OK;
  }
  STDMETHODIMP SetStreamNumber(WORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetStreamName(WCHAR* b, WORD* n) override { return CopyOut(spec_.name, b, n); }
  STDMETHODIMP SetStreamName(const WCHAR*) override { return E_NOTIMPL; }
  STDMETHODIMP GetConnectionName(WCHAR* b, WORD* n) override { return CopyOut(spec_.connection, b, n); }
  STDMETHODIMP SetConnectionName(const WCHAR*) override { return E_NOTIMPL; }
  STDMETHODIMP GetBitrate(DWORD* b) override {
    *b = spec_.bitrate;
    return S_OK;
  }
  STDMETHODIMP SetBitrate(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetBufferWindow(DWORD* w) override {
    *w = spec_.bufferWindow;
    return S_OK;
  }
  STDMETHODIMP SetBufferWindow(DWORD) override { return E_NOTIMPL; }
  // IWMStreamConfig2
  STDMETHODIMP GetTransportType(WMT_TRANSPORT_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP SetTransportType(WMT_TRANSPORT_TYPE) override { return E_NOTIMPL; }
  STDMETHODIMP AddDataUnitExtension(GUID, WORD, BYTE*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetDataUnitExtensionCount(WORD*) override { return E_NOTIMPL; }
  STDMETHODIMP GetDataUnitExtension(WORD, GUID*, WORD*, BYTE*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveAllDataUnitExtensions() override { return E_NOTIMPL; }
  // IWMStreamConfig3
  STDMETHODIMP GetLanguage(WCHAR* b, WORD* n) override { return CopyOut(spec_.language, b, n); }
  STDMETHODIMP SetLanguage(LPWSTR) override { return E_NOTIMPL; }

  // IWMMediaProps: one block, the format behind the record.
  STDMETHODIMP GetType(GUID* g) override {
    *g = *spec_.mt.Type();
    return S_OK;
  }
  // Follows the same two-call pattern as CopyOut, but sizes are in bytes and cover the record plus
  // the format block placed directly behind it. The caller supplies one buffer for both and frees
  // only that.
  STDMETHODIMP GetMediaType(WM_MEDIA_TYPE* pType, DWORD* pcb) override {
    if (!pcb) return E_POINTER;
    // A spec can shorten the reported format: formatBytes of 40 gives cbFormat 40 and a need of
    // sizeof(WM_MEDIA_TYPE) + 40, while 0 gives the bare record. Any negative value keeps the full
    // length.
    const DWORD fmt = spec_.formatBytes >= 0 ? DWORD(spec_.formatBytes) : spec_.mt.FormatLength();
    const DWORD need = DWORD(sizeof(WM_MEDIA_TYPE)) + fmt;
    if (!pType) {
      *pcb = need;
      return S_OK;
    }
    if (*pcb < need) return ASF_E_BUFFERTOOSMALL;
    // A plain struct copy, which still holds the spec's own pbFormat. The pointer, the length and
    // pUnk are replaced before the record goes out, so the caller never sees memory or an
    // interface owned by the spec.
    AM_MEDIA_TYPE rec = spec_.mt;
    rec.pUnk = nullptr;
    rec.cbFormat = fmt;
    // Points into the caller's buffer, so the record is valid only where it was written; moving
    // the block to another address leaves pbFormat behind.
    rec.pbFormat = reinterpret_cast<BYTE*>(pType) + sizeof(WM_MEDIA_TYPE);
    if (fmt) memcpy(rec.pbFormat, spec_.mt.Format(), fmt);
    *pType = rec;
    *pcb = need;
    return S_OK;
  }
  STDMETHODIMP SetMediaType(WM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  // IWMVideoMediaProps
  STDMETHODIMP GetMaxKeyFrameSpacing(LONGLONG* t) override {
    *t = spec_.keySpacing;
    return S_OK;
  }
  STDMETHODIMP SetMaxKeyFrameSpacing(LONGLONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetQuality(DWORD* q) override {
    *q = spec_.quality;
    return S_OK;
  }
  STDMETHODIMP SetQuality(DWORD) override { return E_NOTIMPL; }

 private:
  // Private, so a stream can't sit on the stack or be deleted directly; Release is the way to end
  // it.
  virtual ~FakeStream() = default;
  FakeStreamSpec spec_;
  // Starts at 1: the creator owns the first reference and no AddRef follows the new.
  std::atomic<ULONG> refs_{1};
};

// Holds the streams in spec order. Callers get counted pointers, so a stream can outlive the
// profile it came from.
class FakeProfile : public IWMProfile {
 public:
  explicit FakeProfile(const std::vector<FakeStreamSpec>& specs) {
    // The initial reference of each new stream passes to streams_ and is given back in the
    // destructor.
    for (const FakeStreamSpec& s : specs) streams_.push_back(new FakeStream(s));
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IWMProfile) return E_NOINTERFACE;
    *ppv = static_cast<IWMProfile*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP GetVersion(WMT_VERSION* v) override {
    *v = WMT_VER_9_0;
    return S_OK;
  }
  STDMETHODIMP GetName(WCHAR*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP SetName(const WCHAR*) override { return E_NOTIMPL; }
  STDMETHODIMP GetDescription(WCHAR*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP SetDescription(const WCHAR*) override { return E_NOTIMPL; }
  STDMETHODIMP GetStreamCount(DWORD* n) override {
    *n = DWORD(streams_.size());
    return S_OK;
  }
  // The index is the zero-based position in the spec list, not the stream number: with one stream
  // numbered 5, index 0 finds it and index 5 is E_INVALIDARG. The caller must release the result.
  STDMETHODIMP GetStream(DWORD i, IWMStreamConfig** pp) override {
    if (!pp) return E_POINTER;
    if (i >= streams_.size()) return E_INVALIDARG;
    *pp = streams_[i];
    (*pp)->AddRef();
    return S_OK;
  }
  STDMETHODIMP GetStreamByNumber(WORD, IWMStreamConfig**) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveStream(IWMStreamConfig*) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveStreamByNumber(WORD) override { return E_NOTIMPL; }
  STDMETHODIMP AddStream(IWMStreamConfig*) override { return E_NOTIMPL; }
  STDMETHODIMP ReconfigStream(IWMStreamConfig*) override { return E_NOTIMPL; }
  STDMETHODIMP CreateNewStream(REFGUID, IWMStreamConfig**) override { return E_NOTIMPL; }

 private:
  virtual ~FakeProfile() {
    for (IWMStreamConfig* s : streams_) s->Release();
  }
  std::vector<IWMStreamConfig*> streams_;
  std::atomic<ULONG> refs_{1};
};

// Shared by the compressed and raw video builders. It fills a VIDEOINFOHEADER and copies it into
// the type, so the local header may go out of scope.
CMediaType VideoInfoType(const GUID& subtype, WORD bits, DWORD compression, LONG width, LONG height,
                         REFERENCE_TIME frameTime, DWORD bitrate, DWORD imageSize) {
  VIDEOINFOHEADER vih;
  memset(&vih, 0, sizeof(vih));
  // A negative height marks a top-down picture and is kept in biHeight, but the rectangles need a
  // positive extent: -240 gives a bottom edge of 240.
  vih.rcSource = {0, 0, width, height < 0 ? -height : height};
  vih.rcTarget = vih.rcSource;
  vih.dwBitRate = bitrate;
  vih.AvgTimePerFrame = frameTime;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = bits;
  vih.bmiHeader.biCompression = compression;
  vih.bmiHeader.biSizeImage = imageSize;
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof(vih));
  mt.SetSampleSize(imageSize);
  return mt;
}

}  // namespace

IWMProfile* MakeFakeProfile(const std::vector<FakeStreamSpec>& streams) { return new FakeProfile(streams); }

CMediaType CodecVideoType(DWORD fourcc, LONG width, LONG height, REFERENCE_TIME frameTime, DWORD bitrate) {
  // FOURCC subtypes share one GUID tail and differ just in Data1, so any of them serves as the
  // template; the YUY2 code itself is overwritten.
  GUID sub = MEDIASUBTYPE_YUY2;
  sub.Data1 = fourcc;
  CMediaType mt = VideoInfoType(sub, 24, fourcc, width, height, frameTime, bitrate, 0);
  mt.SetTemporalCompression(TRUE);
  // Compressed frames differ in length, so the type must not promise a fixed sample size.
  mt.SetVariableSize();
  return mt;
}

CMediaType CodecAudioType(WORD tag, DWORD rate, WORD channels, DWORD bytesPerSec, WORD blockAlign) {
  // The codec formats carry a few bytes of codec data behind the header.
  std::vector<BYTE> block(sizeof(WAVEFORMATEX) + 10, 0);
  // The header sits at the start of the byte block and cbSize counts the bytes after it. With an
  // 18-byte WAVEFORMATEX the whole format is 28 bytes, and the 10 extra bytes stay zero.
  WAVEFORMATEX* wfx = reinterpret_cast<WAVEFORMATEX*>(block.data());
  wfx->wFormatTag = tag;
  wfx->nChannels = channels;
  wfx->nSamplesPerSec = rate;
  wfx->nAvgBytesPerSec = bytesPerSec;
  wfx->nBlockAlign = blockAlign;
  wfx->wBitsPerSample = 16;
  wfx->cbSize = 10;
  // Wave format tags map to subtypes the same way as FOURCCs: the tag goes into Data1 of the
  // common GUID.
  GUID sub = MEDIASUBTYPE_PCM;
  sub.Data1 = tag;
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&sub);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetFormat(block.data(), ULONG(block.size()));
  mt.SetSampleSize(blockAlign);
  return mt;
}

CMediaType RawVideoType(const GUID& subtype, WORD bits, DWORD compression, LONG width, LONG height,
                        REFERENCE_TIME frameTime) {
  // The product is taken in 64 bits and uses the height without its sign. For 320 x 240 at 16 bits
  // this gives 153600 bytes.
  const DWORD size = DWORD(LONGLONG(width) * (height < 0 ? -height : height) * bits / 8);
  // Bits per second from bytes per frame and a frame time in 100 ns units, which must not be zero.
  // 153600 bytes every 400000 units is 30720000; the intermediate product needs 64 bits.
  CMediaType mt = VideoInfoType(subtype, bits, compression, width, height, frameTime,
                                DWORD(LONGLONG(size) * 8 * 10000000 / frameTime), size);
  mt.SetTemporalCompression(FALSE);
  return mt;
}

CMediaType PcmType(DWORD rate, WORD channels, WORD bits) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = channels;
  wfx.nSamplesPerSec = rate;
  wfx.wBitsPerSample = bits;
  // Block align has to be set before the byte rate that uses it: 2 channels of 16 bits give 4, and
  // at 48000 Hz 192000 bytes per second.
  wfx.nBlockAlign = WORD(channels * bits / 8);
  wfx.nAvgBytesPerSec = rate * wfx.nBlockAlign;
  CMediaType mt;
  CreateAudioMediaType(&wfx, &mt, TRUE);
  return mt;
}

}  // namespace asfwtest
