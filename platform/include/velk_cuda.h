// The CUDA driver calls the GPU encoder filters make of "nvcuda.dll",
// resolved by name at run time. Our own declarations of the calls used.
#pragma once

#include <stdint.h>

typedef int CUresult;
typedef int CUdevice;
typedef struct CUctx_st* CUcontext;

#define CUDA_SUCCESS 0
#define CUDA_ERROR_INVALID_VALUE 1
#define CUDA_ERROR_OUT_OF_MEMORY 2
#define CUDA_ERROR_NOT_INITIALIZED 3
#define CUDA_ERROR_NO_DEVICE 100
#define CUDA_ERROR_INVALID_DEVICE 101
#define CUDA_ERROR_INVALID_CONTEXT 201

// The driver interface version the encoder asks for.
#define CUDA_DRIVER_INTERFACE_VERSION 4000

typedef CUresult (*PFN_cuInit)(unsigned int flags);
typedef CUresult (*PFN_cuDeviceGetCount)(int* count);
typedef CUresult (*PFN_cuDeviceGet)(CUdevice* device, int ordinal);
typedef CUresult (*PFN_cuDeviceGetName)(char* name, int length, CUdevice device);
typedef CUresult (*PFN_cuDeviceComputeCapability)(int* major, int* minor, CUdevice device);
typedef CUresult (*PFN_cuCtxCreate)(CUcontext* context, unsigned int flags, CUdevice device);
typedef CUresult (*PFN_cuCtxPopCurrent)(CUcontext* context);
typedef CUresult (*PFN_cuCtxDestroy)(CUcontext context);
