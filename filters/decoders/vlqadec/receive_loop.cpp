// Receive: input bytes gathered in the input buffer, the stream probed
// from them, frames cut and decoded one output sample each, timed by the
// frame clock; windows without a frame become silence.
#include <evcode.h>
#include <mmreg.h>

#include <algorithm>
#include <cstring>

#include "audio_dec_filter.h"

namespace vlqadec {

namespace {

constexpr REFERENCE_TIME kStampFloor = -20000000;  // stamps from -2 s up count
constexpr REFERENCE_TIME kRestartDistance = 800000;
constexpr int32_t kMaxFailures = 5;
constexpr size_t kDvdPackSize = 2048;
constexpr size_t kDvdPackHeader = 32;

int64_t Scaled(int64_t duration, double rate) {
  const double v = double(duration) / rate;
  if (!(v < 9.0e18)) return int64_t(9.0e18);
  if (!(v > -9.0e18)) return int64_t(-9.0e18);
  return int64_t(v);
}

}  // namespace

HRESULT CMPEG2AudioDec::Receive(IMediaSample* pSample) {
  if (!pSample || !m_input) return S_OK;
  BYTE* data = nullptr;
  long length = pSample->GetActualDataLength();
  if (FAILED(pSample->GetPointer(&data)) || !data || length < 0) length = 0;
  if (pSample->IsDiscontinuity() == S_OK) {
    m_needProbe = 1;
    m_buffered = 0;
    m_failures = 0;
  }
  SampleTime time;
  if (pSample->IsSyncPoint() == S_OK) {
    REFERENCE_TIME start = 0, stop = 0;
    // A sync point without a time carries none.
    if (SUCCEEDED(pSample->GetTime(&start, &stop))) {
      time.start = start;
      time.stamped = start > kStampFloor;
    }
  }
  size_t left = size_t(length);
  if (m_dvdPack && left == kDvdPackSize) {
    data += kDvdPackHeader;
    left -= kDvdPackHeader;
  }
  // A sample larger than the input buffer goes through in pieces that fit.
  const BYTE* p = data;
  time.first_piece = true;
  try {
    do {
      size_t piece = left;
      if (left > kInputBufferSize) {
        if (m_buffered >= kInputBufferSize) m_buffered = 0;
        piece = kInputBufferSize - m_buffered;
      }
      ReceivePiece(p, piece, &time);
      p += piece;
      left -= piece;
      time.first_piece = false;
    } while (left > 0);
  } catch (...) {
    // Nothing leaves the pin: the stream is probed again.
    m_outputPointer = nullptr;
    m_needProbe = 1;
    m_buffered = 0;
  }
  return S_OK;
}

void CMPEG2AudioDec::ReceivePiece(const BYTE* data, size_t length, SampleTime* time) {
  if (m_buffered + length > kInputBufferSize) m_buffered = 0;
  const bool was_empty = m_buffered == 0;
  if (length) std::memcpy(m_input.get() + m_buffered, data, length);
  m_buffered += length;
  time->offset = m_buffered - length;
  if (m_needProbe) {
    if (!time->stamped && m_buffered == 0) return;
    if (was_empty) m_probeStampCount = 0;
    if (time->stamped && time->first_piece) {
      m_pendingTime = time->start;
      if (m_probeStampCount == kProbeStamps) {
        std::copy(m_probeStamps + 1, m_probeStamps + kProbeStamps, m_probeStamps);
        --m_probeStampCount;
      }
      m_probeStamps[m_probeStampCount++] = BufferStamp{m_buffered - length, time->start};
    }
    if (!ProbeBuffer(time)) {
      m_detected = 0;
      // Room for the next piece of this size, once these bytes were probed.
      if (m_buffered + length > kInputBufferSize) m_buffered = 0;
      return;
    }
  } else if (time->stamped && !time->used && time->first_piece && was_empty) {
    // The sample's first byte starts the next frame: its time is that
    // frame's.
    m_clock.Correct(time->start);
    time->used = true;
  }
  FrameLoop(time);
}

bool CMPEG2AudioDec::ProbeBuffer(SampleTime* time) {
  const int32_t offset = Probe(&m_stream, m_input.get(), m_buffered);
  if (offset < 0) return false;
  m_detected = 1;
  m_needProbe = 0;
  // The stamp of the sample the entry frame starts in, else the first one
  // gathered after it; without a stamp since the buffer was last emptied
  // the clock keeps its own time.
  time->start = m_probeStampCount ? m_probeStamps[0].time : m_clock.next_start;
  for (int i = m_probeStampCount - 1; i >= 0; --i) {
    if (m_probeStamps[i].offset <= size_t(offset)) {
      time->start = m_probeStamps[i].time;
      break;
    }
  }
  m_probeStampCount = 0;
  time->stamped = true;
  time->used = true;  // it starts the clock
  const size_t skip = std::min(size_t(offset), m_buffered);
  std::memmove(m_input.get(), m_input.get() + skip, m_buffered - skip);
  m_buffered -= skip;
  time->offset = time->offset > skip ? time->offset - skip : 0;
  if (m_stream.ac3) Reset();
  if (m_rate > 0) m_scaledDuration = Scaled(m_stream.frame_duration, m_rate);
  m_clock.Start(m_scaledDuration, time->start);
  if (m_stream.current_rate != m_lastRate || m_stream.current_channels != m_lastChannels) {
    BeginFlush();
    EndFlush();
    m_typeChanged = 1;
  }
  // Layer III is probed but not decoded: its frames are silence, and the
  // graph hears of it once.
  if (!m_stream.ac3 && !m_stream.eac3 && m_stream.layer == 3 && !m_layer3Reported) {
    m_layer3Reported = true;
    NotifyEvent(EC_STREAM_ERROR_STILLPLAYING, VFW_E_UNSUPPORTED_AUDIO, 0);
  }
  return true;
}

void CMPEG2AudioDec::RestartClock(REFERENCE_TIME start) {
  if (m_rate > 0) m_scaledDuration = Scaled(m_stream.frame_duration, m_rate);
  m_clock.Start(m_scaledDuration, start);
}

int64_t CMPEG2AudioDec::FrameDuration(const BYTE* frame, size_t length) const {
  // E-AC-3 frames last their blocks; every other frame the probe's duration.
  if (!m_stream.eac3 || length < 6 || (frame[5] >> 3) <= 10 || m_stream.sample_rate <= 0) return m_clock.duration;
  static constexpr int kBlocks[4] = {1, 2, 3, 6};
  const int blocks = (frame[4] >> 6) == 3 ? 6 : kBlocks[(frame[4] >> 4) & 3];
  if (blocks == 6) return m_clock.duration;
  const int64_t d = int64_t(blocks) * 256 * 10000000 / m_stream.sample_rate;
  return m_rate > 0 ? Scaled(d, m_rate) : d;
}

void CMPEG2AudioDec::FrameLoop(SampleTime* time) {
  BYTE* const buf = m_input.get();
  size_t pos = 0;
  for (;;) {
    const size_t frame_size = size_t(std::max<int32_t>(m_stream.frame_size, 0));
    if (m_buffered <= pos || m_buffered - pos <= frame_size + 16) break;
    int32_t start = -1, end = -1;
    const bool found = FindFrame(&m_stream, buf + pos, frame_size + 16, int32_t(frame_size), &start, &end);
    if (!found && end == kFrameSizeGrew && size_t(std::max<int32_t>(m_stream.frame_size, 0)) > frame_size) continue;
    if (!found) {
      if (++m_failures >= kMaxFailures) {
        m_needProbe = 1;
        m_typeChanged = 1;
        m_failures = 0;
        m_buffered = 0;
        return;
      }
      const size_t window = pos;
      size_t skip = start > 0 ? size_t(start) : start == 0 ? frame_size / 2 : frame_size;
      pos = std::min(m_buffered, pos + std::max<size_t>(skip, 1));
      // The stamp restarts the clock once the windows reach this sample's
      // own bytes; windows over earlier bytes keep the clock's pace.
      if (time->stamped && !time->used && window >= time->offset) {
        RestartClock(time->start);
        time->used = true;
      }
      DeliverSilence();
      continue;
    }
    pos = std::min(m_buffered, pos + size_t(std::max<int32_t>(start, 0)));
    const int32_t frame_length = end - start;
    if (frame_length <= 0) {
      pos += m_buffered - pos > frame_size ? std::max<size_t>(frame_size / 2, 1) : 1;
      continue;
    }
    const size_t length = std::min(size_t(frame_length), m_buffered - pos);
    const BYTE* frame = buf + pos;
    // Only the independent substream 0 of E-AC-3 is delivered and timed.
    if (m_stream.eac3 && length >= 6 && (frame[5] >> 3) > 10 && ((frame[2] >> 6) == 1 || (frame[2] & 0x38))) {
      pos += length;
      continue;
    }
    if (!time->first_frame_done) {
      time->first_frame_done = true;
      const int64_t d = WrapSub(time->start, m_clock.next_start);
      if (time->start != 0 && (d > kRestartDistance || d < -kRestartDistance)) {
        m_clock.Start(m_rate > 0 ? Scaled(m_stream.frame_duration, m_rate) : m_clock.duration, time->start);
      }
    }
    const int64_t duration = FrameDuration(frame, length);
    DeliverFrame(frame, length, duration);
    pos += length;
    m_clock.Advance(duration);
    if (time->stamped && !time->used) {
      m_clock.Correct(time->start);
      time->used = true;
    }
  }
  std::memmove(buf, buf + pos, m_buffered - pos);
  m_buffered -= pos;
}

void CMPEG2AudioDec::DeliverFrame(const BYTE* frame, size_t length, int64_t duration) {
  REFERENCE_TIME t0 = m_clock.next_start;
  REFERENCE_TIME t1 = WrapAdd(t0, duration);
  IMediaSample* out = nullptr;
  if (FAILED(m_pOutput->GetDeliveryBuffer(&out, &t0, &t1, 0)) || !out) return;
  BYTE* dst = nullptr;
  if (FAILED(out->GetPointer(&dst)) || !dst || out->GetSize() < kOutputBufferSize) {
    out->Release();
    return;
  }
  UpdateOutputFormat(out);
  m_outputPointer = dst;
  if (m_stream.eac3) {
    // Out in the slots of the output layout (mask order), not coded order.
    const ChannelModeInfo& row = ChannelMode(m_stream.output_config.mode);
    const int32_t r = m_eac3.Decode(frame, length, dst, row.slots, row.channels);
    const Eac3FrameHeader& h = m_eac3.header();
    const size_t written = r == kEac3FrameError ? size_t(h.channels) * size_t(h.blocks) * 512 : size_t(r);
    if (r != kEac3FrameError) m_stream.output_size = r;
    const size_t size = size_t(std::clamp<int32_t>(m_stream.output_size, 0, kOutputBufferSize));
    if (written < size) std::memset(dst + written, 0, size - written);
  } else if (m_stream.ac3) {
    // The core writes its blocks through OutputBlock; what it leaves is zero.
    std::memset(dst, 0, size_t(kOutputBufferSize));
    PushBytes(frame, length);
  } else if (m_mpeg) {
    m_call = MpegDecodeCall{};
    m_call.frame = frame;
    m_call.length = int32_t(length);
    m_call.output = dst;
    m_call.output_size = std::clamp<int32_t>(m_stream.output_size, 0, kOutputBufferSize);
    m_call.format_change_count = &m_stream.format_change_count;
    m_call.current_channels = &m_stream.current_channels;
    m_call.current_rate = &m_stream.current_rate;
    m_mpeg->Decode(&m_call);
  } else {
    std::memset(dst, 0, size_t(kOutputBufferSize));
  }
  m_outputPointer = nullptr;
  m_failures = 0;
  if (m_typeChanged) {
    out->SetDiscontinuity(TRUE);
    m_typeChanged = 0;
  }
  out->SetSyncPoint(TRUE);
  out->SetTime(&t0, &t1);
  out->SetActualDataLength(std::clamp<int32_t>(m_stream.output_size, 0, kOutputBufferSize));
  m_pOutput->Deliver(out);
  out->Release();
}

void CMPEG2AudioDec::DeliverSilence() {
  REFERENCE_TIME t0 = m_clock.next_start;
  REFERENCE_TIME t1 = WrapAdd(t0, m_clock.duration);
  IMediaSample* out = nullptr;
  if (SUCCEEDED(m_pOutput->GetDeliveryBuffer(&out, &t0, &t1, 0)) && out) {
    BYTE* dst = nullptr;
    const long size = std::clamp<int32_t>(m_stream.output_size, 0, kOutputBufferSize);
    if (SUCCEEDED(out->GetPointer(&dst)) && dst && out->GetSize() >= size) {
      std::memset(dst, 0, size_t(size));
      out->SetSyncPoint(TRUE);
      out->SetDiscontinuity(FALSE);
      out->SetTime(&t0, &t1);
      out->SetActualDataLength(size);
      m_pOutput->Deliver(out);
    }
    out->Release();
  }
  m_clock.Advance();
}

void CMPEG2AudioDec::UpdateOutputFormat(IMediaSample* sample) {
  if (m_stream.current_rate == m_lastRate && m_stream.current_channels == m_lastChannels &&
      m_stream.speaker_config == m_lastSpeakerConfig && m_stream.ac3 == m_lastAc3)
    return;
  CMediaType mt;
  if (m_stream.ac3 || m_stream.eac3) {
    if (FAILED(ChannelConfigType(m_stream.output_config, m_stream.sample_rate, m_stream.eac3 ? m_stream.channels : 0,
                                 &mt)))
      return;
  } else {
    // MPEG audio: the connected type, two 16-bit channels at the current
    // rate.
    if (FAILED(mt.Set(m_pOutput->CurrentMediaType()))) return;
    if (!mt.Format() || mt.FormatLength() < sizeof(WAVEFORMATEX)) {
      if (!mt.AllocFormatBuffer(sizeof(WAVEFORMATEX))) return;
      std::memset(mt.Format(), 0, sizeof(WAVEFORMATEX));
      reinterpret_cast<WAVEFORMATEX*>(mt.Format())->wFormatTag = WAVE_FORMAT_PCM;
      mt.SetFormatType(&FORMAT_WaveFormatEx);
    }
    auto* wf = reinterpret_cast<WAVEFORMATEX*>(mt.Format());
    wf->nChannels = 2;
    wf->nSamplesPerSec = DWORD(m_stream.current_rate);
    wf->wBitsPerSample = 16;
    wf->nBlockAlign = 4;
    wf->nAvgBytesPerSec = 4 * DWORD(m_stream.current_rate);
    if (wf->wFormatTag == WAVE_FORMAT_EXTENSIBLE && mt.FormatLength() >= sizeof(WAVEFORMATEXTENSIBLE)) {
      auto* ext = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(mt.Format());
      ext->Samples.wValidBitsPerSample = 16;
      ext->dwChannelMask = 0x3;
    }
  }
  if (sample->SetMediaType(&mt) == S_OK) {
    m_lastRate = m_stream.current_rate;
    m_lastChannels = m_stream.current_channels;
    m_lastSpeakerConfig = m_stream.speaker_config;
    m_lastAc3 = m_stream.ac3;
  }
}

}  // namespace vlqadec
