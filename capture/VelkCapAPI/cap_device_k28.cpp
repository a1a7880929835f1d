// CCapDeviceK28_HN (device type id 34): the transport-stream preview (tee,
// demultiplexer, H.264 and AAC decoders, renderers), the encoder stream
// chain, the capability table, crossbar routing and the refused operations.
#include "cap_device_k28.h"

#include <bdaiface.h>
#include <dvdmedia.h>
#include <ksmedia.h>
#include <mmreg.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "cap_device_sources.h"
#include "cap_log_file.h"
#include "mpeg2_video.h"
#include "velk_aacdec.h"
#include "velk_demux_pin_types.h"
#include "velk_mpeg2demux.h"

namespace VelkCapAPI {

using namespace model_sources;

namespace {

// The digital input offers its embedded audio and the line input.
constexpr Source kSources[] = {{3, 2, 0, 0x18, 3, 1, 0, 0x8, 0x8, kAutomatic},
                               {4, 2, 0, 0x10, 3, 1, 0, 0x10, 0x10, 4}};
constexpr Rate kRates[] = {kEmbeddedRates, {0x10, 4}};

// The stream's elementary PIDs.
constexpr ULONG kVideoPid = 0x44;
// A demultiplexer output pin delivers the packets of the PIDs mapped to it, so both values must
// match what the encoder writes into its stream. CreateVideoOutPin and CreateAudioOutPin do the
// mapping.
constexpr ULONG kAudioPid = 0x45;
// The demultiplexer's video mode for the system's decoder.
constexpr DWORD kDemuxSystemDecoderMode = 4;

// The two values LoadH264VideoDec accepts in m_dwH264Decoder; it refuses a start with any other
// value.
constexpr DWORD kDecoderVelk = 0;
constexpr DWORD kDecoderSystem = 1;

// Copies bytes instead of writing through a DWORD pointer, so p needs no alignment. The value
// lands in the machine's byte order, which is what a structure laid over the bytes expects.
void PutDword(BYTE* p, DWORD v) { std::memcpy(p, &v, sizeof v); }


// Removes every filter of the graph but the kept ones, enumerating afresh
// after each removal.
void RemoveFiltersBut(IGraphBuilder* graph, std::initializer_list<IBaseFilter*> keep) {
  // Filters are matched by interface pointer, so keep must hold the same IBaseFilter pointers the
  // graph enumerates. A null entry in keep matches nothing and does no harm.
  if (!graph) return;
  CComPtr<IEnumFilters> filters;
  if (FAILED(graph->EnumFilters(&filters))) return;
  // A removal changes the filter list and puts the enumerator out of step, so each success ends
  // the inner loop and starts again from Reset. The outer loop ends after a full pass that removed
  // nothing, so a filter that refuses removal cannot keep it running.
  for (bool removed = true; removed;) {
    removed = false;
    filters->Reset();
    // f.Release() in the loop step empties the pointer before its address goes to Next again,
    // which would otherwise lose a reference.
    for (CComPtr<IBaseFilter> f; !removed && filters->Next(1, &f, nullptr) == S_OK; f.Release()) {
      if (std::find(keep.begin(), keep.end(), f.p) == keep.end() && SUCCEEDED(graph->RemoveFilter(f))) removed = true;
    }
  }
}

}  // namespace

// The K05 constructor runs first and the card info is then replaced with that of device type 34,
// so anything the base constructor reads from the card info is not yet this card's.
CCapDeviceK28_HN::CCapDeviceK28_HN(HWND hWnd, DWORD dwDeviceIndex, DWORD dwCaptureType)
    : CCapDeviceK05(hWnd, dwDeviceIndex, dwCaptureType) {
  ReplaceCardInfo(m_pCardInfo, 34);
}

// The decoder's control interface goes before the decoder itself. This is also the order in which
// the members' own destructors would run, the reverse of their declaration.
CCapDeviceK28_HN::~CCapDeviceK28_HN() {
  m_spH264DecoderControl.Release();
  m_spH264VideoDec.Release();
  m_spAACAudioDec.Release();
  m_spMpeg2Demux.Release();
}

// The starting source must be one of the entries of kSources, and RouteCrossbar knows the same
// two, 3 and 4.
void CCapDeviceK28_HN::InitCapabilityTable() {
  FillCapabilityTable(kSources, std::size(kSources), kRates, std::size(kRates));
  m_dwVideoSource = 3;
}

// ---- device filters ------------------------------------------------------------

BOOL CCapDeviceK28_HN::InitCaptureDevice() {
  // The base class has to run first, because the capture graph builder and the capture filter
  // tested next are its members.
  if (!CCaptureDeviceGraph::InitCaptureDevice()) return FALSE;
  if (!m_spCaptureGraphBuilder || !m_spVideoCapture) return FALSE;
  CComPtr<IPin> streamPin;
  // Asks for an output pin of the capture filter that is still unconnected and carries the stream
  // major type. A card without such a pin cannot be used here, since the whole preview is fed from
  // it.
  if (FAILED(m_spCaptureGraphBuilder->FindPin(m_spVideoCapture, PINDIR_OUTPUT, nullptr, &MEDIATYPE_Stream, TRUE, 0,
                                              &streamPin)) ||
      !streamPin)
    return FALSE;
  // The encoder filter is loaded and connected once per device, not once per preview.
  // RemoveAllFilters leaves it in the graph, so the connection made here serves later starts too.
  if (FAILED(LoadHwEncoderFilter())) return FALSE;
  return SUCCEEDED(ConnectPinToFilter(streamPin, m_spHwEncoderFilter));
}

void CCapDeviceK28_HN::ReleaseCaptureDevice() {
  // Removing the filter from the graph also disconnects its pins. It happens while the member
  // still holds the filter and before the base class releases its own part.
  if (GraphBuilder() && m_spHwEncoderFilter) GraphBuilder()->RemoveFilter(m_spHwEncoderFilter);
  m_spHwEncoderFilter.Release();
  CCaptureDeviceGraph::ReleaseCaptureDevice();
}

LONG CCapDeviceK28_HN::GetVideoInfo(VideoInfo* pVideoInfo) { return GetSignalRecordVideoInfo(pVideoInfo, FALSE); }

// Source 3: the serial digital input with the S/PDIF input itself (or the
// line input for audio source 0x10); source 4: the RGB input with its
// related audio.
HRESULT CCapDeviceK28_HN::RouteCrossbar(DWORD dwVideoSource) {
  HRESULT hr = S_OK;
  // The crossbar interface is fetched on the first call and kept in the member, so later source
  // changes skip the query.
  if (!m_spIAMCrossbar) {
    if (!m_spCrossbar) return E_POINTER;
    hr = m_spCrossbar->QueryInterface(IID_IAMCrossbar, reinterpret_cast<void**>(&m_spIAMCrossbar));
    if (FAILED(hr)) return hr;
    if (!m_spIAMCrossbar) return E_NOINTERFACE;
  }
  LONG videoIn = -1, audioIn = -1, videoOut = -1, audioOut = -1;
  if (dwVideoSource == 3) {
    // Both input pins are looked up before anything is routed, so a missing connector leaves the
    // current routing as it was. The S/PDIF pin has to exist even when the line input replaces it
    // further down.
    if (FAILED(hr = FindCrossbarPin(m_spIAMCrossbar, PhysConn_Video_SerialDigital, FALSE, &videoIn))) return hr;
    if (FAILED(hr = FindCrossbarPin(m_spIAMCrossbar, PhysConn_Audio_SPDIFDigital, FALSE, &audioIn))) return hr;
  } else if (dwVideoSource == 4) {
    if (FAILED(hr = FindCrossbarPinEx(m_spIAMCrossbar, PhysConn_Video_RGB, FALSE, &videoIn, &audioIn))) return hr;
  } else {
    // Any other source is refused before a route is touched.
    return E_FAIL;
  }
  if (FAILED(hr = FindCrossbarPin(m_spIAMCrossbar, PhysConn_Video_VideoDecoder, TRUE, &videoOut))) return hr;
  // Video is switched before the audio pins are settled. A failure after this point returns an
  // error with the new video route already in place.
  if (FAILED(hr = m_spIAMCrossbar->Route(videoOut, videoIn))) return hr;
  // The line input overwrites the S/PDIF pin index found above. For source 4 the audio source
  // setting is not looked at, and the audio pin related to the RGB input stays in use.
  if (dwVideoSource == 3 && m_CapSourceSetting[3].dwAudioSource == 0x10 &&
      FAILED(hr = FindCrossbarPin(m_spIAMCrossbar, PhysConn_Audio_Line, FALSE, &audioIn)))
    return hr;
  if (FAILED(hr = FindCrossbarPin(m_spIAMCrossbar, PhysConn_Audio_AudioDecoder, TRUE, &audioOut))) return hr;
  return m_spIAMCrossbar->Route(audioOut, audioIn);
}

LONG CCapDeviceK28_HN::SetVideoResolutionEx(VideoResolutionInfo* pVideoResolution) {
  return SetVideoResolutionIndexForm(pVideoResolution);
}

HRESULT CCapDeviceK28_HN::ActualSetVideoResolution(CaptureDeviceSetting setting) {
  // Width fills the low 16 bits and height the high 16: 1920 x 1080 gives 1920 + (1080 << 16) =
  // 0x04380780. A width of 65536 or more would spill into the height.
  HRESULT hr = SetDeviceValue(4, setting.dwWidth + (setting.dwHeight << 16));
  if (FAILED(hr)) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCapDeviceK28_HN] [ActualSetVideoResolution] Set Resolution Failed hr = %d", hr);
    return hr;
  }
  // Rates are in hundredths and the device takes whole frames. The division cuts the fraction, so
  // 2997 becomes 29 and is raised to 30, and 5994 becomes 59 and is raised to 60, while 2500 gives
  // 25 directly.
  DWORD frames = setting.dwFramerate / 100;
  if (frames == 29) frames = 30;
  if (frames == 59) frames = 60;
  // The member keeps the rate in hundredths, so the exact 2997 is not lost when the device is told
  // 30.
  m_dwFixFrameRate = setting.dwFramerate;
  hr = SetDeviceValue(7, frames);
  if (FAILED(hr)) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCapDeviceK28_HN] [ActualSetVideoResolution] Set Framerate Failed hr = %d", hr);
    return hr;
  }
  return S_OK;
}

