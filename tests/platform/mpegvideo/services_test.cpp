// The platform services the MPEG video decoder asks besides its engine:
// the DirectDraw overlay test steered by the settings, the screen-saver
// query, the desktop's system palette, the graph manager's upstream
// interface search and the video renderer pin's IPinConnection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ddraw.h"
#include "streams.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_dshow_testing.h"
#include "vmrender.h"
#include "windows.h"

namespace {

namespace vt = velk::dstest;

class ServicesTest : public velktest::RootTest {
 protected:
  // Tests call this again between queries in the same process and expect the new answer, so the
  // services must not keep a value from an earlier read.
  void Settings(const std::string& text) { velktest::write_file(root_.path() + "/platform.ini", text); }
};

// The decoder's overlay test: IDirectDraw2, the normal level, then a
// flipping 320 x 240 overlay in video memory with two back buffers.
HRESULT TryOverlay(DWORD fourcc, bool setLevel = true) {
  // Returns the result of the first step that fails, so a caller can tell by the code which step
  // refused. The smart pointers release what was created on each way out.
  CComPtr<IDirectDraw> dd;
  HRESULT hr = DirectDrawCreate(nullptr, &dd, nullptr);
  if (FAILED(hr)) return hr;
  CComPtr<IDirectDraw2> dd2;
  hr = dd->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void**>(&dd2));
  if (FAILED(hr)) return hr;
  // With setLevel false the step is left out and hr still holds the success of the query above;
  // the refusal must then come from CreateSurface.
  if (setLevel && FAILED(hr = dd2->SetCooperativeLevel(nullptr, DDSCL_NORMAL))) return hr;
  DDSURFACEDESC desc{};
  // DirectDraw tells the version of a structure by its size field, so it is set here and again for
  // the nested pixel format.
  desc.dwSize = sizeof desc;
  // The flags say which members are filled in. A member set below without its flag would not count
  // as given.
  desc.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT | DDSD_BACKBUFFERCOUNT;
  desc.ddsCaps.dwCaps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
  desc.dwWidth = 320;
  desc.dwHeight = 240;
  desc.dwBackBufferCount = 2;
  desc.ddpfPixelFormat.dwSize = sizeof desc.ddpfPixelFormat;
  // Makes the four-character code the field that describes the format, in place of bit counts and
  // masks.
  desc.ddpfPixelFormat.dwFlags = DDPF_FOURCC;
  desc.ddpfPixelFormat.dwFourCC = fourcc;
  CComPtr<IDirectDrawSurface> surface;
  hr = dd2->CreateSurface(&desc, &surface, nullptr);
  // A success without a surface is turned into an error, so that it cannot satisfy a case that
  // expects DD_OK.
  if (SUCCEEDED(hr) && !surface) return E_POINTER;
  return hr;
}

TEST_F(ServicesTest, OverlayHardwareFromTheSettings) {
  const DWORD uyvy = MAKEFOURCC('U', 'Y', 'V', 'Y'), yuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
  // With only YUY2 listed, UYVY fails for its pixel format and not for lack of overlay hardware.
  // The last row shows that the list ignores letter case and the spaces around a name.
  struct {
    const char* settings;
    HRESULT uyvy, yuy2;
  } cases[] = {
      {"", DDERR_NOOVERLAYHW, DDERR_NOOVERLAYHW},
      {"[DirectDraw]\r\nOverlay=YUY2\r\n", DDERR_INVALIDPIXELFORMAT, DD_OK},
      {"[DirectDraw]\r\nOverlay= uyvy , YUY2\r\n", DD_OK, DD_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    Settings(c.settings);
    EXPECT_HR(c.uyvy, TryOverlay(uyvy));
    EXPECT_HR(c.yuy2, TryOverlay(yuy2));
  }
  // The settings of the last case are still in place and accept YUY2, so only the missing
  // cooperative level can cause this failure.
  EXPECT_HR(DDERR_NOCOOPERATIVELEVELSET, TryOverlay(yuy2, false));
  CComPtr<IDirectDraw> dd;
  // An interface id names no display driver, so it serves as a GUID that must be refused. It is
  // copied because the call takes a pointer to a GUID that is not const.
  GUID other = IID_IDirectDraw;
  EXPECT_HR(DDERR_INVALIDDIRECTDRAWGUID, DirectDrawCreate(&other, &dd, nullptr));
  EXPECT_HR(DDERR_INVALIDPARAMS, DirectDrawCreate(nullptr, nullptr, nullptr));
}

TEST_F(ServicesTest, ScreenSaverRunningFromTheSettings) {
  // Starts as TRUE, so the FALSE expected below proves that the call wrote the variable.
  BOOL running = TRUE;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_FALSE(running);
  Settings("[Display]\r\nScreenSaverRunning=1\r\n");
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
  EXPECT_TRUE(running);
  // Neither a missing result pointer nor an action the service does not know may report success.
  EXPECT_FALSE(SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, nullptr, 0));
  EXPECT_FALSE(SystemParametersInfoW(0x1234, 0, &running, 0));
}

