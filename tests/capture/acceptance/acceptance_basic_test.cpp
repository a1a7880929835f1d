// The exports' answers that need no running capture object: the device
// count and name, capture types outside 1 to 3, and values, pointers and
// handles refused before anything is called.
#include "acceptance_fixture.h"

namespace capacceptance {
namespace {

TEST_F(CaptureAcceptance, DeviceCountAndNameLeaveTheCameraOut) {
  Result r = Run({"devices"});
  EXPECT_EQ(r.Num("num"), 0) << r.text;
  EXPECT_EQ(r.Num("count"), 1);
  EXPECT_EQ(r.Num("name_rc"), 0);
  EXPECT_EQ(r.Str("name0"), "0:Velkora K07 PCIe HD Capture Device");
  EXPECT_EQ(r.Num("name_past_end"), -4);
  EXPECT_EQ(r.Num("num_null"), -4);
}

TEST_F(CaptureAcceptance, CaptureTypesOutsideOneToThreeAreBadArguments) {
  Result r = Run({"handle-types"});
  // Not "device in use": nothing holds the device.
  EXPECT_EQ(r.Num("ex_type0"), -4) << r.text;
  EXPECT_EQ(r.Num("ex_type4"), -4);
  EXPECT_EQ(r.Num("ex_type_all_bits"), -4);
  EXPECT_EQ(r.Num("handle"), 0);
  EXPECT_EQ(r.Num("ex_null"), -4);
  EXPECT_EQ(r.Num("ex_past_end"), -4);
  EXPECT_EQ(r.Num("plain_null"), -4);
  EXPECT_EQ(r.Num("plain_past_end"), -4);
}

TEST_F(CaptureAcceptance, ValuesAndPointersAreCheckedBeforeTheHandle) {
  Result r = Run({"bad-values"});
  const char* refused[] = {"source8",      "format2",         "rate22050",         "save4",
                           "save5",        "reserved1",       "null_source",       "null_resolution",
                           "null_callback_info", "bogus_start", "bogus_zero",      "bogus_stop",
                           "bogus_source", "bogus_get_rate",  "bogus_record_stop", "bogus_audio_start",
                           "bogus_event",  "bogus_delete"};
  for (const char* key : refused) EXPECT_EQ(r.Num(key), -4) << key << "\n" << r.text;
}

}  // namespace
}  // namespace capacceptance
