/*
 * Decodes one JPEG picture at a time with libjpeg and writes it as YUY2, BGR or BGRX rows. One
 * decompressor lives in State from constructor to destructor; Decode feeds it a frame, reads the
 * header, fills in missing Huffman tables and takes one of three paths: coded planes to YUY2,
 * full-width scanlines to YUY2, or scanlines straight into the caller's rows. libjpeg reports
 * errors by a long jump back into Decode, while its warnings are counted in State and turn S_OK
 * into S_FALSE. PeekSize walks the markers itself and needs no decoder object.
 */
#include "mjpeg_decoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

// windows.h has INT32 already.
#define _BASETSD_H_
#include <jpeglib.h>

#include "vfwmsgs.h"

namespace velkmjpeg {

namespace {

// A progressive frame may not make us loop over more scans than this.
constexpr int kMaxScans = 256;
constexpr int kMaxSize = 16384;

// The standard Huffman tables (ITU T.81, K.3), which Motion-JPEG frames
// without a DHT segment are coded with.
const UINT8 kDcLumaBits[17] = {0, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const UINT8 kDcChromaBits[17] = {0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const UINT8 kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const UINT8 kAcLumaBits[17] = {0, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const UINT8 kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const UINT8 kAcChromaBits[17] = {0, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const UINT8 kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Fills an empty slot and leaves a filled one alone, so tables that came with the frame win. The
// 16 counts in bits after the unused entry 0 must add up to n: for the luma DC table 1 + 5 + 6 * 1
// = 12 values.
void SetTable(j_decompress_ptr cinfo, JHUFF_TBL** slot, const UINT8* bits, const UINT8* values, size_t n) {
  if (*slot) return;
  *slot = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(cinfo));
  memcpy((*slot)->bits, bits, 17);
  memcpy((*slot)->huffval, values, n);
  (*slot)->sent_table = TRUE;
}

void StandardTables(j_decompress_ptr cinfo) {
  SetTable(cinfo, &cinfo->dc_huff_tbl_ptrs[0], kDcLumaBits, kDcValues, sizeof(kDcValues));
  SetTable(cinfo, &cinfo->dc_huff_tbl_ptrs[1], kDcChromaBits, kDcValues, sizeof(kDcValues));
  SetTable(cinfo, &cinfo->ac_huff_tbl_ptrs[0], kAcLumaBits, kAcLumaValues, sizeof(kAcLumaValues));
  SetTable(cinfo, &cinfo->ac_huff_tbl_ptrs[1], kAcChromaBits, kAcChromaValues, sizeof(kAcChromaValues));
}

// Full range to video range, rounded.
struct RangeTables {
  uint8_t luma[256];
  uint8_t chroma[256];
  // Luma 255 gives 16 + 55972 / 255 = 235 and 0 gives 16. Integer division truncates towards zero,
  // so chroma below 128 needs -127 to round to nearest: 0 gives 128 - 28799 / 255 = 16, and 255
  // gives 240.
  RangeTables() {
    for (int i = 0; i < 256; ++i) {
      luma[i] = uint8_t(16 + (i * 219 + 127) / 255);
      const int c = 128 + ((i - 128) * 224 + (i >= 128 ? 127 : -127)) / 255;
      chroma[i] = uint8_t(c < 16 ? 16 : c > 240 ? 240 : c);
    }
  }
};
const RangeTables kRange;

}  // namespace

// Has to stay at one address, because cinfo keeps pointers to err, to progress and to the State
// itself.
struct MjpegDecoder::State {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  jpeg_progress_mgr progress;
  jmp_buf jump;
  int warnings = 0;
};

namespace {

MjpegDecoder::State* StateOf(j_common_ptr cinfo) { return static_cast<MjpegDecoder::State*>(cinfo->client_data); }

// libjpeg requires that this handler does not return. The jump lands at the setjmp in Decode, so
// that call must still be running.
void ErrorExit(j_common_ptr cinfo) { longjmp(StateOf(cinfo)->jump, 1); }

// Level -1 marks damaged data that libjpeg can work around, such as a frame that ends early;
// levels from 0 up are trace messages and do not count.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0) StateOf(cinfo)->warnings++;
}

// Replaces libjpeg's default, which prints to stderr.
void OutputMessage(j_common_ptr) {}

// libjpeg calls this while it works through the data. The 257th scan ends the decode by the same
// jump as an error.
void Progress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) longjmp(StateOf(cinfo)->jump, 1);
  }
}

}  // namespace

