// The MP4 demultiplexer filter, its input pin and its output pins.
#include "mp4_filter.h"

#include <dvdmedia.h>
#include <mmreg.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "evcode.h"
#include "uuids.h"

namespace vlqmp4dmx {
namespace {

// Turns a file read through IAsyncReader into one output pin per supported track. Connecting the
// input pin parses the file and builds the pins; Pause activates them and starts the thread, whose
// loop chooses a track, gets a buffer, fills it and passes it to that pin's output queue.
// m_streamLock guards the cursors shared by delivery, seeking and stopping. Each reset of the
// cursors raises m_generation, which is how the loop recognises a sample it chose before a seek or
// stop.
DEFINE_GUID(kSubtypeMpeg2Aac, 0xf235d36f, 0xe5ec, 0x417b, 0x99, 0xce, 0x59, 0xc8, 0x7e, 0x84, 0x13, 0x9d);

constexpr LONG kAudioBufferSize = 0x2800;
constexpr LONG kAudioBuffers = 40;
constexpr LONG kVideoBuffers = 10;
// Audio overtakes video only when this much earlier (100 ns).
constexpr LONGLONG kLead = 1000000;

// Lets the box parser read through the reader interface. The pointer is borrowed without a
// reference, so the reader must outlive this object.
class ReaderSource : public ByteSource {
 public:
  explicit ReaderSource(IAsyncReader* r) : m_r(r) {}
  int64_t Length() override {
    LONGLONG total = 0, available = 0;
    // A reader may answer with a success code other than S_OK and still give a usable total, so
    // the call fails only when the total is also zero or less.
    if (m_r->Length(&total, &available) != S_OK && total <= 0) return -1;
    return total;
  }
  bool Read(int64_t offset, uint32_t size, uint8_t* out) override {
    // SyncRead takes a signed LONG, in which a larger size would turn negative.
    if (size > uint32_t(INT32_MAX)) return false;
    // A short read at the end of the file returns S_FALSE and therefore counts as a failure; an
    // empty read succeeds without asking the reader.
    return size == 0 || m_r->SyncRead(offset, LONG(size), out) == S_OK;
  }

