// The writer (WMCreateWriter): compressed samples of the profile's streams
// written live by the ASF file code into ASF data packets, handed to every
// sink with the header first. Video streams are labelled wmv2 (there is no
// other Windows Media video encoder here), audio wmav1 or wmav2.
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "asf_file.h"
#include "dvdmedia.h"
#include "mmreg.h"
#include "uuids.h"
#include "wm_core.h"
#include "wm_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace velk::wmvcore {

namespace {

// A private interface id that only Buffer answers. It lets OurBuffer tell this module's buffers
// from other INSSBuffer implementations without RTTI.
const GUID kBufferImplId = {0x5a1c00f3, 0x4d2e, 0x4b7a, {0x9c, 0x11, 0x6e, 0x57, 0x4d, 0x53, 0x44, 0x4b}};
constexpr size_t kPacketSize = 3200;
// 64 MiB, the largest size AllocateSample grants. A larger request gets E_OUTOFMEMORY before any
// memory is touched.
constexpr DWORD kMaxSample = 64u << 20;
// The last time that fits 32 bits of milliseconds, in the 100 ns units of sample times: 4294967295
// * 10000 = 42949672950000, about 49.7 days.
constexpr QWORD kLatest = QWORD(0xFFFFFFFFu) * 10000;

// A fixed-capacity sample buffer with a key-frame mark beside its bytes. The storage is sized once
// and never grows, so a pointer from GetBuffer stays valid as long as the object lives.
class Buffer final : public INSSBuffer, public RefCounted {
 public:
  explicit Buffer(DWORD size) : data_(size) {}
  VELK_COM_REFCOUNT
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The pointer goes out as Buffer*, not as INSSBuffer*. OurBuffer casts the void* straight back
    // to Buffer*, and with two base classes the two sides must agree on the exact type.
    if (riid == kBufferImplId) {
      AddRef();
      *ppv = this;
      return S_OK;
    }
    return com::query_interfaces<INSSBuffer>(this, riid, ppv);
  }
  STDMETHODIMP GetLength(DWORD* p) override { return p ? (*p = length_, S_OK) : E_POINTER; }
  STDMETHODIMP SetLength(DWORD n) override {
    // Length may move freely up to the capacity; the bytes are left as they are. A buffer made for
    // 100 bytes accepts 0 to 100 and refuses 101.
    if (n > data_.size()) return E_INVALIDARG;
    length_ = n;
    return S_OK;
  }
  STDMETHODIMP GetMaxLength(DWORD* p) override { return p ? (*p = DWORD(data_.size()), S_OK) : E_POINTER; }
  STDMETHODIMP GetBuffer(BYTE** p) override { return p ? (*p = data_.data(), S_OK) : E_POINTER; }
  STDMETHODIMP GetBufferAndLength(BYTE** p, DWORD* n) override {
    if (!p || !n) return E_POINTER;
    *p = data_.data();
    *n = length_;
    return S_OK;
  }
  // Not reachable through INSSBuffer; set_clean_point and clean_point_of are the way to it.
  bool clean = false;

 private:
  std::vector<BYTE> data_;
  // Starts at 0 whatever the capacity, so whoever fills the buffer must call SetLength before a
  // reader sees any data.
  DWORD length_ = 0;
};

// Returns null for a null pointer or a foreign buffer. The result is borrowed: it is valid only
// while the caller keeps its own reference to `b`.
Buffer* OurBuffer(INSSBuffer* b) {
  void* p = nullptr;
  if (!b || FAILED(b->QueryInterface(kBufferImplId, &p)) || !p) return nullptr;
  auto* buffer = static_cast<Buffer*>(p);
  buffer->Release();  // the caller still holds `b`
  return buffer;
}

// Plain values taken from a profile stream by ParamsOf and turned into libavcodec parameters by
// Fill. It holds no pointers into the profile, so it can be copied into the callback that runs
// Fill.
struct StreamParams {
  AVCodecID codec = AV_CODEC_ID_NONE;
  AVMediaType kind = AVMEDIA_TYPE_UNKNOWN;
  uint32_t tag = 0;
  int width = 0, height = 0, rate = 0, channels = 0, blockAlign = 0;
  int64_t bitrate = 0;
  std::vector<uint8_t> extra;
};

