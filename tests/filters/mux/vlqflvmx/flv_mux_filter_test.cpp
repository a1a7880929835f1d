// The filter itself: registration, pins and their types, the property bag
// with its refusals, the statistics record, and end of stream passed on
// once per start.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graph_runner.h"
#include "dvdmedia.h"
#include "mmreg.h"
#include "testing.h"
#include "velk_codec_stats.h"
#include "velk_dshow_testing.h"
#include "velk_flv_mux.h"

namespace vt = velk::dstest;

namespace {

// Drives the FLV multiplexer purely through its COM interfaces, as an application and a filter
// graph would. The fixture creates a fresh stopped filter for each test, held in mux_, with ctl_
// as the property interface of the same object. Property and statistics tests seed their output
// variables with odd values, so a call that reports success without writing is caught. Tests that
// need data flow put scripted sources in front of the filter and a collecting sink behind it; the
// sources deliver random bytes, so what is checked is control flow and not media content.
class FlvFilterTest : public velktest::RootTest {
 protected:
  // Registration has to come first, because CoCreateInstance looks the class up by its CLSID. A
  // failed ASSERT here keeps the test body from running with null pointers.
  void SetUp() override {
    ASSERT_TRUE(velktest::register_module("vlqflvmx"));
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_VelkFlvMux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&mux_));
    ASSERT_HR(S_OK, mux_->QueryInterface(IID_PPV_ARGS(&ctl_)));
  }
  // Enumerates afresh on each call. Past the last pin Next leaves p null, so the result doubles as
  // an existence test, but callers that dereference it need a valid index.
  CComPtr<IPin> Pin(int n) {
    CComPtr<IEnumPins> e;
    mux_->EnumPins(&e);
    if (n > 0) e->Skip(ULONG(n));
    CComPtr<IPin> p;
    e->Next(1, &p, nullptr);
    return p;
  }
  // If GetParam succeeds without storing anything, the caller's comparison sees -12345 and fails.
  // EXPECT lets the test go on to the remaining properties.
  LONG GetLong(LONG id) {
    LONG v = -12345;
    EXPECT_HR(S_OK, ctl_->GetParam(id, &v)) << id;
    return v;
  }
  CComPtr<IBaseFilter> mux_;
  CComPtr<IVelkFlvMux> ctl_;
};

// Repeatable noise: seed is a by-value copy stepped as a 32-bit linear congruential generator,
// with bits 16 to 23 of each state used as the byte. Samples adjoin without gaps, e.g. 0 to
// 333333, then 333333 to 666666. The product is computed in int, so i must stay at or below 6442.
std::vector<vt::ScriptItem> Junk(int count, uint32_t seed) {
  std::vector<vt::ScriptItem> items;
  for (int i = 0; i < count; ++i) {
    vt::ScriptItem it;
    it.data.resize(200);
    for (auto& b : it.data) b = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    it.start = i * 333333;
    it.stop = it.start + 333333;
    items.push_back(it);
  }
  return items;
}

}  // namespace

