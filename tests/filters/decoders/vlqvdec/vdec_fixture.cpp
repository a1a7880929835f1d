/*
 * Builds MPEG test clips with ffmpeg, plays them through the decoder in a DirectShow graph and
 * compares the pictures that come out with those of mpeg2dec and ffmpeg. MakeClip cuts a stream
 * into timed units, Clip::Type derives the decoder's input type from the first of them, and
 * DecoderGraph wires source, optional hook filter, decoder and sink. A test constructs the graph,
 * checks ok(), calls Script and then RunToEnd, and reads samples and events afterwards. The test
 * sink fills its results on the streaming thread, so they sit behind a mutex. When a tool is
 * missing or fails, a clip comes back without units.
 */
#include "vdec_fixture.h"

#include <dvdmedia.h>
#include <sys/stat.h>
#include <oleauto.h>
#include <uuids.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "probe.h"
#include "testing.h"

namespace vdectest {

namespace {

// Creates one directory level only, so the parent must exist. The result of mkdir is ignored
// because the folder is normally there already after the first clip.
std::string Folder() {
  const std::string folder = velktest::bin_dir() + "/../vdec_fixtures";
  mkdir(folder.c_str(), 0755);
  return folder;
}

// The stream made as a program stream (for its packet times) and copied out
// as an elementary stream, cut where ffprobe's parser cuts it.
Clip MakeClip(const std::string& name, int w, int h, int chroma, const std::string& args) {
  // The clip is returned from several places below; until the units are cut it has no units, an
  // empty es and a frame count of 0, which callers use to detect a missing fixture.
  Clip c;
  c.name = name;
  c.width = w;
  c.height = h;
  c.chroma = chroma;
  if (!velktest::have_tool("ffmpeg")) return c;
  const std::string vob = velktest::FfmpegFixture(Folder(), name, "vob", args + " -f vob");
  if (vob.empty()) return c;
  // The video is copied, not encoded again, so the elementary stream holds the same pictures in
  // the same order as the program stream. That is what lets packet i's time be given to span i.
  const std::string es =
      velktest::FfmpegFixture(Folder(), name + "_es", "m2v", "-i " + velktest::Quote(vob) + " -c:v copy -f mpeg2video");
  if (es.empty()) return c;
  // One line per packet; "N/A" for a packet without a time.
  std::vector<std::string> times;
  for (const std::string& line : velktest::ProbeCsv(vob, "-select_streams v:0 -show_entries packet=pts_time"))
    times.push_back(line);
  const std::vector<velktest::FrameSpan> spans = velktest::ProbeFrameSpans(es, "mpegvideo");
  const std::string bytes = velktest::read_file(es);
  // Times and spans are paired by index alone, so a different count would shift times onto the
  // wrong pictures. The clip is then given up and the test fails.
  if (spans.size() != times.size() || spans.empty()) {
    ADD_FAILURE() << name << ": " << spans.size() << " units, " << times.size() << " times";
    return c;
  }
  for (size_t i = 0; i < spans.size(); ++i) {
    Unit u;
    // A span that reaches past the file's end stops the cutting, so assign never reads beyond
    // bytes.
    if (spans[i].pos + spans[i].size > bytes.size()) break;
    u.data.assign(bytes.begin() + long(spans[i].pos), bytes.begin() + long(spans[i].pos + spans[i].size));
    u.timed = times[i] != "N/A";
    // Seconds become 100 ns units: "0.040000" gives 400000. Rounding matters because a product
    // that lands just below a whole number would otherwise be cut to one unit less. An untimed
    // unit gets 0, which means nothing unless timed is set.
    u.pts = u.timed ? REFERENCE_TIME(std::llround(std::stod(times[i]) * 1e7)) : 0;
    c.units.push_back(std::move(u));
  }
  // Set only once the units are cut, so a clip with a path here also had matching units and times.
  c.es = es;
  c.frames = velktest::CountFrames(es, "v:0");
  return c;
}

// The arguments end in a space so that callers can append the encoder's options directly.
std::string Source(int w, int h, int rate, int frames) {
  return "-f lavfi -i testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=" + std::to_string(rate) +
         " -frames:v " + std::to_string(frames) + " ";
}

}  // namespace

// Without units the type stays empty, with GUID_NULL as its major type. The header bytes are
// copied into the format block, so the result does not depend on the clip's lifetime.
CMediaType Clip::Type() const {
  CMediaType mt;
  if (units.empty()) return mt;
  const Bytes& d = units.front().data;
  // The sequence header and its extensions: up to the GOP or picture code.
  size_t end = 4;
  // The search starts at 4 to step over the unit's own first start code. It stops at 00 00 01 B8
  // (group of pictures) or 00 00 01 00 (picture), so sequence extensions in between stay in the
  // header.
  while (end + 4 <= d.size() && !(d[end] == 0 && d[end + 1] == 0 && d[end + 2] == 1 && (d[end + 3] == 0xB8 || d[end + 3] == 0)))
    ++end;
  // The min matters for a unit shorter than 4 bytes, where end is already past the data.
  const Bytes header(d.begin(), d.begin() + long(std::min(end, d.size())));
  bool mpeg2 = false;
  // An extension start code (B5) exists only in MPEG-2, so finding one in the header tells the two
  // formats apart without asking how the clip was made.
  for (size_t i = 0; i + 4 <= header.size(); ++i)
    mpeg2 |= header[i] == 0 && header[i + 1] == 0 && header[i + 2] == 1 && header[i + 3] == 0xB5;
  mt.SetType(&MEDIATYPE_Video);
  if (mpeg2) {
    mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    mt.SetFormatType(&FORMAT_MPEG2Video);
    // Sized from the offset of the trailing header array, not from sizeof, which already counts
    // the array's first element. The vector starts zeroed, so fields not set below are 0.
    Bytes block(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + header.size());
    auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block.data());
    info->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->hdr.bmiHeader.biWidth = width;
    info->hdr.bmiHeader.biHeight = height;
    info->cbSequenceHeader = DWORD(header.size());
    std::memcpy(block.data() + offsetof(MPEG2VIDEOINFO, dwSequenceHeader), header.data(), header.size());
    mt.SetFormat(block.data(), ULONG(block.size()));
  } else {
    mt.SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
    mt.SetFormatType(&FORMAT_MPEGVideo);
    Bytes block(offsetof(MPEG1VIDEOINFO, bSequenceHeader) + header.size());
    auto* info = reinterpret_cast<MPEG1VIDEOINFO*>(block.data());
    info->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info->hdr.bmiHeader.biWidth = width;
    info->hdr.bmiHeader.biHeight = height;
    info->cbSequenceHeader = DWORD(header.size());
    std::memcpy(block.data() + offsetof(MPEG1VIDEOINFO, bSequenceHeader), header.data(), header.size());
    mt.SetFormat(block.data(), ULONG(block.size()));
  }
  return mt;
}