// What the muxer writes for a stream of the profile; false for a stream
// type the writer does not take.
bool ParamsOf(const StreamData& s, StreamParams* out) {
  if (!s.has_media_type) return false;
  // The size check comes before the memcpy below, because the format block is a raw byte vector of
  // any length.
  if (s.major == MEDIATYPE_Video && s.format_type == FORMAT_VideoInfo && s.format.size() >= sizeof(VIDEOINFOHEADER)) {
    VIDEOINFOHEADER vih;
    memcpy(&vih, s.format.data(), sizeof vih);
    const DWORD fourcc = s.subtype.Data1;
    if (fourcc != MAKEFOURCC('W', 'M', 'V', '3') && fourcc != MAKEFOURCC('W', 'M', 'V', '2') &&
        fourcc != MAKEFOURCC('W', 'M', 'V', '1'))
      return false;
    const bool v1 = fourcc == MAKEFOURCC('W', 'M', 'V', '1');
    out->codec = v1 ? AV_CODEC_ID_WMV1 : AV_CODEC_ID_WMV2;
    // WMV3 and WMV2 both leave with the WMV2 codec and tag, while WMV1 keeps its own. Codec id and
    // tag must change together or the file would contradict itself.
    out->tag = v1 ? fourcc : MAKEFOURCC('W', 'M', 'V', '2');
    out->kind = AVMEDIA_TYPE_VIDEO;
    // The height in a bitmap header is negative for top-down pictures, so only the magnitude
    // counts: -480 gives 480. Zero in either dimension is refused below.
    out->width = std::abs(vih.bmiHeader.biWidth);
    out->height = std::abs(vih.bmiHeader.biHeight);
    out->bitrate = s.bitrate ? s.bitrate : vih.dwBitRate;
    // Whatever follows the fixed header is the codec's private data. With the 88-byte
    // VIDEOINFOHEADER, a 92-byte format block yields 4 bytes.
    out->extra.assign(s.format.begin() + sizeof(VIDEOINFOHEADER), s.format.end());
    return out->width > 0 && out->height > 0;
  }
  if (s.major == MEDIATYPE_Audio && s.format_type == FORMAT_WaveFormatEx && s.format.size() >= 18) {
    WAVEFORMATEX wf;
    // 18 is the packed size of WAVEFORMATEX. The literal keeps the copy right even where the
    // compiler would pad the struct to 20.
    memcpy(&wf, s.format.data(), 18);
    if (wf.wFormatTag != 0x160 && wf.wFormatTag != 0x161) return false;
    // The cbSize test guards the copy of the extra bytes below: cbSize 10 needs a block of at
    // least 28 bytes. The zero tests keep out formats that cannot describe a stream.
    if (wf.nChannels == 0 || wf.nSamplesPerSec == 0 || wf.nBlockAlign == 0 || 18u + wf.cbSize > s.format.size())
      return false;
    out->codec = wf.wFormatTag == 0x160 ? AV_CODEC_ID_WMAV1 : AV_CODEC_ID_WMAV2;
    out->tag = wf.wFormatTag;
    out->kind = AVMEDIA_TYPE_AUDIO;
    out->rate = int(wf.nSamplesPerSec);
    out->channels = wf.nChannels;
    out->blockAlign = wf.nBlockAlign;
    // A quality type (0x7FFFFF00 | q) names no rate: the stream's own.
    const bool quality = (wf.nAvgBytesPerSec & 0x7FFFFF00) == 0x7FFFFF00;
    // For example, 0x7FFFFF62 matches the quality mask and takes the profile's bitrate, while
    // 16000 bytes per second becomes 128000 bits. The top bit is masked off and plays no part in
    // either case.
    out->bitrate = quality ? int64_t(s.bitrate) : int64_t(wf.nAvgBytesPerSec & 0x7FFFFFFF) * 8;
    out->extra.assign(s.format.begin() + 18, s.format.begin() + 18 + wf.cbSize);
    return true;
  }
  return false;
}