TEST_F(FlvFilterTest, PinsTypesAndPages) {
  CComQIPtr<IVelkCodecStatsData> stats(mux_);
  EXPECT_TRUE(stats);
  FILTER_INFO fi{};
  CLSID id{};
  EXPECT_HR(S_OK, mux_->GetClassID(&id));
  EXPECT_TRUE(id == CLSID_VelkFlvMux);

  // The position in this array is the pin index that the accept table and the output type check
  // below rely on.
  const char16_t* names[] = {u"VideoIn", u"AudioIn", u"Out"};
  for (int i = 0; i < 3; ++i) {
    CComPtr<IPin> p = Pin(i);
    ASSERT_TRUE(p) << i;
    PIN_INFO info{};
    p->QueryPinInfo(&info);
    // QueryPinInfo hands out a counted reference to the owning filter; without this Release the
    // filter would outlive the test.
    if (info.pFilter) info.pFilter->Release();
    EXPECT_EQ(std::u16string(names[i]), std::u16string(info.achName));
  }
  EXPECT_FALSE(Pin(3));
  (void)fi;

  // S_FALSE is a refusal. The rows also pair a subtype the pin takes with the wrong major type,
  // such as H264 under Audio on pin 0, so a check of the subtype alone would fail.
  struct {
    int pin;
    GUID major, sub;
    HRESULT hr;
  } types[] = {
      {0, MEDIATYPE_Video, MEDIASUBTYPE_H264, S_OK},       {0, MEDIATYPE_Video, MEDIASUBTYPE_AVC1, S_OK},
      {0, MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO, S_FALSE}, {0, MEDIATYPE_Audio, MEDIASUBTYPE_H264, S_FALSE},
      {1, MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1, S_OK},   {1, MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Payload, S_OK},
      {1, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, S_FALSE},     {1, MEDIATYPE_Video, MEDIASUBTYPE_RAW_AAC1, S_FALSE},
      {2, MEDIATYPE_Stream, GUID_NULL, S_OK},              {2, MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT, S_OK},
      {2, MEDIATYPE_Video, GUID_NULL, S_FALSE},
  };
  for (const auto& t : types) {
    CMediaType mt = vt::MakeType(t.major, t.sub);
    EXPECT_HR(t.hr, Pin(t.pin)->QueryAccept(&mt)) << t.pin;
  }

  // The output offers one type, the stream of no subtype.
  CComPtr<IEnumMediaTypes> e;
  ASSERT_HR(S_OK, Pin(2)->EnumMediaTypes(&e));
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_HR(S_OK, e->Next(1, &mt, nullptr));
  EXPECT_TRUE(mt->majortype == MEDIATYPE_Stream);
  EXPECT_TRUE(mt->subtype == GUID_NULL);
  // Next allocated both the structure and its format block, and the caller frees them. The pointer
  // is dangling afterwards and serves below only as an output slot.
  DeleteMediaType(mt);
  EXPECT_NE(S_OK, e->Next(1, &mt, nullptr));

  CComQIPtr<ISpecifyPropertyPages> pages(mux_);
  ASSERT_TRUE(pages);
  CAUUID cauuid{};
  ASSERT_HR(S_OK, pages->GetPages(&cauuid));
  ASSERT_EQ(1u, cauuid.cElems);
  EXPECT_TRUE(cauuid.pElems[0] == CLSID_VelkFlvMuxPropertyPage);
  // The array behind pElems belongs to the caller and comes from the COM task allocator, so it
  // must go back there.
  CoTaskMemFree(cauuid.pElems);
  EXPECT_HR(E_POINTER, pages->GetPages(nullptr));
}

