/*
 * Decodes AAC from a DirectShow input pin into interleaved 16-bit PCM. While pins connect, the
 * input type yields a rate, a channel count and the decoder configuration, and one matching PCM
 * type is offered. While streaming, ReceiveMedia cuts samples into ADTS frames or passes them on
 * whole, and DeliverFrame converts decoded frames through a resampler kept between calls. The
 * output type, buffer size and resampler all depend on m_rate and m_channels, which SetMediaType
 * sets and FollowStreamFormat may change at the first frame.
 */
#include "aac_decoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstring>
#include <new>

#include "mmreg.h"

namespace velkaacdec {

namespace {

// Without a format in the input type the output starts as 48 kHz stereo
// and follows the first frame.
constexpr DWORD kDefaultRate = 48000;
constexpr WORD kDefaultChannels = 2;
constexpr WORD kMaxChannels = 8;
// Samples per channel one output buffer holds (HE-AAC frames are 2048).
constexpr LONG kBufferSamples = 8192;

const DWORD kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// Reads big-endian bit fields, highest bit first, from memory it does not own. A read that would
// pass the end fails without moving the position or writing the result.
class BitReader {
 public:
  BitReader(const uint8_t* p, size_t n) : m_p(p), m_bits(n * 8) {}
  // False once the data ran out.
  bool Read(int count, uint32_t* v) {
    if (m_pos + size_t(count) > m_bits) return false;
    uint32_t r = 0;
    for (int i = 0; i < count; i++, m_pos++) r = (r << 1) | ((m_p[m_pos >> 3] >> (7 - (m_pos & 7))) & 1);
    *v = r;
    return true;
  }

 private:
  const uint8_t* m_p;
  size_t m_bits;
  size_t m_pos = 0;
};

bool ReadRate(BitReader* br, DWORD* pRate) {
  uint32_t index = 0;
  if (!br->Read(4, &index)) return false;
  // Index 15 is an escape: the rate itself follows in 24 bits. Indices 13 and 14 have no table
  // entry and are refused.
  if (index == 15) {
    uint32_t rate = 0;
    if (!br->Read(24, &rate) || rate == 0) return false;
    *pRate = rate;
    return true;
  }
  if (index >= 13) return false;
  *pRate = kRates[index];
  return true;
}

bool IsPcmFormat(const CMediaType* pmt, DWORD rate, WORD channels) {
  if (*pmt->Type() != MEDIATYPE_Audio || *pmt->Subtype() != MEDIASUBTYPE_PCM) return false;
  if (*pmt->FormatType() != FORMAT_WaveFormatEx || !pmt->Format() || pmt->FormatLength() < sizeof(WAVEFORMATEX))
    return false;
  WAVEFORMATEX wf;
  memcpy(&wf, pmt->Format(), sizeof(wf));
  return wf.wFormatTag == WAVE_FORMAT_PCM && wf.nChannels == channels && wf.nSamplesPerSec == rate &&
         wf.wBitsPerSample == 16 && wf.nBlockAlign == channels * 2;
}

void MakePcmType(DWORD rate, WORD channels, CMediaType* pmt) {
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Audio);
  pmt->SetSubtype(&MEDIASUBTYPE_PCM);
  pmt->SetFormatType(&FORMAT_WaveFormatEx);
  pmt->SetSampleSize(channels * 2);
  pmt->SetTemporalCompression(FALSE);
  WAVEFORMATEX wf = {};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = channels;
  wf.nSamplesPerSec = rate;
  wf.wBitsPerSample = 16;
  wf.nBlockAlign = WORD(channels * 2);
  // For 48000 Hz stereo the block is 4 bytes and this is 192000 bytes per second.
  wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
  pmt->SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof(wf));
}

}  // namespace

