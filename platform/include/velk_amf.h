// The AMF runtime stand-in ("amfrt64.dll"): AMFInit hands out a factory;
// the factory makes contexts bound to a Direct3D device of an AMD adapter
// and encoder components on them ("AMFVideoEncoderVCE_AVC",
// "AMFVideoEncoderVCE_SVC", "AMFVideoEncoderHW_HEVC"). Components take
// named typed properties, host-memory surfaces through a bounded input
// queue, and give time-stamped Annex B buffers. Encoding runs through the
// platform's x264/x265 sessions; every property a component receives is
// written to the GPU call log ($VELK_ROOT/gpu.log, "amf ..." lines).
//
// The interfaces are plain C++ with their own reference counts (Acquire,
// Release); nothing here comes from a vendor header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "guiddef.h"

namespace amf {

typedef int32_t AMF_RESULT;
enum : AMF_RESULT {
  AMF_OK = 0,
  AMF_FAIL = 1,
  AMF_UNEXPECTED = 2,
  AMF_ACCESS_DENIED = 3,
  AMF_INVALID_ARG = 4,
  AMF_OUT_OF_RANGE = 5,
  AMF_OUT_OF_MEMORY = 6,
  AMF_INVALID_POINTER = 7,
  AMF_NO_INTERFACE = 8,
  AMF_NOT_IMPLEMENTED = 9,
  AMF_NOT_SUPPORTED = 10,
  AMF_NOT_FOUND = 11,
  AMF_ALREADY_INITIALIZED = 12,
  AMF_NOT_INITIALIZED = 13,
  AMF_INVALID_FORMAT = 14,
  AMF_WRONG_STATE = 15,
  AMF_NO_DEVICE = 19,
  AMF_DIRECTX_FAILED = 20,
  AMF_EOF = 23,
  AMF_REPEAT = 24,
  AMF_INPUT_FULL = 25,
  AMF_INVALID_DATA_TYPE = 29,
  AMF_INVALID_RESOLUTION = 30,
  AMF_CODEC_NOT_SUPPORTED = 31,
  AMF_SURFACE_FORMAT_NOT_SUPPORTED = 32,
  AMF_DECODER_NO_FREE_SURFACES = 35,
  AMF_ENCODER_NOT_PRESENT = 37,
};

enum AMF_SURFACE_FORMAT : int32_t {
  AMF_SURFACE_UNKNOWN = 0,
  AMF_SURFACE_NV12 = 1,
  AMF_SURFACE_YV12 = 2,
  AMF_SURFACE_BGRA = 3,
  AMF_SURFACE_ARGB = 4,
  AMF_SURFACE_RGBA = 5,
  AMF_SURFACE_P010 = 10,
};

enum AMF_MEMORY_TYPE : int32_t { AMF_MEMORY_UNKNOWN = 0, AMF_MEMORY_HOST = 1, AMF_MEMORY_DX9 = 2, AMF_MEMORY_DX11 = 3 };

// 1.4.14.0 as four 16-bit fields.
constexpr uint64_t AMFMakeFullVersion(uint64_t major, uint64_t minor, uint64_t release, uint64_t build) {
  return (major << 48) | (minor << 32) | (release << 16) | build;
}
constexpr uint64_t AMF_FULL_VERSION = AMFMakeFullVersion(1, 4, 14, 0);

struct AMFSize {
  int32_t width = 0, height = 0;
};
struct AMFRate {
  uint32_t num = 0, den = 1;
};

class AMFInterface;

enum AMF_VARIANT_TYPE : int32_t {
  AMF_VARIANT_EMPTY = 0,
  AMF_VARIANT_BOOL = 1,
  AMF_VARIANT_INT64 = 2,
  AMF_VARIANT_SIZE = 7,
  AMF_VARIANT_RATE = 9,
  AMF_VARIANT_INTERFACE = 12,
};

// A typed property value. An interface value holds no reference of its
// own: the storage that keeps it acquires one.
struct AMFVariant {
  AMF_VARIANT_TYPE type = AMF_VARIANT_EMPTY;
  bool boolValue = false;
  int64_t int64Value = 0;
  AMFSize sizeValue{};
  AMFRate rateValue{};
  AMFInterface* pInterface = nullptr;

