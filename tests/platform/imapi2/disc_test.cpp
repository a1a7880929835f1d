// The recorder list, recorders, the data writer and the eraser driven the
// way the disc-burning library drives them.
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "disc_fixture.h"
#include "oleauto.h"

namespace disctest {
namespace {

const char* const kTwoRecorders =
    "[Recorder 1]\nVendor=VELK\nProduct=DVD WRITER\nVolumes=E:\\ G:\\\nMedia=DVD+R\n"
    "[Recorder 2]\nVendor=OTHER\nProduct=CD BURNER\nId=\\\\?\\scsi#cdrom&ven_other#2\nMedia=CD-RW\n";

// Copies the text and leaves ownership alone, so the caller must still free the BSTR.
std::u16string text_of(BSTR b) { return b ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

TEST_F(DiscTest, RecordersAreListedInOrderWithTheirIdsAndPaths) {
  CComPtr<IDiscMaster2> master;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_MsftDiscMaster2, nullptr, kContext, IID_IDiscMaster2,
                                   reinterpret_cast<void**>(&master)));
  LONG count = -1;
  EXPECT_HR(S_OK, master->get_Count(&count));
  EXPECT_EQ(count, 0) << "no list, no recorder";

  // The master was created while no list existed. The same object must now report two recorders,
  // which shows that the count follows the file and is not fixed at creation.
  write_list(kTwoRecorders);
  EXPECT_HR(S_OK, master->get_Count(&count));
  EXPECT_EQ(count, 2);
  BSTR id = nullptr;
  // Indexes start at 0, so with two recorders 2 is the first one out of range.
  EXPECT_HR(E_INVALIDARG, master->get_Item(2, &id));
  EXPECT_EQ(recorder_id(1), u"\\\\?\\scsi#cdrom&ven_other#2");

  struct Want {
    LONG index;
    std::u16string vendor, product;
    std::vector<std::u16string> volumes;
  };
  // A recorder without a Volumes entry must still return an array, only an empty one, rather than
  // fail.
  const Want wants[] = {{0, u"VELK", u"DVD WRITER", {u"E:\\", u"G:\\"}}, {1, u"OTHER", u"CD BURNER", {}}};
  for (const Want& w : wants) {
    CComPtr<IDiscRecorder2> rec = open_recorder(w.index);
    ASSERT_TRUE(rec);
    BSTR v = nullptr;
    EXPECT_HR(S_OK, rec->get_VendorId(&v));
    EXPECT_EQ(text_of(v), w.vendor);
    SysFreeString(v);
    EXPECT_HR(S_OK, rec->get_ProductId(&v));
    EXPECT_EQ(text_of(v), w.product);
    SysFreeString(v);
    SAFEARRAY* paths = nullptr;
    ASSERT_HR(S_OK, rec->get_VolumePathNames(&paths));
    VARTYPE vt = 0;
    EXPECT_HR(S_OK, SafeArrayGetVartype(paths, &vt));
    // The array must hold VARIANTs that each wrap a BSTR, not bare BSTRs; the loop below reads its
    // elements as VARIANTs.
    EXPECT_EQ(vt, VT_VARIANT);
    // These starting bounds describe an empty range, so the loop does nothing if the bounds are
    // not filled in.
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(paths, 1, &lo);
    SafeArrayGetUBound(paths, 1, &hi);
    std::vector<std::u16string> got;
    for (LONG i = lo; i <= hi; ++i) {
      VARIANT e;
      VariantInit(&e);
      // SafeArrayGetElement hands out a copy, so each element is cleared here and the array's own
      // strings go with SafeArrayDestroy.
      ASSERT_HR(S_OK, SafeArrayGetElement(paths, &i, &e));
      EXPECT_EQ(e.vt, VT_BSTR);
      got.push_back(text_of(e.bstrVal));
      VariantClear(&e);
    }
    SafeArrayDestroy(paths);
    EXPECT_EQ(got, w.volumes);
    // With no Owner entry the call succeeds; the recorder owned by another program is tested
    // separately.
    EXPECT_HR(S_OK, rec->get_ExclusiveAccessOwner(&v));
    SysFreeString(v);
  }

