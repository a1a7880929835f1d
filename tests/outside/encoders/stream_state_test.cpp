// Every encoder in the same stream states: after the end of the stream it
// refuses samples instead of losing them, and a flush starts it afresh
// with a key frame marked as a discontinuity.
#include <gtest/gtest.h>

#include <cstring>

#include "encoder_fixture.h"

namespace enctest {

namespace {

struct EncoderCase {
  const char* name;
  const CLSID* clsid;
  bool video;
};

// One sample of `bytes` bytes out of a committed allocator of our own.
class SampleMaker {
 public:
  // CMemAllocator starts with a reference count of zero, so the AddRef makes this object its
  // owner. The properties must be set before Commit, and GetBuffer fails until Commit has been
  // called.
  explicit SampleMaker(LONG bytes) {
    HRESULT hr = S_OK;
    m_alloc = new CMemAllocator(NAME("test allocator"), nullptr, &hr);
    m_alloc->AddRef();
    ALLOCATOR_PROPERTIES want{4, bytes, 1, 0}, got{};
    m_alloc->SetProperties(&want, &got);
    m_alloc->Commit();
  }
  ~SampleMaker() {
    m_alloc->Decommit();
    m_alloc->Release();
  }
  // `data` must not be longer than the size given to the constructor, since it is copied whole
  // into one buffer. There are four buffers, and GetBuffer waits while all are in use, so callers
  // have to let samples go.
  CComPtr<IMediaSample> Make(const std::vector<BYTE>& data, REFERENCE_TIME start, REFERENCE_TIME stop) {
    CComPtr<IMediaSample> s;
    if (FAILED(m_alloc->GetBuffer(&s, nullptr, nullptr, 0))) return nullptr;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    memcpy(p, data.data(), data.size());
    s->SetActualDataLength(LONG(data.size()));
    s->SetTime(&start, &stop);
    return s;
  }

 private:
  CMemAllocator* m_alloc = nullptr;
};

}  // namespace

class StreamStateTest : public EncoderTest {};

// Each encoder plays one stream from the scripted source to its end. The graph then stays running
// while the test calls the encoder's input pin directly: one late sample, a flush, a second stream
// and its end.
TEST_F(StreamStateTest, SamplesAfterTheEndAreRefusedAndAFlushStartsAfresh) {
  const EncoderCase cases[] = {
      {"MPEG-2 video", &CLSID_VelkMpeg2VideoEncoder, true},
      {"H.265", &CLSID_VelkH265Encoder, true},
      {"MPEG audio", &CLSID_VelkMpegAudioEncoder, false},
      {"AAC", &CLSID_VelkAacEncoder, false},
  };
  for (const EncoderCase& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IBaseFilter> enc = Create(*c.clsid);
    ASSERT_TRUE(enc);
    CMediaType in = c.video ? VideoType(MEDIASUBTYPE_YUY2, 160, 120, UNITS / 25) : AudioType(48000, 2);
    std::vector<vt::ScriptItem> script = c.video ? VideoScript(in, 10) : AudioScript(48000, 2, 0.4);
    // The second stream starts at 10 s, well away from the first, which ends at 0.4 s, so a time
    // left over from before the flush would show.
    std::vector<vt::ScriptItem> more = c.video ? VideoScript(in, 10, UNITS * 10) : AudioScript(48000, 2, 0.4, UNITS * 10);
    LONG bytes = LONG(script[0].data.size());

    vt::GraphRunner runner;
    CComPtr<vt::ScriptedSource> src(vt::ScriptedSource::Create(in, 4, bytes));
    src->SetScript(script);
    CComPtr<vt::CollectingSink> sink(vt::CollectingSink::Create());
    ASSERT_EQ(runner.Chain({src, enc, sink}), S_OK);
    ASSERT_EQ(runner.Run(), S_OK);
    ASSERT_TRUE(sink->WaitForEndOfStream(30000));
    // The sink goes on collecting over the flush, so this count is also the index of the first
    // sample of the second stream.
    const int first = sink->SampleCount();
    EXPECT_GT(first, 0);

    CComPtr<IEnumPins> pins;
    ASSERT_EQ(enc->EnumPins(&pins), S_OK);
    CComPtr<IPin> input;
    // The first pin enumerated is used as the input; an encoder that listed its output first would
    // fail at the IMemInputPin query.
    ASSERT_EQ(pins->Next(1, &input, nullptr), S_OK);
    CComPtr<IMemInputPin> mem;
    ASSERT_EQ(input->QueryInterface(IID_IMemInputPin, (void**)&mem), S_OK);

    SampleMaker maker(bytes);
    CComPtr<IMediaSample> late = maker.Make(more[0].data, more[0].start, more[0].stop);
    ASSERT_TRUE(late);
    EXPECT_EQ(mem->Receive(late), VFW_E_SAMPLE_REJECTED_EOS);
    // Gives the buffer back to the allocator's pool of four before the second stream needs it.
    late.Release();

    // The flush clears the end-of-stream state that made the encoder refuse the late sample;
    // without it the Receive calls below would be refused as well.
    ASSERT_EQ(input->BeginFlush(), S_OK);
    ASSERT_EQ(input->EndFlush(), S_OK);
    for (const vt::ScriptItem& it : more) {
      CComPtr<IMediaSample> s = maker.Make(it.data, it.start, it.stop);
      ASSERT_TRUE(s);
      ASSERT_EQ(mem->Receive(s), S_OK);
    }
    ASSERT_EQ(input->EndOfStream(), S_OK);
    // The end of the first stream already counted as one, so the second brings the count to two.
    ASSERT_TRUE(vt::WaitUntil([&] { return sink->EndOfStreamCount() == 2; }, 30000));
    std::vector<vt::ReceivedSample> samples = sink->Samples();
    ASSERT_GT(int(samples.size()), first);
    const vt::ReceivedSample& restart = samples[size_t(first)];
    EXPECT_TRUE(restart.flags & AM_SAMPLE_DATADISCONTINUITY);
    EXPECT_TRUE(restart.flags & AM_SAMPLE_SPLICEPOINT);
    EXPECT_EQ(restart.start, UNITS * 10);
    // Only video gives one output sample per input. Audio is regrouped into codec frames: ten
    // blocks of 1920 sample frames make 19200, which is no multiple of AAC's 1024 or of MPEG
    // audio's 1152.
    if (c.video) {
      EXPECT_EQ(samples.size(), size_t(first) + more.size());
    }
    EXPECT_EQ(runner.Stop(), S_OK);
  }
}

}  // namespace enctest
