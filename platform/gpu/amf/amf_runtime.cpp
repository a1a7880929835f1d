// Stand-in of the AMF runtime "amfrt64.dll" over the simulated adapters
// and the x264/x265 sessions. The module refuses to load when no AMD
// adapter is declared or the runtime is declared missing.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "d3d11.h"
#include "gpu_session.h"
#include "velk_amf.h"
#include "velk_gpu.h"
#include "windows.h"

namespace {

using namespace amf;

// Callers travel from AMFInit to the factory, then to a context bound to an AMD device, then to an
// encoder whose properties must be set before Init, since Init reads them once to open the codec
// session. SubmitInput queues surfaces, a worker thread encodes them in order, Emit reshapes the
// resulting access units, and QueryOutput hands them back as buffers. The two queues and the run
// flags are shared between caller and worker under one mutex. Drain ends the input and lets the
// rest flow out before AMF_EOF, while Terminate stops the worker and discards what is left.
// Objects are reference counted and start with one reference that belongs to whoever created them.
constexpr uint64_t kRuntimeVersion = AMFMakeFullVersion(1, 4, 30, 0);
// Counts the surfaces still waiting. The one being encoded has already left the queue, so an
// encoder can hold 17 at once.
constexpr size_t kInputQueue = 16;

// Reads the adapter declaration afresh on every call. A failed load yields an empty set, so a
// half-filled one is never used and callers simply find no adapter.
velk::gpu::AdapterSet Current() {
  velk::gpu::AdapterSet set;
  if (!velk::gpu::load_adapter_file(&set, nullptr)) set = velk::gpu::AdapterSet{};
  return set;
}

// Makes names fit for the log: a null pointer gives an empty string and anything outside ASCII
// becomes a question mark.
std::string Narrow(const wchar_t* w) {
  std::string s;
  for (; w && *w; ++w) s.push_back(*w < 128 ? char(*w) : '?');
  return s;
}

std::string Text(const AMFVariant& v) {
  switch (v.type) {
    case AMF_VARIANT_BOOL: return v.boolValue ? "true" : "false";
    case AMF_VARIANT_INT64: return std::to_string(v.int64Value);
    case AMF_VARIANT_SIZE: return std::to_string(v.sizeValue.width) + "x" + std::to_string(v.sizeValue.height);
    case AMF_VARIANT_RATE: return std::to_string(v.rateValue.num) + "/" + std::to_string(v.rateValue.den);
    case AMF_VARIANT_INTERFACE: return v.pInterface ? "interface" : "null";
    default: return "empty";
  }
}

// Reference count, interface answers and a property map.
template <class I>
class Object : public I {
 public:
  long Acquire() override { return ++m_refs; }
  long Release() override {
    // The count is kept in a local because m_refs must not be read again after the decrement:
    // another thread may drop the last reference and delete the object in between.
    const long n = --m_refs;
    if (n == 0) delete this;
    return n;
  }
  // Follows the COM rule that a successful query adds a reference the caller must release. Answer
  // returns a pointer already cast to the interface asked for, because callers reinterpret the
  // void pointer directly as that type.
  AMF_RESULT QueryInterface(const GUID& iid, void** out) override {
    if (!out) return AMF_INVALID_POINTER;
    *out = Answer(iid);
    if (!*out) return AMF_NO_INTERFACE;
    Acquire();
    return AMF_OK;
  }
  AMF_RESULT SetProperty(const wchar_t* name, const AMFVariant& value) {
    if (!name) return AMF_INVALID_POINTER;
    std::lock_guard<std::mutex> lock(m_propLock);
    // The new interface gains its reference before the old value loses its own. If the same object
    // is set twice and the map holds its last reference, the count goes 1, 2, 1; in the other
    // order it would reach 0 and the object would be deleted while being stored.
    if (value.type == AMF_VARIANT_INTERFACE && value.pInterface) value.pInterface->Acquire();
    auto it = m_props.find(name);
    if (it != m_props.end()) {
      Drop(it->second);
      it->second = value;
    } else {
      m_props.emplace(name, value);
    }
    return AMF_OK;
  }
  AMF_RESULT GetProperty(const wchar_t* name, AMFVariant* value) const {
    if (!name || !value) return AMF_INVALID_POINTER;
    std::lock_guard<std::mutex> lock(m_propLock);
    auto it = m_props.find(name);
    if (it == m_props.end()) return AMF_NOT_FOUND;
    *value = it->second;
    return AMF_OK;
  }
  // Reads a property as a number with a default. A missing property, or one holding a size, a rate
  // or an interface, gives the fallback, and a bool counts as 1 or 0.
  int64_t IntOr(const wchar_t* name, int64_t fallback) const {
    AMFVariant v;
    if (GetProperty(name, &v) != AMF_OK) return fallback;
    if (v.type == AMF_VARIANT_INT64) return v.int64Value;
    if (v.type == AMF_VARIANT_BOOL) return v.boolValue ? 1 : 0;
    return fallback;
  }

 protected:
  virtual ~Object() {
    for (auto& p : m_props) Drop(p.second);
  }
  // Types that don't override this answer every query with AMF_NO_INTERFACE. In this way
  // SubmitInput tells a surface from a buffer.
  virtual void* Answer(const GUID&) { return nullptr; }