// ---- preview ---------------------------------------------------------------------

LONG CCapDeviceK28_HN::StartStreaming() {
  // A start is accepted from the idle state alone; a second start returns here without touching
  // the running graph.
  if (m_dwRunMode != RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  // Shared exit of the failing steps: it empties the graph down to the device filters, resets the
  // capture setting and hands the error code through, so that a later start finds no half-built
  // preview.
  auto fail = [this](LONG result) {
    RemoveAllFilters();
    m_CaptureSetting = CaptureDeviceSetting{};
    return result;
  };
  if (FAILED(PreviewInitialize())) return fail(CAP_EC_UNKNOWN_ERROR);
  // The window step follows the graph building, since the renderer it deals with exists only then.
  if (FAILED(HandleWindow(TRUE))) return fail(CAP_EC_UNKNOWN_ERROR);
  if (!GetCaptureVideoInfo(&m_CaptureSetting)) return fail(CAP_EC_UNKNOWN_ERROR);
  if (FAILED(ActualSetCaptureDevice(m_CaptureSetting))) return fail(CAP_EC_UNKNOWN_ERROR);
  // This is the one step that reports a bad parameter instead of an unknown error, so a caller can
  // tell an unusable frame rate from a graph that could not be built.
  if (!CheckVideoFrameRateValidity()) return fail(CAP_EC_INVALID_PARAM);
  const LONG result = Run(RUNMODE_PREVIEW);
  if (result != CAP_EC_SUCCESS) {
    // The graph is stopped before fail takes its filters out, because a failed run may have
    // started some of them.
    Stop();
    return fail(result);
  }
  // Reached only by a preview that runs, so the failing paths above have no registration to take
  // back.
  AddToRot();
  return CAP_EC_SUCCESS;
}

HRESULT CCapDeviceK28_HN::CreateDeviceGraph(IPin** ppVideoPin, IPin** ppAudioPin, BOOL* pbOutsideAudio) {
  if (!ppVideoPin || !ppAudioPin || !pbOutsideAudio) return E_POINTER;
  *ppVideoPin = nullptr;
  *ppAudioPin = nullptr;
  *pbOutsideAudio = m_AudioCapSourceSetting.dwCapSourceIndex != static_cast<DWORD>(-1) ? TRUE : FALSE;
  // The encoder gets its settings before its output pin is connected, so the branches built below
  // start from the settings in force.
  HRESULT hr = ApplyHwEncoderSettings();
  if (FAILED(hr)) return hr;
  CComPtr<IPin> pin;
  if (FAILED(GetPin(m_spHwEncoderFilter, PINDIR_OUTPUT, 0, &pin)) || !pin) return CAP_EC_UNKNOWN_ERROR;
  CComPtr<IBaseFilter> tee;
  // The address of the raw member pin.p is passed because CComPtr's own address operator expects
  // an empty pointer. InsertInfTee releases the encoder pin held there and puts the tee's first
  // output in its place.
  if (FAILED(hr = InsertInfTee(&pin.p, &tee))) return hr;
  // The decoding branch must be connected before the encoded branch is built: the tee offers a
  // further output pin once its existing one is in use.
  if (FAILED(hr = DemuxTsStream(pin, ppVideoPin, ppAudioPin))) return hr;

  // The encoded stream runs through the callback filters into a null
  // renderer; the hardware-stream start gives the filters their callbacks.
  pin.Release();
  // Output pin 1 exists only because DemuxTsStream has connected pin 0. The pin pointer was
  // emptied first, as it is before each reuse in this method, to keep the earlier reference from
  // leaking.
  if (FAILED(GetPin(tee, PINDIR_OUTPUT, 1, &pin)) || !pin) return E_POINTER;
  if (FAILED(hr = CreateStreamCallbackFilter())) return hr;
  if (FAILED(hr = ConnectPinToFilter(pin, m_spStreamCallbackFilter))) return hr;
  pin.Release();
  if (FAILED(GetPin(m_spStreamCallbackFilter, PINDIR_OUTPUT, 0, &pin)) || !pin) return E_POINTER;
  if (FAILED(hr = CreateEncoderSdkCallbackFilter())) return hr;
  if (FAILED(hr = ConnectPinToFilter(pin, m_spEncoderSdkCallbackFilter))) return hr;
  pin.Release();
  if (FAILED(GetPin(m_spEncoderSdkCallbackFilter, PINDIR_OUTPUT, 0, &pin)) || !pin) return E_POINTER;
  // The member may still hold the renderer of an earlier preview, and its address may be handed
  // out only when it is empty.
  m_spNullRender.Release();
  if (FAILED(hr = CreateNullRenderer(&m_spNullRender))) return hr;
  if (FAILED(hr = ConnectPinToFilter(pin, m_spNullRender))) return hr;
  return S_OK;
}

HRESULT CCapDeviceK28_HN::InsertInfTee(IPin** ppPin, IBaseFilter** ppTee) {
  // On entry the caller owns the reference in *ppPin, and it must be a free output pin. Until the
  // tee is connected a failure leaves that reference untouched.
  if (!ppPin || !*ppPin || !ppTee) return E_POINTER;
  HRESULT hr = CreateInfTee(ppTee);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = ConnectPinToFilter(*ppPin, *ppTee))) return hr;
  (*ppPin)->Release();
  *ppPin = nullptr;
  // The old reference has been given up by now, so the caller owns the tee's pin from here on, or
  // holds null if there is none.
  if (FAILED(GetPin(*ppTee, PINDIR_OUTPUT, 0, ppPin)) || !*ppPin) return E_POINTER;
  return S_OK;
}

