// Runs a count-then-fill query the way the capture object does and checks
// the protocol on the way: the fill call writes exactly the counted entries,
// nothing past them, and leaves the count alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "CardInfo.h"

namespace VelkCapAPI {
// GoogleTest finds these printers by argument-dependent lookup, so they must stay in the namespace
// of the types they print.
inline void PrintTo(const VideoSize& s, std::ostream* os) { *os << s.width << "x" << s.height; }
inline void PrintTo(const FrameRate& f, std::ostream* os) {
  *os << "(" << f.rate << ", " << f.device << ")";
}
}  // namespace VelkCapAPI

namespace cardinfo_test {

// The general template has no definition, so ReadList links only for entry types specialised here.
// Each sentinel must be a value that no real entry takes, since ReadList tells written from
// unwritten slots by it.
template <typename T>
T Sentinel();
template <>
inline int32_t Sentinel<int32_t>() { return 0x5A5A5A5A; }
template <>
inline VelkCapAPI::VideoSize Sentinel<VelkCapAPI::VideoSize>() { return {0xDEAD, 0xBEEF}; }
template <>
inline VelkCapAPI::FrameRate Sentinel<VelkCapAPI::FrameRate>() { return {-12345, -54321}; }

// nullopt when the count call answers false.
template <typename T, typename Count, typename Query>
std::optional<std::vector<T>> ReadList(Query query) {
  // Starting from a nonzero count exposes a query that answers true without storing one: 119
  // entries would then be expected and found unwritten.
  Count count = static_cast<Count>(0x77);
  if (!query(static_cast<T*>(nullptr), &count)) return std::nullopt;
  constexpr size_t kSpare = 3;
  // With a count of 5 the buffer has 8 slots, so an overrun of up to three entries lands in owned
  // memory and is reported by index.
  std::vector<T> buffer(static_cast<size_t>(count) + kSpare, Sentinel<T>());
  // The fill call gets its own copy, so a change it makes can be compared with the counted value.
  Count room = count;
  EXPECT_TRUE(query(buffer.data(), &room)) << "fill call refused after a count of " << count;
  EXPECT_EQ(room, count) << "fill call changed the count";
  for (size_t i = static_cast<size_t>(count); i < buffer.size(); ++i) {
    EXPECT_TRUE(buffer[i] == Sentinel<T>()) << "fill call wrote past the count at " << i;
  }
  // An entry that is really equal to the sentinel would fail here too.
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    EXPECT_FALSE(buffer[i] == Sentinel<T>()) << "fill call left entry " << i << " unwritten";
  }
  buffer.resize(static_cast<size_t>(count));
  return buffer;
}

inline std::optional<std::vector<int32_t>> Sources(const VelkCapAPI::CCardInfo& info,
                                                   int32_t group) {
  return ReadList<int32_t, int32_t>(
      [&](int32_t* a, int32_t* n) { return info.GetVideoSourceSupported(group, a, n); });
}

inline std::optional<std::vector<VelkCapAPI::VideoSize>> Resolutions(
    const VelkCapAPI::CCardInfo& info, int32_t source, int32_t format) {
  return ReadList<VelkCapAPI::VideoSize, int32_t>([&](VelkCapAPI::VideoSize* a, int32_t* n) {
    return info.GetVideoResolutionSupported(source, format, a, n);
  });
}

// The rates of the Ex query's pairs.
inline std::optional<std::vector<int32_t>> RatesEx(const VelkCapAPI::CCardInfo& info,
                                                   int32_t source, int32_t format,
                                                   VelkCapAPI::VideoSize size) {
  // Unlike the two queries above, the Ex query counts in uint32_t, hence the separate Count
  // parameter of ReadList.
  auto pairs = ReadList<VelkCapAPI::FrameRate, uint32_t>(
      [&](VelkCapAPI::FrameRate* a, uint32_t* n) {
        return info.GetVideoInputFrameRateSupportedEx(source, format, size, a, n);
      });
  if (!pairs) return std::nullopt;
  std::vector<int32_t> rates;
  for (const VelkCapAPI::FrameRate& p : *pairs) rates.push_back(p.rate);
  return rates;
}

}  // namespace cardinfo_test