 private:
  // Gives back the reference SetProperty took for an interface value; other value types own
  // nothing.
  static void Drop(const AMFVariant& v) {
    if (v.type == AMF_VARIANT_INTERFACE && v.pInterface) v.pInterface->Release();
  }
  std::atomic<long> m_refs{1};
  mutable std::mutex m_propLock;
  std::map<std::wstring, AMFVariant> m_props;
};

// Forwards the interface's property calls to the shared map. The Object:: qualifier matters: an
// unqualified call would resolve to the forwarding method itself and recurse without end.
#define VELK_AMF_PROPS                                                                           \
  AMF_RESULT SetProperty(const wchar_t* n, const AMFVariant& v) override {                       \
    return Object::SetProperty(n, v);                                                            \
  }                                                                                              \
  AMF_RESULT GetProperty(const wchar_t* n, AMFVariant* v) const override {                       \
    return Object::GetProperty(n, v);                                                            \
  }

// A block of host memory with a timestamp. It is either allocated zero-filled by size for the
// caller to write, or built as a copy of an encoded access unit, so it doesn't depend on the
// encoder's memory.
class Buffer final : public Object<AMFBuffer> {
 public:
  explicit Buffer(size_t size) : m_bytes(size) {}
  Buffer(const uint8_t* data, size_t size, int64_t pts) : m_bytes(data, data + size), m_pts(pts) {}
  VELK_AMF_PROPS
  void SetPts(int64_t pts) override { m_pts = pts; }
  int64_t GetPts() const override { return m_pts; }
  void* GetNative() override { return m_bytes.data(); }
  size_t GetSize() const override { return m_bytes.size(); }

 protected:
  void* Answer(const GUID& iid) override {
    return iid == IID_AMFBuffer ? static_cast<AMFBuffer*>(this) : nullptr;
  }

 private:
  std::vector<uint8_t> m_bytes;
  int64_t m_pts = 0;
};

// A view into a surface's memory that owns nothing and has no reference count, so it is valid as
// long as its surface lives. The horizontal pitch is in bytes and the vertical pitch in rows.
class Plane final : public AMFPlane {
 public:
  Plane(uint8_t* p, int32_t hpitch, int32_t vpitch, int32_t w, int32_t h)
      : m_p(p), m_h(hpitch), m_v(vpitch), m_w(w), m_hh(h) {}
  void* GetNative() override { return m_p; }
  int32_t GetHPitch() const override { return m_h; }
  int32_t GetVPitch() const override { return m_v; }
  int32_t GetWidth() const override { return m_w; }
  int32_t GetHeight() const override { return m_hh; }

 private:
  uint8_t* m_p;
  int32_t m_h, m_v, m_w, m_hh;
};

// Rows are padded to 256 bytes, as a GPU surface's are.
class Surface final : public Object<AMFSurface> {
 public:
  static Surface* Make(AMF_SURFACE_FORMAT f, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) return nullptr;
    const int32_t bpp = f == AMF_SURFACE_ARGB ? 4 : f == AMF_SURFACE_P010 ? 2 : 1;
    // Rounds the row up to the next multiple of 256. An NV12 row of 1920 bytes gives (1920 + 255)
    // / 256 = 8, so 2048 bytes; an ARGB row of 1920 pixels is 7680 bytes, already a multiple, and
    // stays as it is.
    const int32_t pitch = (w * bpp + 255) / 256 * 256;
    auto* s = new Surface(f);
    // The bytes must have their final size before the planes are made, since the planes keep raw
    // pointers into them and a later resize could move the memory. The two-plane formats get twice
    // the luma size, which is more than the half-height chroma plane needs.
    s->m_bytes.resize(size_t(pitch) * size_t(h) * (f == AMF_SURFACE_ARGB ? 1 : 2));
    s->m_planes.emplace_back(s->m_bytes.data(), pitch, h, w, h);
    if (f != AMF_SURFACE_ARGB)
      s->m_planes.emplace_back(s->m_bytes.data() + size_t(pitch) * h, pitch, h / 2, w / 2, h / 2);
    s->m_width = w;
    s->m_height = h;
    return s;
  }
  VELK_AMF_PROPS
  void SetPts(int64_t pts) override { m_pts = pts; }
  int64_t GetPts() const override { return m_pts; }
  AMF_SURFACE_FORMAT GetFormat() const override { return m_format; }
  size_t GetPlanesCount() const override { return m_planes.size(); }
  // The pointer leads into m_planes, which Make fills once and nothing changes afterwards, so it
  // stays good until the surface is deleted. An index past the end gives null.
  AMFPlane* GetPlaneAt(size_t i) override { return i < m_planes.size() ? &m_planes[i] : nullptr; }
  int32_t width() const { return m_width; }
  int32_t height() const { return m_height; }
  using Object::IntOr;

 protected:
  void* Answer(const GUID& iid) override {
    return iid == IID_AMFSurface ? static_cast<AMFSurface*>(this) : nullptr;
  }

 private:
  explicit Surface(AMF_SURFACE_FORMAT f) : m_format(f) {}
  AMF_SURFACE_FORMAT m_format;
  std::vector<uint8_t> m_bytes;
  std::vector<Plane> m_planes;
  int32_t m_width = 0, m_height = 0;
  int64_t m_pts = 0;
};