HRESULT CCapDeviceK28_HN::DemuxTsStream(IPin* pTsPin, IPin** ppVideoPin, IPin** ppAudioPin) {
  HRESULT hr = LoadMpeg2Dumx(&m_spMpeg2Demux);
  if (FAILED(hr)) {
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCapDeviceK28_HN] [DemuxTsStream] [CALL] LoadMpeg2Dumx() is Failed.");
    return hr;
  }
  // The stream is connected before output pins are created on the demultiplexer; the decoders are
  // then attached one at a time, video first.
  if (FAILED(hr = ConnectPinToFilter(pTsPin, m_spMpeg2Demux))) return hr;
  // The decoder is loaded before the video pin is created, because loading settles
  // m_bMsH264Decoder, and that flag picks both the demultiplexer's mode and the subtype of the
  // pin.
  if (FAILED(hr = LoadH264VideoDec())) {
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCapDeviceK28_HN] [DemuxTsStream] [CALL] LoadH264VideoDec() is Failed.");
    return hr;
  }
  // The system's decoder wants the demultiplexer's mode for it, on this
  // preview already (the decoder is chosen only now).
  if (m_bMsH264Decoder) {
    // The mode is set on a best effort basis: a missing interface or a refused value does not stop
    // the preview here.
    CComPtr<IVelkDemuxControl> control;
    if (SUCCEEDED(m_spMpeg2Demux->QueryInterface(IID_IVelkDemuxControl, reinterpret_cast<void**>(&control))) &&
        control) {
      DWORD mode = kDemuxSystemDecoderMode;
      control->SetParam(VELK_DEMUX_PARAM_VIDEO_MODE, &mode);
    }
  }
  CComPtr<IPin> pin;
  hr = CreateVideoOutPin(m_spMpeg2Demux, &pin);
  // A success code without a pin is turned into an error, so the connection below is not tried
  // with null.
  if (SUCCEEDED(hr) && !pin) hr = E_POINTER;
  if (FAILED(hr)) {
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCapDeviceK28_HN] [DemuxTsStream] [CALL] CreateVideoOutPin() is Failed.");
    return hr;
  }
  if (FAILED(hr = ConnectPinToFilter(pin, m_spH264VideoDec))) {
    WriteLog(LOG_LEVEL_DEBUG,
             u"[DEBUG] [CCapDeviceK28_HN] [DemuxTsStream] [CALL]  ConnectFilters(spIPin,m_spH264VideoDec) is Failed.");
    return hr;
  }
  if (FAILED(GetPin(m_spH264VideoDec, PINDIR_OUTPUT, 0, ppVideoPin)) || !*ppVideoPin) return E_POINTER;

  pin.Release();
  // The audio branch is required: if its pin or its decoder cannot be set up the whole device
  // graph fails, even when video is already connected.
  if (FAILED(hr = CreateAudioOutPin(m_spMpeg2Demux, &pin))) return hr;
  if (!pin) return E_POINTER;
  if (FAILED(hr = LoadAACAudioDec())) return hr;
  if (FAILED(hr = ConnectPinToFilter(pin, m_spAACAudioDec))) return hr;
  if (FAILED(GetPin(m_spAACAudioDec, PINDIR_OUTPUT, 0, ppAudioPin)) || !*ppAudioPin) return E_POINTER;
  return S_OK;
}

