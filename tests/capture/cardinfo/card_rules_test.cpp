// Behaviour of the capability tables beyond their contents: the video-format
// filters, the device rate fallbacks, the bound and rule checks of the range
// models, and the base class's adders and guards.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "CardInfoModels.h"
#include "card_tables.h"
#include "list_query.h"

namespace cardinfo_test {
namespace {

using VelkCapAPI::CCardInfo;
using VelkCapAPI::FrameRate;
using Sizes = std::vector<VideoSize>;
using Rates = std::vector<int32_t>;

// An id far from the small ones; the factory test in card_tables_test.cpp expects null for its
// neighbours 0x10002 and 0x10004.
constexpr int32_t kAnalog = 0x10003;

// The caller owns the new table, which is deleted through a CCardInfo pointer. An id without a
// table gives null, so the tests assert on the result before they use it.
std::unique_ptr<CCardInfo> Create(int32_t id) {
  return std::unique_ptr<CCardInfo>(VelkCapAPI::CreateCardInfo(id));
}

// ---- video format filter of the resolution query ----

struct ResolutionFilterCase {
  int32_t id;
  int32_t source;
  int32_t format;
  // Sizes left after the filter. A case that expects an empty list says so here with 0, since an
  // empty `exact` only switches the second comparison off.
  size_t count;
  Sizes exact;  // checked when not empty
};

// Format 0 keeps the sizes that run at 29.97 and format 1 those that run at 25, while 2 and -1
// keep them all. Id 7 shows it on source 0: of its 19 sizes format 1 leaves 18, and the one
// dropped is 80x60, which the rate test below lists at 2997 alone.
TEST(CardRules, ResolutionQueryFiltersByVideoFormat) {
  // The two lists for id 12 share only 640x480, so 6 + 4 - 1 gives the 9 sizes expected for format
  // 2.
  const Sizes k09Format0 = {{160, 120}, {180, 120}, {320, 240},
                            {360, 240}, {640, 480}, {720, 480}};
  const Sizes k09Format1 = {{180, 144}, {360, 288}, {640, 480}, {720, 576}};
  const ResolutionFilterCase cases[] = {
      // Two-part cards: source 0 is filtered, sources 2 and 3 are not.
      {1, 0, 0, 2, {{640, 480}, {720, 480}}},
      {1, 1, 1, 4, {}},
      {1, 0, 2, 4, {}},
      {1, 0, -1, 4, {}},
      {1, 2, 0, 6, {}},
      {21, 0, 1, 3, {{640, 480}, {720, 480}, {720, 576}}},
      {21, 0, 0, 2, {{640, 480}, {720, 480}}},
      {kAnalog, 0, 0, 2, {{640, 480}, {720, 480}}},
      {kAnalog, 1, 1, 3, {}},
      {kAnalog, 0, 2, 3, {}},
      {kAnalog, 2, 0, 5, {}},
      // Standard-definition cards.
      {6, 0, 0, 13, {}},
      {6, 1, 1, 15, {}},
      {6, 0, 2, 15, {}},
      {6, 0, -1, 15, {}},
      {10, 1, 0, 13, {}},
      {7, 0, 0, 14, {}},
      {7, 0, 1, 18, {}},
      {7, 1, 2, 19, {}},
      {7, 0, -1, 19, {}},
      {8, 0, 0, 11, {}},
      {25, 1, 0, 11, {}},
      {9, 0, 1, 15, {}},
      {12, 0, 0, 6, k09Format0},
      {14, 0, 0, 6, k09Format0},
      {12, 0, 1, 4, k09Format1},
      {12, 0, 2, 9, {}},
      {16, 0, 0, 0, {}},
      {16, 0, 1, 3, {}},
      {16, 0, 2, 3, {}},
      {16, 0, -1, 3, {}},
      {39, 0, 0, 9, {}},
      {39, 0, 1, 7, {}},
      {39, 0, 2, 15, {}},
      // One-source models: source 1 is empty but valid.
      {12, 1, 0, 0, {}},
      {16, 1, 2, 0, {}},
      {39, 1, -1, 0, {}},
      // Rules accept 29.97 and 25 at every size: nothing is filtered.
      {46, 0, 0, 23, {}},
      {46, 1, 1, 23, {}},
      {28, 0, 0, 14, {}},
      {28, 1, 1, 14, {}},
      // Sources other than 0 and 1 ignore the format.
      {44, 3, 0, 15, {}},
      {44, 3, 1, 15, {}},
      {27, 3, 0, 13, {}},
      {19, 5, 1, 4, {}},
      {3, 0, 0, 0, {}},
  };
  for (const ResolutionFilterCase& c : cases) {
    SCOPED_TRACE("id " + std::to_string(c.id) + " source " + std::to_string(c.source) +
                 " format " + std::to_string(c.format));
    // Each row gets a table of its own, so no row depends on the one before it. A failed ASSERT
    // ends the whole test, while a failed EXPECT lets the remaining rows run.
    auto info = Create(c.id);
    ASSERT_NE(info, nullptr);
    auto sizes = Resolutions(*info, c.source, c.format);
    // An empty optional means the query refused; a valid source without sizes must still answer
    // with an empty list, as id 3 does on source 0.
    ASSERT_TRUE(sizes);
    EXPECT_EQ(sizes->size(), c.count);
    if (!c.exact.empty()) {
      EXPECT_EQ(*sizes, c.exact);
    }
  }
}

// A refusal differs from an empty answer. Known sources run from 0 to 7, so -1 and 8 are the
// nearest values outside, and no format value may turn the refusal into a list.
TEST(CardRules, ResolutionQueryRefusesUnknownSources) {
  auto info = Create(1);
  ASSERT_NE(info, nullptr);
  for (int32_t source : {-1, 8, 100, INT_MIN}) {
    for (int32_t format : {-1, 0, 1, 2}) EXPECT_FALSE(Resolutions(*info, source, format));
  }
}

// ---- video format filter of the Ex frame-rate query ----

struct RateFilterCase {
  int32_t id;
  int32_t source;
  int32_t format;
  VideoSize size;
  // std::nullopt means the query refuses; an empty Rates means it answers and the format leaves
  // nothing. Id 1 at 720x576 with format 0 is the second kind, id 1 at 1920x1080 on source 0 the
  // first.
  std::optional<Rates> rates;
};

// The filter drops only the rates of the opposite family. Id 46 at 1920x1080 loses 2500 and 5000
// under format 0, and 2398, 2997, 3000, 5994 and 6000 under format 1, so 2400 is in both answers.
// The values 2, -1 and 7 filter nothing.
TEST(CardRules, FrameRateQueryExFiltersByVideoFormat) {
  const RateFilterCase cases[] = {
      // 25 frames per second stays out of the 29.97 family and back.
      {39, 0, 0, {640, 480}, Rates{2997, 3000}},
      {39, 0, 1, {640, 480}, Rates{2500}},
      {39, 0, 2, {640, 480}, Rates{2500, 2997, 3000}},
      {39, 0, -1, {640, 480}, Rates{2500, 2997, 3000}},
      {39, 0, 7, {640, 480}, Rates{2500, 2997, 3000}},
      {1, 0, 0, {640, 480}, Rates{2997}},
      {1, 1, 1, {720, 480}, Rates{2500}},
      {1, 0, 2, {720, 480}, Rates{2500, 2997}},
      {1, 0, 0, {720, 576}, Rates{}},
      {1, 0, 1, {720, 576}, Rates{2500}},
      {7, 0, 0, {80, 60}, Rates{2997}},
      {7, 0, 1, {80, 60}, Rates{}},
      {7, 1, 2, {80, 60}, Rates{2997}},
      {7, 0, -1, {80, 60}, Rates{2997}},
      {kAnalog, 0, 0, {720, 576}, Rates{}},
      // Rates of neither family (24, computer rates) stay in every format.
      {46, 0, 0, {1920, 1080}, Rates{2398, 2400, 2997, 3000, 5994, 6000}},
      {46, 1, 1, {1920, 1080}, Rates{2400, 2500, 5000}},
      {46, 0, 2, {1920, 1080}, Rates{2398, 2400, 2500, 2997, 3000, 5000, 5994, 6000}},
      {46, 0, 1, {800, 600}, Rates{5600, 7200, 7500, 8500}},
      {46, 0, 0, {800, 600}, Rates{5600, 6000, 7200, 7500, 8500}},
      {28, 1, 1, {1920, 1200}, Rates{2400, 2500, 5000}},
      // Sources without a video format are not filtered.
      {46, 3, 1, {1920, 1080}, Rates{2398, 2400, 2500, 2997, 3000, 5000, 5994, 6000}},
      {1, 2, 1, {1920, 1080}, Rates{2500, 2997, 3000}},
      {2, 3, 0, {1920, 1080}, Rates{2400, 2500, 2997, 3000}},
      {44, 3, 0, {720, 576}, Rates{2500, 5000}},
      // Unknown sizes and sources, and the range models, refuse.
      {1, 0, 0, {1920, 1080}, std::nullopt},
      {1, 8, 0, {640, 480}, std::nullopt},
      {22, 3, 0, {640, 480}, std::nullopt},
      {42, 3, -1, {1920, 1080}, std::nullopt},
      {29, 3, 1, {3840, 2160}, std::nullopt},
  };
  for (const RateFilterCase& c : cases) {
    SCOPED_TRACE("id " + std::to_string(c.id) + " source " + std::to_string(c.source) +
                 " format " + std::to_string(c.format) + " " + ::testing::PrintToString(c.size));
    auto info = Create(c.id);
    ASSERT_NE(info, nullptr);
    // Comparing whole optionals checks three things at once: refusal against answer, the rates
    // themselves, and their order.
    EXPECT_EQ(RatesEx(*info, c.source, c.format, c.size), c.rates);
  }
}

// ---- device rate for a request ----

struct ActualRateCase {
  int32_t id;
  int32_t source;
  VideoSize size;
  int32_t request;
  // The request itself when the size lists it, otherwise the rate of the first pair, or -1 when
  // the source or size is unknown.
  int32_t answer;
};

// The fallback is the first pair in table order, not the nearest rate. Id 28 answers 7000 at
// 640x480 with 2400, and id 2 answers 6000 at 1152x864 with 7500, which is above the request.
// Reordering a model's pairs therefore changes these answers even if the set of rates stays the
// same.
TEST(CardRules, ActualFrameRateFallsBackToFirstPair) {
  const ActualRateCase cases[] = {
      {6, 0, {704, 576}, 2997, 2500},
      {12, 0, {720, 480}, 2500, 2997},
      {39, 0, {640, 480}, 5000, 2500},
      {39, 0, {640, 480}, 3000, 3000},
      {7, 1, {80, 60}, 2500, 2997},
      {2, 3, {1152, 864}, 6000, 7500},
      {34, 3, {1920, 1080}, 6000, 1500},
      {31, 5, {1280, 720}, 2997, 5000},
      {31, 5, {720, 576}, 3000, 2500},
      {44, 3, {3840, 2160}, 2997, 2400},
      {44, 3, {4096, 2160}, 6000, 2400},
      {37, 3, {1152, 864}, 6000, 7500},
      {40, 3, {640, 480}, 1500, 2400},
      {13, 3, {720, 576}, 5994, 5000},
      {43, 3, {1152, 864}, 6000, 7500},
      {36, 5, {720, 480}, 3000, 2997},
      {26, 5, {720, 480}, 2500, 2997},
      {19, 5, {720, 480}, 2500, 2500},
      {20, 3, {640, 480}, 2997, 5994},
      {28, 3, {640, 480}, 7000, 2400},
      {23, 3, {720, 576}, 2997, 2500},
      {kAnalog, 0, {720, 576}, 2997, 2500},
      {46, 0, {1280, 720}, 2500, 5000},
      // Unknown sources and sizes.
      {1, 0, {1920, 1080}, 2997, -1},
      {44, 0, {640, 480}, 2500, -1},
      {31, 3, {720, 480}, 2997, -1},
      {15, 6, {720, 480}, 2997, -1},
      {12, 1, {640, 480}, 2997, -1},
      {1, 8, {640, 480}, 2997, -1},
      {1, -1, {640, 480}, 2997, -1},
      // Frame-rate range models hand the request back, for any size.
      {22, 3, {640, 480}, 7000, 7000},
      {22, 3, {5000, 5000}, 7000, 7000},
      {42, 0, {1, 1}, 7000, 7000},
      {29, 9, {0, 0}, -5, -5},
  };
  for (const ActualRateCase& c : cases) {
    SCOPED_TRACE("id " + std::to_string(c.id) + " source " + std::to_string(c.source) + " " +
                 ::testing::PrintToString(c.size) + " request " + std::to_string(c.request));
    auto info = Create(c.id);
    ASSERT_NE(info, nullptr);
    // For the models with a frame-rate range the request comes back before a source or size can
    // matter: id 29 returns -5 for source 9 and a 0x0 size, where a list model would answer -1.
    EXPECT_EQ(info->GetActualFrameRate(c.source, c.size, c.request), c.answer);
  }
}

// The models whose checks are rules rather than list look-ups.
const std::set<std::string> kRuleModels = {"CK13CardInfo", "CK20_MNCardInfo",
                                           "CK19_MN_4KCardInfo", "CK20_M1CardInfo",
                                           "CK29BCardInfo"};

// Over the expected tables: listed rates map to themselves, unlisted ones to
// the first pair; list models accept exactly what they list.
TEST(CardRules, ListedModelsAnswerFromTheirLists) {
  // Values beside real rates (2399 and 2401 around 2400, 2998 next to 2997), a negated rate and
  // the extremes catch a check that rounds, ignores the sign or compares loosely.
  const Rates probes = {0, 1, -2997, 1000, 2399, 2401, 2998, 9999, INT_MAX};
  // 480x640 is a common size with its sides swapped and 1920x1082 is one just two lines too high,
  // so both sides have to match exactly.
  const Sizes unlisted = {{0, 0}, {2, 2}, {480, 640}, {1920, 1082}, {8192, 4320}};
  // When the data file can't be read the table list is empty and this loop has no turns; the
  // DataFileReads test in card_tables_test.cpp is the one that reports it.
  for (const ExpectedTable& t : Expected().tables) {
    SCOPED_TRACE(t.cls);
    // One id is enough for a class, because SameClassSameContents compares the ids of a class with
    // each other. A table without ids makes at() throw.
    auto info = Create(t.ids.at(0));
    ASSERT_NE(info, nullptr);
    // The rule models may accept a rate or size they don't list, so the refusals below hold only
    // for the others. The look-ups by pair are checked for both kinds.
    const bool listChecks = kRuleModels.count(t.cls) == 0;
    for (const auto& [source, sizes] : t.sizes) {
      for (VideoSize size : sizes) {
        SCOPED_TRACE(std::to_string(source) + " " + ::testing::PrintToString(size));
        EXPECT_TRUE(info->IsVideoResolutionSupported(source, size));
        const Rates& rates = t.RatesOf(source, size);
        for (int32_t r : rates) {
          EXPECT_EQ(info->GetActualFrameRate(source, size, r), r);
          EXPECT_TRUE(info->HasFrameRate(source, size, r, r));
          // Both halves of a pair have to match: with 2997 listed, (2997, 2997) is found and
          // (2997, 2998) is not.
          EXPECT_FALSE(info->HasFrameRate(source, size, r, r + 1));
          if (listChecks) {
            EXPECT_TRUE(info->IsVideoFrameRateSupported(source, size, r));
          }
        }
        for (int32_t r : probes) {
          // A probe that this size really lists was covered by the loop above, and the refusal
          // expected below would be wrong for it.
          if (std::find(rates.begin(), rates.end(), r) != rates.end()) continue;
          // front() on an empty vector is undefined, and without a listed rate there is no first
          // pair to fall back to.
          if (!rates.empty()) {
            EXPECT_EQ(info->GetActualFrameRate(source, size, r), rates.front());
          }
          if (listChecks) {
            EXPECT_FALSE(info->IsVideoFrameRateSupported(source, size, r)) << r;
          }
        }
      }
    }
    if (!listChecks) continue;
    // The sweep goes one step past each end of the known sources 0 to 7, where nothing may be
    // accepted.
    for (int32_t source = -1; source <= 8; ++source) {
      for (VideoSize size : unlisted) EXPECT_FALSE(info->IsVideoResolutionSupported(source, size));
      // A source without sizes gives an empty list here, so each size listed for another source
      // must then be refused on this one.
      const Sizes& own = t.SizesOf(source);
      for (const auto& [other, sizes] : t.sizes) {
        for (VideoSize size : sizes) {
          if (std::find(own.begin(), own.end(), size) != own.end()) continue;
          EXPECT_FALSE(info->IsVideoResolutionSupported(source, size))
              << source << " " << ::testing::PrintToString(size);
          // The rate check has to look at the source as well: 6000 may be listed for this size on
          // `other` and is still refused here.
          EXPECT_FALSE(info->IsVideoFrameRateSupported(source, size, 6000));
        }
      }
    }
  }
}

// ---- bounds and rules ----

struct SizeCase {
  int32_t id;
  VideoSize size;
  bool accepted;
};

// Both sides must be even, above zero and within the model's own limit; no list is involved, so id
// 22 accepts 1000x500. Its limit is 1920x1200, with 1922x1200 and 1920x1202 just outside.
// 0xFFFFFFFE is even and would be -2 if read as signed, so the limits have to be compared
// unsigned.
TEST(CardRules, RangeModelsCheckSizesByBounds) {
  const SizeCase cases[] = {
      {22, {1920, 1200}, true},   {22, {1922, 1200}, false}, {22, {1920, 1202}, false},
      {22, {1921, 1080}, false},  {22, {1280, 721}, false},  {22, {0, 480}, false},
      {22, {640, 0}, false},      {22, {2, 2}, true},        {22, {1280, 720}, true},
      {22, {3840, 2160}, false},  {22, {1366, 768}, true},   {22, {1000, 500}, true},
      {42, {1920, 1200}, true},   {42, {1922, 1200}, false}, {42, {1, 2}, false},
      {29, {3840, 2160}, true},   {29, {3840, 2162}, false}, {29, {3842, 2160}, false},
      {29, {4096, 2160}, false},  {29, {702, 576}, true},    {29, {2, 1}, false},
      {46, {3840, 2160}, true},   {46, {3841, 2160}, false}, {46, {1920, 1200}, true},
      {46, {0xFFFFFFFE, 2}, false}, {46, {2, 0xFFFFFFFE}, false},
  };
  for (const SizeCase& c : cases) {
    auto info = Create(c.id);
    ASSERT_NE(info, nullptr);
    // The source is not consulted.
    for (int32_t source : {0, 3, 6, 9, -1}) {
      EXPECT_EQ(info->IsVideoResolutionSupported(source, c.size), c.accepted)
          << "id " << c.id << " source " << source << " " << ::testing::PrintToString(c.size);
    }
  }
}

struct RateCase {
  int32_t id;
  int32_t source;
  VideoSize size;
  int32_t rate;
  bool accepted;
};

// For K13 the limit goes by pixel count, not by side: 1280x1024 has 1310720 pixels and takes 8500,
// while 1600x900 has 1440000 and stops lower. Rates are whole frames from 500 up, so 6050 is
// refused at 640x480 although 8500 is within reach there; 2997 and 5994 are accepted as
// exceptions, and 2398 only by some models.
TEST(CardRules, RuleModelsCheckRates) {
  const RateCase cases[] = {
      // K13: up to 85 frames per second at 1280x1024 pixels or fewer.
      {22, 3, {1280, 1024}, 8500, true},
      {22, 3, {1280, 1024}, 8600, false},
      {22, 3, {1600, 900}, 8500, false},
      {22, 3, {1600, 900}, 6000, true},
      {22, 0, {640, 480}, 2997, true},
      {22, 3, {640, 480}, 5994, true},
      {22, 3, {640, 480}, 2398, false},
      {22, 3, {640, 480}, 2500, true},
      {22, 3, {640, 480}, 500, true},
      {22, 3, {640, 480}, 400, false},
      {22, 3, {640, 480}, 450, false},
      {22, 3, {640, 480}, 6050, false},
      {22, 3, {640, 480}, 0, false},
      {22, 3, {640, 480}, -100, false},
      {22, 3, {640, 480}, -2997, false},
      {22, 3, {1921, 1080}, 2500, false},
      // K20_MN: 23.98 too, top 60.
      {42, 3, {1920, 1080}, 2398, true},
      {42, 3, {1280, 1024}, 6000, true},
      {42, 3, {1280, 1024}, 6100, false},
      {42, 3, {640, 480}, 8500, false},
      {42, 5, {720, 480}, 2997, true},
      {42, 3, {1922, 1080}, 2997, false},
      // K19_MN_4K.
      {29, 3, {3840, 2160}, 6000, true},
      {29, 3, {3840, 2160}, 6100, false},
      {29, 3, {3840, 2162}, 6000, false},
      {29, 3, {1920, 1080}, 2398, false},
      {29, 3, {1920, 1080}, 5994, true},
      // K20_M1: bounds and rule, not its lists.
      {46, 0, {3840, 2160}, 8500, true},
      {46, 0, {3840, 2160}, 8600, false},
      {46, 1, {1920, 1080}, 7000, true},
      {46, 2, {720, 576}, 2997, true},
      {46, 3, {640, 480}, 2398, true},
      {46, 3, {640, 480}, 2399, false},
      {46, 3, {639, 480}, 6000, false},
      // K29B: listed sizes; 85 only on sources 3, 4 and 7 up to 1280x1024.
      {28, 3, {1280, 1024}, 8500, true},
      {28, 4, {800, 600}, 8500, true},
      {28, 7, {1280, 1024}, 8500, true},
      {28, 3, {1920, 1080}, 8500, false},
      {28, 3, {1920, 1080}, 6000, true},
      {28, 0, {1280, 1024}, 8500, false},
      {28, 5, {1280, 1024}, 8500, false},
      {28, 0, {1280, 1024}, 6000, true},
      {28, 3, {640, 480}, 7000, true},
      {28, 3, {640, 480}, 2398, false},
      {28, 3, {640, 480}, 2400, true},
      {28, 1, {1920, 1200}, 5994, true},
      {28, 3, {1600, 1200}, 2500, false},
      {28, 2, {640, 480}, 2500, false},
      {28, 3, {640, 480}, 0, false},
      {28, 3, {640, 480}, 450, false},
      {28, 3, {1366, 768}, 6000, false},
  };
  for (const RateCase& c : cases) {
    auto info = Create(c.id);
    ASSERT_NE(info, nullptr);
    // This check and the rate look-up can differ. Id 28 accepts 7000 at 640x480 on source 3 by
    // rule, while GetActualFrameRate answers the same request with 2400, because 7000 is not among
    // its pairs.
    EXPECT_EQ(info->IsVideoFrameRateSupported(c.source, c.size, c.rate), c.accepted)
        << "id " << c.id << " source " << c.source << " " << ::testing::PrintToString(c.size)
        << " rate " << c.rate;
  }
}

// ---- groups and sources ----

TEST(CardRules, GroupsAndSources) {
  auto k07 = Create(1);
  auto k05 = Create(13);
  auto k28 = Create(34);
  ASSERT_TRUE(k07 && k05 && k28);
  for (int32_t g : {1, 2, 3}) EXPECT_TRUE(k07->IsSourceGroupSupported(g));
  // 0 and 4 lie directly outside the valid groups 1 to 3. For these the source query refuses,
  // unlike a valid group that is merely unused.
  for (int32_t g : {0, 4, -1}) {
    EXPECT_FALSE(k07->IsSourceGroupSupported(g));
    EXPECT_FALSE(Sources(*k07, g)) << g;
  }
  // Not supported is not the same as unknown: the model lacks group 1, yet the source query for it
  // further down answers with an empty list.
  EXPECT_FALSE(k05->IsSourceGroupSupported(1));
  EXPECT_TRUE(k05->IsVideoSourceSupported(2, 4));
  EXPECT_TRUE(k05->IsVideoSourceSupported(2, 3));
  EXPECT_FALSE(k05->IsVideoSourceSupported(2, 0));
  // Source 4 exists on this model, but only in group 2; the pair has to match, not just the
  // source.
  EXPECT_FALSE(k05->IsVideoSourceSupported(1, 4));
  EXPECT_FALSE(k05->IsVideoSourceSupported(4, 4));
  // A valid group the model does not fill is an empty list.
  EXPECT_EQ(Sources(*k05, 1), std::optional(Rates{}));
  EXPECT_EQ(Sources(*k28, 2), std::optional(Rates{}));
  EXPECT_EQ(Sources(*k28, 3), std::optional(Rates{3}));
}

// ---- the base class ----

// A table whose fill operations the test chooses, with the adders open.
class TestCardInfo : public CCardInfo {
 public:
  using CCardInfo::AddFrameRate;
  using CCardInfo::AddFrameRates;
  using CCardInfo::AddSourceGroup;
  using CCardInfo::AddVideoResolution;
  using CCardInfo::AddVideoResolutions;
  using CCardInfo::AddVideoSource;
  using CCardInfo::MakeFrameRate;

