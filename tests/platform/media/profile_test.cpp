// Profiles and the profile manager: streams kept as copies, the refusals of
// AddStream, lookups by number, system profiles by version, and the test
// hooks (call log, live objects).
#include <atomic>
#include <thread>

#include "mmreg.h"
#include "uuids.h"
#include "wm_runtime.h"

using namespace wmtest;

namespace {

// Returns 0 if the call leaves the number unwritten; no stream in a profile can have that number,
// since AddStream refuses it.
WORD number_of(IWMStreamConfig* c) {
  WORD n = 0;
  c->GetStreamNumber(&n);
  return n;
}

TEST(WmProfile, EmptyProfileAndItsTexts) {
  CComPtr<IWMProfileManager> m = manager();
  ASSERT_TRUE(m) << "wmvcore.dll loads and exports WMCreateProfileManager";
  CComPtr<IWMProfile> p;
  ASSERT_HR(S_OK, m->CreateEmptyProfile(WMT_VER_9_0, &p));
  WMT_VERSION v{};
  EXPECT_HR(S_OK, p->GetVersion(&v));
  EXPECT_EQ(WMT_VER_9_0, v);
  // n and the identifier below start with values other than the expected ones, so the calls must
  // really write the zero count and the null GUID.
  DWORD n = 1;
  EXPECT_HR(S_OK, p->GetStreamCount(&n));
  EXPECT_EQ(0u, n);
  CComPtr<IWMProfile2> p2;
  ASSERT_HR(S_OK, p->QueryInterface(IID_IWMProfile2, reinterpret_cast<void**>(&p2)));
  GUID id = MEDIATYPE_Audio;
  EXPECT_HR(S_OK, p2->GetProfileID(&id));
  EXPECT_TRUE(id == GUID_NULL);
  CComPtr<IWMProfile3> p3;
  EXPECT_HR(S_OK, p->QueryInterface(IID_IWMProfile3, reinterpret_cast<void**>(&p3)));

  ASSERT_HR(S_OK, p->SetName(u"Custom"));
  ASSERT_HR(S_OK, p->SetDescription(u"A description"));
  EXPECT_EQ(u"Custom", two_call<DWORD>([&](WCHAR* b, DWORD* c) { return p->GetName(b, c); }));
  EXPECT_EQ(u"A description", two_call<DWORD>([&](WCHAR* b, DWORD* c) { return p->GetDescription(b, c); }));

  CComPtr<IWMProfile> bad;
  // A value outside the known versions is refused, so no profile is made for it.
  EXPECT_HR(E_INVALIDARG, m->CreateEmptyProfile(WMT_VERSION(0x50000), &bad));
  EXPECT_HR(E_POINTER, m->CreateEmptyProfile(WMT_VER_9_0, nullptr));
}

TEST(WmProfile, AddStreamKeepsACopyAndRefusesBadStreams) {
  CComPtr<IWMProfile> p = empty_profile();
  // new_stream gives a configuration that AddStream accepts, unlike the bare one from
  // CreateNewStream further down.
  CComPtr<IWMStreamConfig> video = new_stream(p, MEDIATYPE_Video, 1);
  CComPtr<IWMStreamConfig> audio = new_stream(p, MEDIATYPE_Audio, 2);
  ASSERT_TRUE(video && audio);
  DWORD n = 0;
  ASSERT_HR(S_OK, p->GetStreamCount(&n));
  EXPECT_EQ(0u, n) << "CreateNewStream does not add the stream";

  ASSERT_HR(S_OK, p->AddStream(video));
  ASSERT_HR(S_OK, p->AddStream(audio));
  ASSERT_HR(S_OK, video->SetBitrate(12345));  // after adding: the profile's copy stays

  // Number 2 is already taken by the audio stream, and the clash alone is enough for the refusal.
  CComPtr<IWMStreamConfig> dup = new_stream(p, MEDIATYPE_Audio, 2);
  EXPECT_HR(NS_E_DUPLICATE_STREAM_NUMBER, p->AddStream(dup));
  CComPtr<IWMStreamConfig> zero = new_stream(p, MEDIATYPE_Audio, 0);
  EXPECT_HR(NS_E_INVALID_STREAM, p->AddStream(zero));
  CComPtr<IWMStreamConfig> bare;
  ASSERT_HR(S_OK, p->CreateNewStream(MEDIATYPE_Audio, &bare));
  // The number is valid and free, so the missing media type is the only reason left for the
  // refusal.
  bare->SetStreamNumber(3);
  EXPECT_HR(NS_E_INVALID_STREAM, p->AddStream(bare)) << "no media type";
  EXPECT_HR(E_POINTER, p->AddStream(nullptr));
  CComPtr<IWMStreamConfig> odd;
  // PCM is a subtype, and CreateNewStream wants a major type.
  EXPECT_HR(E_INVALIDARG, p->CreateNewStream(MEDIASUBTYPE_PCM, &odd));

  ASSERT_HR(S_OK, p->GetStreamCount(&n));
  // The refused streams left no trace: still two, listed in the order they were added.
  ASSERT_EQ(2u, n);
  CComPtr<IWMStreamConfig> first, second, by_number;
  ASSERT_HR(S_OK, p->GetStream(0, &first));
  ASSERT_HR(S_OK, p->GetStream(1, &second));
  EXPECT_EQ(1, number_of(first));
  EXPECT_EQ(2, number_of(second));
  DWORD rate = 0;
  first->GetBitrate(&rate);
  // A shared object would show 12345 here, the bitrate set on video after it was added.
  EXPECT_EQ(0u, rate) << "the stream was copied when added";
  CComPtr<IWMStreamConfig> none;
  EXPECT_HR(E_INVALIDARG, p->GetStream(2, &none));
  ASSERT_HR(S_OK, p->GetStreamByNumber(2, &by_number));
  GUID type{};
  by_number->GetStreamType(&type);
  EXPECT_TRUE(type == MEDIATYPE_Audio);
  EXPECT_HR(NS_E_NO_STREAM, p->GetStreamByNumber(5, &none));

  // ReconfigStream replaces the stream of that number.
  ASSERT_HR(S_OK, video->SetBitrate(777));
  ASSERT_HR(S_OK, p->ReconfigStream(video));
  CComPtr<IWMStreamConfig> again;
  ASSERT_HR(S_OK, p->GetStreamByNumber(1, &again));
  again->GetBitrate(&rate);
  EXPECT_EQ(777u, rate);
  // The profile has no stream with number 3, and ReconfigStream doesn't add one.
  EXPECT_HR(NS_E_NO_STREAM, p->ReconfigStream(bare));

  // first was fetched before ReconfigStream replaced stream 1, yet it still removes the stream now
  // held under that number, as the next line confirms.
  ASSERT_HR(S_OK, p->RemoveStream(first));
  EXPECT_HR(NS_E_NO_STREAM, p->RemoveStreamByNumber(1));
  ASSERT_HR(S_OK, p->RemoveStreamByNumber(2));
  ASSERT_HR(S_OK, p->GetStreamCount(&n));
  EXPECT_EQ(0u, n);
}

// One thread adds and removes stream 1 while the other lists and reads streams. The audio stream
// stays throughout, so the reader nearly always has something to fetch.
TEST(WmProfile, StreamsChangeWhileAnotherThreadReadsThem) {
  CComPtr<IWMProfile> p = empty_profile();
  CComPtr<IWMStreamConfig> audio = new_stream(p, MEDIATYPE_Audio, 2);
  ASSERT_HR(S_OK, p->AddStream(audio));
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      CComPtr<IWMStreamConfig> c;
      DWORD n = 0;
      p->GetStreamCount(&n);
      // The count may be out of date by now: if it was 2 and the video stream has just been
      // removed, index 1 is gone. A failed GetStream is therefore normal here and is not reported.
      if (n && SUCCEEDED(p->GetStream(n - 1, &c))) media_type_block(c);
    }
  });
  for (WORD i = 0; i < 500; ++i) {
    CComPtr<IWMStreamConfig> v = new_stream(p, MEDIATYPE_Video, 1);
    v->SetStreamName(u"Video");
    // These checks must not return early: leaving the test with the reader still joinable would
    // end the process through std::terminate.
    EXPECT_HR(S_OK, p->AddStream(v));
    EXPECT_HR(S_OK, p->RemoveStreamByNumber(1));
  }
  // The flag has to be set before join, or the reader would never leave its loop.
  done = true;
  reader.join();
  DWORD n = 0;
  p->GetStreamCount(&n);
  EXPECT_EQ(1u, n);
}