HRESULT CCapDeviceK28_HN::LoadMpeg2Dumx(IBaseFilter** ppDemux) {
  // On success the caller owns one reference in *ppDemux and the graph holds its own. An earlier
  // demultiplexer in *ppDemux loses the caller's reference but is not removed from the graph here.
  if (!ppDemux || !GraphBuilder()) return E_POINTER;
  if (*ppDemux) {
    (*ppDemux)->Release();
    *ppDemux = nullptr;
  }
  HRESULT hr = CoCreateInstance(CLSID_VelkMpeg2Demux, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                                reinterpret_cast<void**>(ppDemux));
  if (FAILED(hr)) return hr;
  // A filter has to be in the graph before its pins can be connected.
  if (FAILED(hr = GraphBuilder()->AddFilter(*ppDemux, u"Velkora Mpeg2 Demux Filter"))) return hr;
  // The interface is asked for just to make sure the filter has it. The pointer is dropped on
  // return and the result of the query becomes the result of the method.
  CComPtr<IVelkDemuxControl> control;
  return (*ppDemux)->QueryInterface(IID_IVelkDemuxControl, reinterpret_cast<void**>(&control));
}

HRESULT CCapDeviceK28_HN::LoadVelkH264VideoDec() {
  // This method also serves as the fallback of LoadH264VideoDec, which has set the flag by then.
  // Without clearing it CreateVideoOutPin would offer the subtype meant for the system's decoder.
  m_bMsH264Decoder = FALSE;
  m_spH264VideoDec.Release();
  m_spH264DecoderControl.Release();
  HRESULT hr = m_spH264VideoDec.CoCreateInstance(CLSID_VelkH264VideoDecoder, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = GraphBuilder()->AddFilter(m_spH264VideoDec, u"Velkora H264 Video Decoder"))) return hr;
  hr = m_spH264VideoDec->QueryInterface(IID_IVelkDecoderControl, reinterpret_cast<void**>(&m_spH264DecoderControl));
  if (FAILED(hr)) return hr;
  // The setting is applied while the decoder is still unconnected, as DemuxTsStream connects it
  // later. A refusal counts as a failed load.
  return m_spH264DecoderControl->SetDecoderValue(VELK_H264DEC_SETTING_HW_DECODING,
                                                 static_cast<LONG>(m_dwDecoderSetting));
}