// Runs as the stream's callback, on parameters the caller owns. Only the fields of the stream's
// kind are set.
HRESULT Fill(const StreamParams& p, AVRational sar, AVCodecParameters* par) {
  par->codec_type = p.kind;
  par->codec_id = p.codec;
  par->codec_tag = p.tag;
  par->bit_rate = p.bitrate;
  if (p.kind == AVMEDIA_TYPE_VIDEO) {
    par->width = p.width;
    par->height = p.height;
    par->sample_aspect_ratio = sar;
  } else {
    par->sample_rate = p.rate;
    av_channel_layout_default(&par->ch_layout, p.channels);
    par->block_align = p.blockAlign;
  }
  if (!p.extra.empty()) {
    // FFmpeg frees extradata with its own allocator, so it must come from av_malloc's family. Its
    // readers may run past the end, hence the zeroed padding, which extradata_size leaves out.
    par->extradata = static_cast<uint8_t*>(av_mallocz(p.extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata) return E_OUTOFMEMORY;
    memcpy(par->extradata, p.extra.data(), p.extra.size());
    par->extradata_size = int(p.extra.size());
  }
  return S_OK;
}

class Writer final : public IWMWriter, public IWMWriterAdvanced, public IWMHeaderInfo, public RefCounted, Live {
 public:
  VELK_COM_IUNKNOWN(IWMWriter, IWMWriterAdvanced, IWMHeaderInfo)
  ~Writer() override { EndWriting(); }

  STDMETHODIMP SetProfileByID(REFGUID) override { return E_NOTIMPL; }
  STDMETHODIMP SetProfile(IWMProfile* profile) override {
    WM_CALL("IWMWriter::SetProfile");
    std::lock_guard<std::mutex> lock(m_);
    // numbers_ and videoIndex_ are derived from the profile in BeginWriting, so the profile must
    // not change while the file is open.
    if (file_.IsOpen()) return NS_E_INVALID_REQUEST;
    // The profile is read into a local first, so a failure leaves the earlier one in place.
    ProfileData data;
    if (!profile || !profile_data_of(profile, data)) return E_INVALIDARG;
    profile_ = std::move(data);
    hasProfile_ = true;
    return S_OK;
  }
  STDMETHODIMP SetOutputFilename(const WCHAR*) override { return E_NOTIMPL; }
  STDMETHODIMP GetInputCount(DWORD* p) override {
    if (!p) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_);
    *p = DWORD(profile_.streams.size());
    return S_OK;
  }
  STDMETHODIMP BeginWriting() override;
  STDMETHODIMP EndWriting() override;
  STDMETHODIMP AllocateSample(DWORD size, INSSBuffer** pp) override {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (size > kMaxSample) return E_OUTOFMEMORY;
    *pp = new_buffer(size);
    return *pp ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP WriteSample(DWORD, QWORD, DWORD, INSSBuffer*) override { return E_NOTIMPL; }
  STDMETHODIMP Flush() override { return S_OK; }

  STDMETHODIMP GetSinkCount(DWORD* p) override {
    if (!p) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_);
    *p = DWORD(sinks_.size());
    return S_OK;
  }
  STDMETHODIMP GetSink(DWORD n, IWMWriterSink** pp) override {
    if (!pp) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_);
    if (n >= sinks_.size()) return E_INVALIDARG;
    *pp = sinks_[n].get();
    (*pp)->AddRef();
    return S_OK;
  }
  STDMETHODIMP AddSink(IWMWriterSink* sink) override {
    if (!sink) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_);
    // A sink joining an open file could miss the header, without which the packets cannot be read.
    // Removal has no such limit and just ends delivery.
    if (file_.IsOpen()) return NS_E_INVALID_REQUEST;
    // Duplicates are kept: a sink added twice gets each piece twice, and RemoveSink takes out one
    // entry per call.
    sinks_.push_back(Ref<IWMWriterSink>(sink));
    return S_OK;
  }
  STDMETHODIMP RemoveSink(IWMWriterSink* sink) override {
    std::lock_guard<std::mutex> lock(m_);
    for (size_t i = 0; i < sinks_.size(); ++i)
      if (sinks_[i].get() == sink) {
        sinks_.erase(sinks_.begin() + ptrdiff_t(i));
        return S_OK;
      }
    return E_INVALIDARG;
  }
  STDMETHODIMP RemoveAllSinks() override {
    std::lock_guard<std::mutex> lock(m_);
    sinks_.clear();
    return S_OK;
  }
  STDMETHODIMP WriteStreamSample(WORD number, QWORD time, DWORD, QWORD duration, DWORD flags,
                                 INSSBuffer* sample) override;
  STDMETHODIMP SetLiveSource(BOOL live) override {
    live_ = live != FALSE;
    return S_OK;
  }
  STDMETHODIMP IsRealTime(BOOL* p) override { return p ? (*p = live_ ? TRUE : FALSE, S_OK) : E_POINTER; }

  STDMETHODIMP GetAttributeCount(WORD, WORD* p) override {
    if (!p) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_);
    *p = WORD(attributes_.items().size());
    return S_OK;
  }
  STDMETHODIMP SetAttribute(WORD stream, const WCHAR* name, WMT_ATTR_DATATYPE type, const BYTE* value,
                            WORD size) override {
    std::lock_guard<std::mutex> lock(m_);
    if (!name) return E_POINTER;
    std::u16string n;
    HRESULT hr = take_text(name, kMaxText, n);
    if (FAILED(hr)) return hr;
    // The aspect ratio is also kept in typed fields, because BeginWriting turns it into the sample
    // aspect ratio. A value set after that does not reach the file already open.
    if (n == u"AspectRatioX" || n == u"AspectRatioY") {
      if (type != WMT_TYPE_DWORD || size != 4 || !value) return E_INVALIDARG;
      DWORD v;
      // `value` is a byte pointer with no promise of alignment, so the number is copied out rather
      // than read through a cast.
      memcpy(&v, value, 4);
      (n == u"AspectRatioX" ? aspectX_ : aspectY_) = v;
      aspectStream_ = stream;
    }
    return attributes_.set(name, type, value, size);
  }

 private:
  // Under m_: one piece of the live file to every sink.
  void Hand(const uint8_t* data, size_t size, bool header);

  // Guards the file, the profile and the sink list. It stays held during sink callbacks and is not
  // recursive, so a sink must not call the writer's locking methods from inside one.
  std::mutex m_;
  ProfileData profile_;
  bool hasProfile_ = false;
  bool live_ = false;
  std::vector<Ref<IWMWriterSink>> sinks_;
  PropertyBag attributes_;
  DWORD aspectX_ = 0, aspectY_ = 0;
  // One number serves both aspect values, the last one set winning; 0 applies the ratio to every
  // video stream.
  WORD aspectStream_ = 0;
  velkasfwriter::AsfFile file_;
  std::vector<WORD> numbers_;  // the file's streams' numbers, in file order
  unsigned videoIndex_ = 0;    // ASF number of the first video stream, 0 without
  bool trailer_ = false;
};

