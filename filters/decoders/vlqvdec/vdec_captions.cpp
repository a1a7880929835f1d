// The caption pin's samples: user data recognised as the engine reports
// it, held with its picture, and sent when that picture is delivered.
#include <uuids.h>

#include <cstring>

#include "vdec_filter.h"

namespace vlqvdec {

namespace {

// Bounds how many caption bytes DeliverCaptions reads from a picture record, whatever count the
// record gives.
constexpr DWORD kCaptionCopyMax = 256;

CMediaType BytePairType() {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_AUXLine21Data);
  mt.SetSubtype(&MEDIASUBTYPE_Line21_BytePair);
  mt.SetFormatType(&FORMAT_None);
  return mt;
}

}  // namespace

// Sorts user data by the start code it belongs to. Data of a group of pictures (1B8) is sent at
// once, data of a picture (100) is kept with its kind, and other data is ignored with S_OK. There
// is one place to keep it, so later recognised data replaces what was kept before.
HRESULT CMpegVideoDecoder::OnUserData(DWORD start_code, const BYTE* data, DWORD length) {
  CAutoLock lock(&m_callbackLock);
  if (!data || length < 4) return E_INVALIDARG;
  if (start_code == 0x1B8) {
    if (IsGopCaptionPacket(data, length)) DeliverGopPacket(data, length);
    return S_OK;
  }
  if (start_code != 0x100) return S_OK;
  bool is_0209 = false;
  DWORD kind = PictureCaptionKind(data, length, &is_0209);
  if (is_0209 && !m_config.Value(kCCubeCCDecodeOrder)) {
    // Sent at once, ahead of the picture they belong to.
    std::vector<CaptionPair> pairs;
    Pairs0209(data, length, &pairs);
    for (const CaptionPair& p : pairs) {
      // One failed send ends the batch, here and in the loops of DeliverCaptions, because the
      // pairs after it would meet the same pin.
      if (!DeliverCaptionSample(p.data(), p.size(), nullptr, nullptr, false, false, nullptr)) break;
    }
    // These pairs have gone out already; clearing the kind keeps them from being stored and sent a
    // second time.
    kind = kCaptionNone;
  }
  if (kind == kCaptionNone) return S_OK;
  m_captionKind = kind;
  // The bytes are copied, so the engine's buffer need not outlive this call.
  m_userData.assign(data, data + length);
  return S_OK;
}

// Sends the packet without time stamps. Nothing is reported to the caller when the pin is
// unconnected or no buffer is to be had.
void CMpegVideoDecoder::DeliverGopPacket(const BYTE* data, DWORD length) {
  if (!m_ccOutput || !m_ccOutput->IsConnected()) return;
  IMediaSample* s = nullptr;
  if (FAILED(m_ccOutput->GetDeliveryBuffer(&s, nullptr, nullptr, 0)) || !s) return;
  // The pin may be connected with another type, so the sample itself announces the change to group
  // packets.
  if (m_ccOutput->CurrentMediaType().subtype != MEDIASUBTYPE_Line21_GOPPacket) {
    CMediaType mt;
    mt.SetType(&MEDIATYPE_AUXLine21Data);
    mt.SetSubtype(&MEDIASUBTYPE_Line21_GOPPacket);
    mt.SetFormatType(&FORMAT_None);
    s->SetMediaType(&mt);
  }
  BYTE* p = nullptr;
  // Whole or not at all.
  if (SUCCEEDED(s->GetPointer(&p)) && p && s->GetSize() >= LONG(length)) {
    std::memcpy(p, data, length);
    s->SetActualDataLength(LONG(length));
    m_ccOutput->Deliver(s);
  }
  s->Release();
}