// The bytes 12 10 (hex) split into 00010, 0100 and 0010: object type 2, rate index 4 for 44100 Hz,
// and 2 channels. The outputs are written just on success.
bool ParseAudioSpecificConfig(const uint8_t* p, size_t n, DWORD* pRate, WORD* pChannels) {
  BitReader br(p, n);
  uint32_t object = 0, config = 0;
  if (!br.Read(5, &object)) return false;
  // 31 is an escape for larger object types: six more bits are added to 32.
  if (object == 31) {
    uint32_t ext = 0;
    if (!br.Read(6, &ext)) return false;
    object = 32 + ext;
  }
  if (object == 0) return false;
  DWORD rate = 0;
  if (!ReadRate(&br, &rate) || !br.Read(4, &config)) return false;
  // SBR and PS: the decoder puts out the extension's rate.
  if (object == 5 || object == 29) {
    DWORD ext = 0;
    // A 24000 Hz core with a 48000 Hz extension gives 48000; if the extension rate cannot be read,
    // the core rate stays.
    if (ReadRate(&br, &ext)) rate = ext;
    // Parametric stereo makes a mono core two channels.
    if (object == 29 && config == 1) config = 2;
  }
  // Configuration 7 means eight channels. 0, where the layout is described elsewhere, and values
  // above 7 give no count, so the parse fails.
  WORD channels = config >= 1 && config <= 6 ? WORD(config) : config == 7 ? 8 : 0;
  if (channels == 0) return false;
  *pRate = rate;
  *pChannels = channels;
  return true;
}

size_t AdtsFrameLength(const uint8_t* p, size_t n) {
  // The mask tests the rest of the sync word and the two layer bits but ignores the version and
  // CRC bits, so both FF F1 and FF F9 pass.
  if (n < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return 0;
  // The 13-bit length lies across three bytes and includes the header. Bytes 80 2E 7F (hex) give 0
  // + 368 + 3 = 371.
  size_t len = (size_t(p[3] & 0x03) << 11) | (size_t(p[4]) << 3) | (p[5] >> 5);
  size_t header = (p[1] & 0x01) ? 7 : 9;
  if (len < header || len > n) return 0;
  return len;
}

bool ParseInputType(const CMediaType* pmt, InputFormat* pFormat) {
  if (!pmt || *pmt->Type() != MEDIATYPE_Audio) return false;
  const GUID& st = *pmt->Subtype();
  if (st != MEDIASUBTYPE_RAW_AAC1 && st != MEDIASUBTYPE_MPEG_ADTS_AAC && st != MEDIASUBTYPE_MPEG_RAW_AAC) return false;
  InputFormat f;
  if (*pmt->FormatType() == FORMAT_WaveFormatEx && pmt->Format() && pmt->FormatLength() >= sizeof(WAVEFORMATEX)) {
    WAVEFORMATEX wf;
    memcpy(&wf, pmt->Format(), sizeof(wf));
    // Values out of range are ignored, not refused; SetMediaType then falls back to its defaults
    // unless the configuration below supplies them.
    if (wf.nChannels >= 1 && wf.nChannels <= kMaxChannels && wf.nSamplesPerSec >= 1000 &&
        wf.nSamplesPerSec <= 192000) {
      f.channels = wf.nChannels;
      f.sampleRate = wf.nSamplesPerSec;
    }
    // cbSize is cut to the bytes really present after the header, so an overstated size cannot
    // read past the format block.
    size_t extra = std::min<size_t>(wf.cbSize, pmt->FormatLength() - sizeof(WAVEFORMATEX));
    const uint8_t* asc = pmt->Format() + sizeof(WAVEFORMATEX);
    DWORD rate = 0;
    WORD channels = 0;
    // The decoder reads the configuration itself (a program config element
    // included); the rate and channels are taken from it where it gives them.
    if (extra >= 2) f.config.assign(asc, asc + extra);
    if (extra >= 2 && ParseAudioSpecificConfig(asc, extra, &rate, &channels) && channels <= kMaxChannels) {
      f.sampleRate = rate;
      f.channels = channels;
    }
  }
  *pFormat = std::move(f);
  return true;
}

// ---------------------------------------------------------------------------

CUnknown* CALLBACK CAacDecoder::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  return velk::CreateFilterInstance<CAacDecoder>(pUnk, phr);
}

