// The streaming path: samples into the elementary-stream buffer, the engine
// run a unit at a time, which pictures to decode when late, each picture's
// times, and its delivery.
#include <dvdmedia.h>
#include <uuids.h>

#include <cmath>
#include <cstring>

#include "input_format.h"
#include "vdec_filter.h"

namespace vlqvdec {

namespace {

// Turns input samples into timed output pictures. Receive records a sample's times against its
// place in the elementary-stream buffer, pushes the payload and calls DecodeStep, which hands the
// buffered range to the engine through m_block. The picture callbacks then carry one picture
// along: OnBeginPicture sets the mask of what to decode, OnPictureDecoded attaches times and
// captions, OnPictureReady works out the interval, and DeliverPicture renders and sends it.
// m_block holds raw pointers into the buffer, so it is refreshed after the buffer changes.
// ResetDecoding clears this state after a discontinuity, a flush or the end of the stream.
constexpr REFERENCE_TIME kNoTime = -1200000;
constexpr LONG kMaskLow = 0xFFFF;
constexpr size_t kMaxRecords = 4096;

// Bits per pixel of the rows of an output format code; 0 when nothing is
// rendered in it.
int BitsPerPixel(int32_t code) {
  switch (code) {
    case EMPEG_FORMAT_YUY2:
    case EMPEG_FORMAT_UYVY:
      return 16;
    case EMPEG_FORMAT_YV12:
      return 8;  // the luma rows
    case EMPEG_FORMAT_RGB24:
    case EMPEG_FORMAT_RGB24_TOPDOWN:
      return 24;
    case EMPEG_FORMAT_RGB32:
    case EMPEG_FORMAT_RGB32_TOPDOWN:
      return 32;
    case EMPEG_FORMAT_RGB565:
    case EMPEG_FORMAT_RGB565_TOPDOWN:
    case EMPEG_FORMAT_RGB555:
    case EMPEG_FORMAT_RGB555_TOPDOWN:
    case EMPEG_FORMAT_RGB444:
    case EMPEG_FORMAT_RGB444_TOPDOWN:
      return 16;
    case EMPEG_FORMAT_RGB8:
    case EMPEG_FORMAT_RGB8_TOPDOWN:
      return 8;
    default:
      // GetOutputBuffer treats 0 as a refusal; without that test a row of zero bytes would pass
      // its stride check.
      return 0;
  }
}

}  // namespace

void CMpegVideoDecoder::NotifyStreamError(HRESULT hr) { NotifyEvent(kStreamErrorEvent, LONG_PTR(hr), 0); }

// Must follow a push, consume or reset of m_es: the engine reads between these two pointers, and
// the time lookups and ConsumeToEngine use them as positions in the buffer.
void CMpegVideoDecoder::RefreshBlock() {
  m_block.pbDataStart = m_es.Read();
  m_block.pbDataEnd = m_es.Write();
}

// Gives back the bytes before the engine's position, pbDataStart. If the buffer rejects that
// position it is emptied, so decoding resumes with the next push instead of from a bad pointer.
void CMpegVideoDecoder::ConsumeToEngine(bool drop) {
  if (!m_es.Allocated()) return;
  if (FAILED(m_es.Consume(m_block.pbDataStart, drop))) m_es.Reset();
  RefreshBlock();
}

void CMpegVideoDecoder::ResetDecoding() {
  // During a reverse rate change the buffer, times and records survive; only the picture in
  // progress is abandoned.
  if (m_rateChangeActive && m_rateChangeRate < 0) {
    m_block.fPictureInProgress = FALSE;
    return;
  }
  m_es.Reset();
  m_accumulated = 0;
  if (m_outSample) {
    m_outSample->Release();
    m_outSample = nullptr;
  }
  m_skippedFlag = false;
  // kNoTime is negative, so the m_nextStart > 0 tests elsewhere read it as no position known and
  // leave m_savedStart alone.
  m_baseTime = kNoTime;
  m_nextStart = kNoTime;
  m_firstPicture = true;
  m_discontinuityPending = true;
  m_captionKind = kCaptionNone;
  m_scteSinglePair = -1;
  if (m_engine) {
    m_engine->SetWaitForIPicture(TRUE);
    if (!m_fileReader) m_engine->SetSequenceHeaderSeen(FALSE);
  }
  m_block.fPictureInProgress = FALSE;
  m_mediaStart = m_mediaStop = kNoMediaTime;
  if (m_engine) m_engine->Flush();
  m_records.clear();
  m_formatSizeChanged = false;
  RefreshBlock();
}

void CMpegVideoDecoder::DecodeStep() {
  RefreshBlock();
  const int r = m_engine->Decode(&m_block);
  if (r == EMPEG_DECODE_STRUCTURE_CHANGED) {
    // Only marked here, because the engine has just returned from the middle of a sample; the next
    // Receive does the reset before it stores anything.
    m_resyncNeeded = true;
  } else if (r == EMPEG_DECODE_DEVICE_LOST) {
    if (m_restartState == 2) RenegotiateOutput();
  } else if (r == EMPEG_DECODE_TOO_LARGE) {
    // One event per refused run, however many times the engine reports it. While the flag is set,
    // OnBeginPicture hands out an empty mask.
    if (!m_sequenceRefused) NotifyStreamError(E_INVALIDARG);
    m_sequenceRefused = true;
  }
  if (r == EMPEG_DECODE_DATA_USED || r == EMPEG_DECODE_TOO_LARGE) ConsumeToEngine(false);
  // Anything else leaves the engine's position as it set it.
  if (m_block.pbDataStart < m_es.Read() || m_block.pbDataStart > m_es.Write()) RefreshBlock();
}

HRESULT CMpegVideoDecoder::Receive(IMediaSample* sample) {
  if (!m_engine || !m_frameBase) return E_UNEXPECTED;
  if (m_resyncNeeded) {
    ResetDecoding();
    m_resyncNeeded = false;
  }
  AM_SAMPLE2_PROPERTIES* const props = m_pInput->SampleProps();
  if (sample->IsDiscontinuity() == S_OK) {
    if (!m_discontinuityPending) {
      m_discontinuityPending = true;
      if (props->dwTypeSpecificFlags == kLossMark) {
        // A gap the demultiplexer marked: keep decoding, new references only.
        m_discontinuityPending = false;
        m_engine->SetReferencesPresent(FALSE, FALSE);
      }
    }
    if (m_discontinuityPending) {
      // Saved before ResetDecoding wipes m_nextStart; ApplyRateChange takes m_savedStart as the
      // point where the new rate begins.
      if (m_nextStart > 0) m_savedStart = m_nextStart;
      ResetDecoding();
      m_lateStartRef = INT64_MAX;
    }
  }

  m_pending = nullptr;
  m_pendingLength = 0;
  CTimeStampRecord rec;
  // Read before the push, so the record marks where this sample's first payload byte will land.
  rec.position = m_es.WriteOffset();
  if (sample->IsSyncPoint() == S_OK) {
    REFERENCE_TIME start = 0, stop = 0;
    if (SUCCEEDED(sample->GetTime(&start, &stop))) {
      m_lastInputStart = start;
      REFERENCE_TIME t = start;
      bool keep = true;
      if (m_rateChangeActive && m_rate != 1.0) {
        // Rates are in units of 1/10000 and scale the distance from the change point. With rate
        // 5000 and a change at 10000000, a sample stamped 30000000 becomes 10000000 + 20000000 *
        // 5000 / 10000 = 20000000. A result of zero or less drops the stamp, not the data.
        const LONG r = m_rateChangeRate < 0 ? -m_rateChangeRate : m_rateChangeRate;
        t = m_rateChangeStart + llMulDiv(start - m_rateChangeStart, r, 10000, 0);
        keep = t > 0;
      }
      if (keep) {
        rec.time = t;
        rec.timed = true;
      }
    }
  }
  LONGLONG ms = 0, me = 0;
  if (sample->GetMediaTime(&ms, &me) == S_OK) {
    rec.media_start = ms;
    rec.media_stop = me;
  }
  // Records leave as pictures are decoded; a stream without pictures would
  // keep them all, so the oldest go past a bound.
  if (m_records.size() >= kMaxRecords) m_records.pop_front();
  m_records.push_back(rec);

  AM_MEDIA_TYPE* changed = nullptr;
  if (sample->GetMediaType(&changed) == S_OK && changed) {
    CMediaType mt(*changed);
    // CMediaType has made its own copy, so the sample's type can be freed before the checks that
    // may return early.
    DeleteMediaType(changed);
    if (CheckInputFormat(mt) != S_OK) return VFW_E_INVALIDMEDIATYPE;
    HRESULT hr = m_pInput->SetMediaType(&mt);
    if (FAILED(hr)) return hr;
    // Frame memory is sized after the new type is set, then the engine gets the new base and slots
    // before the output is renegotiated. Otherwise the engine would go on using the previous
    // layout.
    if (FAILED(AllocateFrameMemory())) return E_OUTOFMEMORY;
    m_engine->SetFrameLayout(m_frameBase, m_block.cbFrameSlot, m_block.cFrameSlots);
    RenegotiateOutput();
  }

  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data))) return E_POINTER;
  const LONG length = sample->GetActualDataLength();
  if (length <= 0) return S_OK;
  if (m_elementary) {
    m_pending = data;
    m_pendingLength = size_t(length);
  } else {
    const BYTE* payload = nullptr;
    size_t n = 0;
    HRESULT hr = LocatePesPayload(data, size_t(length), kVideoIdMask, kVideoIdValue, &payload, &n);
    if (FAILED(hr)) return hr;
    m_pending = payload;
    m_pendingLength = n;
  }

  while (m_pendingLength > 0) {
    int result = 1;
    const size_t stored = m_es.Push(m_pending, m_pendingLength, &result);
    m_pending += stored;
    m_pendingLength -= stored;
    RefreshBlock();
    // All stored without a start code: wait for the next sample. A full
    // buffer that took only part goes on (the next push makes room).
    if (result != 0 && m_pendingLength == 0) break;
    // An MPEG start code takes four bytes, so with fewer buffered there is no unit to decode.
    if (m_es.Buffered() > 3) DecodeStep();
    // The rest of the sample is left, since the reset at the head of the next Receive would empty
    // the buffer anyway.
    if (m_resyncNeeded) break;
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Quality

HRESULT CMpegVideoDecoder::AlterQuality(Quality q) {
  CAutoLock lock(&m_qualityLock);
  if (m_qualityOff) return S_OK;
  if (q.Late <= 0) {
    m_prevLateness = 0;
    // Recovery goes in steps: a low word of 1 rises to 3 on the first message that is not late,
    // and to 7 on the next.
    m_workingMask = (m_workingMask & kMaskLow) == 1 ? (m_extraMask | 3) : (m_extraMask | 7);
    return S_OK;
  }
  // Late is 64 bits wide and m_lateness a LONG, so it is capped at about 214 seconds.
  const LONG late = q.Late > INT32_MAX ? INT32_MAX : LONG(q.Late);
  m_lateness = late;
  DWORD mask;
  if (late <= 2000000)
    mask = m_normalMask;
  else if (late > 3300000)
    mask = 1;
  else
    mask = m_prevLateness < late ? 3 : m_normalMask;
  m_prevLateness = late;
  m_workingMask = mask | m_extraMask;
  return S_OK;
}

LONGLONG CMpegVideoDecoder::PictureDuration() {
  // A zero or negative rate counts as 1.0. At rate 2.0 a 400000 picture lasts 200000.
  const double rate = m_rate > 0 ? m_rate : 1.0;
  // Rounded: 416666 / 1e7 * 1e7 is a hair below 416666 in doubles.
  return std::llround(double(m_seq.avg_time_per_frame) / 1e7 / rate * 1e7);
}

HRESULT CMpegVideoDecoder::OnBeginPicture() {
  DWORD mask;
  {
    CAutoLock lock(&m_qualityLock);
    // Below 75 ms of lateness the normal mask comes back without waiting for a quality message,
    // unless bit 0x40 is set.
    if (m_lateness < 750000 && !(m_workingMask & 0x40)) m_workingMask = m_normalMask | m_extraMask;
    mask = m_workingMask;
    const LONGLONG d = PictureDuration();
    // Counted without overflow: the reference is the largest time after a
    // discontinuity.
    const LONGLONG delta = m_lateStartRef == INT64_MAX ? INT64_MAX : m_lateStartRef - m_nextStart;
    // Within one second of m_lateStartRef the mask is widened. With d = 400000, a distance of
    // 500000 is under 2 * d and gives 7, while 5000000 only raises a mask below 3 to 3.
    if (delta < 10000000) {
      if (delta < 2 * d) {
        if ((mask & kMaskLow) != 0x40) mask = (mask & ~DWORD(kMaskLow)) | 7;
      } else if ((mask & kMaskLow) < 3) {
        mask = (mask & ~DWORD(kMaskLow)) | 3;
      }
    } else if ((m_workingMask & 0x3F) > 3 && m_nextStart + 2 * d < 0) {
      mask = (mask & ~DWORD(kMaskLow)) | 3;
    }
    if (m_forcedMask && !(m_workingMask & 0x40)) mask = (mask & ~DWORD(kMaskLow)) | (m_forcedMask & kMaskLow);
  }
  // The later tests win: a fast rate replaces even the forced mask, high word included, and a
  // refused sequence replaces both.
  if (m_rate >= 4.0) mask = 1;
  // A refused sequence decodes nothing until one that fits.
  if (m_sequenceRefused) mask = 0;
  m_block.dwPictureMask = mask;
  {
    CAutoLock lock(&m_callbackLock);
    // A kind left from an earlier picture would otherwise be attached to this one in
    // OnPictureDecoded.
    m_captionKind = kCaptionNone;
  }
  return S_OK;
}

HRESULT CMpegVideoDecoder::OnPictureDecoded(EMPEGPictureRecord* record) {
  if (!record) return S_OK;
  // The times are looked up where the picture began, and before ConsumeToEngine, which moves the
  // buffer on and would leave this pointer stale.
  const BYTE* at = m_block.pbPictureStart ? m_block.pbPictureStart : m_block.pbDataStart;
  LONGLONG t = 0;
  record->fTimeStampValid = m_es.TimeAt(at, &t);
  record->rtTimeStamp = record->fTimeStampValid ? t : 0;
  LONGLONG s = 0, e = 0;
  record->fMediaTimesValid = m_es.MediaTimeAt(at, &s, &e);
  record->rtMediaStart = s;
  record->rtMediaStop = e;
  ConsumeToEngine(true);
  record->dwCaptionKind = 0;
  record->cbCaption = 0;
  CAutoLock lock(&m_callbackLock);
  if (m_captionKind != kCaptionNone && !m_userData.empty()) {
    // Caption data longer than the record's array is cut to fit. Clearing the kind afterwards
    // keeps the same data from going out with a second picture.
    const size_t n = m_userData.size() < sizeof record->abCaption ? m_userData.size() : sizeof record->abCaption;
    record->dwCaptionKind = m_captionKind;
    record->cbCaption = DWORD(n);
    std::memcpy(record->abCaption, m_userData.data(), n);
    m_captionKind = kCaptionNone;
  }
  return S_OK;
}

// Works out the picture's interval, then delivers it or counts it as skipped. An interval starts
// where the last one stopped, and a time stamp moves only the stop. With d = 400000, a first
// picture stamped 10000000 gets 10000000 to 10400000 and an unstamped one 10400000 to 10800000. A
// third stamped 10850000 gets 10800000 to 11250000, absorbing the gap.
HRESULT CMpegVideoDecoder::OnPictureReady(EMPEGPictureRecord* record) {
  if (!record) return S_OK;
  if (record->fTimeStampValid && record->rtTimeStamp == -1) record->rtTimeStamp = m_lastInputStart;
  if (record->nPictureType == EMPEG_PICTURE_I) CallPictureCallback(DWORD(++m_iPictures));
  // Kept now because DeliverPicture clears m_firstPicture, and DeliverCaptions still needs the
  // earlier value.
  const bool first = m_firstPicture;
  if (record->fMediaTimesValid) {
    m_mediaStart = record->rtMediaStart;
    m_mediaStop = record->rtMediaStop;
  }
  const LONGLONG d0 = PictureDuration();
  LONGLONG d = d0;
  // A repeated field lengthens the picture. In an interlaced sequence 333667 becomes 500500, one
  // and a half pictures; in a progressive one the picture is shown two or three times, by
  // dwTopFieldFirst.
  if (record->dwRepeatFirstField) {
    if (record->dwProgressiveSequence)
      d = record->dwTopFieldFirst ? 3 * d0 : 2 * d0;
    else
      d = 3 * d0 / 2;
  }
  if (record->fTimeStampValid) {
    m_baseTime = record->rtTimeStamp;
    m_accumulated = 0;
  }
  REFERENCE_TIME stop = m_accumulated + m_baseTime + d;
  REFERENCE_TIME start = m_nextStart;
  // m_firstPicture stays set until a picture is actually sent, so over leading skipped pictures
  // the start comes from the base time and the accumulated durations, not from m_nextStart.
  if (m_firstPicture) {
    if (!record->fTimeStampValid) {
      m_baseTime = m_lastInputStart;
      stop = m_accumulated + m_baseTime + d;
    }
    start = m_accumulated + m_baseTime;
  }
  if (start < 0) start = 0;
  // Keeps the interval non-empty and not negative: start 500 with stop 300 becomes 299 to 300, and
  // start 0 with stop -5 becomes 0 to 1.
  if (start >= stop) start = stop - 1 > 0 ? stop - 1 : 0;
  if (start >= stop) stop = start + 1;
  m_nextStart = stop;
  m_accumulated += d;

  const int type = record->nPictureType & 3;
  if (record->fSkipped) {
    // A skipped picture still advances m_nextStart and m_accumulated, so later pictures keep their
    // places. The time it saved comes off the lateness.
    ++m_skipped[type];
    {
      CAutoLock lock(&m_qualityLock);
      if (m_lateness > d) m_lateness -= LONG(d);
    }
    m_skippedFlag = true;
  } else {
    ++m_decoded[type];
    if (m_dxva.fInUse && m_dxvaEngine) {
      // The surfaces still to show come first.
      const LONGLONG back = d * m_dxvaEngine->GetHeldPictures();
      start -= back;
      stop -= back;
    }
    // The clamping above leaves stop at 1 or more, so only the shift for held pictures can make
    // this fail.
    const bool deliver = stop > 0 || (m_forcedMask && !m_pClock);
    if (deliver) {
      if (m_config.Value(kDoubleRate) && record->dwProgressiveSequence == 0) {
        // Each field gets half the interval, the first-shown field first: 10000000 to 10400000
        // splits at 10200000. Frame mode is restored afterwards for the pictures that follow.
        const REFERENCE_TIME mid = start + (stop - start) / 2;
        m_engine->SetFieldSelect(record->dwTopFieldFirst ? EMPEG_FIELD_TOP : EMPEG_FIELD_BOTTOM);
        DeliverPicture(record, start, mid);
        m_engine->SetFieldSelect(record->dwTopFieldFirst ? EMPEG_FIELD_BOTTOM : EMPEG_FIELD_TOP);
        DeliverPicture(record, mid, stop);
        m_engine->SetFieldSelect(EMPEG_FIELD_FRAME);
      } else {
        DeliverPicture(record, start, stop);
      }
    }
  }
  // Outside the branches, so captions carried by a skipped picture still go out.
  DeliverCaptions(*record, start, stop, record->fTimeStampValid != FALSE, first);
  ConsumeToEngine(false);
  return S_OK;
}

// Holds the picture until 20 ms before its start, but never longer than 50 ms, so a start far in
// the future cannot stall the streaming thread.
void CMpegVideoDecoder::Pace(REFERENCE_TIME start) {
  if (m_downstreamEncoder || !m_pClock || SubpictureConnected()) return;
  m_pacing.Reset();
  DWORD_PTR cookie = 0;
  if (SUCCEEDED(m_pClock->AdviseTime(m_tStart, start - 200000, reinterpret_cast<HEVENT>(HANDLE(m_pacing)), &cookie))) {
    m_pacing.Wait(50);
    // After a timeout the clock request is still outstanding and could signal the event during a
    // later wait.
    m_pClock->Unadvise(cookie);
  }
}

// Renders one picture and sends it. A null record repeats the current picture, as
// SubpictureHighlight does; it carries no times or picture flags and is refused during a rate
// change. A missing buffer or failed render still returns S_OK, so decoding goes on.
HRESULT CMpegVideoDecoder::DeliverPicture(EMPEGPictureRecord* record, REFERENCE_TIME start, REFERENCE_TIME stop) {
  if (m_rateChangeActive) {
    if (!record) return S_OK;
    if (m_rateChangeRate < 0 && record->nPictureType != EMPEG_PICTURE_I) return S_OK;
  }
  if (m_subpicture && SubpictureConnected()) {
    m_subpicture->SetMixInterval(start, stop);
    m_engine->SetSubpictureDecoder(m_subpicture);
  } else {
    m_engine->SetSubpictureDecoder(nullptr);
  }
  Pace(start);
  m_geometryRefused = false;
  const bool accelerated = m_dxva.fInUse && m_dxvaEngine;
  int r = EMPEG_RENDER_OK;
  if (accelerated) {
    // The picture goes into a surface when the engine sends the sample.
    DWORD cb = 0;
    if (!GetOutputBuffer(&cb)) r = EMPEG_RENDER_NO_BUFFER;
  } else {
    r = m_engine->Render(&m_block);
  }
  // Ownership moves from the member to the local, so a later GetOutputBuffer or ResetDecoding
  // cannot release the sample a second time.
  IMediaSample* out = m_outSample;
  m_outSample = nullptr;
  if (r != EMPEG_RENDER_OK || !out) {
    if (out) out->Release();
    // A picture that does not fit its buffer is not rendered: it counts as
    // skipped.
    if (record && (r == EMPEG_RENDER_BAD_GEOMETRY || m_geometryRefused)) {
      // OnPictureReady has already counted this picture as decoded, so the count is moved across.
      const int type = record->nPictureType & 3;
      ++m_skipped[type];
      if (m_decoded[type] > 0) --m_decoded[type];
      m_skippedFlag = true;
    }
    return S_OK;
  }
  out->SetSyncPoint(TRUE);
  out->SetActualDataLength(LONG(m_pOutput->CurrentMediaType().GetSampleSize()));
  if (record) {
    out->SetTime(&start, &stop);
    out->SetSyncPoint(TRUE);
  }
  if (m_outputTypeChanged) {
    // The aspect, interlace and resolution fields are filled in on a copy that travels with the
    // sample; the pin's own type is untouched.
    CMediaType mt = m_pOutput->CurrentMediaType();
    if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
      auto* v = reinterpret_cast<VIDEOINFOHEADER2*>(mt.pbFormat);
      v->bmiHeader.biXPelsPerMeter = m_seq.x_pels_per_metre;
      v->bmiHeader.biYPelsPerMeter = m_seq.y_pels_per_metre;
      v->dwInterlaceFlags = AMINTERLACE_IsInterlaced | AMINTERLACE_DisplayModeBobOrWeave;
      v->dwPictAspectRatioX = DWORD(m_seq.aspect_x);
      v->dwPictAspectRatioY = DWORD(m_seq.aspect_y);
      v->dwControlFlags = DWORD(m_seq.control_flags);
      v->dwReserved2 = 0;
    } else if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
      auto* v = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat);
      v->bmiHeader.biXPelsPerMeter = m_seq.x_pels_per_metre;
      v->bmiHeader.biYPelsPerMeter = m_seq.y_pels_per_metre;
    }
    out->SetMediaType(&mt);
  }
  if (record) {
    IMediaSample2* s2 = nullptr;
    if (SUCCEEDED(out->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&s2))) && s2) {
      AM_SAMPLE2_PROPERTIES p = {};
      // Read first, so that the length and media type set above are written back unchanged along
      // with the new flags and times.
      if (SUCCEEDED(s2->GetProperties(sizeof p, reinterpret_cast<BYTE*>(&p)))) {
        DWORD flags = m_config.Value(kSoftwareDeinterlace) == EMPEG_DEINTERLACE_RENDERER_WEAVE ? AM_VIDEO_FLAG_WEAVE : 0;
        if (record->nPictureType == EMPEG_PICTURE_P) flags |= AM_VIDEO_FLAG_P_SAMPLE;
        if (record->nPictureType == EMPEG_PICTURE_B) flags |= AM_VIDEO_FLAG_B_SAMPLE;
        // These three go in unshifted: their nonzero values serve as flag bits here, while
        // OnPictureReady only tests them against zero.
        flags |= record->dwRepeatFirstField | record->dwTopFieldFirst | record->dwProgressiveSequence;
        p.dwTypeSpecificFlags = flags;
        p.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TIMEVALID | AM_SAMPLE_TIMEDISCONTINUITY |
                           AM_SAMPLE_STOPVALID;
        if (m_outputTypeChanged) p.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
        p.tStart = start;
        p.tStop = stop;
        // The size ends before pbBuffer, which leaves the buffer pointer and buffer size out of
        // the update.
        p.cbData = offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer);
        s2->SetProperties(offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer), reinterpret_cast<BYTE*>(&p));
      }
      s2->Release();
    }
  }
  m_outputTypeChanged = false;
  m_firstPicture = false;
  HRESULT hr = accelerated ? m_dxvaEngine->SendSample(out) : m_pOutput->Deliver(out);
  ++m_delivered;
  m_skippedFlag = false;
  out->Release();
  return hr;
}

