// The VMRs' video accelerator stand-in, driven as an MPEG-2 decoder drives
// it: a DXVA connection from a pin with IAMVideoAcceleratorNotify, the
// configuration probe and lock, pictures written into the surfaces and
// shown with DisplayFrame, device loss and the renegotiation after it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "digest.h"
#include "dvdmedia.h"
#include "dxva.h"
#include "evr.h"
#include "graph_runner.h"
#include "renderer_settings.h"
#include "streams.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "velk_renderprobe.h"
#include "videoacc.h"

namespace {

namespace vt = velk::dstest;

constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
// With this width the line and the surface's stride differ, so a copy that ignored the stride
// would misplace the rows after the first.
constexpr LONG kWidth = 40, kHeight = 32;  // a line of 80 bytes, surfaces of stride 96
constexpr LONG kLine = kWidth * 2;
// In units of 100 ns: 40 ms, or 25 frames a second.
constexpr REFERENCE_TIME kFrame = 400000;

// Builds a connection type whose subtype is the DXVA mode itself. The defaults make a type the
// accelerating VMR takes; a test changes one argument to see that property refused.
CMediaType DxvaType(const GUID& mode, LONG width = kWidth, LONG height = kHeight, DWORD compression = kYuy2,
                    WORD bits = 16, const GUID& format = FORMAT_VideoInfo2) {
  CMediaType mt = vt::MakeType(MEDIATYPE_Video, mode);
  VIDEOINFOHEADER2 v{};
  v.rcSource = v.rcTarget = RECT{0, 0, width, height};
  v.AvgTimePerFrame = kFrame;
  v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  v.bmiHeader.biWidth = width;
  v.bmiHeader.biHeight = height;
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = bits;
  v.bmiHeader.biCompression = compression;
  v.bmiHeader.biSizeImage = DWORD(width * height * 2);
  mt.SetFormatType(&format);
  // For FORMAT_VideoInfo the block is cut to the size of the smaller header, so that its length
  // agrees with the format GUID.
  mt.SetFormat(reinterpret_cast<BYTE*>(&v), format == FORMAT_VideoInfo2 ? sizeof v : sizeof(VIDEOINFOHEADER));
  // The samples carry no picture, only times. Four bytes is also the buffer size the decoder's pin
  // sets in DecideBufferSize and the one Display checks.
  mt.SetSampleSize(4);
  return mt;
}

// How the test decoder's IAMVideoAcceleratorNotify answers.
struct PeerScript {
  // When false, QueryInterface on the pin denies the interface although the class still implements
  // it.
  bool notify = true;
  // A failure is returned after the call is logged, so the call still counts among those made.
  HRESULT surfaces_hr = S_OK;
  // The range offered to the renderer, which picks the number and reports it through
  // SetUncompSurfacesInfo; 5 to 8 leads to 8.
  DWORD min = 5, max = 8;
  DWORD fourcc = kYuy2;
  // The size reported, not the size allocated: 16 bytes of GUID and two more. A report of 17 is
  // refused.
  DWORD create_size = 18;
  // Puts DXVA_ModeMPEG2_A in the creation data, so it only makes a mismatch when the connection
  // uses another mode.
  bool wrong_guid = false;
};

// The output side of an MPEG-2 decoder that accelerates: offers one DXVA
// type and records what the renderer asks of it.
class TestDecoder : public CBaseFilter {
 public:
  // The pin has no lifetime of its own: the base class passes its references on to the filter,
  // which deletes it in its destructor. It uses the filter's lock as well.
  class Out : public CBaseOutputPin, public IAMVideoAcceleratorNotify {
   public:
    Out(TestDecoder* f, HRESULT* phr) : CBaseOutputPin(NAME("DXVA out"), f, &f->m_lock, phr, u"Out"), m_f(f) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
      if (riid == IID_IAMVideoAcceleratorNotify && m_f->m_script.notify)
        return GetInterface(static_cast<IAMVideoAcceleratorNotify*>(this), ppv);
      return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
    }
    // Takes any video subtype, so a refused connection in these tests is the renderer's decision
    // and not this pin's.
    HRESULT CheckMediaType(const CMediaType* pmt) override {
      return *pmt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int i, CMediaType* pmt) override {
      if (i != 0) return VFW_S_NO_MORE_ITEMS;
      *pmt = m_f->m_type;
      return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES*) override {
      // Two buffers of 4 bytes, whatever the renderer asked for. With so few, a sample that is not
      // released soon makes GetDeliveryBuffer wait.
      ALLOCATOR_PROPERTIES want{2, 4, 1, 0}, got{};
      return alloc->SetProperties(&want, &got);
    }

    // Asks the renderer's formats first, as a decoder does while the
    // renderer is still connecting.
    STDMETHODIMP GetUncompSurfacesInfo(const GUID* guid, LPAMVAUncompBufferInfo info) override {
      DWORD formats = 0;
      // The base class stores the peer pin before it calls ReceiveConnection, so GetConnected
      // already answers in the middle of the connection. If the interface is not there, the log
      // shows formats=0.
      CComQIPtr<IAMVideoAccelerator> acc(GetConnected());
      // Without an array the call only gives the count. The "formats=1" in the log thus shows that
      // the renderer can be called back while it waits for this very method.
      if (acc) acc->GetUncompFormatsSupported(guid, &formats, nullptr);
      m_f->Log("surfaces formats=" + std::to_string(formats));
      const PeerScript& s = m_f->m_script;
      // Leaves before info is touched; the renderer has to go by the result alone.
      if (FAILED(s.surfaces_hr)) return s.surfaces_hr;
      info->dwMinNumSurfaces = s.min;
      info->dwMaxNumSurfaces = s.max;
      info->ddUncompPixelFormat = DDPIXELFORMAT{sizeof(DDPIXELFORMAT), DDPF_FOURCC, s.fourcc, 16, 0, 0, 0, 0};
      return S_OK;
    }
    STDMETHODIMP SetUncompSurfacesInfo(DWORD n) override {
      m_f->Log("set=" + std::to_string(n));
      return S_OK;
    }
    STDMETHODIMP GetCreateVideoAcceleratorData(const GUID* guid, LPDWORD size, LPVOID* data) override {
      m_f->Log("create");
      const PeerScript& s = m_f->m_script;
      // The block passes to the caller, who frees it with CoTaskMemFree. It is 64 bytes whatever
      // size is reported, so a script with a short size changes the report and not the memory.
      BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(64));
      if (!block) return E_OUTOFMEMORY;
      // Clearing matters to the tests: byte 17 lies within the reported 18 bytes and is expected
      // to read 0.
      memset(block, 0, 64);
      // The data starts with the mode's GUID in bytes 0 to 15, which the renderer compares with
      // the connection's mode. Byte 16 is a mark the tests find again in the probe's copy.
      const GUID& g = s.wrong_guid ? DXVA_ModeMPEG2_A : *guid;
      memcpy(block, &g, sizeof g);
      block[16] = 0x0C;
      *data = block;
      *size = s.create_size;
      return S_OK;
    }

