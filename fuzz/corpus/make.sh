#!/usr/bin/env bash
# Rebuilds the seed corpora from ffmpeg/x264 test sources: a few small
# files per harness (fuzz/corpus/<harness>/). Harnesses that take settings
# from the input's tail get them appended here (see each harness's head).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }
src=(-f lavfi -i testsrc=size=64x64:rate=25)
tone=(-f lavfi -i sine=frequency=1000:sample_rate=48000)
x264() { ff "${src[@]}" -t 0.2 -c:v libx264 -pix_fmt yuv420p -level 3.0 "$@"; }

x264 -profile:v baseline -f h264 "$tmp/base.h264"
x264 -profile:v main -bf 2 -f h264 "$tmp/main.h264"
x264 -profile:v high -x264-params cqm=jvt -f h264 "$tmp/cqm.h264"
x264 -profile:v high -flags +ildct+ilme -x264-params interlaced=1 -f h264 "$tmp/field.h264"
x264 -profile:v baseline -x264-params aud=1 -f h264 "$tmp/aud.h264"
ff "${src[@]}" -t 0.2 -c:v libx264 -profile:v high444 -pix_fmt yuv444p -f h264 "$tmp/444.h264"
ff "${src[@]}" -t 0.2 -c:v libx265 -x265-params log-level=error -f hevc "$tmp/small.hevc"
ff "${src[@]}" -t 0.2 -c:v libx265 -x265-params \
  log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc:chromaloc=2:range=limited -f hevc "$tmp/hdr.hevc"
ff "${src[@]}" -t 0.2 -c:v mpeg2video -f mpeg2video "$tmp/small.m2v"
ff "${src[@]}" -t 0.2 -c:v mpeg1video -f mpeg1video "$tmp/small.m1v"
ff "${src[@]}" -frames:v 2 -c:v mjpeg -q:v 20 -f mjpeg "$tmp/small.mjpg"
ff "${tone[@]}" -t 0.1 -c:a mp2 -b:a 64k -f mp2 "$tmp/tone.mp2"
ff "${tone[@]}" -t 0.1 -c:a ac3 -b:a 64k -f ac3 "$tmp/tone.ac3"
ff "${tone[@]}" -t 0.1 -c:a eac3 -b:a 64k -f eac3 "$tmp/tone.eac3"
ff "${tone[@]}" -t 0.1 -c:a aac -b:a 32k -f adts "$tmp/tone.aac"
ff "${tone[@]}" -t 0.02 -ac 2 -f s16le "$tmp/tone.pcm"
ts() { ff "${src[@]}" "${tone[@]}" -t 0.2 "$@" -f mpegts; }
ts -c:v libx264 -pix_fmt yuv420p -profile:v baseline -level 3.0 -c:a aac -b:a 32k "$tmp/h264_aac.ts"
ts -c:v libx265 -x265-params log-level=error -c:a mp2 "$tmp/hevc_mp2.ts"
ts -c:v mpeg2video -c:a ac3 "$tmp/m2v_ac3.ts"
ff "${src[@]}" -t 0.2 -c:v libx264 -pix_fmt yuv420p -level 3.0 -mpegts_service_id 7 \
  -mpegts_pmt_start_pid 0x200 -mpegts_flags +resend_headers -f mpegts "$tmp/h264_pid200.ts"

