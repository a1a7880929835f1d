// A C translation unit and this C++ one see the same sizes and offsets for
// every record the public headers give C.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "layout_records.h"

using namespace vlqnetstrmsrc;

namespace {

const VelkLayoutEntry kCxxLayouts[] = {VELK_PUBLIC_RECORDS(VELK_LAYOUT_RECORD, VELK_LAYOUT_FIELD)};

TEST(PublicHeaderLayout, CAndCxxAgree) {
  size_t count = 0;
  const VelkLayoutEntry* c = velk_c_record_layouts(&count);
  ASSERT_EQ(count, std::size(kCxxLayouts));
  for (size_t i = 0; i < count; ++i) {
    const VelkLayoutEntry& cxx = kCxxLayouts[i];
    ASSERT_EQ(std::string(c[i].name), cxx.name);
    EXPECT_EQ(c[i].offset, cxx.offset) << cxx.name;
    EXPECT_EQ(c[i].size, cxx.size) << cxx.name;
  }
}

// The widths C users rely on: UTF-16 text, 32-bit DWORD-sized enumerations
// and the recording library's records at their 64-bit layout.
TEST(PublicHeaderLayout, FixedWidths) {
  size_t count = 0;
  const VelkLayoutEntry* c = velk_c_record_layouts(&count);
  auto find = [&](const char* name) -> const VelkLayoutEntry* {
    for (size_t i = 0; i < count; ++i)
      if (std::string(c[i].name) == name) return &c[i];
    return nullptr;
  };
  struct Expected {
    const char* name;
    size_t offset;
    size_t size;
  };
  const Expected expected[] = {
      {"WCHAR", 0, 2},
      {"VLQ_REC_OUTPUTTYPE", 0, 4},
      {"VLQ_COLOR_TYPE", 0, 4},
      {"VLQ_CONVERT_PARAM", 0, 4},
      {"VLQ_REC_INPUT_INFO", 0, 24},
      {"VLQ_REC_INPUT_INFO.dwChannels", 8, 4},
      {"VLQ_REC_INPUT_INFO.bBuffering", 20, 4},
      {"VLQ_REC_SAMPLE.llTimeStamp", 8, 8},
      {"VLQ_REC_SAMPLE.lpData", 24, 8},
      {"VLQ_REC_ES_CALLBACK_DATA.tRefTime", 16, 8},
      {"AM_MEDIA_TYPE.pbFormat", 80, 8},
      {"VLQ_CODEC_STATS_DATA", 0, 24},
      {"HdrSetting", 0, 56},
  };
  for (const Expected& e : expected) {
    const VelkLayoutEntry* got = find(e.name);
    ASSERT_NE(got, nullptr) << e.name;
    EXPECT_EQ(got->offset, e.offset) << e.name;
    EXPECT_EQ(got->size, e.size) << e.name;
  }
}

}  // namespace
