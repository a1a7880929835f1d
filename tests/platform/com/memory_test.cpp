// Global and local memory, the process heap, and streams over global memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "objbase.h"
#include "velk_comptr.h"
#include "windows.h"

namespace {

// Checks global and local blocks, the process heap, and IStream objects whose bytes live in a
// global block. The stream tests share two helpers, read_all and seek, which work from the
// stream's current position, so a test rewinds before it reads back what it wrote. Many steps
// build on the state left by the step before, such as a lock count, a size or a cursor, and cannot
// be reordered freely. Blocks made by hand are freed by hand, while a stream created with TRUE
// takes its block with it when the last clone goes.
TEST(GlobalMemoryTest, FixedAndMoveableBlocks) {
  HGLOBAL fixed = GlobalAlloc(GPTR, 8);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(GlobalLock(fixed), fixed);  // a fixed block's handle is its address
  EXPECT_EQ(std::memcmp(fixed, "\0\0\0\0\0\0\0\0", 8), 0);
  EXPECT_TRUE(GlobalUnlock(fixed));
  EXPECT_EQ(GlobalSize(fixed), 8u);
  EXPECT_EQ(GlobalHandle(fixed), fixed);

  HGLOBAL h = GlobalAlloc(GHND, 16);
  ASSERT_NE(h, nullptr);
  char* p = static_cast<char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), h);
  EXPECT_EQ(p[15], 0);
  EXPECT_EQ(GlobalHandle(p), h);
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
  EXPECT_TRUE(GlobalUnlock(h));  // still locked once
  // FALSE from GlobalUnlock has two meanings that only the last error tells apart: the count has
  // just reached zero, or the block was not locked at all. Planting 1234 shows that the call
  // itself writes NO_ERROR in the first case.
  SetLastError(1234);
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), DWORD(NO_ERROR));
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_LOCKED));

  // An unlocked moveable block keeps its handle when it grows; new bytes
  // are zero with GMEM_ZEROINIT.
  std::memcpy(p, "data", 4);
  ASSERT_EQ(GlobalReAlloc(h, 4096, GMEM_ZEROINIT), h);
  EXPECT_EQ(GlobalSize(h), 4096u);
  // The handle survived the resize but the memory behind it may have moved, so the address has to
  // be fetched again.
  p = static_cast<char*>(GlobalLock(h));
  EXPECT_EQ(std::memcmp(p, "data", 4), 0);
  EXPECT_EQ(p[4095], 0);
  // Locked, it may only move when allowed to.
  EXPECT_EQ(GlobalReAlloc(h, 1 << 20, 0), nullptr);
  // The lock taken after the first resize is still held here. The handle stays the same but the
  // address may not, so p must not be used from here on.
  EXPECT_EQ(GlobalReAlloc(h, 1 << 20, GMEM_MOVEABLE), h);
  GlobalUnlock(h);

  // A fixed block grows only by moving, which needs GMEM_MOVEABLE.
  EXPECT_EQ(GlobalReAlloc(fixed, 1 << 20, 0), nullptr);
  HGLOBAL moved = GlobalReAlloc(fixed, 1 << 20, GMEM_MOVEABLE);
  ASSERT_NE(moved, nullptr);
  // A fixed block's handle is its address, so a move leaves the old handle dead with size 0. If
  // the block grew in place, both names are the same live block and the check would not apply.
  if (moved != fixed) {
    EXPECT_EQ(GlobalSize(fixed), 0u);
  }
  EXPECT_EQ(GlobalSize(moved), size_t(1 << 20));

  EXPECT_EQ(GlobalFree(moved), nullptr);
  EXPECT_EQ(GlobalFree(h), nullptr);
  // Clearing the last error first shows that ERROR_INVALID_HANDLE comes from the second free.
  SetLastError(0);
  EXPECT_EQ(GlobalFree(h), h);  // freed twice: refused
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalFlags(h), UINT(GMEM_INVALID_HANDLE));
  EXPECT_EQ(GlobalFree(nullptr), nullptr);

  // A zero-size moveable block exists but has no memory until it grows.
  HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(GlobalLock(empty), nullptr);
  EXPECT_TRUE(GlobalFlags(empty) & GMEM_DISCARDED);
  // Growing gives the block its first memory under the same handle, so the lock that failed above
  // now succeeds.
  ASSERT_EQ(GlobalReAlloc(empty, 10, GMEM_MOVEABLE), empty);
  EXPECT_NE(GlobalLock(empty), nullptr);
  GlobalUnlock(empty);
  GlobalFree(empty);

  HLOCAL l = LocalAlloc(LPTR, 4);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(LocalSize(l), 4u);
  EXPECT_EQ(LocalFree(l), nullptr);
}

