/*
 * Turns access units and table fields into finished 188-byte transport packets at an address the
 * caller supplies. A PesJob is used up step by step: a successful WriteTsPacket call takes as many
 * bytes as fit, moves the job's offset on and clears its first flag, so the caller repeats the
 * call until offset reaches size. The PAT, PMT, NIT and SDT writers share one pattern: packet
 * head, section fields at fixed positions, then CloseSection, which has to come last because the
 * CRC covers the bytes before it. Nothing is kept between calls; counters and progress live in the
 * caller's arguments.
 */
#include "ts_packets.h"

#include <cstring>

#include "mpeg_stream_types.h"

namespace hlstsmuxer {

namespace {

// Big-endian, as MPEG tables store numbers. Bits above the low 16 are dropped, so 0x12345 is
// written as 23 45.
void PutU16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// Every table packet starts its section at byte 5, behind the pointer_field.
constexpr size_t kSectionStart = 5;

// Appends the CRC over the section up to `end` and stuffs the rest.
void CloseSection(uint8_t* dst, size_t end) { velkbits::FinishPsiPacket(dst, kSectionStart, end); }

uint8_t ServiceType(uint32_t mainKind) { return mainKind == 1 ? 0x19 : 0x01; }

bool IsVideoKind(uint32_t kind) { return kind == 1 || kind == 3 || kind == 6; }

// The extra 1 is the encoding byte in front of the text. Null and "" both give 0, so no encoding
// byte is written for them; "abc" gives 4.
size_t NameField(const char* name) {
  size_t n = name ? strlen(name) : 0;
  return n ? n + 1 : 0;
}

// The name length byte, then 0x15 (UTF-8) and the text when there is one.
uint8_t* PutName(uint8_t* p, const char* name, size_t field) {
  *p++ = uint8_t(field);
  // With a field of 0 the name may be null and must not be read.
  if (field) {
    *p++ = 0x15;
    memcpy(p, name, field - 1);
    p += field - 1;
  }
  return p;
}

// The audio and video PES header: data_alignment and original_or_copy set,
// always a PTS.
velkbits::PesHeaderFields PesFields(const PesJob& job, bool withDts) {
  velkbits::PesHeaderFields f;
  f.stream_id = uint8_t(job.streamId);
  f.flags = 0x85;
  f.has_pts = true;
  f.has_dts = withDts;
  f.pts = job.pts;
  f.dts = job.dts;
  // Video may leave the length open; a length that does not fit 16 bits is
  // left open too rather than written wrong.
  const uint64_t length = job.size + 3 + f.DataLength();
  // The 3 are the two flag bytes and the header data length byte. With a PTS alone DataLength is
  // 5, so 1000 audio bytes give 1008; the largest audio unit with a stated length is then 65527
  // bytes.
  f.packet_length = (job.streamId & 0xF0) == velkbits::kPesStreamVideo || length > 0xFFFF ? 0 : uint32_t(length);
  return f;
}

}  // namespace

bool PesHasDts(const PesJob& job) {
  if (job.dts == kNoDts) return false;
  // Unsigned subtraction wraps, so stamps on both sides of a 32-bit boundary still compare: dts
  // 0xFFFFFFFF against pts 0x100000001 gives -2, which counts as different.
  int32_t d = int32_t(uint32_t(uint64_t(job.dts)) - uint32_t(uint64_t(job.pts)));
  return d >= 2 || d <= -2;
}

size_t WritePesHeader(const PesJob& job, bool withDts, uint8_t* dst) {
  return velkbits::WritePesHeader(dst, PesFields(job, withDts));
}

HRESULT WriteTsPacket(PesJob& job, int64_t pcr, uint8_t& counter, uint8_t* dst, bool discontinuity) {
  dst[0] = velkbits::kTsSyncByte;
  dst[2] = uint8_t(job.pid);
  // This also protects the unsigned subtraction below, which would wrap if offset were past size.
  if (job.offset >= job.size || !job.data) return E_FAIL;
  // Only a PES's first packet carries its header (its fields are worked
  // out again where it is written, for that packet alone).
  const size_t h = job.first ? PesFields(job, PesHasDts(job)).HeaderSize() : 0;
  // Advanced before use, so the caller's counter holds the value last written; 15 is followed by
  // 0.
  counter = uint8_t((counter + 1) & 15);
  const bool withPcr = pcr != kNoPcr;
  const uint64_t left = job.size - job.offset;
  const uint64_t r = left + h;
  // Room for the PES after the header and the adaptation field it needs.
  const size_t c = withPcr ? kTsPayloadSize - 8 : kTsPayloadSize;
  // These flags travel in the adaptation field, so a full packet without a PCR carries neither of
  // them.
  const uint8_t flags =
      uint8_t((job.first ? velkbits::kTsFlagRandomAccess : 0) | (discontinuity ? velkbits::kTsFlagDiscontinuity : 0));
  // A field is needed for a PCR or when the rest cannot fill the packet. With 100 bytes left and
  // no PCR, length is 183 - 100 = 83; with its length byte the field takes 84, and 4 + 84 + 100 is
  // 188. With 183 left, length is 0 and the length byte alone is the stuffing.
  const bool field = withPcr || r < c;
  velkbits::WriteTsHeader(dst, uint16_t(job.pid), job.first != 0,
                          field ? velkbits::kTsAdaptationAndPayload : velkbits::kTsPayloadOnly, counter);
  size_t pos = velkbits::kTsHeaderSize;
  if (field) {
    // A short rest is stuffed in the adaptation field so that it ends the
    // packet; the field holds at least its length byte.
    const size_t length = r < c ? kTsPayloadSize - 1 - size_t(r) : 7;
    pos += velkbits::WriteTsAdaptationField(dst + pos, length, flags, withPcr, pcr);
  }
  if (h) velkbits::WritePesHeader(dst + pos, PesFields(job, PesHasDts(job)));
  pos += h;
  // The stuffing was sized from r, so this is exactly the rest of the job in a short packet and
  // never reads past data.
  const size_t payload = kTsPacketSize - pos;
  memcpy(dst + pos, job.data + job.offset, payload);
  job.offset += payload;
  job.first = 0;
  return S_OK;
}

void WritePcrPacket(uint8_t* dst, uint32_t pid, uint8_t counter, bool discontinuity, int64_t pcr) {
  velkbits::WriteTsHeader(dst, uint16_t(pid), false, velkbits::kTsAdaptationOnly, counter);
  // The field fills the whole payload area: 183 bytes behind its own length byte.
  velkbits::WriteTsAdaptationField(dst + velkbits::kTsHeaderSize, kTsPayloadSize - 1,
                                   discontinuity ? velkbits::kTsFlagDiscontinuity : 0, true, pcr);
}

void WriteNullPacket(uint8_t* dst, uint8_t counter) { velkbits::WriteTsNullPacket(dst, counter); }

uint8_t TsStreamType(const TsTableStream& stream) {
  switch (stream.kind) {
    case 2:
      return velkbits::kStreamTypeAacAdts;
    case 4:
      // An unset version (all ones) falls to MPEG-1 together with version 0.
      return (stream.mpegVersion == 1 || stream.mpegVersion == 2) ? velkbits::kStreamTypeMpeg2Audio
                                                                  : velkbits::kStreamTypeMpeg1Audio;
    default:
      // Ready-made streams and AC-3 share this type; for kind 7 WritePmtPacket adds a descriptor
      // that tells AC-3 from E-AC-3.
      return velkbits::kStreamTypePrivatePes;
  }
}

uint8_t Ac3ComponentType(uint8_t bsmod, uint8_t acmod) {
  static const uint8_t kChannels[8] = {1, 0, 2, 4, 3, 4, 4, 4};
  // The mask keeps the lookup inside the table. For example, bsmod 0 with acmod 7 looks up 4,
  // counts as full and returns 0x44.
  const uint8_t channels = kChannels[acmod & 7];
  const bool full = bsmod == 0 || bsmod == 6 || (bsmod == 7 && channels >= 2 && channels <= 4);
  return uint8_t((full ? 0x40 : 0) | ((bsmod & 7) << 3) | channels);
}

void WritePatPacket(const TsTableInfo& info, uint8_t psiCc, uint8_t* dst) {
  velkbits::WritePsiPacketHead(dst, velkbits::kTsPatPid, psiCc);
  dst[5] = velkbits::kTableIdPat;
  dst[6] = 0xB0;
  // Counted from byte 8: 5 bytes of section header, 4 for each program entry and 4 of CRC, so 13
  // with one entry and 17 with two.
  dst[7] = info.nitEnabled ? 17 : 13;
  PutU16(dst + 8, info.transportStreamId);
  dst[10] = 0xC1;
  dst[11] = 0;
  dst[12] = 0;
  PutU16(dst + 13, info.programNumber);
  dst[15] = uint8_t(0xE0 | ((info.pmtPid >> 8) & 0x1F));
  dst[16] = uint8_t(info.pmtPid);
  size_t end = 17;
  if (info.nitEnabled) {
    // Program number 0 marks this entry as the network PID instead of a PMT PID.
    dst[17] = 0;
    dst[18] = 0;
    dst[19] = 0;
    dst[20] = uint8_t(kNitPid);
    end = 21;
  }
  CloseSection(dst, end);
}

HRESULT WritePmtPacket(const TsTableInfo& info, uint8_t psiCc, uint8_t* dst) {
  velkbits::WritePsiPacketHead(dst, uint16_t(info.pmtPid), psiCc);
  dst[5] = velkbits::kTableIdPmt;
  PutU16(dst + 8, info.programNumber);
  dst[10] = 0xC1;
  dst[11] = 0;
  dst[12] = 0;
  // An audio-led session carries the PCR on its first stream's PID; 1001 remains only when there
  // is no stream at all.
  uint32_t pcrPid = 1001;
  if (IsVideoKind(info.mainKind)) {
    pcrPid = info.pcrPid;
  } else if (info.streamCount) {
    pcrPid = info.streams[0].pid;
  }
  dst[13] = uint8_t(0xE0 | ((pcrPid >> 8) & 0x1F));
  dst[14] = uint8_t(pcrPid);
  dst[15] = 0xF0;
  dst[16] = 0x00;
  size_t pos = 17;
  // Writes an entry with a descriptor length of 0 and moves pos behind it. A descriptor added
  // afterwards has to correct that length at offset 4.
  auto entry = [&](uint8_t type, uint32_t pid) {
    dst[pos] = type;
    dst[pos + 1] = uint8_t(0xE0 | ((pid >> 8) & 0x1F));
    dst[pos + 2] = uint8_t(pid);
    dst[pos + 3] = 0xF0;
    dst[pos + 4] = 0x00;
    pos += 5;
  };
  if (IsVideoKind(info.mainKind)) {
    uint8_t type = info.mainKind == 1   ? velkbits::kStreamTypeH264
                   : info.mainKind == 6 ? velkbits::kStreamTypeHevc
                                        : velkbits::kStreamTypeMpeg2Video;
    entry(type, info.videoPid);
  }
  for (size_t i = 0; i < info.streamCount; ++i) {
    const TsTableStream& s = info.streams[i];
    // An entry and its longest descriptor, then the CRC, must fit.
    if (pos + 5 + 5 + 4 > kTsPacketSize) return E_FAIL;
    // Kept because entry() moves pos, while the descriptor length still has to be patched in this
    // entry.
    const size_t at = pos;
    entry(TsStreamType(s), s.pid);
    if (s.kind != 7) continue;
    if (s.ac3Mode == 0) {
      const uint8_t d[5] = {velkbits::kDescriptorAc3, 3, 0xC0, Ac3ComponentType(s.bsmod, s.acmod), s.bsid};
      memcpy(dst + pos, d, 5);
      pos += 5;
      dst[at + 4] = 5;
    } else if (s.ac3Mode == 1) {
      const uint8_t d[4] = {velkbits::kDescriptorEac3, 2, 0x40, s.bsid};
      memcpy(dst + pos, d, 4);
      pos += 4;
      dst[at + 4] = 4;
    }
  }
  // The bytes from 8 to pos plus 4 of CRC. H.264 with one AAC stream ends at 27 and gives 23. The
  // length is known only now, but has to be in place before CloseSection computes the CRC.
  const size_t sectionLength = pos - 4;
  dst[6] = uint8_t(0xB0 | ((sectionLength >> 8) & 0x0F));
  dst[7] = uint8_t(sectionLength);
  CloseSection(dst, pos);
  return S_OK;
}

HRESULT BuildPatPmt(const TsTableInfo& info, uint8_t psiCc, uint8_t* dst) {
  WritePatPacket(info, psiCc, dst);
  return WritePmtPacket(info, psiCc, dst + kTsPacketSize);
}

void WriteNitPacket(const TsTableInfo& info, uint8_t nitCc, uint8_t* dst) {
  velkbits::WritePsiPacketHead(dst, kNitPid, nitCc);
  dst[5] = 0x40;
  dst[6] = 0xF0;
  // The section has no variable part: bytes 8 to 27 are 20, and the CRC adds 4.
  dst[7] = 24;
  PutU16(dst + 8, info.networkId);
  dst[10] = 0xC3;
  dst[11] = 0;
  dst[12] = 0;
  dst[13] = 0xF0;
  dst[14] = 0x00;
  dst[15] = 0xF0;
  // One transport stream entry: 6 bytes of its own and the 5-byte descriptor, whose head is 2
  // bytes and body 3.
  dst[16] = 11;
  PutU16(dst + 17, info.transportStreamId);
  PutU16(dst + 19, info.originalNetworkId);
  dst[21] = 0xF0;
  dst[22] = 5;
  dst[23] = 0x41;
  dst[24] = 3;
  PutU16(dst + 25, info.programNumber);
  dst[27] = ServiceType(info.mainKind);
  CloseSection(dst, 28);
}

bool SdtNamesFit(const char* serviceName, const char* providerName) {
  // Each length goes into one byte as well.
  const size_t s = NameField(serviceName), p = NameField(providerName);
  // At the limit of 158 the names end at byte 26 + 158 = 184, which leaves just the 4 bytes of
  // CRC.
  return s <= 0xFF && p <= 0xFF && s + p <= kMaxSdtNames;
}

HRESULT WriteSdtPacket(const TsTableInfo& info, uint8_t sdtCc, uint8_t* dst) {
  if (!SdtNamesFit(info.serviceName, info.providerName)) return E_INVALIDARG;
  const size_t p = NameField(info.providerName), s = NameField(info.serviceName);
  velkbits::WritePsiPacketHead(dst, kSdtPid, sdtCc);
  dst[5] = 0x42;
  dst[6] = 0xF0;
  // The section ends at 26 + p + s; less the 8 bytes up to here, plus 4 of CRC, that is p + s +
  // 22.
  dst[7] = uint8_t(p + s + 22);
  PutU16(dst + 8, info.transportStreamId);
  dst[10] = 0xC3;
  dst[11] = 0;
  dst[12] = 0;
  PutU16(dst + 13, info.originalNetworkId);
  dst[15] = 0xFF;
  PutU16(dst + 16, info.programNumber);
  dst[18] = 0xFC;
  const size_t loop = p + s + 5;
  dst[19] = uint8_t(0x80 | ((loop >> 8) & 0x0F));
  dst[20] = uint8_t(loop);
  dst[21] = 0x48;
  // The service type and the two name length bytes are the 3; the loop length above also counts
  // the descriptor's 2-byte head.
  dst[22] = uint8_t(p + s + 3);
  dst[23] = ServiceType(info.mainKind);
  uint8_t* q = PutName(dst + 24, info.providerName, p);
  q = PutName(q, info.serviceName, s);
  CloseSection(dst, size_t(q - dst));
  return S_OK;
}

}  // namespace hlstsmuxer