HRESULT CCapDeviceK28_HN::LoadH264VideoDec() {
  if (!GraphBuilder()) return E_POINTER;
  // The choice is read at each start, so a changed m_dwH264Decoder takes effect with the next
  // preview.
  if (m_dwH264Decoder == kDecoderVelk) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCapDeviceK28_HN] [LoadH264VideoDec] [VALUE] m_dwH264Decoder = VELK_H264_DECODER.");
    return LoadVelkH264VideoDec();
  }
  if (m_dwH264Decoder != kDecoderSystem) {
    WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCapDeviceK28_HN] [LoadH264VideoDec] [VALUE] m_dwH264Decoder Not Recognized = %d.",
             m_dwH264Decoder);
    return CAP_EC_INVALID_PARAM;
  }
  WriteLog(LOG_LEVEL_WARN, u"[WARN] [CCapDeviceK28_HN] [LoadH264VideoDec] [VALUE] m_dwH264Decoder = MS_H264_DECODER.");
  // Set before the decoder is created; if creation fails LoadVelkH264VideoDec resets it, so the
  // flag matches the decoder actually used. This decoder has no control interface here, hence the
  // member is emptied.
  m_bMsH264Decoder = TRUE;
  m_spH264VideoDec.Release();
  m_spH264DecoderControl.Release();
  // Without the system's decoder the maker's takes its place.
  if (FAILED(m_spH264VideoDec.CoCreateInstance(CLSID_CMPEG2VidDecoderDS, nullptr, CLSCTX_ALL)))
    return LoadVelkH264VideoDec();
  return GraphBuilder()->AddFilter(m_spH264VideoDec, u"Microsoft MPEG-2 Video Decoder");
}

HRESULT CCapDeviceK28_HN::LoadAACAudioDec() {
  if (!GraphBuilder()) return E_POINTER;
  // CComPtr's CoCreateInstance expects an empty pointer, so a decoder left from an earlier preview
  // is let go first.
  m_spAACAudioDec.Release();
  HRESULT hr = m_spAACAudioDec.CoCreateInstance(CLSID_VelkAacAudioDecoder, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) return hr;
  return GraphBuilder()->AddFilter(m_spAACAudioDec, u"Velkora AAC Audio Decoder");
}

// Writes an MPEG2VIDEOINFO by byte offset: the video header from 0, its bitmap header from 72, the
// MPEG-2 fields from 112 and the sequence header from 132. Everything not written stays zero from
// the memset, the target rectangle included.
void CCapDeviceK28_HN::BuildVideoFormatBlock(DWORD dwWidth, DWORD dwHeight, DWORD dwFrameRate,
                                             BYTE (&block)[kVideoFormatBlockSize]) {
  std::memset(block, 0, sizeof block);
  // Keeps a missing rate from dividing by zero further down.
  if (dwFrameRate == 0) dwFrameRate = 3000;
  DWORD x = 0, y = 0;
  ReduceAspectRatio(dwWidth, dwHeight, &x, &y);
  // Offsets 8 and 12 are the right and bottom edges; left and top stay 0, so the rectangle covers
  // the whole picture.
  PutDword(block + 8, dwWidth);  // rcSource
  PutDword(block + 12, dwHeight);
  PutDword(block + 32, 4000000);                                     // dwBitRate
  // The frame time is in units of 100 ns and the rate in hundredths, so it is 10^9 / rate: 3000
  // gives 333333 and 2997 gives 333667. Even a rate of 1 gives 10^9, which fits 32 bits, so the
  // high half can stay 0.
  PutDword(block + 40, static_cast<DWORD>(1000000000u / dwFrameRate));  // AvgTimePerFrame, high half 0
  PutDword(block + 56, x);
  PutDword(block + 60, y);
  PutDword(block + 72, 40);  // bmiHeader
  PutDword(block + 76, dwWidth);
  PutDword(block + 80, dwHeight);
  PutDword(block + 96, 2000);
  PutDword(block + 100, 53031);
  PutDword(block + 112, 0x0006F498);  // dwStartTimeCode
  // The cards' sequence header at the capture size (12 bits each).
  constexpr size_t kSequenceAt = 132;
  // Each size field has 12 bits, so 1920 (0x780) and 1080 (0x438) pass unchanged, while 4096 would
  // be masked to 0. The writer is told the room left in the block, 222 - 132 = 90 bytes.
  const size_t sequence = velkbits::WriteCardMpeg2SequenceHeader(dwWidth & 0xFFF, dwHeight & 0xFFF,
                                                                 block + kSequenceAt, sizeof block - kSequenceAt);
  // Records how many of those bytes the sequence header really takes, so a reader does not treat
  // the zero tail as part of it.
  PutDword(block + 116, DWORD(sequence));
  PutDword(block + 120, 2);  // dwProfile
  PutDword(block + 124, 2);  // dwLevel
}

HRESULT CCapDeviceK28_HN::CreateVideoOutPin(IBaseFilter* pDemux, IPin** ppPin) {
  if (!pDemux || !ppPin) return E_POINTER;
  CComPtr<IMpeg2Demultiplexer> demux;
  HRESULT hr = pDemux->QueryInterface(IID_IMpeg2Demultiplexer, reinterpret_cast<void**>(&demux));
  if (FAILED(hr)) return hr;
  DWORD width = 0, height = 0, rate = 0;
  // Size and rate come from the capture setting, not from the stream, so they must be available
  // before the graph is built.
  if (FAILED(hr = GetCaptureSettingSize(&width, &height))) return hr;
  if (FAILED(hr = GetCaptureSettingFrameRate(&rate))) return hr;
  BYTE block[kVideoFormatBlockSize];
  BuildVideoFormatBlock(width, height, rate, block);
  AM_MEDIA_TYPE mt = {};
  mt.majortype = MEDIATYPE_Video;
  // Both subtypes mean H.264, but each decoder is offered the one chosen for it; the flag must
  // therefore be settled by LoadH264VideoDec beforehand.
  mt.subtype = m_bMsH264Decoder ? MEDIASUBTYPE_H264_FOURCC : MEDIASUBTYPE_H264;
  mt.bFixedSizeSamples = TRUE;
  mt.lSampleSize = 1;
  mt.formattype = FORMAT_MPEG2Video;
  mt.cbFormat = sizeof block;
  // The format points into the local array, so mt must not go to a routine that frees its format
  // block.
  mt.pbFormat = block;
  hr = demux->CreateOutputPin(&mt, const_cast<LPWSTR>(u"video"), ppPin);
  if (FAILED(hr)) {
    WriteLog(LOG_LEVEL_DEBUG, u"[DEBUG] [CCapDeviceK28_HN] [CreateVideoOutPin] [CALL] spDemux->CreateOutputPin = 0x%08x",
             hr);
    return hr;
  }
  // A new output pin carries nothing until a PID is mapped to it. If the mapping fails, the pin is
  // still in *ppPin for the caller to release.
  return RemapPid(*ppPin, kVideoPid, MEDIA_ELEMENTARY_STREAM);
}

