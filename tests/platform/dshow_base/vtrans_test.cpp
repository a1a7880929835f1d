// CVideoTransformFilter in a graph: frames before the first key frame,
// dropping while quality messages say the pictures are late, key frames
// never dropped, the discontinuity after a drop, the quality event, and
// an aborted playback.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "graph_runner.h"
#include "streams.h"
#include "testing.h"
#include "velk_dshow_testing.h"

using namespace velk::dstest;

namespace {

// Copies each sample; a hook sees the index of every transformed one.
class CopyVideo : public CVideoTransformFilter {
 public:
  CopyVideo() : CVideoTransformFilter(NAME("Copy video"), nullptr, GUID_NULL) {}
  HRESULT CheckInputType(const CMediaType* mt) override {
    return *mt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    return *in->Type() == *out->Type() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int pos, CMediaType* mt) override {
    if (pos < 0) return E_INVALIDARG;
    if (pos > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = m_pInput->CurrentMediaType();
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    props->cBuffers = 2;
    props->cbBuffer = 64;
    if (props->cbAlign < 1) props->cbAlign = 1;
    ALLOCATOR_PROPERTIES act;
    return alloc->SetProperties(props, &act);
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE *pi, *po;
    in->GetPointer(&pi);
    out->GetPointer(&po);
    const LONG n = in->GetActualDataLength();
    std::copy(pi, pi + n, po);
    out->SetActualDataLength(n);
    return hook ? hook(this, pi[0]) : S_OK;
  }
  void SetNoSkip(bool on) { m_bNoSkip = on; }
  std::function<HRESULT(CopyVideo*, int)> hook;
};

// Samples numbered in their first byte, 40 ms apart; `keys` are sync points.
std::vector<ScriptItem> Frames(int n, const std::vector<int>& keys) {
  std::vector<ScriptItem> items;
  for (int i = 0; i < n; ++i) {
    ScriptItem it;
    it.data.assign(16, (BYTE)i);
    it.start = (REFERENCE_TIME)i * 400000;
    it.stop = it.start + 400000;
    it.sync_point = std::find(keys.begin(), keys.end(), i) != keys.end();
    items.push_back(std::move(it));
  }
  return items;
}

class VideoTransform : public velktest::RootTest {
 protected:
  // Runs the script through the filter; the indices delivered.
  std::vector<int> Play(std::vector<ScriptItem> items) {
    src = ScriptedSource::Create(MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2), 2, 64);
    CComPtr<IBaseFilter> srcRef(src);
    sink = CollectingSink::Create(MakeType(MEDIATYPE_Video, GUID_NULL));
    sinkRef = sink;
    src->SetScript(std::move(items));
    EXPECT_EQ(graph.Chain({srcRef, filterRef, sinkRef}), S_OK);
    EXPECT_EQ(graph.Run(), S_OK);
    EXPECT_TRUE(sink->WaitForEndOfStream(60000));
    std::vector<int> got;
    for (const ReceivedSample& s : sink->Samples()) {
      got.push_back(s.data.empty() ? -1 : s.data[0]);
      discontinuous.push_back((s.flags & AM_SAMPLE_DATADISCONTINUITY) != 0);
    }
    CComQIPtr<IMediaEvent> ev(graph.graph());
    LONG code;
    LONG_PTR p1, p2;
    while (ev && ev->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      events.push_back(code);
      ev->FreeEventParams(code, p1, p2);
    }
    graph.Stop();
    return got;
  }
  int Events(LONG code) { return (int)std::count(events.begin(), events.end(), code); }
  static std::vector<int> Range(int a, int b) {
    std::vector<int> v;
    for (int i = a; i < b; ++i) v.push_back(i);
    return v;
  }

  GraphRunner graph;
  CopyVideo* filter = new CopyVideo();
  CComPtr<IBaseFilter> filterRef{filter};
  ScriptedSource* src = nullptr;
  CollectingSink* sink = nullptr;
  CComPtr<IBaseFilter> sinkRef;
  std::vector<bool> discontinuous;
  std::vector<LONG> events;
};

}  // namespace

TEST_F(VideoTransform, FramesBeforeTheFirstKeyFrameAreDropped) {
  // Up to the first key frame, at most 30 frames.
  EXPECT_EQ(Play(Frames(12, {4})), Range(4, 12));
  ASSERT_FALSE(discontinuous.empty());
  EXPECT_TRUE(discontinuous[0]);
}

TEST_F(VideoTransform, AStreamWithoutKeyFramesStartsAfterThirtyFrames) {
  EXPECT_EQ(Play(Frames(40, {})), Range(30, 40));
}

TEST_F(VideoTransform, LateFramesAreDroppedUpToTheNextKeyFrame) {
  // Frame 3 hears that the pictures are 200 ms late: 4..9 go, 10 is a key
  // frame and everything from there is delivered again.
  filter->hook = [](CopyVideo* f, int index) {
    if (index == 3) {
      Quality q{Famine, 1000, 2000000, 0};
      f->AlterQuality(q);
    }
    return S_OK;
  };
  std::vector<int> want = Range(0, 4);
  for (int i = 10; i < 20; ++i) want.push_back(i);
  EXPECT_EQ(Play(Frames(20, {0, 10})), want);
  // The first frame after the gap says so.
  EXPECT_TRUE(discontinuous[4]);
  EXPECT_FALSE(discontinuous[5]);
  EXPECT_EQ(Events(EC_QUALITY_CHANGE), 1);
}

TEST_F(VideoTransform, SlightLatenessAndNoSkipKeepEveryFrame) {
  // Late by less than a frame: nothing goes.
  filter->hook = [](CopyVideo* f, int index) {
    if (index == 2) f->AlterQuality(Quality{Famine, 1000, 100000, 0});
    return S_OK;
  };
  EXPECT_EQ(Play(Frames(10, {0})), Range(0, 10));
  EXPECT_EQ(Events(EC_QUALITY_CHANGE), 0);
}

TEST(VideoTransformQuality, NoSkipPassesTheMessageUpstream) {
  CopyVideo* f = new CopyVideo();
  CComPtr<IBaseFilter> ref(f);
  EXPECT_EQ(f->AlterQuality(Quality{Famine, 1000, 5000000, 0}), S_OK);
  f->SetNoSkip(true);
  EXPECT_EQ(f->AlterQuality(Quality{Famine, 1000, 5000000, 0}), S_FALSE);
}

TEST_F(VideoTransform, AbortPlaybackReportsAndEndsTheStream) {
  filter->hook = [](CopyVideo* f, int index) { return index == 5 ? f->AbortPlayback(E_FAIL) : S_OK; };
  const std::vector<int> got = Play(Frames(20, {0}));
  EXPECT_EQ(got, Range(0, 5));
  EXPECT_EQ(sink->EndOfStreamCount(), 1);
  EXPECT_GE(Events(EC_ERRORABORT), 1);
}