  // Created directly because open_recorder would initialise it, and the point is a call made
  // before InitializeDiscRecorder.
  CComPtr<IDiscRecorder2> rec;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_MsftDiscRecorder2, nullptr, kContext, IID_IDiscRecorder2,
                                   reinterpret_cast<void**>(&rec)));
  BSTR v = nullptr;
  EXPECT_HR(E_UNEXPECTED, rec->get_VendorId(&v)) << "not initialised";
  // The list's [Master] section makes the master's calls fail.
  write_list(std::string(kTwoRecorders) + "[Master]\nFail=get_Count:0xC0AA020D@1 get_Item:0x8007000E@1\n");
  // A rule reads call:result@count. With @1 the first get_Count returns the listed code and the
  // second works again, still counting two because the [Master] section is no recorder.
  EXPECT_HR(E_IMAPI_RECORDER_COMMAND_TIMEOUT, master->get_Count(&count));
  EXPECT_HR(S_OK, master->get_Count(&count));
  EXPECT_EQ(count, 2);
  EXPECT_HR(E_OUTOFMEMORY, master->get_Item(0, &id));
  EXPECT_HR(S_OK, master->get_Item(0, &id));
  SysFreeString(id);
  BSTR unknown = bstr(u"\\\\?\\no#such");
  EXPECT_HR(E_INVALIDARG, rec->InitializeDiscRecorder(unknown));
  SysFreeString(unknown);
}

TEST_F(DiscTest, EachRecorderFaultGivesItsResult) {
  // Recorders are opened by their place in this list: owned is 0, reader 1, open 2, empty 3,
  // flipped 4, odd 5 and failing 6. Inserting or moving a section means changing the indexes used
  // below.
  write_list(
      "[Recorder owned]\nMedia=DVD+R\nOwner=Other burner\n"
      "[Recorder reader]\nMedia=DVD+R\nDataWriter=0\n"
      "[Recorder open]\nMedia=DVD+R\nTray=open\n"
      "[Recorder empty]\n"
      "[Recorder flipped]\nMedia=DVD+R\nUpsideDown=1\n"
      "[Recorder odd]\nMedia=DVD+R\nIncompatible=1\n"
      "[Recorder failing]\nMedia=DVD+R\nFail=get_VendorId:0xC0AA020D put_Recorder:0x8007000E@1\n");
  {
    CComPtr<IDiscRecorder2> rec = open_recorder(0);
    BSTR owner = nullptr;
    // Ownership does not stop open_recorder from initialising the object; it shows up only in the
    // later calls, both as a locked recorder.
    EXPECT_HR(E_IMAPI_RECORDER_LOCKED, rec->get_ExclusiveAccessOwner(&owner));
    EXPECT_EQ(owner, nullptr);
    EXPECT_HR(E_IMAPI_RECORDER_LOCKED, rec->EjectMedia());
  }
  {
    CComPtr<IDiscRecorder2> rec = open_recorder(1);
    CComPtr<IDiscFormat2Data> data;
    // Made by hand since data_writer would count the refused recorder as a test failure.
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_MsftDiscFormat2Data, nullptr, kContext, IID_IDiscFormat2Data,
                                     reinterpret_cast<void**>(&data)));
    EXPECT_HR(E_IMAPI_DF2DATA_RECORDER_NOT_SUPPORTED, data->put_Recorder(rec));
    EXPECT_HR(S_OK, data->put_Recorder(nullptr));
    // The eraser takes a recorder that writes no data discs.
    CComPtr<IDiscFormat2Erase> erase;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_MsftDiscFormat2Erase, nullptr, kContext, IID_IDiscFormat2Erase,
                                     reinterpret_cast<void**>(&erase)));
    EXPECT_HR(S_OK, erase->put_Recorder(rec));
  }
  // An open tray hides the disc that is listed for it, so index 2 gives the same result as index
  // 3, which has no medium at all.
  const std::pair<LONG, HRESULT> media_cases[] = {{2, E_IMAPI_RECORDER_MEDIA_NO_MEDIA},
                                                  {3, E_IMAPI_RECORDER_MEDIA_NO_MEDIA},
                                                  {4, E_IMAPI_RECORDER_MEDIA_UPSIDE_DOWN},
                                                  {5, E_IMAPI_RECORDER_MEDIA_INCOMPATIBLE}};
  for (const auto& [index, want] : media_cases) {
    CComPtr<IDiscRecorder2> rec = open_recorder(index);
    CComPtr<IDiscFormat2Data> data = data_writer(rec);
    // Starts as a real type, so finding UNKNOWN afterwards proves that the failing call still
    // wrote its output.
    IMAPI_MEDIA_PHYSICAL_TYPE type = IMAPI_MEDIA_TYPE_DVDPLUSR;
    EXPECT_HR(want, data->get_CurrentPhysicalMediaType(&type)) << index;
    EXPECT_EQ(type, IMAPI_MEDIA_TYPE_UNKNOWN);
    VARIANT_BOOL blank = VARIANT_TRUE;
    EXPECT_HR(want, data->get_MediaHeuristicallyBlank(&blank)) << index;
    CComPtr<IFileSystemImage> image;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_MsftFileSystemImage, nullptr, kContext, IID_IFileSystemImage,
                                     reinterpret_cast<void**>(&image)));
    // The image must report the same medium fault as the writer, although it is given only the
    // recorder.
    EXPECT_HR(want, image->ChooseImageDefaults(rec)) << index;
  }
  {
    // No rule names InitializeDiscRecorder, so opening works and only the two listed calls fail.
    CComPtr<IDiscRecorder2> rec = open_recorder(6);
    BSTR v = nullptr;
    EXPECT_HR(E_IMAPI_RECORDER_COMMAND_TIMEOUT, rec->get_VendorId(&v));
    EXPECT_HR(E_IMAPI_RECORDER_COMMAND_TIMEOUT, rec->get_VendorId(&v)) << "a rule without @n fails every call";
    CComPtr<IDiscFormat2Data> data;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_MsftDiscFormat2Data, nullptr, kContext, IID_IDiscFormat2Data,
                                     reinterpret_cast<void**>(&data)));
    EXPECT_HR(E_OUTOFMEMORY, data->put_Recorder(rec));
    EXPECT_HR(S_OK, data->put_Recorder(rec)) << "@1 fails the first call only";
  }
}