   private:
    // A plain pointer: the filter owns the pin and outlives it, and a counted reference back would
    // keep both alive for good.
    TestDecoder* m_f;
  };

  // The object starts with a reference count of zero. The CComPtr it is assigned to takes the
  // first reference, and the last Release deletes it.
  static TestDecoder* Create(const CMediaType& type, const PeerScript& script) {
    return new TestDecoder(type, script);
  }
  ~TestDecoder() override { delete m_pin; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
  Out* Output() { return m_pin; }
  // Hands out a copy made under the mutex, so a test can compare the list while another thread may
  // still be logging.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

 private:
  // The base class gets the address of m_lock before that member is constructed and merely keeps
  // it. The type and script are set before the pin is made in the body.
  TestDecoder(const CMediaType& type, const PeerScript& script)
      : CBaseFilter(NAME("Test decoder"), nullptr, &m_lock, GUID_NULL), m_type(type), m_script(script) {
    HRESULT hr = S_OK;
    m_pin = new Out(this, &hr);
  }
  void Log(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
  }
  CCritSec m_lock;
  CMediaType m_type;
  PeerScript m_script;
  Out* m_pin = nullptr;
  std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

// One of the decoder's pictures: a ramp that differs per seed.
std::vector<BYTE> Picture(BYTE seed, LONG width = kWidth, LONG height = kHeight) {
  std::vector<BYTE> p(size_t(width) * 2 * height);
  for (size_t i = 0; i < p.size(); ++i) p[i] = BYTE(seed + i * 7 + i / (width * 2));
  return p;
}

std::vector<BYTE> Black(LONG width = kWidth, LONG height = kHeight) {
  std::vector<BYTE> p(size_t(width) * 2 * height);
  // YUY2 alternates luma and chroma: even bytes are luma at 16, black in video range, and odd
  // bytes are chroma at 128, no colour. All bytes zero would not be black.
  for (size_t i = 0; i < p.size(); ++i) p[i] = i % 2 ? 0x80 : 0x10;
  return p;
}

// The tests use the helpers in one order: Settings before the renderer is made, then Connect,
// Configure, Run, and Write and Display for the pictures. Connect fills the members below and Drop
// empties them.
class AcceleratorTest : public velkvideotest::RendererSettingsTest {
 protected:
  // A failed creation is recorded but does not end the test; the caller gets a null pointer and
  // has to check it.
  static CComPtr<IBaseFilter> Make(REFCLSID clsid) {
    CComPtr<IBaseFilter> f;
    EXPECT_HR(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&f)));
    return f;
  }

  // A test decoder offering `mt` connected to a new VMR-9 in the graph.
  HRESULT Connect(const CMediaType& mt, const PeerScript& script = PeerScript()) {
    // Lets a test connect case after case: the previous pair leaves the graph before a new one
    // enters.
    Drop();
    decoder = TestDecoder::Create(mt, script);
    vmr = Make(CLSID_VideoMixingRenderer9);
    if (!vmr) return E_FAIL;
    runner.Add(decoder, u"decoder");
    runner.Add(vmr, u"vmr");
    in = vt::FindFreePin(vmr, PINDIR_INPUT);
    // Given a complete type, the connection is tried with that one alone, so the result is the
    // renderer's answer to it.
    HRESULT hr = runner.graph()->ConnectDirect(decoder->Output(), in, &mt);
    // Fetched even when the connection failed, since tests go on to check that the refused pin
    // holds no accelerator state. Without the setting it stays null.
    acc = CComQIPtr<IAMVideoAccelerator>(in);
    return hr;
  }
  void Drop() {
    // Does nothing before the first Connect. After it, the graph is stopped before the filters are
    // removed, and the pin's interfaces are released before the filters.
    if (!decoder) return;
    runner.Stop();
    runner.graph()->RemoveFilter(decoder);
    runner.graph()->RemoveFilter(vmr);
    acc.Release();
    in.Release();
    vmr.Release();
    decoder.Release();
  }
  VELK_ACCELERATOR_COUNTS Counts() {
    VELK_ACCELERATOR_COUNTS c{};
    // The probe is asked of the filter and not the pin, so the counts can also be read after a
    // disconnection.
    CComQIPtr<IVelkAcceleratorProbe> probe(vmr);
    EXPECT_TRUE(probe);
    if (probe) {
      EXPECT_HR(S_OK, probe->GetAcceleratorCounts(&c));
    }
    return c;
  }
  LONG Presented() {
    CComQIPtr<IVelkVideoRendererProbe> probe(vmr);
    LONG n = 0, d = 0;
    probe->GetFrameCounts(&n, &d);
    return n;
  }
  std::vector<BYTE> LastFrame(REFERENCE_TIME* start = nullptr, REFERENCE_TIME* stop = nullptr) {
    CComQIPtr<IVelkVideoRendererProbe> probe(vmr);
    LONG cb = 0;
    // The first call has no buffer and only learns the size; the second copies the frame. The
    // times are optional and are passed on as given, null included.
    probe->GetLastFrame(nullptr, 0, &cb, nullptr, nullptr);
    std::vector<BYTE> frame(static_cast<size_t>(cb));
    EXPECT_HR(S_OK, probe->GetLastFrame(frame.data(), cb, &cb, start, stop));
    return frame;
  }

  // The decoder's configuration after the connection; the picture lock's
  // result, the others checked here.
  HRESULT Configure() {
    DXVA_ConfigPictureDecode config{};
    config.dwFunction = DXVA_QUERY_DECODER_PROBE | DXVA_PICTURE_DECODING_FUNCTION;
    // These must be set explicitly: DXVA_NoEncrypt is a GUID of its own and not the zero one, and
    // a lock with another GUID here is refused.
    config.guidConfigBitstreamEncryption = config.guidConfigMBcontrolEncryption =
        config.guidConfigResidDiffEncryption = DXVA_NoEncrypt;
    config.bConfigMBcontrolRasterOrder = 1;
    config.bConfigResidDiffAccelerator = 1;
    config.bConfigHostInverseScan = 1;
    DXVA_ConfigPictureDecode reply{};
    EXPECT_HR(S_OK, acc->Execute(config.dwFunction, &config, sizeof config, &reply, sizeof reply, 0, nullptr));
    // The low byte names the function, 1 for picture decoding and 2 for the alpha data, and the
    // digits above it the request or the answer. A probe 0xFFFFF101 is answered 0xFFFFF001, and a
    // lock 0xFFFFF502 below is answered 0xFFFFF402.
    EXPECT_EQ(reply.dwFunction, 0xFFFFF001u);
    EXPECT_EQ(reply.bConfigHostInverseScan, 1);
    EXPECT_TRUE(reply.guidConfigResidDiffEncryption == DXVA_NoEncrypt);
    // The accelerator's reply goes back as the lock request with just the function replaced, so
    // what gets locked is exactly what it agreed to.
    reply.dwFunction = DXVA_QUERY_DECODER_LOCK | DXVA_PICTURE_DECODING_FUNCTION;
    // This lock needs no output buffer. Its result is kept until the end, so that the alpha and
    // buffer checks run whether or not it succeeds.
    const HRESULT locked = acc->Execute(reply.dwFunction, &reply, sizeof reply, nullptr, 0, 0, nullptr);

    DXVA_ConfigAlphaLoad alpha{};
    alpha.dwFunction = DXVA_QUERY_DECODER_PROBE | DXVA_ALPHA_BLEND_DATA_LOAD_FUNCTION;
    alpha.bConfigDataType = 2;
    DXVA_ConfigAlphaLoad alphaReply{};
    EXPECT_HR(S_OK, acc->Execute(alpha.dwFunction, &alpha, sizeof alpha, &alphaReply, sizeof alphaReply, 0, nullptr));
    EXPECT_EQ(alphaReply.dwFunction, 0xFFFFF002u);
    EXPECT_EQ(alphaReply.bConfigDataType, 2);
    alphaReply.dwFunction = DXVA_QUERY_DECODER_LOCK | DXVA_ALPHA_BLEND_DATA_LOAD_FUNCTION;
    DXVA_ConfigAlphaLoad lockReply{};
    // Unlike the picture lock, this one reads a reply. It does not add to cLocks: one Configure
    // raises that count by 1.
    EXPECT_HR(S_OK, acc->Execute(alphaReply.dwFunction, &alphaReply, sizeof alphaReply, &lockReply, sizeof lockReply,
                                 0, nullptr));
    EXPECT_EQ(lockReply.dwFunction, 0xFFFFF402u);

    // In: room for 16 records. Out: the number filled in, one for each type of compressed buffer.
    DWORD types = 16;
    AMVACompBufferInfo buffers[16]{};
    EXPECT_HR(S_OK, acc->GetInternalCompBufferInfo(&types, buffers));
    EXPECT_EQ(types, 6u);
    for (DWORD t = 0; t < types; ++t) {
      EXPECT_EQ(buffers[t].dwNumCompBuffers, 4u);
      EXPECT_GT(buffers[t].dwBytesToAllocate, 0u);
    }
    return locked;
  }

  // Surface i gets `picture` as the decoder writes it: through GetBuffer,
  // line by line at the surface's stride.
  HRESULT Write(DWORD i, const std::vector<BYTE>& picture, LONG line = kLine) {
    AMVABeginFrameInfo begin{};
    begin.dwDestSurfaceIndex = i;
    HRESULT hr = acc->BeginFrame(&begin);
    // A lost device shows up here, before any surface memory is touched, and the caller sees that
    // very code.
    if (FAILED(hr)) return hr;
    void* p = nullptr;
    LONG stride = 0;
    hr = acc->GetBuffer(AMVA_UNCOMPRESSED_SURFACE, i, FALSE, &p, &stride);
    if (FAILED(hr)) return hr;
    // The stride is the line rounded up to a multiple of 32: 80 gives 111 / 32 = 3, so 96, and a
    // line of 128 stays 128.
    EXPECT_EQ(stride, (line + 31) / 32 * 32);
    // The picture's size gives the number of lines: 2560 / 80 = 32. The padding at the end of each
    // surface line is not written.
    for (size_t y = 0; y < picture.size() / size_t(line); ++y)
      memcpy(static_cast<BYTE*>(p) + y * size_t(stride), picture.data() + y * size_t(line), size_t(line));
    EXPECT_HR(S_OK, acc->ReleaseBuffer(AMVA_UNCOMPRESSED_SURFACE, i));
    // No compressed buffers are passed, as the picture is already in the surface. The call still
    // fails unless a picture configuration is locked.
    EXPECT_HR(S_OK, acc->Execute(DXVA_EXECUTE_PICTURE_DECODING, nullptr, 0, nullptr, 0, 0, nullptr));
    AMVAEndFrameInfo end{};
    return acc->EndFrame(&end);
  }

  // DisplayFrame(i) with a 4-byte sample of the decoder's allocator.
  HRESULT Display(DWORD i, REFERENCE_TIME start, REFERENCE_TIME stop) {
    IMediaSample* sample = nullptr;
    // The allocator gives out samples only while the pin is active. With the graph stopped this
    // fails and DisplayFrame is not reached, so a test has to call Run before Display.
    HRESULT hr = decoder->Output()->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    EXPECT_EQ(sample->GetSize(), 4);
    sample->SetTime(&start, &stop);
    hr = acc->DisplayFrame(i, sample);
    // Released whatever DisplayFrame answered. With two samples in the allocator, a kept one would
    // soon leave a later call waiting.
    sample->Release();
    return hr;
  }

  HRESULT Run() { return runner.Run(); }

  // Members are destroyed from the last to the first, so the interface, pin and filter pointers
  // are let go before the runner with its graph.
  vt::GraphRunner runner;
  CComPtr<TestDecoder> decoder;
  CComPtr<IBaseFilter> vmr;
  CComPtr<IPin> in;
  CComPtr<IAMVideoAccelerator> acc;
};