// Returns false when no sample was handed to the pin; the result of Deliver itself is not looked
// at. Null times leave the sample unstamped, and a time is set only when both ends are given.
bool CMpegVideoDecoder::DeliverCaptionSample(const BYTE* bytes, size_t n, const REFERENCE_TIME* start,
                                             const REFERENCE_TIME* stop, bool discontinuity, bool sync,
                                             const CMediaType* type) {
  if (!m_ccOutput || !m_ccOutput->IsConnected()) return false;
  IMediaSample* s = nullptr;
  // Local copies, because the calls below take pointers to times they could change.
  REFERENCE_TIME a = start ? *start : 0, b = stop ? *stop : 0;
  if (FAILED(m_ccOutput->GetDeliveryBuffer(&s, start ? &a : nullptr, stop ? &b : nullptr, 0)) || !s) return false;
  BYTE* p = nullptr;
  if (FAILED(s->GetPointer(&p)) || !p || s->GetSize() < LONG(n)) {
    s->Release();
    return false;
  }
  std::memcpy(p, bytes, n);
  s->SetActualDataLength(LONG(n));
  if (start && stop) s->SetTime(&a, &b);
  if (discontinuity) s->SetDiscontinuity(TRUE);
  if (sync) s->SetSyncPoint(TRUE);
  if (type) s->SetMediaType(const_cast<CMediaType*>(type));
  m_ccOutput->Deliver(s);
  s->Release();
  return true;
}

// Works in one of two forms, chosen by the type the caption pin was connected with: records with
// an end mark for each picture, or plain byte pairs.
void CMpegVideoDecoder::DeliverCaptions(const EMPEGPictureRecord& record, REFERENCE_TIME start,
                                        REFERENCE_TIME stop, bool timed, bool first) {
  if (!m_ccOutput || !m_ccOutput->IsConnected()) return;
  const DWORD kind = record.dwCaptionKind;
  const BYTE* d = record.abCaption;
  const size_t n = record.cbCaption < kCaptionCopyMax ? record.cbCaption : kCaptionCopyMax;
  static const BYTE kEmpty[4] = {0, 0, 0, 0};
  if (m_recordMode) {
    if (kind != kCaptionGa94) {
      // A shown picture without GA94 data still yields one sample of four zero bytes, while a
      // skipped picture yields none.
      if (!record.fSkipped) DeliverCaptionSample(kEmpty, 4, nullptr, nullptr, false, false, nullptr);
      return;
    }
    std::vector<CaptionRecord> records;
    Ga94Records(d, n, &records);
    // The end record closes a shown picture. Records of a skipped picture are still sent, but
    // without this mark.
    if (!record.fSkipped) records.push_back({0, 0, 0, kRecordEnd});
    CMediaType aspect;
    aspect.SetType(&MEDIATYPE_CaptionRecords);
    aspect.SetSubtype(&MEDIASUBTYPE_CaptionRecords);
    aspect.SetFormatType(&FORMAT_CaptionAspect);
    const int32_t ratio[2] = {m_seq.aspect_x, m_seq.aspect_y};
    aspect.SetFormat(reinterpret_cast<const BYTE*>(ratio), sizeof ratio);
    for (const CaptionRecord& r : records) {
      // Only the first record after a pending discontinuity carries the mark and the aspect type;
      // the flag is read before the send and cleared after it.
      const bool mark = m_discontinuityPending;
      if (!DeliverCaptionSample(r.data(), r.size(), &start, &stop, mark, timed, mark ? &aspect : nullptr)) break;
      m_discontinuityPending = false;
    }
    m_discontinuityPending = false;
    return;
  }
  if (record.fSkipped) return;
  std::vector<CaptionPair> pairs;
  const CMediaType pair_type = BytePairType();
  switch (kind) {
    case kCaptionGa94:
      Ga94Pairs(d, n, &pairs);
      for (const CaptionPair& p : pairs) {
        // `first` does not change within the loop, so with it set each pair of this picture
        // carries the discontinuity mark and the type.
        if (!DeliverCaptionSample(p.data(), p.size(), &start, &stop, first, timed, first ? &pair_type : nullptr))
          break;
      }
      break;
    case kCaptionScte20:
      // m_scteSinglePair is passed by address because it carries state from one picture to the
      // next; StartStreaming sets it back to -1.
      Scte20Pairs(d, n, &m_scteSinglePair, &pairs);
      for (const CaptionPair& p : pairs) {
        if (!DeliverCaptionSample(p.data(), p.size(), &start, &stop, first, timed, nullptr)) break;
      }
      break;
    case kCaption0209:
      Pairs0209(d, n, &pairs);
      for (const CaptionPair& p : pairs) {
        if (!DeliverCaptionSample(p.data(), p.size(), nullptr, nullptr, false, false, nullptr)) break;
      }
      break;
    default:
      break;
  }
}

}  // namespace vlqvdec