// Obtains an output sample, parks it in m_outSample for DeliverPicture and returns its memory.
// Null means there is no usable buffer; m_geometryRefused tells a picture that does not fit from a
// sample that could not be had. A parked sample that was never sent is released first.
BYTE* CMpegVideoDecoder::GetOutputBuffer(DWORD* size) {
  if (size) *size = 0;
  if (m_outSample) {
    m_outSample->Release();
    m_outSample = nullptr;
  }
  REFERENCE_TIME start = m_nextStart > 0 ? m_nextStart : 0;
  REFERENCE_TIME stop = start + PictureDuration();
  IMediaSample* s = nullptr;
  if (FAILED(m_pOutput->GetDeliveryBuffer(&s, &start, &stop, m_skippedFlag ? AM_GBF_PREVFRAMESKIPPED : 0)) || !s)
    return nullptr;
  AM_MEDIA_TYPE* mt = nullptr;
  if (s->GetMediaType(&mt) == S_OK && mt) {
    CMediaType adopted(*mt);
    DeleteMediaType(mt);
    // A type the downstream side attached is adopted only if this filter can produce it; otherwise
    // the current type stays.
    if (CheckTransform(nullptr, &adopted) == S_OK) {
      m_pOutput->SetMediaType(&adopted);
    }
  }
  BYTE* p = nullptr;
  if (FAILED(s->GetPointer(&p)) || !p) {
    s->Release();
    return nullptr;
  }
  const uint64_t have = uint64_t(s->GetSize() > 0 ? s->GetSize() : 0);
  if (m_dxva.fInUse) {
    // The picture goes into a surface; the sample carries only its times.
    m_outSample = s;
    if (size) *size = DWORD(have);
    return p;
  }
  // The picture must fit the buffer in the layout the engine writes.
  const uint64_t rows = uint64_t(m_seq.output_height > 0 ? m_seq.output_height : 0);
  const uint64_t stride = uint64_t(m_geometry.stride > 0 ? m_geometry.stride : 0);
  // YV12 adds two chroma planes of half the stride and half the rows: a stride of 720 with 480
  // rows needs 345600 + 2 * 360 * 240 = 518400 bytes. Sums are 64-bit so that large sizes do not
  // wrap.
  const uint64_t need = uint64_t(m_geometry.target_offset) + stride * rows +
                        (m_geometry.code == EMPEG_FORMAT_YV12 ? 2 * (stride / 2) * (rows / 2) : 0);
  const int bits = BitsPerPixel(m_geometry.code);
  const uint64_t row_bytes = (uint64_t(m_seq.output_width > 0 ? m_seq.output_width : 0) * bits + 7) / 8;
  if (bits == 0 || m_geometry.stride <= 0 || need > have || row_bytes > uint64_t(m_geometry.stride)) {
    s->Release();
    m_geometryRefused = true;
    return nullptr;
  }
  m_outSample = s;
  if (size) *size = DWORD(have);
  return p;
}