 private:
  IAsyncReader* m_r;
};

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void WriteLog(const std::string& s) {
  const std::u16string w = Wide("Velkora MP4 Demultiplexer: " + s + "\n");
  OutputDebugStringW(reinterpret_cast<LPCWSTR>(w.c_str()));
}

void FillWave(WAVEFORMATEX* w, WORD tag, WORD channels, DWORD rate, WORD bits) {
  w->wFormatTag = tag;
  w->nChannels = channels;
  w->nSamplesPerSec = rate;
  w->wBitsPerSample = bits;
}

// The one media type of a track and its pin name.
bool TrackType(const DemuxTrack& t, CMediaType* mt, const char16_t** name) {
  mt->InitMediaType();
  mt->SetVariableSize();
  mt->SetTemporalCompression(TRUE);
  if (t.IsVideo()) {
    const bool avc = t.IsAvc();
    *name = avc ? u"H264" : u"HEVC";
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(avc ? &MEDIASUBTYPE_H264 : &MEDIASUBTYPE_HEVC);
    mt->SetFormatType(&FORMAT_MPEG2Video);
    // The parameter sets go in as stored, each behind its 16-bit length. The start-code form for
    // the stream itself is built separately in SetupTracks.
    std::vector<uint8_t> seq;
    if (avc) {
      seq = t.avc_sps;
      seq.insert(seq.end(), t.avc_pps.begin(), t.avc_pps.end());
    } else {
      seq = t.hevc_vps;
      seq.insert(seq.end(), t.hevc_sps.begin(), t.hevc_sps.end());
      seq.insert(seq.end(), t.hevc_pps.begin(), t.hevc_pps.end());
    }
    // 136 is the size of MPEG2VIDEOINFO with its one-element dwSequenceHeader, which begins at
    // byte 132. With 40 bytes of sets the block is 176 bytes, the sets fill 132 to 171 and the
    // last four stay zero.
    const ULONG size = ULONG(136 + seq.size());
    BYTE* block = mt->AllocFormatBuffer(size);
    if (!block) return false;
    memset(block, 0, size);
    auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block);
    const VideoFormatInfo& v = t.video;
    VIDEOINFOHEADER2& h = info->hdr;
    h.rcSource.left = v.left;
    h.rcSource.top = 0;
    h.rcSource.right = v.right;
    // The rectangle is moved up to top 0 with its height kept: top 8 and bottom 1088 become 0 and
    // 1080.
    h.rcSource.bottom = std::abs(v.bottom - v.top);
    h.rcTarget = h.rcSource;
    h.dwBitRate = 2000000;
    h.AvgTimePerFrame = v.frame_duration;
    h.dwPictAspectRatioX = v.aspect_x;
    h.dwPictAspectRatioY = v.aspect_y;
    BITMAPINFOHEADER& b = h.bmiHeader;
    b.biSize = 40;
    b.biWidth = LONG(v.width);
    b.biHeight = LONG(v.height);
    b.biPlanes = 1;
    b.biBitCount = 16;
    b.biCompression = avc ? 0x31637661 : 0x43564548;
    // Rows of 16-bit pixels are rounded up to four bytes: width 1919 gives (3838 + 3) / 4 = 960
    // units, or 3840 bytes a row.
    b.biSizeImage = ((v.width * 2 + 3) / 4) * v.height * 4;
    b.biXPelsPerMeter = LONG(v.pels_x);
    b.biYPelsPerMeter = LONG(v.pels_y);
    info->cbSequenceHeader = DWORD(seq.size());
    if (!seq.empty()) memcpy(reinterpret_cast<BYTE*>(info->dwSequenceHeader), seq.data(), seq.size());
    return true;
  }
  mt->SetType(&MEDIATYPE_Audio);
  mt->SetFormatType(&FORMAT_WaveFormatEx);
  const bool ac3_entry = t.entry_type == Fourcc("ac-3");
  const uint32_t oti = t.audio_object_type;
  if (!ac3_entry && oti == 0x40) {
    *name = u"AAC";
    mt->SetSubtype(&MEDIASUBTYPE_RAW_AAC1);
    // cbSize is a 16-bit field, so a longer configuration is cut to what it can express, and the
    // allocation uses the same cut size.
    const size_t asc = std::min<size_t>(t.decoder_config.size(), 0xFFFF);
    auto* w = reinterpret_cast<WAVEFORMATEX*>(mt->AllocFormatBuffer(ULONG(18 + asc)));
    if (!w) return false;
    memset(w, 0, 18 + asc);
    FillWave(w, 0x00FF, t.channels, t.sample_rate, t.sample_bits);
    // These two describe the decoded PCM, not the compressed stream: 16 bits and 2 channels give 4
    // bytes, and at 44100 Hz 176400 bytes a second.
    w->nBlockAlign = WORD(w->wBitsPerSample * w->nChannels / 8);
    w->nAvgBytesPerSec = w->nSamplesPerSec * w->nBlockAlign;
    w->cbSize = WORD(asc);
    // The configuration follows directly after the 18-byte WAVEFORMATEX, where a decoder looks for
    // cbSize extra bytes.
    if (asc) memcpy(reinterpret_cast<BYTE*>(w) + 18, t.decoder_config.data(), asc);
    return true;
  }
  auto* w = reinterpret_cast<WAVEFORMATEX*>(mt->AllocFormatBuffer(18));
  if (!w) return false;
  memset(w, 0, 18);
  if (!ac3_entry && (oti == 0x67 || oti == 0x69 || oti == 0x6B || oti == 0xC0)) {
    switch (oti) {
      case 0x67:
        *name = u"Mpeg2 AAC";
        mt->SetSubtype(&kSubtypeMpeg2Aac);
        FillWave(w, 0xD36F, 2, 44100, 16);
        break;
      case 0x69:
        *name = u"Mpeg Audio";
        mt->SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
        FillWave(w, 0, 2, 44100, 16);
        break;
      case 0x6B:
        *name = u"MP3 Audio";
        mt->SetSubtype(&MEDIASUBTYPE_MP3);
        // The track's timescale serves as the sample rate here; the neighbouring cases use a fixed
        // 44100.
        FillWave(w, 0x0055, 2, t.timescale, 16);
        break;
      // Given the condition above the switch, only 0xC0 gets here.
      default:
        *name = u"AC3";
        mt->SetSubtype(&MEDIASUBTYPE_DOLBY_AC3);
        FillWave(w, 0, 2, 44100, 16);
        break;
    }
    return true;
  }
  *name = u"Dolby AC3";
  mt->SetSubtype(&MEDIASUBTYPE_DOLBY_AC3);
  mt->SetTemporalCompression(FALSE);
  FillWave(w, 0x2000, t.ac3.channels, t.timescale, 16);
  w->nBlockAlign = WORD(w->nChannels * 2);
  // The track keeps its rate in bits per second and this field is in bytes: 384000 becomes 48000.
  w->nAvgBytesPerSec = t.ac3.rate / 8;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Filter

CUnknown* CALLBACK CVelkMP4DemuxFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* f = new (std::nothrow) CVelkMP4DemuxFilter(pUnk, phr);
  if (!f) {
    if (phr) *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  // The constructor reports a failed input pin through phr alone, so a half-built filter is
  // deleted here and the caller gets null.
  if (phr && FAILED(*phr)) {
    delete f;
    return nullptr;
  }
  return f;
}

CVelkMP4DemuxFilter::CVelkMP4DemuxFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(u"Velkora MP4 Demultiplexer", pUnk, &m_filterLock, CLSID_VelkMP4Demux), m_thread(this) {
  HRESULT hr = S_OK;
  m_input.reset(new (std::nothrow) CDemuxInputPin(this, &m_filterLock, &hr));
  if (!m_input || FAILED(hr)) {
    if (phr) *phr = m_input ? hr : E_OUTOFMEMORY;
  }
}

// The stop flag is set before the wake so that the loop sees it when it wakes. Close waits for the
// thread to end, and must come before the pins and the reader are let go, since the loop uses
// both.
CVelkMP4DemuxFilter::~CVelkMP4DemuxFilter() {
  m_stop = true;
  m_wake.Set();
  m_thread.Close();
  m_outputs.clear();
  m_input.reset();
  if (m_reader) m_reader->Release();
}

STDMETHODIMP CVelkMP4DemuxFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// The page is built with the other property pages; its class id is named
// here already.
STDMETHODIMP CVelkMP4DemuxFilter::GetPages(CAUUID* pPages) {
  CAutoLock lock(&m_filterLock);
  return velk::GetSinglePage(pPages, CLSID_VelkMP4DemuxPropertyPage);
}

int CVelkMP4DemuxFilter::GetPinCount() { return 1 + int(m_outputs.size()); }

// Pin 0 is the input and pin n is m_outputs[n - 1]; an index outside that range gives null.
CBasePin* CVelkMP4DemuxFilter::GetPin(int n) {
  if (n == 0) return m_input.get();
  if (n > 0 && n <= int(m_outputs.size())) return m_outputs[size_t(n - 1)].get();
  return nullptr;
}

void CVelkMP4DemuxFilter::Log(const char* what, int track) {
  std::string s(what);
  if (track >= 0) s += " (track " + std::to_string(track) + ")";
  WriteLog(s);
}

void CVelkMP4DemuxFilter::ForOutputs(HRESULT (CDemuxOutputPin::*op)()) {
  for (auto& p : m_outputs) (p.get()->*op)();
}

// Takes a reference to the reader that lasts until ReleaseTracks or the destructor, because
// delivery goes on reading through it after connection. When this fails, the reader and any pins
// already made stay behind for the caller to clear with ReleaseTracks.
HRESULT CVelkMP4DemuxFilter::SetupFromReader(IAsyncReader* reader) {
  if (m_reader) m_reader->Release();
  m_reader = reader;
  m_reader->AddRef();
  ReaderSource src(reader);
  if (!BuildBoxTree(src, &m_movie, WriteLog)) return E_FAIL;
  return SetupTracks();
}

HRESULT CVelkMP4DemuxFilter::SetupTracks() {
  if (m_movie.tracks.empty()) return E_FAIL;
  // Must run before the pins are made, because TrackType and the buffer size below read t.video.
  SetupVideoFormats(&m_movie);
  m_outputs.clear();
  m_prefix.clear();
  // One pin is added for each track in the same order, and delivery relies on m_outputs[i]
  // belonging to m_movie.tracks[i]. A track that cannot be set up therefore fails the whole set-up
  // instead of being skipped.
  for (auto& t : m_movie.tracks) {
    CMediaType mt;
    const char16_t* name = u"";
    if (!TrackType(t, &mt, &name)) return E_FAIL;
    LONG size = kAudioBufferSize, count = kAudioBuffers;
    if (t.IsVideo()) {
      // 2 MiB for each 640 pixels of width, plus 2 MiB: width 1920 gives (3 + 1) * 2 MiB = 8 MiB
      // per buffer, and width 639 gives 2 MiB.
      size = LONG((t.video.width / 640) + 1) * 0x200000;
      count = kVideoBuffers;
    }
    if (t.IsAvc() && m_prefix.empty()) m_prefix = AvcParamSetPrefix(t);
    HRESULT hr = S_OK;
    std::unique_ptr<CDemuxOutputPin, PinDrop> pin(
        new (std::nothrow) CDemuxOutputPin(this, &m_filterLock, &hr, reinterpret_cast<LPCWSTR>(name), mt, size, count));
    if (!pin || FAILED(hr)) return E_FAIL;
    m_outputs.push_back(std::move(pin));
    // Makes existing pin enumerators out of date, so the graph lists the pins again.
    IncrementPinVersion();
  }
  CAutoLock lock(&m_streamLock);
  ResetCursors();
  return S_OK;
}

// Undoes SetupFromReader and copes with having no pins or no reader, as after a failed connection.
void CVelkMP4DemuxFilter::ReleaseTracks() {
  for (auto& p : m_outputs) {
    IPin* peer = p->GetConnected();
    if (peer && m_pGraph) {
      // The graph's Disconnect breaks only the side it is given, so both ends are passed. The peer
      // goes first: its pointer is borrowed, and our pin's reference to it lasts until our own
      // side is disconnected.
      m_pGraph->Disconnect(peer);
      m_pGraph->Disconnect(p.get());
    }
  }
  m_outputs.clear();
  IncrementPinVersion();
  m_movie = Mp4Movie();
  m_prefix.clear();
  if (m_reader) m_reader->Release();
  m_reader = nullptr;
  CAutoLock lock(&m_streamLock);
  // Comes after m_movie is emptied, so the per-track vectors shrink to nothing with it.
  ResetCursors();
}

// Puts each track back at its first sample and marks that sample as a discontinuity. The caller
// holds m_streamLock. Raising m_generation makes the loop discard a buffer it was waiting for when
// the cursors moved.
void CVelkMP4DemuxFilter::ResetCursors() {
  m_cursor.assign(m_movie.tracks.size(), 0);
  m_discontinuity.assign(m_movie.tracks.size(), true);
  m_firstSample = true;
  m_eosSent = false;
  m_timeBase = 0;
  m_position = 0;
  m_prefixAfterSeek = false;
  ++m_generation;
}

STDMETHODIMP CVelkMP4DemuxFilter::Pause() {
  CAutoLock lock(&m_filterLock);
  // Only the step from stopped starts the thread; pausing a running filter leaves the existing one
  // at work.
  if (m_State != State_Stopped) return CBaseFilter::Pause();
  HRESULT hr;
  {
    CAutoLock stream(&m_streamLock);
    // The base class activates the connected pins here, which gives them their queues and
    // committed allocators before the thread asks for buffers.
    hr = CBaseFilter::Pause();
    if (FAILED(hr)) return hr;
    // Has to be cleared before the thread is created, or the loop would end at once.
    m_stop = false;
  }
  if (!m_thread.Create()) {
    Log("the delivery thread cannot start");
    Stop();
    return E_FAIL;
  }
  return S_OK;
}

STDMETHODIMP CVelkMP4DemuxFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_filterLock);
  CAutoLock stream(&m_streamLock);
  const HRESULT hr = CBaseFilter::Run(tStart);
  m_wake.Set();
  return hr;
}