// Only the VMRs accelerate, and only with their own Accelerate setting;
// without it the DXVA types are refused like any unknown subtype.
TEST_F(AcceleratorTest, SettingDecidesWhetherThePinAccelerates) {
  // The table pins down the lookup: the value is matched without regard to case, "yes" is not a
  // value that counts, each VMR reads its own key, the default renderer follows the VMR7 key, and
  // the EVR ignores both.
  struct Case {
    const CLSID* clsid;
    const char* settings;
    bool accelerates;
  } cases[] = {
      {&CLSID_VideoMixingRenderer9, "", false},
      {&CLSID_VideoMixingRenderer9, "VMR9.Accelerate=MPEG2\n", true},
      {&CLSID_VideoMixingRenderer9, "VMR9.Accelerate=yes\n", false},
      {&CLSID_VideoMixingRenderer9, "VMR7.Accelerate=MPEG2\n", false},
      {&CLSID_VideoMixingRenderer, "VMR7.Accelerate=mpeg2\n", true},
      {&CLSID_VideoRendererDefault, "VMR7.Accelerate=Mpeg2\n", true},
      {&CLSID_EnhancedVideoRenderer, "EVR.Accelerate=MPEG2\nVMR9.Accelerate=MPEG2\n", false},
  };
  const CMediaType mode_c = DxvaType(DXVA_ModeMPEG2_C);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + " on " + std::to_string(c.clsid->Data1));
    Settings(c.settings);
    CComPtr<IBaseFilter> r = Make(*c.clsid);
    ASSERT_TRUE(r);
    CComPtr<IPin> pin = vt::FindFreePin(r, PINDIR_INPUT);
    // Starts as a non-null dummy, so the check for null in the refused cases proves that
    // QueryInterface cleared it.
    IAMVideoAccelerator* a = reinterpret_cast<IAMVideoAccelerator*>(1);
    EXPECT_HR(c.accelerates ? S_OK : E_NOINTERFACE,
              pin->QueryInterface(IID_IAMVideoAccelerator, reinterpret_cast<void**>(&a)));
    if (c.accelerates) {
      ASSERT_TRUE(a);
      // The interface belongs to the pin.
      CComPtr<IPin> back;
      EXPECT_HR(S_OK, a->QueryInterface(IID_IPin, reinterpret_cast<void**>(&back)));
      // COM identity: asking the accelerator for IPin must lead back to the same pointer.
      EXPECT_EQ(back.p, pin.p);
      // A plain pointer filled by QueryInterface holds a reference that has to be given back by
      // hand.
      a->Release();
    } else {
      EXPECT_EQ(a, nullptr);
    }
    for (const GUID* mode : {&DXVA_ModeMPEG2_A, &DXVA_ModeMPEG2_B, &DXVA_ModeMPEG2_C, &DXVA_ModeMPEG2_D}) {
      CMediaType mt = DxvaType(*mode);
      // QueryAccept says no with S_FALSE, which SUCCEEDED would take for a yes, so the exact code
      // is compared.
      EXPECT_HR(c.accelerates ? S_OK : S_FALSE, pin->QueryAccept(&mt));
    }
    // The probe is the VMRs', accelerating or not.
    const bool vmr = *c.clsid != CLSID_EnhancedVideoRenderer;
    CComQIPtr<IVelkAcceleratorProbe> probe(r);
    EXPECT_EQ(bool(probe), vmr);
    if (probe) {
      VELK_ACCELERATOR_COUNTS counts{};
      // A value that is not the expected one, to show that the probe really fills the structure.
      counts.cNegotiations = 7;
      EXPECT_HR(S_OK, probe->GetAcceleratorCounts(&counts));
      EXPECT_EQ(counts.cNegotiations, 0);
    }
  }

  // Without the setting a decoder's DXVA connection is refused.
  Settings("");
  EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, Connect(mode_c));
  // The type was turned down before the renderer spoke to the decoder at all.
  EXPECT_TRUE(decoder->Calls().empty());
}