TEST(HeapTest, ProcessHeapBlocksAreTracked) {
  HANDLE heap = GetProcessHeap();
  ASSERT_NE(heap, nullptr);
  auto* p = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 10));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[9], 0);
  EXPECT_EQ(HeapSize(heap, 0, p), 10u);
  p[0] = 7;
  // The refused resize leaves the block as it was, so p is still valid for the next call.
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, p, 100), nullptr);
  // The zero flag covers only the added bytes, 10 to 99; the 7 stored in byte 0 has to survive.
  p = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 100));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 7);
  EXPECT_EQ(p[99], 0);
  EXPECT_EQ(HeapSize(heap, 0, p), 100u);
  EXPECT_TRUE(HeapFree(heap, 0, p));
  EXPECT_FALSE(HeapFree(heap, 0, p));  // not ours any more
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  int local;
  // An address the heap did not hand out gives the failure value SIZE_T(-1), which cannot be
  // confused with an empty block.
  EXPECT_EQ(HeapSize(heap, 0, &local), SIZE_T(-1));
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
  EXPECT_EQ(HeapAlloc(nullptr, 0, 4), nullptr);
}

// Collects everything from the current position to the end in pieces of up to seven bytes, so
// longer data crosses many calls: 5000 bytes take 714 full reads and one of 2. The loop ends on a
// successful read of zero bytes. A failed Read also ends it, so an error shows up as a short
// result.
std::string read_all(IStream* s) {
  std::string out;
  char buf[7];
  ULONG got = 0;
  while (SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got) out.append(buf, got);
  return out;
}

// Returns the new absolute position. The offset is signed, so it can go backwards from the end or
// the current position; a failed Seek is recorded as a test failure and the test carries on.
ULONGLONG seek(IStream* s, LONGLONG to, DWORD origin = STREAM_SEEK_SET) {
  LARGE_INTEGER li;
  li.QuadPart = to;
  ULARGE_INTEGER pos{};
  EXPECT_EQ(s->Seek(li, origin, &pos), S_OK);
  return pos.QuadPart;
}