MjpegDecoder::MjpegDecoder() : m_state(new State) {
  memset(&m_state->cinfo, 0, sizeof(m_state->cinfo));
  // The error manager has to be in place before jpeg_create_decompress, which may already report
  // through it.
  m_state->cinfo.err = jpeg_std_error(&m_state->err);
  m_state->err.error_exit = ErrorExit;
  m_state->err.emit_message = EmitMessage;
  m_state->err.output_message = OutputMessage;
  m_state->cinfo.client_data = m_state;
  jpeg_create_decompress(&m_state->cinfo);
  // Set after the create call, which clears the struct except for err and client_data.
  m_state->progress.progress_monitor = Progress;
  m_state->cinfo.progress = &m_state->progress;
}

MjpegDecoder::~MjpegDecoder() {
  jpeg_destroy_decompress(&m_state->cinfo);
  delete m_state;
}

// Starts behind the SOI marker and hops from segment to segment until a frame header turns up.
// Width and height are written only when the result is true.
bool MjpegDecoder::PeekSize(const uint8_t* src, size_t size, int* width, int* height) {
  size_t i = 2;
  if (size < 4 || src[0] != 0xFF || src[1] != 0xD8) return false;
  while (i + 4 <= size) {
    if (src[i] != 0xFF) return false;
    const uint8_t marker = src[i + 1];
    // Several 0xFF fill bytes may stand before a marker, so step over them one at a time.
    if (marker == 0xFF) {
      ++i;
      continue;
    }
    // The length is big-endian and counts its own two bytes but not the marker: after a segment at
    // 2 with length 67 the next marker is at 2 + 2 + 67 = 71.
    const size_t length = size_t(src[i + 2]) << 8 | src[i + 3];
    if (length < 2) return false;
    // C4, C8 and CC lie in the range of the frame headers but stand for Huffman tables, a reserved
    // marker and arithmetic conditioning.
    const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (sof) {
      // Height and width follow the marker, the length and a precision byte, and end at i + 9. The
      // bytes 01 40 read as 320.
      if (i + 9 > size || length < 7) return false;
      *height = int(src[i + 5]) << 8 | src[i + 6];
      *width = int(src[i + 7]) << 8 | src[i + 8];
      return true;
    }
    // Entropy-coded data follows the scan header, so the walk by segment lengths cannot go on.
    if (marker == 0xDA) return false;
    i += 2 + length;
  }
  return false;
}

