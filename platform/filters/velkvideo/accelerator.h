// The VMRs' video accelerator stand-in: MPEG-2 decoders connect with a
// DXVA mode subtype, write their pictures as YUY2 into uncompressed
// surfaces kept in memory, and show them with DisplayFrame. Nothing is
// decoded here; the compressed buffers are scratch memory.
//
// Settings ([Renderers] of the platform settings, read at creation):
//   <name>.Accelerate=MPEG2      answer IAMVideoAccelerator (default off)
//   <name>.RenderStatus=<hr>     QueryRenderStatus's answer (default 0)
//   <name>.DeviceLost=<n>        the n-th BeginFrame that would succeed
//                                answers DXVA_E_DEVICE_LOST, once (0: never)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dxva.h"
#include "streams.h"
#include "velk_renderprobe.h"
#include "videoacc.h"

namespace velkvideo {

class CVideoRenderer;

// DXVA_ModeMPEG2_A to D.
bool IsAcceleratedMode(const GUID& subtype);

class CVideoAccelerator final : public IAMVideoAccelerator {
 public:
  CVideoAccelerator(CVideoRenderer* renderer, const std::string& settings_name);
  ~CVideoAccelerator();
  CVideoAccelerator(const CVideoAccelerator&) = delete;
  CVideoAccelerator& operator=(const CVideoAccelerator&) = delete;

  // Whether the renderer accelerates at all (the Accelerate setting).
  bool Enabled() const { return m_enabled; }
  // The interface's IUnknown: the renderer's input pin.
  void SetOwner(IUnknown* pin) { m_owner = pin; }

  // A connection with a DXVA mode from `peer` (its output pin): the
  // surfaces are made and the peer's notify interface told. On failure
  // the previous connection's state is kept. Never called with the
  // renderer's state lock held; calls out to the peer.
  HRESULT Negotiate(IPin* peer, const CMediaType& mt);
  // The connection is gone: surfaces and accelerator state freed.
  void Free();
  // With a DXVA connection: the surface a shown sample names (its first
  // four bytes hold the index) as packed YUY2 lines, top line first
  // (empty when the index names none), and the type it is shown with.
  // False without a DXVA connection.
  bool SurfacePicture(const BYTE* sample, LONG size, std::vector<BYTE>* pixels, CMediaType* type);
  void Counts(VELK_ACCELERATOR_COUNTS* counts);

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IAMVideoAccelerator
  STDMETHODIMP GetVideoAcceleratorGUIDs(LPDWORD pdwNumGuidsSupported, LPGUID pGuidsSupported) override;
  STDMETHODIMP GetUncompFormatsSupported(const GUID* pGuid, LPDWORD pdwNumFormatsSupported,
                                         LPDDPIXELFORMAT pFormatsSupported) override;
  STDMETHODIMP GetInternalMemInfo(const GUID* pGuid, const AMVAUncompDataInfo* pamvaUncompDataInfo,
                                  LPAMVAInternalMemInfo pamvaInternalMemInfo) override;
  STDMETHODIMP GetCompBufferInfo(const GUID* pGuid, const AMVAUncompDataInfo* pamvaUncompDataInfo,
                                 LPDWORD pdwNumTypesCompBuffers, LPAMVACompBufferInfo pamvaCompBufferInfo) override;
  STDMETHODIMP GetInternalCompBufferInfo(LPDWORD pdwNumTypesCompBuffers,
                                         LPAMVACompBufferInfo pamvaCompBufferInfo) override;
  STDMETHODIMP BeginFrame(const AMVABeginFrameInfo* amvaBeginFrameInfo) override;
  STDMETHODIMP EndFrame(const AMVAEndFrameInfo* pEndFrameInfo) override;
  STDMETHODIMP GetBuffer(DWORD dwTypeIndex, DWORD dwBufferIndex, BOOL bReadOnly, LPVOID* ppBuffer,
                         LONG* lpStride) override;
  STDMETHODIMP ReleaseBuffer(DWORD dwTypeIndex, DWORD dwBufferIndex) override;
  STDMETHODIMP Execute(DWORD dwFunction, LPVOID lpPrivateInputData, DWORD cbPrivateInputData,
                       LPVOID lpPrivateOutputData, DWORD cbPrivateOutputData, DWORD dwNumBuffers,
                       const AMVABUFFERINFO* pamvaBufferInfo) override;
  STDMETHODIMP QueryRenderStatus(DWORD dwTypeIndex, DWORD dwBufferIndex, DWORD dwFlags) override;
  STDMETHODIMP DisplayFrame(DWORD dwFlipToIndex, IMediaSample* pMediaSample) override;

  // Compressed buffer types, in table order, and the buffers of each.
  enum BufferType : DWORD {
    kPictureParameters,
    kMacroblockControl,
    kResidualDifference,
    kInverseQuantisation,
    kSliceControl,
    kBitstream,
    kBufferTypes
  };
  static constexpr DWORD kBuffersPerType = 4;
  // The table for a picture of width x height.
  static void BufferTable(DWORD width, DWORD height, AMVACompBufferInfo table[kBufferTypes]);

 private:
  struct Connection;
  HRESULT Probe(DWORD function, LPVOID in, DWORD cbIn, LPVOID out, DWORD cbOut);
  HRESULT Lock(DWORD function, LPVOID in, DWORD cbIn, LPVOID out, DWORD cbOut);

  CVideoRenderer* const m_renderer;
  IUnknown* m_owner = nullptr;
  const bool m_enabled;
  const HRESULT m_renderStatus;
  const LONG m_deviceLostAt;

  CCritSec m_lock;  // guards everything below
  std::unique_ptr<Connection> m_conn;  // null: no DXVA connection
  bool m_pictureLocked = false;        // a picture-decoding configuration is locked
  LONG m_beginCalls = 0;               // BeginFrame calls that passed their checks
  bool m_deviceLostDone = false;
  VELK_ACCELERATOR_COUNTS m_counts{};
};

}  // namespace velkvideo