// Kind of a profile by its streams' major types: 1 audio and video, 2 audio
// only, 0 otherwise.
int kind_of(IWMProfile* p) {
  DWORD n = 0;
  p->GetStreamCount(&n);
  bool audio = false, video = false;
  for (DWORD i = 0; i < n; ++i) {
    CComPtr<IWMStreamConfig> c;
    if (FAILED(p->GetStream(i, &c))) return -1;
    std::vector<BYTE> block = media_type_block(c);
    const WM_MEDIA_TYPE* mt = as_media_type(block);
    if (!mt) return -1;
    audio = audio || mt->majortype == MEDIATYPE_Audio;
    video = video || mt->majortype == MEDIATYPE_Video;
  }
  // Video alone gives 0, the same as a profile without streams.
  return audio && video ? 1 : audio ? 2 : 0;
}

TEST(WmProfileManager, SystemProfilesByVersionWithFixedIds) {
  CComPtr<IWMProfileManager> m = manager();
  CComPtr<IWMProfileManager2> m2;
  ASSERT_HR(S_OK, m->QueryInterface(IID_IWMProfileManager2, reinterpret_cast<void**>(&m2)));
  WMT_VERSION v{};
  // The default has to be read before the loop below changes the version on this manager.
  ASSERT_HR(S_OK, m2->GetSystemProfileVersion(&v));
  EXPECT_EQ(WMT_VER_8_0, v) << "default version";

  struct Expected {
    WMT_VERSION version;
    std::vector<std::pair<GUID, int>> profiles;  // id, kind
  };
  // The order within each list matters, since entry i is compared with the system profile at index
  // i.
  const Expected table[] = {
      {WMT_VER_7_0,
       {{VELK_WMPROFILE_V70_AV_300K, 1}, {VELK_WMPROFILE_V70_AV_1128K, 1}, {VELK_WMPROFILE_V70_AUDIO_64K, 2},
        {VELK_WMPROFILE_V70_VIDEO_300K, 0}}},
      {WMT_VER_8_0,
       {{VELK_WMPROFILE_V80_AV_364K, 1}, {VELK_WMPROFILE_V80_AV_1128K, 1}, {VELK_WMPROFILE_V80_AUDIO_96K, 2},
        {VELK_WMPROFILE_V80_AUDIO_128K, 2}, {VELK_WMPROFILE_V80_VIDEO_1000K, 0}}},
      {WMT_VER_9_0,
       {{VELK_WMPROFILE_V90_AV_1692K, 1}, {VELK_WMPROFILE_V90_AV_SCRIPT, 1}, {VELK_WMPROFILE_V90_AUDIO_128K, 2},
        {VELK_WMPROFILE_V90_VIDEO_1500K, 0}}},
  };
  for (const Expected& e : table) {
    // The version is set through m2 and read through m: both are interfaces of one object and
    // share the setting.
    ASSERT_HR(S_OK, m2->SetSystemProfileVersion(e.version));
    DWORD count = 0;
    ASSERT_HR(S_OK, m->GetSystemProfileCount(&count));
    // This has to stop the test on a mismatch, because the loop uses count to index e.profiles.
    ASSERT_EQ(e.profiles.size(), count) << std::hex << e.version;
    for (DWORD i = 0; i < count; ++i) {
      CComPtr<IWMProfile> p;
      ASSERT_HR(S_OK, m->LoadSystemProfile(i, &p));
      CComPtr<IWMProfile2> p2;
      ASSERT_HR(S_OK, p->QueryInterface(IID_IWMProfile2, reinterpret_cast<void**>(&p2)));
      GUID id{};
      ASSERT_HR(S_OK, p2->GetProfileID(&id));
      EXPECT_TRUE(id == e.profiles[i].first) << std::hex << e.version << " profile " << i;
      EXPECT_EQ(e.profiles[i].second, kind_of(p)) << std::hex << e.version << " profile " << i;
      // Audio streams carry the wmav2 encoder's extra bytes.
      DWORD streams = 0;
      p->GetStreamCount(&streams);
      for (DWORD s = 0; s < streams; ++s) {
        CComPtr<IWMStreamConfig> c;
        p->GetStream(s, &c);
        std::vector<BYTE> block = media_type_block(c);
        const WM_MEDIA_TYPE* mt = as_media_type(block);
        ASSERT_TRUE(mt);
        if (mt->majortype == MEDIATYPE_Audio) {
          EXPECT_EQ(10, reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat)->cbSize) << std::hex << e.version << " " << i;
        }
      }
      WMT_VERSION pv{};
      p->GetVersion(&pv);
      EXPECT_EQ(e.version, pv);
      // By identifier from any version.
      CComPtr<IWMProfile> by_id;
      ASSERT_HR(S_OK, m->LoadProfileByID(id, &by_id));
      EXPECT_EQ(e.profiles[i].second, kind_of(by_id));
    }
    CComPtr<IWMProfile> past;
    // count is one past the last profile of this version.
    EXPECT_HR(E_INVALIDARG, m->LoadSystemProfile(count, &past));
  }
  EXPECT_HR(E_INVALIDARG, m2->SetSystemProfileVersion(WMT_VER_4_0));
  CComPtr<IWMProfile> unknown;
  // A GUID that is no profile's identifier gives NS_E_INVALID_REQUEST, unlike the E_INVALIDARG for
  // a bad index.
  EXPECT_HR(NS_E_INVALID_REQUEST, m->LoadProfileByID(MEDIATYPE_Audio, &unknown));

  // The script stream of the 9.0 profile.
  CComPtr<IWMProfile> script;
  ASSERT_HR(S_OK, m->LoadProfileByID(VELK_WMPROFILE_V90_AV_SCRIPT, &script));
  CComPtr<IWMStreamConfig> s3;
  ASSERT_HR(S_OK, script->GetStreamByNumber(3, &s3));
  GUID type{};
  s3->GetStreamType(&type);
  EXPECT_TRUE(type == WMMEDIATYPE_Script);
}