TEST_F(DiscTest, BlankDvdPlusRHasAllItsBlocksFree) {
  // Without a State entry the medium counts as blank.
  write_list("[Recorder 1]\nMedia=DVD+R\n");
  CComPtr<IDiscRecorder2> rec = open_recorder(0);
  CComPtr<IDiscFormat2Data> data = data_writer(rec);
  IMAPI_MEDIA_PHYSICAL_TYPE type{};
  EXPECT_HR(S_OK, data->get_CurrentPhysicalMediaType(&type));
  EXPECT_EQ(type, IMAPI_MEDIA_TYPE_DVDPLUSR);
  VARIANT_BOOL blank = VARIANT_FALSE;
  EXPECT_HR(S_OK, data->get_MediaHeuristicallyBlank(&blank));
  EXPECT_EQ(blank, VARIANT_TRUE);
  CComPtr<IFileSystemImage> image;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_MsftFileSystemImage, nullptr, kContext, IID_IFileSystemImage,
                                   reinterpret_cast<void**>(&image)));
  EXPECT_HR(S_OK, image->ChooseImageDefaults(rec));
  LONG free_blocks = 0;
  EXPECT_HR(S_OK, image->get_FreeMediaBlocks(&free_blocks));
  EXPECT_EQ(free_blocks, 2295104);
  CComPtr<IFileSystemImageResult> result;
  // The image has no files; a result is made only to read its block size.
  ASSERT_HR(S_OK, image->CreateResultImage(&result));
  LONG block = 0;
  EXPECT_HR(S_OK, result->get_BlockSize(&block));
  EXPECT_EQ(block, 2048);
  // 2295104 blocks of 2048 bytes are 4700372992 bytes, or 4482.6 MiB, cut to 4482. The cast to 64
  // bits is needed because the product does not fit in a LONG.
  EXPECT_EQ(int64_t(free_blocks) * block / 1048576, 4482);
}

TEST_F(DiscTest, EjectAndCloseTrayRewriteTheList) {
  write_list("[Recorder 1]\nMedia=DVD+R\n");
  CComPtr<IDiscRecorder2> rec = open_recorder(0);
  // The writer is made before the tray moves, so the checks below show that it follows the tray's
  // state rather than remembering the medium it first saw.
  CComPtr<IDiscFormat2Data> data = data_writer(rec);
  IMAPI_MEDIA_PHYSICAL_TYPE type{};
  EXPECT_HR(S_OK, rec->EjectMedia());
  EXPECT_NE(list_text().find("Tray=open"), std::string::npos);
  EXPECT_HR(E_IMAPI_RECORDER_MEDIA_NO_MEDIA, data->get_CurrentPhysicalMediaType(&type));
  EXPECT_HR(S_OK, rec->CloseTray());
  // Closing the tray brings the same medium back without setting the recorder on the writer again.
  EXPECT_HR(S_OK, data->get_CurrentPhysicalMediaType(&type));
  EXPECT_EQ(type, IMAPI_MEDIA_TYPE_DVDPLUSR);
}

