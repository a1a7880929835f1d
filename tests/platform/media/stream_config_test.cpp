// Stream configurations: every value set reads back, the two-call string
// and media type size contracts, and the property vault.
#include <cstring>

#include "mmreg.h"
#include "uuids.h"
#include "wm_runtime.h"

using namespace wmtest;

namespace {

// The HRESULT is dropped, so a caller learns of failure from the pointer alone: a null `c` gives
// back an empty one, which the ASSERT_TRUE after the call turns into a stop.
CComPtr<IWMStreamConfig3> config3(IWMStreamConfig* c) {
  CComPtr<IWMStreamConfig3> c3;
  if (c) c->QueryInterface(IID_IWMStreamConfig3, reinterpret_cast<void**>(&c3));
  return c3;
}

TEST(WmStreamConfig, EveryValueReadsBack) {
  CComPtr<IWMProfile> p = empty_profile();
  ASSERT_TRUE(p);
  CComPtr<IWMStreamConfig> c;
  ASSERT_HR(S_OK, p->CreateNewStream(MEDIATYPE_Video, &c));
  CComPtr<IWMStreamConfig3> c3 = config3(c);
  ASSERT_TRUE(c3);

  GUID type{};
  EXPECT_HR(S_OK, c3->GetStreamType(&type));
  EXPECT_TRUE(type == MEDIATYPE_Video);
  // Starts at a value other than the expected 0, so the check fails if the call succeeds without
  // writing anything.
  WORD number = 9;
  EXPECT_HR(S_OK, c3->GetStreamNumber(&number));
  EXPECT_EQ(0, number) << "a new configuration has no number yet";

  EXPECT_HR(S_OK, c3->SetStreamNumber(7));
  // Angle brackets, the ampersand and quotes are what markup has to escape; a name that lost or
  // doubled an escape on its way through would differ when read back below.
  EXPECT_HR(S_OK, c3->SetStreamName(u"Video <main> & \"more\""));
  EXPECT_HR(S_OK, c3->SetConnectionName(u"Video"));
  EXPECT_HR(S_OK, c3->SetBitrate(1000000));
  EXPECT_HR(S_OK, c3->SetBufferWindow(3000));
  EXPECT_HR(S_OK, c3->SetTransportType(WMT_Transport_Type_Reliable));
  // The setter takes a non-const string, hence the cast; the literal is read-only, so the call
  // must not write through the pointer.
  EXPECT_HR(S_OK, c3->SetLanguage(const_cast<LPWSTR>(u"en-us")));
  BYTE info[3] = {1, 2, 3};
  // One extension comes without info bytes and one with three, so both forms are stored. 0xFFFF is
  // the largest size a WORD holds and would show a narrowing or a signed reading.
  EXPECT_HR(S_OK, c3->AddDataUnitExtension(WM_SampleExtensionGUID_Timecode, 14, nullptr, 0));
  EXPECT_HR(S_OK, c3->AddDataUnitExtension(WM_SampleExtensionGUID_FileName, 0xFFFF, info, 3));

  EXPECT_HR(S_OK, c3->GetStreamNumber(&number));
  EXPECT_EQ(7, number);
  EXPECT_EQ(u"Video <main> & \"more\"",
            two_call<WORD>([&](WCHAR* b, WORD* n) { return c3->GetStreamName(b, n); }));
  EXPECT_EQ(u"Video", two_call<WORD>([&](WCHAR* b, WORD* n) { return c3->GetConnectionName(b, n); }));
  EXPECT_EQ(u"en-us", two_call<WORD>([&](WCHAR* b, WORD* n) { return c3->GetLanguage(b, n); }));
  DWORD v = 0;
  EXPECT_HR(S_OK, c3->GetBitrate(&v));
  EXPECT_EQ(1000000u, v);
  EXPECT_HR(S_OK, c3->GetBufferWindow(&v));
  EXPECT_EQ(3000u, v);
  WMT_TRANSPORT_TYPE t{};
  EXPECT_HR(S_OK, c3->GetTransportType(&t));
  EXPECT_EQ(WMT_Transport_Type_Reliable, t);

  WORD count = 0;
  EXPECT_HR(S_OK, c3->GetDataUnitExtensionCount(&count));
  ASSERT_EQ(2, count);
  GUID id{};
  WORD size = 0;
  DWORD cb = 0;
  // Indexes count from 0 in the order of adding, so 1 is the FileName extension. With a null
  // buffer the call gives the info length, turning `cb` from 0 into 3.
  EXPECT_HR(S_OK, c3->GetDataUnitExtension(1, &id, &size, nullptr, &cb));
  EXPECT_TRUE(id == WM_SampleExtensionGUID_FileName);
  EXPECT_EQ(0xFFFF, size);
  EXPECT_EQ(3u, cb);
  BYTE back[3] = {};
  // One byte less than the three stored. `cb` is set again before the next call because this test
  // does not pin down what a failed call leaves in it.
  cb = 2;
  EXPECT_HR(ASF_E_BUFFERTOOSMALL, c3->GetDataUnitExtension(1, &id, &size, back, &cb));
  cb = 3;
  EXPECT_HR(S_OK, c3->GetDataUnitExtension(1, &id, &size, back, &cb));
  EXPECT_EQ(0, memcmp(info, back, 3));
  // Two extensions make 0 and 1 the valid indexes, so 2 is the first one past the end.
  EXPECT_HR(E_INVALIDARG, c3->GetDataUnitExtension(2, &id, &size, nullptr, &cb));
  EXPECT_HR(S_OK, c3->RemoveAllDataUnitExtensions());
  EXPECT_HR(S_OK, c3->GetDataUnitExtensionCount(&count));
  EXPECT_EQ(0, count);

  CComPtr<IWMVideoMediaProps> vp;
  ASSERT_HR(S_OK, c->QueryInterface(IID_IWMVideoMediaProps, reinterpret_cast<void**>(&vp)));
  // Key frame spacing is counted in 100 ns units: 50000000 is five seconds.
  EXPECT_HR(S_OK, vp->SetMaxKeyFrameSpacing(50000000));
  EXPECT_HR(S_OK, vp->SetQuality(65));
  LONGLONG spacing = 0;
  EXPECT_HR(S_OK, vp->GetMaxKeyFrameSpacing(&spacing));
  EXPECT_EQ(50000000, spacing);
  EXPECT_HR(S_OK, vp->GetQuality(&v));
  EXPECT_EQ(65u, v);
}

TEST(WmStreamConfig, TwoCallNameContract) {
  CComPtr<IWMProfile> p = empty_profile();
  CComPtr<IWMStreamConfig> c;
  ASSERT_HR(S_OK, p->CreateNewStream(MEDIATYPE_Audio, &c));
  ASSERT_HR(S_OK, c->SetStreamName(u"Audio"));
  WORD n = 0;
  ASSERT_HR(S_OK, c->GetStreamName(nullptr, &n));
  EXPECT_EQ(6, n) << "length in characters with the terminator";
  WCHAR buf[8];
  for (auto& ch : buf) ch = u'#';
  // Five characters would hold "Audio" but not its terminator, the closest miss there is. The '#'
  // filling makes even a partial copy visible.
  n = 5;
  EXPECT_HR(ASF_E_BUFFERTOOSMALL, c->GetStreamName(buf, &n));
  EXPECT_EQ(u'#', buf[0]) << "nothing written into a short buffer";
  // The failed call has replaced 5 with the length needed, so a caller can allocate from the
  // failure itself without asking again.
  EXPECT_EQ(6, n);
  EXPECT_HR(E_POINTER, c->GetStreamName(buf, nullptr));
  EXPECT_HR(E_POINTER, c->SetStreamName(nullptr));
  // An empty name reads back as the terminator alone.
  ASSERT_HR(S_OK, c->SetConnectionName(u""));
  ASSERT_HR(S_OK, c->GetConnectionName(nullptr, &n));
  EXPECT_EQ(1, n);
}

TEST(WmStreamConfig, MediaTypeIsOneBlockWithTheSizeContract) {
  CComPtr<IWMProfile> p = empty_profile();
  CComPtr<IWMStreamConfig> c;
  ASSERT_HR(S_OK, p->CreateNewStream(MEDIATYPE_Audio, &c));
  CComPtr<IWMMediaProps> props;
  ASSERT_HR(S_OK, c->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(&props)));
  CComPtr<IWMVideoMediaProps> vp;
  EXPECT_HR(E_NOINTERFACE, c->QueryInterface(IID_IWMVideoMediaProps, reinterpret_cast<void**>(&vp)))
      << "video properties are for video streams";