TEST_F(FlvFilterTest, PropertyBagValuesAndRefusals) {
  // Defaults.
  EXPECT_EQ(1, GetLong(VLQ_FLVMUX_PROPERTY_RUN_STATE));
  EXPECT_EQ(0, GetLong(VLQ_FLVMUX_PROPERTY_STREAMS));
  EXPECT_EQ(0, GetLong(VLQ_FLVMUX_PROPERTY_OPTIONS));
  EXPECT_EQ(30, GetLong(VLQ_FLVMUX_PROPERTY_GOP_LENGTH));
  EXPECT_EQ(0, GetLong(VLQ_FLVMUX_PROPERTY_BFRAME_COUNT));
  EXPECT_EQ(1, GetLong(VLQ_FLVMUX_PROPERTY_METADATA));
  EXPECT_EQ(4096, GetLong(VLQ_FLVMUX_PROPERTY_FILESIZE_LIMIT));
  double d = 0;
  ASSERT_HR(S_OK, ctl_->GetParam(VLQ_FLVMUX_PROPERTY_FRAMERATE, &d));
  // Exact comparison on purpose: a value that had passed through a float would no longer equal the
  // double 29.97.
  EXPECT_EQ(29.97, d);
  // Room for 1023 characters and the terminator, the longest name the filter returns for this id.
  char16_t wname[1024] = {};
  ASSERT_HR(S_OK, ctl_->GetParam(VLQ_FLVMUX_PROPERTY_FILENAME_W, wname));
  EXPECT_EQ(std::u16string(u"c:\\velkrec.flv"), std::u16string(wname));
  ULONGLONG written = 99;
  ASSERT_HR(S_OK, ctl_->GetParam(VLQ_FLVMUX_PROPERTY_BYTES_WRITTEN, &written));
  EXPECT_EQ(0u, written);

  // Values and refusals while stopped.
  struct {
    LONG id, value;
    HRESULT hr;
    LONG after;
  } cases[] = {
      {VLQ_FLVMUX_PROPERTY_FILESIZE_LIMIT, 4097, S_FALSE, 4096},
      {VLQ_FLVMUX_PROPERTY_FILESIZE_LIMIT, 1, S_OK, 1},
      {VLQ_FLVMUX_PROPERTY_FILESIZE_LIMIT, 4096, S_OK, 4096},
      {VLQ_FLVMUX_PROPERTY_STREAMS, 4, S_FALSE, 0},
      {VLQ_FLVMUX_PROPERTY_STREAMS, 3, S_OK, 3},
      {VLQ_FLVMUX_PROPERTY_RUN_STATE, 3, S_FALSE, 1},
      {VLQ_FLVMUX_PROPERTY_RUN_STATE, 2, S_OK, 2},
      {VLQ_FLVMUX_PROPERTY_RUN_STATE, 1, S_OK, 1},
      {VLQ_FLVMUX_PROPERTY_OPTIONS, 0x11, S_OK, 0x11},
      {VLQ_FLVMUX_PROPERTY_GOP_LENGTH, 60, S_OK, 60},
      {VLQ_FLVMUX_PROPERTY_BFRAME_COUNT, 2, S_OK, 2},
      {VLQ_FLVMUX_PROPERTY_METADATA, 0, S_OK, 0},
      {VLQ_FLVMUX_PROPERTY_NAL_REWRITE, 1, S_OK, 1},
  };
  // The rows run in order on one filter and each leaves its value behind. A refused value must
  // leave the previous one in place: 4097 is refused and 4096 still reads back, while 1 and then
  // 4096 are taken. The GOP length of 60 set here is what the paused check further down expects.
  for (const auto& c : cases) {
    LONG v = c.value;
    EXPECT_HR(c.hr, ctl_->SetParam(c.id, &v)) << c.id << " = " << c.value;
    EXPECT_EQ(c.after, GetLong(c.id)) << c.id;
  }
  d = 25.0;
  EXPECT_HR(S_OK, ctl_->SetParam(VLQ_FLVMUX_PROPERTY_FRAMERATE, &d));
  // Cleared so that the 25.0 below can only come from the filter.
  d = 0;
  EXPECT_HR(S_OK, ctl_->GetParam(VLQ_FLVMUX_PROPERTY_FRAMERATE, &d));
  EXPECT_EQ(25.0, d);
  // Ids that are refused one way or both.
  LONG v = 0;
  EXPECT_HR(S_FALSE, ctl_->SetParam(VLQ_FLVMUX_PROPERTY_BYTES_WRITTEN, &v));
  // The callback record can be set but not read back, the reverse of the bytes-written counter
  // above. A zeroed record is accepted.
  VLQ_FLVMUX_FILE_CALLBACK_RECORD cb{};
  EXPECT_HR(S_FALSE, ctl_->GetParam(VLQ_FLVMUX_PROPERTY_FILE_CALLBACK, &cb));
  EXPECT_HR(S_OK, ctl_->SetParam(VLQ_FLVMUX_PROPERTY_FILE_CALLBACK, &cb));
  for (LONG id : {0, 10, 15, 25, 1000}) {
    EXPECT_HR(S_FALSE, ctl_->SetParam(id, &v)) << id;
    EXPECT_HR(S_FALSE, ctl_->GetParam(id, &v)) << id;
  }
  EXPECT_HR(E_POINTER, ctl_->SetParam(VLQ_FLVMUX_PROPERTY_GOP_LENGTH, nullptr));

  // Paused: only the run state and the file callback are taken.
  ASSERT_HR(S_OK, mux_->Pause());
  v = 90;
  // The refusal must also leave the stored value alone, hence the read of 60 from the table above.
  EXPECT_HR(S_FALSE, ctl_->SetParam(VLQ_FLVMUX_PROPERTY_GOP_LENGTH, &v));
  EXPECT_EQ(60, GetLong(VLQ_FLVMUX_PROPERTY_GOP_LENGTH));
  v = 1;
  EXPECT_HR(S_FALSE, ctl_->SetParam(VLQ_FLVMUX_PROPERTY_STREAMS, &v));
  EXPECT_HR(S_FALSE, ctl_->SetParam(VLQ_FLVMUX_PROPERTY_FILENAME_W, const_cast<char16_t*>(u"x.flv")));
  v = 2;
  EXPECT_HR(S_OK, ctl_->SetParam(VLQ_FLVMUX_PROPERTY_RUN_STATE, &v));
  EXPECT_HR(S_OK, ctl_->SetParam(VLQ_FLVMUX_PROPERTY_FILE_CALLBACK, &cb));
  EXPECT_HR(S_OK, mux_->Stop());
  // The same value that was refused while paused now goes through, so the lock follows the filter
  // state and ends with Stop.
  v = 90;
  EXPECT_HR(S_OK, ctl_->SetParam(VLQ_FLVMUX_PROPERTY_GOP_LENGTH, &v));
}

