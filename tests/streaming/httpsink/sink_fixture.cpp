/*
 * Drives one sink filter inside a filter graph and works out, from the same media bytes, what its
 * clients should receive. The `Sink` constructor builds and connects everything in a fixed order;
 * the push methods then hand byte ranges straight to the input pin, bypassing the source. The TS
 * and FLV parsers derive join points and expected bodies from the bytes alone, without asking the
 * filter. Media are loaded on first use and kept for the life of the process.
 */
#include "sink_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>

#include "probe.h"
#include "ts_test_streams.h"
#include "velk_platform.h"
#include "winreg.h"

namespace sinktest {

namespace {

std::string FixtureFolder() {
  const std::string folder = velktest::bin_dir() + "/../httpsink_fixtures";
  // The result is ignored because mkdir also fails when the folder already exists.
  mkdir(folder.c_str(), 0755);
  return folder;
}

Bytes ReadAll(const std::string& path) {
  const std::string s = velktest::read_file(path);
  return Bytes(s.begin(), s.end());
}

// Plain ASCII, so the setters can widen it char by char; they subtract 1 from sizeof to leave out
// the terminating zero.
const char kKey[] = "Software\\Velkora\\VelkHttpSink";

}  // namespace

bool RegisterSink() { return velktest::register_module("VelkHttpSink"); }

// ---- Sink ----

Sink::Sink(int type, int port, const std::u16string& uri, const std::u16string& folder) {
  // Each early return leaves ok_ false, which makes Push refuse samples.
  if (!graph_.ok()) return;
  if (FAILED(CoCreateInstance(CLSID_VelkHttpSink, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&filter_))))
    return;
  cfg_ = filter_;
  status_ = filter_;
  if (!cfg_ || !status_) return;
  if (FAILED(cfg_->SetStreamType(type))) return;
  if (port) {
    port_ = port;
    // Ports above 32767 turn negative but keep their 16 bits: 40000 is passed as -25536, while
    // port_ keeps 40000.
    if (FAILED(cfg_->SetPort(static_cast<short>(port)))) return;
  }
  if (FAILED(cfg_->SetUri(reinterpret_cast<const WCHAR*>(uri.c_str())))) return;
  if (!folder.empty() && FAILED(cfg_->SetOutputFolder(reinterpret_cast<const WCHAR*>(folder.c_str())))) return;

  // A source offering what the TS multiplexer offers, so that the pin is
  // connected as in a graph; samples go straight into the pin.
  CMediaType mt = vt::MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT);
  vt::ScriptedSource* src = vt::ScriptedSource::Create(mt);
  source_ = src;
  if (FAILED(graph_.Add(source_, u"source")) || FAILED(graph_.Add(filter_, u"sink"))) return;
  pin_ = vt::FindFreePin(filter_, PINDIR_INPUT);
  if (!pin_ || FAILED(graph_.graph()->ConnectDirect(src->OutputPin(), pin_, &mt))) return;
  // Set last, so ok_ implies that every step above succeeded.
  ok_ = pusher_.Open(pin_);
}

Sink::~Sink() {
  if (filter_) filter_->Stop();
}

HRESULT Sink::Push(const uint8_t* data, size_t size) { return ok_ ? pusher_.Push(data, size) : E_INVALIDARG; }

// Clamping `to` lets the default SIZE_MAX mean the end of the data. `chunk` must be above 0, or
// `at` never advances. 1000 bytes in chunks of 400 go out as 400, 400 and 200. Any answer but S_OK
// ends the run, other success codes included.
bool Sink::PushRange(const Bytes& bytes, size_t chunk, size_t from, size_t to) {
  to = std::min(to, bytes.size());
  for (size_t at = from; at < to; at += chunk)
    if (Push(bytes.data() + at, std::min(chunk, to - at)) != S_OK) return false;
  return true;
}

bool Sink::PushCut(const Bytes& bytes, const std::vector<size_t>& cuts) {
  size_t at = 0;
  for (size_t cut : cuts) {
    // Cuts that would make an empty sample or pass the end are skipped: 10 bytes with cuts 3, 3,
    // 12, 7 give samples of 3, 4 and 3 bytes.
    if (cut <= at || cut > bytes.size()) continue;
    if (Push(bytes.data() + at, cut - at) != S_OK) return false;
    at = cut;
  }
  return at == bytes.size() || Push(bytes.data() + at, bytes.size() - at) == S_OK;
}

int Sink::Clients() {
  int n = -1;
  if (!status_ || status_->GetClientCount(&n) != S_OK) return -1;
  return n;
}