TEST_F(DiscTest, DamagedImagesGiveClearResults) {
  // This image has whole 2048-byte blocks but meaningless contents, while the next one is 1000
  // bytes, less than a single block.
  velktest::write_file(path("junk.iso"), std::string(40 * 2048, 'x'));
  velktest::write_file(path("odd.iso"), std::string(1000, '\0'));
  // Opening a FIFO for reading normally blocks until a writer appears. None ever does here, so the
  // module must answer with an error instead of waiting.
  ASSERT_EQ(::mkfifo(path("fifo.iso").c_str(), 0644), 0);
  write_list(
      "[Recorder junk]\nMedia=DVD+R\nState=appendable\nSessions=0\nImage=junk.iso\n"
      "[Recorder odd]\nMedia=DVD+R\nState=appendable\nSessions=0\nImage=odd.iso\n"
      "[Recorder fifo]\nMedia=DVD+R\nState=appendable\nSessions=0\nImage=fifo.iso\n"
      "[Recorder gone]\nMedia=DVD+R\nState=appendable\nSessions=0\nImage=gone.iso\n");
  const HRESULT corrupt = HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
  // In list order. Only the missing file has its own result; the three that exist but cannot be
  // used all count as corrupt.
  const HRESULT wants[] = {corrupt, corrupt, corrupt, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)};
  for (LONG i = 0; i < 4; ++i) {
    CComPtr<IDiscRecorder2> rec = open_recorder(i);
    CComPtr<IDiscFormat2Data> data = data_writer(rec);
    IMAPI_MEDIA_PHYSICAL_TYPE type{};
    EXPECT_HR(S_OK, data->get_CurrentPhysicalMediaType(&type)) << "the type is still known";
    VARIANT_BOOL blank{};
    EXPECT_HR(wants[i], data->get_MediaHeuristicallyBlank(&blank)) << i;
    CComPtr<IFileSystemImage> image;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_MsftFileSystemImage, nullptr, kContext, IID_IFileSystemImage,
                                     reinterpret_cast<void**>(&image)));
    EXPECT_HR(wants[i], image->ChooseImageDefaults(rec)) << i;
  }
  // A list that cannot be read.
  write_list("[Recorder 1]\nMedia=Floppy\n");
  CComPtr<IDiscMaster2> master;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_MsftDiscMaster2, nullptr, kContext, IID_IDiscMaster2,
                                   reinterpret_cast<void**>(&master)));
  LONG count = 0;
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), master->get_Count(&count));
}

// Writes a small tree so that the medium holds a session.
void write_small(IDiscFormat2Data* data, CComPtr<IFileSystemImage> image) {
  // An ASSERT in this helper returns from the helper alone and the calling test carries on, so the
  // caller checks afterwards that the medium is no longer blank.
  CComPtr<IFileSystemImageResult> result;
  ASSERT_HR(S_OK, image->CreateResultImage(&result));
  CComPtr<IStream> stream;
  ASSERT_HR(S_OK, result->get_ImageStream(&stream));
  ASSERT_HR(S_OK, data->Write(stream));
}