TEST_F(ServicesTest, DesktopSystemPalette) {
  HDC dc = GetDC(nullptr);
  ASSERT_NE(dc, nullptr);
  PALETTEENTRY pal[256];
  ASSERT_EQ(GetSystemPaletteEntries(dc, 0, 256, pal), 256u);
  // The system's fixed colours fill the first ten and the last ten entries, and those between are
  // black. The samples sit on both sides of each border: 9 and 10, 245 and 246.
  struct {
    int index;
    BYTE r, g, b;
  } expected[] = {{0, 0, 0, 0},         {1, 128, 0, 0},       {7, 192, 192, 192}, {8, 192, 220, 192},
                  {9, 166, 202, 240},   {10, 0, 0, 0},        {128, 0, 0, 0},     {245, 0, 0, 0},
                  {246, 255, 251, 240}, {247, 160, 160, 164}, {249, 255, 0, 0},   {255, 255, 255, 255}};
  for (const auto& e : expected) {
    EXPECT_EQ(pal[e.index].peRed, e.r) << e.index;
    EXPECT_EQ(pal[e.index].peGreen, e.g) << e.index;
    EXPECT_EQ(pal[e.index].peBlue, e.b) << e.index;
    EXPECT_EQ(pal[e.index].peFlags, 0) << e.index;
  }
  // A range past the end is cut; a bad DC gives nothing.
  PALETTEENTRY tail[20];
  // Entries 246 to 255 are the last ten, so 10 of the 20 asked for are delivered and tail[9] is
  // entry 255, white.
  EXPECT_EQ(GetSystemPaletteEntries(dc, 246, 20, tail), 10u);
  EXPECT_EQ(tail[9].peBlue, 255);
  // A start beyond the table copies nothing, while a null buffer asks for the size of the palette.
  EXPECT_EQ(GetSystemPaletteEntries(dc, 300, 1, tail), 0u);
  EXPECT_EQ(GetSystemPaletteEntries(dc, 0, 0, nullptr), 256u);
  ReleaseDC(nullptr, dc);
  // An arbitrary number in place of a handle must be recognised as no device context.
  EXPECT_EQ(GetSystemPaletteEntries(reinterpret_cast<HDC>(0x1234), 0, 1, tail), 0u);
}

// Returns the first pin of the given direction with one reference that the caller owns, or null if
// there is none or the pins cannot be listed. Pins that do not match are released on the way.
IPin* FirstPin(IBaseFilter* f, PIN_DIRECTION dir) {
  CComPtr<IEnumPins> e;
  if (FAILED(f->EnumPins(&e))) return nullptr;
  IPin* p = nullptr;
  while (e->Next(1, &p, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(p->QueryDirection(&d)) && d == dir) return p;  // the caller's reference
    p->Release();
  }
  return nullptr;
}