TEST_F(FlvFilterTest, FileNamesAreBounded) {
  // A long UTF-8 name: set as id 6, read back as id 8 (cut to 1023
  // characters) and as id 6 into a 260-byte buffer that is never passed.
  std::string longname = "c:\\rec\\";
  while (longname.size() < 2200) longname += "\xC3\xA9";  // é
  // The name is now 7 + 1097 * 2 + 4 = 2205 bytes but only 1108 characters, which is over both
  // limits and longer than the 1100-element buffer below.
  longname += ".flv";
  ASSERT_HR(S_OK, ctl_->SetParam(VLQ_FLVMUX_PROPERTY_FILENAME, longname.data()));
  std::vector<char16_t> w(1100, u'#');
  ASSERT_HR(S_OK, ctl_->GetParam(VLQ_FLVMUX_PROPERTY_FILENAME_W, w.data()));
  EXPECT_EQ(1023u, std::char_traits<char16_t>::length(w.data()));
  // With 1023 characters the terminator sits at index 1023, so index 1024 is the first element
  // that must still hold the fill.
  EXPECT_EQ(u'#', w[1024]);
  EXPECT_EQ(u'\u00e9', w[1022]);

  std::vector<char> a(300, '#');
  ASSERT_HR(S_OK, ctl_->GetParam(VLQ_FLVMUX_PROPERTY_FILENAME, a.data()));
  const size_t len = std::strlen(a.data());
  // The 7-byte prefix plus 126 two-byte characters gives exactly 259 bytes, which leaves the last
  // of the 260 bytes for the terminator.
  EXPECT_LE(len, 259u);
  EXPECT_GE(len, 258u);  // cut at a character boundary
  EXPECT_EQ(0, std::memcmp(a.data(), longname.data(), len));
  for (size_t i = 260; i < a.size(); ++i) ASSERT_EQ('#', a[i]) << i;

  // A short name round-trips both ways.
  ASSERT_HR(S_OK, ctl_->SetParam(VLQ_FLVMUX_PROPERTY_FILENAME_W, const_cast<char16_t*>(u"d:\\rec\\out.flv")));
  ASSERT_HR(S_OK, ctl_->GetParam(VLQ_FLVMUX_PROPERTY_FILENAME, a.data()));
  // The buffer still held the long name, so equality also shows that the shorter one brought its
  // own terminator.
  EXPECT_STREQ("d:\\rec\\out.flv", a.data());
}

