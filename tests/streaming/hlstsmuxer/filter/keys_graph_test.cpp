// AES-128 HLS from a running graph: 12 s of pattern and tone through the
// muxer with internal keys uploaded to nginx (and a key server that is
// down), external keys fetched every 2 s from a scripted key server, and a
// key server with a self-signed certificate. openssl decrypts, ffprobe and
// ffmpeg read what comes out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hls_graph_support.h"
#include "hls_playlist_check.h"
#include "hls_ts_muxer.h"
#include "http_test_server.h"
#include "keys_test_support.h"
#include "nginx_server.h"
#include "probe.h"
#include "testing.h"

using namespace hlstsmuxer;
using keystest::AllSynced;
using keystest::Decrypt;
using keystest::W;
namespace fs = std::filesystem;

namespace {

// What the segment callback saw: the playlist after each finished segment,
// and copies of the segments it listed (the muxer deletes its own files at
// stop).
struct Snapshots {
  std::string dir;   // the muxer's folder
  std::string copy;  // where segment copies go
  std::mutex lock;
  std::vector<std::string> playlists;
  std::set<std::string> copied;

  static void CALLBACK OnSegment(DWORD, void* context) {
    auto* s = static_cast<Snapshots*>(context);
    std::lock_guard<std::mutex> hold(s->lock);
    std::string text = velktest::read_file(s->dir + "/index.m3u8");
    s->playlists.push_back(text);
    hlsplaytest::Playlist p = hlsplaytest::ParsePlaylist(text);
    for (const auto& e : p.entries) {
      if (s->copied.insert(e.uri).second) {
        std::error_code ec;
        fs::copy_file(s->dir + "/" + e.uri, s->copy + "/" + e.uri, fs::copy_options::overwrite_existing, ec);
      }
    }
  }
  size_t count() {
    std::lock_guard<std::mutex> hold(lock);
    return playlists.size();
  }
};

// A snapshot with an end tag (the last one may have it already), written
// beside the copies.
std::string WriteEndedCopy(Snapshots& s, const std::string& name, size_t index) {
  std::string text = s.playlists.at(index);
  if (text.find("#EXT-X-ENDLIST") == std::string::npos) text += "#EXT-X-ENDLIST\r\n";
  velktest::write_file(s.copy + "/" + name, text);
  return s.copy + "/" + name;
}

class HlsKeysGraphTest : public hlsgraph::HlsGraphTest {
 protected:
  void SetUp() override {
    hlsgraph::HlsGraphTest::SetUp();
    dir_ = Path("hls");
    snaps_.dir = dir_;
    snaps_.copy = Path("copies");
    fs::create_directories(snaps_.copy);
  }

