// The simulated graphics adapters: the adapter declaration in the runtime
// root ($VELK_ROOT/gpu.ini), which the GPU runtime stand-ins ("nvcuda.dll",
// "nvEncodeAPI.dll") read, and the call log they write. Without the file
// (the default) no adapter is installed: the runtimes refuse to load and a
// machine without a GPU is what every program sees.
//
// The declaration is an .ini file; its adapter sections, in file order, are
// the machine's adapters (the NVIDIA ones, in that order, are the CUDA
// devices 0, 1, ...):
//
//   [Adapter 1]                ; "Adapter <any name>": one adapter
//   Vendor=NVIDIA              ; NVIDIA, AMD, Intel or a PCI vendor number
//   Description=NVIDIA GeForce GTX 1080   ; the device name (99 bytes at most)
//   Compute=6.1                ; compute capability major.minor (default 6.1)
//   Codecs=h264 hevc           ; what the encode runtime offers (default both)
//   Profiles=baseline main high high444 hevcmain main10 frext
//                              ; the encode profiles listed (default: all
//                              ;   of the codecs offered)
//   MaxSize=4096x4096          ; the largest picture (default 4096x4096)
//   Levels=10-52               ; H.264 level_idc range (default 10-52)
//   BFrames=4                  ; most H.264 B frames (default 4; 0 for
//                              ;   none); HEVC sessions take none
//   TenBit=1                   ; 10-bit encoding (default 1)
//   Yuv444=1                   ; 4:4:4 encoding (default 1)
//   Lossless=0                 ; lossless encoding (default 0)
//   Open=0                     ; the device cannot be opened (default 1)
//   FeatureLevel=11.0          ; highest Direct3D feature level (default 11.1)
//   Argb=0                     ; the AMF encoders take no ARGB input (default 1)
//
//   [Runtime]                  ; faults of the runtimes
//   Missing=nvenc              ; runtimes not installed: nvcuda, nvenc, amf
//   NoDevice=1                 ; the CUDA driver loads but finds no device
//   SessionRefused=1           ; encode sessions are refused
//   Stall=30                   ; after 30 pictures of a session the encode
//                              ;   runtime finishes no more pictures
//
// Every runtime call of interest is appended to $VELK_ROOT/gpu.log, one
// line each ("<runtime> <call> <details>"), so a test can see what the
// runtimes were asked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velk::gpu {

constexpr uint32_t kVendorNvidia = 0x10DE;
constexpr uint32_t kVendorAmd = 0x1002;
constexpr uint32_t kVendorIntel = 0x8086;

struct Adapter {
  std::string section;
  uint32_t vendor = 0;
  std::string description;
  int compute_major = 6, compute_minor = 1;
  bool h264 = true, hevc = true;
  // Profiles by name ("baseline", "main", "high", "high444", "stereo",
  // "svc", "progressive", "constrained", "hevcmain", "main10", "frext");
  // empty: every profile of the codecs offered.
  std::vector<std::string> profiles;
  int max_width = 4096, max_height = 4096;
  int level_min = 10, level_max = 52;
  int max_b_frames = 4;
  bool ten_bit = true;
  bool yuv444 = true;
  bool lossless = false;
  bool openable = true;
  int feature_level = 0xb100;  // D3D_FEATURE_LEVEL value
  bool argb = true;

  bool has_profile(std::string_view name) const;
};

struct AdapterSet {
  std::vector<Adapter> adapters;
  bool nvcuda_missing = false;
  bool nvenc_missing = false;
  bool amf_missing = false;
  bool no_device = false;
  bool session_refused = false;
  int stall_after = -1;  // -1: never

  // The adapters of one vendor, in file order.
  std::vector<const Adapter*> of_vendor(uint32_t vendor) const;
  // True when the runtime may load: an NVIDIA adapter is declared (or the
  // driver is declared without device) and the runtime is not missing.
  bool cuda_installed() const;
  bool nvenc_installed() const;
  // The AMF runtime: an AMD adapter declared and the runtime not missing.
  bool amf_installed() const;
};

// Parses declaration text; false with a message for the first bad line.
bool parse_adapter_file(std::string_view text, AdapterSet* out, std::string* error);
// $VELK_ROOT/gpu.ini; a missing file is an empty set.
std::string adapter_file_path();
bool load_adapter_file(AdapterSet* out, std::string* error);

// Appends one line to $VELK_ROOT/gpu.log.
void log_call(std::string_view runtime, std::string_view line);
std::string call_log_path();

// The CUDA context the driver stand-in hands out, as the encode runtime
// stand-in reads it back.
struct CudaContext {
  static constexpr uint32_t kMagic = 0x43554458;  // "CUDX"
  uint32_t magic = kMagic;
  int device = 0;  // CUDA ordinal
};

}  // namespace velk::gpu