TEST(HGlobalStreamTest, ReadsWritesSeeksAndGrows) {
  CComPtr<IStream> s;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  ULONG n = 0;
  ASSERT_EQ(s->Write("hello", 5, &n), S_OK);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(seek(s, 0), 0u);
  EXPECT_EQ(read_all(s), "hello");
  char c;
  EXPECT_EQ(s->Read(&c, 1, &n), S_OK);  // at the end: nothing, no error
  EXPECT_EQ(n, 0u);

  // Writing past the end zero-fills the gap.
  EXPECT_EQ(seek(s, 3, STREAM_SEEK_END), 8u);
  // The cursor is at 8, five bytes of text plus a gap of three, so one more byte makes the size 9.
  ASSERT_EQ(s->Write("!", 1, nullptr), S_OK);
  STATSTG st;
  ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.type, DWORD(STGTY_STREAM));
  EXPECT_EQ(st.cbSize.QuadPart, 9u);
  seek(s, 0);
  // The length is given because a string built from the literal alone would stop at its first zero
  // byte.
  EXPECT_EQ(read_all(s), std::string("hello\0\0\0!", 9));

  // The block is the stream's memory, sized to it.
  HGLOBAL h = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(s, &h), S_OK);
  EXPECT_EQ(GlobalSize(h), 9u);
  EXPECT_EQ(std::memcmp(GlobalLock(h), "hello", 5), 0);
  GlobalUnlock(h);

  // Growth over many writes.
  std::string big;
  for (int i = 0; i < 5000; ++i) big += char('a' + i % 26);
  seek(s, 0);
  // The length is an exact multiple of 100, so these 50 writes never read beyond the end of big.
  for (size_t i = 0; i < big.size(); i += 100) ASSERT_EQ(s->Write(big.data() + i, 100, nullptr), S_OK);
  seek(s, 0);
  EXPECT_EQ(read_all(s), big);
  // The handle fetched before the growth still names the stream's block.
  EXPECT_EQ(GlobalSize(h), big.size());

  ULARGE_INTEGER size;
  size.QuadPart = 4;
  ASSERT_EQ(s->SetSize(size), S_OK);
  seek(s, 0);
  EXPECT_EQ(read_all(s), "abcd");
  EXPECT_EQ(seek(s, 2, STREAM_SEEK_SET), 2u);
  // Counts from the 2 set by the line above, giving 1.
  EXPECT_EQ(seek(s, -1, STREAM_SEEK_CUR), 1u);

  LARGE_INTEGER back;
  back.QuadPart = -5;
  EXPECT_EQ(s->Seek(back, STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s->Seek(back, 7, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s->Read(nullptr, 1, nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(s->Stat(nullptr, 0), STG_E_INVALIDPOINTER);
}

TEST(HGlobalStreamTest, ClonesShareDataWithTheirOwnPosition) {
  CComPtr<IStream> s;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  ASSERT_EQ(s->Write("abcdef", 6, nullptr), S_OK);
  CComPtr<IStream> c;
  ASSERT_EQ(s->Clone(&c), S_OK);
  // A clone starts where its source stood, not at zero.
  EXPECT_EQ(seek(c, 0, STREAM_SEEK_CUR), 6u);
  seek(c, 2);
  EXPECT_EQ(read_all(c), "cdef");
  // Reading through the clone did not move this stream's cursor, so the bytes land at 6 and 7,
  // where the clone then finds them.
  ASSERT_EQ(s->Write("gh", 2, nullptr), S_OK);
  seek(c, 6);
  EXPECT_EQ(read_all(c), "gh");

  // CopyTo moves bytes from the current position.
  CComPtr<IStream> dst;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &dst), S_OK);
  seek(s, 1);
  ULARGE_INTEGER cb, rd, wr;
  // Asks for more than there is: from position 1 of 8 bytes only 7 remain, and the copy still
  // succeeds and reports 7.
  cb.QuadPart = 100;
  ASSERT_EQ(s->CopyTo(dst, cb, &rd, &wr), S_OK);
  EXPECT_EQ(rd.QuadPart, 7u);
  EXPECT_EQ(wr.QuadPart, 7u);
  seek(dst, 0);
  EXPECT_EQ(read_all(dst), "bcdefgh");

  // The block outlives the first stream and goes with the last clone.
  HGLOBAL h = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(c, &h), S_OK);
  s.Release();
  EXPECT_EQ(GlobalSize(h), 8u);
  c.Release();
  EXPECT_EQ(GlobalFlags(h), UINT(GMEM_INVALID_HANDLE));
}

TEST(HGlobalStreamTest, ExistingBlocksAreReadAndKeptWhenAsked) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 3);
  std::memcpy(GlobalLock(h), "xyz", 3);
  GlobalUnlock(h);
  {
    CComPtr<IStream> s;
    ASSERT_EQ(CreateStreamOnHGlobal(h, FALSE, &s), S_OK);
    EXPECT_EQ(read_all(s), "xyz");
    // Reading left the cursor at 3, so this write appends and grows the caller's block to 4 bytes.
    ASSERT_EQ(s->Write("w", 1, nullptr), S_OK);
    // Something that is not a memory stream has no block.
    HGLOBAL none = reinterpret_cast<HGLOBAL>(1);
    IStream* other = nullptr;
    EXPECT_EQ(GetHGlobalFromStream(other, &none), E_INVALIDARG);
    EXPECT_EQ(none, nullptr);
  }
  EXPECT_EQ(GlobalSize(h), 4u);  // kept: fDeleteOnRelease was FALSE
  EXPECT_EQ(std::memcmp(GlobalLock(h), "xyzw", 4), 0);
  GlobalUnlock(h);
  GlobalFree(h);

  IStream* s = nullptr;
  EXPECT_EQ(CreateStreamOnHGlobal(h, TRUE, &s), E_INVALIDARG);  // freed handle
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
}

TEST(HGlobalStreamTest, ClassIdsRoundTrip) {
  CComPtr<IStream> s;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  ASSERT_EQ(WriteClassStm(s, CLSID_ItemMoniker), S_OK);
  seek(s, 0);
  CLSID got{};
  ASSERT_EQ(ReadClassStm(s, &got), S_OK);
  EXPECT_EQ(got, CLSID_ItemMoniker);
  // The one class id has been consumed. Unlike a plain Read at the end, which succeeds with zero
  // bytes, a class id that cannot be read is an error.
  EXPECT_EQ(ReadClassStm(s, &got), STG_E_READFAULT);
}

}  // namespace