TEST_F(DiscTest, EraseBlanksRewritableMediaWithProgress) {
  make_tree(path("src"), {{"a.txt", 5000}, {"b/c.bin", 70000}});
  write_list("[Recorder rw]\nMedia=CD-RW\n[Recorder once]\nMedia=DVD+R\n");
  CComPtr<IDiscRecorder2> rec = open_recorder(0);
  std::vector<LONG> totals;
  // Quick erase runs first and full second; totals is compared in that order after the loop. Each
  // round writes a session first, so there is something to erase.
  for (bool full : {false, true}) {
    {
      CComPtr<IDiscFormat2Data> data = data_writer(rec);
      write_small(data, image_of(rec, path("src")));
      VARIANT_BOOL blank = VARIANT_TRUE;
      EXPECT_HR(S_OK, data->get_MediaHeuristicallyBlank(&blank));
      EXPECT_EQ(blank, VARIANT_FALSE);
    }
    CComPtr<IDiscFormat2Erase> erase;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_MsftDiscFormat2Erase, nullptr, kContext, IID_IDiscFormat2Erase,
                                     reinterpret_cast<void**>(&erase)));
    EXPECT_HR(S_OK, erase->put_Recorder(rec));
    BSTR name = bstr(u"VelkBNSDK:Recorder 0 erasing");
    EXPECT_HR(S_OK, erase->put_ClientName(name));
    SysFreeString(name);
    // The first round leaves the property untouched and so relies on quick erase being the
    // default.
    if (full) {
      EXPECT_HR(S_OK, erase->put_FullErase(VARIANT_TRUE));
    }
    // The sink lives on the stack and its Release never deletes it, so it must be unadvised before
    // the end of this round.
    EventSink sink(DIID_DDiscFormat2EraseEvents);
    ASSERT_HR(S_OK, sink.advise(erase));
    unsigned long worker = 0;
    HRESULT hr = E_FAIL;
    // The worker enters the multithreaded apartment like the test's own thread, so it can use
    // erase directly. worker and hr need no lock because they are read only after the join.
    std::thread job([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      worker = this_thread();
      hr = erase->EraseMedia();
      CoUninitialize();
    });
    job.join();
    EXPECT_HR(S_OK, hr);
    EXPECT_HR(S_OK, sink.unadvise());
    const std::vector<Update> ups = sink.updates();
    ASSERT_GE(ups.size(), 2u);
    for (size_t i = 0; i < ups.size(); ++i) {
      // Updates must arrive on the thread that called EraseMedia, not on the thread that
      // subscribed.
      EXPECT_EQ(ups[i].thread, worker);
      EXPECT_EQ(ups[i].total, ups[0].total);
      if (i) {
        // Elapsed time may stand still between updates but never go back, and the last update must
        // reach the total, which stays the same throughout.
        EXPECT_GE(ups[i].elapsed, ups[i - 1].elapsed);
      }
    }
    EXPECT_EQ(ups.back().elapsed, ups.back().total);
    totals.push_back(ups.back().total);
    CComPtr<IDiscFormat2Data> data = data_writer(rec);
    VARIANT_BOOL blank = VARIANT_FALSE;
    EXPECT_HR(S_OK, data->get_MediaHeuristicallyBlank(&blank));
    EXPECT_EQ(blank, VARIANT_TRUE);
    // The list has no Image entry, so the disc's contents are looked for in a file named after the
    // section. After an erase it must hold nothing.
    EXPECT_EQ(velktest::read_file(path("Recorder rw.iso")).size(), 0u);
  }
  ASSERT_EQ(totals.size(), 2u);
  EXPECT_LT(totals[0], totals[1]) << "a quick erase is estimated shorter than a full one";

  // An erase held half-way keeps the recorder busy until released.
  {
    CComPtr<IDiscFormat2Erase> erase;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_MsftDiscFormat2Erase, nullptr, kContext, IID_IDiscFormat2Erase,
                                     reinterpret_cast<void**>(&erase)));
    EXPECT_HR(S_OK, erase->put_Recorder(rec));
    CComPtr<IVelkDiscSimulation> sim;
    ASSERT_HR(S_OK, rec->QueryInterface(IID_IVelkDiscSimulation, reinterpret_cast<void**>(&sim)));
    ASSERT_HR(S_OK, sim->SetHold(VELK_DISC_HOLD_ERASE, 50));
    HRESULT hr = E_FAIL;
    std::thread job([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      hr = erase->EraseMedia();
      CoUninitialize();
    });
    // Waits until the erase has really reached the hold; without this the calls below could run
    // before the job has started.
    ASSERT_HR(S_OK, sim->WaitForHold(60000));
    EXPECT_HR(E_IMAPI_RECORDER_MEDIA_BUSY, rec->EjectMedia());
    // The result depends on who asks: the recorder reports busy media, while a second erase on the
    // same object reports the recorder in use.
    EXPECT_HR(E_IMAPI_ERASE_RECORDER_IN_USE, erase->EraseMedia());
    // Must come before the join, since the worker stays at the hold until it is released.
    EXPECT_HR(S_OK, sim->ReleaseHold());
    job.join();
    EXPECT_HR(S_OK, hr);
  }

  CComPtr<IDiscRecorder2> once = open_recorder(1);
  CComPtr<IDiscFormat2Erase> erase;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_MsftDiscFormat2Erase, nullptr, kContext, IID_IDiscFormat2Erase,
                                   reinterpret_cast<void**>(&erase)));
  // The eraser accepts the recorder whatever its medium; write-once media are refused only when
  // the erase is started.
  EXPECT_HR(S_OK, erase->put_Recorder(once));
  EXPECT_HR(E_IMAPI_ERASE_MEDIA_IS_NOT_SUPPORTED, erase->EraseMedia());
}