// DXVA types other than YUY2 surfaces in a VIDEOINFOHEADER2 are refused.
TEST_F(AcceleratorTest, DxvaTypesNeedYuy2InAVideoInfoHeader2) {
  Settings("VMR9.Accelerate=MPEG2\n");
  CComPtr<IBaseFilter> r = Make(CLSID_VideoMixingRenderer9);
  CComPtr<IPin> pin = vt::FindFreePin(r, PINDIR_INPUT);
  // The first two types are good, a full-HD size and a negative height for top-down lines. The
  // others each spoil one property: compression, bit count, format GUID, width or height; the last
  // has no format block.
  struct Case {
    CMediaType mt;
    HRESULT want;
  } cases[] = {
      {DxvaType(DXVA_ModeMPEG2_C, 1920, 1088), S_OK},
      {DxvaType(DXVA_ModeMPEG2_D, 720, -576), S_OK},
      {DxvaType(DXVA_ModeMPEG2_C, kWidth, kHeight, BI_RGB, 32), S_FALSE},
      {DxvaType(DXVA_ModeMPEG2_C, kWidth, kHeight, MAKEFOURCC('U', 'Y', 'V', 'Y')), S_FALSE},
      {DxvaType(DXVA_ModeMPEG2_C, kWidth, kHeight, kYuy2, 12), S_FALSE},
      {DxvaType(DXVA_ModeMPEG2_C, kWidth, kHeight, kYuy2, 16, FORMAT_VideoInfo), S_FALSE},
      {DxvaType(DXVA_ModeMPEG2_C, 0, kHeight), S_FALSE},
      {DxvaType(DXVA_ModeMPEG2_C, kWidth, 0), S_FALSE},
      {vt::MakeType(MEDIATYPE_Video, DXVA_ModeMPEG2_C), S_FALSE},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) EXPECT_HR(cases[i].want, pin->QueryAccept(&cases[i].mt)) << i;
}

