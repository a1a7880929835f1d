/*
 * Reads an H.264 slice header in two steps, because the layout of the second depends on parameter
 * sets that the first one identifies. ReadStart takes the NAL byte and the fields up to pps_id;
 * the caller then picks the sets and calls ReadRest on the same reader, which resumes at the saved
 * bit position. Emulation-prevention bytes are removed only as far as the parsing needs, and a
 * separate check scans a unit for badly placed ones.
 */
#include "h264_slice.h"

#include "bitsaver.h"
#include "nal_types.h"
#include "nal_units.h"

namespace velkbits {

CH264SliceReader::CH264SliceReader(const uint8_t* nal, size_t size) : m_nal(nal), m_size(nal ? size : 0) {}

// The input position and the run of zeros outlive the call, so an escape split between two calls
// is still recognised. Returns false if no byte was added.
bool CH264SliceReader::Extend(size_t bytes) {
  const size_t before = m_len;
  while (m_len < bytes && m_in < m_size) {
    const uint8_t b = m_nal[m_in++];
    if (m_zeros >= 2 && b == 3) {
      m_zeros = 0;
      continue;
    }
    m_rbsp[m_len++] = b;
    m_zeros = b == 0 ? m_zeros + 1 : 0;
  }
  return m_len > before;
}

// Runs `fields` from where the last part ended; when it runs out of bytes
// while the unit has more, more are unescaped and it runs again.
template <typename Fields>
H264SliceResult CH264SliceReader::Read(Fields&& fields) {
  if (!m_len) Extend(kFirstBytes);
  while (true) {
    CBitReader r(m_rbsp, int32_t(m_len));
    try {
      // Each attempt starts again at m_bits, which moves only on success. The callback may
      // therefore run twice and must simply overwrite what it stored before.
      r.SkipBits(uint32_t(m_bits));
      if (!fields(r)) return H264SliceResult::kInvalid;
      m_bits = r.GetBitPos();
      return H264SliceResult::kComplete;
    } catch (const CBitOverrun&) {
      if (!Extend(kMaxBytes)) return H264SliceResult::kCutShort;
    }
  }
}

H264SliceResult CH264SliceReader::ReadStart(H264SliceHeader* h) {
  if (!m_size) return H264SliceResult::kCutShort;
  h->nal_unit_type = H264NalType(m_nal[0]);
  h->nal_ref_idc = (m_nal[0] >> 5) & 3;
  if (!HasH264SliceHeader(h->nal_unit_type)) return H264SliceResult::kInvalid;
  return Read([h](CBitReader& r) {
    h->first_mb = r.ReadUE();
    h->slice_type = r.ReadUE();
    if (h->slice_type > 9) return false;
    h->type_read = true;
    h->pps_id = r.ReadUE();
    h->start_read = true;
    return true;
  });
}

H264SliceResult CH264SliceReader::ReadRest(const H264Sps& sps, const H264Pps& pps, H264SliceHeader* h) {
  // Without a completed ReadStart, m_bits would not point at the first field read here.
  if (!h->start_read) return H264SliceResult::kInvalid;
  return Read([&](CBitReader& r) {
    if (sps.separate_colour_plane) h->colour_plane_id = r.GetBits(2);
    h->frame_num = r.GetBits(sps.log2_max_frame_num);
    if (!sps.frame_mbs_only) {
      h->field = r.GetBit() != 0;
      if (h->field) h->bottom = r.GetBit() != 0;
    }
    if (h->Idr()) h->idr_pic_id = r.ReadUE();
    if (sps.poc_type == 0) {
      h->poc_lsb = r.GetBits(sps.log2_max_poc_lsb);
      if (pps.bottom_field_pic_order && !h->field) h->delta_poc_bottom = r.ReadSE();
    } else if (sps.poc_type == 1 && !sps.delta_pic_order_always_zero) {
      h->delta_poc[0] = r.ReadSE();
      if (pps.bottom_field_pic_order && !h->field) h->delta_poc[1] = r.ReadSE();
    }
    h->poc_read = true;
    if (pps.redundant_pic_cnt_present) h->redundant_pic_cnt = r.ReadUE();
    return true;
  });
}

H264SliceResult ReadH264SliceHeader(const uint8_t* nal, size_t size, const H264Sps& sps, const H264Pps& pps,
                                    H264SliceHeader* h) {
  CH264SliceReader reader(nal, size);
  const H264SliceResult start = reader.ReadStart(h);
  if (start != H264SliceResult::kComplete) return start;
  return reader.ReadRest(sps, pps, h);
}

// Returns false for 00 00 03 followed by a byte above 3, such as 00 00 03 04. A 03 that ends the
// unit is accepted, as the loop needs a byte after it.
bool EmulationPreventionSound(const uint8_t* p, size_t size) {
  // A byte above 3 at i can be none of the three bytes before the one
  // that follows an emulation-prevention byte.
  size_t i = 2;
  while (i + 1 < size) {
    if (p[i] > 3) {
      i += 3;
    } else if (p[i] == 3 && p[i - 1] == 0 && p[i - 2] == 0 && p[i + 1] > 3) {
      return false;
    } else {
      ++i;
    }
  }
  return true;
}

}  // namespace velkbits