  bool HasResolutionRange() const override { return false; }
  // Read from the field at each call, so a test can turn a table with listed pairs into a range
  // model.
  bool HasFrameRateRange() const override { return frameRateRange; }

  bool frameRateRange = false;
  // Runs inside Initialize, through InitVideoFrameRates, so it has to be set before that call.
  // When empty, the table has one group and one source and no sizes.
  std::function<void(TestCardInfo&)> fill;

 protected:
  void InitSourceGroups() override { AddSourceGroup(1); }
  void InitVideoSources() override { AddVideoSource(1, 0); }
  void InitVideoResolutions() override {}
  void InitVideoFrameRates() override {
    // Calling an empty std::function throws, and some tests never set one.
    if (fill) fill(*this);
  }
};

TEST(CardInfoBase, AddersRefuseUnknownKeys) {
  TestCardInfo info;
  // Nothing is a key before Initialize.
  EXPECT_FALSE(info.AddSourceGroup(1));
  // The adders only fill places that Initialize has created, so the same size is refused here that
  // source 2 takes further down.
  EXPECT_FALSE(info.AddVideoResolution(0, {640, 480}));
  int32_t count = 0;
  EXPECT_FALSE(info.GetVideoSourceSupported(1, nullptr, &count));

  info.Initialize();
  EXPECT_FALSE(info.AddSourceGroup(4));
  EXPECT_FALSE(info.AddSourceGroup(0));
  // Either half of the pair is enough for a refusal: here the group is valid and the source is
  // not, on the next line it is the other way round.
  EXPECT_FALSE(info.AddVideoSource(1, 8));
  EXPECT_FALSE(info.AddVideoSource(4, 0));
  EXPECT_FALSE(info.AddVideoSource(-1, -1));
  // The refused calls left nothing behind; only the source added by InitVideoSources is listed.
  EXPECT_EQ(Sources(info, 1), std::optional(Rates{0}));

  EXPECT_FALSE(info.AddVideoResolutions(8, {{640, 480}, {720, 480}}));
  EXPECT_FALSE(info.AddVideoResolution(-1, {640, 480}));
  EXPECT_EQ(Resolutions(info, 7, -1), std::optional(Sizes{}));

  // Source 2 was never added to a group and still takes a size. Sizes are kept for each of the
  // sources 0 to 7, whether or not a group lists them.
  EXPECT_TRUE(info.AddVideoResolution(2, {640, 480}));
  // A rate needs its size on the same source first. 720x480 was not added to source 2, so the pair
  // has no place to go.
  EXPECT_FALSE(info.AddFrameRate(2, {720, 480}, info.MakeFrameRate(2997, 2997)));
  EXPECT_FALSE(info.AddFrameRate(8, {640, 480}, info.MakeFrameRate(2997, 2997)));
  EXPECT_FALSE(info.AddFrameRates(3, {640, 480}, {info.MakeFrameRate(2997, 2997)}));
  EXPECT_TRUE(info.AddFrameRate(2, {640, 480}, info.MakeFrameRate(2997, 3000)));
  // Unequal halves show which is which: the request is matched against the first, 2997, and the
  // answer is the second, 3000. The request 1 matches nothing and gets the second half of the
  // first pair, again 3000.
  EXPECT_EQ(info.GetActualFrameRate(2, {640, 480}, 2997), 3000);
  EXPECT_EQ(info.GetActualFrameRate(2, {640, 480}, 1), 3000);
}

// A size added twice stays in the list twice, while look-ups by size stop at the first copy. Rates
// have to reach both copies: if only the first took them, the format 0 query at the end would list
// 640x480 once. 720x480 gets no rate here, so it appears without a format and disappears with one.
TEST(CardInfoBase, DuplicateResolutionTakesEveryRate) {
  TestCardInfo info;
  info.fill = [](TestCardInfo& t) {
    t.AddVideoResolutions(0, {{640, 480}, {720, 480}, {640, 480}});
    t.AddFrameRate(0, {640, 480}, t.MakeFrameRate(2500, 2500));
    t.AddFrameRates(0, {640, 480}, {t.MakeFrameRate(2997, 2997)});
  };
  info.Initialize();
  EXPECT_EQ(Resolutions(info, 0, -1), std::optional(Sizes{{640, 480}, {720, 480}, {640, 480}}));
  EXPECT_EQ(info.GetResolutionIndex(0, {640, 480}), 0);
  // The rates appear once, not once per copy.
  EXPECT_EQ(RatesEx(info, 0, -1, {640, 480}), std::optional(Rates{2500, 2997}));
  // The format filter asks per entry: both copies offer 29.97.
  EXPECT_EQ(Resolutions(info, 0, 0), std::optional(Sizes{{640, 480}, {640, 480}}));
}

// A size with no pairs is still a supported size. With no first pair to fall back to, the device
// rate is -1, the same answer as for an unknown size.
TEST(CardInfoBase, ResolutionWithoutPairs) {
  TestCardInfo info;
  info.fill = [](TestCardInfo& t) { t.AddVideoResolution(3, {800, 600}); };
  info.Initialize();
  EXPECT_TRUE(info.IsVideoResolutionSupported(3, {800, 600}));
  EXPECT_FALSE(info.IsVideoFrameRateSupported(3, {800, 600}, 6000));
  EXPECT_EQ(info.GetActualFrameRate(3, {800, 600}, 6000), -1);
  // Starts at 9 so that the 0 expected below must have been written by the query.
  uint32_t count = 9;
  EXPECT_TRUE(info.GetVideoInputFrameRateSupported(3, {800, 600}, nullptr, &count));
  EXPECT_EQ(count, 0u);
}

// The flag outweighs the contents: a pair is stored for 640x480, yet both list queries refuse. The
// device rate is the request, 1234, where a list model would fall back to 2997.
TEST(CardInfoBase, FrameRateRangeRefusesRateLists) {
  TestCardInfo info;
  info.frameRateRange = true;
  info.fill = [](TestCardInfo& t) {
    t.AddVideoResolution(0, {640, 480});
    t.AddFrameRate(0, {640, 480}, t.MakeFrameRate(2997, 2997));
  };
  info.Initialize();
  uint32_t count = 0;
  EXPECT_FALSE(info.GetVideoInputFrameRateSupported(0, {640, 480}, nullptr, &count));
  EXPECT_FALSE(info.GetVideoInputFrameRateSupportedEx(0, 0, {640, 480}, nullptr, &count));
  EXPECT_EQ(info.GetActualFrameRate(0, {640, 480}, 1234), 1234);
  EXPECT_EQ(info.GetActualFrameRate(5, {1, 1}, 1234), 1234);
}

// The fill call writes only into the room the caller says it has.
TEST(CardInfoBase, FillCallKeepsToTheRoomGiven) {
  auto info = Create(2);
  ASSERT_NE(info, nullptr);
  int32_t count = 0;
  ASSERT_TRUE(info->GetVideoResolutionSupported(3, -1, nullptr, &count));
  // The buffer below has exactly this many elements, so a different count has to end the test
  // here.
  ASSERT_EQ(count, 17);
  // Filled with a marker value, so that a single element written by a refused call shows up.
  std::vector<VideoSize> sizes(17, Sentinel<VideoSize>());
  // 16 is one too few. `room` is a fresh copy in each turn, so a query that changed it could not
  // affect the next. Negative room must not pass as a huge unsigned number.
  for (int32_t room : {16, 0, -1, INT_MIN}) {
    EXPECT_FALSE(info->GetVideoResolutionSupported(3, -1, sizes.data(), &room)) << room;
  }
  // A refusal is all or nothing: the list is not cut to the part that would fit.
  for (VideoSize s : sizes) EXPECT_EQ(s, Sentinel<VideoSize>());

  // The array is larger than the stated room, so a wrong write would land inside it and be seen.
  int32_t groups[3] = {0, 0, 0};
  int32_t room = 2;
  EXPECT_FALSE(info->GetSourceGroupSupported(groups, &room));
  EXPECT_EQ(groups[0], 0);
  FrameRate pairs[2] = {};
  uint32_t pairRoom = 2;
  EXPECT_FALSE(info->GetVideoInputFrameRateSupported(3, {640, 480}, pairs, &pairRoom));
  int32_t audio[4] = {};
  room = 3;
  EXPECT_FALSE(info->GetAudioSamplingRateSupported(8, audio, &room));
  EXPECT_EQ(audio[0], 0);
  // More room than needed is fine.
  room = 100;
  std::vector<int32_t> sources(100, Sentinel<int32_t>());
  EXPECT_TRUE(info->GetVideoSourceSupported(3, sources.data(), &room));
  // The fill call leaves the count as the caller gave it. The number of entries has to come from
  // the count call; here four were written although room still says 100.
  EXPECT_EQ(room, 100);
  EXPECT_EQ(sources[3], 3);
  EXPECT_EQ(sources[4], Sentinel<int32_t>());
}

TEST(CardInfoBase, NullCountIsRefused) {
  auto info = Create(1);
  ASSERT_NE(info, nullptr);
  int32_t values[16] = {};
  VideoSize sizes[16];
  FrameRate pairs[16];
  // Covers both forms of the call, counting without an array and filling one. The other arguments
  // are valid for id 1, so the missing count is the only reason to refuse.
  for (bool withArray : {false, true}) {
    EXPECT_FALSE(info->GetSourceGroupSupported(withArray ? values : nullptr, nullptr));
    EXPECT_FALSE(info->GetVideoSourceSupported(1, withArray ? values : nullptr, nullptr));
    EXPECT_FALSE(info->GetVideoResolutionSupported(0, 0, withArray ? sizes : nullptr, nullptr));
    EXPECT_FALSE(info->GetVideoResolutionList(2, withArray ? sizes : nullptr, nullptr));
    EXPECT_FALSE(info->GetAudioSamplingRateSupported(8, withArray ? values : nullptr, nullptr));
    EXPECT_FALSE(info->GetVideoInputFrameRateSupported(0, {640, 480},
                                                       withArray ? pairs : nullptr, nullptr));
    EXPECT_FALSE(info->GetVideoInputFrameRateSupportedEx(0, 0, {640, 480},
                                                         withArray ? pairs : nullptr, nullptr));
  }
}

}  // namespace
}  // namespace cardinfo_test