TEST(WmRuntimeHooks, LiveObjectsGoBackToZeroAndCallsAreCounted) {
  const Runtime& rt = runtime();
  ASSERT_TRUE(rt.calls && rt.reset_calls && rt.live);
  // Compared as a difference, so objects already alive before this test don't matter.
  long before = rt.live();
  {
    CComPtr<IWMProfileManager> m = manager();
    CComPtr<IWMProfile> p;
    ASSERT_HR(S_OK, m->LoadProfileByID(VELK_WMPROFILE_V80_AV_1128K, &p));
    CComPtr<IWMStreamConfig> c;
    ASSERT_HR(S_OK, p->GetStream(0, &c));
    // The three are the manager, the profile and the stream configuration; the closing brace
    // releases them all.
    EXPECT_EQ(before + 3, rt.live());
  }
  EXPECT_EQ(before, rt.live());

  // Reset before codec_info(), so that its creation of the manager is counted below.
  rt.reset_calls();
  CComPtr<IWMCodecInfo3> ci = codec_info();
  DWORD n = 0;
  ci->GetCodecFormatCount(MEDIATYPE_Audio, 1, &n);
  ci->GetCodecFormatCount(MEDIATYPE_Audio, 1, &n);
  EXPECT_EQ(2u, rt.calls("GetCodecFormatCount"));
  EXPECT_EQ(1u, rt.calls("WMCreateProfileManager"));
  EXPECT_EQ(0u, rt.calls("GetCodecFormatDesc"));
  // A null name gives the total: two format counts and one manager creation make 3.
  EXPECT_EQ(3u, rt.calls(nullptr));
  rt.reset_calls();
  EXPECT_EQ(0u, rt.calls(nullptr));
}

}  // namespace