// Works in three steps: tell the loop to end, deactivate the pins to free it from a wait for a
// buffer, then wait for the thread. The cursors are reset last, so the next start plays from the
// beginning.
STDMETHODIMP CVelkMP4DemuxFilter::Stop() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Stopped) return S_OK;
  m_stop = true;
  m_wake.Set();
  {
    CAutoLock stream(&m_streamLock);
    for (int i = 0; i < GetPinCount(); ++i) {
      CBasePin* p = GetPin(i);
      // Deactivating an output pin decommits its allocator, which makes a blocked
      // GetDeliveryBuffer return with an error.
      if (p && p->IsConnected()) p->Inactive();
    }
  }
  // m_streamLock must be free again at this point: the loop may need it once more before it sees
  // m_stop, and waiting with it held would never end.
  m_thread.Close();
  CAutoLock stream(&m_streamLock);
  ResetCursors();
  m_State = State_Stopped;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Delivery

DWORD CVelkMP4DemuxFilter::DeliveryThread::ThreadProc() {
  m_filter->DeliveryLoop();
  return 0;
}

// Picks the connected track to deliver from next, or -1 when each is finished or unconnected.
// Earlier tracks in the file win unless a later one is at least kLead (100 ms) behind in decode
// time. With the first at 5000000, a second at 4200000 must wait, while one at 4000000 is taken.
// The caller holds m_streamLock.
int CVelkMP4DemuxFilter::ChooseTrack() {
  int best = -1;
  LONGLONG t0 = 0;
  for (size_t i = 0; i < m_movie.tracks.size(); ++i) {
    const DemuxTrack& t = m_movie.tracks[i];
    if (m_cursor[i] >= t.samples.size() || !m_outputs[i]->IsConnected()) continue;
    const LONGLONG d = t.Decode(t.samples[m_cursor[i]]);
    if (best < 0 || t0 >= d + kLead) {
      best = int(i);
      t0 = d;
    }
  }
  return best;
}