TEST_F(DiscTest, CancelAtAHoldPointEndsTheWriteCancelled) {
  make_tree(path("src"), {{"big.bin", 3 << 20}, {"small.txt", 10}});
  write_list("[Recorder 1]\nMedia=DVD+R\n");
  CComPtr<IDiscRecorder2> rec = open_recorder(0);
  CComPtr<IDiscFormat2Data> data = data_writer(rec);
  // With no write running there is nothing to cancel, and that is an error rather than a silent
  // success.
  EXPECT_HR(E_IMAPI_DF2DATA_WRITE_NOT_IN_PROGRESS, data->CancelWrite());
  CComPtr<IFileSystemImage> image = image_of(rec, path("src"));
  CComPtr<IFileSystemImageResult> result;
  ASSERT_HR(S_OK, image->CreateResultImage(&result));
  CComPtr<IStream> stream;
  ASSERT_HR(S_OK, result->get_ImageStream(&stream));
  CComPtr<IVelkDiscSimulation> sim;
  ASSERT_HR(S_OK, rec->QueryInterface(IID_IVelkDiscSimulation, reinterpret_cast<void**>(&sim)));
  ASSERT_HR(S_OK, sim->SetHold(VELK_DISC_HOLD_WRITE, 50));
  // Starts as success so that the cancelled result can only have come from Write.
  HRESULT hr = S_OK;
  std::thread job([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    hr = data->Write(stream);
    CoUninitialize();
  });
  ASSERT_HR(S_OK, sim->WaitForHold(60000));
  // Held: the recorder is busy for other jobs, and the medium keeps its
  // list entry until the write ends.
  EXPECT_HR(E_IMAPI_RECORDER_MEDIA_BUSY, rec->EjectMedia());
  // ReleaseHold is not called here: the cancel alone must wake the held write, or the join would
  // not return.
  EXPECT_HR(S_OK, data->CancelWrite());
  job.join();
  EXPECT_HR(E_IMAPI_REQUEST_CANCELLED, hr);
  // The list was written without a Sessions entry, and a cancelled write must not add one, even
  // though part of the image is already on disk.
  EXPECT_EQ(list_text().find("Sessions="), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(path("Recorder 1.iso").c_str(), &st), 0);
  EXPECT_GT(st.st_size, 0) << "what was written stays";
  EXPECT_HR(E_IMAPI_DF2DATA_WRITE_NOT_IN_PROGRESS, data->CancelWrite());
  // Ejecting works again, which shows that the cancelled write gave the recorder back.
  EXPECT_HR(S_OK, rec->EjectMedia());
}

