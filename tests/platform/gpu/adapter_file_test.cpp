// The adapter declaration: defaults, every key, the faults and the lines
// it refuses.
#include <gtest/gtest.h>

#include <string>

#include "velk_gpu.h"

namespace {

using velk::gpu::AdapterSet;

// Empty text is a valid declaration: parsing succeeds and yields an empty set, and a set with no
// adapters and no runtime faults reports neither runtime as installed.
TEST(AdapterFile, EmptyTextInstallsNoRuntime) {
  AdapterSet set;
  std::string error;
  ASSERT_TRUE(velk::gpu::parse_adapter_file("", &set, &error));
  EXPECT_TRUE(set.adapters.empty());
  EXPECT_FALSE(set.cuda_installed());
  EXPECT_FALSE(set.nvenc_installed());
}

// Section a gives only a vendor and so shows the defaults, b overrides them key by key, and c adds
// another vendor for the filtering checks.
TEST(AdapterFile, AdapterDefaultsAndKeys) {
  AdapterSet set;
  std::string error;
  ASSERT_TRUE(velk::gpu::parse_adapter_file("[Adapter a]\nVendor=NVIDIA\n"
                                            "[Adapter b]\nVendor=0x10de\nDescription=Quadro P4000\nCompute=2.1\n"
                                            "Codecs=h264\nProfiles=main high\nMaxSize=1920x1088\nLevels=20-41\n"
                                            "BFrames=0\nTenBit=0\nYuv444=no\nLossless=1\nOpen=0\n"
                                            "[Adapter c]\nVendor=AMD\n",
                                            &set, &error))
      << error;
  ASSERT_EQ(3u, set.adapters.size());
  const auto& a = set.adapters[0];
  EXPECT_EQ(velk::gpu::kVendorNvidia, a.vendor);
  // Without a Description key, the section heading minus its brackets becomes the description.
  EXPECT_EQ("Adapter a", a.description);
  EXPECT_EQ(6, a.compute_major);
  EXPECT_TRUE(a.h264 && a.hevc && a.ten_bit && a.yuv444 && a.openable);
  EXPECT_FALSE(a.lossless);
  EXPECT_TRUE(a.has_profile("high444"));
  EXPECT_TRUE(a.has_profile("main10"));
  const auto& b = set.adapters[1];
  EXPECT_EQ("Quadro P4000", b.description);
  EXPECT_EQ(2, b.compute_major);
  EXPECT_EQ(1, b.compute_minor);
  // A Codecs list replaces the default instead of adding to it: a has both codecs, while b names
  // only h264 and loses hevc.
  EXPECT_TRUE(b.h264);
  EXPECT_FALSE(b.hevc);
  EXPECT_EQ(1920, b.max_width);
  EXPECT_EQ(1088, b.max_height);
  EXPECT_EQ(20, b.level_min);
  EXPECT_EQ(41, b.level_max);
  EXPECT_EQ(0, b.max_b_frames);
  // Both 0 and no read as false; the three flags are on by default, as section a shows.
  EXPECT_FALSE(b.ten_bit || b.yuv444 || b.openable);
  EXPECT_TRUE(b.lossless);
  EXPECT_TRUE(b.has_profile("main"));
  EXPECT_FALSE(b.has_profile("baseline"));
  // The name NVIDIA in a and the number 0x10de in b resolve to the same vendor value, so both are
  // counted.
  EXPECT_EQ(2u, set.of_vendor(velk::gpu::kVendorNvidia).size());
  EXPECT_EQ(1u, set.of_vendor(velk::gpu::kVendorAmd).size());
  EXPECT_TRUE(set.cuda_installed());
  EXPECT_TRUE(set.nvenc_installed());
}

// The encode runtime depends on the driver: Missing=nvcuda takes both away, Missing=nvenc only the
// second. NoDevice=1 makes both count as installed even with no adapter declared.
TEST(AdapterFile, RuntimeFaults) {
  struct Case {
    const char* text;
    bool cuda, nvenc;
  } cases[] = {
      {"[Adapter 1]\nVendor=AMD\n", false, false},
      {"[Adapter 1]\nVendor=NVIDIA\n[Runtime]\nMissing=nvenc\n", true, false},
      {"[Adapter 1]\nVendor=NVIDIA\n[Runtime]\nMissing=nvcuda\n", false, false},
      {"[Runtime]\nNoDevice=1\n", true, true},
  };
  for (const Case& c : cases) {
    AdapterSet set;
    // The error pointer may be null when the caller wants no message.
    ASSERT_TRUE(velk::gpu::parse_adapter_file(c.text, &set, nullptr)) << c.text;
    EXPECT_EQ(c.cuda, set.cuda_installed()) << c.text;
    EXPECT_EQ(c.nvenc, set.nvenc_installed()) << c.text;
  }
  AdapterSet set;
  ASSERT_TRUE(velk::gpu::parse_adapter_file("[Runtime]\nSessionRefused=1\nStall=12\n", &set, nullptr));
  EXPECT_TRUE(set.session_refused);
  EXPECT_EQ(12, set.stall_after);
}

// The first text fails for lack of a Vendor key; the others hold a value, range or section the
// parser refuses, such as the reversed range 51-10.
TEST(AdapterFile, RefusesBadLinesNamingTheSection) {
  const std::string bad[] = {
      "[Adapter 1]\nDescription=x\n",
      "[Adapter 1]\nVendor=Matrox\n",
      "[Adapter 1]\nVendor=NVIDIA\nCompute=six\n",
      "[Adapter 1]\nVendor=NVIDIA\nCodecs=h264 av1\n",
      "[Adapter 1]\nVendor=NVIDIA\nProfiles=ultra\n",
      "[Adapter 1]\nVendor=NVIDIA\nMaxSize=99999x10\n",
      "[Adapter 1]\nVendor=NVIDIA\nLevels=51-10\n",
      "[Adapter 1]\nVendor=NVIDIA\nBFrames=17\n",
      "[Adapter 1]\nVendor=NVIDIA\nTenBit=maybe\n",
      "[Adapter 1]\nVendor=NVIDIA\nDescription=" + std::string(100, 'x') + "\n",
      "[Runtime]\nMissing=d3d\n",
      "[Runtime]\nStall=-1\n",
      "[Monitor 1]\n",
  };
  for (const std::string& text : bad) {
    // A fresh error string for each text keeps an earlier message from satisfying the check below.
    AdapterSet set;
    std::string error;
    EXPECT_FALSE(velk::gpu::parse_adapter_file(text, &set, &error)) << text;
    // An empty message compares as 0 and fails, so a refusal without a message is caught too.
    EXPECT_EQ('[', error.empty() ? 0 : error[0]) << error;
  }
}

}  // namespace
