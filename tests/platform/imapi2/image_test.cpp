// The file-system image: AddTree's rules, the size limit, and images that
// xorriso and isoinfo read back as written.
#include <cstring>
#include <thread>

#include "disc_fixture.h"
#include "oleauto.h"

// After the platform headers: <fcntl.h> defines LOCK_WRITE.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace disctest {
namespace {

// The image is created with no recorder behind it, so tests that use it see only the tree rules
// and not a medium's limits. The smart pointer owns the one reference, and callers need no
// release.
CComPtr<IFileSystemImage> new_image() {
  CComPtr<IFileSystemImage> image;
  EXPECT_HR(S_OK, CoCreateInstance(CLSID_MsftFileSystemImage, nullptr, kContext, IID_IFileSystemImage,
                                   reinterpret_cast<void**>(&image)));
  return image;
}

// Passes the base flag on as given, so a test can try values other than VARIANT_TRUE. A failure to
// get the root comes back before the string is made; after that the string is freed whatever
// AddTree answers, and AddTree's own result is returned.
HRESULT add_tree(IFileSystemImage* image, const std::string& folder, VARIANT_BOOL base) {
  CComPtr<IFsiDirectoryItem> root;
  HRESULT hr = image->get_Root(&root);
  if (FAILED(hr)) return hr;
  BSTR src = bstr(wide(folder));
  hr = root->AddTree(src, base);
  SysFreeString(src);
  return hr;
}

// The count starts at -1, which no real root gives, so a count that was never filled in cannot
// pass for an empty root.
LONG root_count(IFileSystemImage* image) {
  CComPtr<IFsiDirectoryItem> root;
  image->get_Root(&root);
  LONG n = -1;
  root->get_Count(&n);
  return n;
}

// Reads `blocks` blocks from the start of the image stream.
std::vector<uint8_t> read_blocks(IFileSystemImageResult* result, uint32_t blocks) {
  CComPtr<IStream> stream;
  EXPECT_HR(S_OK, result->get_ImageStream(&stream));
  // Widened before the multiplication: 2097152 blocks of 2048 bytes are 2^32 bytes, which would
  // wrap to 0 in 32 bits.
  std::vector<uint8_t> out(size_t(blocks) * 2048);
  ULONG got = 0;
  if (stream) {
    EXPECT_HR(S_OK, stream->Read(out.data(), ULONG(out.size()), &got));
  }
  // Cut to what the stream really gave, so callers find a short read by comparing sizes. Without a
  // stream the result is empty.
  out.resize(got);
  return out;
}

// Each byte is widened before its shift, because a plain uint8_t becomes a signed int and a high
// top byte shifted by 24 would not fit. Bytes 10 08 00 00 (hex) give 0x0810, which is 2064.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// All calls work on one image and the refused ones come first. A count of 1 after the first good
// AddTree therefore also shows that the refused calls left nothing behind.
TEST_F(DiscTest, AddTreeTakesFoldersAndRegularFilesOnly) {
  write_list("[Recorder 1]\nMedia=DVD+R\n");
  // Two folders with the same last name but different files: the later clash is about the folder's
  // name alone, and z.jpg must not be merged into the first.
  make_tree(path("a/photos"), {{"x.jpg", 100}, {"sub/y.jpg", 200}});
  make_tree(path("b/photos"), {{"z.jpg", 100}});
  make_tree(path("loop"), {{"file.txt", 10}});
  // The link leads to the folder that holds loop, so a walk that followed it would come back to
  // loop again and again.
  ASSERT_EQ(::symlink("..", path("loop/up").c_str()), 0);
  ASSERT_EQ(::symlink("file.txt", path("loop/alias").c_str()), 0);
  // Opening a FIFO for reading waits for a writer, and there is none here, so an AddTree that
  // tried to read it would hang.
  ASSERT_EQ(::mkfifo(path("loop/pipe").c_str(), 0644), 0);

  CComPtr<IFileSystemImage> image = new_image();
  EXPECT_HR(IMAPI_E_DIR_NOT_FOUND, add_tree(image, path("missing"), 1));
  EXPECT_HR(IMAPI_E_DIR_NOT_FOUND, add_tree(image, path("loop/file.txt"), 1)) << "a file is no folder";
  EXPECT_HR(IMAPI_E_DIR_NOT_FOUND, add_tree(image, path("loop/up"), 1)) << "a link is not followed";
  EXPECT_HR(IMAPI_E_INVALID_PATH, add_tree(image, "", 1));
  {
    CComPtr<IFsiDirectoryItem> root;
    ASSERT_HR(S_OK, image->get_Root(&root));
    // Called on the root directly, because add_tree makes a string from its argument and cannot
    // pass a null one.
    EXPECT_HR(IMAPI_E_INVALID_PARAM, root->AddTree(nullptr, 1));
  }
  // The base folder is included for any non-zero flag (the library passes 1).
  EXPECT_HR(S_OK, add_tree(image, path("a/photos"), 1));
  // VARIANT_TRUE is -1, so this also covers a second non-zero flag. The count below stays at 1, as
  // a refused folder adds nothing.
  EXPECT_HR(IMAPI_E_DUP_NAME, add_tree(image, path("b/photos"), VARIANT_TRUE));
  EXPECT_EQ(root_count(image), 1);
  // Without the base folder the items land in the root; the link loop and
  // the FIFO are left out and nothing hangs.
  EXPECT_HR(S_OK, add_tree(image, path("loop"), 0));
  EXPECT_EQ(root_count(image), 2) << "photos and file.txt";
  // With no base folder the clash is between the children: file.txt is already in the root from
  // the call before.
  EXPECT_HR(IMAPI_E_DUP_NAME, add_tree(image, path("loop"), 0));
  EXPECT_EQ(root_count(image), 2);

  CComPtr<IFileSystemImageResult> result;
  ASSERT_HR(S_OK, image->CreateResultImage(&result));
  LONG blocks = 0;
  EXPECT_HR(S_OK, result->get_TotalBlocks(&blocks));
  const std::vector<uint8_t> bytes = read_blocks(result, uint32_t(blocks));
  EXPECT_EQ(bytes.size(), size_t(blocks) * 2048);
  if (velktest::have_tool("xorriso")) {
    velktest::write_file(path("t.iso"), std::string(bytes.begin(), bytes.end()));
    // The Joliet tree keeps names in their own case, which the searches below need. xorriso prints
    // each path in single quotes, so a search with both quotes matches a whole path and not a part
    // of one.
    const std::string listing =
        velktest::run_capture("xorriso -abort_on NEVER -joliet on -indev " + shell_quote(path("t.iso")) +
                              " -find / 2>/dev/null");
    EXPECT_NE(listing.find("'/photos/sub/y.jpg'"), std::string::npos) << listing;
    EXPECT_NE(listing.find("'/file.txt'"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("pipe"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("alias"), std::string::npos) << listing;
    ::unlink(path("t.iso").c_str());
  }
}

TEST_F(DiscTest, SizeLimitIsFoundWithoutReadingData) {
  write_list("[Recorder dvd]\nMedia=DVD+R\n[Recorder bd]\nMedia=BD-R\n");
  ASSERT_EQ(::mkdir(path("big").c_str(), 0755), 0);
  const std::string file = path("big/five.bin");
  {
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Sets the length without writing data, so the file is sparse. 5 GiB are 2621440 blocks of
    // 2048 bytes, more than the 2295104 of a DVD+R.
    ASSERT_EQ(::ftruncate(fd, off_t(5) << 30), 0);
    ::close(fd);
  }
  // An access time before the change time: any read would move it.
  const timespec times[2] = {{1000000, 0}, {0, UTIME_OMIT}};
  // UTIME_OMIT leaves the modification time alone. Setting the access time moves the change time
  // to now, which gives the order the check needs.
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  CComPtr<IDiscRecorder2> dvd = open_recorder(0);
  HRESULT hr = S_OK;
  // The result is taken through the last argument because this call is meant to fail; the image is
  // still returned, so its root can be counted.
  CComPtr<IFileSystemImage> image = image_of(dvd, path("big"), &hr);
  EXPECT_HR(IMAPI_E_IMAGE_SIZE_LIMIT, hr);
  EXPECT_EQ(root_count(image), 0) << "nothing is added past the limit";
  // The word struct is needed, since stat is also the name of a function.
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000) << "the file was read";

  // On a BD-R it fits, as a file of several extents.
  CComPtr<IDiscRecorder2> bd = open_recorder(1);
  CComPtr<IFileSystemImage> fits = image_of(bd, path("big"));
  CComPtr<IFileSystemImageResult> result;
  ASSERT_HR(S_OK, fits->CreateResultImage(&result));
  LONG blocks = 0;
  EXPECT_HR(S_OK, result->get_TotalBlocks(&blocks));
  // Strictly more than 2621440 blocks, because descriptors and directories take room beside the
  // data. The 64-bit type is needed: 5 << 30 does not fit in 32 bits.
  EXPECT_GT(int64_t(blocks), (int64_t(5) << 30) / 2048);
  // The directory records come before the data: the root's records name
  // the folder, the folder's name the file once per extent.
  const std::vector<uint8_t> head = read_blocks(result, 64);
  ASSERT_EQ(head.size(), 64u * 2048);
  // ISO 9660 leaves blocks 0 to 15 to the system and puts the first volume descriptor at block 16.
  // Its byte 0 is the type, and the identifier follows from byte 1.
  const uint8_t* pvd = head.data() + 16 * 2048;
  ASSERT_EQ(std::memcmp(pvd + 1, "CD001", 5), 0);
  // Walks the one directory block at the given address and returns pointers into head, which must
  // stay alive and unchanged while they are used. An address outside the 64 blocks read gives an
  // empty list, so the checks fail and nothing is read past the buffer.
  auto records = [&](uint32_t lba) {
    std::vector<const uint8_t*> out;
    if (lba >= 64) return out;
    for (size_t at = 0; at < 2048;) {
      const uint8_t* r = head.data() + size_t(lba) * 2048 + at;
      // A zero length marks the end of the records in a block. Without this stop the position
      // would never advance and the loop would not end.
      if (r[0] == 0) break;
      out.push_back(r);
      at += r[0];
    }
    return out;
  };
  // The descriptor holds a copy of the root's directory record at byte 156. In any directory
  // record the extent's block address starts at byte 2, low byte first.
  const uint8_t* root = pvd + 156;
  uint32_t big_lba = 0;
  // Byte 32 is the length of the name and the name starts at byte 33. Testing the length first
  // makes the three compared bytes the whole name.
  for (const uint8_t* r : records(le32(root + 2)))
    if (r[32] == 3 && std::memcmp(r + 33, "BIG", 3) == 0) big_lba = le32(r + 2);
  ASSERT_NE(big_lba, 0u);
  // The flags start at -1 so that a missing file fails too: -1 & 0x80 is 0x80, not 0.
  int extents = 0, last_flags = -1;
  for (const uint8_t* r : records(big_lba)) {
    // The records for the folder itself and its parent have one-byte names and are passed over.
    // Only eight bytes are compared, so a version suffix such as ;1 does not matter.
    if (r[32] > 1 && std::memcmp(r + 33, "FIVE.BIN", 8) == 0) {
      ++extents;
      // Byte 25 holds the file flags, and 0x80 says that another extent follows. Overwriting the
      // value on each match leaves that of the last record.
      last_flags = r[25];
    }
  }
  EXPECT_EQ(extents, 2) << "5 GiB in extents of less than 4 GiB";
  EXPECT_EQ(last_flags & 0x80, 0) << "the last extent ends the file";
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
}

TEST_F(DiscTest, WrittenTreeReadsBackEqualAndASecondSessionAppends) {
  if (!velktest::have_tool("xorriso") || !velktest::have_tool("isoinfo")) GTEST_SKIP() << "xorriso or isoinfo missing";
  write_list("[Recorder 1]\nMedia=DVD+R\n");
  const std::string src = path("Backup 2026");
  make_tree(src, tree_300());
  CComPtr<IDiscRecorder2> rec = open_recorder(0);
  CComPtr<IDiscFormat2Data> data = data_writer(rec);
  // The sink has to be connected before Write and disconnected after the thread has ended, or
  // updates would be missed.
  EventSink sink(DIID_DDiscFormat2DataEvents);
  ASSERT_HR(S_OK, sink.advise(data));
  CComPtr<IFileSystemImage> image = image_of(rec, src);
  CComPtr<IFileSystemImageResult> result;
  ASSERT_HR(S_OK, image->CreateResultImage(&result));
  LONG blocks = 0;
  result->get_TotalBlocks(&blocks);
  CComPtr<IStream> stream;
  ASSERT_HR(S_OK, result->get_ImageStream(&stream));
  unsigned long worker = 0;
  // Starts as a failure, so a thread that never got to Write cannot look like a success.
  HRESULT hr = E_FAIL;
  // Write runs on a thread of its own so that the updates can be matched to the calling thread.
  // The thread joins COM itself, and worker and hr are read only after join, so they need no lock.
  std::thread job([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    worker = this_thread();
    hr = data->Write(stream);
    CoUninitialize();
  });
  job.join();
  ASSERT_HR(S_OK, hr);
  EXPECT_HR(S_OK, sink.unadvise());

  const std::vector<Update> ups = sink.updates();
  ASSERT_GE(ups.size(), 3u);
  int last_percent = 0;
  for (const Update& u : ups) {
    EXPECT_EQ(u.thread, worker);
    ASSERT_GT(u.total, 0);
    // The product is made in 64 bits, since elapsed counts above 21474836 times 100 overflow 32.
    // Division rounds down, so neighbouring updates may give the same percentage.
    const int percent = int(int64_t(u.elapsed) * 100 / u.total);
    EXPECT_GE(percent, last_percent);
    EXPECT_LE(percent, 100);
    last_percent = percent;
  }
  EXPECT_EQ(ups.back().action, IMAPI_FORMAT2_DATA_WRITE_ACTION_COMPLETED);
  EXPECT_EQ(ups.back().elapsed, ups.back().total);

  // The recorder keeps its medium in a file named after its section, as no Image= key is given.
  const std::string iso = path("Recorder 1.iso");
  const std::string info = velktest::run_capture("isoinfo -d -i " + shell_quote(iso) + " 2>&1");
  EXPECT_NE(info.find("Joliet with UCS level 3 found"), std::string::npos) << info;
  EXPECT_NE(info.find("Volume size is: " + std::to_string(blocks)), std::string::npos) << info;

  const std::string out = path("out1");
  velktest::run_capture("xorriso -abort_on NEVER -joliet on -indev " + shell_quote(iso) + " -osirrox on -extract / " +
                        shell_quote(out) + " 2>&1");
  // diff prints nothing and returns 0 only for equal trees, so the output is exactly "same" or the
  // differences themselves. The compared path also shows that image_of includes the base folder.
  EXPECT_EQ(velktest::run_capture("diff -r " + shell_quote(src) + " " + shell_quote(out + "/Backup 2026") +
                                  " 2>&1 && echo same"),
            "same\n");
  // Kept in memory to compare with the start of the file after the second write.
  const std::string first = velktest::read_file(iso);
  ASSERT_EQ(first.size(), size_t(blocks) * 2048);
  // The same image again would start at block 0, now taken.
  CComPtr<IStream> again;
  ASSERT_HR(S_OK, result->get_ImageStream(&again));
  EXPECT_HR(E_INVALIDARG, data->Write(again));

  // The second session starts at the next writable address.
  const std::string src2 = path("later");
  // Neither size fills its last block: 3000 bytes take 2 blocks and 100000 take 49, so the lengths
  // must survive the padding.
  make_tree(src2, {{"notes.txt", 3000}, {"deep/er/still.bin", 100000}});
  // Made after the first write, because the start block and the free space come from the
  // recorder's medium as it is now.
  CComPtr<IFileSystemImage> image2 = image_of(rec, src2);
  LONG start = 0, free_blocks = 0;
  image2->get_SessionStartBlock(&start);
  image2->get_FreeMediaBlocks(&free_blocks);
  EXPECT_EQ(start, blocks);
  EXPECT_EQ(free_blocks, 2295104 - blocks);
  CComPtr<IFileSystemImageResult> result2;
  ASSERT_HR(S_OK, image2->CreateResultImage(&result2));
  CComPtr<IStream> stream2;
  ASSERT_HR(S_OK, result2->get_ImageStream(&stream2));
  ASSERT_HR(S_OK, data->Write(stream2));
  const std::string both = velktest::read_file(iso);
  ASSERT_GT(both.size(), first.size());
  EXPECT_TRUE(both.compare(0, first.size(), first) == 0) << "the first session is unchanged";
  const std::string out2 = path("out2");
  // The load address has to be set before -indev, which then reads the tree of the session
  // starting at that block.
  velktest::run_capture("xorriso -abort_on NEVER -joliet on -load sbsector " + std::to_string(start) + " -indev " +
                        shell_quote(iso) + " -osirrox on -extract / " + shell_quote(out2) + " 2>&1");
  EXPECT_EQ(velktest::run_capture("diff -r " + shell_quote(src2) + " " + shell_quote(out2 + "/later") +
                                  " 2>&1 && echo same"),
            "same\n");
  velktest::run_capture("rm -rf " + shell_quote(out) + " " + shell_quote(out2) + " " + shell_quote(iso));
}

}  // namespace
}  // namespace disctest
