/*
 * Builds a one-filter graph for each test and feeds it media without a real encoder. The Sink
 * constructor creates the filter, sets its port, takes its two pins and connects the wanted ones,
 * returning at the first failure, so ok() is true only when every step succeeded and should be
 * checked before pushing. Connect opens the pusher that Push later uses on the same pin. Describe
 * needs only a port and opens its own connection.
 */
#include "rtspsink_fixture.h"

#include <cstring>
#include <sstream>

#include "mmreg.h"

namespace rtspsinktest {

bool RegisterSink() { return velktest::register_module("VelkRtspSink"); }

CMediaType AacType(int sample_rate, int channels) {
  CMediaType mt = vt::MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1);
  WAVEFORMATEX* w = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  // Zeroing leaves cbSize at 0, so no codec configuration bytes follow the structure.
  std::memset(w, 0, sizeof(*w));
  w->wFormatTag = WAVE_FORMAT_RAW_AAC1;
  w->nChannels = static_cast<WORD>(channels);
  w->nSamplesPerSec = static_cast<DWORD>(sample_rate);
  w->nAvgBytesPerSec = 12000;
  w->nBlockAlign = 1;
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  return mt;
}

Bytes AdtsFrame(int sample_rate, int channels, size_t payload) {
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
  // An unlisted rate ends at index 11, the entry for 8000.
  int index = 0;
  while (index < 11 && kRates[index] != sample_rate) ++index;
  const size_t length = 7 + payload;
  // The 13-bit frame length counts the header and is split 2, 8 and 3 bits over three bytes. With
  // 20 payload bytes it is 27, stored as 0, 3 and 3. A payload above 8184 would not fit.
  Bytes b = {0xFF, 0xF1, uint8_t(0x40 | index << 2 | (channels >> 2 & 1)),
             uint8_t((channels & 3) << 6 | (length >> 11 & 3)), uint8_t(length >> 3), uint8_t((length & 7) << 5 | 0x1F),
             0xFC};
  b.resize(length, 0x21);
  return b;
}

Sink::Sink(bool video, bool audio, int sample_rate, int channels)
    : video_(video), audio_(audio), sampleRate_(sample_rate), channels_(channels) {
  if (!graph_.ok()) return;
  if (FAILED(CoCreateInstance(CLSID_VelkRtspSink, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&filter_))))
    return;
  cfg_ = filter_;
  status_ = filter_;
  if (!cfg_ || !status_ || FAILED(graph_.Add(filter_, u"Velkora RTSP Sink"))) return;
  port_ = rawhttp::FreePort();
  if (port_ <= 0 || FAILED(cfg_->SetServerPort(port_))) return;
  CComPtr<IEnumPins> pins;
  if (FAILED(filter_->EnumPins(&pins))) return;
  IPin* p[2] = {};
  ULONG got = 0;
  pins->Next(2, p, &got);
  // Assigning to p takes over the reference from Next without another AddRef. This comes before
  // the count check so that a lone pin is released too.
  for (ULONG i = 0; i < got; ++i) inputs_[i].pin.p = p[i];
  if (got != 2) return;
  if (video && !Connect(0, vt::MakeType(MEDIATYPE_Video, MEDIASUBTYPE_H264))) return;
  if (audio && !Connect(1, AacType(sample_rate, channels))) return;
  ok_ = true;
}

bool Sink::Connect(int n, const CMediaType& mt) {
  Input& in = inputs_[n];
  vt::ScriptedSource* src = vt::ScriptedSource::Create(mt);
  in.source = src;
  if (FAILED(graph_.Add(in.source, n == 0 ? u"video source" : u"audio source"))) return false;
  if (FAILED(graph_.graph()->ConnectDirect(src->OutputPin(), in.pin, &mt))) return false;
  return in.pusher.Open(in.pin);
}

Sink::~Sink() {
  // The filter is stopped while the pins, sources and graph still exist; the members are released
  // after this body.
  if (filter_) filter_->Stop();
}

HRESULT Sink::Push(int n, const Bytes& data, REFERENCE_TIME start, REFERENCE_TIME stop) {
  return inputs_[n].pusher.Push(data.data(), data.size(), &start, &stop);
}

bool Sink::PushParameters() {
  const Bytes aud = {0, 0, 0, 1, 0x09, 0xf0};
  const REFERENCE_TIME frame = UNITS / 25;
  // The second sample holds just a delimiter, because a delimited unit is held back until the next
  // delimiter shows where it ends.
  if (video_ && (Push(0, Cat({aud, Nal(0x67, 12), Nal(0x68, 6), Nal(0x65, 200, 0x88)}), 0, frame) != S_OK ||
                 Push(0, aud, frame, 2 * frame) != S_OK))
    return false;
  return !audio_ || Push(1, AdtsFrame(sampleRate_, channels_), 0, frame) == S_OK;
}

int Sink::State() {
  int v = -1;
  // Only S_OK counts; other success codes also give -1.
  return status_ && status_->GetStatus(&v) == S_OK ? v : -1;
}

bool Sink::WaitState(int state, int timeout_ms) {
  return vt::WaitUntil([&] { return State() == state; }, static_cast<DWORD>(timeout_ms));
}

rawhttp::Response Describe(int port, const std::string& name, int timeout_ms) {
  rawhttp::Response r;
  rawhttp::Connection c(port);
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/" + name;
  // A failed connect or send returns the response as constructed.
  if (!c.ok() || !c.Send("DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n")) return r;
  c.ReadResponse(&r, timeout_ms);
  return r;
}

std::vector<std::string> LinesWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // getline splits at the line feed only, so the carriage return of a CRLF ending is removed
    // here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
  }
  return out;
}

}  // namespace rtspsinktest