// Each round has two locked parts with an unlocked wait for a buffer between them. The choice made
// in the first part is checked again in the second before it is used.
void CVelkMP4DemuxFilter::DeliveryLoop() {
  while (!m_stop) {
    int track = -1;
    size_t index = 0;
    uint64_t generation = 0;
    {
      CAutoLock stream(&m_streamLock);
      if (m_stop) break;
      track = ChooseTrack();
      generation = m_generation;
      if (track < 0) {
        // The end is announced once; ResetCursors clears the flag, so a seek back leads to a new
        // end of stream.
        if (!m_eosSent) {
          m_eosSent = true;
          ForOutputs(&CDemuxOutputPin::DeliverEndOfStream);
        }
      } else {
        index = m_cursor[size_t(track)];
        if (m_firstSample) {
          // Fragment times run from 0; an ordinary file starts at its
          // first sample.
          const DemuxTrack& t = m_movie.tracks[size_t(track)];
          m_timeBase = m_movie.fragmented ? 0 : t.Start(t.samples[index]);
          m_firstSample = false;
        }
      }
    }
    if (track < 0) {
      // A Set made between releasing the lock and this wait is not lost, since the event stays
      // signalled until a wait takes it.
      m_wake.Wait();  // until a seek or a stop gives more to do
      continue;
    }
    CDemuxOutputPin* pin = m_outputs[size_t(track)].get();
    IMediaSample* ms = nullptr;
    if (FAILED(pin->GetDeliveryBuffer(&ms, nullptr, nullptr, 0)) || !ms) {
      // Without the short wait, an allocator that keeps refusing would make this loop spin; a stop
      // or a seek ends the wait early.
      if (!m_stop) m_wake.Wait(10);
      continue;
    }
    // The lock is taken once the buffer is had: while downstream holds
    // every buffer, Stop and SetPositions must still get it.
    CAutoLock stream(&m_streamLock);
    // A new generation means that track and index belong to the old position, so the buffer goes
    // back unused and the cursor set by the seek is left alone.
    if (m_stop || generation != m_generation) {
      ms->Release();
      continue;
    }
    // Moves on before the sample is prepared, so one that gets dropped is passed over and not
    // tried again without end.
    ++m_cursor[size_t(track)];
    if (PrepareSample(track, index, ms)) pin->Deliver(ms);
    ms->Release();
  }
}