HRESULT CMpegVideoDecoder::OnGopHeader() {
  // Restart state 2 lasts until the second GOP header: the first one sets the latch, and the next
  // finds it set and returns the state to 0.
  if (m_restartState == 2 && m_gopLatch) {
    m_restartState = 0;
    m_gopLatch = false;
  }
  m_gopLatch = m_restartState == 2;
  ConsumeToEngine(false);
  return S_OK;
}

HRESULT CMpegVideoDecoder::OnSequenceEnd() {
  ConsumeToEngine(true);
  return S_OK;
}

HRESULT CMpegVideoDecoder::OnStreamError() {
  if (m_es.Allocated() && FAILED(m_es.Consume(m_block.pbDataStart, false))) m_es.Reset();
  RefreshBlock();
  NotifyEvent(kStreamErrorEvent, 0, 0);
  return S_OK;
}

HRESULT CMpegVideoDecoder::OnDecodeError() {
  ConsumeToEngine(true);
  NotifyEvent(kStreamErrorEvent, 0, 0);
  return S_OK;
}

// ---------------------------------------------------------------------------
// End, flush, segments, rate

void CMpegVideoDecoder::Drain() {
  // A picture the engine still holds goes out before those decoded from the remaining bytes.
  m_engine->DeliverHeldPicture();
  RefreshBlock();
  while (m_es.Buffered() > 0) {
    const BYTE* before = m_es.Read();
    DecodeStep();
    // A step that consumed nothing would repeat forever, for instance on an incomplete unit.
    if (m_es.Read() == before) break;
  }
  static const BYTE kEnd[8] = {0, 0, 1, 0xB7, 0, 0, 0, 0};
  size_t at = 0;
  // The buffer may take only part of kEnd, so a decode step makes room between pushes; 16 rounds
  // bound the loop if it never does.
  for (int rounds = 0; at < sizeof kEnd && rounds < 16; ++rounds) {
    int result = 1;
    at += m_es.Push(kEnd + at, sizeof kEnd - at, &result);
    RefreshBlock();
    if (at < sizeof kEnd) DecodeStep();
  }
  DecodeStep();
  m_engine->DeliverHeldPicture();
}

