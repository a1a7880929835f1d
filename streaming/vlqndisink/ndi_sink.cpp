/*
 * Takes YUY2 pictures and 16-bit PCM from two input pins and sends them through one NDI send
 * instance. Connecting a pin stores its format in the filter; Run then has BuildSender create the
 * instance and size a buffer and frame descriptor for each connected stream. From then on Receive
 * passes samples to SendVideo or SendAudio, which convert into those buffers and send on the
 * calling thread. The filter lock covers names and building, while a separate lock per stream
 * keeps a rebuild from moving a buffer that a send is using.
 */
#include "ndi_sink.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dvdmedia.h"
#include "mmreg.h"

namespace vlqndisink {

namespace {

// Seconds of audio in one send: longer samples go in pieces.
constexpr DWORD kPieceSeconds = 1;

// The two-call getter: S_FALSE and length 0 with nothing stored; a null
// buffer gets the length with the terminator; a buffer gets at most that.
HRESULT GiveText(bool stored, const std::string& text, char* buffer, DWORD* length) {
  if (!length) return E_POINTER;
  if (!stored) {
    *length = 0;
    return S_FALSE;
  }
  // The terminator counts, so a stored "abc" needs 4 and a stored empty text needs 1.
  const DWORD need = DWORD(text.size() + 1);
  if (!buffer) {
    *length = need;
    return S_OK;
  }
  memcpy(buffer, text.c_str(), std::min(*length, need));
  return S_OK;
}

HRESULT TakeText(const char* text, std::string& out, bool& stored) {
  if (!text) {
    out.clear();
    stored = false;
    return S_OK;
  }
  try {
    // If assign throws, the string keeps its old text and the flag is untouched, so a failed set
    // leaves the earlier value in force.
    out.assign(text);  // the same length keeps the block
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  stored = true;
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pins

CVelkNDINetworkInputPin::CVelkNDINetworkInputPin(CVelkNDINetworkSinkFilter* filter, CCritSec* lock, HRESULT* phr,
                                                 LPCWSTR name, int index)
    : CBaseInputPin(u"NDI input pin", filter, lock, phr, name), m_pFilter(filter), m_index(index) {}

// Pin 0 is judged by type and subtype alone; its format block is read in CompleteConnect. For
// audio, the length test has to come before the cast, since the fields are read straight from the
// block. Refusing zero channels and zero rates here matters later, as SendAudio divides by both.
HRESULT CVelkNDINetworkInputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (m_index == 0)
    return *pmt->Type() == MEDIATYPE_Video && *pmt->Subtype() == MEDIASUBTYPE_YUY2 ? S_OK : E_FAIL;
  if (*pmt->Type() != MEDIATYPE_Audio || *pmt->Subtype() != MEDIASUBTYPE_PCM || *pmt->FormatType() != FORMAT_WaveFormatEx)
    return E_FAIL;
  // The runtime converts 16-bit samples only.
  if (pmt->FormatLength() < sizeof(WAVEFORMATEX)) return E_FAIL;
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(pmt->Format());
  return wf->wBitsPerSample == 16 && wf->nChannels > 0 && wf->nSamplesPerSec > 0 ? S_OK : E_FAIL;
}

HRESULT CVelkNDINetworkInputPin::CompleteConnect(IPin* pin) {
  if (m_index == 0) {
    VideoFormat f;
    if (m_mt.FormatType() && *m_mt.FormatType() == FORMAT_VideoInfo && m_mt.FormatLength() >= sizeof(VIDEOINFOHEADER)) {
      const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.Format());
      // The height is negative for top-down pictures, so the sign is dropped. The rate is in
      // frames per 100 seconds: a duration of 400000 units of 100 ns gives 1000000000 / 400000 =
      // 2500, which is 25 frames per second.
      f.width = DWORD(std::abs(vih->bmiHeader.biWidth));
      f.height = DWORD(std::abs(vih->bmiHeader.biHeight));
      // A frame duration of 0 keeps 29.97.
      f.rate100 = vih->AvgTimePerFrame > 0 ? DWORD(1000000000LL / vih->AvgTimePerFrame) : 2997;
    }
    m_pFilter->SetVideoFormat(f);
  } else if (m_mt.FormatLength() >= sizeof(WAVEFORMATEX)) {
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(m_mt.Format());
    m_pFilter->SetAudioFormat(AudioFormat{wf->nSamplesPerSec, wf->nChannels, wf->wBitsPerSample});
  }
  return CBaseInputPin::CompleteConnect(pin);
}

STDMETHODIMP CVelkNDINetworkInputPin::Receive(IMediaSample* sample) {
  if (sample) {
    BYTE* data = nullptr;
    const long length = sample->GetActualDataLength();
    if (length > 0 && SUCCEEDED(sample->GetPointer(&data)) && data) {
      REFERENCE_TIME start = 0, stop = 0;
      // A sample without a time stamp gets the marker that asks the NDI runtime to make up the
      // timecode. Otherwise the start time goes through unchanged, because both sides count in
      // units of 100 ns.
      if (FAILED(sample->GetTime(&start, &stop))) start = NDIlib_send_timecode_synthesize;
      if (m_index == 0)
        m_pFilter->SendVideo(data, length, start);
      else
        m_pFilter->SendAudio(data, length, start);
    }
  }
  return CBaseInputPin::Receive(sample);
}

// ---------------------------------------------------------------------------
// Filter

CUnknown* CALLBACK CVelkNDINetworkSinkFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) CVelkNDINetworkSinkFilter(outer, phr);
  if (!filter) {
    if (phr) *phr = E_OUTOFMEMORY;
  } else if (phr && FAILED(*phr)) {
    // A constructor cannot return an error, so a failed pin shows up in phr and the half-built
    // filter is deleted here.
    delete filter;
    return nullptr;
  }
  return filter;
}

