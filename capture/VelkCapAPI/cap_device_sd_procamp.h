// Colour controls of the analog SD models that map the application's 0..255
// onto the card's own scales in two straight pieces meeting at 128.
#pragma once

#include <atlbase.h>
#include <dshow.h>

#include "capture_device_graph.h"

namespace VelkCapAPI {

// One colour control's two pieces. Below 128 the device value is
// trunc(a * dToLow) + lLowBase, from 128 on trunc((a - 128) * dToHigh) +
// lMid; the way back inverts each piece and keeps the answer to 0..127 and
// 128..255. With bLimit the device values stay inside their piece
// (lLowBase..lMid - 1 and lMid..lHighMax).
struct ProcAmpPieces {
  double dToLow;
  double dToHigh;
  LONG lLowBase;
  LONG lMid;
  BOOL bLimit;
  LONG lHighMax;
  double dFromLow;
  double dFromHigh;
};

// Any 32-bit application value gives a device value: an out-of-range value
// takes the piece on its side (and its limit, if any).
LONG PiecesToDevice(const ProcAmpPieces& pieces, LONG lValue);
LONG PiecesFromDevice(const ProcAmpPieces& pieces, LONG lDevice);

// The steps both directions share: CAP_EC_ERROR_STATE while no graph runs
// (lRunMode), CAP_EC_UNKNOWN_ERROR without capture filter or
// IAMVideoProcAmp or when the card's call fails, CAP_EC_INVALID_PARAM for a
// property past saturation.
//
// Set: the value is kept in plStored[property] (on the 0..255 scale, all
// the models hand back) before the card gets it through the property's
// pieces.
LONG SendMappedProcAmp(LONG lRunMode, IBaseFilter* pCapture, DWORD dwProperty, DWORD dwValue,
                       const ProcAmpPieces (&pieces)[4], LONG (&plStored)[4]);
// Get: the card's own value of the property.
LONG ReadCardProcAmp(LONG lRunMode, IBaseFilter* pCapture, DWORD dwProperty, LONG* plDevice);

}  // namespace VelkCapAPI