bool Sink::WaitClients(int n, int timeout_ms) {
  return vt::WaitUntil([&] { return Clients() == n; }, static_cast<DWORD>(timeout_ms));
}

// ---- media ----

std::string AvTsPath() {
  // Key frames are forced to every 50 frames, 2 s at 25 fps, by equal -g and -keyint_min with
  // scene-cut detection off.
  static const std::string path = velktest::FfmpegFixture(
      FixtureFolder(), "av20", "ts",
      "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 "
      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 -keyint_min 50 -sc_threshold 0 -bf 0 "
      "-x264-params log-level=error -c:a aac -b:a 64k -ac 2 -f mpegts");
  return path;
}

const Bytes& AvTs() {
  static const Bytes bytes = ReadAll(AvTsPath());
  return bytes;
}

const Bytes& AvFlv() {
  static const Bytes bytes = ReadAll(velktest::FfmpegFixture(
      FixtureFolder(), "av8", "flv",
      "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 8 "
      "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 "
      "-x264-params log-level=error -c:a aac -b:a 64k -ac 2 -f flv"));
  return bytes;
}

const Bytes& AudioFlv() {
  static const Bytes bytes = ReadAll(velktest::FfmpegFixture(
      FixtureFolder(), "a4", "flv", "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 -c:a aac -b:a 64k -ac 2 -f flv"));
  return bytes;
}

Bytes SyntheticTs(size_t packets, uint32_t first) { return tstest::NumberedTsPackets(packets, first, 0x1fff); }

std::vector<size_t> CleanTsJoins(const Bytes& ts) {
  // The video PID: the one whose PES carries stream id 0xE0.
  int video = -1;
  // Payload offset within a packet: 4 header bytes plus, if present, the adaptation field and its
  // length byte. A field length of 7 gives 12. A damaged length can point past the packet, so
  // callers must check the result against 188.
  auto payload = [&](size_t at) -> size_t {
    const uint8_t* p = ts.data() + at;
    size_t off = 4;
    if (p[3] & 0x20) off += 1 + p[4];
    return off;
  };
  for (size_t at = 0; at + 188 <= ts.size() && video < 0; at += 188) {
    const uint8_t* p = ts.data() + at;
    const size_t off = payload(at);
    if ((p[1] & 0x40) && off + 4 <= 188 && p[off] == 0 && p[off + 1] == 0 && p[off + 2] == 1 && p[off + 3] == 0xe0)
      video = ((p[1] & 0x1f) << 8) | p[2];
  }
  std::vector<size_t> joins;
  // SIZE_MAX means no PAT has been seen since the last video start.
  size_t lastPat = SIZE_MAX;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = ts.data() + at;
    const int pid = ((p[1] & 0x1f) << 8) | p[2];
    if (pid == 0 && (p[1] & 0x40)) lastPat = at;
    if (pid != video || !(p[1] & 0x40)) continue;
    // The random-access flag exists only when the adaptation field is not empty, hence the check
    // of p[4].
    const bool key = (p[3] & 0x20) && p[4] > 0 && (p[5] & 0x40);
    // Offset 0 is left out, since joining there is just starting at the beginning. With a PAT at
    // 1880 and a key frame starting at 2256, the join is 1880.
    if (key && lastPat != SIZE_MAX && lastPat != 0) joins.push_back(lastPat);
    lastPat = SIZE_MAX;  // a video start in between spoils the join
  }
  return joins;
}

std::vector<FlvTag> FlvTags(const Bytes& flv) {
  std::vector<FlvTag> tags;
  // The first tag follows the 9-byte file header and a 4-byte previous-tag size.
  for (size_t at = 13; at + 15 <= flv.size();) {
    FlvTag t;
    t.offset = at;
    t.type = flv[at];
    // A 24-bit big-endian data size plus 11 header and 4 trailer bytes: 00 01 02 is 258, so the
    // tag takes 273.
    t.size = ((size_t(flv[at + 1]) << 16) | (size_t(flv[at + 2]) << 8) | flv[at + 3]) + 15;
    // 0x17 is frame type 1 (key) with codec 7 (AVC). The size test keeps an empty tag's trailer
    // from being read as data.
    t.key = t.type == 9 && t.size > 15 && flv[at + 11] == 0x17;
    // A tag cut off by the end of the data is dropped.
    if (at + t.size > flv.size()) break;
    tags.push_back(t);
    at += t.size;
  }
  return tags;
}