HRESULT CCapDeviceK28_HN::CreateAudioOutPin(IBaseFilter* pDemux, IPin** ppPin) {
  if (!pDemux || !ppPin) return E_POINTER;
  CComPtr<IMpeg2Demultiplexer> demux;
  HRESULT hr = pDemux->QueryInterface(IID_IMpeg2Demultiplexer, reinterpret_cast<void**>(&demux));
  if (FAILED(hr)) return hr;
  // The array is declared here so that the bytes describing the audio format live until the output
  // pin has been created.
  BYTE block[velk::kAacDemuxFormatBytes];
  AM_MEDIA_TYPE mt = velk::AacDemuxPinType(block);
  if (FAILED(hr = demux->CreateOutputPin(&mt, const_cast<LPWSTR>(u"audio"), ppPin))) return hr;
  return RemapPid(*ppPin, kAudioPid, MEDIA_ELEMENTARY_STREAM);
}

HRESULT CCapDeviceK28_HN::CreatePreviewGraph(IPin* pVideoPin, IPin* pAudioPin, BOOL bOutsideAudio) {
  if (!pVideoPin) return E_POINTER;
  HRESULT hr = S_OK;
  // Without an enabled video or a window the decoded video ends in a null renderer, so the branch
  // is still complete and its samples are consumed.
  if (m_bVideoEnabled && !m_hWndList.empty()) {
    if (FAILED(hr = CreateVideoRendererGraph(pVideoPin, nullptr))) return hr;
  } else {
    CComPtr<IBaseFilter> nullRender;
    if (FAILED(hr = CreateNullRenderer(&nullRender))) return hr;
    if (FAILED(hr = ConnectPinToFilter(pVideoPin, nullRender))) return hr;
  }
  // Audio is optional for this method, although CreateDeviceGraph does not succeed without an
  // audio pin.
  if (pAudioPin) {
    if (FAILED(hr = LoadAudioProcessor())) return hr;
    if (FAILED(hr = ConnectPinToFilter(pAudioPin, m_spAudioProcessor))) return hr;
    CComPtr<IPin> pin;
    if (FAILED(GetPin(m_spAudioProcessor, PINDIR_OUTPUT, 0, &pin)) || !pin) return E_POINTER;
    m_spAudioRender.Release();
    // Sound is played only when audio is enabled and no outside audio source was chosen. In the
    // other case the decoded audio still passes the first audio processor and then ends in a null
    // renderer.
    if (m_bAudioEnabled && !bOutsideAudio) {
      if (FAILED(hr = LoadAudioProcessorForPreview())) return hr;
      if (FAILED(hr = ConnectPinToFilter(pin, m_spAudioProcessorForPreview))) return hr;
      pin.Release();
      if (FAILED(GetPin(m_spAudioProcessorForPreview, PINDIR_OUTPUT, 0, &pin)) || !pin) return E_POINTER;
      // A machine without a usable sound device still gets its preview: a null renderer replaces
      // the missing one.
      if (FAILED(LoadAudioRenderer("Default DirectSound Device"))) {
        m_spAudioRender.Release();
        if (FAILED(hr = CreateNullRenderer(&m_spAudioRender))) return hr;
      }
      // A renderer can be created and still refuse the connection. It is then taken out of the
      // graph, so that no unconnected renderer remains, and the same pin is connected to a null
      // renderer.
      if (FAILED(ConnectPinToFilter(pin, m_spAudioRender))) {
        GraphBuilder()->RemoveFilter(m_spAudioRender);
        m_spAudioRender.Release();
        if (FAILED(hr = CreateNullRenderer(&m_spAudioRender))) return hr;
        if (FAILED(hr = ConnectPinToFilter(pin, m_spAudioRender))) return hr;
      }
    } else {
      if (FAILED(hr = CreateNullRenderer(&m_spAudioRender))) return hr;
      if (FAILED(hr = ConnectPinToFilter(pin, m_spAudioRender))) return hr;
    }
  }
  // The clock is chosen last because SetGraphSyncSource asks the audio renderer settled above for
  // it.
  return SetGraphSyncSource();
}

HRESULT CCapDeviceK28_HN::CreateVideoRendererGraph(IPin* pPin, IPin** /*ppOutputPin*/) {
  if (!pPin || m_hWndList.empty()) return E_POINTER;
  CComPtr<IBaseFilter> renderer;
  HRESULT hr = LoadVideoRenderer(&renderer, m_hWndList[0]);
  if (FAILED(hr)) return hr;
  // The list takes its reference before the connection is tried, so the renderer stays reachable
  // for cleanup if connecting fails.
  m_RendererList.push_back(renderer);
  return ConnectPinToFilter(pPin, renderer);
}