class IOCaps final : public Object<AMFIOCaps> {
 public:
  // A snapshot of limits taken from the adapter. Either pointer passed to the range calls may be
  // null when the caller wants one bound.
  IOCaps(int32_t maxw, int32_t maxh, std::vector<AMF_SURFACE_FORMAT> formats)
      : m_w(maxw), m_h(maxh), m_formats(std::move(formats)) {}
  void GetWidthRange(int32_t* lo, int32_t* hi) const override {
    if (lo) *lo = 64;
    if (hi) *hi = m_w;
  }
  void GetHeightRange(int32_t* lo, int32_t* hi) const override {
    if (lo) *lo = 64;
    if (hi) *hi = m_h;
  }
  int32_t GetNumOfFormats() const override { return int32_t(m_formats.size()); }
  AMF_RESULT GetFormatAt(int32_t i, AMF_SURFACE_FORMAT* f, bool* native) const override {
    if (i < 0 || size_t(i) >= m_formats.size()) return AMF_OUT_OF_RANGE;
    if (f) *f = m_formats[size_t(i)];
    if (native) *native = true;
    return AMF_OK;
  }

 private:
  int32_t m_w, m_h;
  std::vector<AMF_SURFACE_FORMAT> m_formats;
};

class Caps final : public Object<AMFCaps> {
 public:
  // Publishes the adapter's limits as properties, under names that differ between the two codecs.
  // For H.264 the best declared profile wins: 100 for high, else 77 for main, else 66. These are
  // the same numbers Encoder::Init accepts in its Profile property.
  Caps(const velk::gpu::Adapter& a, bool hevc) : m_adapter(a), m_hevc(hevc) {
    if (hevc) {
      Object::SetProperty(L"HevcMaxProfile", AMFVariant::Int(a.ten_bit ? 2 : 1));
      Object::SetProperty(L"HevcMaxTier", AMFVariant::Int(1));
      Object::SetProperty(L"HevcMaxLevel", AMFVariant::Int(186));
    } else {
      const int p = a.has_profile("high") ? 100 : a.has_profile("main") ? 77 : 66;
      Object::SetProperty(L"MaxProfile", AMFVariant::Int(p));
      Object::SetProperty(L"MaxLevel", AMFVariant::Int(a.level_max));
    }
  }
  VELK_AMF_PROPS
  AMF_RESULT GetInputCaps(AMFIOCaps** c) override { return Make(c); }
  AMF_RESULT GetOutputCaps(AMFIOCaps** c) override { return Make(c); }

 private:
  // Input and output share one answer. NV12 is always listed first, ARGB follows if the adapter
  // takes it, and P010 appears just for HEVC on a ten-bit adapter. The caller owns the returned
  // object.
  AMF_RESULT Make(AMFIOCaps** c) {
    if (!c) return AMF_INVALID_POINTER;
    std::vector<AMF_SURFACE_FORMAT> f = {AMF_SURFACE_NV12};
    if (m_adapter.argb) f.push_back(AMF_SURFACE_ARGB);
    if (m_hevc && m_adapter.ten_bit) f.push_back(AMF_SURFACE_P010);
    *c = new IOCaps(m_adapter.max_width, m_adapter.max_height, std::move(f));
    return AMF_OK;
  }
  velk::gpu::Adapter m_adapter;
  bool m_hevc;
};

class Context final : public Object<AMFContext> {
 public:
  VELK_AMF_PROPS
  AMF_RESULT InitDX9(void* device) override { return Bind(device, "InitDX9"); }
  AMF_RESULT InitDX11(void* device, int32_t version) override {
    if (version != 110 && version != 111) return AMF_INVALID_ARG;
    return Bind(device, "InitDX11");
  }
  AMF_RESULT AllocSurface(AMF_MEMORY_TYPE memory, AMF_SURFACE_FORMAT format, int32_t width, int32_t height,
                          AMFSurface** surface) override {
    // The out pointer is cleared before the other checks, so a refused call leaves null rather
    // than an old value. Host memory is the one kind offered, and a size outside 1 to 16384 comes
    // back as AMF_INVALID_RESOLUTION.
    if (!surface) return AMF_INVALID_POINTER;
    *surface = nullptr;
    if (memory != AMF_MEMORY_HOST) return AMF_NOT_SUPPORTED;
    if (format != AMF_SURFACE_NV12 && format != AMF_SURFACE_ARGB && format != AMF_SURFACE_P010)
      return AMF_SURFACE_FORMAT_NOT_SUPPORTED;
    *surface = Surface::Make(format, width, height);
    return *surface ? AMF_OK : AMF_INVALID_RESOLUTION;
  }
  AMF_RESULT AllocBuffer(AMF_MEMORY_TYPE memory, size_t size, AMFBuffer** buffer) override {
    if (!buffer) return AMF_INVALID_POINTER;
    *buffer = nullptr;
    if (memory != AMF_MEMORY_HOST) return AMF_NOT_SUPPORTED;
    *buffer = new Buffer(size);
    return AMF_OK;
  }
  // Unbinds without freeing anything. From then on adapter() is null, so CreateComponent and
  // Encoder::Init answer AMF_NOT_INITIALIZED until the context is bound again.
  AMF_RESULT Terminate() override {
    m_bound = false;
    return AMF_OK;
  }
  // The AMD adapter the context is bound to; null when unbound.
  const velk::gpu::Adapter* adapter() const { return m_bound ? &m_adapter : nullptr; }
  const velk::gpu::AdapterSet& set() const { return m_set; }

