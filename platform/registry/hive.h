// One registry hive: a tree of keys held in memory and mirrored in a file.
//
// The file is text, one line per record, every name and every byte of data
// escaped so that anything round-trips exactly. It starts as a snapshot of
// the tree and grows by appended changes, one line each, until a writer
// folds it into a fresh snapshot (written beside it and renamed over it):
//
//   velk-registry 1 <nonce> <snapshot bytes>
//   K <time> \Software\Velkora                 a key of the snapshot
//   V <type> <bytes> =<name> <data>            a value of the key above
//   N <time> <path>                            create a key (and its parents)
//   S <time> <path> <type> <bytes> =<name> <data>   set a value (creating the key)
//   U <time> <path> =<name>                    delete a value
//   R <time> <path>                            remove a key and everything below
//   C <time> <path>                            empty a key
//
// <time> is a FILETIME count, <path> is "\" plus the key names joined by
// "\", <data> is "s" and the UTF-16 text of an even-sized string value or
// "x" and hex. Only lines that end in a newline count, so a change cut
// short by a crash is dropped whole. The nonce changes with every snapshot,
// so a cache can tell two snapshots apart even when their size, inode and
// time happen to match.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/text.h"
#include "minwindef.h"

namespace velk::reg {

// Documented limits: key name length and nesting depth.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxDepth = 512;

// Items in creation order, found by ASCII-folded name.
template <class T>
class Ordered {
 public:
  T* find(std::u16string_view name) const {
    auto it = index_.find(lower(name));
    return it == index_.end() ? nullptr : it->second;
  }
  T* add(std::unique_ptr<T> item) {
    T* p = item.get();
    index_.emplace(lower(p->name), p);
    items_.push_back(std::move(item));
    return p;
  }
  bool remove(std::u16string_view name) {
    auto it = index_.find(lower(name));
    if (it == index_.end()) return false;
    T* p = it->second;
    index_.erase(it);
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].get() == p) {
        items_.erase(items_.begin() + ptrdiff_t(i));
        break;
      }
    return true;
  }
  void clear() {
    index_.clear();
    items_.clear();
  }
  size_t size() const { return items_.size(); }
  T* at(size_t i) const { return i < items_.size() ? items_[i].get() : nullptr; }

 private:
  std::vector<std::unique_ptr<T>> items_;
  std::unordered_map<std::u16string, T*> index_;
};

struct Value {
  std::u16string name;  // case as first written; empty is the default value
  DWORD type = 0;
  std::string data;  // raw bytes
};

struct Key {
  std::u16string name;
  uint64_t written = 0;  // FILETIME of the last change
  Ordered<Key> subkeys;
  Ordered<Value> values;
};

// Key names from the hive root down.
using Path = std::vector<std::u16string>;

// Now, as a FILETIME count (100 ns since 1601).
uint64_t filetime_now();

// A snapshot of the tree below `root`, header included.
std::string serialize(const Key& root, std::string_view nonce);
// Applies the complete lines of `text` to `root` and returns the bytes they
// take. Damaged lines are skipped, so a corrupt file yields what is intact.
size_t apply_records(std::string_view text, Key& root);

// Change records, stamped with the current time.
std::string op_new_key(const Path& path);
std::string op_set_value(const Path& path, std::u16string_view name, DWORD type, std::string_view data);
std::string op_delete_value(const Path& path, std::u16string_view name);
std::string op_remove_key(const Path& path);
std::string op_clear_key(const Path& path);

// The file behind one hive, with a cache that is revalidated cheaply.
class HiveFile {
 public:
  explicit HiveFile(const char* stem) : stem_(stem) {}
  // "<dir>/<stem>.reg" and the lock file beside it.
  std::string data_path(const std::string& dir) const;
  std::string lock_path(const std::string& dir) const;

  // Brings the tree up to date with the file: a stat and a header read when
  // nothing changed, the appended lines when some were added, a full read
  // otherwise. `locked` when the caller holds the hive's exclusive lock.
  void refresh(const std::string& dir, bool locked);
  Key& root() { return *root_; }
  // Applies a change record to the tree and the file (the caller holds the
  // exclusive lock and has refreshed); false when the file could not be
  // written, and the cache is dropped.
  bool commit(const std::string& dir, const std::string& op);
  // Forgets the cached tree; the next refresh reads the file again.
  void invalidate() { known_ = false; }

 private:
  bool unchanged(const std::string& path) const;
  void load(const std::string& path);
  bool save_snapshot(const std::string& path);

  const char* stem_;
  std::unique_ptr<Key> root_ = std::make_unique<Key>();
  bool known_ = false;    // the cache matches the file described below
  bool present_ = false;  // the file existed
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  off_t size_ = 0;
  off_t parsed_ = 0;  // end of the last complete line applied
  int64_t mtime_ns_ = 0;
  std::string header_;
  size_t base_ = 0;  // size of the last snapshot, from the header
};

}  // namespace velk::reg