// The connection asks the decoder's notify interface for its surfaces
// (answering the formats meanwhile), tells it the count made and reads
// the creation data; the decoder then configures the accelerator.
// Disconnecting frees it all.
TEST_F(AcceleratorTest, ConnectionNegotiatesTheAccelerator) {
  Settings("VMR9.Accelerate=MPEG2\n");
  ASSERT_HR(S_OK, Connect(DxvaType(DXVA_ModeMPEG2_C)));
  ASSERT_TRUE(acc);
  // The order is part of the contract: the range is asked for, the chosen count is told, and the
  // creation data is read last.
  EXPECT_EQ(decoder->Calls(), (std::vector<std::string>{"surfaces formats=1", "set=8", "create"}));
  VELK_ACCELERATOR_COUNTS c = Counts();
  EXPECT_EQ(c.cNegotiations, 1);
  EXPECT_EQ(c.cSurfaces, 8u);
  EXPECT_EQ(c.cbCreateData, 18u);
  EXPECT_EQ(memcmp(c.abCreateData, &DXVA_ModeMPEG2_C, sizeof(GUID)), 0);
  EXPECT_EQ(c.abCreateData[16], 0x0C);
  EXPECT_EQ(c.abCreateData[17], 0x00);

  // What the accelerator offers.
  DWORD n = 0;
  // A null array asks for the count; the second call fills the array of that size.
  ASSERT_HR(S_OK, acc->GetVideoAcceleratorGUIDs(&n, nullptr));
  ASSERT_EQ(n, 4u);
  GUID guids[4];
  ASSERT_HR(S_OK, acc->GetVideoAcceleratorGUIDs(&n, guids));
  EXPECT_TRUE(guids[0] == DXVA_ModeMPEG2_C && guids[1] == DXVA_ModeMPEG2_D && guids[2] == DXVA_ModeMPEG2_A &&
              guids[3] == DXVA_ModeMPEG2_B);
  DDPIXELFORMAT format{};
  n = 1;
  ASSERT_HR(S_OK, acc->GetUncompFormatsSupported(&DXVA_ModeMPEG2_B, &n, &format));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(format.dwSize, sizeof format);
  EXPECT_EQ(format.dwFlags, DWORD(DDPF_FOURCC));
  EXPECT_EQ(format.dwFourCC, kYuy2);
  EXPECT_EQ(format.dwRGBBitCount, 16u);
  // Preset so that the 0 expected below must have been written by the call.
  AMVAInternalMemInfo mem{123};
  AMVAUncompDataInfo data{kWidth, kHeight, format};
  EXPECT_HR(S_OK, acc->GetInternalMemInfo(&DXVA_ModeMPEG2_C, &data, &mem));
  EXPECT_EQ(mem.dwScratchMemAlloc, 0u);
  // The table for a size asked for, against the connected one: the
  // residual buffers grow with the macroblocks (3 x 2 here, 120 x 68).
  AMVACompBufferInfo connected[6]{}, large[6]{};
  n = 6;
  ASSERT_HR(S_OK, acc->GetInternalCompBufferInfo(&n, connected));
  data.dwUncompWidth = 1920;
  data.dwUncompHeight = 1088;
  n = 6;
  ASSERT_HR(S_OK, acc->GetCompBufferInfo(&DXVA_ModeMPEG2_C, &data, &n, large));
  // Sizes count in macroblocks of 16x16, rounded up: 40x32 is 3 * 2 = 6 and 1920x1088 is 120 * 68
  // = 8160. The buffer must therefore be 1360 times as large.
  EXPECT_EQ(large[2].dwBytesToAllocate / connected[2].dwBytesToAllocate, 120u * 68 / 6);

  EXPECT_HR(S_OK, Configure());
  EXPECT_HR(S_OK, acc->QueryRenderStatus(1, 0, 0));
  EXPECT_EQ(Counts().cLocks, 1);

  // Disconnected: surfaces and configuration are gone.
  ASSERT_HR(S_OK, runner.graph()->Disconnect(in));
  ASSERT_HR(S_OK, runner.graph()->Disconnect(decoder->Output()));
  c = Counts();
  EXPECT_EQ(c.cSurfaces, 0u);
  // This count is a history and survives the disconnection, while cSurfaces tells what exists now.
  EXPECT_EQ(c.cNegotiations, 1);
  n = 16;
  AMVACompBufferInfo buffers[16];
  // The interface pointer stays usable because it keeps the pin alive; it is the missing
  // connection that makes these calls fail.
  EXPECT_HR(E_UNEXPECTED, acc->GetInternalCompBufferInfo(&n, buffers));
  AMVABeginFrameInfo begin{};
  EXPECT_HR(E_UNEXPECTED, acc->BeginFrame(&begin));
  EXPECT_HR(E_UNEXPECTED, acc->Execute(DXVA_EXECUTE_PICTURE_DECODING, nullptr, 0, nullptr, 0, 0, nullptr));
}

// The surface count follows the decoder's range: at most 8 unless its
// minimum asks more, never above 16 or none.
TEST_F(AcceleratorTest, SurfaceCountFollowsThePeer) {
  Settings("VMR9.Accelerate=MPEG2\n");
  // The wanted count is 8 moved into the decoder's range: 2..20 keeps 8, 10..12 raises it to 10,
  // 0..3 lowers it to 3. The result must then lie within 1 to 16, so 17..20 and 0..0 are refused.
  struct Case {
    DWORD min, max;
    DWORD want;  // 0: refused
  } cases[] = {{5, 8, 8}, {2, 20, 8}, {10, 12, 10}, {0, 3, 3}, {1, 1, 1}, {16, 16, 16}, {17, 20, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max));
    PeerScript script;
    script.min = c.min;
    script.max = c.max;
    const HRESULT hr = Connect(DxvaType(DXVA_ModeMPEG2_D), script);
    if (!c.want) {
      EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, hr);
      EXPECT_EQ(Counts().cSurfaces, 0u);
      continue;
    }
    ASSERT_HR(S_OK, hr);
    EXPECT_EQ(Counts().cSurfaces, c.want);
    // Entry 1 is the call after the surfaces request: the decoder is told the same count the probe
    // reports.
    EXPECT_EQ(decoder->Calls()[1], "set=" + std::to_string(c.want));
    AMVABeginFrameInfo begin{};
    begin.dwDestSurfaceIndex = c.want - 1;
    // The last valid index is the count less one. BeginFrame works here with no configuration
    // locked and the graph not running.
    EXPECT_HR(S_OK, acc->BeginFrame(&begin));
    begin.dwDestSurfaceIndex = c.want;
    EXPECT_HR(E_INVALIDARG, acc->BeginFrame(&begin));
  }
}