TEST_F(DiscTest, EventsAndQueriesOnTwoThreads) {
  make_tree(path("src"), {{"one.bin", 2 << 20}, {"two/three.bin", 1 << 20}});
  write_list("[Recorder 1]\nMedia=DVD+RW\nSpeed=50\n");
  CComPtr<IDiscRecorder2> rec = open_recorder(0);
  CComPtr<IDiscFormat2Data> data = data_writer(rec);
  EventSink sink(DIID_DDiscFormat2DataEvents);
  // Subscribed before the worker starts, so no update of the write is missed.
  ASSERT_HR(S_OK, sink.advise(data));
  CComPtr<IFileSystemImage> image = image_of(rec, path("src"));
  CComPtr<IFileSystemImageResult> result;
  ASSERT_HR(S_OK, image->CreateResultImage(&result));
  CComPtr<IStream> stream;
  ASSERT_HR(S_OK, result->get_ImageStream(&stream));
  // Atomic because this thread polls it while the worker runs. hr can be a plain variable, as it
  // is read only after the join.
  std::atomic<bool> done{false};
  HRESULT hr = E_FAIL;
  std::thread job([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    hr = data->Write(stream);
    done = true;
    CoUninitialize();
  });
  // Queries on this thread while the write runs, on the same objects.
  int queries = 0;
  // Runs for as long as the write does and at least ten times, so queries are made even if the
  // write ends at once. Reading the sink here also competes with Invoke for its lock.
  while (!done || queries < 10) {
    IMAPI_MEDIA_PHYSICAL_TYPE type{};
    EXPECT_HR(S_OK, data->get_CurrentPhysicalMediaType(&type));
    BSTR v = nullptr;
    EXPECT_HR(S_OK, rec->get_VendorId(&v));
    SysFreeString(v);
    (void)sink.updates();
    ++queries;
  }
  job.join();
  EXPECT_HR(S_OK, hr);
  EXPECT_HR(S_OK, sink.unadvise());
  // The count starts at 1 for the sink itself. Any higher value would mean that the source still
  // holds a pointer to an object on this stack.
  EXPECT_EQ(sink.refs(), 1u);
  ASSERT_FALSE(sink.updates().empty());
  EXPECT_EQ(sink.updates().back().action, IMAPI_FORMAT2_DATA_WRITE_ACTION_COMPLETED);
}

}  // namespace
}  // namespace disctest

namespace disctest {
namespace {

// Each step the disc-burning library takes can be made to fail once.
TEST_F(DiscTest, ListedFailuresReachEveryStepOnce) {
  make_tree(path("src"), {{"a.txt", 10}});
  // Each rule has @1, so a call fails once and then works. The calls used for setup, such as
  // put_Recorder and ChooseImageDefaults, are not listed and must succeed.
  write_list(
      "[Recorder 1]\nMedia=CD-RW\nFail=put_ClientName:0x80004005@1 FindConnectionPoint:0x8007000E@1 "
      "put_FullErase:0xC0AA0207@1 EraseMedia:0xC0AA020D@1 get_FreeMediaBlocks:0xC0AA0206@1 "
      "AddTree:0xC0AAB110@1 CreateResultImage:0xC0AAB121@1 get_BlockSize:0x80004005@1 "
      "get_ImageStream:0x8007000E@1 Write:0xC0AA0400@1 CancelWrite:0xC0AA0401@1 "
      "get_MediaHeuristicallyBlank:0xC0AA0204@1\n");
  CComPtr<IDiscRecorder2> rec = open_recorder(0);
  CComPtr<IDiscFormat2Erase> erase;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_MsftDiscFormat2Erase, nullptr, kContext, IID_IDiscFormat2Erase,
                                   reinterpret_cast<void**>(&erase)));
  ASSERT_HR(S_OK, erase->put_Recorder(rec));
  CComPtr<IDiscFormat2Data> data = data_writer(rec);
  // Built step by step because image_of would use up the AddTree failure and report it as an
  // error.
  CComPtr<IFileSystemImage> image;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_MsftFileSystemImage, nullptr, kContext, IID_IFileSystemImage,
                                   reinterpret_cast<void**>(&image)));
  ASSERT_HR(S_OK, image->ChooseImageDefaults(rec));
  CComPtr<IFsiDirectoryItem> root;
  ASSERT_HR(S_OK, image->get_Root(&root));
  BSTR name = bstr(u"client");
  BSTR src = bstr(wide(path("src")));
  CComPtr<IConnectionPointContainer> cpc;
  // The container is queried directly, since going through a sink's advise would hide which call
  // failed.
  ASSERT_HR(S_OK, erase->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc)));
  LONG n = 0;
  VARIANT_BOOL blank{};
  // run is called twice for each step; call serves the messages and marks the one step that may
  // fail again.
  struct Step {
    const char* call;
    HRESULT want;
    std::function<HRESULT()> run;
  };
  // The lambdas capture by reference, so the strings and output variables must outlive the loop.
  // AddTree is in this table because the result image made below needs the folder to be in place.
  const Step steps[] = {
      {"put_ClientName", E_FAIL, [&] { return erase->put_ClientName(name); }},
      {"FindConnectionPoint", E_OUTOFMEMORY,
       [&] {
         CComPtr<IConnectionPoint> cp;
         return cpc->FindConnectionPoint(DIID_DDiscFormat2EraseEvents, &cp);
       }},
      {"put_FullErase", E_IMAPI_RECORDER_MEDIA_BUSY, [&] { return erase->put_FullErase(VARIANT_TRUE); }},
      {"EraseMedia", E_IMAPI_RECORDER_COMMAND_TIMEOUT, [&] { return erase->EraseMedia(); }},
      {"get_FreeMediaBlocks", E_IMAPI_RECORDER_MEDIA_FORMAT_IN_PROGRESS, [&] { return image->get_FreeMediaBlocks(&n); }},
      {"AddTree", IMAPI_E_INVALID_PATH, [&] { return root->AddTree(src, 1); }},
      {"get_MediaHeuristicallyBlank", E_IMAPI_RECORDER_MEDIA_UPSIDE_DOWN,
       [&] { return data->get_MediaHeuristicallyBlank(&blank); }},
      {"CancelWrite", E_IMAPI_DF2DATA_WRITE_NOT_IN_PROGRESS, [&] { return data->CancelWrite(); }},
  };
  for (const Step& s : steps) {
    EXPECT_HR(s.want, s.run()) << s.call;
    // The second try must succeed, except for CancelWrite, which still has no write to cancel.
    const HRESULT again = s.run();
    EXPECT_TRUE(SUCCEEDED(again) || std::string(s.call) == "CancelWrite") << s.call << " fails once";
  }
  CComPtr<IFileSystemImageResult> result;
  // From here on each call needs the object that the one before it returned, so the steps cannot
  // go in the table: image, result, stream, then write.
  EXPECT_HR(IMAPI_E_IMAGE_TOO_BIG, image->CreateResultImage(&result));
  ASSERT_HR(S_OK, image->CreateResultImage(&result));
  LONG block = 0;
  EXPECT_HR(E_FAIL, result->get_BlockSize(&block));
  EXPECT_HR(S_OK, result->get_BlockSize(&block));
  CComPtr<IStream> stream;
  EXPECT_HR(E_OUTOFMEMORY, result->get_ImageStream(&stream));
  ASSERT_HR(S_OK, result->get_ImageStream(&stream));
  EXPECT_HR(E_IMAPI_DF2DATA_WRITE_IN_PROGRESS, data->Write(stream));
  EXPECT_HR(S_OK, data->Write(stream));
  SysFreeString(name);
  SysFreeString(src);
}

