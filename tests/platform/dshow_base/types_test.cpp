// Records that are file formats, GUID values, media types and samples.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "dvdmedia.h"
#include "ks.h"
#include "ksmedia.h"
#include "mpegtype.h"
#include "streams.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"

// Stored layouts.
static_assert(sizeof(WAVEFORMATEX) == 18);
// The record is packed: six fields take 2+2+4+4+2+2 = 16 bytes, then cbSize ends it at 18. Natural
// alignment would pad it to 20 and shift whatever follows.
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16);
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40);
// The 18-byte base is followed by a 2-byte union and a 4-byte channel mask, so SubFormat starts at
// 24 and its 16 bytes end the record at 40.
static_assert(offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24);
static_assert(sizeof(BITMAPINFOHEADER) == 40);
// This holds only with packing, as the 4-byte size field directly follows the 2-byte type:
// 2+4+2+2+4 = 14.
static_assert(sizeof(BITMAPFILEHEADER) == 14);
static_assert(sizeof(RGBQUAD) == 4);
static_assert(sizeof(VIDEOINFOHEADER) == 88);
// Two 16-byte rectangles and two 4-byte fields come first, which puts the 8-byte frame time at 40
// without padding.
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40);
static_assert(sizeof(VIDEOINFOHEADER2) == 112);
// The first 48 bytes match VIDEOINFOHEADER; the interlace and copy-protection flags then take 48
// to 55.
static_assert(offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX) == 56);
static_assert(offsetof(MPEG2VIDEOINFO, cbSequenceHeader) == 116);
// The sequence header bytes follow the 88-byte video header, a 4-byte time code and a 4-byte
// length: 88+4+4 = 96.
static_assert(offsetof(MPEG1VIDEOINFO, bSequenceHeader) == 96);
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30);
// This size depends on 8-byte pointers: the two pointers and the padding they force bring the
// record to 64 bytes.
static_assert(sizeof(AM_SAMPLE2_PROPERTIES) == 64);
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16);
static_assert(sizeof(REFERENCE_TIME) == 8);

// FOURCC subtypes and standard values.
static_assert(MEDIATYPE_Video == velk::guid_from_string("73646976-0000-0010-8000-00AA00389B71"));
static_assert(MEDIATYPE_Audio == velk::guid_from_string("73647561-0000-0010-8000-00AA00389B71"));
// A FOURCC subtype holds its four characters in Data1, lowest byte first: 'Y' 59, 'U' 55, 'Y' 59,
// '2' 32 read as 0x32595559. The other fields are the common base GUID.
static_assert(MEDIASUBTYPE_YUY2 == velk::guid_from_string("32595559-0000-0010-8000-00AA00389B71"));
static_assert(MEDIASUBTYPE_NV12 == velk::guid_from_string("3231564E-0000-0010-8000-00AA00389B71"));
static_assert(MEDIASUBTYPE_HEVC == velk::guid_from_string("43564548-0000-0010-8000-00AA00389B71"));
static_assert(MEDIASUBTYPE_H264_FOURCC == velk::guid_from_string("34363248-0000-0010-8000-00AA00389B71"));
static_assert(MEDIASUBTYPE_AVC1 == velk::guid_from_string("31435641-0000-0010-8000-00AA00389B71"));
// H.264 has a GUID of its own besides the FOURCC form above, so a comparison with one doesn't
// cover the other.
static_assert(MEDIASUBTYPE_H264 == velk::guid_from_string("8D2D71CB-243F-45E3-B2D8-5FD7967EC09B"));
static_assert(MEDIASUBTYPE_PCM == KSDATAFORMAT_SUBTYPE_PCM);
static_assert(MEDIASUBTYPE_RAW_AAC1.Data1 == WAVE_FORMAT_RAW_AAC1);
static_assert(FORMAT_VideoInfo == KSDATAFORMAT_SPECIFIER_VIDEOINFO);
static_assert(AM_KSCATEGORY_CROSSBAR == KSCATEGORY_CROSSBAR);
static_assert(IID_IAMVideoProcAmp == PROPSETID_VIDCAP_VIDEOPROCAMP);
// The literal doesn't fit a signed 32-bit value and is unsigned, hence the cast to HRESULT.
static_assert(VFW_E_NOT_CONNECTED == (HRESULT)0x80040209);
static_assert(VFW_E_TYPE_NOT_ACCEPTED == (HRESULT)0x8004022A);
static_assert(VFW_E_WRONG_STATE == (HRESULT)0x80040227);
// The top bit is clear in this code and the next, so SUCCEEDED accepts them; a caller that cares
// must compare the exact value.
static_assert(VFW_S_STATE_INTERMEDIATE == (HRESULT)0x00040237);
static_assert(VFW_S_NO_MORE_ITEMS == (HRESULT)0x00040103);
static_assert(MERIT_PREFERRED == 0x800000 && MERIT_DO_NOT_USE == 0x200000);