// The constructor of DecoderGraph sizes the source's buffers with this; a clip without units gives
// 0.
size_t Clip::MaxUnit() const {
  size_t m = 0;
  for (const Unit& u : units) m = std::max(m, u.data.size());
  return m;
}

// Each of these clips is made on first use and kept in a function static, so later callers share
// one object and must copy it to change it.
const Clip& Mpeg1Cif() {
  static const Clip c =
      MakeClip("mpeg1_cif", 352, 288, 1, Source(352, 288, 25, 250) + "-c:v mpeg1video -bf 2 -g 12 -b:v 1500k");
  return c;
}

const Clip& Mpeg2Sd() {
  static const Clip c = MakeClip("mpeg2_sd", 720, 576, 1,
                                 Source(720, 576, 25, 250) +
                                     "-c:v mpeg2video -flags +ilme+ildct -top 1 -bf 2 -g 12 -b:v 6M -maxrate 8M "
                                     "-bufsize 1835k");
  return c;
}

// Chroma 2 switches the whole comparison to YUY2: the layout mpeg2dec's rows are read in, the size
// of a picture and the decoder's output type.
const Clip& Mpeg2Yuv422() {
  static const Clip c = MakeClip("mpeg2_422", 720, 576, 2,
                                 Source(720, 576, 25, 50) + "-pix_fmt yuv422p -c:v mpeg2video -bf 2 -g 12 -b:v 8M");
  return c;
}