// Validates the whole profile before opening. One unsupported stream fails the call with the file
// still closed, and numbers_ is read only while it is open.
HRESULT Writer::BeginWriting() {
  WM_CALL("IWMWriter::BeginWriting");
  std::lock_guard<std::mutex> lock(m_);
  if (file_.IsOpen()) return NS_E_INVALID_REQUEST;
  if (!hasProfile_ || profile_.streams.empty()) return NS_E_NO_STREAM;
  std::vector<velkasfwriter::AsfFile::Stream> streams;
  numbers_.clear();
  videoIndex_ = 0;
  for (const StreamData& s : profile_.streams) {
    StreamParams p;
    if (!ParamsOf(s, &p)) return NS_E_INVALID_INPUT_FORMAT;
    AVRational sar = {0, 1};
    if (p.kind == AVMEDIA_TYPE_VIDEO) {
      // ASF numbers follow the order in the file and start at 1, whatever the profile calls the
      // streams. With audio first and video second, numbers_ holds one entry here and videoIndex_
      // becomes 2.
      if (!videoIndex_) videoIndex_ = unsigned(numbers_.size() + 1);
      // Both halves must be set, otherwise the ratio stays 0/1, which FFmpeg reads as unknown.
      // Values are clamped because a DWORD above 0x7FFFFFFF would turn negative as an int.
      if (aspectX_ && aspectY_ && (aspectStream_ == 0 || aspectStream_ == s.number))
        sar = av_make_q(int(std::min<DWORD>(aspectX_, 0x7FFFFFFF)), int(std::min<DWORD>(aspectY_, 0x7FFFFFFF)));
    }
    // `p` and `sar` are captured by value, as both are locals of this loop pass and the callback
    // may outlive them.
    streams.push_back({[p, sar](AVCodecParameters* par) { return Fill(p, sar, par); }, s.name, s.language});
    numbers_.push_back(s.number);
  }
  trailer_ = false;
  return file_.OpenLive([this](const uint8_t* d, size_t n, bool h) { Hand(d, n, h); }, kPacketSize, streams);
}