TEST_F(FlvFilterTest, StatisticsRecord) {
  CComQIPtr<IVelkCodecStatsData> stats(mux_);
  ASSERT_TRUE(stats);
  EXPECT_HR(E_FAIL, stats->GetStatsData(nullptr));
  VLQ_CODEC_STATS_DATA s{};
  s.dwSize = 24;
  // Nonzero seeds show that the call really stores both counters rather than leaving them
  // untouched.
  s.ullVideoBytes = s.ullAudioBytes = 77;
  EXPECT_HR(S_OK, stats->GetStatsData(&s));
  EXPECT_EQ(0u, s.ullVideoBytes);
  EXPECT_EQ(0u, s.ullAudioBytes);
  // A 16-byte record is never written past.
  struct {
    DWORD size, pad;
    ULONGLONG video;
    ULONGLONG canary;
  } small{16, 0, 5, 0x1122334455667788ULL};
  EXPECT_HR(E_FAIL, stats->GetStatsData(reinterpret_cast<VLQ_CODEC_STATS_DATA*>(&small)));
  EXPECT_EQ(0x1122334455667788ULL, small.canary);

  // Running with a multiplexer: the same answers.
  vt::ScriptedSource* src = vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_AVC1));
  src->SetScript(Junk(3, 1));
  CComPtr<IBaseFilter> source(src);
  vt::CollectingSink* sink = vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Stream, GUID_NULL));
  CComPtr<IBaseFilter> out(sink);
  vt::GraphRunner g;
  ASSERT_HR(S_OK, g.Chain({source, mux_, out}));
  ASSERT_HR(S_OK, g.Pause());
  // The size check must hold in this state too, and the full-size call after it shows that a
  // refusal does not stick.
  s.dwSize = 16;
  EXPECT_HR(E_FAIL, stats->GetStatsData(&s));
  s.dwSize = 24;
  EXPECT_HR(S_OK, stats->GetStatsData(&s));
  EXPECT_EQ(0u, s.ullVideoBytes);
  ULONGLONG written = 99;
  EXPECT_HR(S_OK, ctl_->GetParam(VLQ_FLVMUX_PROPERTY_BYTES_WRITTEN, &written));
  EXPECT_EQ(0u, written);
  EXPECT_HR(S_OK, g.Stop());
}