// 1080 is no multiple of 16, so the coded picture has 1088 rows. This clip therefore exercises the
// cropping in Mpeg2decPictures.
const Clip& Mpeg2Hd() {
  static const Clip c = MakeClip("mpeg2_hd", 1920, 1080, 1,
                                 Source(1920, 1080, 25, 50) +
                                     "-c:v mpeg2video -flags +ilme+ildct -top 1 -bf 2 -g 12 -b:v 15M -maxrate 15M "
                                     "-bufsize 9781248");
  return c;
}

// With no B pictures, decoding order and display order are the same.
const Clip& Mpeg2Film() {
  static const Clip c =
      MakeClip("mpeg2_film", 352, 288, 1, Source(352, 288, 24, 48) + "-c:v mpeg2video -bf 0 -g 12 -b:v 2M");
  return c;
}

const Clip& SizeChange() {
  static const Clip c = [] {
    Clip a = MakeClip("size_576", 720, 576, 1, Source(720, 576, 25, 25) + "-c:v mpeg2video -bf 2 -g 12 -b:v 4M");
    Clip b = MakeClip("size_480", 720, 480, 1, Source(720, 480, 25, 25) + "-c:v mpeg2video -bf 2 -g 12 -b:v 4M");
    Clip both = a;
    both.name = "size_change";
    // The second part starts one second after the time of the first part's last unit: a last time
    // of 14800000 gives a shift of 24800000. Units are in decoding order, so that last one need
    // not have the latest time; the second of room covers the reordering.
    const REFERENCE_TIME shift = a.units.empty() ? 0 : a.units.back().pts + 10000000;
    for (Unit u : b.units) {
      u.pts += shift;
      both.units.push_back(std::move(u));
    }
    both.frames = a.frames + b.frames;
    return both;
  }();
  return c;
}

// Works on a copy and changes bits in place, so unit sizes and times stay as they were. An MPEG-1
// clip has no such extension and comes back with its data unchanged.
Clip WithRepeatFirstField(const Clip& c, bool top_field_first) {
  Clip out = c;
  for (Unit& u : out.units) {
    Bytes& d = u.data;
    for (size_t i = 0; i + 7 < d.size(); ++i) {
      // The picture coding extension: 00 00 01 B5, extension id 8.
      if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB5 && (d[i + 4] >> 4) == 8) {
        BYTE& flags = d[i + 7];  // top_field_first ... repeat_first_field chroma_420_type
        // Bit 7 is top_field_first and is cleared before it is set to the wanted value; bit 1 is
        // repeat_first_field and is only ever set. A byte of 0x81 with top_field_first false
        // becomes 0x03.
        flags = BYTE((flags & ~0x80) | (top_field_first ? 0x80 : 0) | 0x02);
      }
    }
  }
  // The file on disk still holds the unpatched stream. With an empty path the reference decoders
  // return nothing instead of pictures that do not belong to these units.
  out.es.clear();
  return out;
}