// Lays out the buffer as an optional parameter-set prefix followed by the sample in start-code
// form, then sets its length, flags and times. The caller holds m_streamLock. A dropped sample
// leaves the discontinuity and after-seek flags set, so they apply to the next one that succeeds.
bool CVelkMP4DemuxFilter::PrepareSample(int ti, size_t index, IMediaSample* ms) {
  DemuxTrack& t = m_movie.tracks[size_t(ti)];
  const Sample& s = t.samples[index];
  BYTE* data = nullptr;
  if (FAILED(ms->GetPointer(&data)) || !data) return false;
  const size_t capacity = size_t(std::max<LONG>(ms->GetSize(), 0));
  // The parameter sets go before each AVC sync sample, except in minor_version_2 files, where they
  // are sent only with the first one delivered after a seek.
  const bool prefix = t.IsAvc() && s.sync && (!m_movie.minor_version_2 || m_prefixAfterSeek) && !m_prefix.empty();
  const size_t head = prefix ? m_prefix.size() : 0;
  if (head + s.size > capacity) {
    Log("sample larger than its buffer dropped", ti);
    return false;
  }
  if (head) memcpy(data, m_prefix.data(), head);
  if (!m_reader || (s.size && m_reader->SyncRead(s.offset, LONG(s.size), data + head) != S_OK)) {
    Log("sample past the end of the file or unreadable dropped", ti);
    return false;
  }
  int64_t length = s.size;
  const int ls = int(t.nal_length_size_minus1) + 1;
  // Must look at the bytes before they are rewritten. The answer is kept for the track, so only
  // its first sample read is examined.
  if (t.IsHevc() && t.hevc_framing == HevcFraming::kUndecided)
    t.hevc_framing = DecideHevcFraming(data + head, s.size, ls);
  if (t.IsHevc() && t.hevc_framing == HevcFraming::kStartCodes) {
    // A 3-byte start code and an access unit delimiter lead: dropped.
    if (length >= 6 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0x46) {
      memmove(data, data + 6, size_t(length - 6));
      length -= 6;
    }
  } else if (t.IsVideo()) {
    // Works in place behind the prefix, so only the room left after it is offered; short length
    // fields can make the sample grow.
    length = RewriteToAnnexB(data + head, s.size, capacity - head, ls, &m_scratch);
    if (length < 0) {
      Log("sample with damaged NAL lengths or too large dropped", ti);
      return false;
    }
  }
  length += int64_t(head);
  if (prefix) m_prefixAfterSeek = false;
  ms->SetActualDataLength(LONG(length));
  ms->SetSyncPoint(s.sync ? TRUE : FALSE);
  ms->SetDiscontinuity(m_discontinuity[size_t(ti)] ? TRUE : FALSE);
  m_discontinuity[size_t(ti)] = false;
  // Times go out relative to the time base: a start of 12000000 with a base of 10000000 is sent as
  // 2000000. m_position below keeps the absolute time for the seeking interface.
  REFERENCE_TIME start = t.Start(s) - m_timeBase;
  REFERENCE_TIME stop = t.Stop(s) - m_timeBase;
  ms->SetTime(&start, &stop);
  ms->SetPreroll(FALSE);
  m_position = t.Start(s);
  return true;
}

// ---------------------------------------------------------------------------
// Seeking

LONGLONG CVelkMP4DemuxFilter::Duration() {
  LONGLONG d = 0;
  for (const auto& t : m_movie.tracks) d = std::max<LONGLONG>(d, t.Duration100(m_movie.fragmented));
  return d;
}