 private:
  // Links a Direct3D device to an adapter by asking the device for its adapter number, which
  // indexes the declared set. A device that doesn't know the interface, a number outside the set
  // or an adapter of another vendor ends in AMF_NO_DEVICE.
  AMF_RESULT Bind(void* device, const char* call) {
    if (!device) return AMF_INVALID_POINTER;
    IVelkGpuAdapterOf* of = nullptr;
    if (FAILED(static_cast<IUnknown*>(device)->QueryInterface(IID_IVelkGpuAdapterOf, reinterpret_cast<void**>(&of))))
      return AMF_NO_DEVICE;
    const int n = of->AdapterNumber();
    of->Release();
    m_set = Current();
    if (n < 0 || size_t(n) >= m_set.adapters.size() || m_set.adapters[size_t(n)].vendor != velk::gpu::kVendorAmd) {
      velk::gpu::log_call("amf", std::string(call) + " adapter=" + std::to_string(n) + " refused");
      return AMF_NO_DEVICE;
    }
    // The adapter is copied, so later edits to the declaration don't alter a context that is
    // already bound.
    m_adapter = m_set.adapters[size_t(n)];
    m_bound = true;
    velk::gpu::log_call("amf", std::string(call) + " adapter=" + std::to_string(n) + " " + m_adapter.description);
    return AMF_OK;
  }
  velk::gpu::AdapterSet m_set;
  velk::gpu::Adapter m_adapter;
  bool m_bound = false;
};

// An H.264 or HEVC encoder: surfaces queue up to kInputQueue, a worker
// encodes them in order and queues the access units.
class Encoder final : public Object<AMFComponent> {
 public:
  // m_hevc compares m_id, not the id parameter, because id has been moved from by then. This
  // relies on m_id being declared before m_hevc, as members are initialised in declaration order.
  Encoder(Context* ctx, std::wstring id) : m_ctx(ctx), m_id(std::move(id)), m_hevc(m_id == AMF_VIDEO_ENCODER_HEVC) {
    // The encoder keeps its context alive until its own destructor, as Init and GetCaps go back to
    // it for the adapter.
    m_ctx->Acquire();
    m_name = Narrow(m_id.c_str());
    m_stallAfter = m_ctx->set().stall_after;
  }
  AMF_RESULT SetProperty(const wchar_t* n, const AMFVariant& v) override {
    velk::gpu::log_call("amf", m_name + " SetProperty " + Narrow(n) + "=" + Text(v));
    return Object::SetProperty(n, v);
  }
  AMF_RESULT GetProperty(const wchar_t* n, AMFVariant* v) const override { return Object::GetProperty(n, v); }

  AMF_RESULT Init(AMF_SURFACE_FORMAT format, int32_t width, int32_t height) override;
  AMF_RESULT SubmitInput(AMFData* data) override;
  AMF_RESULT QueryOutput(AMFData** data) override;
  AMF_RESULT Drain() override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_running) return AMF_NOT_INITIALIZED;
    // Sets a flag and returns at once; the flushing happens in the worker. Surfaces queued earlier
    // are still encoded, while later submissions get AMF_EOF.
    m_draining = true;
    m_wake.notify_all();
    velk::gpu::log_call("amf", m_name + " Drain");
    return AMF_OK;
  }
  AMF_RESULT Terminate() override {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      // The flag is set under the lock so the worker can't miss it between testing its condition
      // and going to sleep.
      m_stop = true;
      m_wake.notify_all();
    }
    // The join must happen with the lock released, because the worker needs the lock to wake and
    // see m_stop. Once it has ended, nothing else uses the session, so it can be destroyed below.
    if (m_worker.joinable()) m_worker.join();
    std::lock_guard<std::mutex> lock(m_lock);
    // The worker leaves as soon as it sees m_stop, even with surfaces waiting, so the references
    // those surfaces hold are given back here.
    for (Surface* s : m_input) s->Release();
    m_input.clear();
    m_output.clear();
    m_session.reset();
    if (m_running) velk::gpu::log_call("amf", m_name + " Terminate");
    m_running = false;
    return AMF_OK;
  }
  AMF_RESULT GetCaps(AMFCaps** caps) override {
    if (!caps) return AMF_INVALID_POINTER;
    *caps = new Caps(*m_ctx->adapter(), m_hevc);
    return AMF_OK;
  }

 protected:
  ~Encoder() override {
    // Stops the worker before the members it uses are destroyed; a std::thread destroyed while
    // still joinable would end the process. After an explicit Terminate this second call finds
    // nothing left to do.
    Terminate();
    m_ctx->Release();
  }

 private:
  struct Unit {
    std::vector<uint8_t> bytes;
    int64_t pts;
  };
  void Work();
  // Adds the delimiter and the parameter sets a surface asks for.
  void Emit(const uint8_t* data, size_t size, int64_t pts, bool aud, bool sps, bool pps);
  std::vector<velk::gpuenc::SeiPayload> HdrSei() const;

  Context* m_ctx;
  std::wstring m_id;
  std::string m_name;
  bool m_hevc;
  int m_stallAfter = -1;
  AMF_SURFACE_FORMAT m_format = AMF_SURFACE_UNKNOWN;
  int32_t m_width = 0, m_height = 0;
  std::unique_ptr<velk::gpuenc::Session> m_session;
  velk::gpuenc::PlanarPicture m_picture;
  // The latest parameter sets seen in the stream, stored with their start codes so that Emit can
  // insert them unchanged.
  std::vector<uint8_t> m_sps, m_pps, m_vps;

  // Guards both queues, the run flags and m_encoded. The session and the picture are used by the
  // worker without it, so encoding doesn't block SubmitInput or QueryOutput.
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<Surface*> m_input;
  std::deque<Unit> m_output;
  std::thread m_worker;
  bool m_running = false, m_stop = false, m_draining = false, m_drained = false;
  int64_t m_encoded = 0;
};

