// The expected capability tables, read from data/card_tables.txt.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "CardInfo.h"

namespace cardinfo_test {

using VelkCapAPI::VideoSize;

struct ExpectedTable {
  std::string cls;
  std::vector<int32_t> ids;
  bool resolutionRange = false;
  bool frameRateRange = false;
  std::vector<int32_t> groups;
  std::map<int32_t, std::vector<int32_t>> groupSources;
  std::map<int32_t, std::vector<VideoSize>> sizes;
  // (source, width, height) -> rates in order.
  std::map<std::tuple<int32_t, uint32_t, uint32_t>, std::vector<int32_t>> rates;

  const std::vector<int32_t>& SourcesOf(int32_t group) const;
  const std::vector<VideoSize>& SizesOf(int32_t source) const;
  const std::vector<int32_t>& RatesOf(int32_t source, VideoSize size) const;
};

struct ExpectedData {
  std::vector<ExpectedTable> tables;
  // Audio source -> rates; absent entries of `audioRefused` answer a list.
  std::map<int32_t, std::vector<int32_t>> audio;
  std::vector<int32_t> audioRefused;
  std::vector<std::pair<int32_t, VideoSize>> index;
  std::vector<std::pair<int32_t, VideoSize>> setting;
  // Why the file could not be read; empty when it was.
  std::string error;
};

// Loaded once.
const ExpectedData& Expected();

}  // namespace cardinfo_test