// Moves the cursors to a sync sample of one leading track, the first video track or else the first
// audio track, and lines the others up with it. The caller holds m_streamLock.
void CVelkMP4DemuxFilter::SeekTo(LONGLONG target) {
  const auto& tracks = m_movie.tracks;
  int seek = -1;
  for (size_t i = 0; i < tracks.size() && seek < 0; ++i) {
    if (tracks[i].handler_type == Fourcc("vide") || tracks[i].IsVideo()) seek = int(i);
  }
  for (size_t i = 0; i < tracks.size() && seek < 0; ++i) {
    if (tracks[i].handler_type == Fourcc("soun") || tracks[i].IsAudio()) seek = int(i);
  }
  // Sizes the cursors and raises the generation first; with no track to seek on, playback is left
  // at the beginning.
  ResetCursors();
  if (seek < 0) return;
  const DemuxTrack& st = tracks[size_t(seek)];
  // Ordinary files land on the first sync sample at or after the target;
  // fragmented ones on the last at or before it.
  size_t found = st.samples.size();
  for (size_t k = 0; k < st.samples.size(); ++k) {
    if (!st.samples[k].sync) continue;
    const LONGLONG c = st.Start(st.samples[k]);
    if (m_movie.fragmented) {
      // With sync samples at 2 s and 4 s and a target of 3 s, a fragmented file lands on 2 s and
      // an ordinary one on 4 s. The second test accepts the first sync sample even when it is
      // already past the target.
      if (c <= target || found == st.samples.size()) found = k;
      if (c > target) break;
    } else if (c >= target) {
      found = k;
      break;
    }
  }
  if (found == st.samples.size()) {
    // No sync sample qualifies, for example past the last one in an ordinary file, so each track
    // is put at its end and the loop announces the end of stream.
    for (size_t i = 0; i < tracks.size(); ++i) m_cursor[i] = tracks[i].samples.size();
    return;
  }
  const LONGLONG c = st.Start(st.samples[found]);
  for (size_t i = 0; i < tracks.size(); ++i) {
    const DemuxTrack& t = tracks[i];
    size_t k = 0;
    if (int(i) == seek) {
      k = found;
    } else {
      while (k < t.samples.size() && (t.Start(t.samples[k]) < c || (t.IsVideo() && !t.samples[k].sync))) ++k;
    }
    m_cursor[i] = k;
  }
  // Keeps the loop from replacing the time base with its first sample. With the base at c, the
  // landing sample goes out at time 0.
  m_firstSample = false;
  m_timeBase = c;
  m_position = c;
  m_prefixAfterSeek = true;
}

// Holds m_streamLock throughout, so no sample is delivered between the flush and the new cursors.
// DurationField takes the same lock again, which works because a critical section can be entered
// repeatedly by its owner.
void CVelkMP4DemuxFilter::SetPositionsFrom(CDemuxOutputPin* pin, LONGLONG target) {
  CAutoLock stream(&m_streamLock);
  const LONGLONG duration = pin->DurationField();
  if (target < duration) {
    // The queues are flushed before the cursors move, so samples from the old position are thrown
    // away and nothing new is thrown away with them.
    ForOutputs(&CDemuxOutputPin::DeliverBeginFlush);
    SeekTo(std::max<LONGLONG>(target, 0));
    ForOutputs(&CDemuxOutputPin::DeliverEndFlush);
  } else {
    ResetCursors();
    for (size_t i = 0; i < m_movie.tracks.size(); ++i) m_cursor[i] = m_movie.tracks[i].samples.size();
    // Set after ResetCursors, which clears it; the end is announced right here and the loop must
    // not repeat it.
    m_eosSent = true;
    ForOutputs(&CDemuxOutputPin::DeliverEndOfStream);
    NotifyEvent(EC_COMPLETE, S_OK, LONG_PTR(static_cast<IBaseFilter*>(this)));
  }
  m_wake.Set();
}

// ---------------------------------------------------------------------------
// Input pin

