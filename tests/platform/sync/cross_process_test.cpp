// Named mutexes, named mappings and shared sections seen from two
// processes.
#include <dirent.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "core/root.h"
#include "shared_counter.h"
#include "testing.h"
#include "velk_shared.h"
#include "win32/shared_segment.h"
#include "windows.h"

namespace {

// Large enough for every section size used.
const char kImage[65536] = "initial";

// Ends each test by checking that its root has nothing left in /dev/shm, so a test body has to
// close its handles, detach its sections and end its children. The body's locals are gone by then,
// so the ChildProcess destructors have already waited.
class CrossProcessTest : public velktest::RootTest {
 protected:
  // Shared-memory objects of this test's root still in /dev/shm.
  static std::vector<std::string> leftovers() {
    char prefix[64];
    // The hash is padded to 16 hex digits, and the closing dot keeps the match to one whole hash.
    snprintf(prefix, sizeof prefix, "velk.%016llx.",
             (unsigned long long)velk::SharedSegment::hash(velk::runtime_root()));
    std::vector<std::string> found;
    if (DIR* d = opendir("/dev/shm")) {
      while (dirent* e = readdir(d))
        if (strncmp(e->d_name, prefix, strlen(prefix)) == 0) found.push_back(e->d_name);
      closedir(d);
    }
    return found;
  }