  // The fields agree with one another: 2 channels of 16 bits make a block of 4 bytes, and 44100
  // blocks a second make 176400 bytes. lSampleSize below is that same block.
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = 44100;
  wfx.nAvgBytesPerSec = 176400;
  wfx.nBlockAlign = 4;
  wfx.wBitsPerSample = 16;
  WM_MEDIA_TYPE mt{};
  mt.majortype = MEDIATYPE_Audio;
  mt.subtype = MEDIASUBTYPE_PCM;
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = 4;
  mt.formattype = FORMAT_WaveFormatEx;
  mt.cbFormat = sizeof wfx;
  mt.pbFormat = reinterpret_cast<BYTE*>(&wfx);
  ASSERT_HR(S_OK, props->SetMediaType(&mt));
  wfx.nChannels = 1;  // the configuration keeps its own copy

  DWORD cb = 0;
  ASSERT_HR(S_OK, props->GetMediaType(nullptr, &cb));
  ASSERT_EQ(sizeof(WM_MEDIA_TYPE) + sizeof(WAVEFORMATEX), cb);
  // Eight spare bytes follow the reported size, and all start as 0xAB, so a write into a refused
  // block or beyond the end of an accepted one can be seen.
  std::vector<BYTE> block(cb + 8, 0xAB);
  DWORD small = cb - 1;
  EXPECT_HR(ASF_E_BUFFERTOOSMALL, props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(block.data()), &small));
  for (BYTE b : block) ASSERT_EQ(0xAB, b) << "a short block is left untouched";
  // Unlike GetStreamName, this call leaves the caller's size alone when the block is too short;
  // the size needed comes from the null query.
  EXPECT_EQ(cb - 1, small);

  // The size goes in as the room available, here `cb` + 8, and comes back as the bytes used.
  DWORD big = DWORD(block.size());
  ASSERT_HR(S_OK, props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(block.data()), &big));
  EXPECT_EQ(cb, big);
  // `got` looks into `block` and its pbFormat is an absolute address inside it, so both hold only
  // while the vector is neither resized nor destroyed. A byte copy of the block would still point
  // at this one.
  const auto* got = reinterpret_cast<const WM_MEDIA_TYPE*>(block.data());
  EXPECT_TRUE(got->majortype == MEDIATYPE_Audio);
  EXPECT_TRUE(got->subtype == MEDIASUBTYPE_PCM);
  EXPECT_TRUE(got->formattype == FORMAT_WaveFormatEx);
  EXPECT_TRUE(got->bFixedSizeSamples);
  EXPECT_EQ(4u, got->lSampleSize);
  EXPECT_EQ(nullptr, got->pUnk);
  EXPECT_EQ(sizeof(WAVEFORMATEX), got->cbFormat);
  EXPECT_EQ(block.data() + sizeof(WM_MEDIA_TYPE), got->pbFormat) << "the format points into the block";
  EXPECT_EQ(2, reinterpret_cast<const WAVEFORMATEX*>(got->pbFormat)->nChannels);
  EXPECT_EQ(0xAB, block[cb]) << "nothing written past the size";

  EXPECT_HR(E_POINTER, props->GetMediaType(nullptr, nullptr));
  EXPECT_HR(E_POINTER, props->SetMediaType(nullptr));
  // cbFormat still holds the size of the WAVEFORMATEX, so size and pointer now contradict each
  // other.
  mt.pbFormat = nullptr;
  EXPECT_HR(E_INVALIDARG, props->SetMediaType(&mt)) << "a format size without a format";
}