CDemuxInputPin::CDemuxInputPin(CVelkMP4DemuxFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(u"CDemuxInputPin", filter, lock, phr, u"Input"), m_filter(filter) {}

// Judges only the major type, with GUID_NULL taken as unspecified. Whether the stream is an MP4
// file is found out by the parser in CompleteConnect.
HRESULT CDemuxInputPin::CheckMediaType(const CMediaType* pmt) {
  return (pmt->majortype == MEDIATYPE_Stream || pmt->majortype == GUID_NULL) ? S_OK : S_FALSE;
}

// Only tests that the upstream pin offers IAsyncReader, without which nothing can be pulled;
// CompleteConnect asks for the interface again and uses it.
HRESULT CDemuxInputPin::CheckConnect(IPin* pPin) {
  IAsyncReader* reader = nullptr;
  const HRESULT hr = pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
  if (FAILED(hr)) return hr;
  reader->Release();
  return CBaseInputPin::CheckConnect(pPin);
}

// Parses the file while connecting, so a file without playable tracks refuses the connection and
// leaves no pins behind.
HRESULT CDemuxInputPin::CompleteConnect(IPin* pPin) {
  IAsyncReader* reader = nullptr;
  HRESULT hr = pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
  if (FAILED(hr)) return hr;
  hr = m_filter->SetupFromReader(reader);
  reader->Release();
  if (FAILED(hr)) {
    m_filter->ReleaseTracks();
    return hr;
  }
  return CBaseInputPin::CompleteConnect(pPin);
}

HRESULT CDemuxInputPin::BreakConnect() {
  m_filter->ReleaseTracks();
  return CBaseInputPin::BreakConnect();
}

STDMETHODIMP CDemuxInputPin::Receive(IMediaSample* pSample) { return CBaseInputPin::Receive(pSample); }

STDMETHODIMP CDemuxInputPin::EndOfStream() {
  if (CheckStreaming() == S_OK) m_filter->ForOutputs(&CDemuxOutputPin::DeliverEndOfStream);
  return S_OK;
}

STDMETHODIMP CDemuxInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  // A repeated call is not passed on, so the output pins see one begin for each end.
  if (m_bFlushing) return S_OK;
  m_filter->ForOutputs(&CDemuxOutputPin::DeliverBeginFlush);
  return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CDemuxInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (!m_bFlushing) return S_OK;
  m_filter->ForOutputs(&CDemuxOutputPin::DeliverEndFlush);
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP CDemuxInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  for (auto& p : m_filter->m_outputs) p->DeliverNewSegment(tStart, tStop, dRate);
  return CBaseInputPin::NewSegment(tStart, tStop, dRate);
}

// ---------------------------------------------------------------------------
// Output pin

CDemuxOutputPin::CDemuxOutputPin(CVelkMP4DemuxFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
                                 const CMediaType& mt, LONG buffer_size, LONG buffer_count)
    : CBaseOutputPin(u"CDemuxOutputPin", filter, lock, phr, name),
      m_filter(filter),
      m_type(mt),
      m_bufferSize(buffer_size),
      m_bufferCount(buffer_count) {}

CDemuxOutputPin::~CDemuxOutputPin() = default;

STDMETHODIMP_(ULONG) CDemuxOutputPin::NonDelegatingAddRef() {
  m_filter->AddRef();
  return ULONG(InterlockedIncrement(&m_refs));
}

// The filter pointer is copied first because the member is gone after delete. The filter is
// released last, as that may destroy it.
STDMETHODIMP_(ULONG) CDemuxOutputPin::NonDelegatingRelease() {
  CVelkMP4DemuxFilter* filter = m_filter;
  const LONG n = InterlockedDecrement(&m_refs);
  if (n == 0) delete this;
  filter->Release();
  return ULONG(n);
}

// Gives up the count of 1 the pin was created with. That one was never matched by a reference on
// the filter, as it would have kept the filter alive through its own pin, so the filter is not
// released here.
void CDemuxOutputPin::Drop() {
  if (InterlockedDecrement(&m_refs) == 0) delete this;
}

STDMETHODIMP CDemuxOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CDemuxOutputPin::CheckMediaType(const CMediaType*) { return S_OK; }

HRESULT CDemuxOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  CAutoLock lock(m_pLock);
  // One type is offered, and only while the input is connected.
  if (iPosition != 0 || !m_filter->m_input->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  *pMediaType = m_type;
  return S_OK;
}

HRESULT CDemuxOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  ALLOCATOR_PROPERTIES want = *pRequest, got = {};
  want.cBuffers = m_bufferCount;
  want.cbBuffer = m_bufferSize;
  if (want.cbAlign <= 0) want.cbAlign = 1;
  const HRESULT hr = pAlloc->SetProperties(&want, &got);
  if (FAILED(hr)) return hr;
  // An allocator may grant less than was asked. That is refused, because PrepareSample drops
  // samples that do not fit their buffer.
  if (got.cBuffers < m_bufferCount || got.cbBuffer < m_bufferSize) return E_INVALIDARG;
  return S_OK;
}

HRESULT CDemuxOutputPin::Active() {
  if (!IsConnected()) return S_OK;
  if (!m_queue) {
    HRESULT hr = S_OK;
    // The queue sends from a thread of its own, one sample per batch, so a slow decoder on this
    // pin does not directly hold up the delivery thread.
    m_queue.reset(new (std::nothrow) COutputQueue(m_Connected, &hr, FALSE, TRUE, 1, FALSE, 20));
    if (!m_queue) return E_OUTOFMEMORY;
    if (FAILED(hr)) {
      m_queue.reset();
      return hr;
    }
  }
  CBaseOutputPin::Active();
  return S_OK;
}