// The decoder's output is kept beside the stream and used again while it exists. Each greyscale
// image holds luma and chroma rows together and is repacked here into the layout the filter
// delivers.
std::vector<Bytes> Mpeg2decPictures(const Clip& c) {
  std::vector<Bytes> out;
  if (c.es.empty() || !velktest::have_tool("mpeg2dec")) return out;
  const std::string pgm = c.es + ".pgm";
  // With a sequence end code behind it, so that the last pictures come out.
  if (!velktest::file_exists(pgm)) {
    const std::string ended = pgm + ".ended";
    // The length is given because the code begins with zero bytes, at which a plain C string would
    // end.
    velktest::write_file(ended, velktest::read_file(c.es) + std::string("\0\0\1\xB7", 4));
    // The output goes to a temporary name and is renamed only on success, so a run that fails
    // midway leaves no partial file that a later run would take as complete.
    velktest::Shell("mpeg2dec -o pgmpipe " + velktest::Quote(ended) + " > " + velktest::Quote(pgm + ".tmp") + " && mv " +
                    velktest::Quote(pgm + ".tmp") + " " + velktest::Quote(pgm));
  }
  const std::string all = velktest::read_file(pgm);
  const int w = c.width, h = c.height, cw = w / 2, ch = c.chroma == 2 ? h : h / 2;
  size_t at = 0;
  while (at < all.size()) {
    // "P5\n<w> <h + chroma rows>\n255\n", then the luma rows and the
    // chroma rows, each U's half then V's.
    int pw = 0, ph = 0, max = 0, used = 0;
    if (std::sscanf(all.c_str() + at, "P5 %d %d %d%n", &pw, &ph, &max, &used) != 3) break;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more could eat a
    // pixel whose value happens to look like whitespace.
    at += size_t(used) + 1;
    // Rows of whole macroblocks: the coded height may pass the picture's.
    const int coded = c.chroma == 2 ? ph / 2 : ph * 2 / 3;
    // A width or height that does not fit the clip, or an image cut short, ends the reading; the
    // pictures before it are kept, so callers must compare the count.
    if (pw != w || coded < h || at + size_t(pw) * ph > all.size()) break;
    const uint8_t* y = reinterpret_cast<const uint8_t*>(all.data() + at);
    // Chroma begins after all coded luma rows, including those below the visible picture. Using h
    // here would read padding as chroma at 1080 lines.
    const uint8_t* chroma = y + size_t(w) * coded;
    Bytes pic;
    if (c.chroma == 2) {
      // YUY2: Y0 U Y1 V.
      pic.resize(size_t(w) * h * 2);
      for (int r = 0; r < h; ++r)
        for (int x = 0; x < cw; ++x) {
          // Two pixels share four bytes: in row 0, x = 1 covers pixels 2 and 3 and writes bytes 4
          // to 7.
          uint8_t* o = pic.data() + (size_t(r) * w + 2 * x) * 2;
          o[0] = y[size_t(r) * w + 2 * x];
          o[1] = chroma[size_t(r) * w + x];
          o[2] = y[size_t(r) * w + 2 * x + 1];
          o[3] = chroma[size_t(r) * w + cw + x];
        }
    } else {
      // YV12: Y, V, U planes.
      pic.resize(size_t(w) * h * 3 / 2);
      std::memcpy(pic.data(), y, size_t(w) * h);
      uint8_t* v = pic.data() + size_t(w) * h;
      uint8_t* u = v + size_t(cw) * ch;
      // Each chroma row is w bytes wide, U in the left half and V in the right. The halves go to
      // separate planes, V first in memory as YV12 demands.
      for (int r = 0; r < ch; ++r) {
        std::memcpy(u + size_t(r) * cw, chroma + size_t(r) * w, size_t(cw));
        std::memcpy(v + size_t(r) * cw, chroma + size_t(r) * w + cw, size_t(cw));
      }
    }
    out.push_back(std::move(pic));
    at += size_t(pw) * ph;
  }
  return out;
}

std::vector<Bytes> FfmpegPictures(const Clip& c, const std::string& pix_fmt, size_t picture_bytes,
                                  const std::string& filters) {
  std::vector<Bytes> out;
  if (c.es.empty()) return out;
  // The pixel format and filters are part of the name, so decodes of one clip with different
  // settings do not overwrite or stand in for each other.
  const std::string raw = c.es + "." + pix_fmt + (filters.empty() ? "" : "." + filters) + ".raw";
  // Passthrough keeps one output picture for each decoded one. Duplicated or dropped frames would
  // break the pairing by index with the filter's samples.
  if (!velktest::FfmpegOnce(raw, "-i " + velktest::Quote(c.es) + (filters.empty() ? "" : " -vf " + filters) +
                                     " -fps_mode passthrough -pix_fmt " + pix_fmt + " -f rawvideo"))
    return out;
  const std::string all = velktest::read_file(raw);
  // A remainder smaller than one picture at the end is left out.
  for (size_t at = 0; at + picture_bytes <= all.size(); at += picture_bytes)
    out.emplace_back(all.begin() + long(at), all.begin() + long(at + picture_bytes));
  return out;
}

