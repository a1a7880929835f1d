/*
 * Gives each test a COM apartment, a registered disc module and a recorder list file, then builds
 * the recorder, writer and image objects the tests share. SetUp must succeed before any object is
 * made, and the list must be written before a recorder is opened, since its id is looked up by
 * index. EventSink is handed to a source with advise, collects updates under a lock from the
 * thread that fires them, and is detached with unadvise. The free functions make repeatable file
 * trees and quote shell arguments.
 */
#include "disc_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "core/text.h"
#include "oleauto.h"
#include "processthreadsapi.h"

namespace disctest {

// The length is passed, so embedded nulls survive; the caller frees the result with SysFreeString.
BSTR bstr(const std::u16string& s) { return SysAllocStringLen(s.data(), UINT(s.size())); }
std::u16string wide(const std::string& utf8) { return velk::to_utf16(utf8); }

unsigned long this_thread() { return GetCurrentThreadId(); }

void DiscTest::SetUp() {
  ASSERT_TRUE(velktest::register_module("velkimapi2"));
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  // Set only once COM has started, so TearDown balances CoInitializeEx exactly when it succeeded.
  com_ = true;
}

void DiscTest::TearDown() {
  if (com_) CoUninitialize();
}

void DiscTest::write_list(const std::string& text) { velktest::write_file(path("recorders.ini"), text); }
std::string DiscTest::list_text() const { return velktest::read_file(path("recorders.ini")); }

std::u16string DiscTest::recorder_id(LONG index) {
  CComPtr<IDiscMaster2> master;
  EXPECT_HR(S_OK, CoCreateInstance(CLSID_MsftDiscMaster2, nullptr, kContext, IID_IDiscMaster2,
                                   reinterpret_cast<void**>(&master)));
  if (!master) return {};
  BSTR id = nullptr;
  EXPECT_HR(S_OK, master->get_Item(index, &id));
  std::u16string out = id ? std::u16string(id, SysStringLen(id)) : std::u16string();
  SysFreeString(id);
  return out;
}

CComPtr<IDiscRecorder2> DiscTest::open_recorder(LONG index) {
  CComPtr<IDiscRecorder2> rec;
  EXPECT_HR(S_OK, CoCreateInstance(CLSID_MsftDiscRecorder2, nullptr, kContext, IID_IDiscRecorder2,
                                   reinterpret_cast<void**>(&rec)));
  if (!rec) return rec;
  BSTR id = bstr(recorder_id(index));
  EXPECT_HR(S_OK, rec->InitializeDiscRecorder(id));
  SysFreeString(id);
  return rec;
}

// A failing put_Recorder is recorded as a test failure, yet the writer is still returned. Tests
// that expect that failure create the writer themselves.
CComPtr<IDiscFormat2Data> DiscTest::data_writer(IDiscRecorder2* rec) {
  CComPtr<IDiscFormat2Data> data;
  EXPECT_HR(S_OK, CoCreateInstance(CLSID_MsftDiscFormat2Data, nullptr, kContext, IID_IDiscFormat2Data,
                                   reinterpret_cast<void**>(&data)));
  if (data) {
    EXPECT_HR(S_OK, data->put_Recorder(rec));
  }
  return data;
}

CComPtr<IFileSystemImage> DiscTest::image_of(IDiscRecorder2* rec, const std::string& folder, HRESULT* add_hr) {
  CComPtr<IFileSystemImage> image;
  EXPECT_HR(S_OK, CoCreateInstance(CLSID_MsftFileSystemImage, nullptr, kContext, IID_IFileSystemImage,
                                   reinterpret_cast<void**>(&image)));
  if (!image) return image;
  EXPECT_HR(S_OK, image->ChooseImageDefaults(rec));
  CComPtr<IFsiDirectoryItem> root;
  EXPECT_HR(S_OK, image->get_Root(&root));
  BSTR src = bstr(wide(folder));
  const HRESULT hr = root->AddTree(src, 1);
  SysFreeString(src);
  // With add_hr the caller judges the AddTree result; without it anything but S_OK fails the test.
  if (add_hr) {
    *add_hr = hr;
  } else {
    EXPECT_HR(S_OK, hr);
  }
  return image;
}

STDMETHODIMP EventSink::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The event interfaces are dispinterfaces, called through Invoke, so one IDispatch pointer
  // serves all three ids.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == events_) {
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP EventSink::GetTypeInfoCount(UINT* n) {
  *n = 1;
  return S_OK;
}

// Typed by the IMAPI2 type library, as the disc-burning library's sinks are.
STDMETHODIMP EventSink::GetTypeInfo(UINT index, LCID, ITypeInfo** pp) {
  if (index != 0) return DISP_E_BADINDEX;
  CComPtr<ITypeLib> lib;
  HRESULT hr = LoadRegTypeLib(LIBID_IMAPILib2, 1, 0, 0, &lib);
  return FAILED(hr) ? hr : lib->GetTypeInfoOfGuid(events_, pp);
}

STDMETHODIMP EventSink::GetIDsOfNames(REFIID, LPOLESTR* names, UINT n, LCID, DISPID* ids) {
  CComPtr<ITypeInfo> info;
  HRESULT hr = GetTypeInfo(0, 0, &info);
  return FAILED(hr) ? hr : info->GetIDsOfNames(names, n, ids);
}

STDMETHODIMP EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) {
  if (id != 0x200 || !p) return DISP_E_MEMBERNOTFOUND;
  Update u;
  u.thread = this_thread();
  if (events_ == DIID_DDiscFormat2EraseEvents) {
    // DISPPARAMS holds arguments last first: Update(object, elapsed, total) arrives with the
    // object at 2, elapsed at 1 and total at 0.
    if (p->cArgs != 3 || p->rgvarg[2].vt != VT_DISPATCH || p->rgvarg[1].vt != VT_I4 || p->rgvarg[0].vt != VT_I4)
      return DISP_E_TYPEMISMATCH;
    u.elapsed = p->rgvarg[1].lVal;
    u.total = p->rgvarg[0].lVal;
  } else {
    if (p->cArgs != 2 || p->rgvarg[1].vt != VT_DISPATCH || p->rgvarg[0].vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    CComPtr<IDiscFormat2DataEventArgs> args;
    if (FAILED(p->rgvarg[0].pdispVal->QueryInterface(IID_IDiscFormat2DataEventArgs, reinterpret_cast<void**>(&args))))
      return E_NOINTERFACE;
    IMAPI_FORMAT2_DATA_WRITE_ACTION action{};
    args->get_CurrentAction(&action);
    args->get_ElapsedTime(&u.elapsed);
    args->get_TotalTime(&u.total);
    u.action = action;
  }
  // The update is filled in before the lock is taken, so the lock covers only the append that
  // updates() may race with.
  CAutoLock l(&lock_);
  updates_.push_back(u);
  return S_OK;
}

std::vector<Update> EventSink::updates() {
  CAutoLock l(&lock_);
  return updates_;
}

HRESULT EventSink::advise(IUnknown* source) {
  CComPtr<IConnectionPointContainer> cpc;
  HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
  if (FAILED(hr)) return hr;
  if (FAILED(hr = cpc->FindConnectionPoint(events_, &point_))) return hr;
  return point_->Advise(static_cast<IDispatch*>(this), &cookie_);
}

HRESULT EventSink::unadvise() {
  if (!point_) return E_UNEXPECTED;
  HRESULT hr = point_->Unadvise(cookie_);
  // Dropped even if Unadvise failed, so a second unadvise returns E_UNEXPECTED.
  point_.Release();
  return hr;
}

void make_tree(const std::string& dir, const std::vector<std::pair<std::string, uint64_t>>& entries) {
  // Makes every prefix that ends at a slash, then dir itself: "/t/src" gives "/t" and "/t/src".
  // mkdir results are ignored because a folder may already exist.
  for (size_t i = 1; i <= dir.size(); ++i)
    if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0755);
  for (const auto& [rel, size] : entries) {
    const std::string p = dir + "/" + rel;
    // Makes the parents of the entry. For "empty/" the trailing slash is reached too, so the
    // folder exists before the entry is skipped below.
    for (size_t i = dir.size() + 1; i < p.size(); ++i)
      if (p[i] == '/') ::mkdir(p.substr(0, i).c_str(), 0755);
    if (!rel.empty() && rel.back() == '/') continue;
    std::ofstream f(p, std::ios::binary);
    std::string chunk(65536, '\0');
    // Seeded from the relative path, so a path gets the same bytes on each run, whatever dir is.
    uint32_t x = 2166136261u;
    for (char c : rel) x = (x ^ uint8_t(c)) * 16777619u;
    for (uint64_t done = 0; done < size;) {
      for (char& c : chunk) {
        x = x * 1103515245u + 12345u;
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        c = char(x >> 24);
      }
      // The last piece is cut to fit: 70000 bytes are written as 65536 and then 4464. A size of 0
      // leaves an empty file.
      const uint64_t n = std::min<uint64_t>(chunk.size(), size - done);
      f.write(chunk.data(), std::streamsize(n));
      done += n;
    }
  }
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  // A quote inside the text closes the string, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::pair<std::string, uint64_t>> tree_300() {
  std::vector<std::pair<std::string, uint64_t>> t;
  t.push_back({"video/big clip.bin", 64u << 20});
  t.push_back({".hidden", 12});
  t.push_back({"empty/", 0});
  t.push_back({"zero.txt", 0});
  const char* const levels[] = {"", "Fotos Été/", "Fotos Été/Ünter Ordner/", "données/日本/"};
  // Four fixed entries and i from 0 to 296 make 301. The number keeps names distinct; i = 1 gives
  // "Fotos Été/file 1.dat" with 7919 bytes, and i = 0 an empty file.
  for (int i = 0; t.size() < 301; ++i) {
    const std::string dir = levels[i % 4];
    t.push_back({dir + "file " + std::to_string(i) + (i % 3 ? ".dat" : " ñ.txt"), uint64_t((i * 7919) % 90000)});
  }
  return t;
}

}  // namespace disctest