  // 12 s of pattern and tone, 2000 ms segments, window 5, HLS files on,
  // pushed as fast as the graph takes them, no clock; `keys` sets the
  // key servers on the filter object.
  // `segments`: how many finished segments to wait for after the sources
  // have ended.
  void RunGraph(const std::function<void(CHlsTsMuxer*)>& keys, size_t segments = 6, long holdAt = -1,
                const std::function<void()>& whileHeld = nullptr) {
    mux_ = hlsgraph::MakeDirectMuxer(holder_);
    ASSERT_NE(nullptr, mux_);
    hlsgraph::GraphSetup setup;
    setup.media = &hlsgraph::PatternMedia(12);
    setup.muxer = holder_;
    setup.connect_output = false;
    setup.hold_video_at = holdAt;
    setup.configure = [&](IHlsTsMuxer11* c) {
      c->SetOutputFolder(W(dir_).c_str());
      c->SetFileOutput(3);
      c->SetSegmentDuration(2000);
      c->SetSegmentNumber(5);
      c->SetSegmentCallback(&Snapshots::OnSegment, &snaps_);
      keys(mux_);
    };
    hlsgraph::HlsGraph g(setup);
    ASSERT_HR(S_OK, g.Build());
    ASSERT_HR(S_OK, g.Run());
    if (holdAt >= 0) {
      ASSERT_TRUE(g.WaitHeld(20000));
      if (whileHeld) whileHeld();
      g.Release();
    }
    ASSERT_TRUE(g.WaitFed(60000));
    // The end of stream lists the open segment; wait for that listing.
    for (int i = 0; i < 2000 && snaps_.count() < segments; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    key_ = std::string(reinterpret_cast<char*>(mux_->key), 16);
    session_ = mux_->sessionNumber;
    ASSERT_HR(S_OK, g.Stop());
  }

  std::string Segment(uint64_t n) const {
    return snaps_.copy + "/vlqts" + std::to_string(session_) + "_" + std::to_string(n) + ".ts";
  }

  std::string dir_;
  Snapshots snaps_;
  CComPtr<IBaseFilter> holder_;
  CHlsTsMuxer* mux_ = nullptr;
  std::string key_;
  uint32_t session_ = 0;
};

}  // namespace

// Internal key: drawn for the session, PUT to nginx (Basic authentication),
// named by the key line from segment 0 on; every segment is the TS padded
// to 16 bytes and decrypts with the key nginx holds and the segment number
// as IV; ffmpeg plays the encrypted playlist from nginx.
TEST_F(HlsKeysGraphTest, InternalKeyUploadedAndSegmentsPlayFromNginx) {
  if (!velktest::have_tool("openssl") || !velktest::have_tool("ffmpeg")) GTEST_SKIP() << "openssl or ffmpeg missing";
  const std::string ngx = Path("nginx");
  fs::create_directories(ngx + "/www/keys");
  velktest::write_file(ngx + "/htpasswd", "user:$apr1$fMPFBSc1$5OLz3Qn6pgi/y4BltyAIq1\n");
  velktest::NginxConfig c;
  c.http_server = "location /keys/ { root " + ngx + "/www; dav_methods PUT; limit_except GET { auth_basic \"velk\"; "
                  "auth_basic_user_file " + ngx + "/htpasswd; } }\n" +
                  "location /hls/ { alias " + snaps_.copy + "/; }\n";
  velktest::NginxServer nginx(ngx, c);
  ASSERT_TRUE(nginx.ok()) << velktest::read_file(nginx.error_log());
  const std::string keyUrl = nginx.http_base() + "/keys/k.bin";

  RunGraph([&](CHlsTsMuxer* m) {
    EXPECT_HR(S_OK, static_cast<IAesInternalKeyCfg*>(m)->SetKeyServer(W(keyUrl).c_str(), u"user", u"password"));
  });
  const std::string served = velktest::read_file(ngx + "/www/keys/k.bin");
  ASSERT_EQ(16u, served.size());
  EXPECT_EQ(key_, served);
  ASSERT_GE(snaps_.playlists.size(), 5u);
  for (const std::string& text : snaps_.playlists) {
    hlsplaytest::Playlist p = hlsplaytest::ParsePlaylist(text);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(std::vector<std::string>{keyUrl}, p.keyLines) << text;
  }
  hlsplaytest::Playlist first = hlsplaytest::ParsePlaylist(snaps_.playlists[0]);
  ASSERT_EQ(1u, first.entries.size());

  for (uint64_t n = 0; n < 5; ++n) {
    const std::string plain = Path("plain" + std::to_string(n) + ".ts");
    const std::string ts = Decrypt(Segment(n), served, n);
    velktest::write_file(plain, ts);
    EXPECT_TRUE(AllSynced(ts)) << n;
    EXPECT_EQ(16 * (ts.size() / 16 + 1), fs::file_size(Segment(n))) << n;
    if (n < 2) {
      EXPECT_EQ("h264", velktest::ProbeStream(plain, "v:0")["codec_name"]) << n;
      EXPECT_EQ("aac", velktest::ProbeStream(plain, "a:0")["codec_name"]) << n;
    }
  }
  // The listing of the fifth finished segment, ended, played over HTTP.
  WriteEndedCopy(snaps_, "ended.m3u8", snaps_.playlists.size() - 1);
  int status = -1;
  std::string errors = velktest::DecodeErrors(nginx.http_base() + "/hls/ended.m3u8", "", &status);
  EXPECT_EQ(0, status);
  EXPECT_EQ("", errors);
}

// The key server is down: the segments are encrypted all the same and the
// key line stands from segment 0 on.
TEST_F(HlsKeysGraphTest, InternalKeyLineStandsWithTheServerDown) {
  if (!velktest::have_tool("openssl")) GTEST_SKIP() << "openssl missing";
  const std::string keyUrl = "http://127.0.0.1:" + std::to_string(velktest::FreeLoopbackPort()) + "/k.bin";
  RunGraph([&](CHlsTsMuxer* m) {
    EXPECT_HR(S_OK, static_cast<IAesInternalKeyCfg*>(m)->SetKeyServer(W(keyUrl).c_str(), nullptr, nullptr));
  });
  EXPECT_FALSE(mux_->keyServer->flag);
  ASSERT_FALSE(snaps_.playlists.empty());
  hlsplaytest::Playlist p = hlsplaytest::ParsePlaylist(snaps_.playlists[0]);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(std::vector<std::string>{keyUrl}, p.keyLines);
  ASSERT_EQ(1u, p.entries.size());
  EXPECT_TRUE(AllSynced(Decrypt(Segment(0), key_, 0)));
}

// External keys, period 2 s, from a scripted key server that names each
// key by its own URI: refused answers (15 and 17 bytes, a quoted Location)
// come first and no segment is written before the first key; the source
// waits at 6 s until a second key came. Every listed segment stands behind
// the key line of the key it decrypts with, in every rewrite, and ffmpeg
// plays the ended listing with the keys from the server.
TEST_F(HlsKeysGraphTest, ExternalKeysEveryPeriodNameTheirSegments) {
  if (!velktest::have_tool("openssl") || !velktest::have_tool("ffmpeg")) GTEST_SKIP() << "openssl or ffmpeg missing";
  std::mutex lock;
  std::map<std::string, std::string> keys;  // URI -> key
  int good = 0, refused = 0;
  bool segmentBeforeKey = false;
  std::string base;
  const std::string bad[] = {
      curlwebtest::Response(200, "0123456789abcde", "Location: /keys/x\r\n"),
      curlwebtest::Response(200, "0123456789abcdefg", "Location: /keys/x\r\n"),
      curlwebtest::Response(200, "0123456789abcdef", "Location: /keys/\"x\r\n"),
  };
  curlwebtest::CannedServer server([&](const std::string& request) {
    std::lock_guard<std::mutex> hold(lock);
    const std::string path = request.substr(4, request.find(' ', 4) - 4);
    if (path == "/key") {
      if (refused < 3) return bad[refused++];
      std::error_code ec;
      if (good == 0)
        for (const auto& e : fs::directory_iterator(dir_, ec))
          if (e.path().extension() == ".ts") segmentBeforeKey = true;
      std::string k(16, '\0');
      for (char& b : k) b = char(std::rand());
      const std::string uri = base + "/keys/" + std::to_string(++good);
      keys[uri] = k;
      return curlwebtest::Response(200, k, "Location: " + uri + "\r\n");
    }
    auto at = keys.find(base + path);
    return at == keys.end() ? curlwebtest::Response(404) : curlwebtest::Response(200, at->second);
  });
  base = "http://127.0.0.1:" + std::to_string(server.port());
  auto fetched = [&] {
    std::lock_guard<std::mutex> hold(lock);
    return good;
  };

  RunGraph(
      [&](CHlsTsMuxer* m) {
        auto* ext = static_cast<IAesExternalKeyCfg*>(m);
        EXPECT_HR(S_OK, ext->SetKeyServer(W(base + "/key").c_str(), nullptr, nullptr));
        EXPECT_HR(S_OK, ext->SetKeyPeriod(2));
      },
      5, 150, [&] {
        // The second key, fetched once the period has passed.
        for (int i = 0; i < 1000 && fetched() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      });
  // (The server keeps answering ffmpeg below: nothing of it is held.)
  std::map<std::string, std::string> served;
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(3, refused);
    EXPECT_GE(good, 2);
    EXPECT_FALSE(segmentBeforeKey);
    served = keys;
  }
  ASSERT_GE(snaps_.playlists.size(), 4u);

  std::map<uint64_t, std::string> keyOf;
  for (const std::string& text : snaps_.playlists) {
    hlsplaytest::Playlist p = hlsplaytest::ParsePlaylist(text);
    ASSERT_TRUE(p.ok) << p.error;
    ASSERT_FALSE(p.entries.empty());
    EXPECT_EQ(p.keyLines.front(), p.entries[0].keyUri) << text;
    for (size_t i = 0; i < p.entries.size(); ++i) {
      const uint64_t n = uint64_t(p.sequence) + i;
      ASSERT_TRUE(served.count(p.entries[i].keyUri)) << p.entries[i].keyUri;
      auto [at, fresh] = keyOf.emplace(n, p.entries[i].keyUri);
      EXPECT_EQ(at->second, p.entries[i].keyUri) << "segment " << n << " changed its key line\n" << text;
    }
  }
  EXPECT_EQ(0u, keyOf.begin()->first);
  std::set<std::string> used;
  for (const auto& [n, uri] : keyOf) {
    used.insert(uri);
    EXPECT_TRUE(AllSynced(Decrypt(Segment(n), served[uri], n))) << n << " " << uri;
  }
  EXPECT_GE(used.size(), 2u);
  int status = -1;
  const std::string ended = WriteEndedCopy(snaps_, "ended.m3u8", snaps_.playlists.size() - 1);
  std::string errors = velktest::DecodeErrors(ended, "-allowed_extensions ALL -protocol_whitelist file,http,tcp,crypto",
                                              &status);
  EXPECT_EQ(0, status) << errors;
  EXPECT_EQ("", errors);
}

// An external key server with a self-signed certificate gets no trust:
// no key, so no segment is ever written or listed.
TEST_F(HlsKeysGraphTest, SelfSignedExternalKeyServerGivesNoSegments) {
  if (!velktest::have_tool("openssl")) GTEST_SKIP() << "openssl missing";
  const std::string ngx = Path("nginx");
  fs::create_directories(ngx + "/www");
  velktest::write_file(ngx + "/www/key.bin", "0123456789abcdef");
  const std::string cert = ngx + "/cert.pem", keyFile = ngx + "/key.pem";
  ASSERT_TRUE(keystest::MakeSelfSigned(cert, keyFile));
  velktest::NginxConfig c;
  c.listen_options = " ssl";
  c.http_server = "ssl_certificate " + cert + ";\nssl_certificate_key " + keyFile + ";\n" + "location = /key { root " +
                  ngx + "/www; try_files /key.bin =404; add_header Location /k/1; }\n";
  velktest::NginxServer nginx(ngx, c);
  ASSERT_TRUE(nginx.ok()) << velktest::read_file(nginx.error_log());
  RunGraph(
      [&](CHlsTsMuxer* m) {
        EXPECT_HR(S_OK, static_cast<IAesExternalKeyCfg*>(m)->SetKeyServer(W(nginx.https_base() + "/key").c_str(),
                                                                         nullptr, nullptr));
      },
      0);
  EXPECT_EQ(0u, snaps_.playlists.size());
  EXPECT_FALSE(mux_->keyServer->flag);
  // nginx saw handshakes but never served the key.
  EXPECT_EQ(std::string::npos, velktest::read_file(nginx.access_log()).find("GET /key 200"));
}

// A key server that takes the connection and never answers: Stop ends the
// fetch in flight instead of waiting out the client's 30 s.
TEST_F(HlsKeysGraphTest, StopEndsAKeyFetchThatGetsNoAnswer) {
  curlwebtest::SilentListener silent;
  CComPtr<IBaseFilter> holder;
  CHlsTsMuxer* m = hlsgraph::MakeDirectMuxer(holder);
  ASSERT_NE(nullptr, m);
  hlsgraph::GraphSetup setup;
  setup.media = &hlsgraph::PatternMedia(12);
  setup.video_frames = 50;
  setup.audio_frames = 90;
  setup.muxer = holder;
  setup.connect_output = false;
  setup.configure = [&](IHlsTsMuxer11* c) {
    c->SetOutputFolder(W(dir_).c_str());
    c->SetFileOutput(3);
    EXPECT_HR(S_OK, static_cast<IAesExternalKeyCfg*>(m)->SetKeyServer(
                        W("http://127.0.0.1:" + std::to_string(silent.port()) + "/key").c_str(), nullptr, nullptr));
  };
  hlsgraph::HlsGraph g(setup);
  ASSERT_HR(S_OK, g.Build());
  ASSERT_HR(S_OK, g.Run());
  ASSERT_TRUE(g.WaitFed(60000));
  for (int i = 0; i < 1000 && !curlwebtest::HasConnectionTo(silent.port()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(curlwebtest::HasConnectionTo(silent.port()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_HR(S_OK, g.Stop());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(m->keyServer->flag);
}