  static AMFVariant Int(int64_t v) {
    AMFVariant r;
    r.type = AMF_VARIANT_INT64;
    r.int64Value = v;
    return r;
  }
  static AMFVariant Bool(bool v) {
    AMFVariant r;
    r.type = AMF_VARIANT_BOOL;
    r.boolValue = v;
    return r;
  }
  static AMFVariant Size(int32_t w, int32_t h) {
    AMFVariant r;
    r.type = AMF_VARIANT_SIZE;
    r.sizeValue = {w, h};
    return r;
  }
  static AMFVariant Rate(uint32_t n, uint32_t d) {
    AMFVariant r;
    r.type = AMF_VARIANT_RATE;
    r.rateValue = {n, d};
    return r;
  }
  static AMFVariant Interface(AMFInterface* p) {
    AMFVariant r;
    r.type = AMF_VARIANT_INTERFACE;
    r.pInterface = p;
    return r;
  }
};

// {B04B7248-B6F0-4321-B691-BAA4740F9FCB}
constexpr GUID IID_AMFBuffer = {0xb04b7248, 0xb6f0, 0x4321, {0xb6, 0x91, 0xba, 0xa4, 0x74, 0x0f, 0x9f, 0xcb}};
// {5D3F3C1A-8C2B-4E77-9B0D-2F3A4C5B6D01}
constexpr GUID IID_AMFSurface = {0x5d3f3c1a, 0x8c2b, 0x4e77, {0x9b, 0x0d, 0x2f, 0x3a, 0x4c, 0x5b, 0x6d, 0x01}};

class AMFInterface {
 public:
  virtual long Acquire() = 0;
  virtual long Release() = 0;
  virtual AMF_RESULT QueryInterface(const GUID& iid, void** out) = 0;

 protected:
  virtual ~AMFInterface() = default;
};

class AMFPropertyStorage : public AMFInterface {
 public:
  // Names are wide texts compared as they stand.
  virtual AMF_RESULT SetProperty(const wchar_t* name, const AMFVariant& value) = 0;
  // AMF_NOT_FOUND when the property was never set.
  virtual AMF_RESULT GetProperty(const wchar_t* name, AMFVariant* value) const = 0;
};

class AMFData : public AMFPropertyStorage {
 public:
  virtual void SetPts(int64_t pts) = 0;
  virtual int64_t GetPts() const = 0;
};

class AMFBuffer : public AMFData {
 public:
  virtual void* GetNative() = 0;
  virtual size_t GetSize() const = 0;
};

class AMFPlane {
 public:
  virtual void* GetNative() = 0;
  virtual int32_t GetHPitch() const = 0;  // bytes per row
  virtual int32_t GetVPitch() const = 0;  // rows
  virtual int32_t GetWidth() const = 0;   // pixels
  virtual int32_t GetHeight() const = 0;