// A decoder that cannot take part is refused and nothing stays made.
TEST_F(AcceleratorTest, PeersThatCannotAccelerateAreRefused) {
  Settings("VMR9.Accelerate=MPEG2\n");
  // Each script is the default one with a single field changed. The number of calls shows how far
  // the negotiation got: none without the interface, one when the surfaces do not suit, all three
  // when only the creation data is wrong. A failure from the decoder itself comes through
  // unchanged.
  struct Case {
    const char* name;
    PeerScript script;
    HRESULT want;
    size_t calls;  // notify calls made
  } cases[] = {
      {"no notify interface", [] { PeerScript s; s.notify = false; return s; }(), E_NOINTERFACE, 0},
      {"surfaces fail", [] { PeerScript s; s.surfaces_hr = E_OUTOFMEMORY; return s; }(), E_OUTOFMEMORY, 1},
      {"UYVY surfaces", [] { PeerScript s; s.fourcc = MAKEFOURCC('U', 'Y', 'V', 'Y'); return s; }(),
       VFW_E_TYPE_NOT_ACCEPTED, 1},
      {"short creation data", [] { PeerScript s; s.create_size = 17; return s; }(), VFW_E_TYPE_NOT_ACCEPTED, 3},
      {"creation data of another mode", [] { PeerScript s; s.wrong_guid = true; return s; }(),
       VFW_E_TYPE_NOT_ACCEPTED, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_HR(c.want, Connect(DxvaType(DXVA_ModeMPEG2_C), c.script));
    EXPECT_EQ(decoder->Calls().size(), c.calls);
    CComPtr<IPin> peer;
    EXPECT_HR(VFW_E_NOT_CONNECTED, in->ConnectedTo(&peer));
    const VELK_ACCELERATOR_COUNTS counts = Counts();
    EXPECT_EQ(counts.cNegotiations, 0);
    EXPECT_EQ(counts.cSurfaces, 0u);
    DWORD n = 16;
    AMVACompBufferInfo buffers[16];
    EXPECT_HR(E_UNEXPECTED, acc->GetInternalCompBufferInfo(&n, buffers));
  }
  // The same VMR connects a plain YUY2 type from such a decoder.
  CMediaType yuy2 = DxvaType(DXVA_ModeMPEG2_C);
  // Only the subtype changes. With a plain subtype the renderer does not need the notify
  // interface, so the peer that lacks it connects and no surfaces are made.
  yuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
  PeerScript none;
  none.notify = false;
  EXPECT_HR(S_OK, Connect(yuy2, none));
  EXPECT_EQ(Counts().cSurfaces, 0u);
}

// Pictures written into surfaces and shown with DisplayFrame are presented
// on the graph clock like received frames: the probe's last frame is the
// surface named, as packed YUY2 lines.
TEST_F(AcceleratorTest, DisplayedSurfaceIsThePresentedFrame) {
  Settings("VMR9.Accelerate=MPEG2\n");
  ASSERT_HR(S_OK, Connect(DxvaType(DXVA_ModeMPEG2_C)));
  ASSERT_HR(S_OK, Configure());
  // Time stands at 0 until the test moves it, so a frame due later is held for as long as the test
  // wants.
  CComPtr<vt::ManualClock> clock(vt::ManualClock::Create(0));
  CComQIPtr<IMediaFilter> mf(runner.graph());
  ASSERT_HR(S_OK, mf->SetSyncSource(clock));
  ASSERT_TRUE(SUCCEEDED(Run()));

  const std::vector<BYTE> first = Picture(1), second = Picture(2);
  ASSERT_HR(S_OK, Write(0, first));
  ASSERT_HR(S_OK, Write(3, second));
  // DisplayFrame waits for the frame's time on the decoder's thread.
  HRESULT shown = E_FAIL;
  // On the test's own thread this call would wait for a clock that nobody is left to advance.
  std::thread streaming([&] { shown = Display(3, kFrame, 2 * kFrame); });
  // A pending advise shows that the renderer has reached its wait, so the count of 0 on the next
  // line is not just read too early.
  ASSERT_TRUE(vt::WaitUntil([&] { return clock->PendingAdvises() > 0; }, 10000));
  EXPECT_EQ(Presented(), 0);
  // Well past the frame's start of one kFrame, which releases the waiting call.
  clock->SetTime(3 * kFrame);
  ASSERT_TRUE(vt::WaitUntil([&] { return Presented() == 1; }, 10000));
  // The join comes before shown is read, since the other thread writes it.
  streaming.join();
  EXPECT_HR(S_OK, shown);
  REFERENCE_TIME start = 0, stop = 0;
  // Surface 3 was named, so its picture must appear and not the one in surface 0. The frame has no
  // stride padding: 32 lines of 80 bytes.
  EXPECT_EQ(LastFrame(&start, &stop), second);
  EXPECT_EQ(start, kFrame);
  EXPECT_EQ(stop, 2 * kFrame);

  CComQIPtr<IVelkVideoRendererProbe> probe(vmr);
  AM_MEDIA_TYPE type;
  ASSERT_HR(S_OK, probe->GetLastFrameType(&type));
  // The probe reports the surface's own format and not the DXVA mode the pins are connected with.
  EXPECT_TRUE(type.subtype == MEDIASUBTYPE_YUY2);
  ASSERT_TRUE(type.formattype == FORMAT_VideoInfo2);
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat);
  EXPECT_EQ(vih->bmiHeader.biWidth, kWidth);
  EXPECT_EQ(vih->bmiHeader.biSizeImage, DWORD(kLine * kHeight));
  // Frees the format block that vih points into, so vih must not be used after this.
  FreeMediaType(type);

  // Surfaces keep their pictures; one never written is black. (Due now.)
  EXPECT_HR(S_OK, Display(0, 2 * kFrame, 10 * kFrame));
  EXPECT_EQ(LastFrame(), first);
  // Surface 5 exists among the eight but no Write touched it.
  EXPECT_HR(S_OK, Display(5, 2 * kFrame, 10 * kFrame));
  EXPECT_EQ(LastFrame(), Black());
  EXPECT_EQ(Presented(), 3);
  const VELK_ACCELERATOR_COUNTS c = Counts();
  // Begun and displayed are counted apart: two pictures were written and three surfaces shown.
  EXPECT_EQ(c.cFramesBegun, 2);
  EXPECT_EQ(c.cFramesDisplayed, 3);

  // Stopped, the sample is refused and not counted.
  ASSERT_HR(S_OK, runner.Stop());
  EXPECT_TRUE(FAILED(Display(0, 0, kFrame)));
  EXPECT_EQ(Counts().cFramesDisplayed, 3);
}

// Unpaced and with Keep, the kept lines hold the surfaces' pictures.
TEST_F(AcceleratorTest, KeptFramesAreTheSurfaces) {
  // The setting's C:\keep is the folder c/keep under the test's root, and it is made before the
  // renderer is asked to write there.
  std::filesystem::create_directories(root_.path() + "/c/keep");
  Settings("VMR9.Accelerate=MPEG2\nUnpaced=1\nKeep=C:\\keep\\vmr9.txt\n");
  ASSERT_HR(S_OK, Connect(DxvaType(DXVA_ModeMPEG2_C)));
  ASSERT_HR(S_OK, Configure());
  CComQIPtr<IMediaFilter> mf(runner.graph());
  // The clock stays at 0 and the first frame is due at 40000000, 4 s ahead. Paced, Display would
  // block this thread; with Unpaced it returns at once.
  ASSERT_HR(S_OK, mf->SetSyncSource(vt::ManualClock::Create(0)));
  ASSERT_TRUE(SUCCEEDED(Run()));
  std::vector<std::vector<BYTE>> pictures;
  for (int i = 0; i < 3; ++i) {
    pictures.push_back(Picture(BYTE(10 + i)));
    ASSERT_HR(S_OK, Write(DWORD(i), pictures.back()));
    ASSERT_HR(S_OK, Display(DWORD(i), 100 * kFrame * (i + 1), 100 * kFrame * (i + 1) + kFrame));
  }
  ASSERT_HR(S_OK, runner.Stop());
  const std::string kept = velktest::read_file(root_.path() + "/c/keep/vmr9.txt");
  for (int i = 0; i < 3; ++i) {
    // The first line starts "0, 40000000, 40400000, 40x32, YUY2, 2560, " and then the MD5 of the
    // picture: index, start, stop, size, format and bytes. The digest is of the packed lines
    // without padding. More may follow on the line, so it is searched for and not compared whole.
    const std::string line = std::to_string(i) + ", " + std::to_string(100 * kFrame * (i + 1)) + ", " +
                             std::to_string(100 * kFrame * (i + 1) + kFrame) + ", 40x32, YUY2, 2560, " +
                             velktest::md5_hex(pictures[size_t(i)]) + ", ";
    EXPECT_NE(kept.find(line), std::string::npos) << line << "\n" << kept;
  }
}

