// The capability tables of the card models, one class per model.
#pragma once

#include "CardInfo.h"

namespace VelkCapAPI {

// A model that lists its sizes and rates and checks by those lists.
#define VELK_LISTED_CARDINFO(Name)                                \
  class Name : public CCardInfo {                                 \
   public:                                                        \
    bool HasResolutionRange() const override { return false; }    \
    bool HasFrameRateRange() const override { return false; }     \
                                                                  \
   protected:                                                     \
    void InitSourceGroups() override;                             \
    void InitVideoSources() override;                             \
    void InitVideoResolutions() override;                         \
    void InitVideoFrameRates() override;                          \
  }

// Two-part cards and their single-part relatives.
VELK_LISTED_CARDINFO(CK07CardInfo);
VELK_LISTED_CARDINFO(CK08CardInfo);
class CK02CardInfo : public CK08CardInfo {};
VELK_LISTED_CARDINFO(CK12CardInfo);
VELK_LISTED_CARDINFO(CK03CardInfo);
// The K03 table with a second source.
class CK03XCardInfo : public CK03CardInfo {
 protected:
  void InitSourceGroups() override;
  void InitVideoSources() override;
  void InitVideoResolutions() override;
  void InitVideoFrameRates() override;
};

// HD cards of source group 2.
VELK_LISTED_CARDINFO(CK05CardInfo);
VELK_LISTED_CARDINFO(CK22_SNCardInfo);
VELK_LISTED_CARDINFO(CK27_HCardInfo);
VELK_LISTED_CARDINFO(CK22_HNCardInfo);
VELK_LISTED_CARDINFO(CK18BCardInfo);
VELK_LISTED_CARDINFO(CK15CardInfo);
VELK_LISTED_CARDINFO(CK10CardInfo);
// The K10 table with fewer rates.
class CK25BCardInfo : public CK10CardInfo {
 protected:
  void InitVideoFrameRates() override;
};
VELK_LISTED_CARDINFO(CK14CardInfo);
VELK_LISTED_CARDINFO(CK28_HNCardInfo);
VELK_LISTED_CARDINFO(CK17_SNCardInfo);
VELK_LISTED_CARDINFO(CK26_HCardInfo);
VELK_LISTED_CARDINFO(CK17_HNCardInfo);
VELK_LISTED_CARDINFO(CK24_HCardInfo);
VELK_LISTED_CARDINFO(CK11CardInfo);
class CK11BCardInfo : public CK11CardInfo {};
VELK_LISTED_CARDINFO(CK19_MN_AnalogCardInfo);

// Standard-definition cards of source group 1.
VELK_LISTED_CARDINFO(CK30CardInfo);
VELK_LISTED_CARDINFO(CK01PCardInfo);
VELK_LISTED_CARDINFO(CK06CardInfo);
class CK16BCardInfo : public CK06CardInfo {};
VELK_LISTED_CARDINFO(CK09CardInfo);
class CK04CardInfo : public CK09CardInfo {};
VELK_LISTED_CARDINFO(CK04_PAL_SQCardInfo);
VELK_LISTED_CARDINFO(CK23_ACardInfo);

#undef VELK_LISTED_CARDINFO

// Models that accept sizes and rates by bounds. Sizes: both sides at least 1,
// within the model's maximum, both even; any source. Rates: 2997, 5994 (and
// 2398 where noted), or a multiple of 100 from 500 to the model's top rate.
#define VELK_RANGE_CARDINFO(Name, kRange)                                            \
  class Name : public CCardInfo {                                                    \
   public:                                                                           \
    bool HasResolutionRange() const override { return kRange; }                      \
    bool HasFrameRateRange() const override { return kRange; }                       \
    bool IsVideoResolutionSupported(int32_t source, VideoSize resolution) const override; \
    bool IsVideoFrameRateSupported(int32_t source, VideoSize resolution,             \
                                   int32_t frameRate) const override;                \
                                                                                     \
   protected:                                                                        \
    void InitSourceGroups() override;                                                \
    void InitVideoSources() override;                                                \
    void InitVideoResolutions() override;                                            \
    void InitVideoFrameRates() override;                                             \
  }

// Up to 1920x1200; top rate 8500 up to 1280x1024 pixels, else 6000.
VELK_RANGE_CARDINFO(CK13CardInfo, true);
// Up to 1920x1200, 2398 too, top rate 6000.
VELK_RANGE_CARDINFO(CK20_MNCardInfo, true);
// Up to 3840x2160, top rate 6000.
VELK_RANGE_CARDINFO(CK19_MN_4KCardInfo, true);
// Up to 3840x2160, 2398 too, top rate 8500; lists its rates.
VELK_RANGE_CARDINFO(CK20_M1CardInfo, false);

#undef VELK_RANGE_CARDINFO

// Listed sizes, rates by rule: 2997, 5994, or a multiple of 100 from 500 to
// 8500 on sources 3, 4 and 7 up to 1280x1024 pixels, else to 6000.
class CK29BCardInfo : public CCardInfo {
 public:
  bool HasResolutionRange() const override { return false; }
  bool HasFrameRateRange() const override { return false; }
  bool IsVideoFrameRateSupported(int32_t source, VideoSize resolution,
                                 int32_t frameRate) const override;

 protected:
  void InitSourceGroups() override;
  void InitVideoSources() override;
  void InitVideoResolutions() override;
  void InitVideoFrameRates() override;
};

}  // namespace VelkCapAPI