// One property to store. `what` is also the property's name, so it must be unique: a repeated name
// would replace the earlier value and leave the vault's count below `stored`.
struct VaultCase {
  const char* what;
  WMT_ATTR_DATATYPE type;
  std::vector<BYTE> value;
  bool valid;
};

TEST(WmStreamConfig, VaultValuesReadBackWithTheirTypes) {
  CComPtr<IWMProfile> p = empty_profile();
  CComPtr<IWMStreamConfig> c;
  ASSERT_HR(S_OK, p->CreateNewStream(MEDIATYPE_Video, &c));
  CComPtr<IWMPropertyVault> vault;
  ASSERT_HR(S_OK, c->QueryInterface(IID_IWMPropertyVault, reinterpret_cast<void**>(&vault)));

  // "dword" has to stay the first row, because the lookup by index 0 further down expects it.
  const VaultCase cases[] = {
      {"dword", WMT_TYPE_DWORD, {1, 2, 3, 4}, true},
      {"bool", WMT_TYPE_BOOL, {1, 0, 0, 0}, true},
      {"word", WMT_TYPE_WORD, {4, 0}, true},
      {"qword", WMT_TYPE_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}, true},
      {"guid", WMT_TYPE_GUID, std::vector<BYTE>(16, 7), true},
      {"string", WMT_TYPE_STRING, {'a', 0, 0, 0}, true},
      {"binary", WMT_TYPE_BINARY, {9, 8, 7}, true},
      {"empty binary", WMT_TYPE_BINARY, {}, true},
      {"short dword", WMT_TYPE_DWORD, {1, 2}, false},
      {"long word", WMT_TYPE_WORD, {1, 2, 3, 4}, false},
      {"odd string", WMT_TYPE_STRING, {'a', 0, 0}, false},
      {"unknown type", WMT_ATTR_DATATYPE(99), {1, 2, 3, 4}, false},
  };
  // Counts the accepted rows, 8 of the 12; refused ones must leave no entry behind, or the vault's
  // own count would be higher.
  DWORD stored = 0;
  for (const VaultCase& k : cases) {
    std::u16string name(k.what, k.what + strlen(k.what));
    // An empty value is handed over as a null pointer with size 0, which the vault has to accept
    // for binary data.
    BYTE* data = const_cast<BYTE*>(k.value.empty() ? nullptr : k.value.data());
    HRESULT hr = vault->SetProperty(name.c_str(), k.type, data, DWORD(k.value.size()));
    if (!k.valid) {
      EXPECT_HR(E_INVALIDARG, hr) << k.what;
      continue;
    }
    ASSERT_HR(S_OK, hr) << k.what;
    ++stored;
    WMT_ATTR_DATATYPE type{};
    DWORD cb = 0;
    ASSERT_HR(S_OK, vault->GetPropertyByName(name.c_str(), &type, nullptr, &cb)) << k.what;
    EXPECT_EQ(k.type, type) << k.what;
    ASSERT_EQ(k.value.size(), cb) << k.what;
    // The extra byte keeps back.data() usable as a real buffer when the value is empty. With a
    // null pointer the call would be a size query again.
    std::vector<BYTE> back(cb + 1, 0xEE);
    // With nothing stored no buffer is too small, and `cb` - 1 would wrap round to the largest
    // DWORD.
    if (cb) {
      DWORD small = cb - 1;
      EXPECT_HR(ASF_E_BUFFERTOOSMALL, vault->GetPropertyByName(name.c_str(), &type, back.data(), &small)) << k.what;
      EXPECT_EQ(0xEE, back[0]) << k.what;
    }
    // `cb` still holds the full size, since the refused call above was given its own variable.
    ASSERT_HR(S_OK, vault->GetPropertyByName(name.c_str(), &type, back.data(), &cb)) << k.what;
    EXPECT_EQ(k.value, std::vector<BYTE>(back.begin(), back.begin() + cb)) << k.what;
  }
  DWORD count = 0;
  ASSERT_HR(S_OK, vault->GetPropertyCount(&count));
  EXPECT_EQ(stored, count);

  // A second set replaces the value in place; the index order stays.
  DWORD five = 5;
  ASSERT_HR(S_OK, vault->SetProperty(u"dword", WMT_TYPE_DWORD, reinterpret_cast<BYTE*>(&five), 4));
  ASSERT_HR(S_OK, vault->GetPropertyCount(&count));
  EXPECT_EQ(stored, count);
  WCHAR name[16];
  // Both sizes go in as capacities: 16 characters leave room for "dword" and its terminator, 4
  // bytes for the value.
  DWORD cch = 16, cb = 4;
  WMT_ATTR_DATATYPE type{};
  DWORD value = 0;
  ASSERT_HR(S_OK, vault->GetPropertyByIndex(0, name, &cch, &type, reinterpret_cast<BYTE*>(&value), &cb));
  EXPECT_EQ(std::u16string(u"dword"), std::u16string(name));
  EXPECT_EQ(5u, value);
  // Valid indexes end at `count` - 1.
  EXPECT_HR(E_INVALIDARG, vault->GetPropertyByIndex(count, name, &cch, &type, nullptr, &cb));

  WMT_ATTR_DATATYPE t{};
  DWORD sz = 0;
  EXPECT_HR(ASF_E_NOTFOUND, vault->GetPropertyByName(u"absent", &t, nullptr, &sz));

  // Copy into another configuration's vault, then clear this one.
  CComPtr<IWMStreamConfig> other;
  ASSERT_HR(S_OK, p->CreateNewStream(MEDIATYPE_Video, &other));
  CComPtr<IWMPropertyVault> other_vault;
  ASSERT_HR(S_OK, other->QueryInterface(IID_IWMPropertyVault, reinterpret_cast<void**>(&other_vault)));
  ASSERT_HR(S_OK, other_vault->CopyPropertiesFrom(vault));
  ASSERT_HR(S_OK, other_vault->GetPropertyCount(&count));
  EXPECT_EQ(stored, count);
  sz = 16;
  BYTE g[16];
  ASSERT_HR(S_OK, other_vault->GetPropertyByName(u"guid", &t, g, &sz));
  EXPECT_EQ(WMT_TYPE_GUID, t);
  // The last of the sixteen bytes, all stored as 7, shows that the copy carried the value in full.
  EXPECT_EQ(7, g[15]);
  ASSERT_HR(S_OK, vault->Clear());
  ASSERT_HR(S_OK, vault->GetPropertyCount(&count));
  EXPECT_EQ(0u, count);
}

}  // namespace