 protected:
  virtual ~AMFPlane() = default;
};

// Host surfaces: the planes lie one after the other from plane 0's native
// pointer, each HPitch x VPitch bytes.
class AMFSurface : public AMFData {
 public:
  virtual AMF_SURFACE_FORMAT GetFormat() const = 0;
  virtual size_t GetPlanesCount() const = 0;
  virtual AMFPlane* GetPlaneAt(size_t index) = 0;  // no reference taken
};

class AMFIOCaps : public AMFInterface {
 public:
  virtual void GetWidthRange(int32_t* minimum, int32_t* maximum) const = 0;
  virtual void GetHeightRange(int32_t* minimum, int32_t* maximum) const = 0;
  virtual int32_t GetNumOfFormats() const = 0;
  virtual AMF_RESULT GetFormatAt(int32_t index, AMF_SURFACE_FORMAT* format, bool* native) const = 0;
};

class AMFCaps : public AMFPropertyStorage {
 public:
  virtual AMF_RESULT GetInputCaps(AMFIOCaps** caps) = 0;
  virtual AMF_RESULT GetOutputCaps(AMFIOCaps** caps) = 0;
};

class AMFComponent : public AMFPropertyStorage {
 public:
  virtual AMF_RESULT Init(AMF_SURFACE_FORMAT format, int32_t width, int32_t height) = 0;
  // AMF_INPUT_FULL when the input queue is full: submit again later.
  virtual AMF_RESULT SubmitInput(AMFData* data) = 0;
  // AMF_OK with data (acquired for the caller) or without (none ready yet,
  // AMF_REPEAT); AMF_EOF once drained and empty.
  virtual AMF_RESULT QueryOutput(AMFData** data) = 0;
  // No more input: what the encoder holds comes out, then AMF_EOF.
  virtual AMF_RESULT Drain() = 0;
  virtual AMF_RESULT Terminate() = 0;
  virtual AMF_RESULT GetCaps(AMFCaps** caps) = 0;
};

class AMFContext : public AMFPropertyStorage {
 public:
  virtual AMF_RESULT InitDX9(void* device) = 0;
  // version: 110 for Direct3D 11.0, 111 for 11.1.
  virtual AMF_RESULT InitDX11(void* device, int32_t version) = 0;
  virtual AMF_RESULT AllocSurface(AMF_MEMORY_TYPE memory, AMF_SURFACE_FORMAT format, int32_t width,
                                  int32_t height, AMFSurface** surface) = 0;
  virtual AMF_RESULT AllocBuffer(AMF_MEMORY_TYPE memory, size_t size, AMFBuffer** buffer) = 0;
  virtual AMF_RESULT Terminate() = 0;
};

class AMFFactory {
 public:
  virtual AMF_RESULT CreateContext(AMFContext** context) = 0;
  virtual AMF_RESULT CreateComponent(AMFContext* context, const wchar_t* id, AMFComponent** component) = 0;

 protected:
  virtual ~AMFFactory() = default;
};

// Counted reference to an AMF object.
template <class T>
class AMFRef {
 public:
  AMFRef() = default;
  AMFRef(T* p) : m_p(p) {}  // takes over a reference
  AMFRef(const AMFRef& o) : m_p(o.m_p) {
    if (m_p) m_p->Acquire();
  }
  AMFRef& operator=(const AMFRef& o) {
    if (o.m_p) o.m_p->Acquire();
    Reset();
    m_p = o.m_p;
    return *this;
  }
  ~AMFRef() { Reset(); }
  void Reset() {
    if (m_p) m_p->Release();
    m_p = nullptr;
  }
  T** operator&() {
    Reset();
    return &m_p;
  }
  T* operator->() const { return m_p; }
  T* get() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

}  // namespace amf

#define AMF_DLL_NAME u"amfrt64.dll"
#define AMF_INIT_FUNCTION_NAME "AMFInit"
#define AMF_QUERY_VERSION_FUNCTION_NAME "AMFQueryVersion"

typedef amf::AMF_RESULT (*AMFInit_Fn)(uint64_t version, amf::AMFFactory** factory);
typedef amf::AMF_RESULT (*AMFQueryVersion_Fn)(uint64_t* version);

// Component property names the runtime reads.
#define AMF_VIDEO_ENCODER_VCE_AVC L"AMFVideoEncoderVCE_AVC"
#define AMF_VIDEO_ENCODER_VCE_SVC L"AMFVideoEncoderVCE_SVC"
#define AMF_VIDEO_ENCODER_HEVC L"AMFVideoEncoderHW_HEVC"