TEST(DsTypes, InterfacesAreTiedToTheirIids) {
  EXPECT_EQ(__uuidof(IBaseFilter), IID_IBaseFilter);
  EXPECT_EQ(__uuidof(IMemInputPin), IID_IMemInputPin);
  EXPECT_EQ(__uuidof(IMediaSample2), IID_IMediaSample2);
  EXPECT_EQ(__uuidof(IAsyncReader), IID_IAsyncReader);
  // This ties one IID to its literal value; the lines above only show that __uuidof and the IID
  // constants agree.
  EXPECT_EQ(IID_IPin, velk::guid_from_string("56A86891-0AD4-11CE-B03A-0020AF0BA770"));
}

TEST(DsTypes, MediaTypeOwnsACopyOfItsFormat) {
  VIDEOINFOHEADER vih{};
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = 320;
  vih.bmiHeader.biHeight = 240;
  CMediaType a(&MEDIATYPE_Video);
  a.SetSubtype(&MEDIASUBTYPE_YUY2);
  a.SetFormatType(&FORMAT_VideoInfo);
  // SetFormat returns the new block, or null when it can't be allocated, so a failure has to stop
  // the test before the block is read.
  ASSERT_TRUE(a.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof vih));

  CMediaType b(a);
  EXPECT_TRUE(a == b);
  // Equality compares the content of the format blocks, while the pointers must differ: a shared
  // block would be freed twice.
  EXPECT_NE(a.Format(), b.Format());
  // Writing through b must leave a alone, so the types become unequal and a still reads 320.
  reinterpret_cast<VIDEOINFOHEADER*>(b.Format())->bmiHeader.biWidth = 640;
  EXPECT_FALSE(a == b);
  EXPECT_EQ(HEADER(a.Format())->biWidth, 320);

  // The task-memory copies that cross interfaces.
  AM_MEDIA_TYPE* p = CreateMediaType(&a);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->cbFormat, sizeof vih);
  // The structure and its format block are separate allocations, and DeleteMediaType has to free
  // both.
  EXPECT_NE(p->pbFormat, a.pbFormat);
  EXPECT_EQ(memcmp(p->pbFormat, &vih, sizeof vih), 0);
  AM_MEDIA_TYPE copy{};
  ASSERT_EQ(CopyMediaType(&copy, p), S_OK);
  // The source goes away before the copy is read, which shows that copy doesn't lean on p's format
  // block.
  DeleteMediaType(p);
  // The temporary CMediaType takes and frees its own copy of the block, so copy still has to be
  // freed afterwards.
  EXPECT_TRUE(CMediaType(copy) == a);
  // The structure itself is on the stack, so only its block is freed; the cleared pointer and
  // length keep a second free harmless.
  FreeMediaType(copy);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_EQ(copy.cbFormat, 0u);

  b = a;
  EXPECT_TRUE(a == b);
  b.ResetFormatBuffer();
  EXPECT_EQ(b.FormatLength(), 0u);
  EXPECT_EQ(CopyMediaType(nullptr, &a), E_POINTER);
}

TEST(DsTypes, PartialTypesMatchOnTheFieldsTheySet) {
  CMediaType full(&MEDIATYPE_Audio);
  full.SetSubtype(&MEDIASUBTYPE_PCM);
  full.SetFormatType(&FORMAT_WaveFormatEx);
  // The derived fields agree with each other: 2 channels of 16 bits make a 4-byte block, and 48000
  // blocks a second make 192000 bytes.
  WAVEFORMATEX wfx{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
  full.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof wfx);
  EXPECT_FALSE(full.IsPartiallySpecified());

  // GUID_NULL works as a wildcard on either field. The fifth row fails on the major type alone,
  // the sixth on the subtype alone.
  struct Case {
    const GUID* major;
    const GUID* sub;
    bool match;
  } cases[] = {
      {&GUID_NULL, &GUID_NULL, true},
      {&MEDIATYPE_Audio, &GUID_NULL, true},
      {&GUID_NULL, &MEDIASUBTYPE_PCM, true},
      {&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM, true},
      {&MEDIATYPE_Video, &GUID_NULL, false},
      {&MEDIATYPE_Audio, &MEDIASUBTYPE_IEEE_FLOAT, false},
  };
  for (const Case& c : cases) {
    CMediaType partial;
    partial.SetType(c.major);
    partial.SetSubtype(c.sub);
    // No format type is ever set on partial, so it counts as partially specified even in the row
    // that gives both GUIDs.
    EXPECT_TRUE(partial.IsPartiallySpecified());
    // MatchesPartial returns a BOOL, so it is reduced to a bool before the comparison.
    EXPECT_EQ(full.MatchesPartial(&partial) != FALSE, c.match);
  }
  // A partial type with a format block matches only that block.
  CMediaType withFormat(full);
  // Going from two channels to one changes only bytes inside the block; GUIDs and length still
  // agree, so the mismatch must come from comparing the content.
  reinterpret_cast<WAVEFORMATEX*>(withFormat.Format())->nChannels = 1;
  EXPECT_FALSE(full.MatchesPartial(&withFormat));
  EXPECT_TRUE(full.MatchesPartial(&full));

  AM_MEDIA_TYPE mt{};
  // TRUE asks for the format block to be filled in as well. The sample size of 4 is the block
  // alignment from wfx; full never had one set, yet the two types compare equal.
  ASSERT_EQ(CreateAudioMediaType(&wfx, &mt, TRUE), S_OK);
  EXPECT_TRUE(CMediaType(mt) == full);
  EXPECT_EQ(mt.lSampleSize, 4u);
  FreeMediaType(mt);
}

