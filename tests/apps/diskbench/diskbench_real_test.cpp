// DiskBench's one real run: the push source's own measure of a few seconds
// of writing.
#include "diskbench_fixture.h"

namespace diskbenchtest {
namespace {

// A real run of a few seconds: the source's own measure.
TEST_F(DiskBenchTest, RealRunMeasuresARateAndLeavesNothing) {
  Run([&](HWND dlg, CDiskBenchDlg& d) {
    Start(dlg);
    const std::string file = TestFolder() + "/TestDiskBench.avi";
    struct stat st {};
    // Until 200 frames are on the disk (or two seconds have gone).
    for (int i = 0; i < 2000 && !(stat(file.c_str(), &st) == 0 && st.st_size > 200 * 614400); ++i) {
      ui::Pump();
      Sleep(1);
    }
    ASSERT_TRUE(ui::FireTimer(dlg, 1));
    EXPECT_GT(d.Rate(), 0u);
    EXPECT_FALSE(Exists(TestFolder()));
    EXPECT_NE(u"", Item(dlg, IDC_RATE));
  });
}

}  // namespace
}  // namespace diskbenchtest