TEST_F(AcceleratorTest, RenderStatusIsTheSetting) {
  // The setting is an HRESULT in either notation: 0x8000000A is E_PENDING, and -2147467259 is
  // 0x80004005, E_FAIL. A key for the VMR7 leaves the VMR9 at S_OK.
  struct Case {
    const char* settings;
    HRESULT want;
  } cases[] = {
      {"VMR9.Accelerate=MPEG2\n", S_OK},
      {"VMR9.Accelerate=MPEG2\nVMR9.RenderStatus=0x8000000A\n", E_PENDING},
      {"VMR9.Accelerate=MPEG2\nVMR9.RenderStatus=-2147467259\n", E_FAIL},
      {"VMR9.Accelerate=MPEG2\nVMR7.RenderStatus=0x8000000A\n", S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    Settings(c.settings);
    // The filter and pin pointers are temporaries, so from here on this interface alone keeps the
    // renderer alive.
    CComQIPtr<IAMVideoAccelerator> a(vt::FindFreePin(Make(CLSID_VideoMixingRenderer9), PINDIR_INPUT));
    ASSERT_TRUE(a);
    EXPECT_HR(c.want, a->QueryRenderStatus(1, 0, 0));
  }
}

// The second BeginFrame answers device lost, once; the decoder connects
// again through the same pin while running and configures again; the new
// surfaces serve the following frames.
TEST_F(AcceleratorTest, DeviceLostOnceThenRenegotiated) {
  // DeviceLost=2 names the BeginFrame that fails. Write makes one such call each time, so the
  // first picture passes and the second gets the error.
  Settings("VMR9.Accelerate=MPEG2\nVMR9.DeviceLost=2\nUnpaced=1\n");
  const CMediaType mt = DxvaType(DXVA_ModeMPEG2_C);
  ASSERT_HR(S_OK, Connect(mt));
  ASSERT_HR(S_OK, Configure());
  ASSERT_TRUE(SUCCEEDED(Run()));
  ASSERT_HR(S_OK, Write(0, Picture(1)));
  EXPECT_HR(DXVA_E_DEVICE_LOST, Write(1, Picture(2)));

  // Another pin cannot take the connection; a refused type keeps it.
  CComPtr<TestDecoder> stranger(TestDecoder::Create(mt, PeerScript()));
  // The type is the same and good; what is wrong is the caller, which is not the pin already
  // connected.
  EXPECT_HR(VFW_E_ALREADY_CONNECTED, in->ReceiveConnection(stranger->Output(), &mt));
  CMediaType rgb = DxvaType(DXVA_ModeMPEG2_C, kWidth, kHeight, BI_RGB, 32);
  // The right pin with a type that is refused. The negotiation count of 1 below shows the decoder
  // was not asked again.
  EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, in->ReceiveConnection(decoder->Output(), &rgb));
  EXPECT_EQ(Counts().cNegotiations, 1);

  // No Disconnect and no Stop come first: the connected pin takes a new connection from its own
  // peer, and acc stays the same pointer.
  ASSERT_HR(S_OK, in->ReceiveConnection(decoder->Output(), &mt));
  EXPECT_EQ(decoder->Calls(), (std::vector<std::string>{"surfaces formats=1", "set=8", "create", "surfaces formats=1",
                                                        "set=8", "create"}));
  // The new surfaces need the configuration locked again.
  EXPECT_HR(E_UNEXPECTED, acc->Execute(DXVA_EXECUTE_PICTURE_DECODING, nullptr, 0, nullptr, 0, 0, nullptr));
  ASSERT_HR(S_OK, Configure());
  // Uses each of the eight new surfaces once and reads the frame back after each Display, which
  // works without a clock step because the renderer is unpaced.
  for (DWORD i = 0; i < 8; ++i) {
    ASSERT_HR(S_OK, Write(i, Picture(BYTE(20 + i)))) << i;
    ASSERT_HR(S_OK, Display(i, kFrame * i, kFrame * (i + 1)));
    EXPECT_EQ(LastFrame(), Picture(BYTE(20 + i)));
  }
  const VELK_ACCELERATOR_COUNTS c = Counts();
  // The sums over both connections: nine frames begun are the one before the loss and the eight
  // after it, so the call that lost the device is not counted. Nothing was displayed before the
  // loss.
  EXPECT_EQ(c.cNegotiations, 2);
  EXPECT_EQ(c.cLocks, 2);
  EXPECT_EQ(c.cFramesBegun, 9);
  EXPECT_EQ(c.cFramesDisplayed, 8);
  EXPECT_EQ(c.cSurfaces, 8u);

  // A new size from the same pin: the surfaces and buffer table follow it.
  ASSERT_HR(S_OK, runner.Stop());
  const CMediaType larger = DxvaType(DXVA_ModeMPEG2_D, 64, 48);
  ASSERT_HR(S_OK, in->ReceiveConnection(decoder->Output(), &larger));
  ASSERT_HR(S_OK, Configure());
  ASSERT_TRUE(SUCCEEDED(Run()));
  // A line is now 64 * 2 = 128 bytes and has to be passed, as the default of 80 belongs to the
  // smaller size.
  ASSERT_HR(S_OK, Write(2, Picture(9, 64, 48), 128));
  ASSERT_HR(S_OK, Display(2, 0, kFrame));
  EXPECT_EQ(LastFrame(), Picture(9, 64, 48));
  AM_MEDIA_TYPE now;
  ASSERT_HR(S_OK, in->ConnectionMediaType(&now));
  EXPECT_TRUE(now.subtype == DXVA_ModeMPEG2_D);
  FreeMediaType(now);
}

