// The WM ASF Writer filter: configured with a Windows Media profile, one
// input pin per profile stream, writes an ASF file (IFileSinkFilter2).
#pragma once

#include "strmif.h"
#include "wmsdk.h"

DEFINE_GUID(CLSID_WMAsfWriter, 0x7c23220e, 0x55bb, 0x11d3, 0x8b, 0x16, 0x00, 0xc0, 0x4f, 0xb6, 0xbd, 0x3d);

typedef enum _AM_ASFWRITERCONFIG_PARAM {
  AM_CONFIGASFWRITER_PARAM_AUTOINDEX = 1,
  AM_CONFIGASFWRITER_PARAM_MULTIPASS = 2,
  AM_CONFIGASFWRITER_PARAM_DONTCOMPRESS = 3
} AM_ASFWRITERCONFIG_PARAM;

VELK_DSHOW_IID(IConfigAsfWriter, 0x45086030, 0xf7e4, 0x486a, 0xb5, 0x04, 0x82, 0x6b, 0xb5, 0x79, 0x2a, 0x3b);
#ifdef __cplusplus
struct IConfigAsfWriter : public IUnknown {
  STDMETHOD(ConfigureFilterUsingProfileId)(DWORD dwProfileId) = 0;
  STDMETHOD(GetCurrentProfileId)(DWORD* pdwProfileId) = 0;
  STDMETHOD(ConfigureFilterUsingProfileGuid)(REFGUID guidProfile) = 0;
  STDMETHOD(GetCurrentProfileGuid)(GUID* pProfileGuid) = 0;
  // Replaces the input pins with one per stream of the profile (named by
  // the stream's connection name, else its stream name).
  STDMETHOD(ConfigureFilterUsingProfile)(IWMProfile* pProfile) = 0;
  STDMETHOD(GetCurrentProfile)(IWMProfile** ppProfile) = 0;
  STDMETHOD(SetIndexMode)(BOOL bIndexFile) = 0;
  STDMETHOD(GetIndexMode)(BOOL* pbIndexFile) = 0;
};
VELK_DSHOW_TIE(IConfigAsfWriter);
#endif