// Every byte off by 1 gives about 48.1 dB, and off by 2 about 42.1 dB, so a limit of 45 lies
// between them.
double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  // Equal buffers would divide by zero, so they get a fixed 99, which also serves as the starting
  // value for a minimum.
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

// The block's size is checked before the cast. The height is passed on with its sign, and a type
// with neither format gives {0, 0}.
std::pair<LONG, LONG> SizeOf(const AM_MEDIA_TYPE& mt) {
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    auto* v = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
    return {v->bmiHeader.biWidth, v->bmiHeader.biHeight};
  }
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    auto* v = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
    return {v->bmiHeader.biWidth, v->bmiHeader.biHeight};
  }
  return {0, 0};
}

// ---------------------------------------------------------------------------

class ReconnectingSink : public CBaseFilter {
 public:
  class Pin : public CRenderedInputPin {
   public:
    Pin(ReconnectingSink* f, HRESULT* phr) : CRenderedInputPin(NAME("Reconnecting pin"), f, &f->m_lock, phr, u"Input"), m_sink(f) {
      // The base class otherwise turns down connection changes while the filter is not stopped.
      SetReconnectWhenActive(true);
    }
    HRESULT CheckMediaType(const CMediaType* pmt) override {
      return pmt->majortype == MEDIATYPE_Video && pmt->subtype == m_sink->m_subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Three cases: a refusing sink answers its present peer as the base class would; a first
    // connection or another peer goes to the base class; the present peer with an acceptable type
    // just has the new type stored, so the connection and its allocator stay.
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) override {
      if (m_Connected && connector == m_Connected && m_sink->m_refuse) return VFW_E_ALREADY_CONNECTED;
      if (!m_Connected || connector != m_Connected) return CRenderedInputPin::ReceiveConnection(connector, pmt);
      CMediaType mt(*pmt);
      if (CheckMediaType(&mt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
      std::lock_guard<std::mutex> lock(m_sink->m_mutex);
      ++m_sink->m_reconnects;
      return SetMediaType(&mt);
    }
    STDMETHODIMP Receive(IMediaSample* s) override {
      // The base call must come first: it fills m_SampleProps, which is read below, and returns
      // something other than S_OK while flushing or stopped, in which case the sample is not kept.
      HRESULT hr = CRenderedInputPin::Receive(s);
      if (hr != S_OK) return hr;
      vt::ReceivedSample r;
      BYTE* p = nullptr;
      s->GetPointer(&p);
      r.data.assign(p, p + s->GetActualDataLength());
      r.flags = m_SampleProps.dwSampleFlags;
      r.start = m_SampleProps.tStart;
      r.stop = m_SampleProps.tStop;
      r.type_specific_flags = m_SampleProps.dwTypeSpecificFlags;
      // A sample carries a type only when the format changes with it, so media_type stays empty
      // for the others.
      if (m_SampleProps.pMediaType) r.media_type = CMediaType(*m_SampleProps.pMediaType);
      std::function<void(IPin*, int)> hook;
      int n;
      {
        std::lock_guard<std::mutex> lock(m_sink->m_mutex);
        m_sink->m_samples.push_back(std::move(r));
        n = int(m_sink->m_samples.size()) - 1;
        hook = m_sink->m_onSample;
      }
      // Called after the lock is released, because the hook may call Samples() and the mutex is
      // not recursive. The index was taken under the lock and so belongs to this sample.
      if (hook) hook(m_Connected, n);
      return S_OK;
    }
    STDMETHODIMP EndOfStream() override {
      {
        std::lock_guard<std::mutex> lock(m_sink->m_mutex);
        // Recorded before the base call, which can signal completion to the graph; a test woken by
        // that event then finds the counts already up to date. Only the first end of stream sets
        // the sample count.
        if (++m_sink->m_eos == 1) m_sink->m_samplesAtEos = int(m_sink->m_samples.size());
      }
      return CRenderedInputPin::EndOfStream();
    }

   private:
    ReconnectingSink* m_sink;
  };

  ReconnectingSink(const GUID& subtype, bool refuse)
      : CBaseFilter(NAME("Reconnecting sink"), nullptr, &m_lock, GUID_NULL), m_subtype(subtype), m_refuse(refuse) {
    HRESULT hr = S_OK;
    m_pin = new Pin(this, &hr);
  }
  // A base class pin passes its reference counting on to its filter, so the filter owns the pin
  // and deletes it.
  ~ReconnectingSink() override { delete m_pin; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }

  std::vector<vt::ReceivedSample> Samples() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samples;
  }
  int Eos() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_eos;
  }
  int SamplesAtEos() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_samplesAtEos;
  }
  void SetOnSample(std::function<void(IPin*, int)> f) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onSample = std::move(f);
  }

 private:
  CCritSec m_lock;
  Pin* m_pin = nullptr;
  GUID m_subtype;
  bool m_refuse;
  // Guards the results and the hook below, which the streaming thread and the test both touch. It
  // is separate from m_lock, the lock handed to the base classes.
  std::mutex m_mutex;
  std::vector<vt::ReceivedSample> m_samples;
  int m_eos = 0;
  // Stays -1 until an end of stream arrives, which tells "none yet" from "no samples before it".
  int m_samplesAtEos = -1;
  int m_reconnects = 0;
  std::function<void(IPin*, int)> m_onSample;
};

