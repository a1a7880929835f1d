// CMemAllocator: properties, commit and decommit, waiting for buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "streams.h"
#include "velk_dshow_testing.h"

using velk::dstest::WaitUntil;

namespace {

// Tests the sample allocator through its COM interfaces, from sizing to release notification. The
// helper here creates an allocator and sets its properties but leaves it uncommitted, so each test
// chooses when Commit happens. The usual cycle is SetProperties, Commit, GetBuffer, release of the
// samples and Decommit, and the tests check what is refused when a step comes out of order. One
// test runs a second thread to cover a GetBuffer call that has to wait.
CComPtr<IMemAllocator> make_allocator(LONG count, LONG size, LONG align = 1, LONG prefix = 0) {
  CComPtr<IMemAllocator> alloc;
  EXPECT_EQ(CreateMemoryAllocator(&alloc), S_OK);
  ALLOCATOR_PROPERTIES req{count, size, align, prefix}, act{};
  EXPECT_EQ(alloc->SetProperties(&req, &act), S_OK);
  return alloc;
}

}  // namespace

TEST(DsAllocator, PropertiesAreCheckedAndRounded) {
  CComPtr<IMemAllocator> alloc;
  ASSERT_EQ(CreateMemoryAllocator(&alloc), S_OK);
  // Prefix and buffer together are rounded up to the alignment, and cbBuffer is what remains after
  // the prefix. With alignment 64, 100 becomes 128; with a prefix of 16, 116 becomes 128 and 112
  // are left.
  struct Case {
    ALLOCATOR_PROPERTIES req;
    HRESULT hr;
    LONG cbBuffer;
  } cases[] = {
      {{2, 100, 0, 0}, VFW_E_BADALIGN, 0},
      {{2, 100, 3, 0}, VFW_E_BADALIGN, 0},
      {{2, 100, 1, 0}, S_OK, 100},
      {{2, 100, 64, 0}, S_OK, 128},
      // The prefix counts towards the alignment.
      {{2, 100, 64, 16}, S_OK, 112},
  };
  for (const Case& c : cases) {
    ALLOCATOR_PROPERTIES req = c.req, act{};
    EXPECT_EQ(alloc->SetProperties(&req, &act), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(act.cbBuffer, c.cbBuffer);
      EXPECT_EQ(act.cBuffers, c.req.cBuffers);
      ALLOCATOR_PROPERTIES got{};
      EXPECT_EQ(alloc->GetProperties(&got), S_OK);
      EXPECT_EQ(got.cbBuffer, c.cbBuffer);
    }
  }
  ALLOCATOR_PROPERTIES act{};
  EXPECT_EQ(alloc->SetProperties(nullptr, &act), E_POINTER);

  // Buffers start after the prefix on an aligned address.
  CComPtr<IMemAllocator> aligned = make_allocator(3, 1000, 256, 32);
  ASSERT_EQ(aligned->Commit(), S_OK);
  CComPtr<IMediaSample> s;
  ASSERT_EQ(aligned->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  BYTE* p = nullptr;
  s->GetPointer(&p);
  // The returned pointer lies behind the 32-byte prefix, so the address 32 bytes earlier is the
  // aligned one.
  EXPECT_EQ((reinterpret_cast<uintptr_t>(p) - 32) % 256, 0u);
  // Committed, and with a buffer out: no new properties.
  ALLOCATOR_PROPERTIES req{1, 10, 1, 0};
  EXPECT_EQ(aligned->SetProperties(&req, &act), VFW_E_ALREADY_COMMITTED);
  // Decommit does not take back the sample still held in s, so the refusal continues, now with a
  // different code, until s is released.
  aligned->Decommit();
  EXPECT_EQ(aligned->SetProperties(&req, &act), VFW_E_BUFFERS_OUTSTANDING);
  s.Release();
  EXPECT_EQ(aligned->SetProperties(&req, &act), S_OK);
}

TEST(DsAllocator, GetBufferNeedsACommittedAllocator) {
  CComPtr<IMemAllocator> unsized;
  ASSERT_EQ(CreateMemoryAllocator(&unsized), S_OK);
  // There is nothing to allocate before the properties have been set.
  EXPECT_EQ(unsized->Commit(), VFW_E_SIZENOTSET);

  CComPtr<IMemAllocator> alloc = make_allocator(2, 64);
  CComPtr<IMediaSample> s;
  EXPECT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(alloc->Commit(), S_OK);
  CComPtr<IMediaSample> a, b, c;
  ASSERT_EQ(alloc->GetBuffer(&a, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(alloc->GetBuffer(&b, nullptr, nullptr, 0), S_OK);
  EXPECT_NE(a.p, b.p);
  // Both buffers are out; without AM_GBF_NOWAIT this call would block the test for good.
  EXPECT_EQ(alloc->GetBuffer(&c, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  // A released sample comes back with its flags cleared.
  a->SetSyncPoint(TRUE);
  // Kept as a bare address to recognise the sample when it is handed out again; no reference goes
  // with it.
  IMediaSample* first = a.p;
  a.Release();
  ASSERT_EQ(alloc->GetBuffer(&c, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  EXPECT_EQ(c.p, first);
  EXPECT_EQ(c->IsSyncPoint(), S_FALSE);
  // A sample that is handed out reports the full buffer size as its data length.
  EXPECT_EQ(c->GetActualDataLength(), 64);

  CComPtr<IMemAllocatorCallbackTemp> cb;
  ASSERT_EQ(alloc->QueryInterface(IID_PPV_ARGS(&cb)), S_OK);
  LONG free = -1;
  EXPECT_EQ(cb->GetFreeCount(&free), S_OK);
  // Both samples, b and c, are still held at this point.
  EXPECT_EQ(free, 0);
  b.Release();
  c.Release();
  EXPECT_EQ(cb->GetFreeCount(&free), S_OK);
  EXPECT_EQ(free, 2);
  alloc->Decommit();
}

TEST(DsAllocator, WaiterGetsTheReleasedBufferOrTheDecommit) {
  CComPtr<IMemAllocator> alloc = make_allocator(1, 16);
  ASSERT_EQ(alloc->Commit(), S_OK);
  CComPtr<IMediaSample> held;
  ASSERT_EQ(alloc->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

  // A waiter is served by the release.
  std::atomic<HRESULT> result{E_PENDING};
  std::thread waiter([&] {
    IMediaSample* s = nullptr;
    HRESULT hr = alloc->GetBuffer(&s, nullptr, nullptr, 0);
    // Gives the only buffer back, so the second half of the test can take it again.
    if (s) s->Release();
    result = hr;
  });
  // Gives the thread time to block. If it starts late, the check below still passes, so a slow
  // machine causes no false failure.
  Sleep(20);
  EXPECT_EQ(result.load(), E_PENDING);
  held.Release();
  waiter.join();
  EXPECT_EQ(result.load(), S_OK);

  // A waiter is released by Decommit with VFW_E_NOT_COMMITTED, and the
  // outstanding buffer can still be released afterwards.
  ASSERT_EQ(alloc->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  result = E_PENDING;
  std::thread waiter2([&] {
    IMediaSample* s = nullptr;
    result = alloc->GetBuffer(&s, nullptr, nullptr, 0);
    if (s) s->Release();
  });
  Sleep(20);
  EXPECT_EQ(result.load(), E_PENDING);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(alloc->Decommit(), S_OK);
  waiter2.join();
  EXPECT_EQ(result.load(), VFW_E_NOT_COMMITTED);
  // Decommit itself has to wake the waiter; the bound catches one that returns only after a long
  // delay.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  BYTE* p = nullptr;
  held->GetPointer(&p);
  p[0] = 1;  // still valid until released
  held.Release();
  // Commit again after the buffers were freed.
  ASSERT_EQ(alloc->Commit(), S_OK);
  ASSERT_EQ(alloc->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  held.Release();
  alloc->Decommit();
}

TEST(DsAllocator, ReleaseNotificationIsCalled) {
  // Lives on the stack, so AddRef and Release return fixed numbers and nothing is ever deleted;
  // the object has to outlast its registration with the allocator.
  struct Notify : IMemAllocatorNotifyCallbackTemp {
    std::atomic<int> count{0};
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) {
      if (riid == IID_IUnknown || riid == IID_IMemAllocatorNotifyCallbackTemp) {
        *ppv = this;
        return S_OK;
      }
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() { return 2; }
    STDMETHODIMP_(ULONG) Release() { return 1; }
    STDMETHODIMP NotifyRelease() {
      // Atomic, so the count stays right whichever thread releases a sample.
      count++;
      return S_OK;
    }
  } notify;
  CComPtr<IMemAllocator> alloc = make_allocator(2, 16);
  CComPtr<IMemAllocatorCallbackTemp> cb;
  ASSERT_EQ(alloc->QueryInterface(IID_PPV_ARGS(&cb)), S_OK);
  ASSERT_EQ(cb->SetNotify(&notify), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  CComPtr<IMediaSample> s;
  ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  s.Release();
  EXPECT_EQ(notify.count.load(), 1);
  // Unhooks the callback before the stack object goes out of scope.
  cb->SetNotify(nullptr);
  alloc->Decommit();
}