HRESULT CCapDeviceK28_HN::LoadVideoRenderer(IBaseFilter** ppRenderer, HWND hWnd) {
  if (!ppRenderer || !GraphBuilder()) return E_POINTER;
  *ppRenderer = nullptr;
  // Zero means no choice yet, or that an earlier call ran out of renderers; in both cases the
  // default is asked for again.
  if (m_dwVideoRenderer == 0) m_dwVideoRenderer = GetDefaultVideoRenderer();
  // A renderer that cannot be made lowers the choice for good.
  CComPtr<IBaseFilter> renderer;
  const CLSID* clsid = nullptr;
  const char16_t* name = nullptr;
  // Each failure lowers the choice by a step, 2 or 3 to 1 and 1 to 0, so the loop ends after two
  // attempts at most. With 0, or a value above 3, it gives up at once.
  while (!clsid) {
    if (m_dwVideoRenderer == 2 || m_dwVideoRenderer == 3) {
      if (SUCCEEDED(renderer.CoCreateInstance(CLSID_VideoMixingRenderer9, nullptr, CLSCTX_ALL))) {
        clsid = &CLSID_VideoMixingRenderer9;
        name = u"Video Mixing Renderer 9";
      } else {
        m_dwVideoRenderer = 1;
      }
    } else if (m_dwVideoRenderer == 1) {
      if (SUCCEEDED(renderer.CoCreateInstance(CLSID_VideoRendererDefault, nullptr, CLSCTX_ALL))) {
        clsid = &CLSID_VideoRendererDefault;
        name = u"Video Mixing Renderer 7";
      } else {
        m_dwVideoRenderer = 0;
      }
    } else {
      return CAP_EC_UNKNOWN_ERROR;
    }
  }
  HRESULT hr = GraphBuilder()->AddFilter(renderer, name);
  if (FAILED(hr)) return hr;
  // The three settings are made before the caller connects the renderer, since the mixing
  // renderers take a rendering mode only while unconnected. On a failure *ppRenderer stays null,
  // but the filter remains in the graph until the filters are removed.
  if (FAILED(hr = SetAspectRatioMode(renderer, *clsid, m_bMaintainAspectRatio))) return hr;
  if (FAILED(hr = SetRenderingMode(renderer, *clsid, 2))) return hr;
  if (FAILED(hr = SetVideoWindow(renderer, *clsid, hWnd))) return hr;
  // Choice 3 was served by the same renderer as 2, so the member is changed to name the one in
  // use.
  if (m_dwVideoRenderer == 3) m_dwVideoRenderer = 2;
  *ppRenderer = renderer.Detach();
  return hr;
}

HRESULT CCapDeviceK28_HN::SetGraphSyncSource() {
  if (!GraphBuilder()) return E_POINTER;
  CComPtr<IMediaFilter> mediaFilter;
  HRESULT hr = GraphBuilder()->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mediaFilter));
  if (FAILED(hr)) return hr;
  CComPtr<IReferenceClock> clock;
  // Following the sound device's clock keeps video in step with the audio being played. A null
  // renderer offers no clock, so a muted preview, or one without audio, takes the system clock.
  if (!m_spAudioRender ||
      FAILED(m_spAudioRender->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock))) || !clock) {
    clock.Release();
    hr = CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_ALL, IID_IReferenceClock,
                          reinterpret_cast<void**>(&clock));
    if (FAILED(hr)) return hr;
  }
  // The clock is set on the graph as a whole, which passes it to its filters in place of one the
  // graph would pick itself.
  return mediaFilter->SetSyncSource(clock);
}

// ---- tear-down ---------------------------------------------------------------------

void CCapDeviceK28_HN::RemoveAllFilters() {
  // The window is let go while the renderer is still in the graph and its pointers are still held.
  HandleWindow(FALSE);
  // The kept filters retain the connections made in InitCaptureDevice. Removing the tee frees the
  // encoder's output pin, which the next CreateDeviceGraph takes again.
  RemoveFiltersBut(GraphBuilder(), {m_spVideoCapture, m_spCrossbar, m_spHwEncoderFilter});
  DestroyPreviewFilters();
  ReleaseExtraFilter();
  m_bVideoPresent = FALSE;
  m_bAudioPresent = FALSE;
}

void CCapDeviceK28_HN::ReleaseExtraFilter() {
  // Releasing an empty pointer does nothing, so this also works after a start that failed halfway.
  // It drops references only; RemoveAllFilters takes the filters out of the graph beforehand.
  CCaptureDeviceGraph::ReleaseExtraFilter();
  m_spMpeg2Demux.Release();
  m_spH264VideoDec.Release();
  m_spAACAudioDec.Release();
  m_spH264DecoderControl.Release();
  m_spStreamCallbackFilter.Release();
  m_spEncoderSdkCallbackFilter.Release();
  m_spNullRender.Release();
  m_spFileWriteFilter.Release();
}

// ---- refused operations ------------------------------------------------------------

#define K28_REFUSED(signature) \
  LONG CCapDeviceK28_HN::signature { return CAP_EC_UNSUPPORTED; }