HRESULT DecoderGraph::SetSetting(const GUID& id, DWORD value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  return decoder_->Config()->SetValue(&id, &v);
}

// Each failure returns early and ok_ is set in the last line, so ok() is true only when every
// filter is connected and the clock is chosen.
DecoderGraph::DecoderGraph(const GraphOptions& o, const Clip& clip) {
  const size_t buffer = clip.MaxUnit() + 16;
  if (!graph_.ok()) return;
  HRESULT hr = S_OK;
  CUnknown* u = vlqvdec::CMpegVideoDecoder::CreateInstance(nullptr, &hr);
  // This query takes the reference that decoder_filter_ owns. decoder_ is a plain pointer to the
  // same object and is valid only as long as decoder_filter_ holds it.
  if (!u || FAILED(u->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&decoder_filter_))))
    return;
  decoder_ = static_cast<vlqvdec::CMpegVideoDecoder*>(u);
  // A negative value leaves the filter's own setting untouched; 0 is a real value and is passed
  // on.
  if (o.deinterlace >= 0) SetSetting(vlqvdec::CLSID_MPEG2Param_SoftwareDeinterlace, DWORD(o.deinterlace));
  CMediaType in = o.input;
  if (in.majortype == GUID_NULL) in = clip.Type();
  source_ = vt::ScriptedSource::Create(in, 4, LONG(buffer));
  source_filter_ = source_;
  // A registered class wins over the other options; otherwise hold 0 gives the reconnecting sink
  // and any other value the collecting one. With a registered class both test sink pointers stay
  // null, so Samples, EndOfStreams and SinkRate must not be called.
  if (o.sink_class != CLSID_NULL) {
    if (FAILED(CoCreateInstance(o.sink_class, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&sink_)))) {
      ADD_FAILURE() << "no sink filter";
      return;
    }
  } else if (!o.hold) {
    reconnecting_ = new ReconnectingSink(o.subtype, !o.accept_reconnect);
    sink_ = reconnecting_;
    if (o.on_sample) reconnecting_->SetOnSample(o.on_sample);
  } else {
    collecting_ = vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Video, o.subtype));
    sink_ = collecting_;
    if (o.hold) collecting_->SetHold(o.hold);
  }
  if (FAILED(graph_.Add(source_filter_, u"source")) || FAILED(graph_.Add(decoder_filter_, u"Velkora MPEG Video Decoder")) ||
      FAILED(graph_.Add(sink_, u"sink")))
    return;
  IPin* upstream = source_->OutputPin();
  if (o.upstream_hook) {
    vt::PassThroughFilter* pass = vt::PassThroughFilter::Create();
    pass_filter_ = pass;
    pass->SetHook(o.upstream_hook);
    CComPtr<IPin> pass_in = vt::FindFreePin(pass_filter_, PINDIR_INPUT);
    if (FAILED(graph_.Add(pass_filter_, u"hook")) || !pass_in ||
        FAILED(graph_.graph()->ConnectDirect(upstream, pass_in, &in))) {
      ADD_FAILURE() << "hook connection";
      return;
    }
    upstream = vt::FindFreePin(pass_filter_, PINDIR_OUTPUT);
  }
  CComPtr<IPin> in_pin = vt::FindFreePin(decoder_filter_, PINDIR_INPUT);
  HRESULT hr_in = in_pin && upstream ? graph_.graph()->ConnectDirect(upstream, in_pin, &in) : E_FAIL;
  if (FAILED(hr_in)) {
    ADD_FAILURE() << "input connection: " << std::hex << hr_in;
    return;
  }
  CComPtr<IPin> out_pin = vt::FindFreePin(decoder_filter_, PINDIR_OUTPUT);
  sink_pin_ = vt::FindFreePin(sink_, PINDIR_INPUT);
  // No type is given, so decoder and sink settle on one themselves, limited by the subtype the
  // sink accepts.
  HRESULT hr_out = out_pin && sink_pin_ ? graph_.graph()->ConnectDirect(out_pin, sink_pin_, nullptr) : E_FAIL;
  if (FAILED(hr_out)) {
    ADD_FAILURE() << "output connection: " << std::hex << hr_out;
    return;
  }
  CComQIPtr<IMediaFilter> mf(graph_.graph());
  if (!mf) return;
  if (o.manual_clock) {
    clock_ = vt::ManualClock::Create(0);
    clock_ref_ = clock_;
    if (FAILED(mf->SetSyncSource(clock_ref_))) return;
  } else if (FAILED(mf->SetSyncSource(nullptr))) {
    return;
  }
  ok_ = true;
}