// The default HEVC level property of 186 becomes 186 * 10 / 30 = 62, that is level 6.2, so both
// codecs hand the session the same level x 10 scale.
int64_t LevelIdc(int64_t level, bool hevc) {
  // HEVC levels travel as level x 30 (153 = 5.1), H.264 as level x 10.
  return hevc ? level * 10 / 30 : level;
}

// Checks the request against the bound adapter, turns properties into session settings, opens the
// session and starts the worker. Both dimensions must be even because the chroma of 4:2:0 video
// has half the size each way. A running encoder must be terminated before it can be initialised
// again.
AMF_RESULT Encoder::Init(AMF_SURFACE_FORMAT format, int32_t width, int32_t height) {
  if (!m_ctx->adapter()) return AMF_NOT_INITIALIZED;
  if (m_running) return AMF_ALREADY_INITIALIZED;
  const velk::gpu::Adapter& a = *m_ctx->adapter();
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1) || width > a.max_width || height > a.max_height)
    return AMF_INVALID_RESOLUTION;
  if (format != AMF_SURFACE_NV12 && format != AMF_SURFACE_ARGB && format != AMF_SURFACE_P010)
    return AMF_SURFACE_FORMAT_NOT_SUPPORTED;
  if (format == AMF_SURFACE_ARGB && !a.argb) return AMF_SURFACE_FORMAT_NOT_SUPPORTED;
  if (m_hevc ? !a.hevc : !a.h264) return AMF_CODEC_NOT_SUPPORTED;
  if (m_ctx->set().session_refused) return AMF_ENCODER_NOT_PRESENT;
  velk::gpuenc::SessionSettings s;
  s.width = width;
  s.height = height;
  s.bFrames = 0;
  s.accessUnitDelimiter = false;
  s.preset = velk::gpuenc::X264PresetOf(velk::gpuenc::Preset::Default);
  auto get = [&](const wchar_t* n, int64_t d) { return IntOr(n, d); };
  AMFVariant rate;
  const wchar_t* rateName = m_hevc ? L"HevcFrameRate" : L"FrameRate";
  if (GetProperty(rateName, &rate) == AMF_OK && rate.type == AMF_VARIANT_RATE && rate.rateValue.num > 0 &&
      rate.rateValue.den > 0) {
    s.fpsNum = int(rate.rateValue.num);
    s.fpsDen = int(rate.rateValue.den);
  }
  const int64_t target = get(m_hevc ? L"HevcTargetBitrate" : L"TargetBitrate", 20000000);
  const int64_t peak = get(m_hevc ? L"HevcPeakBitrate" : L"PeakBitrate", target);
  const int64_t vbv = get(m_hevc ? L"HevcVBVBufferSize" : L"VBVBufferSize", target);
  // Properties are in bits per second and the session takes kilobits, so the default 20000000
  // becomes 20000. The peak is never below the average: a target of 5000000 with a peak of 3000000
  // gives 5000 for both.
  s.avgKbps = int(std::max<int64_t>(target / 1000, 1));
  s.maxKbps = int(std::max<int64_t>(peak / 1000, s.avgKbps));
  s.vbvKbits = int(std::max<int64_t>(vbv / 1000, 1));
  if (m_hevc) {
    const int64_t method = get(L"HevcRateControlMethod", 3);  // 0 CQP, 1 VBR_LAT, 2 VBR, 3 CBR
    // The two codecs number their rate control methods differently, so each branch maps its own.
    // Here 3 is constant bitrate and becomes 3, 0 is constant QP and becomes 4, and the rest
    // become 2. In the H.264 branch constant bitrate is method 1.
    s.rcMode = method == 3 ? 3 : method == 0 ? 4 : 2;
    s.bitDepth = get(L"HevcColorBitDepth", 8) == 10 ? 10 : 8;
    if (s.bitDepth == 10 && (!a.ten_bit || format != AMF_SURFACE_P010)) {
      // Ten-bit encoding of eight-bit surfaces widens the samples.
      if (!a.ten_bit) return AMF_NOT_SUPPORTED;
    }
    s.profile = get(L"HevcProfile", 1) == 2 || s.bitDepth == 10 ? 2 : 1;
    s.level = int(LevelIdc(get(L"HevcProfileLevel", 186), true));
    const int64_t gop = std::max<int64_t>(get(L"HevcGOPSize", 60), 1);
    const int64_t perIdr = std::max<int64_t>(get(L"HevcGOPSPerIDR", 1), 1);
    // The IDR interval is the product of two properties: a GOP size of 60 with 2 GOPs per IDR
    // gives gop 120 and iPeriod 60. Both factors are raised to at least 1, so zero or negative
    // input can't give an empty interval.
    s.gop = int(gop * perIdr);
    s.iPeriod = int(gop);
    s.preset = velk::gpuenc::X265PresetOf(velk::gpuenc::Preset::Default);
    s.lowLatency = true;  // a hardware encoder holds no pictures back
    s.hdr.enable = 0;
    m_session = velk::gpuenc::OpenX265(s);
  } else {
    const int64_t method = get(L"RateControlMethod", 1);  // 0 CQP, 1 CBR, 2 VBR, 3 VBR_LAT
    s.rcMode = method == 1 ? 3 : method == 0 ? 4 : 2;
    s.profile = int(get(L"Profile", 77));
    // Any profile number other than 66 or 77 is checked as high, so 100 needs an adapter that
    // declares it.
    if (!a.has_profile(s.profile == 66 ? "baseline" : s.profile == 77 ? "main" : "high"))
      return AMF_NOT_SUPPORTED;
    s.level = int(get(L"ProfileLevel", 42));
    // The default of 42 is checked too, so on an adapter whose range excludes it a caller that
    // sets no level gets AMF_INVALID_ARG.
    if (s.level < a.level_min || s.level > a.level_max) return AMF_INVALID_ARG;
    s.gop = int(std::max<int64_t>(get(L"IDRPeriod", 30), 1));
    s.interlaced = get(L"ScanType", 0) == 1;
    m_session = velk::gpuenc::OpenX264(s);
  }
  if (!m_session) {
    velk::gpu::log_call("amf", m_name + " Init refused by the codec library");
    return AMF_FAIL;
  }
  velk::gpuenc::PlanarFormat pf;
  pf.kind = format == AMF_SURFACE_ARGB   ? velk::gpuenc::kInputARGB
            : format == AMF_SURFACE_P010 ? velk::gpuenc::kInputP010
                                         : velk::gpuenc::kInputNV12;
  pf.width = width;
  pf.height = height;
  pf.bitDepth = s.bitDepth;
  if (!m_picture.Allocate(pf)) {
    // Closing the session leaves the encoder as it was before the call, and since m_running is
    // still false Init can be tried again.
    m_session.reset();
    return AMF_INVALID_FORMAT;
  }
  m_format = format;
  m_width = width;
  m_height = height;
  m_running = true;
  m_stop = m_draining = m_drained = false;
  m_encoded = 0;
  velk::gpu::log_call("amf", m_name + " Init format=" + std::to_string(format) + " " + std::to_string(width) + "x" +
                                 std::to_string(height));
  // The thread starts last, as Work reads the flags, the format, the session and the picture as
  // soon as it runs. A stale m_stop from an earlier run would make it return at once.
  m_worker = std::thread([this] { Work(); });
  return AMF_OK;
}