// Each line defines one override that returns CAP_EC_UNSUPPORTED and leaves output arguments
// unwritten, so callers must check the result before reading them. The commas sit inside the
// signature's parentheses and so do not split the macro argument. A new entry needs its
// declaration in the class as well.
K28_REFUSED(GetVideoInfoValues(DWORD*, DWORD*, BOOL*, DWORD*))
K28_REFUSED(SetVideoProcAmp(DWORD, DWORD))
K28_REFUSED(GetVideoProcAmp(DWORD, DWORD*))
K28_REFUSED(SetDeinterlaceMode(DWORD))
K28_REFUSED(GetDeinterlaceMode(DWORD*))
K28_REFUSED(SetVideoDownscaleMode(DWORD, DWORD, DWORD))
K28_REFUSED(GetVideoDownscaleMode(DWORD*, DWORD*, DWORD*))
K28_REFUSED(CaptureSingleImageToBuffer(BYTE*, LONG*, BOOL, DWORD))
K28_REFUSED(GetOverlayProperty(DWORD, OverlayInfo*))
K28_REFUSED(SetOverlayProperty(DWORD, OverlayInfo))
K28_REFUSED(OverlayText(LPCWSTR, DWORD, BOOL))
K28_REFUSED(OverlayTextEx(CapOverlayTextInfo*, BOOL))
K28_REFUSED(OverlayTime(DWORD, DWORD, BOOL))
K28_REFUSED(OverlayImage(LPCWSTR, DWORD, DWORD, BOOL))
K28_REFUSED(OverlayMediaContent(OverlayContentInfo*))
K28_REFUSED(OverlayDC(OverlayDCInfo*))
K28_REFUSED(OverlayMarquee(CapMarqueeInfo*))
K28_REFUSED(CaptureAudioSampleStartEx(DWORD, LPCWSTR, void*, void*, DWORD))
K28_REFUSED(CaptureVideoSequenceStart(VideoCaptureInfo))
K28_REFUSED(CaptureVideoSequenceStop())
K28_REFUSED(SetNoiseReductionEnabled(BOOL))
K28_REFUSED(GetNoiseReductionEnabled(BOOL*))
K28_REFUSED(SetVideoOutputFrameRate(DWORD))
K28_REFUSED(GetVideoOutputFrameRate(DWORD*))
K28_REFUSED(SetVideoStreamMixingProperty(DWORD, VideoStreamInfo))
K28_REFUSED(GetVideoStreamMixingProperty(DWORD, VideoStreamInfo*))
K28_REFUSED(MixVideoStream(DWORD, const BYTE*, DWORD, LONG, REFERENCE_TIME, DWORD))
K28_REFUSED(SetVideoClippingRect(RECT))
K28_REFUSED(GetVideoClippingRect(RECT*))
K28_REFUSED(SetVideoMirrorMode(DWORD))
K28_REFUSED(GetVideoMirrorMode(DWORD*))
K28_REFUSED(SetVideoEnhanceMode(DWORD))
K28_REFUSED(GetVideoEnhanceMode(DWORD*))
K28_REFUSED(SetDeviceTimer(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD))
K28_REFUSED(GetDeviceTimer(DeviceTimerInfo*))
K28_REFUSED(SetMpeg2VideoEncoderInfo(Mpeg2VideoEncoderInfo*))
K28_REFUSED(GetMpeg2VideoEncoderInfo(Mpeg2VideoEncoderInfo*))
K28_REFUSED(SetMpeg2AudioEncoderInfo(Mpeg2AudioEncoderInfo*))
K28_REFUSED(GetMpeg2AudioEncoderInfo(Mpeg2AudioEncoderInfo*))
K28_REFUSED(SetMpeg4VideoEncoderInfo(Mpeg4VideoEncoderInfo*))
K28_REFUSED(GetMpeg4VideoEncoderInfo(Mpeg4VideoEncoderInfo*))
K28_REFUSED(SetMpeg4AudioEncoderInfo(Mpeg4AudioEncoderInfo*))
K28_REFUSED(GetMpeg4AudioEncoderInfo(Mpeg4AudioEncoderInfo*))
K28_REFUSED(SetVideoRotateMode(DWORD))
K28_REFUSED(GetVideoRotateMode(DWORD*))
K28_REFUSED(SetVideoUpscaleBlackRect(RECT))
K28_REFUSED(GetVideoUpscaleBlackRect(RECT*))
K28_REFUSED(GetHardwareVideoAccelerationCapabilities(DWORD*))
K28_REFUSED(EnumThirdPartyAudioCapSource(AudioCapSourceInfo*, DWORD*))
K28_REFUSED(EnumThirdPartyAudioCapSourceInputType(DWORD, AudioCapSourceInfo*, DWORD*))
K28_REFUSED(EnumThirdPartyAudioCapSourceSampleFormat(DWORD, AudioCapSourceInfo*, DWORD*))
K28_REFUSED(SetThirdPartyAudioCapSource(AudioCapSourceSetting*))
K28_REFUSED(GetThirdPartyAudioCapSource(AudioCapSourceSetting*))
K28_REFUSED(SetAudioRecordEnabled(BOOL))
K28_REFUSED(GetAudioRecordEnabled(BOOL*))
K28_REFUSED(CaptureImageStart(CaptureImageInfo*))
K28_REFUSED(CaptureImageStop(DWORD))
K28_REFUSED(MotionDetection(MotionDetectInfo*))
K28_REFUSED(TsCaptureStreamStart(TsCaptureInfo*))
K28_REFUSED(TsCaptureStreamStop())
K28_REFUSED(TsSetStreamCallback(TsStreamCallbackInfo*))
K28_REFUSED(SetEmbeddedAudioChannel(DWORD))
K28_REFUSED(GetEmbeddedAudioChannel(DWORD*))
K28_REFUSED(SetVideoWindowMultiple(HWND*, DWORD))
K28_REFUSED(SetVideoWindowPositionMultiple(DWORD, RECT))

#undef K28_REFUSED

}  // namespace VelkCapAPI