// No C++ object with a destructor lives across the setjmp below, so the
// long jump out of libjpeg skips nothing.
HRESULT MjpegDecoder::Decode(const uint8_t* src, size_t size, int width, int height, MjpegOutput out, uint8_t* dst,
                             ptrdiff_t stride) {
  if (!src || size < 4 || !dst || width <= 0 || height <= 0 || width > kMaxSize || height > kMaxSize)
    return E_INVALIDARG;
  State* st = m_state;
  j_decompress_ptr cinfo = &st->cinfo;
  st->warnings = 0;
  // Changed after setjmp and read after the jump, so it must be volatile to have a defined value
  // there.
  volatile int rows_done = 0;
  // The direct call returns 0 and goes on; a jump from a handler comes back here with 1. The abort
  // readies the decompressor for the next frame.
  if (setjmp(st->jump)) {
    jpeg_abort_decompress(cinfo);
    return rows_done > 0 ? S_FALSE : E_FAIL;
  }
  jpeg_mem_src(cinfo, const_cast<unsigned char*>(src), static_cast<unsigned long>(size));
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_abort_decompress(cinfo);
    return E_FAIL;
  }
  // Tested before any row is written, since the caller sized dst for its own width and height, not
  // for what the frame says.
  if (int(cinfo->image_width) != width || int(cinfo->image_height) != height) {
    jpeg_abort_decompress(cinfo);
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Has to follow jpeg_read_header, which loads the frame's own tables, and precede
  // jpeg_start_decompress, which needs them.
  StandardTables(cinfo);
  const bool grey = cinfo->num_components == 1;
  if (!grey && cinfo->num_components != 3) {
    jpeg_abort_decompress(cinfo);
    return E_FAIL;
  }
  const jpeg_component_info* c = cinfo->comp_info;
  // 4:2:0 and 4:2:2 to YUY2 straight from the coded planes: chroma half
  // as wide as luma, as tall or half as tall (1x2 chroma under 2x2 luma
  // is 4:2:2 too).
  const int lh = c[0].h_samp_factor, lv = c[0].v_samp_factor;
  const int ch = grey ? 0 : c[1].h_samp_factor, cv = grey ? 0 : c[1].v_samp_factor;
  // Colour frames that fail this test, such as 4:4:4, take the scanline path, where libjpeg brings
  // chroma to full width first.
  const bool raw = out == MjpegOutput::kYuy2 && !grey && cinfo->jpeg_color_space == JCS_YCbCr &&
                   c[2].h_samp_factor == ch && c[2].v_samp_factor == cv && lh == 2 && ch == 1 &&
                   (lv == 1 || lv == 2) && (cv == lv || 2 * cv == lv);
  if (raw) {
    cinfo->raw_data_out = TRUE;
    cinfo->out_color_space = JCS_YCbCr;
    cinfo->do_fancy_upsampling = FALSE;
  } else if (out == MjpegOutput::kYuy2) {
    cinfo->out_color_space = grey ? JCS_GRAYSCALE : JCS_YCbCr;
  } else {
    // These orders match the bytes of DIB pixels, so libjpeg can write straight into dst.
    cinfo->out_color_space = out == MjpegOutput::kRgb24 ? JCS_EXT_BGR : JCS_EXT_BGRX;
    // Chroma repeated, not interpolated, as video players convert it.
    cinfo->do_fancy_upsampling = FALSE;
  }
  jpeg_start_decompress(cinfo);
  const int w = width, h = height;
  if (raw) {
    const int band = lv * DCTSIZE, chroma_band = cv * DCTSIZE;
    const bool halved = cv < lv;
    // libjpeg delivers whole 8x8 blocks, so the planes are larger than the picture. A 4:2:0 frame
    // of 360 x 270 gets 368-byte luma rows, 184-byte chroma rows and 17 bands, that is 272 luma
    // and 136 chroma rows.
    const int yw = (w + 15) & ~15, cw = yw / 2;
    const int bands = (h + band - 1) / band;
    const int yh = bands * band, chh = bands * chroma_band;
    // Holds the Y, U and V planes of the whole frame, one after the other, because the chroma
    // blend below also reads rows from neighbouring bands.
    m_rows.resize(size_t(yw) * yh + 2 * size_t(cw) * chh);
    uint8_t* yp = m_rows.data();
    uint8_t* up = yp + size_t(yw) * yh;
    uint8_t* vp = up + size_t(cw) * chh;
    JSAMPROW yrows[2 * DCTSIZE], urows[2 * DCTSIZE], vrows[2 * DCTSIZE];
    JSAMPARRAY planes[3] = {yrows, urows, vrows};
    for (int b = 0; b < bands && cinfo->output_scanline < cinfo->output_height; ++b) {
      for (int r = 0; r < band; ++r) yrows[r] = yp + size_t(b * band + r) * yw;
      for (int r = 0; r < chroma_band; ++r) {
        urows[r] = up + size_t(b * chroma_band + r) * cw;
        vrows[r] = vp + size_t(b * chroma_band + r) * cw;
      }
      // Each call moves output_scanline on by a full band, so it may pass the picture's height:
      // 272 for 270 rows.
      if (jpeg_read_raw_data(cinfo, planes, JDIMENSION(band)) == 0) break;
      rows_done = rows_done + band;
    }
    const int chroma_rows = halved ? (h + 1) / 2 : h;
    for (int y = 0; y < h; ++y) {
      const uint8_t* yr = yp + size_t(y) * yw;
      const uint8_t *u0, *v0, *u1, *v1;
      if (halved) {
        // Chroma sits between two luma rows: three parts the nearer row,
        // one the other.
        const int cy = y / 2;
        // Row 4 blends chroma row 2 with row 1, and row 5 blends row 2 with row 3. Where there is
        // no neighbour, the clamp picks row cy itself.
        int ny = (y & 1) ? cy + 1 : cy - 1;
        ny = ny < 0 ? 0 : ny >= chroma_rows ? chroma_rows - 1 : ny;
        u0 = up + size_t(cy) * cw;
        v0 = vp + size_t(cy) * cw;
        u1 = up + size_t(ny) * cw;
        v1 = vp + size_t(ny) * cw;
      } else {
        // Both pointers name one row, and (3 * a + a + 2) >> 2 is a, so the loop below leaves this
        // chroma unblended.
        u0 = u1 = up + size_t(y) * cw;
        v0 = v1 = vp + size_t(y) * cw;
      }
      uint8_t* d = dst + stride * y;
      for (int x = 0; x < w / 2; ++x) {
        d[4 * x] = kRange.luma[yr[2 * x]];
        // The blend comes before the range table: 100 in the nearer row and 120 in the other give
        // 422 >> 2 = 105.
        d[4 * x + 1] = kRange.chroma[(3 * u0[x] + u1[x] + 2) >> 2];
        d[4 * x + 2] = kRange.luma[yr[2 * x + 1]];
        d[4 * x + 3] = kRange.chroma[(3 * v0[x] + v1[x] + 2) >> 2];
      }
    }
  } else if (out == MjpegOutput::kYuy2) {
    const int comps = grey ? 1 : 3;
    m_rows.resize(size_t(w) * comps + 8);
    JSAMPROW row[1] = {m_rows.data()};
    for (int y = 0; y < h && cinfo->output_scanline < cinfo->output_height; ++y) {
      if (jpeg_read_scanlines(cinfo, row, 1) != 1) break;
      rows_done = rows_done + 1;
      const uint8_t* s = m_rows.data();
      uint8_t* d = dst + stride * y;
      for (int x = 0; x + 1 < w; x += 2) {
        if (grey) {
          d[2 * x] = kRange.luma[s[x]];
          d[2 * x + 2] = kRange.luma[s[x + 1]];
          d[2 * x + 1] = d[2 * x + 3] = 128;
        } else {
          d[2 * x] = kRange.luma[s[3 * x]];
          d[2 * x + 2] = kRange.luma[s[3 * x + 3]];
          // The two pixels share one chroma sample, their rounded mean: 100 and 103 give 102.
          d[2 * x + 1] = kRange.chroma[(s[3 * x + 1] + s[3 * x + 4] + 1) >> 1];
          d[2 * x + 3] = kRange.chroma[(s[3 * x + 2] + s[3 * x + 5] + 1) >> 1];
        }
      }
    }
  } else {
    for (int y = 0; y < h && cinfo->output_scanline < cinfo->output_height; ++y) {
      JSAMPROW row[1] = {dst + stride * y};
      if (jpeg_read_scanlines(cinfo, row, 1) != 1) break;
      rows_done = rows_done + 1;
    }
  }
  const bool whole = cinfo->output_scanline >= cinfo->output_height;
  // jpeg_finish_decompress raises an error while rows are unread, so a partial picture is aborted
  // instead. Finishing reads on to the end of the image and can add warnings, which is why they
  // are tested after it.
  if (whole) {
    jpeg_finish_decompress(cinfo);
  } else {
    jpeg_abort_decompress(cinfo);
  }
  return whole && st->warnings == 0 ? S_OK : S_FALSE;
}

}  // namespace velkmjpeg