namespace {

// A committed one-buffer allocator for sample tests.
struct OneSample {
  CComPtr<IMemAllocator> alloc;
  CComPtr<IMediaSample> sample;
  OneSample() {
    EXPECT_EQ(CreateMemoryAllocator(&alloc), S_OK);
    // One buffer of 100 bytes, alignment 1, no prefix. The sample tests below rely on the 100 as
    // their size limit.
    ALLOCATOR_PROPERTIES req{1, 100, 1, 0}, act{};
    EXPECT_EQ(alloc->SetProperties(&req, &act), S_OK);
    // The order is fixed: the properties are set before the commit, and GetBuffer hands out
    // samples only from a committed allocator.
    EXPECT_EQ(alloc->Commit(), S_OK);
    EXPECT_EQ(alloc->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  }
  ~OneSample() {
    // The sample goes back first, so that no buffer is outstanding when the allocator is
    // decommitted. Release also clears the pointer, so the member's destructor doesn't release it
    // again.
    sample.Release();
    alloc->Decommit();
  }
};

}  // namespace

TEST(DsTypes, SampleTimesFollowWhatWasSet) {
  OneSample s;
  REFERENCE_TIME t0 = -1, t1 = -1;
  EXPECT_EQ(s.sample->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);
  REFERENCE_TIME start = 1000, stop = 2000;
  // With only a start given, GetTime still succeeds but reports a stop one unit later, 1000 + 1 =
  // 1001, and flags it through the return code.
  s.sample->SetTime(&start, nullptr);
  EXPECT_EQ(s.sample->GetTime(&t0, &t1), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(t0, 1000);
  EXPECT_EQ(t1, 1001);
  s.sample->SetTime(&start, &stop);
  EXPECT_EQ(s.sample->GetTime(&t0, &t1), S_OK);
  EXPECT_EQ(t1, 2000);
  // A null start clears both times, which brings back the error of a fresh sample.
  s.sample->SetTime(nullptr, nullptr);
  EXPECT_EQ(s.sample->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);

  // Media times are kept apart from the stream times set above, so they're still unset here.
  EXPECT_EQ(s.sample->GetMediaTime(&t0, &t1), VFW_E_MEDIA_TIME_NOT_SET);
  LONGLONG m0 = 5, m1 = 9;
  EXPECT_EQ(s.sample->SetMediaTime(&m0, &m1), S_OK);
  EXPECT_EQ(s.sample->GetMediaTime(&t0, &t1), S_OK);
  EXPECT_EQ(t0, 5);
  EXPECT_EQ(t1, 9);

  EXPECT_EQ(s.sample->GetSize(), 100);
  // The valid length runs up to the 100-byte buffer size inclusive; one byte more and a negative
  // length are both refused.
  EXPECT_EQ(s.sample->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s.sample->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s.sample->SetActualDataLength(100), S_OK);
}

TEST(DsTypes, SamplePropertiesRoundTrip) {
  OneSample s;
  CComPtr<IMediaSample2> s2;
  ASSERT_EQ(s.sample->QueryInterface(IID_PPV_ARGS(&s2)), S_OK);

  CMediaType mt(&MEDIATYPE_Video);
  AM_SAMPLE2_PROPERTIES in{};
  in.cbData = sizeof in;
  in.dwTypeSpecificFlags = 0x30;
  // The two VALID flags are what make tStart and tStop count, and TYPECHANGED goes with the
  // attached media type.
  in.dwSampleFlags = AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_TYPECHANGED |
                     AM_SAMPLE_DATADISCONTINUITY;
  in.lActual = 42;
  in.tStart = 10;
  in.tStop = 20;
  in.dwStreamId = AM_STREAM_CONTROL;
  in.pMediaType = &mt;
  ASSERT_EQ(s2->SetProperties(sizeof in, reinterpret_cast<BYTE*>(&in)), S_OK);

  AM_SAMPLE2_PROPERTIES out{};
  ASSERT_EQ(s2->GetProperties(sizeof out, reinterpret_cast<BYTE*>(&out)), S_OK);
  EXPECT_EQ(out.cbData, sizeof out);
  EXPECT_EQ(out.dwSampleFlags, in.dwSampleFlags);
  EXPECT_EQ(out.dwTypeSpecificFlags, 0x30u);
  EXPECT_EQ(out.lActual, 42);
  EXPECT_EQ(out.tStart, 10);
  EXPECT_EQ(out.tStop, 20);
  EXPECT_EQ(out.dwStreamId, (DWORD)AM_STREAM_CONTROL);
  ASSERT_NE(out.pMediaType, nullptr);
  EXPECT_TRUE(CMediaType(*out.pMediaType) == mt);
  // The input left the buffer fields at zero, yet the size is still the allocator's 100: a zero
  // there doesn't replace the buffer.
  EXPECT_EQ(out.cbBuffer, 100);
  EXPECT_EQ(s.sample->IsSyncPoint(), S_OK);
  EXPECT_EQ(s.sample->IsDiscontinuity(), S_OK);
  EXPECT_EQ(s.sample->IsPreroll(), S_FALSE);
  AM_MEDIA_TYPE* got = nullptr;
  ASSERT_EQ(s.sample->GetMediaType(&got), S_OK);
  // GetMediaType hands out a copy that the caller must delete, whereas out.pMediaType is only read
  // here and never freed.
  DeleteMediaType(got);

  // A record too short for the flags is refused; one without the media
  // type field keeps the type.
  EXPECT_EQ(s2->SetProperties(4, reinterpret_cast<BYTE*>(&in)), E_INVALIDARG);
  // The length check also applies on this path: 1000 bytes exceed the 100-byte buffer.
  in.lActual = 1000;
  EXPECT_EQ(s2->SetProperties(sizeof in, reinterpret_cast<BYTE*>(&in)), VFW_E_BUFFER_OVERFLOW);
  // A request for zero bytes copies nothing, so a null destination is accepted; with a real size
  // it's an error.
  EXPECT_EQ(s2->GetProperties(0, nullptr), S_OK);
  EXPECT_EQ(s2->GetProperties(sizeof out, nullptr), E_POINTER);
}

TEST(DsTypes, NullArgumentsGiveEPointer) {
  CComPtr<IBaseFilter> filter(velk::dstest::CollectingSink::Create());
  CComPtr<IPin> pin;
  ASSERT_EQ(filter->FindPin(u"Input", &pin), S_OK);
  CComPtr<IMemInputPin> mem;
  ASSERT_EQ(pin->QueryInterface(IID_PPV_ARGS(&mem)), S_OK);
  CComPtr<IPin> none;
  EXPECT_EQ(filter->FindPin(u"Nope", &none), VFW_E_NOT_FOUND);
  EXPECT_EQ(none.p, nullptr);

  // The calls run in list order, and the loop prints the index of a wrong result: 3 is FindPin
  // without a name, 7 is Connect.
  const HRESULT results[] = {
      filter->GetState(0, nullptr),
      filter->GetSyncSource(nullptr),
      filter->EnumPins(nullptr),
      filter->FindPin(nullptr, &none),
      filter->FindPin(u"Input", nullptr),
      filter->QueryFilterInfo(nullptr),
      filter->GetClassID(nullptr),
      pin->Connect(nullptr, nullptr),
      pin->ReceiveConnection(nullptr, nullptr),
      pin->ConnectedTo(nullptr),
      pin->ConnectionMediaType(nullptr),
      pin->QueryPinInfo(nullptr),
      pin->QueryDirection(nullptr),
      pin->QueryId(nullptr),
      pin->QueryAccept(nullptr),
      pin->EnumMediaTypes(nullptr),
      mem->GetAllocator(nullptr),
      mem->NotifyAllocator(nullptr, FALSE),
      mem->Receive(nullptr),
      mem->ReceiveMultiple(nullptr, 1, nullptr),
  };
  for (size_t i = 0; i < sizeof results / sizeof results[0]; i++) EXPECT_EQ(results[i], E_POINTER) << i;

  CComPtr<IEnumPins> pins;
  ASSERT_EQ(filter->EnumPins(&pins), S_OK);
  IPin* two[2];
  // A null count is allowed only when one item is asked for, since a caller of two couldn't tell
  // how many entries were filled.
  EXPECT_EQ(pins->Next(2, two, nullptr), E_INVALIDARG);
  EXPECT_EQ(pins->Next(1, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(pins->Clone(nullptr), E_POINTER);
}