// Indexes, sizes and functions out of range are refused; the picture
// decoding function needs a locked configuration.
TEST_F(AcceleratorTest, BadCallsAreRefused) {
  Settings("VMR9.Accelerate=MPEG2\nUnpaced=1\n");
  ASSERT_HR(S_OK, Connect(DxvaType(DXVA_ModeMPEG2_A)));
  // A size of 0 also passes a null pointer. The arrays are larger than any size used here, so a
  // refusal is due to the size stated and not to the memory behind it.
  auto execute = [&](DWORD function, DWORD cb_in, DWORD cb_out, DWORD buffers = 0,
                     const AMVABUFFERINFO* info = nullptr) {
    BYTE input[128]{}, output[128]{};
    return acc->Execute(function, cb_in ? input : nullptr, cb_in, cb_out ? output : nullptr, cb_out, buffers, info);
  };
  EXPECT_HR(E_UNEXPECTED, execute(DXVA_EXECUTE_PICTURE_DECODING, 0, 0));
  // Locks that ask for encryption or no residual difference accelerator.
  DXVA_ConfigPictureDecode config{};
  config.dwFunction = DXVA_QUERY_DECODER_LOCK | DXVA_PICTURE_DECODING_FUNCTION;
  config.guidConfigBitstreamEncryption = config.guidConfigMBcontrolEncryption =
      config.guidConfigResidDiffEncryption = DXVA_NoEncrypt;
  // Each attempt breaks one rule: the first leaves bConfigResidDiffAccelerator at 0, the second
  // sets it but names a different GUID for one of the encryptions.
  DXVA_ConfigPictureDecode bad = config;
  EXPECT_HR(E_FAIL, acc->Execute(bad.dwFunction, &bad, sizeof bad, nullptr, 0, 0, nullptr));
  bad.bConfigResidDiffAccelerator = 1;
  bad.guidConfigMBcontrolEncryption = DXVA_ModeMPEG2_A;
  EXPECT_HR(E_FAIL, acc->Execute(bad.dwFunction, &bad, sizeof bad, nullptr, 0, 0, nullptr));
  // A refused lock leaves the configuration unlocked, so decoding is still not allowed.
  EXPECT_HR(E_UNEXPECTED, execute(DXVA_EXECUTE_PICTURE_DECODING, 0, 0));
  EXPECT_EQ(Counts().cLocks, 0);
  ASSERT_HR(S_OK, Configure());
  EXPECT_HR(S_OK, execute(DXVA_EXECUTE_PICTURE_DECODING, 0, 0));
  // The display cases need a running graph, or Display would fail at the sample and not at the
  // index.
  ASSERT_TRUE(SUCCEEDED(Run()));

  struct Case {
    const char* name;
    HRESULT got, want;
  };
  AMVABeginFrameInfo begin{};
  // The first index past the eight surfaces.
  begin.dwDestSurfaceIndex = 8;
  void* p = nullptr;
  LONG stride = 0;
  DWORD n = 5;
  AMVACompBufferInfo table[6]{};
  DWORD guids = 3;
  GUID guid_room[4];
  // The fields are buffer type, buffer index, offset and size. The first covers bytes 100 to 299
  // of buffer 3 of type 5; the second runs far past that buffer's end; the third names type 6
  // where the types are 0 to 5.
  const AMVABUFFERINFO inside{5, 3, 100, 200}, outside{5, 3, 0, 0xFFFFFF00u}, bad_type{6, 0, 0, 1};
  // The calls are made here, in the order written, while the array is being built; the loop after
  // it only compares. That order matters for n, which starts at 5 and is used by more than one
  // entry.
  const Case cases[] = {
      {"begin past the surfaces", acc->BeginFrame(&begin), E_INVALIDARG},
      {"begin without info", acc->BeginFrame(nullptr), E_POINTER},
      {"surface past the count", acc->GetBuffer(AMVA_UNCOMPRESSED_SURFACE, 8, FALSE, &p, &stride), E_INVALIDARG},
      {"buffer type past the table", acc->GetBuffer(6, 0, FALSE, &p, &stride), E_INVALIDARG},
      {"fifth buffer of a type", acc->GetBuffer(0, 4, FALSE, &p, &stride), E_INVALIDARG},
      {"buffer without pointer", acc->GetBuffer(0, 0, FALSE, nullptr, &stride), E_POINTER},
      {"release past the surfaces", acc->ReleaseBuffer(AMVA_UNCOMPRESSED_SURFACE, 8), E_INVALIDARG},
      {"release past the table", acc->ReleaseBuffer(6, 0), E_INVALIDARG},
      {"release a bitstream buffer", acc->ReleaseBuffer(5, 3), S_OK},
      {"probe of 75 bytes", execute(0xFFFFF101, 75, 76), E_INVALIDARG},
      {"probe without output", execute(0xFFFFF101, 76, 0), E_INVALIDARG},
      {"alpha probe of 76 bytes", execute(0xFFFFF102, 76, 76), E_INVALIDARG},
      {"probe of function 3", execute(0xFFFFF103, 76, 76), E_INVALIDARG},
      {"lock of 17 bytes", execute(0xFFFFF501, 17, 0), E_INVALIDARG},
      {"unknown function", execute(0x12345678, 0, 0), E_INVALIDARG},
      {"picture with buffers in range", execute(DXVA_EXECUTE_PICTURE_DECODING, 0, 0, 1, &inside), S_OK},
      {"picture past a buffer", execute(DXVA_EXECUTE_PICTURE_DECODING, 0, 0, 1, &outside), E_INVALIDARG},
      {"picture with a bad type", execute(DXVA_EXECUTE_PICTURE_DECODING, 0, 0, 1, &bad_type), E_INVALIDARG},
      {"table in 5 records", acc->GetInternalCompBufferInfo(&n, table), E_INVALIDARG},
      {"GUIDs in 3", acc->GetVideoAcceleratorGUIDs(&guids, guid_room), E_INVALIDARG},
      {"formats of MPEG-1", acc->GetUncompFormatsSupported(&MEDIASUBTYPE_MPEG1Payload, &n, nullptr), E_INVALIDARG},
      {"formats without GUID", acc->GetUncompFormatsSupported(nullptr, &n, nullptr), E_POINTER},
      {"display past the surfaces", Display(8, 0, kFrame), E_INVALIDARG},
      {"display without sample", acc->DisplayFrame(0, nullptr), E_POINTER},
  };
  for (const Case& c : cases) EXPECT_HR(c.want, c.got) << c.name;
  // Although the call was refused for too little room, it wrote back the count needed, so a caller
  // can try again with a larger array.
  EXPECT_EQ(n, 6u);  // the count the table needs
  EXPECT_EQ(guids, 4u);

  // A compressed buffer is scratch memory of its type's size.
  DWORD types = 6;
  ASSERT_HR(S_OK, acc->GetInternalCompBufferInfo(&types, table));
  ASSERT_HR(S_OK, acc->GetBuffer(5, 3, FALSE, &p, &stride));
  ASSERT_TRUE(p);
  // Writes the full size the table promises, which must all be writable memory.
  memset(p, 0xAB, table[5].dwBytesToAllocate);
  // The refused BeginFrame and display calls above must not have moved the counters.
  EXPECT_EQ(Counts().cFramesBegun, 0);
  EXPECT_EQ(Counts().cFramesDisplayed, 0);
}

}  // namespace