AMF_RESULT Encoder::SubmitInput(AMFData* data) {
  if (!data) return AMF_INVALID_POINTER;
  AMFSurface* as = nullptr;
  // The query both checks the type and takes a reference. Every refusal below must release it; on
  // success it passes to the queue, and the worker or Terminate gives it back.
  if (data->QueryInterface(IID_AMFSurface, reinterpret_cast<void**>(&as)) != AMF_OK) return AMF_INVALID_DATA_TYPE;
  auto* s = static_cast<Surface*>(as);
  std::lock_guard<std::mutex> lock(m_lock);
  // A draining encoder reports the end of the stream, a stopped one that it was never started or
  // has been terminated.
  if (!m_running || m_draining) {
    s->Release();
    return m_running ? AMF_EOF : AMF_NOT_INITIALIZED;
  }
  if (s->GetFormat() != m_format || s->width() != m_width || s->height() != m_height) {
    s->Release();
    return AMF_INVALID_FORMAT;
  }
  // AMF_INPUT_FULL leaves the surface with the caller, who can submit it again once the worker has
  // taken one from the queue.
  if (m_input.size() >= kInputQueue) {
    s->Release();
    return AMF_INPUT_FULL;
  }
  m_input.push_back(s);
  m_wake.notify_all();
  return AMF_OK;
}

AMF_RESULT Encoder::QueryOutput(AMFData** data) {
  if (!data) return AMF_INVALID_POINTER;
  *data = nullptr;
  std::lock_guard<std::mutex> lock(m_lock);
  // Finished units are handed out before any status is reported, so AMF_EOF appears after the last
  // one has been collected. AMF_REPEAT means nothing is ready yet. The caller owns the returned
  // buffer.
  if (!m_output.empty()) {
    Unit u = std::move(m_output.front());
    m_output.pop_front();
    *data = new Buffer(u.bytes.data(), u.bytes.size(), u.pts);
    return AMF_OK;
  }
  if (m_drained) return AMF_EOF;
  return m_running ? AMF_REPEAT : AMF_NOT_INITIALIZED;
}

// Turns the HDR metadata property, an interface to a buffer, into SEI payloads. It runs for each
// surface, so metadata set during encoding applies from the next picture the worker takes. Without
// the property, for H.264 or for a buffer under 28 bytes, the list is empty.
std::vector<velk::gpuenc::SeiPayload> Encoder::HdrSei() const {
  AMFVariant v;
  if (!m_hevc || GetProperty(L"HevcInHDRMetadata", &v) != AMF_OK || v.type != AMF_VARIANT_INTERFACE ||
      !v.pInterface)
    return {};
  AMFBuffer* b = nullptr;
  if (v.pInterface->QueryInterface(IID_AMFBuffer, reinterpret_cast<void**>(&b)) != AMF_OK) return {};
  std::vector<velk::gpuenc::SeiPayload> out;
  if (b->GetSize() >= 28) {
    const auto* p = static_cast<const uint8_t*>(b->GetNative());
    // Values are assembled from little-endian bytes, so the result doesn't depend on alignment:
    // 0x10 0x27 gives 0x2710, or 10000. The layout is three x and y pairs at 0 to 11, the white
    // point at 12, two 32-bit luminances at 16 and 20, and two 16-bit light levels at 24 and 26.
    auto u16 = [&](size_t o) { return uint16_t(p[o] | (p[o + 1] << 8)); };
    auto u32 = [&](size_t o) { return uint32_t(u16(o) | (uint32_t(u16(o + 2)) << 16)); };
    velk::gpuenc::HdrInfo h;
    h.enable = 1;
    h.masteringDisplayPresent = 1;
    h.contentLightLevelPresent = 1;
    for (int i = 0; i < 3; ++i) {
      h.displayPrimariesX[i] = u16(size_t(4 * i));
      h.displayPrimariesY[i] = u16(size_t(4 * i + 2));
    }
    h.whitePointX = u16(12);
    h.whitePointY = u16(14);
    h.maxDisplayMasteringLuminance = u32(16);
    h.minDisplayMasteringLuminance = u32(20);
    h.maxContentLightLevel = u16(24);
    h.maxFrameAverageLightLevel = u16(26);
    out = velk::gpuenc::HdrSeiPayloads(h);
  }
  b->Release();
  return out;
}