CAacDecoder::CAacDecoder(LPUNKNOWN pUnk)
    : CAvDecoderFilter(NAME("Velkora AAC Decoder"), pUnk, CLSID_VelkAACDecoder) {}

CAacDecoder::~CAacDecoder() {
  swr_free(&m_swr);
  av_channel_layout_uninit(&m_swrLayout);
}

HRESULT CAacDecoder::CheckInputType(const CMediaType* mtIn) {
  InputFormat f;
  return ParseInputType(mtIn, &f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAacDecoder::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
  if (direction == PINDIR_INPUT) {
    if (!ParseInputType(pmt, &m_in)) return VFW_E_TYPE_NOT_ACCEPTED;
    m_rate = m_in.sampleRate ? m_in.sampleRate : kDefaultRate;
    m_channels = m_in.channels ? m_in.channels : kDefaultChannels;
    // A new input type lets FollowStreamFormat act once more.
    m_formatFollowed = false;
  }
  return S_OK;
}

HRESULT CAacDecoder::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  InputFormat in;
  if (!ParseInputType(mtIn, &in)) return VFW_E_TYPE_NOT_ACCEPTED;
  // The output is compared with the members, not with mtIn, so the input type must have been set
  // first.
  return IsPcmFormat(mtOut, m_rate, m_channels) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAacDecoder::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  if (m_pOutput->IsConnected())
    *pmt = m_pOutput->CurrentMediaType();
  else
    MakePcmType(m_rate, m_channels, pmt);
  return S_OK;
}

HRESULT CAacDecoder::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  pProps->cBuffers = std::max<LONG>(pProps->cBuffers, 8);
  // Stereo asks for 8192 * 2 * 2 = 32768 bytes. The size actually granted is kept, since
  // FollowStreamFormat measures a larger channel count against it.
  pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, kBufferSamples * m_channels * 2);
  if (pProps->cbAlign <= 0) pProps->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual;
  HRESULT hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cbBuffer < m_channels * 2 * 1024 || actual.cBuffers < 1) return E_FAIL;
  m_cbBuffer = actual.cbBuffer;
  return S_OK;
}

HRESULT CAacDecoder::StartStreaming() {
  HRESULT hr = OpenDecoder(AV_CODEC_ID_AAC, m_in.config);
  // A configuration the decoder cannot use is left out: ADTS frames carry
  // their own.
  if (FAILED(hr) && !m_in.config.empty()) hr = OpenDecoder(AV_CODEC_ID_AAC, {});
  return hr;
}

HRESULT CAacDecoder::ReceiveMedia(IMediaSample* pSample, const AM_SAMPLE2_PROPERTIES& props) {
  BYTE* p = nullptr;
  if (FAILED(pSample->GetPointer(&p)) || !p) return E_POINTER;
  LONG n = pSample->GetActualDataLength();
  if (n <= 0) return S_OK;
  int64_t pts = (props.dwSampleFlags & AM_SAMPLE_TIMEVALID) ? props.tStart : AV_NOPTS_VALUE;
  // Data that does not begin with a whole ADTS frame is taken as one raw AAC packet.
  if (AdtsFrameLength(p, size_t(n)) == 0) return DecodePacket(p, size_t(n), pts);
  // ADTS: each frame a packet; the sample's time goes with the first. What
  // follows the last whole frame is dropped.
  size_t pos = 0;
  while (pos < size_t(n)) {
    size_t len = AdtsFrameLength(p + pos, size_t(n) - pos);
    if (len == 0) break;
    HRESULT hr = DecodePacket(p + pos, len, pts);
    if (hr != S_OK) return hr;
    pts = AV_NOPTS_VALUE;
    pos += len;
  }
  return S_OK;
}

