// Control interfaces: property bags and property pages.
#pragma once

#include "oaidl.h"
#include "objidl.h"

// Declares three sets of COM contracts between a control and its host. An object saves and loads
// its settings by name through a property bag. It can also list property page classes, whose pages
// a frame creates, points at the objects to edit and drives, while each page reports back through
// its site. Events go the other way: a sink finds a connection point in the source's container,
// subscribes, and later unsubscribes with the cookie it was given.
DEFINE_GUID(IID_IErrorLog, 0x3127CA40, 0x446E, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
DEFINE_GUID(IID_IPropertyBag, 0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);
DEFINE_GUID(IID_IPersistPropertyBag, 0x37D84F60, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51);

#ifdef __cplusplus
struct IErrorLog : public IUnknown {
  // Lets a Load go on past a bad property: the failure is recorded under the property's name, with
  // the details in pExcepInfo.
  STDMETHOD(AddError)(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) = 0;
};
#else
typedef struct IErrorLog IErrorLog;
#endif
typedef IErrorLog* LPERRORLOG;
VELK_DECLARE_IID(IErrorLog, IID_IErrorLog);

// Read fills pVar; when pVar->vt is not VT_EMPTY on entry the bag converts
// the value to that type.
#ifdef __cplusplus
struct IPropertyBag : public IUnknown {
  STDMETHOD(Read)(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) = 0;
  // The type in pVar->vt travels with the value, so it must be set correctly before the call.
  STDMETHOD(Write)(LPCOLESTR pszPropName, VARIANT* pVar) = 0;
};
#else
typedef struct IPropertyBag IPropertyBag;
#endif
typedef IPropertyBag* LPPROPERTYBAG;
VELK_DECLARE_IID(IPropertyBag, IID_IPropertyBag);

#ifdef __cplusplus
struct IPersistPropertyBag : public IPersist {
  // Called instead of Load, not before it, to give a new object its defaults.
  STDMETHOD(InitNew)() = 0;
  STDMETHOD(Load)(IPropertyBag* pPropBag, IErrorLog* pErrorLog) = 0;
  // With fSaveAllProperties false the object may leave out properties still at their defaults, so
  // its Load must cope with missing names. fClearDirty tells it whether to count itself as saved
  // afterwards.
  STDMETHOD(Save)(IPropertyBag* pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) = 0;
};
#else
typedef struct IPersistPropertyBag IPersistPropertyBag;
#endif
typedef IPersistPropertyBag* LPPERSISTPROPERTYBAG;
VELK_DECLARE_IID(IPersistPropertyBag, IID_IPersistPropertyBag);

// Property pages
struct tagMSG;
// The incomplete type is enough here, since MSG is used through pointers only; the full definition
// is needed just where a message is read.
typedef struct tagMSG MSG;
typedef MSG* LPMSG;

DEFINE_GUID(IID_ISpecifyPropertyPages, 0xB196B28B, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
DEFINE_GUID(IID_IPropertyPage, 0xB196B28D, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
DEFINE_GUID(IID_IPropertyPageSite, 0xB196B290, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

// A counted array of GUIDs; pElems is allocated with CoTaskMemAlloc and
// freed by the receiver.
typedef struct tagCAUUID {
  ULONG cElems;
  GUID* pElems;
} CAUUID, *LPCAUUID;

#ifdef __cplusplus
struct ISpecifyPropertyPages : public IUnknown {
  STDMETHOD(GetPages)(CAUUID* pPages) = 0;
};
#else
typedef struct ISpecifyPropertyPages ISpecifyPropertyPages;
#endif
typedef ISpecifyPropertyPages* LPSPECIFYPROPERTYPAGES;
VELK_DECLARE_IID(ISpecifyPropertyPages, IID_ISpecifyPropertyPages);

typedef struct tagPROPPAGEINFO {
  // Size of this structure in bytes.
  ULONG cb;
  // This and the other strings are allocated by the page with CoTaskMemAlloc and freed by the
  // caller of GetPageInfo.
  LPOLESTR pszTitle;
  SIZE size;
  LPOLESTR pszDocString;
  LPOLESTR pszHelpFile;
  DWORD dwHelpContext;
} PROPPAGEINFO, *LPPROPPAGEINFO;

// IPropertyPageSite::OnStatusChange flags
#define PROPPAGESTATUS_DIRTY 0x1
#define PROPPAGESTATUS_VALIDATE 0x2
#define PROPPAGESTATUS_CLEAN 0x4

#ifdef __cplusplus
// Implemented by the frame that hosts the pages and called by a page.
struct IPropertyPageSite : public IUnknown {
  STDMETHOD(OnStatusChange)(DWORD dwFlags) = 0;
  STDMETHOD(GetLocaleID)(LCID* pLocaleID) = 0;
  STDMETHOD(GetPageContainer)(IUnknown** ppUnk) = 0;
  STDMETHOD(TranslateAccelerator)(MSG* pMsg) = 0;
};
#else
typedef struct IPropertyPageSite IPropertyPageSite;
#endif
typedef IPropertyPageSite* LPPROPERTYPAGESITE;
VELK_DECLARE_IID(IPropertyPageSite, IID_IPropertyPageSite);

#ifdef __cplusplus
// The usual order is SetPageSite, SetObjects, Activate, then Show. Teardown runs backwards:
// Deactivate, SetObjects with no objects, SetPageSite with null.
struct IPropertyPage : public IUnknown {
  // Page and site refer to each other, so the null call at the end is what breaks the reference
  // cycle and lets both go.
  STDMETHOD(SetPageSite)(IPropertyPageSite* pPageSite) = 0;
  STDMETHOD(Activate)(HWND hWndParent, LPCRECT pRect, BOOL bModal) = 0;
  STDMETHOD(Deactivate)() = 0;
  STDMETHOD(GetPageInfo)(PROPPAGEINFO* pPageInfo) = 0;
  // The page keeps its own references to these objects until the next call; a count of 0 makes it
  // release them.
  STDMETHOD(SetObjects)(ULONG cObjects, IUnknown** ppUnk) = 0;
  STDMETHOD(Show)(UINT nCmdShow) = 0;
  STDMETHOD(Move)(LPCRECT pRect) = 0;
  // Answers S_OK for dirty and S_FALSE for unchanged. Both pass SUCCEEDED, so compare with S_OK.
  STDMETHOD(IsPageDirty)() = 0;
  // Writes the page's edits to the objects given to SetObjects; until then they keep their old
  // values.
  STDMETHOD(Apply)() = 0;
  STDMETHOD(Help)(LPCOLESTR pszHelpDir) = 0;
  STDMETHOD(TranslateAccelerator)(MSG* pMsg) = 0;
};
#else
typedef struct IPropertyPage IPropertyPage;
#endif
typedef IPropertyPage* LPPROPERTYPAGE;
VELK_DECLARE_IID(IPropertyPage, IID_IPropertyPage);

// Connection points: a source object lists one point per outgoing
// interface; a sink subscribes with Advise and gets a cookie back.
DEFINE_GUID(IID_IConnectionPointContainer, 0xB196B284, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
DEFINE_GUID(IID_IEnumConnectionPoints, 0xB196B285, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
DEFINE_GUID(IID_IConnectionPoint, 0xB196B286, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
DEFINE_GUID(IID_IEnumConnections, 0xB196B287, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);

typedef struct tagCONNECTDATA {
  IUnknown* pUnk;  // a reference the receiver releases
  // The same value Advise returned for this sink, so it can be passed to Unadvise.
  DWORD dwCookie;
} CONNECTDATA, *LPCONNECTDATA;

#ifdef __cplusplus
// Declared ahead because IConnectionPoint names the container, while the container's own methods
// need the point and its enumerator.
struct IConnectionPointContainer;
struct IEnumConnections : public IUnknown {
  STDMETHOD(Next)(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) = 0;
  STDMETHOD(Skip)(ULONG cConnections) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumConnections** ppEnum) = 0;
};
VELK_DECLARE_IID(IEnumConnections, IID_IEnumConnections);

struct IConnectionPoint : public IUnknown {
  STDMETHOD(GetConnectionInterface)(IID* pIID) = 0;
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) = 0;
  // The point asks the sink for the interface GetConnectionInterface reports and refuses one that
  // lacks it. It then holds a reference to the sink until Unadvise, so a sink that also holds the
  // source keeps both alive until it unsubscribes.
  STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
  STDMETHOD(Unadvise)(DWORD dwCookie) = 0;
  STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) = 0;
};
VELK_DECLARE_IID(IConnectionPoint, IID_IConnectionPoint);

struct IEnumConnectionPoints : public IUnknown {
  // Each pointer handed out carries a reference the caller releases.
  STDMETHOD(Next)(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
  STDMETHOD(Skip)(ULONG cConnections) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumConnectionPoints** ppEnum) = 0;
};
VELK_DECLARE_IID(IEnumConnectionPoints, IID_IEnumConnectionPoints);

struct IConnectionPointContainer : public IUnknown {
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) = 0;
  // The direct way to a point when the event interface is known; it fails if the source has no
  // point for riid.
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) = 0;
};
VELK_DECLARE_IID(IConnectionPointContainer, IID_IConnectionPointContainer);
#else
// In C these stay opaque names, usable only through pointers.
typedef struct IEnumConnections IEnumConnections;
typedef struct IConnectionPoint IConnectionPoint;
typedef struct IEnumConnectionPoints IEnumConnectionPoints;
typedef struct IConnectionPointContainer IConnectionPointContainer;
#endif
typedef IConnectionPoint* LPCONNECTIONPOINT;
typedef IConnectionPointContainer* LPCONNECTIONPOINTCONTAINER;