void Writer::Hand(const uint8_t* data, size_t size, bool header) {
  // The muxer's index after the last packet is not part of a live stream.
  if (!header && (trailer_ || size == 0 || data[0] != 0x82)) {
    trailer_ = true;
    return;
  }
  INSSBuffer* b = new_buffer(DWORD(size));
  if (!b) return;
  BYTE* p = nullptr;
  b->GetBuffer(&p);
  memcpy(p, data, size);
  b->SetLength(DWORD(size));
  // Marked before any sink sees the buffer. Headers keep the default of false.
  if (!header) set_clean_point(b, packet_starts_key_frame(data, size, videoIndex_));
  // All sinks get the same buffer, not copies, so a sink that alters it alters it for those after
  // it. One that keeps it past the callback must take its own reference.
  for (const Ref<IWMWriterSink>& sink : sinks_) {
    if (header)
      sink->OnHeader(b);
    else
      sink->OnDataUnit(b);
  }
  // Drops the reference from new_buffer.
  b->Release();
}

HRESULT Writer::EndWriting() {
  std::lock_guard<std::mutex> lock(m_);
  // Makes a repeated call harmless, which the destructor relies on when the client has already
  // ended the file.
  if (!file_.IsOpen()) return S_OK;
  WM_CALL("IWMWriter::EndWriting");
  // Closing can still push out the last packets through Hand, so it comes before OnEndWriting. The
  // sinks are told of the end even when closing fails, and the caller gets the error.
  HRESULT hr = file_.Close();
  for (const Ref<IWMWriterSink>& sink : sinks_) sink->OnEndWriting();
  return hr;
}

HRESULT Writer::WriteStreamSample(WORD number, QWORD time, DWORD, QWORD duration, DWORD flags, INSSBuffer* sample) {
  if (!sample) return E_POINTER;
  BYTE* data = nullptr;
  DWORD length = 0;
  HRESULT hr = sample->GetBufferAndLength(&data, &length);
  if (FAILED(hr)) return hr;
  if (!data && length) return E_INVALIDARG;
  // ASF keeps milliseconds in 32 bits; a time past that would end the file.
  if (time > kLatest || duration > kLatest) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_);
  if (!file_.IsOpen()) return NS_E_INVALID_REQUEST;
  int index = -1;
  // Translates the profile's stream number to the zero-based position in the file: with numbers 3
  // and 5, a sample for 5 goes to index 1.
  for (size_t i = 0; i < numbers_.size(); ++i)
    if (numbers_[i] == number) index = int(i);
  if (index < 0) return NS_E_INVALID_STREAM;
  velkasfwriter::EncodedPacket packet;
  try {
    // The bytes are copied, so the caller may reuse the sample as soon as the call returns.
    packet.data.assign(data, data + length);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  packet.time = REFERENCE_TIME(time);
  packet.duration = REFERENCE_TIME(duration);
  packet.key = (flags & WM_SF_CLEANPOINT) != 0;
  return file_.Add(index, std::move(packet));
}

}  // namespace

// Returns a buffer with one reference owned by the caller, or null when either the object or its
// storage cannot be allocated.
INSSBuffer* new_buffer(DWORD size) {
  try {
    return new Buffer(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Has no effect on a buffer from another implementation, and clean_point_of reports false for one.
void set_clean_point(INSSBuffer* buffer, bool clean) {
  if (Buffer* b = OurBuffer(buffer)) b->clean = clean;
}

bool clean_point_of(INSSBuffer* buffer) {
  Buffer* b = OurBuffer(buffer);
  return b && b->clean;
}

}  // namespace velk::wmvcore

using namespace velk::wmvcore;

EXTERN_C VELK_EXPORT HRESULT STDMETHODCALLTYPE WMCreateWriter(IUnknown*, IWMWriter** pp) {
  WM_CALL("WMCreateWriter");
  if (!pp) return E_POINTER;
  *pp = nullptr;
  try {
    // nothrow covers only the memory of the Writer itself. Its constructor could still throw
    // bad_alloc, and no C++ exception may cross this C entry point.
    return hand_over(new (std::nothrow) Writer(), IID_IWMWriter, reinterpret_cast<void**>(pp));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