std::string FlvBodyAfter(const Bytes& flv, size_t joined) {
  // Needs at least the 13 bytes of header, as nothing here checks the length.
  const bool hasVideo = flv[4] & 1, hasAudio = flv[4] & 4;
  // A stream the header flags as absent counts as already collected, or the header block would
  // never complete.
  bool script = false, video = !hasVideo, audio = !hasAudio;
  std::string out(flv.begin(), flv.begin() + 13);
  bool started = !hasVideo;
  for (const FlvTag& t : FlvTags(flv)) {
    const std::string bytes(flv.begin() + long(t.offset), flv.begin() + long(t.offset + t.size));
    // Until the block is complete, repeated tags of a type are dropped, not queued for later.
    if (!(script && video && audio)) {
      bool* part = t.type == 18 ? &script : t.type == 9 ? &video : t.type == 8 ? &audio : nullptr;
      if (part && !*part) {
        *part = true;
        out += bytes;
      }
      continue;
    }
    if (t.type != 8 && t.type != 9) continue;
    // A tag at 1000 of size 500 is skipped when `joined` is 1500 but kept when it is 1499.
    if (t.offset + t.size <= joined) continue;  // done before the client came
    // Only video tags can be key, so audio ahead of the first key frame is dropped too.
    if (!started && !t.key) continue;
    started = true;
    out += bytes;
  }
  return out;
}

std::vector<size_t> RandomCuts(size_t size, size_t max_gap, uint32_t seed) {
  std::vector<size_t> cuts;
  uint32_t x = seed;
  for (size_t at = 0;;) {
    x = x * 1664525u + 1013904223u;
    // The low bits of such a generator repeat quickly, so they are shifted out. The added 1 keeps
    // offsets strictly ascending, as PushCut needs; `max_gap` must not be 0.
    at += 1 + (x >> 8) % max_gap;
    if (at >= size) break;
    cuts.push_back(at);
  }
  return cuts;
}

// ---- places and settings ----

std::string HostPath(const std::u16string& windows_path) {
  char buf[4096];
  VelkMapPath(reinterpret_cast<LPCWSTR>(windows_path.c_str()), buf, sizeof buf);
  return buf;
}

std::string HostTempFolder() {
  WCHAR temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  return HostPath(reinterpret_cast<const char16_t*>(temp));
}

std::vector<std::string> HlsFilesBelow(const std::string& folder) {
  static const std::regex hls("index\\.m3u8|vlq[0-9]+\\.ts");
  std::vector<std::string> names;
  // With an error code, a missing folder yields an empty list instead of an exception.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && std::regex_match(it->path().filename().string(), hls))
      names.push_back(std::filesystem::relative(it->path(), folder).string());
  }
  // Directory order is unspecified. The sort is by text, so vlq10.ts comes before vlq2.ts.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> PlaylistSegments(const std::string& playlist) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < playlist.size()) {
    size_t end = playlist.find('\n', at);
    if (end == std::string::npos) end = playlist.size();
    std::string line = playlist.substr(at, end - at);
    // Accepts CRLF playlists as well; a last line without a newline still counts.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') names.push_back(line);
    at = end + 1;
  }
  return names;
}

bool SetSinkDword(const std::u16string& name, uint32_t value) {
  const std::u16string key(kKey, kKey + sizeof kKey - 1);
  DWORD v = value;
  return RegSetKeyValueW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(key.c_str()),
                         reinterpret_cast<LPCWSTR>(name.c_str()), REG_DWORD, &v, sizeof v) == ERROR_SUCCESS;
}

bool SetSinkString(const std::u16string& name, const std::u16string& value) {
  const std::u16string key(kKey, kKey + sizeof kKey - 1);
  // The size is in bytes and includes the terminating zero: "abc" gives 8.
  return RegSetKeyValueW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(key.c_str()),
                         reinterpret_cast<LPCWSTR>(name.c_str()), REG_SZ, value.c_str(),
                         static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

std::string Url(int port, const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

std::string GetRequest(const std::string& path, const std::string& extra, const std::string& method,
                       const std::string& version) {
  // `extra` must be empty or whole lines each ending in CRLF, because the CRLF after it forms the
  // empty line that ends the head.
  return method + " " + path + " " + version + "\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

rawhttp::Response Fetch(int port, const std::string& path, int timeout_ms) {
  rawhttp::Response r;
  rawhttp::Connection c(port);
  if (!c.ok() || !c.Send(GetRequest(path))) return r;
  if (!c.ReadResponse(&r, timeout_ms)) r.status = 0;
  return r;
}

std::string ScratchFolder(const std::string& name) {
  // VELK_ROOT must be set, since a std::string cannot be built from null. A folder that already
  // exists is kept with its contents.
  const std::string path = std::string(getenv("VELK_ROOT")) + "/" + name;
  std::filesystem::create_directories(path);
  return path;
}

}  // namespace sinktest