  void TearDown() override { EXPECT_TRUE(leftovers().empty()); }
};

std::string wait_code(DWORD code) { return std::to_string(code); }

TEST_F(CrossProcessTest, NamedMutexExcludesAnotherProcess) {
  HANDLE m = CreateMutexW(nullptr, FALSE, u"velk-test-mutex");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  void* section = VelkSharedSectionAttach("velk-test-counter", nullptr, 4096);
  ASSERT_NE(section, nullptr);
  {
    ChildProcess child;
    ASSERT_TRUE(child.running());
    EXPECT_EQ(child.call("mutex velk-test-mutex"), "ok " + std::to_string(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(child.call("attach velk-test-counter 4096"), "ok");

    // Held here: the child cannot have it, also not recursively from here.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    // The owner's second wait succeeds at once and brings the count to two. The child is therefore
    // still shut out after the first release, and a third release fails with ERROR_NOT_OWNER.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_EQ(child.call("take 0"), wait_code(WAIT_TIMEOUT));
    EXPECT_EQ(child.call("give"), "0 " + std::to_string(ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(child.call("take 0"), wait_code(WAIT_TIMEOUT));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));

    // Both processes add to one counter under the mutex.
    constexpr int kRounds = 300;
    std::string reply;
    // call() blocks until the child answers, so it runs in its own thread while this one adds;
    // otherwise the two processes would take turns instead of competing. reply is read after the
    // join.
    std::thread talk([&] { reply = child.call("contend " + std::to_string(kRounds)); });
    int added = 0;
    while (added < kRounds && add_one_under(m, section)) ++added;
    talk.join();
    EXPECT_EQ(added, kRounds);
    EXPECT_EQ(reply, "done");
    int total;
    memcpy(&total, section, sizeof total);
    // 300 from here and 300 from the child make 600, given a section that starts at zero; an
    // update lost between the processes would leave less.
    EXPECT_EQ(total, 2 * kRounds);
  }
  VelkSharedSectionDetach(section);
  CloseHandle(m);
}

TEST_F(CrossProcessTest, KilledHolderLeavesTheMutexAbandoned) {
  ChildProcess holder;
  ASSERT_EQ(holder.call("mutex velk-test-abandon"), "ok 0");
  ASSERT_EQ(holder.call("take 0"), wait_code(WAIT_OBJECT_0));
  HANDLE m = CreateMutexW(nullptr, TRUE, u"velk-test-abandon");  // exists: no initial ownership
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  // A thread that owned the mutex could wait on it again at once, so the timeout shows that the
  // TRUE above gave no ownership.
  EXPECT_EQ(WaitForSingleObject(m, 10), DWORD(WAIT_TIMEOUT));

  // A wait mixing in-process objects with the shared mutex.
  HANDLE set = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE unset = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE all[] = {set, m};
  EXPECT_EQ(WaitForMultipleObjects(2, all, TRUE, 20), DWORD(WAIT_TIMEOUT));

  // SIGKILL leaves the child no chance to release the mutex, and kill_now() returns after reaping
  // it, so the holder is gone before the next wait.
  holder.kill_now();
  HANDLE any[] = {unset, m};
  // unset stays unsignalled, so m at index 1 has to end the wait; the abandoned code still hands
  // over ownership.
  EXPECT_EQ(WaitForMultipleObjects(2, any, FALSE, 5000), WAIT_ABANDONED_0 + 1);
  // This process owns it now.
  ChildProcess other;
  EXPECT_EQ(other.call("mutex velk-test-abandon"), "ok " + std::to_string(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(other.call("take 0"), wait_code(WAIT_TIMEOUT));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(other.call("take 0"), wait_code(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForMultipleObjects(2, all, TRUE, 10), DWORD(WAIT_TIMEOUT));
  EXPECT_EQ(other.call("give"), "1 0");
  // An ordinary result this time: the abandoned state was reported once, and other released the
  // mutex properly.
  EXPECT_EQ(WaitForMultipleObjects(2, all, TRUE, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));
  for (HANDLE h : {m, set, unset}) CloseHandle(h);
}

TEST_F(CrossProcessTest, CreatorOfANamedMutexCanOwnItAtOnce) {
  HANDLE m = CreateMutexA(nullptr, TRUE, "velk-test-owned");
  ASSERT_NE(m, nullptr);
  ChildProcess child;
  EXPECT_EQ(child.call("mutex velk-test-owned"), "ok " + std::to_string(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(child.call("take 0"), wait_code(WAIT_TIMEOUT));
  HANDLE opened = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"velk-test-owned");
  ASSERT_NE(opened, nullptr);
  // Ownership belongs to the thread, not to the handle, so what was taken through m can be
  // released through opened.
  EXPECT_TRUE(ReleaseMutex(opened));  // the same mutex
  EXPECT_EQ(child.call("take 0"), wait_code(WAIT_OBJECT_0));
  EXPECT_EQ(child.call("give"), "1 0");
  CloseHandle(opened);
  CloseHandle(m);
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"velk-test-missing"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(CrossProcessTest, SharedSectionIsSharedAndStartsOverWhenNobodyHasIt) {
  char* mine = static_cast<char*>(VelkSharedSectionAttach("velk-test-section", kImage, 8192));
  ASSERT_NE(mine, nullptr);
  EXPECT_STREQ(mine, "initial");
  EXPECT_EQ(VelkSharedSectionAttach("velk-test-section", kImage, 8192), mine);  // counted twice now
  // The size has to match the existing section. The refused attach adds no count: the two detaches
  // below are enough to let go of it here.
  EXPECT_EQ(VelkSharedSectionAttach("velk-test-section", kImage, 4096), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  {
    ChildProcess child;
    EXPECT_EQ(child.call("attach velk-test-section 8192"), "ok");
    EXPECT_EQ(child.call("read"), "initial");
    EXPECT_EQ(child.call("write from the child"), "ok");
    EXPECT_STREQ(mine, "from the child");
    strcpy(mine, "from the parent");
    EXPECT_EQ(child.call("read"), "from the parent");

    VelkSharedSectionDetach(mine);
    VelkSharedSectionDetach(mine);
    EXPECT_EQ(child.call("read"), "from the parent");  // the child still has it
    // The child kept the section alive, so this attach finds its contents and kImage is not copied
    // in again.
    mine = static_cast<char*>(VelkSharedSectionAttach("velk-test-section", kImage, 8192));
    ASSERT_NE(mine, nullptr);
    EXPECT_STREQ(mine, "from the parent");
    VelkSharedSectionDetach(mine);
    EXPECT_EQ(child.call("detach"), "ok");
  }
  mine = static_cast<char*>(VelkSharedSectionAttach("velk-test-section", kImage, 8192));
  ASSERT_NE(mine, nullptr);
  EXPECT_STREQ(mine, "initial");
  VelkSharedSectionDetach(mine);

  // A process that dies without detaching does not keep the contents.
  {
    ChildProcess child;
    EXPECT_EQ(child.call("attach velk-test-section 8192"), "ok");
    EXPECT_EQ(child.call("write left behind"), "ok");
    child.kill_now();
  }
  // The killed child was the last to have the section, so its text is gone although it never
  // detached.
  mine = static_cast<char*>(VelkSharedSectionAttach("velk-test-section", kImage, 8192));
  ASSERT_NE(mine, nullptr);
  EXPECT_STREQ(mine, "initial");
  VelkSharedSectionDetach(mine);

  EXPECT_EQ(VelkSharedSectionAttach("", kImage, 10), nullptr);
  EXPECT_EQ(VelkSharedSectionAttach("x", kImage, 0), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  VelkSharedSectionDetach(nullptr);  // ignored
}

TEST_F(CrossProcessTest, ProcessExitingWithObjectsOpenLeavesNothingBehind) {
  {
    ChildProcess child;
    EXPECT_EQ(child.call("mutex velk-test-left"), "ok 0");
    EXPECT_EQ(child.call("take 0"), wait_code(WAIT_OBJECT_0));
    EXPECT_EQ(child.call("map velk-test-left-map 4096"), "ok 0");
    EXPECT_EQ(child.call("attach velk-test-left-section 4096"), "ok");
    // One entry each for the mutex, the mapping and the section.
    EXPECT_EQ(leftovers().size(), 3u);
    // The answer is not checked; the destructor at the end of the scope waits for the exit, so the
    // check after it sees the final state.
    child.call("quit");
  }
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(CrossProcessTest, NamedMappingIsSeenByAnotherProcess) {
  // INVALID_HANDLE_VALUE asks for memory without a file of its own behind it; 0 and 65536 are the
  // high and low halves of the size.
  HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, u"velk-test-shm");
  ASSERT_NE(m, nullptr);
  char* p = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(p, nullptr);
  strcpy(p, "hello");
  {
    ChildProcess opener;
    EXPECT_EQ(opener.call("openmap velk-test-shm"), "ok");
    EXPECT_EQ(opener.call("read"), "hello");
    EXPECT_EQ(opener.call("write reply"), "ok");
    EXPECT_STREQ(p, "reply");
    ChildProcess creator;
    // Creating under a name in use opens the existing mapping, and the read shows that its
    // contents are kept.
    EXPECT_EQ(creator.call("map velk-test-shm 65536"), "ok " + std::to_string(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(creator.call("read"), "reply");
  }
  UnmapViewOfFile(p);
  CloseHandle(m);
  // Both children are gone and the view and handle are closed, so nothing keeps the name alive.
  ChildProcess late;
  EXPECT_EQ(late.call("openmap velk-test-shm"), "fail " + std::to_string(ERROR_FILE_NOT_FOUND));
}

}  // namespace