# At most a few KB each: transport streams cut at a packet boundary.
cut() { head -c "$2" "$tmp/$1"; }
put() {  # put <harness> <name> <bytes...>: writes stdin then the bytes
  mkdir -p "$1"
  { cat; shift 2; [ $# -eq 0 ] || printf "$(printf '\\x%02x' "$@")"; } >"$1/$name"
}
seed() { local h=$1; name=$2; shift 2; put "$h" "$name" "$@"; }
cat2() { cat "$tmp/$1" "$tmp/$2"; }
split_at() { echo $(( 255 * $(stat -c%s "$tmp/$1") / ($(stat -c%s "$tmp/$1") + $(stat -c%s "$tmp/$2")) )); }

rm -rf h264 bitstream streamutil tsdemux tsdemux_graph tsmux_parse ps_intake avi_checks ts_engine ps_engine avi_engine mp4_adts image_decode
for f in base main cqm field aud 444; do cut $f.h264 6000 | seed h264 $f.h264; done
# The last byte marks the pictures that carry mmco5.
rm -rf h264_picture hevc_sps
for f in base main field; do cut $f.h264 4000 | seed h264_picture $f.h264 0; done
cut main.h264 4000 | seed h264_picture main_mmco5.h264 $((0x21))
cut small.hevc 3000 | seed hevc_sps small.hevc
# x265's SPS without and with the HDR colour the AMD encoder writes.
rm -rf amd_sps_rewrite
cut small.hevc 3000 | seed amd_sps_rewrite small.hevc
cut hdr.hevc 3000 | seed amd_sps_rewrite hdr.hevc

# The last byte: 1 small pieces, bits 1-2 the length size, 0x20 skips empty units.
for f in base cqm field 444; do cut $f.h264 3000 | seed bitstream $f.h264 0; done
cut small.hevc 3000 | seed bitstream small.hevc 1
cut tone.aac 1500 | seed bitstream tone.aac 2
cut tone.mp2 1500 | seed bitstream tone.mp2 3
cut tone.ac3 1500 | seed bitstream tone.ac3 4
cut h264_aac.ts 1504 | seed bitstream h264_aac.ts $((0x24))

cut base.h264 6000 | seed streamutil base.h264 1
cut small.hevc 4000 | seed streamutil small.hevc 2
cut h264_aac.ts 4136 | seed streamutil h264_aac.ts 1
cut h264_pid200.ts 3760 | seed streamutil h264_pid200.ts 0
cut hevc_mp2.ts 4136 | seed streamutil hevc_mp2.ts 1

cut h264_aac.ts 4324 | seed tsdemux h264_aac.ts 0
cut hevc_mp2.ts 4136 | seed tsdemux hevc_mp2.ts 1
cut m2v_ac3.ts 4136 | seed tsdemux m2v_ac3.ts 2
cut h264_pid200.ts 3760 | seed tsdemux h264_pid200.ts 3

# The last byte: bits 0-2 the block size, 0x08 runs the whole segmenter.
rm -rf ts_analyzer
cut h264_aac.ts 4324 | seed ts_analyzer h264_aac.ts 0
cut hevc_mp2.ts 4136 | seed ts_analyzer hevc_mp2.ts 1
cut h264_pid200.ts 3196 | seed ts_analyzer h264_pid200.ts 3
cut h264_aac.ts 4324 | seed ts_analyzer h264_aac_segmenter.ts 8
cut hevc_mp2.ts 4136 | seed ts_analyzer hevc_mp2_segmenter.ts $((0x0a))

# The last byte: piece sizes, the packet and payload pins' PIDs, 0x10 adds
# the H.264 pin.
cut h264_aac.ts 4324 | seed tsdemux_graph h264_aac.ts $((0x14))
cut h264_pid200.ts 3760 | seed tsdemux_graph h264_pid200.ts 1
cut hevc_mp2.ts 4136 | seed tsdemux_graph hevc_mp2.ts $((0x0c))
cut m2v_ac3.ts 4136 | seed tsdemux_graph m2v_ac3.ts 3

# The last byte picks the stream type: 0 H.264, 1 HEVC, 2 MPEG-2, 3 MPEG-1.
cut base.h264 6000 | seed tsmux_parse base.h264 0
cut main.h264 6000 | seed tsmux_parse main.h264 0
cut field.h264 6000 | seed tsmux_parse field.h264 0
cut aud.h264 6000 | seed tsmux_parse aud.h264 0
cut small.hevc 4000 | seed tsmux_parse small.hevc 1
# The DASH codec readers: parameter sets and first slices, the last byte
# picking H.264 (0) or H.265 (1).
for f in base cqm field 444; do cut $f.h264 1500 | seed dash_codec $f.h264 0; done
cut small.hevc 2500 | seed dash_codec small.hevc 1
cut small.m2v 4000 | seed tsmux_parse small.m2v 2
cut small.m1v 4000 | seed tsmux_parse small.m1v 3

# The last byte: odd for the audio queue, even for video.
cut tone.mp2 2000 | seed ps_intake tone.mp2 1
cut tone.ac3 2000 | seed ps_intake tone.ac3 3
cut tone.eac3 2000 | seed ps_intake tone.eac3 1
cut small.m2v 4000 | seed ps_intake small.m2v 0
cut small.m1v 4000 | seed ps_intake small.m1v 2

# The last two bytes pick the format type and the subtype (see the harness).
python3 - "$tmp" avi_checks <<'PY'
import struct, sys, os
tmp, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
def bmi(w, h, fcc, size):
    return struct.pack('<IiiHHIIiiII', 40, w, h, 1, 16, fcc, size, 0, 0, 0, 0)
rect = struct.pack('<iiii', 0, 0, 64, 64) * 2
fcc = lambda s: struct.unpack('<I', s.encode())[0]
vih = rect + struct.pack('<IIq', 1000000, 0, 400000) + bmi(64, 64, fcc('H264'), 0)
vih2 = rect + struct.pack('<IIqIIIIII', 1000000, 0, 400000, 0, 16, 9, 0, 0, 0) + bmi(64, -64, fcc('YUY2'), 8192)
wfx = struct.pack('<HHIIHHH', 1, 2, 48000, 192000, 4, 16, 0)
mp2 = struct.pack('<HHIIHHH', 0x50, 2, 48000, 8000, 1, 0, 22) + bytes(22)
mp2frame = open(os.path.join(tmp, 'tone.mp2'), 'rb').read()[:192]
for name, data, tail in [('vih_h264', vih, (0, 1)), ('vih_yuy2', vih, (0, 0)), ('vih2', vih2, (1, 0)),
                         ('mpeg2video', vih2, (2, 2)), ('pcm', wfx, (0x84, 9)), ('mp2', mp2, (0x84, 9)),
                         ('mp2_frame', mp2frame, (0x83, 8))]:
    open(os.path.join(out, name), 'wb').write(data + bytes(tail))
PY

# Engines: video then audio, then seed (2 bytes), two setting bytes and where
# audio begins.
cat2 base.h264 tone.aac | seed ts_engine h264_aac 0 1 1 4 "$(split_at base.h264 tone.aac)"
cat2 main.h264 tone.mp2 | seed ts_engine h264b_mp2 0 2 $((0x11)) 4 "$(split_at main.h264 tone.mp2)"
cat2 small.hevc tone.ac3 | seed ts_engine hevc_ac3 0 3 $((0x35)) 4 "$(split_at small.hevc tone.ac3)"
cat2 small.m2v tone.mp2 | seed ts_engine m2v_mp2 0 4 $((0x19)) $((0x84)) "$(split_at small.m2v tone.mp2)"
cut base.h264 6000 | seed ts_engine h264_only 0 5 0 $((0xC4)) 255

cat2 small.m2v tone.mp2 | seed ps_engine m2v_mp2 0 1 3 $((0x21)) "$(split_at small.m2v tone.mp2)"
cat2 small.m2v tone.ac3 | seed ps_engine m2v_ac3 0 2 3 $((0x20)) "$(split_at small.m2v tone.ac3)"
cat2 small.m1v tone.mp2 | seed ps_engine m1v_mp2 0 3 3 $((0x11)) "$(split_at small.m1v tone.mp2)"
cut small.m2v 4000 | seed ps_engine m2v_only 0 4 2 $((0x21)) 255

cat2 base.h264 tone.pcm | seed avi_engine h264_pcm 0 1 4 9 "$(split_at base.h264 tone.pcm)"
cat2 main.h264 tone.mp2 | seed avi_engine h264_mp2_sized 0 2 9 1 "$(split_at main.h264 tone.mp2)"
cat2 small.mjpg tone.pcm | seed avi_engine mjpg_pcm 0 3 6 9 "$(split_at small.mjpg tone.pcm)"
cut tone.pcm 4800 | seed avi_engine pcm_only 0 4 $((0x16)) 8 0

# Whole ADTS frames as ffmpeg writes them (no CRC), and frames of two raw
# data blocks with a CRC, built from them.
python3 - "$tmp/tone.aac" mp4_adts <<'PY'
import os, sys
data, out = open(sys.argv[1], 'rb').read(), sys.argv[2]
os.makedirs(out, exist_ok=True)
frames, pos = [], 0
while pos + 7 <= len(data) and sum(map(len, frames)) < 1200:
    n = ((data[pos + 3] & 3) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5)
    frames.append(data[pos:pos + n]); pos += n
open(os.path.join(out, 'tone.aac'), 'wb').write(b''.join(frames))
two = b''
for a, b in zip(frames[0::2], frames[1::2]):
    # header, the second block's position, a CRC; each block ends in a CRC
    blocks = [a[7:] + b'\0\0', b[7:] + b'\0\0']
    n = 7 + 2 + 2 + sum(map(len, blocks))
    h = bytearray(a[:7]); h[1] &= 0xFE
    h[3] = (h[3] & 0xFC) | (n >> 11); h[4] = (n >> 3) & 0xFF; h[5] = ((n & 7) << 5) | (h[5] & 0x1F)
    h[6] = (h[6] & 0xFC) | 1
    two += bytes(h) + len(blocks[0]).to_bytes(2, 'big') + b'\0\0' + b''.join(blocks)
open(os.path.join(out, 'two_blocks_crc.aac'), 'wb').write(two)
PY

# Small pictures in every layout the image decoders take, written by
# ImageMagick from a gradient with a transparent corner.
mkdir -p image_decode
pic=(-size 12x9 gradient:red-blue -fill '#00ff0080' -draw 'rectangle 0,0 4,3' -depth 8)
convert "${pic[@]}" -alpha off -type TrueColor BMP3:image_decode/rgb24.bmp
convert "${pic[@]}" -alpha remove -alpha off -colors 16 -type Palette BMP3:image_decode/palette.bmp
convert "${pic[@]}" -define bmp:format=bmp4 BMP:image_decode/argb.bmp
convert "${pic[@]}" -alpha off PNG24:image_decode/rgb.png
convert "${pic[@]}" -alpha off -depth 16 PNG48:image_decode/rgb16.png
convert "${pic[@]}" PNG32:image_decode/rgba.png
convert "${pic[@]}" -colors 8 PNG8:image_decode/palette.png
convert "${pic[@]}" -interlace PNG PNG32:image_decode/interlaced.png
convert "${pic[@]}" -alpha off -quality 80 image_decode/baseline.jpg
convert "${pic[@]}" -alpha off -interlace JPEG image_decode/progressive.jpg
convert "${pic[@]}" -alpha off -colorspace Gray image_decode/gray.jpg
convert "${pic[@]}" -alpha off -compress LZW image_decode/rgb.tif
convert "${pic[@]}" -compress None image_decode/rgba.tif
convert "${pic[@]}" -alpha off -compress Zip -define tiff:tile-geometry=16x16 image_decode/tiled.tif

# DICOM files: a JPEG and a BMP through img2dcm, the BMP one RLE- and
# JPEG-LS-compressed too. multi_rgb.dcm (three RGB frames of our writer) and
# mono16_window.dcm (16-bit MONOCHROME2 with a window) are the files the
# DICOM library's tests write (run them with VELK_KEEP_ROOT=1 to get them).
mkdir -p dicom
ff -f lavfi -i testsrc=size=16x12 -frames:v 1 -pix_fmt yuvj420p "$tmp/pic.jpg"
ff -f lavfi -i testsrc=size=8x6 -frames:v 1 -pix_fmt bgr24 "$tmp/pic.bmp"
img2dcm -q "$tmp/pic.jpg" dicom/jpeg_baseline.dcm
img2dcm -q -i BMP "$tmp/pic.bmp" dicom/bmp_rgb.dcm
dcmcrle -q dicom/bmp_rgb.dcm dicom/rle_rgb.dcm
dcmcjpls -q dicom/bmp_rgb.dcm dicom/jpegls_rgb.dcm

# The image processor's loading: some of the pictures and DICOM files
# above, each with its format byte (0 BMP, 1 JPEG, 2 PNG, 3 TIFF, 4 DICOM)
# appended.
rm -rf imageprocess_load
mkdir -p imageprocess_load
for pair in image_decode/rgb24.bmp:0 image_decode/argb.bmp:0 image_decode/baseline.jpg:1 \
  image_decode/progressive.jpg:1 image_decode/rgba.png:2 image_decode/palette.png:2 image_decode/rgb.tif:3 \
  image_decode/tiled.tif:3 dicom/bmp_rgb.dcm:4 dicom/multi_rgb.dcm:4 dicom/mono16_window.dcm:4 dicom/rle_rgb.dcm:4; do
  { cat "${pair%:*}"; printf "\\x0${pair#*:}"; } >"imageprocess_load/$(basename "${pair%:*}")"
done

# The FLV multiplexer's audio frame list: the last byte's bits 0-1 are the
# mode (0 stream, 1 raw AAC, 3 one ADTS frame per sample), bit 2 a
# configuration, bits 3-7 the seed of the piece sizes.
ff "${tone[@]}" -t 0.1 -c:a aac -b:a 32k -f latm "$tmp/tone.latm"
ff "${tone[@]}" -t 0.1 -ar 22050 -ac 1 -c:a libmp3lame -b:a 32k -write_xing 0 -id3v2_version 0 -f mp3 "$tmp/tone.mp3"
rm -rf flv_audio_list
cut tone.aac 1500 | seed flv_audio_list tone.aac 0
cut tone.aac 1500 | seed flv_audio_list tone_per_sample.aac 3
cut tone.aac 1500 | seed flv_audio_list tone_raw.aac $((0x0d))
cut tone.latm 1500 | seed flv_audio_list tone.latm $((0x10))
cut tone.mp3 1500 | seed flv_audio_list tone.mp3 $((0x18))
cut tone.mp2 1500 | seed flv_audio_list tone.mp2 2
cut tone.ac3 1500 | seed flv_audio_list tone.ac3 $((0x20))
cut tone.eac3 1500 | seed flv_audio_list tone.eac3 $((0x28))

# The HLS TS muxer's video parsers: the first byte picks the parser (mod 3:
# 0 H.264, 1 HEVC, 2 MPEG video) and seeds the piece sizes.
ff "${src[@]}" -t 0.2 -c:v libx265 -x265-params log-level=error:aud=1 -f hevc "$tmp/aud.hevc"
rm -rf hlsts_video_parsers
lead() { local h=$1; name=$2; shift 2; { printf "$(printf '\\x%02x' "$1")"; cat; } >"$h/$name"; }
mkdir -p hlsts_video_parsers
cut aud.h264 6000 | lead hlsts_video_parsers aud.h264 0
cut base.h264 6000 | lead hlsts_video_parsers base.h264 3
cut aud.hevc 6000 | lead hlsts_video_parsers aud.hevc 1
cut small.hevc 6000 | lead hlsts_video_parsers small.hevc 4
cut small.m2v 6000 | lead hlsts_video_parsers small.m2v 2

# The filter's 'AVC1' input: a two-byte block size, an MPEG2VIDEOINFO block
# with SPS and PPS, then the stream's other units length-prefixed (the
# length size is the block's dwFlags).
rm -rf hlsts_avc1
mkdir -p hlsts_avc1
python3 - "$tmp/base.h264" "$tmp/main.h264" <<'PY'
import re, struct, sys
for n, path in enumerate(sys.argv[1:]):
    data = open(path, 'rb').read()
    nals = [u.rstrip(b'\0') for u in re.split(b'\0\0\1', data)[1:] if u]
    sets = [u for u in nals if u[0] & 0x1F in (7, 8)][:2]
    rest = [u for u in nals if u[0] & 0x1F not in (7, 8)][:12]
    for size in (4, 2):
        seq = b''.join(struct.pack('>H', len(s)) + s for s in sets)
        block = bytearray(132) + seq
        struct.pack_into('<I', block, 116, len(seq))
        struct.pack_into('<I', block, 128, size)
        body = b''.join(len(u).to_bytes(size, 'big') + u for u in rest)
        open('hlsts_avc1/%s_%d' % ('base' if n == 0 else 'main', size), 'wb').write(
            struct.pack('>H', len(block)) + bytes(block) + body)
PY

# The MP4 demultiplexer: small files of each kind the filter plays (movie
# header first, so the trimmed copies keep it), their NAL lengths repacked
# and filler units put first, a few hostile cases, and scrambled copies
# (scrambled whole, then trimmed) by the tests' MP4 edit tool compiled here.
# The last byte: bits 0-1 NAL length size minus one, bit 2 the forced
# scrambled mode, bits 3-7 where reads start failing. Inputs the fuzzer
# found (regress_*) stay.
mkdir -p vlqmp4dmx
find vlqmp4dmx -type f ! -name 'regress_*' -delete
repo=$(cd ../.. && pwd)
"${CXX:-c++}" -std=c++20 -O1 -I"$repo/common/include" -I"$repo/tests/support" \
  "$repo/tests/support/mp4_edit.cpp" "$repo/tests/support/mp4_edit_main.cpp" -o "$tmp/mp4edit"
small=(-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 -t 0.4)
avc=(-c:v libx264 -pix_fmt yuv420p -g 5 -bf 2 -x264-params log-level=error -bsf:v filter_units=remove_types=6)
hevc=(-c:v libx265 -pix_fmt yuv420p -x265-params log-level=error:keyint=5:bframes=2)
printf '1\n00:00:00,000 --> 00:00:00,300\nhello\n' >"$tmp/sub.srt"
ff "${small[@]}" "${avc[@]}" -c:a aac -b:a 32k -movflags +faststart "$tmp/avc.mp4"
ff "${small[@]}" "${avc[@]}" -c:a aac -b:a 32k "$tmp/avc_moov_last.mp4"
ff "${small[@]}" "${hevc[@]}" -tag:v hvc1 -c:a aac -b:a 32k -movflags +faststart "$tmp/hvc1.mp4"
ff "${small[@]}" "${hevc[@]}" -tag:v hev1 -c:a ac3 -b:a 64k -movflags +faststart "$tmp/hev1_ac3.mp4"
ff "${small[@]}" "${avc[@]}" -c:a aac -b:a 32k -movflags frag_keyframe+empty_moov+default_base_moof "$tmp/avc_frag.mp4"
ff "${small[@]}" "${hevc[@]}" -tag:v hvc1 -c:a aac -b:a 32k -movflags frag_keyframe+empty_moov+default_base_moof \
  -frag_duration 100000 "$tmp/hevc_frag.mp4"
ff -i "$tmp/sub.srt" "${small[@]}" -map 1:v -map 2:a -map 0 "${avc[@]}" -c:a aac -b:a 32k -c:s mov_text \
  -movflags +faststart "$tmp/avc_text.mp4"
edit() { "$tmp/mp4edit" "$@"; }
edit repack "$tmp/avc.mp4" "$tmp/avc_len2.mp4" 2
# Slices of at most 200 bytes fit 1-byte lengths.
ff "${small[@]}" "${avc[@]}" -x264-params log-level=error:slice-max-size=200 -c:a aac -b:a 32k -movflags +faststart \
  "$tmp/avc_slices.mp4"
edit repack "$tmp/avc_slices.mp4" "$tmp/avc_len1.mp4" 1
edit filler "$tmp/hvc1.mp4" "$tmp/hvc1_filler320.mp4" 320
edit filler "$tmp/avc.mp4" "$tmp/avc_filler326.mp4" 326 every
edit widen "$tmp/avc.mp4" "$tmp/avc_co64.mp4"
edit minor "$tmp/avc.mp4" "$tmp/avc_minor2.mp4" 2
mkdir -p "$tmp/hostile"
edit hostile "$tmp/avc.mp4" "$tmp/hostile"
mp4seed() {  # mp4seed <file> <bytes> <knob>: the file and its scrambled copy, trimmed
  local f=$1 n=$2 k=$3
  cut "$f" "$n" | seed vlqmp4dmx "${f%.mp4}" "$k"
  edit scramble "$tmp/$f" "$tmp/s_$f"
  cut "s_$f" "$n" | seed vlqmp4dmx "s_${f%.mp4}" $((k | 4))
}
mp4seed avc.mp4 12000 3
mp4seed avc_moov_last.mp4 16000 3
mp4seed hvc1.mp4 12000 3
mp4seed hev1_ac3.mp4 12000 $((0x13))
mp4seed avc_frag.mp4 12000 3
mp4seed hevc_frag.mp4 12000 $((0x0b))
mp4seed avc_text.mp4 12000 3
mp4seed avc_len2.mp4 10000 1
mp4seed avc_len1.mp4 10000 0
mp4seed hvc1_filler320.mp4 10000 3
cut avc_moov_last.mp4 $(($(stat -c%s "$tmp/avc_moov_last.mp4") * 6 / 10)) | seed vlqmp4dmx avc_moov_last_cut 3
cut hevc_frag.mp4 5000 | seed vlqmp4dmx hevc_frag_cut 3
cut avc_filler326.mp4 10000 | seed vlqmp4dmx avc_filler326 3
cut avc_co64.mp4 10000 | seed vlqmp4dmx avc_co64 3
cut avc_minor2.mp4 10000 | seed vlqmp4dmx avc_minor2 3
for c in six_tracks stsz_count_max timescale_zero mdat_size_zero sps_2p20_macroblocks_wide nal_length_huge; do
  cut "hostile/$c.mp4" 12000 | seed vlqmp4dmx "$c" 3
done

# The TS playback demultiplexer: trimmed ffmpeg streams of each video and
# audio kind (AC-3 both as stream type 0x81 and, by system_b, as 0x06 with
# its descriptor), two programs with the first audio-only, a 204-byte copy
# and the hostile cases of the tests' TS edit tool compiled here. The
# last byte: bits 0-2 piece size (7 whole chunks), bits 3-4 how content
# types turn over the PIDs, 0x20 drops a mapping halfway, 0x40 leaves out
# the end, 0x80 runs the program scan.
rm -rf vlqtsdmx
mkdir -p vlqtsdmx
repo=$(cd ../.. && pwd)
"${CXX:-c++}" -std=c++20 -O1 -I"$repo/tests/support" -I"$repo/common/bitstream/include" -I"$repo/platform/include" \
  "$repo/tests/support/ts_edit.cpp" "$repo/tests/support/ts_edit_main.cpp" "$repo/common/bitstream/mpeg_ts.cpp" \
  "$repo/common/bitstream/crc32_mpeg.cpp" "$repo/common/bitstream/bitsaver.cpp" "$repo/common/bitstream/pes_time.cpp" \
  -o "$tmp/tsedit"
ts -c:v mpeg2video -c:a ac3 -mpegts_flags system_b "$tmp/m2v_ac3_b.ts"
ff "${src[@]}" "${tone[@]}" -f lavfi -i sine=frequency=500:sample_rate=44100 -t 0.2 -map 1:a -map 0:v -map 2:a \
  -c:v libx264 -pix_fmt yuv420p -level 3.0 -c:a aac -b:a 32k -ac 1 \
  -program program_num=1:st=0 -program program_num=2:st=1:st=2 -f mpegts "$tmp/two_programs.ts"
"$tmp/tsedit" 204 "$tmp/h264_aac.ts" "$tmp/h264_aac_204.ts" parity
mkdir -p "$tmp/tshostile"
"$tmp/tsedit" hostile "$tmp/h264_aac.ts" "$tmp/tshostile"
for f in h264_aac hevc_mp2 m2v_ac3 m2v_ac3_b h264_pid200 two_programs; do
  cut $f.ts 12032 | seed vlqtsdmx $f $((0x87))
done
cut h264_aac.ts 6016 | seed vlqtsdmx h264_aac_pieces $((0x82))
cut hevc_mp2.ts 6016 | seed vlqtsdmx hevc_mp2_types $((0x3d))
cut h264_aac_204.ts 13056 | seed vlqtsdmx h264_aac_204 $((0x86))
for c in long_PAT_after_a_short_bad_one pointer_past_its_packet ES_info_length_past_the_PMT \
    PMT_length_past_its_data PES_header_length_past_its_data__video_256_; do
  cut "tshostile/$c.ts" 12032 | seed vlqtsdmx "$c" $((0x87))
done

# The audio decoder's probe and frame finder (the last byte: bits 0-1 the
# speaker configuration, 2-3 the kind of the raw scan, 4-7 its frame size)
# and its layer I/II decoder (the last byte: bit 0 the processor flags,
# bits 1-2 the output size, bit 3 a forced sync): ffmpeg's MPEG audio,
# AC-3 and E-AC-3, and layer I frames of small allocations built here.
rm -rf vlqadec_probe vlqadec_layer
ff "${tone[@]}" -t 0.1 -ac 2 -c:a mp2 -b:a 384k -f mp2 "$tmp/adec_384.mp2"
ff "${tone[@]}" -t 0.2 -ar 24000 -c:a mp2 -b:a 64k -f mp2 "$tmp/adec_24k.mp2"
ff "${tone[@]}" -t 0.2 -ar 32000 -ac 2 -c:a libtwolame -b:a 64k -mode joint_stereo -error_protection 1 \
  -f mp2 "$tmp/adec_crc.mp2"
python3 - "$tmp/adec_l1.mpa" <<'PY'
import random, sys
random.seed(1)
frame = lambda: bytes([0xFF, 0xFF, 0xC4, 0x00]) + bytes([0x11] * 32) + bytes(random.randrange(256) for _ in range(348))
open(sys.argv[1], 'wb').write(frame() + frame() + frame())
PY
cut tone.mp2 2000 | seed vlqadec_probe tone.mp2 $((0x39))
cut adec_24k.mp2 2000 | seed vlqadec_probe lsf_24k.mp2 $((0x3c))
cut tone.ac3 2000 | seed vlqadec_probe tone.ac3 $((0x24))
cut tone.eac3 2000 | seed vlqadec_probe tone.eac3 $((0x02))
cut adec_l1.mpa 1152 | seed vlqadec_probe layer1.mpa $((0x0d))
cut adec_384.mp2 3500 | seed vlqadec_layer stereo_384k.mp2 1
cut adec_crc.mp2 2000 | seed vlqadec_layer joint_crc.mp2 0
cut adec_24k.mp2 2000 | seed vlqadec_layer lsf_24k.mp2 1
cut tone.mp2 1500 | seed vlqadec_layer mono_64k.mp2 3
cut adec_l1.mpa 1152 | seed vlqadec_layer layer1.mpa 1

# The audio decoder's AC-3 core (the last byte: bit 0 checks the CRCs,
# bits 1-2 the output layout, bit 3 pushes pieces): mono, 5.1 and coupled
# stereo.
rm -rf vlqadec_ac3
ff "${tone[@]}" -t 0.1 -ac 6 -c:a ac3 -b:a 384k -f ac3 "$tmp/ac3_51.ac3"
ff "${tone[@]}" -t 0.1 -ac 2 -c:a ac3 -b:a 96k -channel_coupling 1 -f ac3 "$tmp/ac3_cpl.ac3"
cut tone.ac3 1500 | seed vlqadec_ac3 mono.ac3 0
cut ac3_51.ac3 3600 | seed vlqadec_ac3 five_one.ac3 2
cut ac3_cpl.ac3 1500 | seed vlqadec_ac3 coupled.ac3 $((0x0c))
cut tone.ac3 1500 | seed vlqadec_ac3 mono_crc.ac3 $((0x0b))

# The audio decoder's E-AC-3 path (the last byte: bit 0 random frame cuts,
# bit 1 closing CRC words made to check) and its receive loop (the last
# byte: the input subtype by value mod 3, 0x30 DVD packs, bit 3 small and
# bit 2 huge samples, bits 6-7 the input's channels).
rm -rf vlqadec_eac3 vlqadec_receive
ff "${tone[@]}" -t 0.1 -af 'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' -c:a eac3 -b:a 384k -f eac3 "$tmp/adec_51.eac3"
cut tone.eac3 2000 | seed vlqadec_eac3 tone.eac3 0
cut adec_51.eac3 4700 | seed vlqadec_eac3 surround.eac3 2
cut tone.ac3 1500 | seed vlqadec_eac3 tone.ac3 1
cut tone.mp2 2000 | seed vlqadec_receive tone.mp2 0
cut adec_384.mp2 5000 | seed vlqadec_receive dvd_384k.mp2 $((0x30))
cut tone.ac3 2000 | seed vlqadec_receive tone.ac3 $((0x41))
cut adec_51.eac3 4700 | seed vlqadec_receive surround.eac3 $((0x49))
cut adec_l1.mpa 1152 | seed vlqadec_receive layer1.mpa 2

# The MPEG video decoder's buffer and PES locator: trimmed MPEG-1 and
# MPEG-2 elementary streams, and program streams (pack headers, video
# PES) as samples. The last byte: bit 0 PES samples, bits 1-3 the sample
# size, 0x10 grows the buffer halfway, 0x20 drops records on consume.
rm -rf vlqvdec_buffer vlqvdec_types vlqvdec_filter
ff "${src[@]}" -t 0.2 -c:v mpeg2video -f vob "$tmp/small.vob"
ff "${src[@]}" -t 0.2 -c:v mpeg1video -f mpeg "$tmp/small.mpg"
cut small.m2v 3000 | seed vlqvdec_buffer small.m2v $((0x06))
cut small.m1v 3000 | seed vlqvdec_buffer small.m1v $((0x3a))
cut small.vob 6144 | seed vlqvdec_buffer small.vob $((0x17))
cut small.mpg 6144 | seed vlqvdec_buffer small.mpg $((0x2f))
# Its media types: a selector byte (major type, format, subtype,
# reduction, overlay), then MPEG2VIDEOINFO or MPEG1VIDEOINFO with the
# stream's sequence header as the format block.
mkdir -p vlqvdec_types
python3 - "$tmp" <<'PY'
import struct, sys
tmp = sys.argv[1]
def header(path, n):
    d = open(path, 'rb').read()
    i = d.find(b'\x00\x00\x01\xb3')
    j = d.find(b'\x00\x00\x01\xb8', i)  # up to the first GOP header
    return d[i:j if j > i else i + n]
for name, sel, level in (('m2v', 0x04, 2), ('m2v_dvd', 0x06, 2), ('m2v_pes', 0x85, 4)):
    h = header(tmp + '/small.m2v', 22)
    block = bytes(112) + struct.pack('<IIIII', 0, len(h), 0, level, 1) + h
    open('vlqvdec_types/' + name, 'wb').write(bytes([sel]) + block)
h = header(tmp + '/small.m1v', 12)
open('vlqvdec_types/m1v', 'wb').write(bytes([0x08]) + bytes(88) + struct.pack('<II', 0, len(h)) + h)
open('vlqvdec_types/m2v_no_header', 'wb').write(bytes([0x04]) + bytes(112) + struct.pack('<IIIII', 0, 0, 0, 4, 0))
PY
# Its caption readers: a mode byte, then one user data unit of each layout
# (GA94 with cc_count 3, SCTE-20 with two pairs, 02-09 blocks, a GOP "CC").
rm -rf vlqvdec_userdata
mkdir -p vlqvdec_userdata
python3 - <<'PY'
u = lambda b: b'\x00\x00\x01\xb2' + bytes(b)
seeds = {
    'ga94': u(b'GA94\x03' + bytes([0xC3, 0xFF, 0xFC, 0x41, 0x42, 0xFD, 0x11, 0x12, 0xFF, 0x01, 0x02, 0xFF])),
    'scte20': u([3, 0x81, 0x10, 0x41, 0x0B, 0x44, 0x04, 0x2C, 0x84, 0x00]),
    'dvd0209': u([2, 9, 0x41, 0x42, 2, 9, 0x43, 0x44, 2, 10, 0x45, 0x46]),
    'gop_cc': u(b'CC\x01\xf8\x81' + bytes([0xFF, 0x41, 0x42, 0xFE, 0x80, 0x80])),
}
for i, (name, unit) in enumerate(sorted(seeds.items())):
    open('vlqvdec_userdata/' + name, 'wb').write(bytes([i % 3]) + unit)
PY
# The subpicture decoder: a configuration byte, then a unit of four
# run-length coded stripes with its two control sequences (show, hide).
rm -rf vlqvdec_subpic
mkdir -p vlqvdec_subpic
python3 - <<'PY'
def unit(x, y, w, h):
    top, bottom = bytearray(), bytearray()
    for r in range(h):
        (bottom if r % 2 else top).extend([0x00, r * 4 // h])
    u = bytearray(4) + top + bottom
    ctrl = len(u)
    x2, y2 = x + w - 1, y + h - 1
    cmds = bytes([0x01, 0x03, 0x32, 0x10, 0x04, 0xFF, 0xF0, 0x05, x >> 4, (x & 15) << 4 | x2 >> 8, x2 & 255,
                  y >> 4, (y & 15) << 4 | y2 >> 8, y2 & 255, 0x06, 0, 4, 0, 4 + len(top), 0xFF])
    second = ctrl + 4 + len(cmds)
    u += bytes([0, 0, second >> 8, second & 255]) + cmds + bytes([4, 0, second >> 8, second & 255, 0x02, 0xFF])
    u[0:4] = bytes([len(u) >> 8, len(u) & 255, ctrl >> 8, ctrl & 255])
    return bytes(u)
open('vlqvdec_subpic/stripes', 'wb').write(bytes([0x00]) + unit(100, 400, 200, 40))
open('vlqvdec_subpic/stripes_pieces_highlight', 'wb').write(bytes([0x13]) + unit(20, 8, 60, 24))
open('vlqvdec_subpic/edge_small', 'wb').write(bytes([0x20]) + unit(40, 30, 60, 40))
PY

# The MPEG-2 splitter: small program streams (MPEG-2 video with MP2, AC-3
# and LPCM; an MPEG-1 system stream) cut to a few KB, and one cut mid-PES.
rm -rf mpeg2split
ps() { ff "${src[@]}" "${tone[@]}" -t 0.3 -c:v "$1" -c:a "$2" -ac 2 -f "$3" "$tmp/$4"; }
ps mpeg2video mp2 vob ps_mp2.mpg
ps mpeg2video ac3 vob ps_ac3.mpg
ps mpeg2video pcm_dvd vob ps_lpcm.mpg
ps mpeg1video mp2 mpeg sys_mp2.mpg
for f in ps_mp2 ps_ac3 ps_lpcm sys_mp2; do cut $f.mpg 12288 | seed mpeg2split $f.mpg; done
cut ps_mp2.mpg 3001 | seed mpeg2split ps_cut.mpg

# The HEVC decoder filter: x265 streams of each chroma format and sample
# size, and one whose picture size and format change mid-stream.
rm -rf VelkHEVCDecoder
for f in yuv420p yuv420p10le yuv422p yuv444p gray; do
  ff "${src[@]}" -frames:v 3 -pix_fmt $f -c:v libx265 -x265-params log-level=error:bframes=2 -f hevc "$tmp/dec_$f.hevc"
  cut dec_$f.hevc 6000 | seed VelkHEVCDecoder $f.hevc
done
ff -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 2 -pix_fmt yuv422p10le -c:v libx265 -x265-params log-level=error \
  -f hevc "$tmp/dec_small.hevc"
cat2 dec_yuv420p.hevc dec_small.hevc | head -c 9000 | seed VelkHEVCDecoder sizechange.hevc

# The platform's MPEG video engine: MPEG-1, MPEG-2 progressive, interlaced
# with B pictures and 4:2:2 (the last byte: mask, format, half sizes, flush).
rm -rf mpegvideo_engine
ff "${src[@]}" -frames:v 6 -c:v mpeg2video -flags +ilme+ildct -top 1 -bf 2 -f mpeg2video "$tmp/eng_field.m2v"
ff "${src[@]}" -frames:v 4 -pix_fmt yuv422p -c:v mpeg2video -bf 1 -f mpeg2video "$tmp/eng_422.m2v"
cut small.m1v 6000 | seed mpegvideo_engine m1v 0
cut small.m2v 6000 | seed mpegvideo_engine m2v $((0x04))
cut eng_field.m2v 8000 | seed mpegvideo_engine field.m2v $((0x88))
cut eng_422.m2v 8000 | seed mpegvideo_engine 422.m2v $((0x62))

# The AVI Splitter: ffmpeg's AVI 1.0 + OpenDML files (rawvideo, MJPEG,
# H.264 with MP3, audio first), whole, and one without its indexes cut.
rm -rf avisplit mjpegdec
ff "${src[@]}" "${tone[@]}" -t 0.2 -c:v mjpeg -q:v 20 -c:a pcm_s16le -f avi "$tmp/as_mjpeg.avi"
ff -f lavfi -i testsrc=size=16x16:rate=25 "${tone[@]}" -t 0.2 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -f avi "$tmp/as_raw.avi"
ff "${src[@]}" "${tone[@]}" -t 0.2 -c:v libx264 -pix_fmt yuv420p -c:a libmp3lame -f avi "$tmp/as_x264.avi"
ff "${src[@]}" "${tone[@]}" -t 0.2 -map 1:a -map 0:v -c:v mjpeg -q:v 20 -c:a pcm_s16le -f avi "$tmp/as_first.avi"
for f in as_mjpeg as_raw as_x264 as_first; do cut $f.avi 40000 | seed avisplit $f.avi; done
cut as_mjpeg.avi 9000 | seed avisplit as_cut.avi
# The MJPEG decompressor: frames of each chroma layout and a grey picture.
for f in yuvj420p yuvj422p yuvj444p; do
  ff "${src[@]}" -frames:v 1 -c:v mjpeg -q:v 10 -pix_fmt $f -f mjpeg "$tmp/dec_$f.jpg"
  cut dec_$f.jpg 20000 | seed mjpegdec $f.jpg
done
ff "${src[@]}" -frames:v 1 -c:v mjpeg -huffman default -q:v 10 -f mjpeg "$tmp/dec_std.jpg"
cut dec_std.jpg 20000 | seed mjpegdec std_tables.jpg
# The decoder filter: trimmed elementary streams (a smaller picture than
# the lanes' 720x576, MPEG-1, 4:2:2) and the start of a program stream.
ff "${src[@]}" -t 0.2 -pix_fmt yuv422p -c:v mpeg2video -f mpeg2video "$tmp/small422.m2v"
cut small.m2v 3000 | seed vlqvdec_filter small.m2v
cut small.m1v 3000 | seed vlqvdec_filter small.m1v
cut small422.m2v 3000 | seed vlqvdec_filter small422.m2v
cut small.vob 4096 | seed vlqvdec_filter small.vob

# Disc-burning folder lists: a 32-bit length, then UTF-16 paths each ended
# by a zero and the list by an empty one.
rm -rf bn_folder_list
mkdir -p bn_folder_list
python3 - <<'PY'
import struct
def folder_list(paths, length=None):
    units = ''.join(p + '\0' for p in paths) + '\0'
    return struct.pack('<i', len(units) if length is None else length) + units.encode('utf-16-le')
seeds = {
    'two': folder_list(['/media/photos', '/home/user/Backup 2026']),
    'cut': folder_list(['/a', '/bb', '/ccc'], 5),
    'empty': folder_list([]),
    'names': folder_list(['/données/日本', 'C:\\Fotos Été']),
    'negative': folder_list(['/a'], -3),
}
for name, data in seeds.items():
    open('bn_folder_list/' + name, 'wb').write(data)
PY

# The recorder list and a medium's sessions: list text, a zero byte, the
# medium's size in blocks and the blocks xorriso wrote at 16 (the primary
# volume descriptor) and 17 of each session.
rm -rf recorders
mkdir -p recorders "$tmp/rec"
echo data >"$tmp/rec/a.txt"
xorriso -as mkisofs -quiet -J -no-pad -o "$tmp/rec.iso" "$tmp/rec"
python3 - "$tmp/rec.iso" <<'PY'
import struct, sys
iso = open(sys.argv[1], 'rb').read()
blocks = len(iso) // 2048
def medium(total, starts):
    out = struct.pack('<I', total)
    for s in starts:
        for b in (16, 17):
            out += struct.pack('<I', s + b) + iso[b * 2048:(b + 1) * 2048]
    return out
lists = {
    'blank': (b'[Recorder 1]\nMedia=DVD+R\n', b''),
    'one': (b'[Recorder 1]\nMedia=CD-R\nState=appendable\nSessions=0\n', medium(blocks, [0])),
    'closed': (b'[Recorder 1]\nMedia=BD-R\nState=closed\nSessions=0\nFail=Write:0xC0AA0002@1\n', medium(blocks, [0])),
    'two': (b'[Recorder 1]\nMedia=DVD+RW\nState=appendable\nSessions=0 %d\n[Recorder 2]\nTray=open\n' % blocks,
            medium(blocks, [0])),
}
for name, (text, med) in lists.items():
    open('recorders/' + name, 'wb').write(text + b'\0' + med)
PY

# The Windows Media network sink's request heads (the first byte steers the pieces).
rm -rf wm_request_head && mkdir -p wm_request_head
wmhead() { printf '\x07%b' "$2" >"wm_request_head/$1"; }
wmhead plain 'GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: curl/8.0\r\nAccept: */*\r\n\r\n'
wmhead describe 'GET / HTTP/1.1\r\nAccept: */*\r\nUser-Agent: NSPlayer/4.1.0.3856\r\nHost: 127.0.0.1\r\nPragma: no-cache,rate=1.000000,stream-time=0,stream-offset=0:0,request-context=1,max-duration=0\r\nPragma: xClientGUID={c77e7400-738a-11d2-9add-0020af0a3278}\r\nConnection: Close\r\n\r\n'
wmhead play 'GET / HTTP/1.1\r\nUser-Agent: NSPlayer/4.1.0.3856\r\nPragma: xClientGUID={c77e7400-738a-11d2-9add-0020af0a3278}\r\nPragma: xPlayStrm=1\r\nPragma: stream-switch-count=2\r\nPragma: stream-switch-entry=ffff:1:0 ffff:2:0 \r\n\r\n'
wmhead bad 'GET  / HTTP/1.1\r\nNo colon here\r\n\r\n'

# The video renderer's formats: byte 0 the subtype and format type, a crop,
# a window size and a sample length, then a VideoInfo2 or VideoInfo header.
rm -rf vlqvmr_format
mkdir -p vlqvmr_format
python3 - vlqvmr_format <<'PY'
import struct, sys
def header(w, h, info2, ax=0, ay=0, right=0):
    rc = struct.pack("<4i", 0, 0, right, 0) + struct.pack("<4i", 0, 0, 0, 0)
    bih = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 16, 0, 0, 0, 0, 0, 0)
    if info2:
        return rc + struct.pack("<IIq6I", 0, 0, 400000, 0, 0, ax, ay, 0, 0) + bih
    return rc + struct.pack("<IIq", 0, 0, 400000) + bih
def seed(name, sub, info, crop, win, length, *hdr):
    with open(f"{sys.argv[1]}/{name}", "wb") as f:
        f.write(bytes([sub | (0 if info else 8)]) + struct.pack("<4i2iI", *crop, *win, length) + header(*hdr, info))
seed("yuy2_odd_crop", 0, True, (5, 3, 20, 10), (800, 800), 4096, 64, 32)
seed("nv12_crop", 3, True, (7, 6, 20, 10), (1280, 720), 3072, 64, 32)
seed("p210_info", 5, False, (9, 4, 20, 10), (640, 0), 4096, 64, 16)
seed("rgb24_aspect", 6, True, (0, 0, 39, 9), (100, 1000), 3000, 64, -16)
PY