HRESULT CDemuxOutputPin::Inactive() {
  // Ends the queue's thread and frees the samples waiting in it before the base class decommits
  // the allocator.
  m_queue.reset();
  CBaseOutputPin::Inactive();
  return S_OK;
}

HRESULT CDemuxOutputPin::Deliver(IMediaSample* pSample) {
  if (!m_queue) return S_OK;
  REFERENCE_TIME start = 0, stop = 0;
  if (SUCCEEDED(pSample->GetTime(&start, &stop))) {
    // At rate 2 a start of 20000000 becomes 10000000. The stop time set by PrepareSample is
    // replaced with start + 1.
    start = REFERENCE_TIME(double(start) / m_rate.load());
    stop = start + 1;
    pSample->SetTime(&start, &stop);
  }
  // The queue releases each sample it receives, so it gets a reference of its own; the delivery
  // loop releases the other.
  pSample->AddRef();
  return m_queue->Receive(pSample);
}

// Goes through the queue like the samples, so the end arrives downstream after those already
// waiting.
HRESULT CDemuxOutputPin::DeliverEndOfStream() {
  if (m_queue) m_queue->EOS();
  return S_OK;
}

HRESULT CDemuxOutputPin::DeliverBeginFlush() {
  if (m_queue) m_queue->BeginFlush();
  return S_OK;
}

HRESULT CDemuxOutputPin::DeliverEndFlush() {
  if (m_queue) m_queue->EndFlush();
  return S_OK;
}

HRESULT CDemuxOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (m_queue) m_queue->NewSegment(tStart, tStop, dRate);
  return S_OK;
}

STDMETHODIMP CDemuxOutputPin::GetCapabilities(DWORD* pCapabilities) {
  CheckPointer(pCapabilities, E_POINTER);
  *pCapabilities = 0x3F;
  return S_OK;
}

STDMETHODIMP CDemuxOutputPin::CheckCapabilities(DWORD*) { return S_OK; }

STDMETHODIMP CDemuxOutputPin::IsFormatSupported(const GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP CDemuxOutputPin::QueryPreferredFormat(GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CDemuxOutputPin::GetTimeFormat(GUID* pFormat) { return QueryPreferredFormat(pFormat); }

STDMETHODIMP CDemuxOutputPin::IsUsingTimeFormat(const GUID* pFormat) { return IsFormatSupported(pFormat); }

STDMETHODIMP CDemuxOutputPin::SetTimeFormat(const GUID* pFormat) {
  CheckPointer(pFormat, E_POINTER);
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

LONGLONG CDemuxOutputPin::DurationField() {
  CAutoLock stream(&m_filter->m_streamLock);
  m_duration = m_filter->Duration();
  return m_duration;
}

STDMETHODIMP CDemuxOutputPin::GetDuration(LONGLONG* pDuration) {
  CheckPointer(pDuration, E_POINTER);
  *pDuration = DurationField();
  return S_OK;
}

// The duration serves as the stop position, as SetPositions ignores any stop it is given.
STDMETHODIMP CDemuxOutputPin::GetStopPosition(LONGLONG* pStop) { return GetDuration(pStop); }

// Reports the start of the last sample prepared, or the landing point after a seek, in file time
// and not divided by the rate.
STDMETHODIMP CDemuxOutputPin::GetCurrentPosition(LONGLONG* pCurrent) {
  CheckPointer(pCurrent, E_POINTER);
  CAutoLock stream(&m_filter->m_streamLock);
  *pCurrent = m_filter->m_position;
  return S_OK;
}

STDMETHODIMP CDemuxOutputPin::ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) { return S_OK; }

STDMETHODIMP CDemuxOutputPin::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG*, DWORD) {
  // A call that does not position the current time succeeds without a flush.
  if (!pCurrent || (dwCurrentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_NoPositioning) return S_OK;
  m_filter->SetPositionsFrom(this, *pCurrent);
  return S_OK;
}

STDMETHODIMP CDemuxOutputPin::GetPositions(LONGLONG* pCurrent, LONGLONG*) {
  if (pCurrent) return GetCurrentPosition(pCurrent);
  return S_OK;
}

STDMETHODIMP CDemuxOutputPin::GetAvailable(LONGLONG*, LONGLONG*) { return S_OK; }

STDMETHODIMP CDemuxOutputPin::SetRate(double dRate) {
  // Zero, negative and NaN rates all become 1.0, which keeps the division in Deliver defined.
  m_rate = dRate > 0 ? dRate : 1.0;
  return S_OK;
}

STDMETHODIMP CDemuxOutputPin::GetRate(double* pdRate) {
  CheckPointer(pdRate, E_POINTER);
  *pdRate = m_rate.load();
  return S_OK;
}

STDMETHODIMP CDemuxOutputPin::GetPreroll(LONGLONG* pllPreroll) {
  CheckPointer(pllPreroll, E_POINTER);
  *pllPreroll = 0;
  return S_OK;
}

}  // namespace vlqmp4dmx
