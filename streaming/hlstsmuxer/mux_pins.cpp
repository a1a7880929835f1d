// The input pins (type table, parsers, Receive, flush and end of stream)
// and the output pin.
#include <cstring>
#include <new>

#include "audio_parsers.h"
#include "avc1_annexb.h"
#include "dvdmedia.h"
#include "hls_ts_muxer.h"
#include "video_parsers.h"

namespace hlstsmuxer {

using velkbits::ParseAvc1FormatBlock;

namespace {

// The sample's bytes when they can be had and the sample holds some.
bool SampleBytes(IMediaSample* sample, const uint8_t** data, int32_t* length) {
  *length = sample->GetActualDataLength();
  // The length is stored even when the result is false, but the data pointer is set only on
  // success, so callers must check the result first.
  if (*length < 1) return false;
  BYTE* p = nullptr;
  if (FAILED(sample->GetPointer(&p)) || !p) return false;
  *data = p;
  return true;
}

}  // namespace

// ---- CMuxInputPin ----

CMuxInputPin::CMuxInputPin(CHlsTsMuxer* filter, HRESULT* phr, LPCWSTR name, LPCTSTR objectName)
    : CBaseInputPin(objectName, filter, static_cast<CCritSec*>(filter), phr, name), owner(filter) {}

CMuxInputPin::~CMuxInputPin() = default;

// The major type is matched before the subtype, so a known subtype under the wrong major type
// still gives kHlsStreamNone, as does a null type. CheckMediaType turns that value into a refusal.
HlsStreamKind CMuxInputPin::KindOfType(const CMediaType* pmt) {
  if (!pmt) return kHlsStreamNone;
  const GUID& major = *pmt->Type();
  const GUID& sub = *pmt->Subtype();
  if (major == MEDIATYPE_Video) {
    if (sub == MEDIASUBTYPE_H264 || sub == MEDIASUBTYPE_AVC1 || sub == MEDIASUBTYPE_H264_FOURCC) return kHlsStreamH264;
    if (sub == MEDIASUBTYPE_HEVC) return kHlsStreamHevc;
    if (sub == MEDIASUBTYPE_MPEG2_VIDEO) return kHlsStreamMpeg2Video;
  } else if (major == MEDIATYPE_Audio) {
    if (sub == MEDIASUBTYPE_RAW_AAC1) return kHlsStreamAac;
    if (sub == MEDIASUBTYPE_MPEG2_AUDIO || sub == MEDIASUBTYPE_MPEG1Payload) return kHlsStreamMpegAudio;
    if (sub == MEDIASUBTYPE_DOLBY_AC3) return kHlsStreamAc3;
  } else if (major == MEDIATYPE_Stream) {
    if (sub == MEDIASUBTYPE_MPEG2_TRANSPORT) return kHlsStreamTransport;
  }
  return kHlsStreamNone;
}

// Null has two causes: a failed allocation, or a kind without a parser, such as a transport
// stream. SetMediaType leaves the transport kind out before calling, so it can read null as out of
// memory.
std::unique_ptr<CEsParser> CMuxInputPin::MakeParser(HlsStreamKind kind) {
  switch (kind) {
    case kHlsStreamH264:
      return std::unique_ptr<CEsParser>(new (std::nothrow) CH264ElementaryStreamPacketBuffer());
    case kHlsStreamAac:
      return std::unique_ptr<CEsParser>(new (std::nothrow) CElementaryStreamPacketBuffer());
    case kHlsStreamMpeg2Video:
      return std::unique_ptr<CEsParser>(new (std::nothrow) CMpegVideoElementaryStreamPacketBuffer());
    case kHlsStreamMpegAudio:
      return std::unique_ptr<CEsParser>(new (std::nothrow) CMpegAudioElementaryStreamPacketBuffer());
    case kHlsStreamHevc:
      return std::unique_ptr<CEsParser>(new (std::nothrow) CH265ElementaryStreamPacketBuffer());
    case kHlsStreamAc3:
      return std::unique_ptr<CEsParser>(new (std::nothrow) CAc3AudioElementaryStreamPacketBuffer());
    default:
      return nullptr;
  }
}

HRESULT CMuxInputPin::CheckMediaType(const CMediaType* pmt) {
  // The constructor passes the filter itself as m_pLock, so this is the filter-wide lock shared
  // with the other pins.
  CAutoLock l(m_pLock);
  const HlsStreamKind k = KindOfType(pmt);
  // This return also covers a null type and must stay ahead of the subtype test, which
  // dereferences the pointer.
  if (k == kHlsStreamNone) return E_FAIL;
  // Length-prefixed H.264 needs its parameter sets from the format block.
  if (*pmt->Subtype() == MEDIASUBTYPE_AVC1 && !Avc1Config(pmt, nullptr, nullptr)) return E_FAIL;
  return S_OK;
}

HRESULT CMuxInputPin::SetMediaType(const CMediaType* pmt) {
  CAutoLock l(m_pLock);
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  // The connected type decides the kind and the parser.
  const HlsStreamKind k = KindOfType(pmt);
  kind = k;
  // Receive converts samples whenever avc1LengthSize is nonzero, so values left from an earlier
  // AVC1 type would corrupt a stream of another type.
  avc1LengthSize = 0;
  avc1ParameterSets.clear();
  if (*pmt->Subtype() == MEDIASUBTYPE_AVC1 && !Avc1Config(pmt, &avc1LengthSize, &avc1ParameterSets)) return E_FAIL;
  // Transport packets need no parser, because Receive hands them straight to the packetiser.
  if (k != kHlsStreamTransport) {
    parser = MakeParser(k);
    if (!parser) return E_OUTOFMEMORY;
  }
  return owner->AddInputPin();
}

HRESULT CMuxInputPin::BreakConnect() {
  CAutoLock l(m_pLock);
  // Without a connection the pin has no kind.
  kind = kHlsStreamNone;
  parser.reset();
  avc1LengthSize = 0;
  avc1ParameterSets.clear();
  return CBaseInputPin::BreakConnect();
}

// Samples that carry nothing usable are dropped with S_OK, so the upstream filter keeps
// delivering.
STDMETHODIMP CMuxInputPin::Receive(IMediaSample* sample) {
  CheckPointer(sample, E_POINTER);
  REFERENCE_TIME clock = 0;
  owner->ReferenceTime(&clock);
  const uint8_t* data = nullptr;
  int32_t length = 0;
  if (!SampleBytes(sample, &data, &length)) return S_OK;
  // A sample without times reuses the last known ones. They are in 100 ns units, and the parser
  // gets them in 90 kHz ticks: a start of 10,000,000 (one second) becomes 90,000. The transport
  // path passes stop on unscaled.
  REFERENCE_TIME start = -1, stop = -1;
  if (SUCCEEDED(sample->GetTime(&start, &stop))) {
    lastStart = start;
    lastStop = stop;
  } else {
    start = lastStart;
    stop = lastStop;
  }
  if (kind == kHlsStreamTransport) {
    // The session may replace the packetiser meanwhile: hand the packets
    // over under the filter lock, and wake the mux thread for them.
    CAutoLock l(m_pLock);
    if (owner->tsMaker) {
      owner->tsMaker->PushTsPackets(data, length, stop);
      if (owner->muxDataEvent) SetEvent(owner->muxDataEvent);
    }
    return S_OK;
  }
  if (!parser || kind == kHlsStreamNone) return S_OK;
  // Nonzero only for AVC1 input. Afterwards data points into avc1Scratch, which must stay
  // unchanged until AddSample returns.
  if (avc1LengthSize) {
    if (!ConvertAvc1(data, length, &avc1Scratch)) return S_OK;
    data = avc1Scratch.data();
    length = int32_t(avc1Scratch.size());
  }
  // The arrival clock stays in 100 ns: the packetiser compares it with the
  // clock of its muxing step.
  parser->AddSample(clock, start * 9 / 1000, stop * 9 / 1000, length, data);
  DrainParser(clock);
  return S_OK;
}

// CheckMediaType passes null outputs to test the format block only, while SetMediaType passes the
// members to be filled.
bool CMuxInputPin::Avc1Config(const CMediaType* pmt, int32_t* lengthSize, std::vector<uint8_t>* parameterSets) {
  if (*pmt->FormatType() != FORMAT_MPEG2Video || !pmt->Format()) return false;
  return ParseAvc1FormatBlock(pmt->Format(), pmt->FormatLength(), lengthSize, parameterSets);
}

// Replaces the length prefixes with start codes: with a length size of 4, 00 00 00 05 and five
// bytes become a start code and the same five bytes. The output is cleared first because the
// helper appends, and an empty result counts as failure.
bool CMuxInputPin::ConvertAvc1(const uint8_t* data, int32_t length, std::vector<uint8_t>* out) {
  velkbits::Avc1Conversion how;
  how.lengthSize = avc1LengthSize;
  how.sets = velkbits::Avc1SetPlacement::kBeforeBareIdr;
  how.empty = velkbits::Avc1EmptyUnit::kRefuse;
  how.passTrailingLength = true;
  out->clear();
  return velkbits::AppendAvc1AsAnnexB(data, size_t(length), how, avc1ParameterSets, out) && !out->empty();
}

// One sample may complete no unit or several, so this loops until the parser returns null. The
// filter lock is taken anew for each unit and is not held while the parser works.
void CMuxInputPin::DrainParser(int64_t clock) {
  if (!parser) return;
  while (CElementaryStreamPacket* unit = parser->GetPacket(clock)) {
    CAutoLock l(m_pLock);
    if (owner->tsMaker) {
      // The audio details go to the packetiser before the unit they describe, and again with each
      // unit, so a packetiser replaced in between gets them too. The casts hold because
      // SetMediaType sets kind and parser together.
      if (kind == kHlsStreamMpegAudio) {
        auto* mpeg = static_cast<CMpegAudioElementaryStreamPacketBuffer*>(parser.get());
        owner->tsMaker->SetMpegAudioVersion(uint32_t(kind), uint32_t(streamIndex), mpeg->mpegVersion);
      } else if (kind == kHlsStreamAc3) {
        auto* ac3 = static_cast<CAc3AudioElementaryStreamPacketBuffer*>(parser.get());
        uint32_t mode = 0;
        uint8_t bsid = 0, bsmod = 0, acmod = 0;
        ac3->GetAc3Info(&mode, &bsid, &bsmod, &acmod);
        owner->tsMaker->SetAc3Info(uint32_t(kind), uint32_t(streamIndex), mode, bsid, bsmod, acmod);
      }
    }
    owner->AddAccessUnit(kind, streamIndex, unit);
  }
}

STDMETHODIMP CMuxInputPin::BeginFlush() {
  CAutoLock l(m_pLock);
  return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CMuxInputPin::EndFlush() {
  CAutoLock l(m_pLock);
  HRESULT hr = CBaseInputPin::EndFlush();
  if (FAILED(hr)) return hr;
  ended = false;
  // Before the HLS output has started there are no run files to remove and the packetiser is kept.
  if (!owner->hlsStarted) return S_OK;
  owner->RemoveRunFiles();
  return owner->RebuildPacketiser();
}

STDMETHODIMP CMuxInputPin::EndOfStream() {
  HRESULT hr = CBaseInputPin::EndOfStream();
  if (hr != S_OK) return hr;
  // The parser is told of the end first so that it can release what it still holds. Draining must
  // come before OnInputEnded, or the last units would arrive after the pin was reported as ended.
  if (parser) {
    REFERENCE_TIME clock = 0;
    owner->ReferenceTime(&clock);
    parser->EndOfStream();
    DrainParser(clock);
  }
  CAutoLock l(m_pLock);
  ended = true;
  owner->OnInputEnded(this);
  return S_OK;
}

// ---- CMuxOutputPin ----

CMuxOutputPin::CMuxOutputPin(CHlsTsMuxer* filter, HRESULT* phr)
    : CBaseOutputPin(u"Output", filter, static_cast<CCritSec*>(filter), phr, u"Output"), owner(filter) {}

HRESULT CMuxOutputPin::CheckMediaType(const CMediaType*) {
  CAutoLock l(m_pLock);
  return S_OK;
}

// This one type is only a proposal, since CheckMediaType accepts whatever the downstream pin asks
// for.
HRESULT CMuxOutputPin::GetMediaType(int position, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (position != 0) return VFW_S_NO_MORE_ITEMS;
  pmt->InitMediaType();
  pmt->SetType(&MEDIATYPE_Stream);
  pmt->SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
  return S_OK;
}

HRESULT CMuxOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  CheckPointer(allocator, E_POINTER);
  CheckPointer(request, E_POINTER);
  request->cBuffers = 10;
  request->cbBuffer = kBlockSize;
  ALLOCATOR_PROPERTIES actual = {};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties can succeed and still grant less than requested, so the actual values decide.
  if (actual.cBuffers < 10 || actual.cbBuffer < kBlockSize) return E_FAIL;
  return S_OK;
}

}  // namespace hlstsmuxer