// Once per stream: a stream of another rate or channel count than the
// connected type is announced in band when downstream takes it.
void CAacDecoder::FollowStreamFormat(DWORD rate, WORD channels) {
  if (m_formatFollowed) return;
  // Set before the checks, so a change that is refused is not tried again on each frame.
  m_formatFollowed = true;
  if ((rate == m_rate && channels == m_channels) || channels == 0 || channels > kMaxChannels || rate == 0) return;
  // The buffers are not reallocated here, so 2048 samples per channel must fit: six channels need
  // 24576 bytes.
  if (LONG(channels) * 2 * 2048 > m_cbBuffer) return;
  CMediaType mt;
  MakePcmType(rate, channels, &mt);
  // The members change after downstream has accepted the type; otherwise they stay, and the
  // resampler converts to the connected format.
  if (!AnnounceOutputType(mt)) return;
  m_rate = rate;
  m_channels = channels;
}

HRESULT CAacDecoder::DeliverFrame(const AVFrame* frame) {
  if (frame->nb_samples <= 0 || frame->sample_rate <= 0) return S_OK;
  // Must come before the resampler is built, because its output rate and layout are taken from
  // m_rate and m_channels.
  FollowStreamFormat(DWORD(frame->sample_rate), WORD(frame->ch_layout.nb_channels));
  if (!m_swr || m_swrRate != frame->sample_rate || m_swrFormat != frame->format ||
      av_channel_layout_compare(&m_swrLayout, &frame->ch_layout) != 0) {
    swr_free(&m_swr);
    av_channel_layout_uninit(&m_swrLayout);
    if (av_channel_layout_copy(&m_swrLayout, &frame->ch_layout) < 0) return E_OUTOFMEMORY;
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, m_channels);
    int ret = swr_alloc_set_opts2(&m_swr, &outLayout, AV_SAMPLE_FMT_S16, int(m_rate), &m_swrLayout,
                                  AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (ret < 0 || swr_init(m_swr) < 0) {
      swr_free(&m_swr);
      return E_FAIL;
    }
    m_swrRate = frame->sample_rate;
    m_swrFormat = frame->format;
  }
  return SendConverted(frame->extended_data, frame->nb_samples, frame->best_effort_timestamp);
}

HRESULT CAacDecoder::SendConverted(const uint8_t* const* in, int count, int64_t pts) {
  const LONG block = m_channels * 2;
  IMediaSample* out = nullptr;
  BYTE* dst = nullptr;
  HRESULT hr = GetOutputBuffer(block, &out, &dst);
  if (FAILED(hr)) return hr;
  // What does not fit stays in the resampler for the next frame.
  int room = int(out->GetSize() / block);
  // Packed 16-bit output is interleaved, so one plane pointer serves all channels.
  uint8_t* planes[1] = {dst};
  int got = swr_convert(m_swr, planes, room, const_cast<const uint8_t**>(in), count);
  // Zero means the resampler kept the input for later. The unused buffer has to be released here
  // or the allocator would run short.
  if (got <= 0) {
    out->Release();
    return got < 0 ? E_FAIL : S_OK;
  }
  // In 100 ns units: 1024 samples at 48000 Hz last 213333.
  REFERENCE_TIME duration = REFERENCE_TIME(av_rescale(got, UNITS, m_rate));
  return SendOutput(out, got * block, pts, duration, true);
}

// The resampler's last samples, when it resampled.
HRESULT CAacDecoder::DrainOutput() {
  // The delay is asked for in output samples; null input then makes swr_convert flush what it
  // holds.
  if (!m_swr || swr_get_delay(m_swr, m_rate) <= 0) return S_OK;
  return SendConverted(nullptr, 0, AV_NOPTS_VALUE);
}

void CAacDecoder::OnDecoderReset() {
  // Samples held from before the reset must not run into what follows. DeliverFrame builds a new
  // resampler when it finds none.
  swr_free(&m_swr);
  av_channel_layout_uninit(&m_swrLayout);
}

}  // namespace velkaacdec
