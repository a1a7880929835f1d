// The disc-burning library through its exports on simulated recorders:
// queries, writes read back by xorriso and isoinfo, the folder list, the
// shortfall, erases, held jobs, the result mapping and the handles.
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "burning_fixture.h"

namespace bntest {
namespace {

using disctest::make_tree;
using disctest::shell_quote;

// Each test writes a recorder list, in which a section's position gives the recorder's index, and
// then drives the library on that simulated hardware. Jobs run on a worker behind the calls, so a
// test that needs a fixed moment arms a hold before it starts the job; the job then stands still
// at a known percentage while the checks are made. A Manager owns the handle for one index until
// its scope ends, and BntPollJob follows a job to its end, after which the library reports no job
// in progress. List lengths count UTF-16 characters with their zeros, not bytes.
int32_t length_of(const std::u16string& list) { return int32_t(list.size()); }

TEST_F(BurnTest, QueriesDescribeRecordersAndMedia) {
  EXPECT_EQ(BntCount(), 0) << "no list, no recorders";
  // The vendor has 40 characters and the query below gives back the first 31, so the cut leaves
  // room for the closing zero.
  write_list(
      "[Recorder 1]\nVendor=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd\nProduct=DVDRAM GH24NSD1\n"
      "Volumes=E:\\ F:\\mnt\\\nMedia=DVD+R\n"
      "[Recorder 2]\nOwner=Other burner\nTray=open\nMedia=DVD+R\n"
      "[Recorder 3]\nMedia=CD-RW\n");
  EXPECT_EQ(BntCount(), 3);

  VLQ_BN_RECORDER_INFO info;
  // The record starts as garbage, so a field that the query leaves unwritten shows up in the
  // checks: dwLocked would read 0x55555555 and not 0.
  memset(&info, 0x55, sizeof info);
  ASSERT_EQ(VelkBNGetRecorderInfo(0, &info), VLQ_BN_EC_SUCCESS);
  EXPECT_EQ(std::u16string(info.szVendorId), u"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234") << "cut to the field";
  EXPECT_EQ(std::u16string(info.szProductId), u"DVDRAM GH24NSD1");
  // The list names two volumes for this recorder; the record carries the first.
  EXPECT_EQ(std::u16string(info.szVolumePath), u"E:\\");
  EXPECT_EQ(info.dwLocked, 0);
  EXPECT_EQ(info.dwMediaUnavailable, 0);

  ASSERT_EQ(VelkBNGetRecorderInfo(1, &info), VLQ_BN_EC_SUCCESS);
  EXPECT_EQ(info.dwLocked, 1);
  EXPECT_EQ(info.dwMediaUnavailable, 1) << "the tray is open";
  // Without a Vendor line the simulated recorder answers VELK.
  EXPECT_EQ(std::u16string(info.szVendorId), u"VELK");
  ASSERT_EQ(VelkBNGetRecorderInfo(2, &info), VLQ_BN_EC_SUCCESS);
  EXPECT_EQ(info.szVolumePath[0], 0);

  VLQ_BN_DISC_INFO disc;
  ASSERT_EQ(VelkBNGetDiscInfo(0, &disc), VLQ_BN_EC_SUCCESS);
  EXPECT_EQ(disc.dwMediaType, IMAPI_MEDIA_TYPE_DVDPLUSR);
  EXPECT_EQ(disc.dwBlank, 1);
  // This is the blank disc rounded down to whole MiB: 2295104 blocks of 2048 bytes are 4482.6 MiB.
  EXPECT_EQ(disc.dwFreeSpaceMB, 4482);
  EXPECT_EQ(VelkBNGetDiscInfo(1, &disc), VLQ_BN_EC_NO_MEDIA);
  // The record still held 4482 from index 0, so the zero shows that a query failing for lack of
  // media resets the free space.
  EXPECT_EQ(disc.dwFreeSpaceMB, 0);

  EXPECT_EQ(VelkBNGetRecorderInfo(0, nullptr), VLQ_BN_EC_INVALID_PARAM);
  EXPECT_EQ(VelkBNGetDiscInfo(0, nullptr), VLQ_BN_EC_INVALID_PARAM);
  EXPECT_EQ(VelkBNGetRecorderCount(nullptr), VLQ_BN_EC_INVALID_PARAM);
  EXPECT_EQ(VelkBNGetRecorderInfo(3, &info), VLQ_BN_EC_INVALID_PARAM) << "past the list";
}

TEST_F(BurnTest, WritesTwoFoldersThatReadBackEqual) {
  if (!velktest::have_tool("xorriso") || !velktest::have_tool("isoinfo")) GTEST_SKIP() << "xorriso or isoinfo missing";
  write_list("[Recorder 1]\nMedia=DVD+R\n");
  const std::string first = path("Backup 2026"), second = path("Zweiter Ordner");
  make_tree(first, disctest::tree_300());
  // The second tree brings the awkward cases: an empty folder, nested folders and a file name
  // outside ASCII.
  make_tree(second, {{"leer/", 0}, {"notiz.txt", 1234}, {"tief/er/datei ü.bin", 300000}});
  VLQ_BN_DISC_INFO before;
  ASSERT_EQ(VelkBNGetDiscInfo(0, &before), VLQ_BN_EC_SUCCESS);

  // Held at its end, so that the poll sees 100 before the job ends.
  CComPtr<IVelkDiscSimulation> sim = simulation(0);
  // The hold has to be in place before the start, or the job could be over before the first poll.
  ASSERT_HR(S_OK, sim->SetHold(VELK_DISC_HOLD_WRITE, 100));
  Manager m(0);
  ASSERT_EQ(m.code(), VLQ_BN_EC_SUCCESS);
  const std::u16string list = folder_list({first, second});
  // Starting from -1 makes sure that the 0 checked below was written by the call.
  int32_t shortfall = -1;
  ASSERT_EQ(VelkBNStartBurning(m.get(), list.c_str(), length_of(list), &shortfall), VLQ_BN_EC_SUCCESS);
  EXPECT_EQ(shortfall, 0);
  BntPoll running;
  // The second argument is 0 for a write and 1 for an erase. The third ends the poll at that
  // percentage with the job still alive; -1 follows the job to its end.
  BntPollJob(m.get(), 0, 100, &running);
  EXPECT_EQ(running.last, 100);
  EXPECT_EQ(running.end, VLQ_BN_EC_SUCCESS) << "still running";
  ASSERT_HR(S_OK, sim->ReleaseHold());
  BntPoll ending;
  BntPollJob(m.get(), 0, -1, &ending);
  EXPECT_EQ(running.decreased + ending.decreased + running.out_of_range + ending.out_of_range, 0);
  // Once the hold is released the job may end before this poll reads a percentage, so -1 is
  // accepted besides 100. Any other value would mean that the progress had moved back.
  EXPECT_TRUE(ending.last == -1 || ending.last == 100) << ending.last;
  // The end is handed out one time: the poll that meets it gets JOB_DONE, and the two queries
  // after it find no job.
  EXPECT_EQ(ending.end, VLQ_BN_EC_JOB_DONE);
  EXPECT_EQ(ending.after, VLQ_BN_EC_NOT_IN_PROGRESS);
  EXPECT_EQ(ending.after_again, VLQ_BN_EC_NOT_IN_PROGRESS);
  EXPECT_EQ(m.release(), VLQ_BN_EC_SUCCESS);

  // The image file takes its name from the recorder's section in the list.
  const std::string iso = path("Recorder 1.iso");
  const std::string info = velktest::run_capture("isoinfo -d -i " + shell_quote(iso) + " 2>&1");
  EXPECT_NE(info.find("Joliet with UCS level"), std::string::npos) << info;
  const std::string out = path("out");
  xorriso(iso, "-osirrox on -extract / " + shell_quote(out));
  for (const std::string& src : {first, second}) {
    // A folder sits in the image's root under its last name. The part from the last slash on,
    // slash included, gives the copy's path, such as out/Backup 2026.
    const std::string copy = out + src.substr(src.rfind('/'));
    // For equal trees diff prints nothing and succeeds, so the output is exactly the echoed word.
    // A difference adds text and suppresses the echo.
    EXPECT_EQ(velktest::run_capture("diff -r " + shell_quote(src) + " " + shell_quote(copy) + " 2>&1 && echo same"),
              "same\n")
        << src;
  }
  EXPECT_TRUE(velktest::file_exists(out + "/Zweiter Ordner/leer")) << "the empty folder";

  const uint64_t image_blocks = velktest::read_file(iso).size() / 2048;
  VLQ_BN_DISC_INFO after;
  ASSERT_EQ(VelkBNGetDiscInfo(0, &after), VLQ_BN_EC_SUCCESS);
  EXPECT_EQ(after.dwBlank, 0);
  EXPECT_EQ(after.dwFreeSpaceMB, int32_t(((2295104 - image_blocks) * 2048) >> 20));
  // Both counts are rounded down: the fall is the image's MiB, or one more.
  const int32_t image_mib = int32_t((image_blocks * 2048) >> 20), fell = before.dwFreeSpaceMB - after.dwFreeSpaceMB;
  // With an image of 1000 blocks, 1.95 MiB is cut to 1, while the free space goes from 4482.6 to
  // 4480.7 MiB and so falls by 2 after the cut. With 512 blocks both numbers are 1.
  EXPECT_TRUE(fell == image_mib || fell == image_mib + 1) << fell << " for " << image_mib;
  velktest::run_capture("rm -rf " + shell_quote(out) + " " + shell_quote(iso));
}

TEST_F(BurnTest, FolderListBoundsAndErrors) {
  // Without xorriso only the look into the images is left out; the result codes are still checked.
  const bool tools = velktest::have_tool("xorriso");
  // Each successful write gets a recorder of its own, and the third one's disc must still be blank
  // after all the refused starts.
  write_list("[Recorder empty]\nMedia=DVD+R\n[Recorder bounded]\nMedia=DVD+R\n[Recorder errors]\nMedia=DVD+R\n");
  make_tree(path("A"), {{"a.txt", 10}});
  make_tree(path("B"), {{"b.txt", 10}});
  make_tree(path("x/same"), {{"1.txt", 1}});
  make_tree(path("y/same"), {{"2.txt", 2}});
  int32_t shortfall = -1;
  BntPoll poll;

  // An empty first entry writes an image of the root alone.
  const std::u16string empty(2, u'\0');
  // Both characters are zeros: the first is the empty entry that ends the list at once, yet the
  // list is accepted.
  ASSERT_EQ(BntWrite(0, empty.c_str(), 2, &shortfall, &poll), VLQ_BN_EC_SUCCESS);
  EXPECT_EQ(poll.end, VLQ_BN_EC_JOB_DONE);
  // Entries past the length are not used, even where the text goes on.
  const std::u16string both = folder_list({path("A"), path("B")});
  // The length covers A's path and its closing zero. B and the final empty entry lie beyond it, so
  // a list may end by its length alone.
  ASSERT_EQ(BntWrite(1, both.c_str(), int32_t(path("A").size() + 1), &shortfall, &poll), VLQ_BN_EC_SUCCESS);
  EXPECT_EQ(poll.end, VLQ_BN_EC_JOB_DONE);
  if (tools) {
    EXPECT_EQ(xorriso(path("Recorder empty.iso"), "-find /"), "'/'\n");
    EXPECT_EQ(xorriso(path("Recorder bounded.iso"), "-find /"), "'/'\n'/A'\n'/A/a.txt'\n");
  }

  // One bad entry fails the whole start, even after a good one. The last case collides because
  // both folders would enter the image's root as "same".
  const struct {
    std::vector<std::string> folders;
    int32_t code;
  } failures[] = {
      {{path("missing")}, VLQ_BN_EC_FILE_TREE_ERROR},
      {{path("A"), path("missing")}, VLQ_BN_EC_FILE_TREE_ERROR},
      {{path("x/same"), path("y/same")}, VLQ_BN_EC_FILE_TREE_ERROR},
  };
  for (const auto& f : failures) {
    const std::u16string list = folder_list(f.folders);
    EXPECT_EQ(BntWrite(2, list.c_str(), length_of(list), &shortfall, &poll), f.code) << f.folders.back();
    EXPECT_EQ(poll.end, VLQ_BN_EC_NOT_IN_PROGRESS) << "no job started";
  }
  VLQ_BN_DISC_INFO disc;
  ASSERT_EQ(VelkBNGetDiscInfo(2, &disc), VLQ_BN_EC_SUCCESS);
  EXPECT_EQ(disc.dwBlank, 1);

  Manager m(2);
  ASSERT_EQ(m.code(), VLQ_BN_EC_SUCCESS);
  const std::u16string a = folder_list({path("A")});
  // The last value is the smallest int32_t, written as a difference because 2147483648 does not
  // fit an int before the minus is applied.
  for (int32_t length : {0, -1, -2147483647 - 1})
    EXPECT_EQ(VelkBNStartBurning(m.get(), a.c_str(), length, &shortfall), VLQ_BN_EC_INVALID_PARAM) << length;
  // The length is a valid one here, so the refusal can only come from the null list; in the next
  // call it can only come from the null shortfall.
  EXPECT_EQ(VelkBNStartBurning(m.get(), nullptr, 4, &shortfall), VLQ_BN_EC_INVALID_PARAM);
  EXPECT_EQ(VelkBNStartBurning(m.get(), a.c_str(), length_of(a), nullptr), VLQ_BN_EC_INVALID_PARAM);
}

TEST_F(BurnTest, TooBigAnswersTheShortfallAndStartsNothing) {
  write_list("[Recorder 1]\nMedia=DVD+R\n");
  const std::string huge = path("huge");
  make_tree(huge, {{"small.txt", 100}});
  // Sparse: 5 GiB counted in full, a dot file left out, a link loop not
  // followed.
  FILE* f = fopen((huge + "/movie.bin").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // The cast comes before the shift because 5 << 30 overflows an int. Extending the empty file
  // gives it its full size without writing the data.
  ASSERT_EQ(::truncate((huge + "/movie.bin").c_str(), off_t(5) << 30), 0);
  f = fopen((huge + "/.cache").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  ASSERT_EQ(::truncate((huge + "/.cache").c_str(), off_t(100) << 20), 0);
  ASSERT_EQ(::symlink("..", (huge + "/up").c_str()), 0);

  Manager m(0);
  ASSERT_EQ(m.code(), VLQ_BN_EC_SUCCESS);
  const std::u16string list = folder_list({huge});
  int32_t shortfall = -1;
  EXPECT_EQ(VelkBNStartBurning(m.get(), list.c_str(), length_of(list), &shortfall), VLQ_BN_EC_IMAGE_TOO_BIG);
  // The 5 GiB file needs 5120 MiB and the 100 bytes vanish in the rounding, so 638 MiB are
  // missing. Counting the dot file would give 738.
  EXPECT_EQ(shortfall, 5120 - 4482);
  int32_t percent = -1;
  EXPECT_EQ(VelkBNGetBurningProgress(m.get(), &percent), VLQ_BN_EC_NOT_IN_PROGRESS);
  // A progress query that finds no job leaves the caller's percentage as it was.
  EXPECT_EQ(percent, -1);
  EXPECT_EQ(VelkBNStopBurning(m.get()), VLQ_BN_EC_NOT_IN_PROGRESS);
}

TEST_F(BurnTest, ErasingRunsFromZeroToDoneOrFails) {
  // put_FullErase fails, so the start shows whether full erase was asked.
  write_list("[Recorder rw]\nMedia=CD-RW\nState=appendable\nFail=put_FullErase:0xC0AA020D\n"
             "[Recorder once]\nMedia=DVD+R\n");
  Manager m(0);
  ASSERT_EQ(m.code(), VLQ_BN_EC_SUCCESS);
  int32_t percent = -1;
  // TIMEOUT is what 0xC0AA020D maps to, so this code shows that the failing setter was reached. No
  // job comes from such a start.
  EXPECT_EQ(VelkBNEraseDisc(m.get(), 1), VLQ_BN_EC_TIMEOUT) << "full erase asked";
  EXPECT_EQ(VelkBNGetDiscEraseProgress(m.get(), &percent), VLQ_BN_EC_NOT_IN_PROGRESS);
  CComPtr<IVelkDiscSimulation> sim = simulation(0);
  // These flags start an erase although the full-erase setter would fail, so of the values tried
  // only 1 asks for a full erase.
  for (int32_t flag : {2, -1, 0}) {
    ASSERT_HR(S_OK, sim->SetHold(VELK_DISC_HOLD_ERASE, 100));
    ASSERT_EQ(VelkBNEraseDisc(m.get(), flag), VLQ_BN_EC_SUCCESS) << flag;
    percent = -1;
    EXPECT_EQ(VelkBNGetDiscEraseProgress(m.get(), &percent), VLQ_BN_EC_SUCCESS) << "running once started";
    BntPoll running, ending;
    BntPollJob(m.get(), 1, 100, &running);
    EXPECT_EQ(running.last, 100);
    ASSERT_HR(S_OK, sim->ReleaseHold());
    BntPollJob(m.get(), 1, -1, &ending);
    EXPECT_EQ(running.decreased + ending.decreased + running.out_of_range + ending.out_of_range, 0);
    EXPECT_EQ(ending.end, VLQ_BN_EC_JOB_DONE);
    EXPECT_EQ(ending.after, VLQ_BN_EC_NOT_IN_PROGRESS);
    EXPECT_EQ(ending.after_again, VLQ_BN_EC_NOT_IN_PROGRESS);
  }
  VLQ_BN_DISC_INFO disc;
  ASSERT_EQ(VelkBNGetDiscInfo(0, &disc), VLQ_BN_EC_SUCCESS);
  // The disc was listed as appendable, so the blank state comes from the erases.
  EXPECT_EQ(disc.dwBlank, 1);

  Manager once(1);
  ASSERT_EQ(once.code(), VLQ_BN_EC_SUCCESS);
  // The start succeeds even for a disc that cannot be erased; the failure reaches the caller
  // through the poll, as the job's end.
  ASSERT_EQ(VelkBNEraseDisc(once.get(), 0), VLQ_BN_EC_SUCCESS);
  BntPoll poll;
  BntPollJob(once.get(), 1, -1, &poll);
  EXPECT_EQ(poll.end, VLQ_BN_EC_JOB_FAILED) << "a DVD+R cannot be erased";
  EXPECT_EQ(poll.after, VLQ_BN_EC_NOT_IN_PROGRESS);
}

TEST_F(BurnTest, HeldJobsRefuseOtherCallsAndStop) {
  write_list("[Recorder 1]\nMedia=DVD+RW\n");
  make_tree(path("src"), {{"big.bin", 4 << 20}, {"small.txt", 10}});
  Manager m(0);
  ASSERT_EQ(m.code(), VLQ_BN_EC_SUCCESS);
  EXPECT_EQ(VelkBNStopBurning(m.get()), VLQ_BN_EC_NOT_IN_PROGRESS) << "no write";
  CComPtr<IVelkDiscSimulation> sim = simulation(0);
  const std::u16string list = folder_list({path("src")});
  int32_t shortfall = 0, percent = -1;

  ASSERT_HR(S_OK, sim->SetHold(VELK_DISC_HOLD_WRITE, 50));
  ASSERT_EQ(VelkBNStartBurning(m.get(), list.c_str(), length_of(list), &shortfall), VLQ_BN_EC_SUCCESS);
  EXPECT_EQ(VelkBNGetBurningProgress(m.get(), &percent), VLQ_BN_EC_SUCCESS) << "running once started";
  // The worker reaches the hold in its own time. Waiting for it makes sure that the refusals below
  // meet a write that is halfway through.
  ASSERT_HR(S_OK, sim->WaitForHold(600000));
  EXPECT_EQ(VelkBNEjectDisc(m.get(), 1), VLQ_BN_EC_BUSY);
  EXPECT_EQ(VelkBNEjectDisc(m.get(), 0), VLQ_BN_EC_BUSY);
  EXPECT_EQ(VelkBNEraseDisc(m.get(), 0), VLQ_BN_EC_BUSY);
  shortfall = 77;
  EXPECT_EQ(VelkBNStartBurning(m.get(), list.c_str(), length_of(list), &shortfall), VLQ_BN_EC_BUSY);
  EXPECT_EQ(shortfall, 77) << "a refused start touches nothing";
  // No ReleaseHold follows: stopping is enough to free the held worker. A stopped write then ends
  // as JOB_FAILED, not as JOB_DONE.
  EXPECT_EQ(VelkBNStopBurning(m.get()), VLQ_BN_EC_SUCCESS);
  BntPoll poll;
  BntPollJob(m.get(), 0, -1, &poll);
  EXPECT_EQ(poll.end, VLQ_BN_EC_JOB_FAILED);
  EXPECT_EQ(poll.after, VLQ_BN_EC_NOT_IN_PROGRESS);
  EXPECT_EQ(VelkBNStopBurning(m.get()), VLQ_BN_EC_NOT_IN_PROGRESS);

  // A held erase refuses a write and eject the same way.
  ASSERT_HR(S_OK, sim->SetHold(VELK_DISC_HOLD_ERASE, 50));
  ASSERT_EQ(VelkBNEraseDisc(m.get(), 0), VLQ_BN_EC_SUCCESS);
  ASSERT_HR(S_OK, sim->WaitForHold(600000));
  EXPECT_EQ(VelkBNEjectDisc(m.get(), 1), VLQ_BN_EC_BUSY);
  EXPECT_EQ(VelkBNStartBurning(m.get(), list.c_str(), length_of(list), &shortfall), VLQ_BN_EC_BUSY);
  EXPECT_EQ(VelkBNEraseDisc(m.get(), 0), VLQ_BN_EC_BUSY);
  // Stopping applies to writes alone, so a running erase is not cancelled by it and goes on to
  // JOB_DONE below.
  EXPECT_EQ(VelkBNStopBurning(m.get()), VLQ_BN_EC_NOT_IN_PROGRESS) << "no write runs";
  ASSERT_HR(S_OK, sim->ReleaseHold());
  BntPollJob(m.get(), 1, -1, &poll);
  EXPECT_EQ(poll.end, VLQ_BN_EC_JOB_DONE);

  // A flag of 1 opens the tray and 0 closes it. The simulation records the tray in the list's
  // text, which is where the effect is read.
  EXPECT_EQ(VelkBNEjectDisc(m.get(), 1), VLQ_BN_EC_SUCCESS);
  EXPECT_NE(list_text().find("Tray=open"), std::string::npos);
  EXPECT_EQ(VelkBNEjectDisc(m.get(), 0), VLQ_BN_EC_SUCCESS);
  EXPECT_EQ(list_text().find("Tray=open"), std::string::npos);
}

TEST_F(BurnTest, ReleaseDuringAJobWaitsForItsWorker) {
  write_list("[Recorder 1]\nMedia=DVD+RW\n");
  make_tree(path("src"), {{"big.bin", 4 << 20}});
  const std::u16string list = folder_list({path("src")});
  CComPtr<IVelkDiscSimulation> sim = simulation(0);
  int32_t shortfall = 0;
  {
    // The held write is cancelled.
    Manager m(0);
    ASSERT_EQ(m.code(), VLQ_BN_EC_SUCCESS);
    ASSERT_HR(S_OK, sim->SetHold(VELK_DISC_HOLD_WRITE, 50));
    ASSERT_EQ(VelkBNStartBurning(m.get(), list.c_str(), length_of(list), &shortfall), VLQ_BN_EC_SUCCESS);
    ASSERT_HR(S_OK, sim->WaitForHold(600000));
    // The hold is still set, so this call can return only because releasing the manager cancels
    // the write and does not wait for it to finish.
    EXPECT_EQ(m.release(), VLQ_BN_EC_SUCCESS);
  }
  VLQ_BN_DISC_INFO disc;
  ASSERT_EQ(VelkBNGetDiscInfo(0, &disc), VLQ_BN_EC_SUCCESS);
  EXPECT_EQ(disc.dwBlank, 1) << "the cancelled write left no session";
  {
    // A held erase is waited for; a write just started is cancelled.
    Manager m(0);
    ASSERT_EQ(m.code(), VLQ_BN_EC_SUCCESS);
    ASSERT_HR(S_OK, sim->SetHold(VELK_DISC_HOLD_ERASE, 50));
    ASSERT_EQ(VelkBNEraseDisc(m.get(), 0), VLQ_BN_EC_SUCCESS);
    ASSERT_HR(S_OK, sim->WaitForHold(600000));
    int32_t released = -100;
    // The release waits for the held erase, so on the test's own thread it would block before
    // ReleaseHold could be reached. The new thread joins the library by itself first, and its
    // result is read only after the join.
    std::thread releaser([&] {
      VelkBNInitialize();
      released = m.release();
      VelkBNUninitialize();
    });
    ASSERT_HR(S_OK, sim->ReleaseHold());
    releaser.join();
    EXPECT_EQ(released, VLQ_BN_EC_SUCCESS);
  }
  {
    Manager m(0);
    ASSERT_EQ(m.code(), VLQ_BN_EC_SUCCESS);
    // No hold is set here, so the release meets the write wherever its worker happens to be.
    ASSERT_EQ(VelkBNStartBurning(m.get(), list.c_str(), length_of(list), &shortfall), VLQ_BN_EC_SUCCESS);
    EXPECT_EQ(m.release(), VLQ_BN_EC_SUCCESS);
  }
  BntPoll poll;
  // A complete write on the same index shows that neither the index nor the disc stayed taken
  // after the three early releases.
  EXPECT_EQ(BntWrite(0, list.c_str(), length_of(list), &shortfall, &poll), VLQ_BN_EC_SUCCESS);
  EXPECT_EQ(poll.end, VLQ_BN_EC_JOB_DONE) << "the recorder is free again";
}

// Every listed HRESULT and its neighbours, failing get_VendorId.
TEST_F(BurnTest, ResultsMapByExactValue) {
  const struct {
    uint32_t hr;
    int32_t code;
  } table[] = {
      {0xC0AA0401u, -4}, {0x80004003u, -5}, {0x80070057u, -5}, {0xC0AAB101u, -5}, {0x8007000Eu, -6},
      {0xC0AA020Du, -7}, {0xC0AA0206u, -8}, {0xC0AA0207u, -8}, {0xC0AA0210u, -8}, {0xC0AA0400u, -8},
      {0xC0AA0204u, -9}, {0xC0AA0202u, -10}, {0xC0AA0203u, -12}, {0xC0AAB120u, -13}, {0xC0AAB121u, -13},
      {0xC0AAB110u, -14}, {0xC0AAB112u, -14}, {0xC0AAB11Au, -14}, {0xC0AAB130u, -14}, {0xC0AA0407u, -15},
      {0xC0AA0909u, -16},
  };
  // Neighbours are looked up as well, since some listed values are adjacent: 0xC0AA0203 expects
  // -12, while the values on either side of it expect -10 and -9. A value that is not in the table
  // expects the unknown error.
  auto expected = [&](uint32_t hr) {
    for (const auto& t : table)
      if (t.hr == hr) return t.code;
    return int32_t(VLQ_BN_EC_UNKNOWN_ERROR);
  };
  for (const auto& t : table) {
    for (uint32_t hr : {t.hr - 1, t.hr, t.hr + 1}) {
      char text[96];
      snprintf(text, sizeof text, "[Recorder 1]\nMedia=DVD+R\nFail=get_VendorId:0x%08X\n", hr);
      // A new list for each value also shows that a query works from the list as it is now;
      // nothing is initialized again in between.
      write_list(text);
      VLQ_BN_RECORDER_INFO info;
      EXPECT_EQ(VelkBNGetRecorderInfo(0, &info), expected(hr)) << std::hex << hr;
    }
  }
  // The same mapping at the other exports.
  write_list("[Master]\nFail=get_Count:0x8007000E\n");
  int32_t count = 0;
  EXPECT_EQ(VelkBNGetRecorderCount(&count), VLQ_BN_EC_OUTOFMEMORY);
  // The first recorder is refused when its manager is created. The second one's upside-down disc
  // is reported by the disc query, yet a manager can still be made for it.
  write_list("[Recorder 1]\nMedia=DVD+R\nDataWriter=0\n[Recorder 2]\nUpsideDown=1\nMedia=DVD+R\n"
             "Fail=EjectMedia:0xC0AA020D\n");
  VLQ_BN_HANDLE h = nullptr;
  EXPECT_EQ(VelkBNCreateRecorderManager(0, &h), VLQ_BN_EC_RECORDER_NOT_SUPPORTED);
  EXPECT_EQ(h, nullptr);
  VLQ_BN_DISC_INFO disc;
  EXPECT_EQ(VelkBNGetDiscInfo(1, &disc), VLQ_BN_EC_MEDIA_UPSIDE_DOWN);
  Manager m(1);
  ASSERT_EQ(m.code(), VLQ_BN_EC_SUCCESS);
  // The eject's own failure passes through the same mapping: 0xC0AA020D gives TIMEOUT, as it did
  // for the erase.
  EXPECT_EQ(VelkBNEjectDisc(m.get(), 1), VLQ_BN_EC_TIMEOUT);
}

TEST_F(BurnTest, HandlesAreKnownOnlyWhileTheLibraryHoldsThem) {
  write_list("[Recorder 1]\nMedia=DVD+R\n[Recorder 2]\nMedia=CD-RW\n");
  VLQ_BN_HANDLE h = nullptr, other = nullptr;
  ASSERT_EQ(VelkBNCreateRecorderManager(0, &h), VLQ_BN_EC_SUCCESS);
  EXPECT_EQ(VelkBNCreateRecorderManager(0, &other), VLQ_BN_EC_BUSY);
  EXPECT_EQ(other, nullptr);
  // Index 1 is free, so this BUSY answers the null pointer. The other exports above answer a null
  // pointer with INVALID_PARAM.
  EXPECT_EQ(VelkBNCreateRecorderManager(1, nullptr), VLQ_BN_EC_BUSY);
  EXPECT_EQ(VelkBNCreateRecorderManager(32, &other), VLQ_BN_EC_INVALID_PARAM);
  EXPECT_EQ(VelkBNCreateRecorderManager(0xFFFFFFFFu, &other), VLQ_BN_EC_INVALID_PARAM);
  EXPECT_EQ(VelkBNCreateRecorderManager(2, &other), VLQ_BN_EC_INVALID_PARAM) << "past the list";

  // Forged: a stack record of the same shape, odd and round values, and a
  // value inside a live record.
  struct {
    uint32_t index;
    void* manager;
  } fake = {0, &fake};
  // Reading through a value like 0x1000 would crash, so a handle has to be matched against the
  // known ones before it is used. The last value points into the live record and shows that only
  // the exact handle matches.
  for (VLQ_BN_HANDLE bad : {VLQ_BN_HANDLE(nullptr), VLQ_BN_HANDLE(&fake), VLQ_BN_HANDLE(uintptr_t(0x1000)),
                            VLQ_BN_HANDLE(uintptr_t(-1)), VLQ_BN_HANDLE(static_cast<char*>(h) + 1)})
    EXPECT_EQ(BntEveryExport(bad), VLQ_BN_EC_INVALID_PARAM) << bad;

  ASSERT_EQ(VelkBNReleaseRecorderManager(h), VLQ_BN_EC_SUCCESS);
  EXPECT_EQ(BntEveryExport(h), VLQ_BN_EC_INVALID_PARAM) << "stale";
  ASSERT_EQ(VelkBNCreateRecorderManager(0, &other), VLQ_BN_EC_SUCCESS) << "the index is free again";
  // If the new record had the old one's address, the stale handle would name the new manager and
  // the next check could not hold.
  EXPECT_NE(other, h) << "a new record";
  EXPECT_EQ(BntEveryExport(h), VLQ_BN_EC_INVALID_PARAM) << "still stale";
  EXPECT_EQ(VelkBNReleaseRecorderManager(other), VLQ_BN_EC_SUCCESS);

  HRESULT first = E_FAIL, second = E_FAIL;
  // The count of Initialize calls is kept per thread and the fixture has already joined this one,
  // so a first S_OK needs a new thread. Each of the two calls is paired with its own Uninitialize.
  std::thread fresh([&] {
    first = VelkBNInitialize();
    second = VelkBNInitialize();
    VelkBNUninitialize();
    VelkBNUninitialize();
  });
  fresh.join();
  EXPECT_HR(S_OK, first);
  EXPECT_HR(S_FALSE, second);
}

}  // namespace
}  // namespace bntest
