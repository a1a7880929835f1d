/*
 * Converts colour-control values between the application's 0..255 and a card's own scale, and
 * exchanges them with the card through IAMVideoProcAmp. Setting and reading both start with the
 * same checks, which also protect the four-entry arrays indexed by property. Setting records the
 * application's value in the caller's array, since truncation keeps the card's value from always
 * leading back to it.
 */
#include "cap_device_sd_procamp.h"

#include <algorithm>
#include <climits>

namespace VelkCapAPI {

namespace {

// trunc(x), kept inside [lo, hi] before the conversion.
LONG TruncInto(double x, double lo, double hi) { return static_cast<LONG>(std::clamp(x, lo, hi)); }

// Clamping to these bounds first matters because converting a double outside LONG's range is
// undefined.
constexpr double kLongMin = static_cast<double>(INT32_MIN);
constexpr double kLongMax = static_cast<double>(INT32_MAX);

LONG QueryCardProcAmp(LONG lRunMode, IBaseFilter* pCapture, DWORD dwProperty, CComPtr<IAMVideoProcAmp>& procAmp) {
  if (lRunMode == RUNMODE_NULL) return CAP_EC_ERROR_STATE;
  if (!pCapture) return CAP_EC_UNKNOWN_ERROR;
  if (FAILED(pCapture->QueryInterface(IID_IAMVideoProcAmp, reinterpret_cast<void**>(&procAmp))) || !procAmp)
    return CAP_EC_UNKNOWN_ERROR;
  // Tested last, so a bad property on a stopped graph reports CAP_EC_ERROR_STATE.
  return dwProperty > VideoProcAmp_Saturation ? CAP_EC_INVALID_PARAM : CAP_EC_SUCCESS;
}

}  // namespace

LONG PiecesToDevice(const ProcAmpPieces& p, LONG lValue) {
  const double a = static_cast<double>(lValue);
  if (lValue < 128) {
    // The product is truncated before the base is added: with factor 1.5 and base -128, 1 gives 1
    // - 128 = -127, while truncating the sum -126.5 would give -126.
    const double d = static_cast<double>(TruncInto(a * p.dToLow, kLongMin, kLongMax)) + p.lLowBase;
    return p.bLimit ? TruncInto(d, p.lLowBase, p.lMid - 1) : TruncInto(d, kLongMin, kLongMax);
  }
  const double d = static_cast<double>(TruncInto((a - 128) * p.dToHigh, kLongMin, kLongMax)) + p.lMid;
  return p.bLimit ? TruncInto(d, p.lMid, p.lHighMax) : TruncInto(d, kLongMin, kLongMax);
}

LONG PiecesFromDevice(const ProcAmpPieces& p, LONG lDevice) {
  const double d = static_cast<double>(lDevice);
  // A device value in the gap between the pieces belongs to the lower one: K30 contrast 67 gives
  // 127.
  if (lDevice < p.lMid) return TruncInto((d - p.lLowBase) * p.dFromLow, 0, 127);
  return TruncInto(TruncInto((d - p.lMid) * p.dFromHigh, kLongMin, kLongMax) + 128.0, 128, 255);
}

LONG SendMappedProcAmp(LONG lRunMode, IBaseFilter* pCapture, DWORD dwProperty, DWORD dwValue,
                       const ProcAmpPieces (&pieces)[4], LONG (&plStored)[4]) {
  CComPtr<IAMVideoProcAmp> procAmp;
  if (LONG result = QueryCardProcAmp(lRunMode, pCapture, dwProperty, procAmp)) return result;
  const LONG value = static_cast<LONG>(dwValue);
  // Only the stored copy is clamped to 0..255; the card's value is computed from the unclamped
  // one, so bLimit decides its range.
  plStored[dwProperty] = value < 0 ? 0 : value > 255 ? 255 : value;
  if (FAILED(procAmp->Set(static_cast<LONG>(dwProperty), PiecesToDevice(pieces[dwProperty], value),
                          VideoProcAmp_Flags_Manual)))
    return CAP_EC_UNKNOWN_ERROR;
  return CAP_EC_SUCCESS;
}

LONG ReadCardProcAmp(LONG lRunMode, IBaseFilter* pCapture, DWORD dwProperty, LONG* plDevice) {
  CComPtr<IAMVideoProcAmp> procAmp;
  if (LONG result = QueryCardProcAmp(lRunMode, pCapture, dwProperty, procAmp)) return result;
  LONG flags = 0;
  if (FAILED(procAmp->Get(static_cast<LONG>(dwProperty), plDevice, &flags))) return CAP_EC_UNKNOWN_ERROR;
  return CAP_EC_SUCCESS;
}

}  // namespace VelkCapAPI
