// Which encoders this machine offers: each candidate filter is created and
// asked, never added to a graph.
#include <enclib23.h>
#include <velk_outside_encoders.h>

#include "debug_trace.h"
#include "encoder_graph.h"
#include "gpu_check.h"

namespace VelkEncoderAPI {
namespace {

// Finds out which video encoders the machine can run by creating each encoder filter through COM,
// questioning it where it has an interface for that, and releasing it when the probe returns.
// Every IsSupport method answers 1 or 0 and turns failures on the way into 0;
// GetHardwareVideoAccelerationCapabilities gathers the answers into one bit mask. The two Quick
// Sync probes share QsvAvailable and differ in mode and trace text. COM must be initialized on the
// calling thread, or each creation fails and nothing is offered.
HRESULT CreateFilter(REFCLSID clsid, IBaseFilter** ppFilter) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IBaseFilter, (void**)ppFilter);
}

// The Quick Sync library of the software H.264 encoder filter in `mode`.
int QsvAvailable(int mode, const char* modeLine, const char* applyLine, const char* answerLine) {
  CComPtr<IBaseFilter> filter;
  if (FAILED(CreateFilter(CLSID_VelkH264Encoder, &filter))) return 0;
  CComPtr<IVelkH264EncoderConfig> config;
  if (FAILED(filter->QueryInterface(IID_IVelkH264EncoderConfig, (void**)&config)) || !config) return 0;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_INT;
  value.intVal = mode;
  // The mode is set and applied before availability is read, so that the answer concerns this
  // mode: 1 for H.264, 3 for H.265.
  HRESULT hr = config->SetValue(&CLSID_H264_ENCODE_MODE, &value);
  if (FAILED(hr)) {
    Trace().Raw(modeLine, int(hr));
    return 0;
  }
  hr = config->ValidateAndApply(0);
  if (FAILED(hr)) {
    Trace().Raw(applyLine, int(hr));
    return 0;
  }
  // A VT_INT value owns no memory, so the variant can be initialized again without clearing it
  // first.
  VariantInit(&value);
  value.vt = VT_INT;
  hr = config->GetValue(&H264_HDAvailable, &value);
  if (FAILED(hr)) {
    Trace().Raw("! Get H264_HDAvailable failed, hr = 0x%08x\r\n", unsigned(hr));
    return 0;
  }
  Trace().Raw(answerLine, int(value.intVal));
  return value.intVal != 0 ? 1 : 0;
}

}  // namespace

int CEncoderGraph::IsSupportIntelQsvHWVA() {
  return QsvAvailable(1, "! Set CLSID_H264_ENCODE_MODE failed, hr=%d\n", "! Set H264 ValidateAndApply failed, hr=%d\n",
                      "H264_HDAvailable = %d\r\n");
}

int CEncoderGraph::IsSupportH265IntelQsvHWVA() {
  return QsvAvailable(3, "! Set CLSID_H264_ENCODE_MODE QSVHEVC failed, hr=%d\n",
                      "! Set H264_QSVHEVC ValidateAndApply failed, hr=%d\n", "H265_HDAvailable = %d\r\n");
}

int CEncoderGraph::IsSupportNVHWVA() {
  Trace().Time("CoCreateInstance() NVidiaEnc\n");
  CComPtr<IBaseFilter> filter;
  // The result is not looked at: the smart pointer stays null when creation fails, and the test
  // after the trace line catches that.
  CreateFilter(CLSID_VelkNVEncoder, &filter);
  Trace().Time("QueryInterface NVidiaEnc interface \n");
  if (!filter) return 0;
  CComPtr<INVGPUCheck> check;
  if (filter->QueryInterface(IID_INVGPUCheck, (void**)&check) != S_OK || !check) return 0;
  Trace().Time("NVidiaEnc support GPUCheck() \n");
  return SUCCEEDED(check->GPUCheck(0)) ? 1 : 0;
}

int CEncoderGraph::IsSupportAMDHWVA() {
  CComPtr<IBaseFilter> filter;
  if (FAILED(CreateFilter(CLSID_VelkAMDEncoder, &filter)) || !filter) return 0;
  CComPtr<IAMDGPUCheck> check;
  if (filter->QueryInterface(IID_IAMDGPUCheck, (void**)&check) != S_OK || !check) return 0;
  return SUCCEEDED(check->GPUCheck(0)) ? 1 : 0;
}

// Creating the filter is the whole test, as there is no GPU to ask.
int CEncoderGraph::IsSupportX265VideoEncoder() {
  CComPtr<IBaseFilter> filter;
  return SUCCEEDED(CreateFilter(CLSID_VelkH265Encoder, &filter)) && filter ? 1 : 0;
}

// `pdwCaps` must not be null, since it is written unconditionally. A probe that answers 0 just
// leaves its bit clear, and the result is S_OK even with an empty mask.
HRESULT CEncoderGraph::GetHardwareVideoAccelerationCapabilities(DWORD* pdwCaps) {
  DWORD caps = 0;
  Trace().Time("Enter IsSupportIntelQsvHWVA()\n");
  if (IsSupportIntelQsvHWVA()) caps |= VLQ_REC_CAPS_QSV_H264;
  Trace().Time("Enter IsSupportNVHWVA()\n");
  if (IsSupportNVHWVA()) caps |= VLQ_REC_CAPS_NVENC_H264;
  Trace().Time("Enter IsSupportAMDHWVA()\n");
  if (IsSupportAMDHWVA()) caps |= VLQ_REC_CAPS_AMD_H264;
  Trace().Time("Enter IsSupportH265IntelQsvHWVA()\n");
  if (IsSupportH265IntelQsvHWVA()) caps |= VLQ_REC_CAPS_QSV_H265;
  // The NVENC and AMD H.265 encoders are not probed.
  Trace().Time("Enter IsSupportH265NVHWVA()\n");
  Trace().Time("Enter IsSupportH265AMDHWVA()\n");
  Trace().Time("Enter IsSupportX265VideoEncoder()\n");
  if (IsSupportX265VideoEncoder()) caps |= VLQ_REC_CAPS_SW_H265;
  Trace().Raw("dwCapabilities=%d\n", int(caps));
  *pdwCaps = caps;
  return S_OK;
}

}  // namespace VelkEncoderAPI
