// The stereo presenter: an EVR presenter (IMFVideoPresenter) that the 3D
// preview installs in the Enhanced Video Renderer in its stereo display
// modes and configures through IVelk3DVisionProty. It records the input
// layout and the output method it is given.
#pragma once

#include "evr.h"

// {9C645841-EB4D-41D5-8485-DCB2B7643C62}
DEFINE_GUID(CLSID_Velk3DPresenter, 0x9c645841, 0xeb4d, 0x41d5, 0x84, 0x85, 0xdc, 0xb2, 0xb7, 0x64, 0x3c, 0x62);
// {9514A9CD-CAF7-4512-9A29-5C057730F1D5}
DEFINE_GUID(IID_IVelk3DVisionProty, 0x9514a9cd, 0xcaf7, 0x4512, 0x9a, 0x29, 0x5c, 0x05, 0x77, 0x30, 0xf1, 0xd5);
// {5E3F1C2A-7B4D-4C8E-9A61-2D0B8F4E7C13}: the presenter's state as recorded,
// for tests.
DEFINE_GUID(IID_IVelk3DPresenterState, 0x5e3f1c2a, 0x7b4d, 0x4c8e, 0x9a, 0x61, 0x2d, 0x0b, 0x8f, 0x4e, 0x7c, 0x13);

#define VELK_3D_PRESENTER_NAME u"Velkora 3D Presenter"

// Input layouts the preview passes: 1 one view, 2 side by side.
#define VELK_3D_INPUT_LAYOUT_SINGLE 1
#define VELK_3D_INPUT_LAYOUT_SIDE_BY_SIDE 2

// The layout and method values are taken as given (0 before any is set).
struct IVelk3DVisionProty : public IUnknown {
  STDMETHOD(SetInputVideoLayout)(DWORD dwLayout) = 0;
  STDMETHOD(GetInputVideoLayout)(DWORD* pdwLayout) = 0;
  STDMETHOD(SetOutputVideoMethod)(DWORD dwMethod) = 0;
};
VELK_DECLARE_IID(IVelk3DVisionProty, IID_IVelk3DVisionProty);

struct IVelk3DPresenterState : public IUnknown {
  STDMETHOD(GetOutputVideoMethod)(DWORD* pdwMethod) = 0;
  // The last message given to IMFVideoPresenter::ProcessMessage, and
  // whether the clock last started (1), stopped (0) or paused (2).
  STDMETHOD(GetLastMessage)(DWORD* pdwMessage, DWORD* pdwClockState) = 0;
};
VELK_DECLARE_IID(IVelk3DPresenterState, IID_IVelk3DPresenterState);
