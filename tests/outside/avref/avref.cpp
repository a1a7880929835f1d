/*
 * Gives the decoder tests a temporary folder, MD5 and file helpers, and ready-made media types.
 * The folder is created on first request and removed when the process ends, so files made by one
 * test can be used by a later one. The media type builders fill a format block by hand and hand it
 * over inside a CMediaType, with its size fields matching the bytes that follow.
 */
#include "avref.h"

extern "C" {
#include <libavutil/md5.h>
}

#include <stdlib.h>

#include <cstring>
#include <numeric>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "dvdmedia.h"
#include "mmreg.h"
#include "testing.h"

namespace avref {

namespace {

struct Scratch {
  std::string path;
  Scratch() {
    char tmpl[] = "/tmp/velk-avref-XXXXXX";
    // path stays empty when mkdtemp fails, and the destructor then removes nothing.
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

const std::string& ScratchDir() {
  static Scratch s;
  return s.path;
}

std::string Md5Hex(const uint8_t* p, size_t n) {
  uint8_t d[16];
  av_md5_sum(d, p, int(n));
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

CMediaType PcmType(DWORD rate, WORD channels) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  WAVEFORMATEX wf = {};
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = channels;
  wf.nSamplesPerSec = rate;
  wf.wBitsPerSample = 16;
  wf.nBlockAlign = WORD(channels * 2);
  wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  mt.SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof(wf));
  return mt;
}

CMediaType CardVideoType(LONG width, LONG height, REFERENCE_TIME frameTime) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_H264);
  mt.SetFormatType(&FORMAT_MPEG2Video);
  mt.SetSampleSize(1);
  BYTE* p = mt.AllocFormatBuffer(222);
  memset(p, 0, 222);
  auto* m = reinterpret_cast<MPEG2VIDEOINFO*>(p);
  m->hdr.rcSource = RECT{0, 0, width, height};
  m->hdr.dwBitRate = 4000000;
  m->hdr.AvgTimePerFrame = frameTime;
  m->hdr.bmiHeader.biSize = 40;
  m->hdr.bmiHeader.biWidth = width;
  m->hdr.bmiHeader.biHeight = height;
  m->hdr.bmiHeader.biXPelsPerMeter = 2000;
  m->hdr.bmiHeader.biYPelsPerMeter = 53031;
  // 1920 x 1080 has the divisor 120 and gives 16:9. gcd is 0 only when both sides are 0, which the
  // tests below keep from dividing.
  const LONG g = std::gcd(width, height);
  m->hdr.dwPictAspectRatioX = DWORD(g ? width / g : 0);
  m->hdr.dwPictAspectRatioY = DWORD(g ? height / g : 0);
  m->dwStartTimeCode = 0x0006F498;
  // The three parts copied below add up to this: 12 + 64 + 10 = 86 bytes.
  m->cbSequenceHeader = 86;
  m->dwProfile = 2;
  m->dwLevel = 2;
  uint8_t* seq = p + offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
  // Twelve bits of width, twelve of height, then one fixed byte, written high byte first. 1920 x
  // 1080 gives 0x78043824.
  const uint32_t size = (uint32_t(width) << 20) + (uint32_t(height) << 8) + 0x24;
  const uint8_t head[] = {0x00, 0x00, 0x01, 0xB3, uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8),
                          uint8_t(size), 0x24, 0x9F, 0x23, 0x81};
  memcpy(seq, head, sizeof(head));
  memset(seq + sizeof(head), 0x10, 64);
  const uint8_t tail[] = {0x00, 0x00, 0x01, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00};
  memcpy(seq + sizeof(head) + 64, tail, sizeof(tail));
  return mt;
}

CMediaType CardAudioType() {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_RAW_AAC1);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX wf = {};
  wf.wFormatTag = WAVE_FORMAT_RAW_AAC1;
  wf.nChannels = 2;
  wf.nSamplesPerSec = 48000;
  wf.nAvgBytesPerSec = 192000;
  wf.nBlockAlign = 4;
  wf.wBitsPerSample = 16;
  wf.cbSize = 2;
  BYTE block[sizeof(WAVEFORMATEX) + 2];
  memcpy(block, &wf, sizeof(wf));
  // As bits, 00010 is object type 2 (AAC LC), 0011 is 48000 Hz and 0010 is two channels, in line
  // with the fields above. cbSize counts these two bytes.
  block[sizeof(WAVEFORMATEX)] = 0x11;
  block[sizeof(WAVEFORMATEX) + 1] = 0x90;
  mt.SetFormat(block, sizeof(block));
  return mt;
}

}  // namespace avref
