// Helpers of the RTMP tests: chunks and AMF0 bodies built by hand, a reader
// of what the server writes, HMAC-SHA256 from the openssl program, and the
// doubles behind a handler.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "amf/amf.h"
#include "fakes.h"
#include "rtmp/rtmp_command.h"
#include "rtmp/rtmp_handler.h"
#include "rtmp/rtmp_handshake.h"

namespace rtmptest {

using namespace velkhttpsink;
using Bytes = std::vector<uint8_t>;

inline amf::amf0_data_ptr Str(const std::string& s) { return boost::make_shared<amf::amf_string>(s); }
inline amf::amf0_data_ptr Num(double v) { return boost::make_shared<amf::amf_numeric>(v); }
inline amf::amf0_data_ptr Null() { return boost::make_shared<amf::amf_null>(); }
inline amf::amf0_data_ptr Obj(std::initializer_list<std::pair<const char*, amf::amf0_data_ptr>> props) {
  auto o = boost::make_shared<amf::amf_object>();
  for (const auto& p : props) o->set_property(p.first, p.second);
  return o;
}
inline Bytes Amf(std::initializer_list<amf::amf0_data_ptr> values) {
  amf::amf_value_list l;
  for (const auto& v : values) l.add(v);
  return l.to_bytes();
}

// One message as a fmt 0 chunk followed by fmt 3 continuations.
inline Bytes Chunks(uint32_t csid, uint32_t type, uint32_t msid, const Bytes& body, uint32_t chunkSize = 128,
                    uint32_t timestamp = 0) {
  Bytes out;
  out.push_back(uint8_t(csid));
  out.push_back(uint8_t(timestamp >> 16));
  out.push_back(uint8_t(timestamp >> 8));
  out.push_back(uint8_t(timestamp));
  out.push_back(uint8_t(body.size() >> 16));
  out.push_back(uint8_t(body.size() >> 8));
  out.push_back(uint8_t(body.size()));
  out.push_back(uint8_t(type));
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(msid >> (8 * i)));
  for (size_t at = 0; at < body.size(); at += chunkSize) {
    if (at) out.push_back(uint8_t(0xC0 | csid));
    const size_t n = std::min<size_t>(chunkSize, body.size() - at);
    out.insert(out.end(), body.begin() + long(at), body.begin() + long(at + n));
  }
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes ConnectChunks(const std::string& app = "live", double tid = 1) {
  return Chunks(3, 20, 0, Amf({Str("connect"), Num(tid), Obj({{"app", Str(app)}, {"tcUrl", Str("rtmp://h/" + app)}})}));
}
inline Bytes CreateStreamChunks(double tid, uint32_t type = 20) {
  Bytes body = Amf({Str("createStream"), Num(tid), Null()});
  if (type == 17) body.insert(body.begin(), 0);
  return Chunks(3, type, 0, body);
}
inline Bytes PlayChunks(const std::string& name, double tid = 4) {
  return Chunks(8, 20, 1, Amf({Str("play"), Num(tid), Null(), Str(name)}));
}

// A message as the server writes it: one fmt 0 chunk (or a bare header for
// the handshake, which is not read here).
struct Msg {
  uint32_t csid = 0, type = 0, msid = 0;
  Bytes payload;
  amf::amf_value_list values;  // type 17/18/20
  std::string Text(size_t i) const { return i < values.count() ? values.at(i)->to_string() : std::string(); }
};

// Splits output of fmt 0 messages, each a single chunk (chunkSize 0) or cut
// into chunkSize pieces with one continuation byte between them; false on
// bytes that are not such messages.
inline bool ReadMessages(const Bytes& bytes, std::vector<Msg>* out, uint32_t chunkSize = 0) {
  size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 12 || (bytes[at] >> 6) != 0) return false;
    Msg m;
    m.csid = bytes[at] & 0x3F;
    const uint32_t len = uint32_t(bytes[at + 4]) << 16 | uint32_t(bytes[at + 5]) << 8 | bytes[at + 6];
    m.type = bytes[at + 7];
    m.msid = uint32_t(bytes[at + 8]) | uint32_t(bytes[at + 9]) << 8;
    at += 12;
    const size_t wire = chunkSize && len ? len + (len - 1) / chunkSize : len;
    if (bytes.size() - at < wire) return false;
    for (size_t i = 0; i < wire; ++i) {
      if (chunkSize && i % (chunkSize + 1) == chunkSize) {
        if (bytes[at + i] != (0xC0 | m.csid)) return false;
        continue;
      }
      m.payload.push_back(bytes[at + i]);
    }
    at += wire;
    if (m.type == 20 || m.type == 18) m.values.decode(m.payload.data(), uint32_t(m.payload.size()));
    if (m.type == 17 && len > 0) m.values.decode(m.payload.data() + 1, uint32_t(m.payload.size() - 1));
    out->push_back(std::move(m));
  }
  return true;
}

