/*
 * Turns a numeric card id into a filled card description. The id first picks a concrete class,
 * which is allocated without throwing, and Initialize then fills the object before its pointer is
 * handed out. An unknown id, a failed allocation and a bad_alloc inside Initialize all end in the
 * same null, so the caller can't tell them apart. The caller owns what it gets.
 */
#include <new>

#include "CardInfoModels.h"

namespace VelkCapAPI {

namespace {

template <typename T>
CCardInfo* Make() {
  // Plain new would throw when storage runs out; this form yields null, which CreateCardInfo
  // tests.
  return new (std::nothrow) T();
}

// Ids may share a class, as 6 and 10 do; gaps such as 5 and 30 give null.
CCardInfo* MakeForId(int32_t id) {
  switch (id) {
    case 1: return Make<CK07CardInfo>();
    case 2: return Make<CK08CardInfo>();
    case 3: return Make<CK03CardInfo>();
    case 4: return Make<CK03XCardInfo>();
    case 6:
    case 10: return Make<CK30CardInfo>();
    case 7: return Make<CK01PCardInfo>();
    case 8:
    case 9: return Make<CK06CardInfo>();
    case 11: return Make<CK02CardInfo>();
    case 12: return Make<CK09CardInfo>();
    case 13: return Make<CK05CardInfo>();
    case 14: return Make<CK04CardInfo>();
    case 15:
    case 17:
    case 18: return Make<CK15CardInfo>();
    case 16: return Make<CK04_PAL_SQCardInfo>();
    case 19: return Make<CK10CardInfo>();
    case 20: return Make<CK14CardInfo>();
    case 21: return Make<CK12CardInfo>();
    case 22: return Make<CK13CardInfo>();
    case 23: return Make<CK11CardInfo>();
    case 24: return Make<CK11BCardInfo>();
    case 25: return Make<CK16BCardInfo>();
    case 26: return Make<CK25BCardInfo>();
    case 27: return Make<CK18BCardInfo>();
    case 28: return Make<CK29BCardInfo>();
    case 29: return Make<CK19_MN_4KCardInfo>();
    case 31: return Make<CK17_SNCardInfo>();
    case 34: return Make<CK28_HNCardInfo>();
    case 36: return Make<CK22_SNCardInfo>();
    case 37: return Make<CK17_HNCardInfo>();
    case 38: return Make<CK22_HNCardInfo>();
    case 39: return Make<CK23_ACardInfo>();
    case 40: return Make<CK24_HCardInfo>();
    case 42: return Make<CK20_MNCardInfo>();
    case 43: return Make<CK27_HCardInfo>();
    case 44: return Make<CK26_HCardInfo>();
    case 46: return Make<CK20_M1CardInfo>();
    case 0x10003: return Make<CK19_MN_AnalogCardInfo>();
    default: return nullptr;
  }
}

}  // namespace

CCardInfo* CreateCardInfo(int32_t id) {
  CCardInfo* info = MakeForId(id);
  if (info == nullptr) return nullptr;
  try {
    info->Initialize();
  } catch (const std::bad_alloc&) {
    // The pointer has not been handed out yet, so this is the last chance to free the half-filled
    // object.
    delete info;
    return nullptr;
  }
  return info;
}

}  // namespace VelkCapAPI
