// A test double of the hardware encoder library: it logs every call the
// filter makes and answers SetValue and Configure as the test scripts them.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "key_text.h"
#include "velk_videoencoderpl.h"

namespace {

using enctest::KeyText;

// Guards the log and both kinds of scripted answers, because the test may read or set them on one
// thread while the filter calls in on another.
std::mutex g_lock;
std::string g_log;
std::map<std::string, std::vector<int32_t>> g_answers;  // by key text, in call order
int32_t g_configure = 0;

// Takes the lock itself, and std::mutex is not recursive. A method that needs the lock too must
// therefore log first and lock afterwards.
void Log(const std::string& line) {
  std::lock_guard<std::mutex> g(g_lock);
  g_log += line + "\n";
}

class FakeEncoder final : public HwEncoder {
 public:
  void Reserved0() override { Log("Reserved0"); }
  // Tests compare these lines as whole text, so order and spacing are part of the contract:
  // "SetInputFormat 1 640x480 4:3 2500" is kind, size, aspect ratio and frame rate.
  void SetInputFormat(const HwInputFormat* f) override {
    Log("SetInputFormat " + std::to_string(f->kind) + " " + std::to_string(f->width) + "x" +
        std::to_string(f->height) + " " + std::to_string(f->aspectX) + ":" + std::to_string(f->aspectY) + " " +
        std::to_string(f->frameRate));
  }
  void Reserved2() override { Log("Reserved2"); }
  // Uses up one scripted answer per call. After the script E_FAIL, 0 the first call fails, the
  // second succeeds, and later ones find the list empty and get 0.
  int32_t SetValue(const GUID* key, const int32_t* value) override {
    const std::string k = KeyText(*key);
    Log("SetValue " + k + " " + std::to_string(*value));
    std::lock_guard<std::mutex> g(g_lock);
    std::vector<int32_t>& a = g_answers[k];
    if (a.empty()) return 0;
    const int32_t answer = a.front();
    a.erase(a.begin());
    return answer;
  }
  // The fixed answer of 7 shows a test that a value came from the library and not from the filter.
  HRESULT GetValue(const GUID* key, int32_t* value) override {
    Log("GetValue " + KeyText(*key));
    *value = 7;
    return S_OK;
  }
  void Reserved5() override { Log("Reserved5"); }
  void Initialize() override { Log("Initialize"); }
  void Reserved7() override { Log("Reserved7"); }
  // Neither callback is kept, so this encoder never hands a picture back.
  void SetBufferCallback(void*, HwGetBufferCallback) override { Log("SetBufferCallback"); }
  void SetDeliverCallback(void*, HwDeliverCallback) override { Log("SetDeliverCallback"); }
  void Start() override { Log("Start"); }
  void Stop() override { Log("Stop"); }
  HRESULT Encode(const uint8_t*, void*, int32_t length, int64_t time, int32_t) override {
    Log("Encode " + std::to_string(length) + " " + std::to_string(time));
    return S_OK;
  }
  void Drain() override { Log("Drain"); }
  int32_t Configure(const HwEncoderConfig* c) override {
    Log("Configure " + std::to_string(c->codec) + " " + std::to_string(c->width) + "x" + std::to_string(c->height) +
        " " + std::to_string(c->bitDepth) + " " + std::to_string(c->chromaFormat) + " " +
        std::to_string(c->progressive) + " " + std::to_string(c->hwParam));
    std::lock_guard<std::mutex> g(g_lock);
    return g_configure;
  }
  void Reserved15() override { Log("Reserved15"); }
  void SetHdr(const HdrSetting* hdr) override { Log("SetHdr " + std::to_string(hdr->enable)); }
};

}  // namespace

// Objects are created and deleted inside this library, so both ends use the same allocator.
EXTERN_C VELK_EXPORT HwEncoder* CreateVideoEncoder(void*, void*) { return new FakeEncoder; }
EXTERN_C VELK_EXPORT void DeleteVideoEncoder(HwEncoder* e) { delete static_cast<FakeEncoder*>(e); }

// Test controls: the answers of SetValue for one key (in call order; then
// 0), Configure's answer, and the log (taken and cleared).
EXTERN_C VELK_EXPORT void FakeHwAnswers(const GUID* key, const int32_t* answers, int count) {
  // Replaces whatever was left from an earlier script; a count of 0 empties it.
  std::lock_guard<std::mutex> g(g_lock);
  g_answers[KeyText(*key)].assign(answers, answers + count);
}
EXTERN_C VELK_EXPORT void FakeHwConfigureAnswer(int32_t answer) {
  std::lock_guard<std::mutex> g(g_lock);
  g_configure = answer;
}
// Returns the full length even when the text is cut, and clears the log in either case. With
// "Start\n" logged and a buffer of 4, it copies "Sta" and a zero and returns 6. A null buffer just
// discards the log.
EXTERN_C VELK_EXPORT size_t FakeHwTakeLog(char* buf, size_t size) {
  std::lock_guard<std::mutex> g(g_lock);
  const size_t n = g_log.size();
  if (buf && size) {
    const size_t k = n < size - 1 ? n : size - 1;
    g_log.copy(buf, k);
    buf[k] = 0;
  }
  g_log.clear();
  return n;
}
