// Broadcast-driver interfaces: the PID map of an MPEG-2 demultiplexer's
// output pin and its enumerator.
#pragma once

#include "bdatypes.h"
#include "strmif.h"

// Declares the COM interfaces that route PIDs out of an MPEG-2 demultiplexer pin and that inspect
// and build the inside of a BDA device filter. A caller maps PIDs on the pin and reads the map
// back through the enumerator. On the device side it asks IBDA_Topology for node and pin types,
// creates and joins pins, then takes a control node and queries it for signal statistics. Method
// order fixes the vtable layout, so caller and implementer must share it.
VELK_DSHOW_IID(IEnumPIDMap, 0xafb6c2a2, 0x2c41, 0x11d3, 0x8a, 0x60, 0x00, 0x00, 0xf8, 0x1e, 0x0e, 0x4a);
struct IEnumPIDMap : public IUnknown {
  // pcReceived tells how many entries were filled; a batch shorter than cRequest comes with
  // S_FALSE, which SUCCEEDED still accepts.
  STDMETHOD(Next)(ULONG cRequest, PID_MAP* pPIDMap, ULONG* pcReceived) = 0;
  STDMETHOD(Skip)(ULONG cRecords) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumPIDMap** ppIEnumPIDMap) = 0;
};
VELK_DSHOW_TIE(IEnumPIDMap);

VELK_DSHOW_IID(IMPEG2PIDMap, 0xafb6c2a1, 0x2c41, 0x11d3, 0x8a, 0x60, 0x00, 0x00, 0xf8, 0x1e, 0x0e, 0x4a);
struct IMPEG2PIDMap : public IUnknown {
  // culPID is the number of PIDs in the array, not a PID. One content type covers the whole batch,
  // so PIDs wanted as PSI sections and as elementary streams need separate calls.
  STDMETHOD(MapPID)(ULONG culPID, ULONG* pulPID, MEDIA_SAMPLE_CONTENT MediaSampleContent) = 0;
  STDMETHOD(UnmapPID)(ULONG culPID, ULONG* pulPID) = 0;
  STDMETHOD(EnumPIDMap)(IEnumPIDMap** pIEnumPIDMap) = 0;
};
VELK_DSHOW_TIE(IMPEG2PIDMap);

// The system's DVB-T network provider (the platform's stands in for it).
DEFINE_GUID(CLSID_DVBTNetworkProvider, 0x216c62df, 0x6d7f, 0x4e9a, 0x85, 0x71, 0x05, 0xf1, 0x4e, 0xdb, 0x76, 0x6a);

typedef struct _BDANODE_DESCRIPTOR {
  ULONG ulBdaNodeType;
  GUID guidFunction;
  GUID guidName;
} BDANODE_DESCRIPTOR;

// Both ends are named by type, not by pin id, because this describes the template from which pins
// are made.
typedef struct _BDA_TEMPLATE_CONNECTION {
  ULONG FromNodeType;
  ULONG FromNodePinType;
  ULONG ToNodeType;
  ULONG ToNodePinType;
} BDA_TEMPLATE_CONNECTION;

// The node and pin topology of a BDA device filter.
VELK_DSHOW_IID(IBDA_Topology, 0x79b56888, 0x7fea, 0x4690, 0xb4, 0x5d, 0x38, 0xfd, 0x3c, 0x78, 0x49, 0xbe);
struct IBDA_Topology : public IUnknown {
  STDMETHOD(GetNodeTypes)(ULONG* pulcNodeTypes, ULONG ulcNodeTypesMax, ULONG rgulNodeTypes[]) = 0;
  STDMETHOD(GetNodeDescriptors)(ULONG* ulcNodeDescriptors, ULONG ulcNodeDescriptorsMax,
                                BDANODE_DESCRIPTOR rgNodeDescriptors[]) = 0;
  STDMETHOD(GetNodeInterfaces)(ULONG ulNodeType, ULONG* pulcInterfaces, ULONG ulcInterfacesMax,
                               GUID rgguidInterfaces[]) = 0;
  STDMETHOD(GetPinTypes)(ULONG* pulcPinTypes, ULONG ulcPinTypesMax, ULONG rgulPinTypes[]) = 0;
  STDMETHOD(GetTemplateConnections)(ULONG* pulcConnections, ULONG ulcConnectionsMax,
                                    BDA_TEMPLATE_CONNECTION rgConnections[]) = 0;
  // Turns a pin type into a pin id. The PinId arguments of the methods below expect that id, not
  // the type.
  STDMETHOD(CreatePin)(ULONG ulPinType, ULONG* pulPinId) = 0;
  STDMETHOD(DeletePin)(ULONG ulPinId) = 0;
  STDMETHOD(SetMediaType)(ULONG ulPinId, AM_MEDIA_TYPE* pMediaType) = 0;
  STDMETHOD(SetMedium)(ULONG ulPinId, REGPINMEDIUM* pMedium) = 0;
  STDMETHOD(CreateTopology)(ULONG ulInputPinId, ULONG ulOutputPinId) = 0;
  STDMETHOD(GetControlNode)(ULONG ulInputPinId, ULONG ulOutputPinId, ULONG ulNodeType, IUnknown** ppControlNode) = 0;
};
VELK_DSHOW_TIE(IBDA_Topology);

// Signal statistics of a BDA control node.
VELK_DSHOW_IID(IBDA_SignalStatistics, 0x1347d106, 0xcf3a, 0x428a, 0xa5, 0xcb, 0xac, 0x0d, 0x9a, 0x2a, 0x43, 0x38);
struct IBDA_SignalStatistics : public IUnknown {
  STDMETHOD(put_SignalStrength)(LONG lDbStrength) = 0;
  STDMETHOD(get_SignalStrength)(LONG* plDbStrength) = 0;
  STDMETHOD(put_SignalQuality)(LONG lPercentQuality) = 0;
  STDMETHOD(get_SignalQuality)(LONG* plPercentQuality) = 0;
  // BOOLEAN is one byte wide, unlike BOOL, so the matching getter fills only one byte of a wider
  // variable.
  STDMETHOD(put_SignalPresent)(BOOLEAN fPresent) = 0;
  STDMETHOD(get_SignalPresent)(BOOLEAN* pfPresent) = 0;
  STDMETHOD(put_SignalLocked)(BOOLEAN fLocked) = 0;
  STDMETHOD(get_SignalLocked)(BOOLEAN* pfLocked) = 0;
  STDMETHOD(put_SampleTime)(LONG lmsSampleTime) = 0;
  STDMETHOD(get_SampleTime)(LONG* plmsSampleTime) = 0;
};
VELK_DSHOW_TIE(IBDA_SignalStatistics);
