// A runtime root with the disc-mastering module registered, a recorder
// list, and helpers to open recorders and read the event sinks' calls.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "imapi2fs.h"
#include "testing.h"
#include "velk_comptr.h"
#include "velk_locks.h"

namespace disctest {

constexpr DWORD kContext = 23;  // in-process, handler, local and remote server

BSTR bstr(const std::u16string& s);
std::u16string wide(const std::string& utf8);

class DiscTest : public velktest::RootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  void write_list(const std::string& text);
  std::string list_text() const;
  // The unique id of recorder `index` (IDiscMaster2).
  std::u16string recorder_id(LONG index);
  // A recorder object initialised for index `index`.
  CComPtr<IDiscRecorder2> open_recorder(LONG index);
  CComPtr<IDiscFormat2Data> data_writer(IDiscRecorder2* rec);
  // A file-system image with defaults from the recorder and the tree of
  // `folder` added with its base folder.
  CComPtr<IFileSystemImage> image_of(IDiscRecorder2* rec, const std::string& folder, HRESULT* add_hr = nullptr);
  std::string path(const std::string& rel) const { return root_.path() + "/" + rel; }

  bool com_ = false;
};

// One Update of either event interface, as the sink saw it.
struct Update {
  unsigned long thread = 0;
  LONG action = -1, elapsed = 0, total = 0;
};

// A sink for DDiscFormat2DataEvents or DDiscFormat2EraseEvents, answering
// IDispatch for that interface; records every Update.
class EventSink final : public IDispatch {
 public:
  explicit EventSink(REFIID events) : events_(events) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override { return --refs_; }
  STDMETHODIMP GetTypeInfoCount(UINT* n) override;
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override;
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override;

  std::vector<Update> updates();
  // Subscribes to `source`'s connection point; the cookie is kept.
  HRESULT advise(IUnknown* source);
  HRESULT unadvise();
  ULONG refs() const { return refs_; }

 private:
  IID events_;
  std::atomic<ULONG> refs_{1};
  CCritSec lock_;
  std::vector<Update> updates_;
  CComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

unsigned long this_thread();

// A folder tree under `dir` from lines "path size" (a trailing "/" makes a
// folder); files hold bytes that depend on their path.
void make_tree(const std::string& dir, const std::vector<std::pair<std::string, uint64_t>>& entries);

// `s` in single quotes for the shell.
std::string shell_quote(const std::string& s);
// 301 entries for make_tree: a 64 MiB file, an empty folder and file, a
// dot file, and small files three levels deep under non-ASCII names.
std::vector<std::pair<std::string, uint64_t>> tree_300();

}  // namespace disctest
