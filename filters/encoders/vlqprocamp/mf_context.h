// The Media Foundation side of the filter: discovery of the H.264 encoder
// transforms and one encoder context (the transform, its codec interface,
// its streams and the output sample every ProcessOutput fills).
#pragma once

#include <cstdint>

#include "mfapi.h"
#include "velk_comptr.h"

namespace vlqprocamp {

// The encoders found: bit 0, the Microsoft H.264 encoder transform.
int32_t FindEncoders();

struct StartParams {
  int32_t encoderType = 0;
  int32_t width = 0, height = 0;  // height positive
  int32_t srcStride = 0;          // bytes
  int32_t kind = 0;               // 1 YUY2, 0 NV12
  int32_t fpsNum = 0, fpsDen = 1;
  int32_t bitRate = 0;  // bits per second
  int32_t bFrames = 0;
};

// One access unit the transform gave.
struct OutputUnit {
  LONGLONG time = 0;
  DWORD length = 0;
  bool fits = true;         // false: larger than the delivery buffer, not copied
  bool cleanPoint = false;  // a key frame
  bool incomplete = false;  // more output waits
};

class EncoderContext {
 public:
  ~EncoderContext() { Release(); }
  // Steps from enumeration to the start-of-stream message; a failure (no
  // transform, an asynchronous one, a refused type) leaves no context.
  HRESULT Start(const StartParams& p);
  const StartParams& params() const { return m_params; }
  // Bytes of one input picture of `length` available: converts or copies it
  // into a new NV12 sample and hands it over. VFW_E_BUFFER_UNDERFLOW for a
  // sample shorter than one picture.
  HRESULT Input(const BYTE* data, long length, LONGLONG start);
  // S_OK with *ready when ProcessOutput has a sample.
  HRESULT OutputStatus(bool* ready);
  // One ProcessOutput, its buffers copied in order into `dst` when they fit
  // in `capacity` bytes.
  HRESULT Output(BYTE* dst, long capacity, OutputUnit* unit);
  // End of stream: the transform drains what it holds.
  HRESULT Drain();
  // End-of-stream and drain messages, shut-down and release; the output
  // is not collected.
  void Stop();

  // Bytes of the sample Input needs for the start parameters.
  int64_t InputBytes() const;

 private:
  void Release();

  StartParams m_params;
  CComPtr<IMFTransform> m_transform;
  CComPtr<ICodecAPI> m_codec;
  DWORD m_inputId = 0, m_outputId = 0;
  CComPtr<IMFSample> m_output;
  CComPtr<IMFMediaBuffer> m_outputBuffer;
};

}  // namespace vlqprocamp