// Streaming is stopped before the members are released, so no thread is still delivering into
// filters that are going away.
DecoderGraph::~DecoderGraph() {
  if (graph_.ok()) graph_.Stop();
}

void DecoderGraph::Script(const Clip& c, size_t count, const std::function<void(size_t, vt::ScriptItem&)>& each) {
  std::vector<vt::ScriptItem> items;
  for (size_t i = 0; i < c.units.size() && i < count; ++i) {
    vt::ScriptItem it;
    it.data = c.units[i].data;
    it.start = c.units[i].pts;
    it.has_stop = false;
    it.sync_point = c.units[i].timed;
    it.has_time = c.units[i].timed;
    it.discontinuity = i == 0;
    // Runs after the defaults are filled in, so the callback can override any of them, the data
    // included.
    if (each) each(i, it);
    items.push_back(std::move(it));
  }
  source_->SetScript(std::move(items));
}

HRESULT DecoderGraph::RunToEnd(DWORD timeout_ms) {
  events_.clear();
  CComQIPtr<IMediaEvent> ev(graph_.graph());
  if (!ev) return E_NOINTERFACE;
  // Drop what an earlier run left.
  LONG code;
  LONG_PTR p1, p2;
  while (ev->GetEvent(&code, &p1, &p2, 0) == S_OK) ev->FreeEventParams(code, p1, p2);
  HRESULT hr = graph_.Run();
  if (FAILED(hr)) return hr;
  // Moves the manual clock far ahead so that waits for a presentation time are already due. A
  // quarter of the range leaves room for adding times without overflow.
  if (clock_) clock_->SetTime(INT64_MAX / 4);
  const DWORD start = GetTickCount();
  for (;;) {
    if (ev->GetEvent(&code, &p1, &p2, 100) == S_OK) {
      ev->FreeEventParams(code, p1, p2);
      events_.push_back(code);
      if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) break;
    }
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFF00 to 0x100 is
    // 512 ms. The check also runs after each event, so a steady flow of events cannot hold off the
    // timeout.
    if (GetTickCount() - start > timeout_ms) {
      graph_.Stop();
      return E_FAIL;
    }
  }
  graph_.Stop();
  // The loop is left by break only right after a code was stored, so events_ is not empty here and
  // its last entry is the one that ended the run.
  return events_.back() == EC_COMPLETE ? S_OK : E_FAIL;
}