// End of stream goes out once per start, after both connected inputs have
// ended, also when nothing was ever written; in file mode it becomes one
// EC_COMPLETE from the filter instead.
TEST_F(FlvFilterTest, EndOfStreamOncePerStart) {
  // With 0 the sink has to see the end of stream; with 0x10 the filter has to report completion
  // itself and the sink sees none.
  for (DWORD options : {0u, 0x10u}) {
    SCOPED_TRACE(options);
    // A new filter per option value, in place of mux_, so that no state carries over. Options and
    // file name are set before the graph starts, since the filter refuses such changes once
    // paused.
    CComPtr<IBaseFilter> mux;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_VelkFlvMux, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&mux));
    CComQIPtr<IVelkFlvMux> ctl(mux);
    DWORD o = options;
    ASSERT_HR(S_OK, ctl->SetParam(VLQ_FLVMUX_PROPERTY_OPTIONS, &o));
    const std::string file = root_.path() + "/eos.flv";
    std::u16string wfile(file.begin(), file.end());
    ASSERT_HR(S_OK, ctl->SetParam(VLQ_FLVMUX_PROPERTY_FILENAME_W, wfile.data()));

    vt::ScriptedSource* vs = vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_AVC1));
    // The inputs get different sample counts, 5 and 7, so they do not end on the same sample.
    vs->SetScript(Junk(5, 2));
    vt::ScriptedSource* as = vt::ScriptedSource::Create(vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1));
    as->SetScript(Junk(7, 3));
    vt::CollectingSink* sink = vt::CollectingSink::Create(vt::MakeType(MEDIATYPE_Stream, GUID_NULL));
    CComPtr<IBaseFilter> v(vs), a(as), out(sink);
    vt::GraphRunner g;
    ASSERT_HR(S_OK, g.Add(v, u"video"));
    ASSERT_HR(S_OK, g.Add(a, u"audio"));
    ASSERT_HR(S_OK, g.Add(mux, u"FLV Mux"));
    ASSERT_HR(S_OK, g.Add(out, u"sink"));
    ASSERT_HR(S_OK, g.Connect(v, mux));
    ASSERT_HR(S_OK, g.Connect(a, mux));
    ASSERT_HR(S_OK, g.Connect(mux, out));
    CComQIPtr<IMediaEvent> ev(g.graph());
    // By default the graph manager collects EC_COMPLETE itself and posts a single one for the
    // whole graph. Cancelling that lets the individual events through, with the sending filter in
    // the second parameter.
    ASSERT_HR(S_OK, ev->CancelDefaultHandling(EC_COMPLETE));

    for (int run = 0; run < 2; ++run) {
      ASSERT_HR(S_OK, g.Run());
      ASSERT_TRUE(vt::WaitUntil([&] { return vs->EndsDelivered() == 1 && as->EndsDelivered() == 1; }, 10000));
      int completes = 0;
      LONG code = 0;
      LONG_PTR p1 = 0, p2 = 0;
      // In file mode the first wait is long, up to 5000 ms, because the event may come late; once
      // one has arrived, 100 ms is enough to catch a duplicate. Without file mode none is
      // expected, so the short wait serves throughout.
      while (ev->GetEvent(&code, &p1, &p2, options ? (completes ? 100 : 5000) : 100) == S_OK) {
        // Other filters such as the sink may complete as well, so only events that name this
        // multiplexer count.
        if (code == EC_COMPLETE && p2 == reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(mux))) ++completes;
        ev->FreeEventParams(code, p1, p2);
      }
      ASSERT_HR(S_OK, g.Stop());
      EXPECT_EQ(options ? 1 : 0, completes) << "run " << run;
      // The sink's count adds up over both runs: without file mode it reads 1 and then 2. The
      // completes counter starts at 0 in each run.
      EXPECT_EQ(options ? 0 : run + 1, sink->EndOfStreamCount()) << "run " << run;
    }
  }
}

// Formats whose own length fields claim more than the format holds are
// read only as far as the format goes.
TEST_F(FlvFilterTest, FormatLengthsAreBounded) {
  // The sequence header claims 1 << 20 bytes while the block ends 8 bytes after the field begins.
  std::vector<uint8_t> mpeg2(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + 8, 0);
  reinterpret_cast<MPEG2VIDEOINFO*>(mpeg2.data())->cbSequenceHeader = 1 << 20;
  WAVEFORMATEX wf{};
  wf.nChannels = 2;
  wf.cbSize = 5000;
  // Lengths of 20, 10 and 4 end inside the fixed part of the structure, so even the length field
  // may be absent. The type is still accepted: a short format limits what is read and is no ground
  // for refusal.
  struct {
    int pin;
    GUID major, sub, format;
    const uint8_t* data;
    size_t length;
  } cases[] = {
      {0, MEDIATYPE_Video, MEDIASUBTYPE_H264, FORMAT_MPEG2Video, mpeg2.data(), mpeg2.size()},
      {0, MEDIATYPE_Video, MEDIASUBTYPE_H264, FORMAT_MPEG2Video, mpeg2.data(), 20},
      {1, MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1, FORMAT_WaveFormatEx, reinterpret_cast<const uint8_t*>(&wf), sizeof wf},
      {1, MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1, FORMAT_WaveFormatEx, reinterpret_cast<const uint8_t*>(&wf), 10},
      {1, MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Payload, FORMAT_WaveFormatEx, reinterpret_cast<const uint8_t*>(&wf), 4},
  };
  for (const auto& c : cases) {
    CMediaType mt = vt::MakeType(c.major, c.sub);
    mt.SetFormatType(&c.format);
    mt.SetFormat(c.data, ULONG(c.length));
    EXPECT_HR(S_OK, Pin(c.pin)->QueryAccept(&mt)) << c.length;
  }
}
