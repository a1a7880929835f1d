// Every table the factory builds against the expected tables in
// data/card_tables.txt, and the count-then-fill protocol of every query.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "CardInfoModels.h"
#include "card_tables.h"
#include "list_query.h"

namespace cardinfo_test {
namespace {

using VelkCapAPI::CCardInfo;
using VelkCapAPI::FrameRate;

std::unique_ptr<CCardInfo> Create(int32_t id) {
  return std::unique_ptr<CCardInfo>(VelkCapAPI::CreateCardInfo(id));
}

// typeid on a reference to a polymorphic object names the class actually built, not CCardInfo. The
// demangled text is allocated with malloc and has to be freed here after copying; free accepts the
// null of a failed call, in which case the raw name is used.
std::string ClassName(const CCardInfo& info) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(info).name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name != nullptr ? name : typeid(info).name();
  std::free(name);
  return out;
}

std::optional<std::vector<FrameRate>> Pairs(const CCardInfo& info, int32_t source,
                                            VideoSize size) {
  // This query counts in uint32_t where the others use int32_t, hence the second template
  // argument.
  return ReadList<FrameRate, uint32_t>([&](FrameRate* a, uint32_t* n) {
    return info.GetVideoInputFrameRateSupported(source, size, a, n);
  });
}

std::optional<std::vector<int32_t>> AudioRates(const CCardInfo& info, int32_t audioSource) {
  return ReadList<int32_t, int32_t>([&](int32_t* a, int32_t* n) {
    return info.GetAudioSamplingRateSupported(audioSource, a, n);
  });
}

struct TableId {
  // Points into the data held by Expected(), which lives until the program ends and doesn't change
  // after loading.
  const ExpectedTable* table;
  int32_t id;
};

// gtest finds this by its name and argument type and prints a parameter as class and id instead of
// raw bytes.
void PrintTo(const TableId& t, std::ostream* os) { *os << t.table->cls << " id " << t.id; }

std::vector<TableId> AllTableIds() {
  std::vector<TableId> out;
  for (const ExpectedTable& t : Expected().tables) {
    // `t` has to stay a reference in the loop above; the address of a copy would dangle.
    for (int32_t id : t.ids) out.push_back({&t, id});
  }
  return out;
}

// Every answer of a table in one text, for comparing two tables.
std::string Dump(const CCardInfo& info) {
  std::ostringstream out;
  out << "range " << info.HasResolutionRange() << info.HasFrameRateRange() << "\n";
  auto groups = ReadList<int32_t, int32_t>(
      [&](int32_t* a, int32_t* n) { return info.GetSourceGroupSupported(a, n); });
  out << "groups";
  for (int32_t g : groups.value_or(std::vector<int32_t>{})) out << " " << g;
  for (int32_t g = 1; g <= 3; ++g) {
    out << "\ngroup " << g << ":";
    for (int32_t s : Sources(info, g).value_or(std::vector<int32_t>{})) out << " " << s;
  }
  for (int32_t s = 0; s < 8; ++s) {
    for (int32_t format : {-1, 0, 1, 2}) {
      out << "\nsource " << s << " format " << format << ":";
      for (VideoSize size : Resolutions(info, s, format).value_or(std::vector<VideoSize>{})) {
        out << " " << size.width << "x" << size.height << "[";
        // A refused query prints as -1 and an empty list as nothing, so the two stay distinct in
        // the text.
        for (int32_t r : RatesEx(info, s, format, size).value_or(std::vector<int32_t>{-1})) {
          out << " " << r;
        }
        out << "]";
      }
    }
  }
  return out.str();
}

// With an unreadable file the other tests loop over nothing, so this one has to show the error
// text.
TEST(CardTables, DataFileReads) {
  EXPECT_EQ(Expected().error, "");
  EXPECT_EQ(Expected().tables.size(), 36u);
}

class CardTableTest : public ::testing::TestWithParam<TableId> {};

TEST_P(CardTableTest, FactoryTableEqualsExpected) {
  const ExpectedTable& want = *GetParam().table;
  auto info = Create(GetParam().id);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(ClassName(*info), "VelkCapAPI::" + want.cls);
  EXPECT_EQ(info->HasResolutionRange(), want.resolutionRange);
  EXPECT_EQ(info->HasFrameRateRange(), want.frameRateRange);

  auto groups = ReadList<int32_t, int32_t>(
      [&](int32_t* a, int32_t* n) { return info->GetSourceGroupSupported(a, n); });
  ASSERT_TRUE(groups);
  EXPECT_EQ(*groups, want.groups);
  for (int32_t g = 1; g <= 3; ++g) {
    // A group missing from the data counts as an empty list, and the model has to answer with one;
    // a refusal fails the comparison.
    EXPECT_EQ(Sources(*info, g), std::optional(want.SourcesOf(g))) << "group " << g;
  }

  for (int32_t s = 0; s < 8; ++s) {
    SCOPED_TRACE("source " + std::to_string(s));
    auto list = ReadList<VideoSize, int32_t>(
        [&](VideoSize* a, int32_t* n) { return info->GetVideoResolutionList(s, a, n); });
    EXPECT_EQ(list, std::optional(want.SizesOf(s)));
    // No video format: every size, on every source.
    EXPECT_EQ(Resolutions(*info, s, -1), std::optional(want.SizesOf(s)));

    for (VideoSize size : want.SizesOf(s)) {
      SCOPED_TRACE(::testing::PrintToString(size));
      auto pairs = Pairs(*info, s, size);
      if (want.frameRateRange) {
        EXPECT_FALSE(pairs);
        continue;
      }
      std::vector<FrameRate> expected;
      // The data gives one number per rate and the models are expected to use it for both halves:
      // 2997 stands for the pair (2997, 2997).
      for (int32_t r : want.RatesOf(s, size)) expected.push_back({r, r});
      // Without this, a size forgotten in the data would match a model that lists no pairs either.
      EXPECT_FALSE(expected.empty()) << "expected data lists no rate";
      EXPECT_EQ(pairs, std::optional(expected));
    }
  }
  // Rates in the data belong to listed sizes.
  for (const auto& [key, rates] : want.rates) {
    const auto& [s, w, h] = key;
    // Catches a rate entry whose size is missing from the source's list, which the loop above
    // never visits.
    EXPECT_GE(info->GetResolutionIndex(s, VideoSize(w, h)), 0) << s << ": " << w << "x" << h;
  }

  for (const auto& [audioSource, rates] : Expected().audio) {
    EXPECT_EQ(AudioRates(*info, audioSource), std::optional(rates)) << "audio " << audioSource;
  }
  for (int32_t audioSource : Expected().audioRefused) {
    // Starts at -1 so that the 0 must come from the query. The count call succeeds with 0 and the
    // fill call still refuses, even with room for one, so these sources are checked by hand.
    int32_t count = -1;
    EXPECT_TRUE(info->GetAudioSamplingRateSupported(audioSource, nullptr, &count));
    EXPECT_EQ(count, 0);
    int32_t rate = 0;
    count = 1;
    EXPECT_FALSE(info->GetAudioSamplingRateSupported(audioSource, &rate, &count));
  }
}

// A second table of the same id, and the same table initialised again, answer
// alike; so do the ids of one class.
TEST_P(CardTableTest, SameClassSameContents) {
  auto first = Create(GetParam().id);
  auto second = Create(GetParam().id);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());
  const std::string dump = Dump(*first);
  EXPECT_EQ(Dump(*second), dump);
  // Initialize has to empty the table first. Adding a size twice keeps both copies, so leftovers
  // would show in the dump as doubled sizes.
  second->Initialize();
  EXPECT_EQ(Dump(*second), dump);
  for (int32_t other : GetParam().table->ids) {
    auto sibling = Create(other);
    ASSERT_NE(sibling, nullptr);
    EXPECT_EQ(Dump(*sibling), dump) << "id " << other;
  }
}