// Reader -> parser -> sink: from the sink's input the search finds the
// reader's IAsyncReader on output pins only, the nearest filter first.
TEST_F(ServicesTest, GraphFindsInterfacesUpstream) {
  CComPtr<IGraphBuilder> graph;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph)));
  // The content is arbitrary, as the graph in this test is connected but never run.
  CComPtr<vt::MemoryReader> reader = vt::MemoryReader::Create(std::vector<BYTE>(4096, 7), MEDIASUBTYPE_NULL);
  CComPtr<vt::PullParser> parser = vt::PullParser::Create(vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO));
  CComPtr<vt::CollectingSink> sink = vt::CollectingSink::Create();
  ASSERT_HR(S_OK, graph->AddFilter(reader, u"Reader"));
  ASSERT_HR(S_OK, graph->AddFilter(parser, u"Parser"));
  ASSERT_HR(S_OK, graph->AddFilter(sink, u"Sink"));
  CComPtr<IPin> readerOut, parserIn, parserOut, sinkIn;
  // Storing into the member p takes over the reference FirstPin returned. Assigning to the smart
  // pointer itself would add a second one, and the pin would never be freed.
  readerOut.p = FirstPin(reader, PINDIR_OUTPUT);
  parserIn.p = FirstPin(parser, PINDIR_INPUT);
  parserOut.p = FirstPin(parser, PINDIR_OUTPUT);
  sinkIn.p = FirstPin(sink, PINDIR_INPUT);
  ASSERT_TRUE(readerOut && parserIn && parserOut && sinkIn);
  // ConnectDirect puts no other filter in between, so the way upstream from the sink is exactly
  // the parser and then the reader.
  ASSERT_HR(S_OK, graph->ConnectDirect(readerOut, parserIn, nullptr));
  ASSERT_HR(S_OK, graph->ConnectDirect(parserOut, sinkIn, nullptr));

  CComPtr<IAMGraphStreams> streams;
  ASSERT_HR(S_OK, graph->QueryInterface(IID_IAMGraphStreams, reinterpret_cast<void**>(&streams)));
  CComPtr<IAsyncReader> async, direct;
  ASSERT_HR(S_OK, streams->FindUpstreamInterface(sinkIn, IID_IAsyncReader, reinterpret_cast<void**>(&async),
                                                 AM_INTF_SEARCH_OUTPUT_PIN));
  ASSERT_HR(S_OK, readerOut->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&direct)));
  // IsEqualObject compares the identity of the COM objects, since two interface pointers to one
  // object need not be equal.
  EXPECT_TRUE(IsEqualObject(async, direct));

  // The reader offers IAsyncReader on its output pin, so a search limited to input pins or to
  // filters misses it. Flags of 0 set no limit and find it again.
  struct {
    REFIID iid;
    DWORD flags;
    HRESULT hr;
  } cases[] = {{IID_IAsyncReader, AM_INTF_SEARCH_INPUT_PIN, E_NOINTERFACE},
               {IID_IAsyncReader, AM_INTF_SEARCH_FILTER, E_NOINTERFACE},
               {IID_IAsyncReader, 0, S_OK},
               {IID_IMediaSeeking, AM_INTF_SEARCH_FILTER | AM_INTF_SEARCH_INPUT_PIN, E_NOINTERFACE}};
  for (const auto& c : cases) {
    CComPtr<IUnknown> found;
    EXPECT_HR(c.hr, streams->FindUpstreamInterface(sinkIn, c.iid, reinterpret_cast<void**>(&found), c.flags))
        << c.flags;
    // The result pointer must agree with the return code: set on success and still null on
    // failure.
    EXPECT_EQ(found != nullptr, c.hr == S_OK);
  }
  CComPtr<IBaseFilter> nearest;
  // Every filter has IBaseFilter, so the first one looked at wins. Getting the parser shows that
  // the search goes from near to far and does not begin with the sink that owns the starting pin.
  ASSERT_HR(S_OK, streams->FindUpstreamInterface(sinkIn, IID_IBaseFilter, reinterpret_cast<void**>(&nearest),
                                                 AM_INTF_SEARCH_FILTER));
  EXPECT_TRUE(IsEqualObject(nearest, static_cast<IBaseFilter*>(parser)));
  void* none = nullptr;
  // A search needs a pin to start from, so null is an argument error and not an unsuccessful
  // search.
  EXPECT_HR(E_POINTER, streams->FindUpstreamInterface(nullptr, IID_IAsyncReader, &none, 0));
  EXPECT_HR(S_OK, streams->SyncUsingStreamOffset(TRUE));
  EXPECT_HR(S_OK, streams->SetMaxGraphLatency(200000));
}