// The sinks type themselves from the IMAPI2 type library, found through
// the registry entry the module writes.
TEST_F(DiscTest, TypeLibraryAnswersTheEventSinks) {
  CComPtr<ITypeLib> lib;
  ASSERT_HR(S_OK, LoadRegTypeLib(LIBID_IMAPILib2, 1, 0, 0, &lib));
  // The counts cover Update itself plus its arguments: three for the eraser and two for the
  // writer, the same numbers that EventSink::Invoke demands in cArgs.
  const std::pair<const IID*, UINT> events[] = {{&DIID_DDiscFormat2EraseEvents, 4}, {&DIID_DDiscFormat2DataEvents, 3}};
  for (const auto& [iid, names] : events) {
    EventSink sink(*iid);
    LPOLESTR update[] = {const_cast<LPOLESTR>(u"Update")};
    DISPID id = 0;
    EXPECT_HR(S_OK, sink.GetIDsOfNames(IID_NULL, update, 1, 0, &id));
    // Invoke accepts this id alone, so the type library and the sink must agree on it.
    EXPECT_EQ(id, 0x200);
    CComPtr<ITypeInfo> info;
    ASSERT_HR(S_OK, lib->GetTypeInfoOfGuid(*iid, &info));
    TYPEATTR* attr = nullptr;
    ASSERT_HR(S_OK, info->GetTypeAttr(&attr));
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    info->ReleaseTypeAttr(attr);
    // Four slots fit the longer signature. Unfilled ones stay null, which SysFreeString ignores,
    // so the loop can free the whole array.
    BSTR got[4] = {};
    UINT n = 0;
    EXPECT_HR(S_OK, info->GetNames(0x200, got, 4, &n));
    EXPECT_EQ(n, names) << "Update and its arguments";
    for (BSTR b : got) SysFreeString(b);
  }
  CComPtr<ITypeLib> newer;
  // Version 1.0 is registered, and a request for the higher minor version 1.1 must not be met with
  // it.
  EXPECT_HR(TYPE_E_LIBNOTREGISTERED, LoadRegTypeLib(LIBID_IMAPILib2, 1, 1, 0, &newer));
}

}  // namespace
}  // namespace disctest
