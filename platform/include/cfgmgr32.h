// The configuration manager: device nodes of the simulated capture cards
// (the channels of one card hang under one parent node).
#pragma once

#include "minwindef.h"

// Names device nodes by a DWORD handle and declares the calls that find and describe them.
// CM_Locate_DevNode turns an id string into a handle, and the other calls start from that handle;
// two channels belong to the same card when CM_Get_Parent gives both the same parent.
typedef DWORD DEVINST;
typedef DEVINST* PDEVINST;
typedef DWORD CONFIGRET;
typedef char* DEVINSTID_A;
typedef WCHAR* DEVINSTID_W;

// A CONFIGRET is not an HRESULT: the error codes here are small positive numbers, which SUCCEEDED
// would accept, so compare with CR_SUCCESS.
#define CR_SUCCESS 0x00000000
#define CR_INVALID_POINTER 0x00000003
#define CR_INVALID_FLAG 0x00000004
#define CR_INVALID_DEVNODE 0x00000005
#define CR_NO_SUCH_DEVNODE 0x0000000D
#define CR_FAILURE 0x00000013
#define CR_BUFFER_SMALL 0x0000001A
#define CR_NO_SUCH_VALUE 0x00000025

#define CM_LOCATE_DEVNODE_NORMAL 0x00000000
#define CM_LOCATE_DEVNODE_PHANTOM 0x00000001

#define DN_DRIVER_LOADED 0x00000002
#define DN_STARTED 0x00000008
#define DN_HAS_PROBLEM 0x00000400

// Counted in characters without the terminator, so a buffer for any id needs 201.
#define MAX_DEVICE_ID_LEN 200

EXTERN_C CONFIGRET WINAPI CM_Locate_DevNodeA(PDEVINST pdnDevInst, DEVINSTID_A pDeviceID, ULONG ulFlags);
EXTERN_C CONFIGRET WINAPI CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG ulFlags);
EXTERN_C CONFIGRET WINAPI CM_Get_DevNode_Status(PULONG pulStatus, PULONG pulProblemNumber, DEVINST dnDevInst,
                                                ULONG ulFlags);
EXTERN_C CONFIGRET WINAPI CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
EXTERN_C CONFIGRET WINAPI CM_Get_Device_IDA(DEVINST dnDevInst, char* Buffer, ULONG BufferLen, ULONG ulFlags);
EXTERN_C CONFIGRET WINAPI CM_Get_Device_IDW(DEVINST dnDevInst, WCHAR* Buffer, ULONG BufferLen, ULONG ulFlags);

#define CM_Locate_DevNode CM_Locate_DevNodeW
#define CM_Get_Device_ID CM_Get_Device_IDW