// The renderer's input pin answers IPinConnection: dynamic type checks as
// its connection checks, an end pin, and an event at end of stream.
TEST_F(ServicesTest, RendererPinConnection) {
  // The renderer is created by its class id, so the module is registered before that happens.
  ASSERT_TRUE(velktest::register_module("velkvideo"));
  CComPtr<IGraphBuilder> graph;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph)));
  CComPtr<IBaseFilter> renderer;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_VideoMixingRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&renderer)));
  CComPtr<IPin> in;
  in.p = FirstPin(renderer, PINDIR_INPUT);
  ASSERT_TRUE(in);
  CComPtr<IPinConnection> dynamic;
  ASSERT_HR(S_OK, in->QueryInterface(IID_IPinConnection, reinterpret_cast<void**>(&dynamic)));
  // The pin is asked here and in the type checks below while it is unconnected and its filter is
  // in no graph.
  EXPECT_HR(S_OK, dynamic->IsEndPin());

  // YUY2 takes two bytes for each pixel, so a frame of 16 x 8 is 256 bytes. The media type, the
  // source and the sample must agree on that size.
  constexpr LONG w = 16, h = 8;
  CMediaType yuy2 = vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_YUY2);
  VIDEOINFOHEADER v{};
  // DirectShow counts time in units of 100 ns, so 400,000 is 40 ms or 25 frames a second. The
  // sample below lasts just as long.
  v.AvgTimePerFrame = 400000;
  v.bmiHeader.biSize = sizeof v.bmiHeader;
  v.bmiHeader.biWidth = w;
  v.bmiHeader.biHeight = h;
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = 16;
  v.bmiHeader.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
  v.bmiHeader.biSizeImage = w * h * 2;
  yuy2.SetFormatType(&FORMAT_VideoInfo);
  yuy2.SetFormat(reinterpret_cast<BYTE*>(&v), sizeof v);
  EXPECT_HR(S_OK, dynamic->DynamicQueryAccept(&yuy2));
  CMediaType audio = vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  EXPECT_HR(VFW_E_TYPE_NOT_ACCEPTED, dynamic->DynamicQueryAccept(&audio));
  EXPECT_HR(E_POINTER, dynamic->DynamicQueryAccept(nullptr));

  // One frame, then the end of the stream sets the event.
  CComPtr<vt::ScriptedSource> source = vt::ScriptedSource::Create(yuy2, 2, w * h * 2);
  vt::ScriptItem frame;
  // 0x80 in each luma and chroma byte is a plain mid grey.
  frame.data.assign(w * h * 2, 0x80);
  frame.start = 0;
  frame.stop = 400000;
  source->SetScript({frame});
  ASSERT_HR(S_OK, graph->AddFilter(source, u"Source"));
  ASSERT_HR(S_OK, graph->AddFilter(renderer, u"Renderer"));
  CComPtr<IPin> out;
  out.p = FirstPin(source, PINDIR_OUTPUT);
  ASSERT_HR(S_OK, graph->ConnectDirect(out, in, &yuy2));
  // A manual-reset event stays set, so the wait below succeeds even if the stream ends before the
  // wait begins.
  HANDLE ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Registered before Run, because a stream of one frame could otherwise be over before the pin
  // knows the event.
  ASSERT_HR(S_OK, dynamic->NotifyEndOfStream(ended));
  CComPtr<IMediaControl> control;
  ASSERT_HR(S_OK, graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)));
  // Run may return S_FALSE while filters are still changing state, so success in general is tested
  // and not S_OK.
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // The limit of 20 seconds turns a notification that never comes into a failure instead of a
  // hang.
  EXPECT_EQ(WaitForSingleObject(ended, 20000), WAIT_OBJECT_0);
  // The graph is stopped before the pin is disconnected, and the event is closed only after both.
  control->Stop();
  EXPECT_HR(S_OK, dynamic->DynamicDisconnect());
  CComPtr<IPin> peer;
  // Asks the pin itself, which must no longer know a peer after the disconnection.
  EXPECT_HR(VFW_E_NOT_CONNECTED, in->ConnectedTo(&peer));
  CloseHandle(ended);
}

}  // namespace