inline std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// HMAC-SHA256 as the openssl program computes it, in hex.
inline std::string OpensslHmac(const uint8_t* key, size_t keyBytes, const Bytes& data) {
  static std::atomic<int> counter{0};
  const std::string file = std::filesystem::temp_directory_path().string() + "/rtmp_hmac_" +
                           std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".bin";
  {
    std::ofstream f(file, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }
  const std::string cmd = "openssl dgst -sha256 -mac HMAC -macopt hexkey:" + Hex(key, keyBytes) + " " + file;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  std::filesystem::remove(file);
  const size_t eq = out.rfind("= ");
  if (eq == std::string::npos) return "openssl failed: " + out;
  std::string hex = out.substr(eq + 2);
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  return hex;
}

// A 1536-byte block without the 32 bytes at `pos`.
inline Bytes Without(const uint8_t* block, uint32_t pos) {
  Bytes b(block, block + pos);
  b.insert(b.end(), block + pos + 32, block + 1536);
  return b;
}

// Translator double: a stream under one path, described and with a packer.
class RtmpMediaInfo : public velkhttpsink::testing::FakeMediaInfo {
 public:
  bool HasStream(const std::u16string& name) override {
    looked_up.push_back(name);
    return name == stream_path;
  }
  bool TranslateRtmpPlay(CNetworkInfo*, const std::u16string&, CMediaStatus** status) override {
    auto* s = new CRtmpMediaStatus;
    s->description.title = "cam";
    s->description.width = 640;
    s->description.height = 480;
    s->description.videocodecid = "avc1";
    s->packer = new velkhttpsink::testing::FakePacker(packer_content, true);
    *status = s;
    return true;
  }
  std::u16string stream_path = u"/live/cam1";
  std::string packer_content = "MEDIA";
  std::vector<std::u16string> looked_up;
};

class RtmpEventSink : public velkhttpsink::testing::FakeEventSink {
 public:
  bool AttachRtmpClient(CNetworkInfo*, const std::u16string& name, CMediaStatus*, CMediaDataContent*) override {
    attached.push_back(name);
    return accept;
  }
  bool accept = true;
  std::vector<std::u16string> attached;
};

// A server handler over the doubles, driven as a connection drives it.
struct ServerRig {
  RtmpMediaInfo info;
  RtmpEventSink sink;
  CNetworkInfo net;
  CRtmpHandler handler{&info, &net};
  ServerRig() { handler.SetEventSink(&sink); }

  // OnReceive; false when the handler asks to close.
  bool Feed(const Bytes& b) {
    bool waiting = true;
    const bool ok = handler.OnReceive(b.data(), uint32_t(b.size()), nullptr, &waiting);
    EXPECT_FALSE(waiting);
    return ok;
  }
  // Runs OnSend until it reports complete (bounded); closed set when the
  // handler asked to close.
  Bytes Send(uint32_t capacity = 8192, bool* closed = nullptr, int* calls = nullptr) {
    Bytes out, buf(capacity);
    for (int i = 0; i < 64; ++i) {
      bool complete = false, close = false, upgraded = false;
      const uint32_t n = handler.OnSend(buf.data(), capacity, &complete, &close, &upgraded);
      out.insert(out.end(), buf.begin(), buf.begin() + n);
      if (calls) ++*calls;
      if (close) {
        if (closed) *closed = true;
        return out;
      }
      if (complete) break;
    }
    if (closed) *closed = false;
    return out;
  }
  // C0+C1 (plain) and C2: the handshake done, its replies taken.
  void Handshake() {
    Bytes c0c1(1537, 0x11);
    c0c1[0] = 3;
    std::fill(c0c1.begin() + 1, c0c1.begin() + 9, 0);
    ASSERT_TRUE(Feed(c0c1));
    ASSERT_EQ(3073u, Send().size());
    ASSERT_TRUE(Feed(Bytes(1536, 0x22)));
    ASSERT_EQ(RTMP_SERVER_CHUNKS, handler.Reader().HandshakeState());
  }
};

}  // namespace rtmptest