// Must be called with m_lock held, as it appends to m_output.
void Encoder::Emit(const uint8_t* data, size_t size, int64_t pts, bool aud, bool sps, bool pps) {
  // Splits the access unit at its four-byte and three-byte start codes.
  std::vector<std::pair<size_t, size_t>> nals;
  // A start equal to size means no unit has been opened yet. For 00 00 00 01 67 AA 00 00 01 68 the
  // scan matches at 1 and steps back to 0 for the extra zero, then matches at 6, giving units at
  // offset 0 with 6 bytes and offset 6 with 4.
  size_t i = 0, start = size;
  while (i + 3 <= size) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      size_t b = i > 0 && data[i - 1] == 0 ? i - 1 : i;
      if (start < size) nals.emplace_back(start, b - start);
      start = b;
      i += 3;
    } else {
      ++i;
    }
  }
  if (start < size) nals.emplace_back(start, size - start);
  auto type = [&](const std::pair<size_t, size_t>& n) {
    // Skips the zeros of the start code to reach its 01 byte; the header byte follows. In H.264,
    // 0x67 & 0x1F is 7, a sequence parameter set. HEVC keeps the type in the six bits above the
    // lowest one. A unit cut off before its header gives -1 and matches no type.
    size_t k = n.first;
    while (k < n.first + n.second && data[k] == 0) ++k;
    if (k + 1 >= n.first + n.second) return -1;
    return m_hevc ? (data[k + 1] >> 1) & 0x3F : data[k + 1] & 0x1F;
  };
  std::vector<uint8_t> out;
  static const uint8_t kAud264[] = {0, 0, 0, 1, 0x09, 0xF0};
  static const uint8_t kAud265[] = {0, 0, 0, 1, 0x46, 0x01, 0x50};
  if (aud) {
    if (m_hevc)
      out.insert(out.end(), kAud265, kAud265 + sizeof kAud265);
    else
      out.insert(out.end(), kAud264, kAud264 + sizeof kAud264);
  }
  bool haveSps = false, havePps = false;
  // A first pass over the units refreshes the stored parameter sets before any are inserted, and
  // notes which ones this access unit already carries so they aren't written twice.
  for (const auto& n : nals) {
    const int t = type(n);
    std::vector<uint8_t> bytes(data + n.first, data + n.first + n.second);
    if (m_hevc ? t == 32 : false) m_vps = bytes;
    if (m_hevc ? t == 33 : t == 7) m_sps = bytes, haveSps = true;
    if (m_hevc ? t == 34 : t == 8) m_pps = bytes, havePps = true;
  }
  if (sps && !haveSps) {
    if (m_hevc) out.insert(out.end(), m_vps.begin(), m_vps.end());
    out.insert(out.end(), m_sps.begin(), m_sps.end());
  }
  if (pps && !havePps) out.insert(out.end(), m_pps.begin(), m_pps.end());
  for (const auto& n : nals) {
    // Delimiters made by the codec are dropped, so the aud flag alone decides whether the unit has
    // one, and it never has two.
    if (type(n) == (m_hevc ? 35 : 9)) continue;
    out.insert(out.end(), data + n.first, data + n.first + n.second);
  }
  m_output.push_back({std::move(out), pts});
}

