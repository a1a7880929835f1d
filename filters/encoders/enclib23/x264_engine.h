// x264, loaded at run time by file name and bound by entry name, and one
// encoder session set up from the filter's applied settings.
#pragma once

#include <stdint.h>

#include <string>

extern "C" {
#include <x264.h>
}

#include "encoder_settings.h"
#include "windows.h"

namespace enclib23 {

struct X264Api {
  void (*param_default)(x264_param_t*) = nullptr;
  int (*param_default_preset)(x264_param_t*, const char*, const char*) = nullptr;
  void (*param_apply_fastfirstpass)(x264_param_t*) = nullptr;
  int (*param_apply_profile)(x264_param_t*, const char*) = nullptr;
  void (*picture_init)(x264_picture_t*) = nullptr;
  int (*picture_alloc)(x264_picture_t*, int, int, int) = nullptr;
  void (*picture_clean)(x264_picture_t*) = nullptr;
  x264_t* (*encoder_open)(x264_param_t*) = nullptr;
  void (*encoder_parameters)(x264_t*, x264_param_t*) = nullptr;
  int (*encoder_encode)(x264_t*, x264_nal_t**, int*, x264_picture_t*, x264_picture_t*) = nullptr;
  void (*encoder_close)(x264_t*) = nullptr;
  // Optional: frames still inside the encoder.
  int (*encoder_delayed_frames)(x264_t*) = nullptr;
};

class X264Library {
 public:
  X264Library() = default;
  ~X264Library();
  X264Library(const X264Library&) = delete;
  X264Library& operator=(const X264Library&) = delete;

  // Loads the first library of the known file names that loads (each from
  // `folder` first, then by the default search) and is of the build this
  // filter is compiled for, and binds its entries; E_FAIL when none loads or
  // the one that loads lacks an entry.
  HRESULT Load(const std::u16string& folder);
  bool loaded() const { return m_module != nullptr; }
  const X264Api& api() const { return m_api; }
  // The file name that loaded (empty before).
  const std::u16string& name() const { return m_name; }

 private:
  HMODULE m_module = nullptr;
  X264Api m_api;
  std::u16string m_name;
};

// Loads `file` from `folder` (which ends in a separator, or is empty), then
// by the default search.
HMODULE LoadBeside(const std::u16string& folder, const std::u16string& file);

// One encoder session.
class X264Encoder {
 public:
  explicit X264Encoder(const X264Api& api) : m_api(api) {}
  ~X264Encoder() { Close(); }
  X264Encoder(const X264Encoder&) = delete;
  X264Encoder& operator=(const X264Encoder&) = delete;

  // Opens from the applied settings and the input format: E_NOTIMPL for an
  // unknown rate-control mode, E_INVALIDARG for an unknown level, E_FAIL
  // when x264 gives no encoder or no picture.
  HRESULT Open(const EncoderSettings& s, const InputFormat& in, bool chroma422);
  void Close();
  bool is_open() const { return m_handle != nullptr; }

  // Encodes the input picture (or, with null, drains one delayed frame).
  int Encode(x264_picture_t* in, x264_nal_t** nal, int* count, x264_picture_t* out);
  // Frames still held; -1 when the library cannot tell.
  int Delayed() const;

  x264_picture_t& picture() { return m_picture; }
  // The parameters after open, as x264 reports them.
  const x264_param_t& params() const { return m_param; }
  // 100-ns units per frame.
  int64_t frame_duration() const { return m_frameDuration; }
  bool chroma422() const { return m_chroma422; }
  // The picture size handed to x264 (rounded for interlaced coding).
  int width() const { return m_width; }
  int height() const { return m_height; }

 private:
  const X264Api& m_api;
  x264_param_t m_param{};
  x264_picture_t m_picture{};
  bool m_pictureAllocated = false;
  x264_t* m_handle = nullptr;
  int64_t m_frameDuration = 333333;
  bool m_chroma422 = false;
  int m_width = 0;
  int m_height = 0;
};

}  // namespace enclib23