int DecoderGraph::EventCount(LONG code) const { return int(std::count(events_.begin(), events_.end(), code)); }

std::vector<vt::ReceivedSample> DecoderGraph::Samples() {
  return collecting_ ? collecting_->Samples() : reconnecting_->Samples();
}

int DecoderGraph::EndOfStreams() { return collecting_ ? collecting_->EndOfStreamCount() : reconnecting_->Eos(); }

double DecoderGraph::SinkRate() {
  CBasePin* pin = collecting_ ? static_cast<CBasePin*>(collecting_->InputPin()) : reconnecting_->GetPin(0);
  return pin->CurrentRate();
}

int DecoderGraph::SamplesAtEndOfStream() { return reconnecting_ ? reconnecting_->SamplesAtEos() : -1; }

// ---------------------------------------------------------------------------

// Pictures of a run with `subtype` output.
std::vector<vt::ReceivedSample> Decode(const Clip& c, const GUID& subtype, GraphOptions o, HRESULT* hr) {
  o.subtype = subtype;
  DecoderGraph g(o, c);
  EXPECT_TRUE(g.ok());
  if (!g.ok()) return {};
  g.Script(c);
  const HRESULT r = g.RunToEnd();
  if (hr) *hr = r;
  EXPECT_EQ(r, S_OK);
  vlqvdec::CMpegVideoDecoder* d = g.decoder();
  if (int(g.Samples().size()) != c.frames)
    ADD_FAILURE() << c.name << ": decoded " << d->Decoded(1) << "/" << d->Decoded(2) << "/" << d->Decoded(3)
                  << " skipped " << d->Skipped(1) << "/" << d->Skipped(2) << "/" << d->Skipped(3) << ", delivered "
                  << d->Delivered() << ", " << g.events().size() << " events, stream errors "
                  << g.EventCount(vlqvdec::kStreamErrorEvent);
  return g.Samples();
}

// Each picture equals mpeg2dec's and is within 45 dB of ffmpeg's (fields
// woven, as both give them): YV12, or YUY2 for 4:2:2.
void ExpectSameAsReferences(const Clip& c) {
  const bool yuy2 = c.chroma == 2;
  // 352x288 in YV12 is 152064 bytes; 720x576 in YUY2 is 829440.
  const size_t bytes = size_t(c.width) * c.height * (yuy2 ? 2 : 3) / (yuy2 ? 1 : 2);
  GraphOptions o;
  // Deinterlacing is switched off because a filtered picture could not match the references byte
  // for byte.
  o.deinterlace = 0;
  const std::vector<vt::ReceivedSample> got = Decode(c, yuy2 ? MEDIASUBTYPE_YUY2 : MEDIASUBTYPE_YV12, o);
  ASSERT_EQ(int(got.size()), c.frames);
  const std::vector<Bytes> exact = Mpeg2decPictures(c);
  ASSERT_EQ(exact.size(), got.size());
  std::vector<Bytes> ff = FfmpegPictures(c, yuy2 ? "yuyv422" : "yuv420p", bytes);
  ASSERT_EQ(ff.size(), got.size());
  int differ = 0;
  double worst = 99;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].data.size(), bytes) << i;
    if (got[i].data != exact[i]) ++differ;
    if (!yuy2) {
      // ffmpeg's planes are Y, U, V; YV12's Y, V, U.
      const size_t y = size_t(c.width) * c.height, q = y / 4;
      // Swaps the two quarter-size planes of ffmpeg's picture in place. At 352x288, bytes 101376
      // to 126719 change places with the 25344 bytes after them.
      std::swap_ranges(ff[i].begin() + long(y), ff[i].begin() + long(y + q), ff[i].begin() + long(y + q));
    }
    worst = std::min(worst, Psnr(got[i].data.data(), ff[i].data(), bytes));
  }
  EXPECT_EQ(differ, 0) << "pictures that differ from mpeg2dec's";
  EXPECT_GE(worst, 45.0);
}

}  // namespace vdectest