HRESULT CMpegVideoDecoder::EndOfStream() {
  if (!m_engine) return VFW_E_WRONG_STATE;
  // The buffered pictures must go out before ResetDecoding discards them, and before either output
  // is told the stream has ended.
  Drain();
  ResetDecoding();
  if (m_ccOutput && m_ccOutput->IsConnected()) m_ccOutput->DeliverEndOfStream();
  return CTransformFilter::EndOfStream();
}

HRESULT CMpegVideoDecoder::BeginFlush() {
  // The position is kept here because the reset in EndFlush clears m_nextStart.
  if (m_nextStart > 0) m_savedStart = m_nextStart;
  if (m_ccOutput && m_ccOutput->IsConnected()) m_ccOutput->DeliverBeginFlush();
  return CTransformFilter::BeginFlush();
}

HRESULT CMpegVideoDecoder::EndFlush() {
  {
    // The receive lock keeps the reset from running in the middle of a Receive; it is released
    // before the flush is passed on.
    CAutoLock lock(&m_csReceive);
    if (m_engine) ResetDecoding();
  }
  if (m_ccOutput && m_ccOutput->IsConnected()) m_ccOutput->DeliverEndFlush();
  return CTransformFilter::EndFlush();
}

HRESULT CMpegVideoDecoder::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_rate = rate;
  if (m_ccOutput && m_ccOutput->IsConnected()) m_ccOutput->DeliverNewSegment(start, stop, rate);
  ResetSubpicture();
  return CTransformFilter::NewSegment(start, stop, rate);
}

HRESULT CMpegVideoDecoder::ApplyRateChange(const AM_SimpleRateChange& change) {
  // Zero would also be the divisor of the segment rate below.
  if (change.Rate == 0) return E_INVALIDARG;
  CAutoLock lock(&m_csReceive);
  // Turned off while the rate and start are replaced, and turned on again only for a rate other
  // than 10000, so normal speed leaves the input stamps unscaled.
  m_rateChangeActive = false;
  m_rateChangeRate = change.Rate;
  if (m_nextStart > 0) m_savedStart = m_nextStart;
  m_rateChangeStart = m_savedStart;
  ResetSubpicture();
  const LONG magnitude = change.Rate < 0 ? -change.Rate : change.Rate;
  // The segment rate is the inverse and drops the sign: 5000 gives 2.0 and -20000 gives 0.5.
  // Direction survives only in m_rateChangeRate.
  m_pInput->NewSegment(m_savedStart, INT64_MAX, 10000.0 / double(magnitude));
  if (change.Rate != 10000) m_rateChangeActive = true;
  return S_OK;
}

}  // namespace vlqvdec
