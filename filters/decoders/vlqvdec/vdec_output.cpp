// The video output: offered types, the accepted type's format code and
// geometry, sequence headers and the renegotiation they may need.
#include <dvdmedia.h>
#include <uuids.h>

#include <cstring>

#include "vdec_filter.h"

namespace vlqvdec {

// The overlay test result is kept in m_overlay and repeated only after SetOutputType has run, so
// walking the offered types does not repeat it for each position.
OutputChoices CMpegVideoDecoder::Choices() {
  OutputChoices c;
  if (m_overlayRecheck) {
    m_overlayRecheck = false;
    m_overlay = OverlayTest();
  }
  c.overlay = m_overlay;
  c.dxva_allowed = DxvaAllowed();
  c.double_rate = m_config.Value(kDoubleRate) != 0;
  c.enable_video_info = m_config.Value(kEnableVideoInfo) != 0;
  c.screen_saver = m_overlay && ScreenSaverRunning();
  SystemPalette(m_systemPalette);
  c.system_palette = m_systemPalette;
  c.fixed_palette = reinterpret_cast<const RGBQUAD*>(EMPEGGetRgb8Palette());
  return c;
}

// VFW_S_NO_MORE_ITEMS is a success code, so a caller walking the list must compare with S_OK; a
// loop on SUCCEEDED would not end.
HRESULT CMpegVideoDecoder::GetMediaType(int position, CMediaType* mt) {
  if (!mt) return E_POINTER;
  if (!m_pInput || !m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return OutputTypeAt(position, m_pInput->CurrentMediaType(), m_seq, Choices(), mt);
}

// The input type is ignored. An output type passes if OutputGeometryOf can derive a geometry from
// it, the same test SetOutputType applies.
HRESULT CMpegVideoDecoder::CheckTransform(const CMediaType*, const CMediaType* out) {
  if (!out || out->majortype != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  if (out->formattype != FORMAT_VideoInfo && out->formattype != FORMAT_VideoInfo2) return VFW_E_TYPE_NOT_ACCEPTED;
  OutputGeometry g;
  return OutputGeometryOf(*out, &g) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMpegVideoDecoder::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
  if (!alloc || !request) return E_POINTER;
  if (request->cBuffers < 1) request->cBuffers = 1;
  // Accelerated pictures live in the renderer's surfaces: the samples carry 4 bytes.
  const LONG size = m_dxva.fInUse ? 4 : LONG(m_pOutput->CurrentMediaType().GetSampleSize());
  // With acceleration the 4 bytes replace even a larger request. Otherwise a larger request stands
  // and a smaller one is raised to the sample size.
  if (request->cbBuffer < size || m_dxva.fInUse) request->cbBuffer = size;
  if (request->cbAlign < 1) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual = {};
  HRESULT hr = alloc->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties may succeed and still grant less than was asked, so the granted numbers decide.
  if (actual.cBuffers < request->cBuffers || actual.cbBuffer < request->cbBuffer) return E_INVALIDARG;
  return S_OK;
}

// The geometry goes into a local first, so a refused type leaves m_geometry and m_block as they
// were. Stride and offset come from the type, but width and height come from m_seq.
HRESULT CMpegVideoDecoder::SetOutputType(const CMediaType* mt) {
  m_overlayRecheck = true;
  OutputGeometry g;
  if (!OutputGeometryOf(*mt, &g)) return VFW_E_TYPE_NOT_ACCEPTED;
  m_geometry = g;
  m_block.dwOutputFormat = DWORD(g.code);
  m_block.lOutputStride = g.stride;
  m_block.cbTargetOffset = DWORD(g.target_offset);
  m_block.lOutputWidth = m_seq.output_width;
  m_block.lOutputHeight = m_seq.output_height;
  return S_OK;
}

// ---------------------------------------------------------------------------

namespace {

SequenceValues FromEngine(const EMPEGSequenceValues& e) {
  SequenceValues v;
  v.horizontal_size = e.horizontal_size;
  v.vertical_size = e.vertical_size;
  v.aspect_ratio_information = e.aspect_ratio_information;
  v.frame_rate_code = e.frame_rate_code;
  v.frame_rate_extension_n = e.frame_rate_extension_n;
  v.frame_rate_extension_d = e.frame_rate_extension_d;
  v.bit_rate_value = e.bit_rate_value;
  v.vbv_buffer_size = e.vbv_buffer_size;
  v.constrained_parameters = e.constrained_parameters_flag != 0;
  v.progressive_sequence = e.progressive_sequence != 0;
  v.chroma_format = e.chroma_format;
  v.mpeg1 = e.fMpeg1 != 0;
  return v;
}

}  // namespace

// Does only the work that the difference from m_seq calls for: nothing, a larger stream buffer,
// new frame memory or a new output type. m_seq must be replaced before the later steps, because
// RenegotiateOutput builds its types from it.
HRESULT CMpegVideoDecoder::OnSequenceHeader(const BYTE* header, DWORD length) {
  ConsumeToEngine(false);
  SequenceValues v;
  if (!ParseSequenceHeader(header, length, &v)) {
    // What the engine read, when the bytes alone do not parse.
    EMPEGSequenceValues e = {};
    // With neither source readable, the current sequence stays in force and no error is returned.
    if (!m_engine || m_engine->GetSequenceValues(&e) != S_OK) return S_OK;
    v = FromEngine(e);
  }
  // Counted in 64 bits; a picture above the limit is refused before anything
  // is sized for it, and pictures are skipped until a sequence that fits.
  if (!PictureSizeAccepted(v.horizontal_size, v.vertical_size)) {
    // A run of refused headers raises one notification; the flag drops when an acceptable size
    // arrives.
    if (!m_sequenceRefused) NotifyStreamError(E_INVALIDARG);
    m_sequenceRefused = true;
    return E_INVALIDARG;
  }
  m_sequenceRefused = false;
  SequenceRecord fresh = RecordFromHeader(v, Reduction(), m_seq.avg_time_per_frame, DesktopDpiX());
  // The engine has taken the header's values by now: its slots are the ones.
  DWORD slot = 0, slots = 0;
  if (m_engine) m_engine->GetFrameNeeds(&slot, &slots);
  // The engine can only raise the computed slot size, while its slot count, if not zero, replaces
  // the computed one.
  if (slot > DWORD(fresh.frame_slot_size)) fresh.frame_slot_size = int32_t(slot);
  if (slots > 0) fresh.frame_slot_count = int32_t(slots);
  const uint32_t flags = ChangeFlags(m_seq, v, fresh);
  if (flags) m_lastChangeFlags = flags;
  const bool seen = m_engine ? m_engine->GetSequenceHeaderSeen() != FALSE : true;
  const bool memory_short = uint64_t(uint32_t(fresh.frame_slot_size)) > m_frameAllocated;
  if (flags == 0 && seen && !memory_short) return S_OK;
  fresh.control_flags = m_seq.control_flags;
  fresh.pan_scan = m_seq.pan_scan;
  m_seq = fresh;
  m_header.assign(header, header + length);
  if (flags & (kChangeLarger | kChangeSmaller)) m_formatSizeChanged = true;
  HRESULT result = S_OK;
  if (flags & kChangeVbv) {
    // Rounds up to a multiple of 65536: 229376 becomes 262144, and Grow is asked for 524288. If
    // that fails, the steps below still run and the error is returned at the end.
    const int32_t unit = int32_t((int64_t(m_seq.vbv_bytes) + 0xFFFF) & ~int64_t(0xFFFF));
    if (FAILED(m_es.Grow(uint32_t(2 * int64_t(unit)), unit))) result = E_OUTOFMEMORY;
    RefreshBlock();
  }
  // An unseen header or short memory rebuilds the frame memory even when the picture is unchanged,
  // but only a change of size or aspect reaches the peer. The engine gets the new layout before
  // that renegotiation.
  if ((flags & (kChangeLarger | kChangeSmaller | kChangeAspect)) || !seen || memory_short) {
    m_outputTypeChanged = true;
    if (FAILED(AllocateFrameMemory())) return E_OUTOFMEMORY;
    if (m_engine) m_engine->SetFrameLayout(m_frameBase, m_block.cbFrameSlot, m_block.cFrameSlots);
    m_block.lOutputWidth = m_seq.output_width;
    m_block.lOutputHeight = m_seq.output_height;
    if (flags & (kChangeLarger | kChangeSmaller | kChangeAspect)) RenegotiateOutput();
  }
  if (flags & ~uint32_t(kChangeVbv)) CallSequenceCallback(false);
  return result;
}

// A peer with IPinConnection is asked whether it can switch while running; others get QueryAccept.
// S_FALSE is a refusal but also a success code, so all but S_OK becomes E_FAIL and callers may
// test with SUCCEEDED.
HRESULT CMpegVideoDecoder::PeerAccepts(const CMediaType& mt) {
  IPin* peer = m_pOutput->GetConnected();
  if (!peer) return VFW_E_NOT_CONNECTED;
  IPinConnection* dynamic = nullptr;
  HRESULT hr;
  if (SUCCEEDED(peer->QueryInterface(IID_IPinConnection, reinterpret_cast<void**>(&dynamic))) && dynamic) {
    hr = dynamic->DynamicQueryAccept(&mt);
    dynamic->Release();
  } else {
    hr = peer->QueryAccept(&mt);
  }
  return hr == S_OK ? S_OK : E_FAIL;
}

// A FORMAT_VideoInfo2 connection has its current type updated in place. For other formats the
// offered list is walked until the peer both accepts a type and reconnects with it.
HRESULT CMpegVideoDecoder::RenegotiateOutput() {
  if (!m_pOutput || !m_pOutput->IsConnected()) return S_OK;
  CMediaType current = m_pOutput->CurrentMediaType();
  HRESULT hr = S_OK;
  if (current.formattype != FORMAT_VideoInfo2) {
    CMediaType mt;
    hr = GetMediaType(0, &mt);
    if (hr == S_OK) {
      hr = E_FAIL;
      for (int i = 0; GetMediaType(i, &mt) == S_OK; ++i) {
        if (PeerAccepts(mt) == S_OK && SUCCEEDED(Output()->Reconnect(mt, m_formatSizeChanged))) {
          hr = S_OK;
          break;
        }
      }
    } else {
      hr = S_OK;
    }
  } else {
    CMediaType mt = current;
    hr = UpdateVih2Type(&mt, m_seq, m_config.Value(kDoubleRate) != 0);
    if (SUCCEEDED(hr)) hr = PeerAccepts(mt);
    if (SUCCEEDED(hr)) hr = Output()->Reconnect(mt, m_formatSizeChanged);
  }
  m_formatSizeChanged = false;
  if (FAILED(hr)) {
    NotifyStreamError(hr);
    return hr;
  }
  hr = CompleteConnect(PINDIR_OUTPUT, m_pOutput->GetConnected());
  if (FAILED(hr)) NotifyStreamError(hr);
  // The new surfaces and accelerator go to the engine (the count follows
  // the accelerators held, so nothing is lowered here).
  if (SUCCEEDED(hr) && m_dxva.fInUse && m_dxvaEngine) m_dxvaEngine->AttachDxvaContext(&m_dxva);
  if (m_dxvaReconnect) ReconnectAfterFallback();
  return hr;
}

HRESULT CMpegVideoOutputPin::Reconnect(const CMediaType& mt, bool size_changed) {
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  m_pending = mt;
  ALLOCATOR_PROPERTIES before = {};
  if (m_pAllocator) m_pAllocator->GetProperties(&before);
  HRESULT hr = E_FAIL;
  for (int call = 0; call < 5; ++call) {
    // Only outstanding buffers lead to another try, up to five in all with 10 ms after each, which
    // gives the peer time to release its samples.
    hr = m_Connected->ReceiveConnection(this, &mt);
    if (hr != VFW_E_BUFFERS_OUTSTANDING) break;
    Sleep(10);
  }
  // A peer that refuses keeps the type it has.
  if (FAILED(hr)) return hr;
  hr = SetMediaType(&mt);
  if (FAILED(hr)) return hr;
  ALLOCATOR_PROPERTIES after = {};
  if (m_pAllocator) {
    hr = m_pAllocator->GetProperties(&after);
    if (FAILED(hr)) return hr;
  }
  if (m_pInputPin && m_pAllocator) {
    ALLOCATOR_PROPERTIES needs = {};
    if (SUCCEEDED(m_pInputPin->GetAllocatorRequirements(&needs)) && needs.cbAlign == 0) needs.cbAlign = 1;
    // A committed allocator does not take new properties, so it is decommitted before
    // DecideBufferSize and committed again below.
    hr = m_pAllocator->Decommit();
    if (FAILED(hr)) return hr;
    // Equal sizes mean the allocator was not resized during ReceiveConnection. The zero in
    // cbBuffer makes DecideBufferSize take the size from the new type, so a smaller picture can
    // also shrink the buffers.
    if (size_changed && before.cbBuffer == after.cbBuffer) {
      ALLOCATOR_PROPERTIES request = after;
      request.cbBuffer = 0;
      if (needs.cBuffers > request.cBuffers) request.cBuffers = needs.cBuffers;
      if (needs.cbAlign > request.cbAlign) request.cbAlign = needs.cbAlign;
      if (request.cbAlign < 1) request.cbAlign = 1;
      hr = DecideBufferSize(m_pAllocator, &request);
      if (FAILED(hr)) return hr;
    }
    hr = m_pAllocator->Commit();
    if (FAILED(hr)) return hr;
    hr = m_pInputPin->NotifyAllocator(m_pAllocator, FALSE);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

}  // namespace vlqvdec