CVelkNDINetworkSinkFilter::CVelkNDINetworkSinkFilter(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter(u"Velkora NDI Network Sink Filter", outer, &m_Lock, CLSID_VelkNdiStreamingFilter) {
  // Both pins report into this local result, and phr is written on failure only, so an error
  // already in it is not replaced by success.
  HRESULT hr = S_OK;
  m_pVideoPin.reset(new (std::nothrow) CVelkNDINetworkInputPin(this, &m_Lock, &hr, u"VideoIn", 0));
  m_pAudioPin.reset(new (std::nothrow) CVelkNDINetworkInputPin(this, &m_Lock, &hr, u"AudioIn", 1));
  if (!m_pVideoPin || !m_pAudioPin) hr = E_OUTOFMEMORY;
  if (phr && FAILED(hr)) *phr = hr;
}

CVelkNDINetworkSinkFilter::~CVelkNDINetworkSinkFilter() {
  if (m_sender) {
    // The instance goes before the runtime it belongs to. The frame buffers live in the sender
    // record, which is freed after this body and so outlasts the instance.
    if (m_sender->instance) NDIlib_send_destroy(m_sender->instance);
    if (m_initialized) NDIlib_destroy();
  }
}

STDMETHODIMP CVelkNDINetworkSinkFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IVelkNDINetworkSink) return GetInterface(static_cast<IVelkNDINetworkSink*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// The numbers match each pin's m_index and the count of 2 from GetPinCount; any other number gives
// null.
CBasePin* CVelkNDINetworkSinkFilter::GetPin(int n) {
  if (n == 0) return m_pVideoPin.get();
  if (n == 1) return m_pAudioPin.get();
  return nullptr;
}

STDMETHODIMP CVelkNDINetworkSinkFilter::SetSourceName(const char* name) {
  CAutoLock lock(&m_Lock);
  return TakeText(name, m_name, m_hasName);
}

STDMETHODIMP CVelkNDINetworkSinkFilter::GetSourceName(char* buffer, DWORD* length) {
  CAutoLock lock(&m_Lock);
  return GiveText(m_hasName, m_name, buffer, length);
}

STDMETHODIMP CVelkNDINetworkSinkFilter::SetGroups(const char* groups) {
  CAutoLock lock(&m_Lock);
  return TakeText(groups, m_groups, m_hasGroups);
}

STDMETHODIMP CVelkNDINetworkSinkFilter::GetGroups(char* buffer, DWORD* length) {
  CAutoLock lock(&m_Lock);
  return GiveText(m_hasGroups, m_groups, buffer, length);
}

// Under the filter lock.
HRESULT CVelkNDINetworkSinkFilter::BuildSender() {
  if (!m_sender) {
    m_sender.reset(new (std::nothrow) SenderRecord());
    if (!m_sender) return E_OUTOFMEMORY;
  }
  SenderRecord& s = *m_sender;
  try {
    // The texts are refreshed at each Run, but the runtime reads them only when the instance is
    // created below. A name set after that does not rename the live source.
    s.name = m_name, s.hasName = m_hasName;
    s.groups = m_groups, s.hasGroups = m_hasGroups;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (!s.instance) {
    // The flag outlives a failed NDIlib_send_create, so the next Run retries the creation without
    // initialising twice, and the destructor's single NDIlib_destroy stays paired.
    if (!m_initialized) {
      if (!NDIlib_initialize()) return E_FAIL;
      m_initialized = true;
    }
    // Null leaves the name or the groups to the runtime's defaults. The two ones turn on clocking
    // for video and audio, so a send call may block to hold the stream to its rate.
    NDIlib_send_create_t create = {s.hasName ? s.name.c_str() : nullptr, s.hasGroups ? s.groups.c_str() : nullptr, 1,
                                   1};
    s.instance = NDIlib_send_create(&create);
    if (!s.instance) return E_FAIL;
  }

  {
    // Waits for a send in progress, since the assign below may move the buffer it reads.
    CAutoLock video(&m_videoLock);
    // A zero size, the default of VideoFormat, keeps video off, and SendVideo then drops its
    // samples.
    const bool want = m_pVideoPin->IsConnected() && m_videoFormat.width > 0 && m_videoFormat.height > 0;
    if (!want) {
      s.hasVideo = false;
    } else if (!s.hasVideo || !(s.videoFormat == m_videoFormat)) {
      // Cleared before the allocation, so running out of memory leaves the stream off and not
      // pointing at a stale buffer. An unchanged format skips this branch and keeps the buffer
      // across runs.
      s.hasVideo = false;
      try {
        // Both YUY2 and UYVY take two bytes per pixel: 1920 x 1080 needs 4147200 bytes.
        s.videoBuffer.assign(size_t(m_videoFormat.width) * m_videoFormat.height * 2, 0);
      } catch (const std::bad_alloc&) {
        s.videoBuffer.clear();
        return E_OUTOFMEMORY;
      }
      s.videoFormat = m_videoFormat;
      NDIlib_video_frame_t& v = s.video;
      v = NDIlib_video_frame_t{};
      v.xres = int(m_videoFormat.width);
      v.yres = int(m_videoFormat.height);
      v.FourCC = NDIlib_FourCC_type_UYVY;
      v.frame_rate_N = int(m_videoFormat.rate100);
      v.frame_rate_D = 100;
      v.picture_aspect_ratio = float(m_videoFormat.width) / float(m_videoFormat.height);
      v.frame_format_type = NDIlib_frame_format_type_progressive;
      v.timecode = NDIlib_send_timecode_synthesize;
      v.p_data = s.videoBuffer.data();
      v.line_stride_in_bytes = int(m_videoFormat.width * 2);
      s.hasVideo = true;
    }
  }
  {
    CAutoLock audio(&m_audioLock);
    const bool want = m_pAudioPin->IsConnected() && m_audioFormat.rate > 0 && m_audioFormat.channels > 0;
    if (!want) {
      s.hasAudio = false;
    } else if (!s.hasAudio || !(s.audioFormat == m_audioFormat)) {
      s.hasAudio = false;
      try {
        // Room for one piece of float samples: 48000 Hz stereo takes 96000 floats. SendAudio
        // relies on this size when it limits its pieces.
        s.audioBuffer.assign(size_t(m_audioFormat.rate) * m_audioFormat.channels * kPieceSeconds, 0.0f);
      } catch (const std::bad_alloc&) {
        s.audioBuffer.clear();
        return E_OUTOFMEMORY;
      }
      s.audioFormat = m_audioFormat;
      s.audio = NDIlib_audio_frame_t{};
      s.audio.sample_rate = int(m_audioFormat.rate);
      s.audio.no_channels = int(m_audioFormat.channels);
      s.audio.timecode = NDIlib_send_timecode_synthesize;
      s.audio.p_data = s.audioBuffer.data();
      s.interleaved = NDIlib_audio_frame_interleaved_16s_t{};
      s.interleaved.sample_rate = int(m_audioFormat.rate);
      s.interleaved.no_channels = int(m_audioFormat.channels);
      s.interleaved.reference_level = 0;
      s.hasAudio = true;
    }
  }
  return S_OK;
}

// The sender is built before the base class changes state, so a failure leaves the filter's state
// as it was. Whatever the cause, the caller sees E_FAIL.
STDMETHODIMP CVelkNDINetworkSinkFilter::Run(REFERENCE_TIME start) {
  CAutoLock lock(&m_Lock);
  if (FAILED(BuildSender())) return E_FAIL;
  return CBaseFilter::Run(start);
}

void CVelkNDINetworkSinkFilter::SendVideo(const BYTE* data, long length, REFERENCE_TIME time) {
  CAutoLock lock(&m_videoLock);
  if (!m_sender || !m_sender->instance || !m_sender->hasVideo) return;  // nothing before the first Run
  SenderRecord& s = *m_sender;
  s.video.timecode = time;
  // At most one frame; YUY2 (Y0 U Y1 V) to UYVY (U Y0 V Y1).
  const size_t words = std::min(size_t(length), s.videoBuffer.size()) / 2;
  uint8_t* out = s.videoBuffer.data();
  // Each pair of bytes is swapped: 10 80 20 90 becomes 80 10 90 20. An odd last byte is ignored.
  for (size_t i = 0; i < words; ++i) {
    out[2 * i] = data[2 * i + 1];
    out[2 * i + 1] = data[2 * i];
  }
  NDIlib_send_send_video(s.instance, &s.video);
}

void CVelkNDINetworkSinkFilter::SendAudio(const BYTE* data, long length, REFERENCE_TIME time) {
  CAutoLock lock(&m_audioLock);
  if (!m_sender || !m_sender->instance || !m_sender->hasAudio) return;
  SenderRecord& s = *m_sender;
  const size_t channels = s.audioFormat.channels;
  const size_t frameBytes = 2 * channels;
  // Rounds down, so an incomplete last frame is left out. The divisor is not zero, because
  // hasAudio is set only with at least one channel.
  size_t frames = size_t(length) / frameBytes;
  const size_t piece = s.audioFormat.rate * kPieceSeconds;
  const int16_t* in = reinterpret_cast<const int16_t*>(data);
  size_t done = 0;
  // A sample over a second goes in one-second pieces.
  while (frames > 0) {
    const size_t n = std::min(frames, piece);
    const bool timed = time != NDIlib_send_timecode_synthesize;
    // Later pieces are moved on by the frames already sent. At 48000 Hz, 120000 frames go as
    // 48000, 48000 and 24000, at 0, 10000000 and 20000000 units past the start. The synthesize
    // marker must stay as it is, or it would become an ordinary time.
    const int64_t at = timed ? time + int64_t(done * 10000000 / s.audioFormat.rate) : time;
    s.interleaved.no_samples = int(n);
    s.interleaved.timecode = at;
    s.interleaved.p_data = const_cast<int16_t*>(in + done * channels);
    s.audio.no_samples = int(n);
    s.audio.timecode = at;
    // The channels lie one after another, 4 bytes a sample, packed to this piece's length: with
    // 24000 frames the second channel starts at byte 96000. It must be set before the conversion,
    // which writes by it.
    s.audio.channel_stride_in_bytes = int(n * 4);
    NDIlib_util_audio_from_interleaved_16s(&s.interleaved, &s.audio);
    NDIlib_send_send_audio(s.instance, &s.audio);
    done += n;
    frames -= n;
  }
}

}  // namespace vlqndisink