// The worker's loop. It holds m_lock except while encoding, and takes waiting input before it
// looks at the drain flag, so surfaces submitted before Drain are encoded before the session is
// flushed.
void Encoder::Work() {
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    // Testing m_drained as well keeps the worker asleep after the flush; with m_draining alone the
    // condition would stay true and the loop would spin.
    m_wake.wait(lock, [&] { return m_stop || !m_input.empty() || (m_draining && !m_drained); });
    if (m_stop) return;
    // A negative m_stallAfter turns stalling off. With 3, three surfaces are encoded and the
    // fourth stays in the queue, which then fills until SubmitInput returns AMF_INPUT_FULL. The
    // worker then waits for Terminate alone, so a drain doesn't finish either.
    const bool stalled = m_stallAfter >= 0 && m_encoded >= m_stallAfter;
    if (!m_input.empty()) {
      if (stalled) {
        // A stalled encoder takes nothing more; the queue stays full.
        m_wake.wait(lock, [&] { return m_stop; });
        return;
      }
      Surface* s = m_input.front();
      m_input.pop_front();
      lock.unlock();
      AMFPlane* p = s->GetPlaneAt(0);
      auto* bytes = static_cast<uint8_t*>(p->GetNative());
      // x264 reads an 8-bit NV12 surface as it lies.
      if (m_format == AMF_SURFACE_NV12 && !m_hevc)
        m_picture.WrapNV12(bytes, bytes + size_t(p->GetHPitch()) * size_t(p->GetVPitch()), p->GetHPitch());
      else
        m_picture.Convert(bytes, size_t(p->GetHPitch()));
      // The per-surface headers of H.264; HEVC keeps its own on each IRAP
      // picture.
      const bool aud = m_hevc || s->IntOr(L"InsertAUD", 0) != 0;
      const bool sps = !m_hevc && s->IntOr(L"InsertSPS", 0) != 0;
      const bool pps = !m_hevc && s->IntOr(L"InsertPPS", 0) != 0;
      const std::vector<velk::gpuenc::SeiPayload> sei = HdrSei();
      const int64_t pts = s->GetPts();
      // Units are collected here while the lock is released, then passed to Emit once it is held
      // again. The callback's bytes are copied because they are used after Encode has returned.
      std::vector<std::pair<std::vector<uint8_t>, int64_t>> got;
      const int r = m_session->Encode(&m_picture, pts, &sei, [&](const uint8_t* d, size_t n, int64_t t) {
        got.emplace_back(std::vector<uint8_t>(d, d + n), t);
      });
      s->Release();  // the codec library has copied the picture
      lock.lock();
      ++m_encoded;
      if (r < 0) velk::gpu::log_call("amf", m_name + " encode failed");
      for (auto& g : got) Emit(g.first.data(), g.first.size(), g.second, aud, sps, pps);
      continue;
    }
    if (m_draining && !m_drained) {
      lock.unlock();
      std::vector<std::pair<std::vector<uint8_t>, int64_t>> got;
      // Encoding without a picture pulls out what the session still holds. The loop also ends when
      // a call neither succeeds nor delivers a unit, so a session that keeps reporting delayed
      // pictures can't hang the worker.
      while (m_session->Delayed() > 0) {
        const size_t before = got.size();
        if (m_session->Encode(nullptr, 0, [&](const uint8_t* d, size_t n, int64_t t) {
              got.emplace_back(std::vector<uint8_t>(d, d + n), t);
            }) <= 0 &&
            got.size() == before)
          break;
      }
      lock.lock();
      // Flushed units have no surface whose properties could be asked, so fixed choices apply:
      // HEVC gets delimiters, and H.264 gets its parameter sets wherever a unit lacks them.
      for (auto& g : got) Emit(g.first.data(), g.first.size(), g.second, m_hevc, !m_hevc, !m_hevc);
      // Set after the flushed units are queued and under the same lock, so QueryOutput can't
      // report AMF_EOF while some are still on their way.
      m_drained = true;
    }
  }
}

class Factory final : public AMFFactory {
 public:
  AMF_RESULT CreateContext(AMFContext** context) override {
    if (!context) return AMF_INVALID_POINTER;
    *context = new Context();
    return AMF_OK;
  }
  AMF_RESULT CreateComponent(AMFContext* context, const wchar_t* id, AMFComponent** component) override {
    if (!context || !id || !component) return AMF_INVALID_POINTER;
    *component = nullptr;
    auto* ctx = static_cast<Context*>(context);
    // The context must be bound first, since the adapter decides which codecs exist. An unknown id
    // gives AMF_NOT_FOUND, while a known id the adapter lacks gives AMF_CODEC_NOT_SUPPORTED.
    if (!ctx->adapter()) return AMF_NOT_INITIALIZED;
    const std::wstring name = id;
    if (name != AMF_VIDEO_ENCODER_VCE_AVC && name != AMF_VIDEO_ENCODER_VCE_SVC && name != AMF_VIDEO_ENCODER_HEVC) {
      velk::gpu::log_call("amf", "CreateComponent " + Narrow(id) + " not found");
      return AMF_NOT_FOUND;
    }
    // The SVC id takes the H.264 path, as everything but the HEVC id does from here on.
    const bool hevc = name == AMF_VIDEO_ENCODER_HEVC;
    if (hevc ? !ctx->adapter()->hevc : !ctx->adapter()->h264) {
      velk::gpu::log_call("amf", "CreateComponent " + Narrow(id) + " not supported");
      return AMF_CODEC_NOT_SUPPORTED;
    }
    velk::gpu::log_call("amf", "CreateComponent " + Narrow(id));
    *component = new Encoder(ctx, name);
    return AMF_OK;
  }
};

// One factory serves the whole process. AMFInit hands out its address each time, so callers must
// not delete it.
Factory g_factory;

}  // namespace

BOOL WINAPI DllMain(HMODULE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  // Returning FALSE on process attach makes the load itself fail, so a program sees the same
  // result as on a machine without the library.
  return Current().amf_installed() ? TRUE : FALSE;
}

extern "C" __attribute__((visibility("default"))) AMF_RESULT AMFQueryVersion(uint64_t* version) {
  if (!version) return AMF_INVALID_POINTER;
  *version = kRuntimeVersion;
  return AMF_OK;
}

// A caller built for a newer interface than this runtime's, or for another
// major version, is refused.
extern "C" __attribute__((visibility("default"))) AMF_RESULT AMFInit(uint64_t version, AMFFactory** factory) {
  if (!factory) return AMF_INVALID_POINTER;
  *factory = nullptr;
  // The major version sits in the top 16 bits and the lesser fields below it, so one comparison
  // orders whole versions. Against 1.4.30, a caller built for 1.4.29 passes, 1.4.31 is too new,
  // and 0.9 fails on the major number although it is lower.
  if ((version >> 48) != (kRuntimeVersion >> 48) || version > kRuntimeVersion) {
    velk::gpu::log_call("amf", "AMFInit version refused");
    return AMF_NOT_SUPPORTED;
  }
  // The declaration is read again here, so a runtime declared missing after the module was loaded
  // is still refused.
  if (!Current().amf_installed()) return AMF_NO_DEVICE;
  velk::gpu::log_call("amf", "AMFInit");
  *factory = &g_factory;
  return AMF_OK;
}
