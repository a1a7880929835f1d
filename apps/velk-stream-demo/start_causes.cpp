/*
 * Looks for the cause of a failed start by repeating its likely steps one at a time.
 * StartFailureCause first rules out types without a sink, then creates and releases each filter
 * that Needed lists for the type and codecs, and last tests the listening port. The first problem
 * found is the one returned, so the order of the checks decides which cause the user reads.
 */
#include "start_causes.h"

#include <vector>

#include "enclib23.h"
#include "net_probe.h"
#include "velk_class_registration.h"
#include "velk_dash_sink.h"
#include "velk_flv_mux.h"
#include "velk_hls_ts_muxer.h"
#include "velk_http_sink.h"
#include "velk_outside_encoders.h"
#include "velk_rtmpsink.h"
#include "VelkRtspSink.h"
#include "vlqnetsink.h"
#include "vlqnetstrmsrc.h"
#include "vlqpauseflt.h"

namespace streamdemo {

namespace {

// Holds a reference to the class id, so the id must outlive the list; the CLSID constants do.
struct Filter {
  const char* what;
  const CLSID& clsid;
};

// The filters a start creates for the configuration (the dump branches
// never fail it).
std::vector<Filter> Needed(DWORD type, const VideoCodec* video, const AudioCodec* audio) {
  // Codecs without a line below, such as raw, PCM, WMV and WMA, add no encoder, so a fault there
  // is not named.
  std::vector<Filter> f = {{"the push source", CLSID_VelkNetStreamingSource}};
  if (video) {
    f.push_back({"the pause filter", CLSID_VelkPauseFilter});
    if (video->bit == VLQ_NS_ENCODER_H264) f.push_back({"the H.264 encoder", CLSID_VelkH264Encoder});
    if (video->bit == VLQ_NS_ENCODER_MPEG2) f.push_back({"the MPEG-2 video encoder", CLSID_VelkMpeg2VideoEncoder});
    if (video->bit == VLQ_NS_ENCODER_H265) f.push_back({"the H.265 encoder", CLSID_VelkH265Encoder});
  }
  if (audio) {
    if (audio->bit == VLQ_NS_ENCODER_AAC) f.push_back({"the AAC encoder", CLSID_VelkAacEncoder});
    if (audio->bit == VLQ_NS_ENCODER_MPEGAUDIO) f.push_back({"the MPEG audio encoder", CLSID_VelkMpegAudioEncoder});
  }
  // The two range tests rely on the order of the type values: 0 to 6 need the TS multiplexer and 0
  // to 4 the network sink. HLS, type 6, thus gets the multiplexer here and the HTTP sink below.
  if (type <= VLQ_NS_STREAMTYPE_HLS) f.push_back({"the TS multiplexer", CLSID_HlsTsMuxer});
  if (type <= VLQ_NS_STREAMTYPE_RTP_MULTICAST) f.push_back({"the network sink", CLSID_NetworkSinkFilter});
  if (type == VLQ_NS_STREAMTYPE_HTTP_TS || type == VLQ_NS_STREAMTYPE_HLS || type == VLQ_NS_STREAMTYPE_HTTP_FLV)
    f.push_back({"the HTTP sink", CLSID_VelkHttpSink});
  if (type == VLQ_NS_STREAMTYPE_RTSP) f.push_back({"the RTSP sink", CLSID_VelkRtspSink});
  if (type == VLQ_NS_STREAMTYPE_HTTP_FLV || type == VLQ_NS_STREAMTYPE_RTMP)
    f.push_back({"the FLV multiplexer", CLSID_VelkFlvMux});
  if (type == VLQ_NS_STREAMTYPE_RTMP) f.push_back({"the RTMP sink", CLSID_VelkRtmpSink});
  if (type == VLQ_NS_STREAMTYPE_DASH) f.push_back({"the DASH sink", CLSID_DashUploaderFilter});
  return f;
}

// Cuts each UTF-16 unit to one char, which keeps only ASCII text intact.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

}  // namespace

std::string StartFailureCause(DWORD type, const VideoCodec* video, const AudioCodec* audio, int listenPort) {
  if (type == VLQ_NS_STREAMTYPE_WMV || type == VLQ_NS_STREAMTYPE_NDI)
    return "this SDK has no " + TypeName(type) + " streaming sink";
  // Created as the library creates them.
  for (const Filter& f : Needed(type, video, audio)) {
    IUnknown* object = nullptr;
    const HRESULT hr = CoCreateInstance(f.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, (void**)&object);
    // Only the result code matters, so the object is let go at once.
    if (object) object->Release();
    // Gets its own text, which tells more than the bare code below.
    if (hr == REGDB_E_CLASSNOTREG)
      return f.what + std::string(": ") + Narrow(velk::ClassNotRegisteredText(f.clsid, nullptr));
    if (FAILED(hr)) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
      return f.what + std::string(" cannot be created (") + code + ")";
    }
  }
  // A port of 0 skips the test.
  if (listenPort > 0 && PortInUse(listenPort)) return "port " + std::to_string(listenPort) + " is in use";
  return "";
}

}  // namespace streamdemo