// Every query, over a sweep of arguments around what the model lists, goes
// through the two-call check of ReadList.
TEST_P(CardTableTest, CountCallMatchesFillCall) {
  auto info = Create(GetParam().id);
  ASSERT_NE(info, nullptr);
  const ExpectedTable& want = *GetParam().table;
  // Sizes that many models don't list, among them zero, odd and swapped sides, so the refusing
  // paths run as well.
  std::vector<VideoSize> sizes = {{0, 0}, {1, 1}, {1922, 1200}, {3840, 2160}, {480, 640}};
  for (const auto& [s, list] : want.sizes) sizes.insert(sizes.end(), list.begin(), list.end());

  // The result is dropped on purpose; the comparison of the two calls happens inside ReadList.
  ReadList<int32_t, int32_t>(
      [&](int32_t* a, int32_t* n) { return info->GetSourceGroupSupported(a, n); });
  for (int32_t g = -1; g <= 4; ++g) Sources(*info, g);
  // Audio source 0 counts 0 and refuses the fill call (checked above).
  for (int32_t a : {-1, 1, 2, 3, 4, 7, 8, 16, 64, 128, 129, 255, INT_MAX}) AudioRates(*info, a);
  // From one below to one above the known sources 0 to 7.
  for (int32_t s = -1; s <= 8; ++s) {
    ReadList<VideoSize, int32_t>(
        [&](VideoSize* a, int32_t* n) { return info->GetVideoResolutionList(s, a, n); });
    for (int32_t format : {-1, 0, 1, 2, 3}) {
      auto kept = Resolutions(*info, s, format);
      for (VideoSize size : sizes) RatesEx(*info, s, format, size);
      // What a model reports, its own check accepts.
      for (VideoSize size : kept.value_or(std::vector<VideoSize>{})) {
        EXPECT_TRUE(info->IsVideoResolutionSupported(s, size)) << s << ": " << size.width;
      }
    }
    for (VideoSize size : sizes) Pairs(*info, s, size);
  }
}

INSTANTIATE_TEST_SUITE_P(AllIds, CardTableTest, ::testing::ValuesIn(AllTableIds()),
                         [](const ::testing::TestParamInfo<TableId>& p) {
                           // Test names must be unique and made of letters, digits and
                           // underscores. The id separates the ids of one class; it is printed in
                           // decimal, so 0x10003 becomes 65539.
                           return p.param.table->cls + "_" + std::to_string(p.param.id);
                         });

TEST(CardTables, IdsWithoutTableGiveNull) {
  // Gaps between used ids, both neighbours of 0x10003, and -65539, which is that id negated.
  for (int32_t id : {0, 5, 30, 32, 33, 35, 41, 45, 47, 100, 0x10002, 0x10004, -1, -65539,
                     INT_MIN, INT_MAX}) {
    EXPECT_EQ(Create(id), nullptr) << "id " << id;
  }
}

TEST(CardTables, EveryClassHasItsIds) {
  std::set<int32_t> ids;
  // insert reports false for an id seen before, so no id may belong to two tables. The 36 tables
  // share 40 ids, which means some classes serve more than one.
  for (const TableId& t : AllTableIds()) EXPECT_TRUE(ids.insert(t.id).second) << t.id;
  EXPECT_EQ(ids.size(), 40u);
}

}  // namespace
}  // namespace cardinfo_test
