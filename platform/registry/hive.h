// One registry hive: a tree of keys held in memory and mirrored in a file.
//
// The file is text, one line per key or value, every name and every byte of
// data escaped so that anything round-trips exactly:
//
//   velk-registry 1 <nonce>
//   K <last-write FILETIME> \Software\Velkora
//   V <type> <byte count> =<value name> s<UTF-16 text> | x<hex bytes>
//
// Keys are written parent first, children in creation order; a value line
// belongs to the key line above it. The nonce changes on every write, so a
// cache can tell two versions of the file apart even when their size, inode
// and timestamp happen to match.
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

// Now, as a FILETIME count (100 ns since 1601).
uint64_t filetime_now();

// The file text of the tree below `root`.
std::string serialize(const Key& root, std::string_view nonce);
// Reads file text into `root` (which should be empty). Damaged lines are
// skipped, so a truncated or corrupt file yields whatever is intact.
void parse(std::string_view text, Key& root);

// The file behind one hive, with a cache that is revalidated cheaply.
class HiveFile {
 public:
  explicit HiveFile(const char* stem) : stem_(stem) {}
  const char* stem() const { return stem_; }
  // "<dir>/<stem>.reg" and the lock file beside it.
  std::string data_path(const std::string& dir) const;
  std::string lock_path(const std::string& dir) const;

  // Brings the tree up to date with the file: a stat and a header read when
  // nothing changed, a full parse otherwise.
  void refresh(const std::string& dir);
  Key& root() { return *root_; }
  // Writes the tree to the file (the caller holds the exclusive lock);
  // false when it could not, and the cache is dropped.
  bool save(const std::string& dir);
  // Forgets the cached tree; the next refresh reads the file again.
  void invalidate();

 private:
  void reset_tree();

  const char* stem_;
  std::unique_ptr<Key> root_ = std::make_unique<Key>();
  bool known_ = false;   // the cache matches the file described below
  bool present_ = false; // the file existed
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  off_t size_ = 0;
  int64_t mtime_ns_ = 0;
  std::string header_;
};

}  // namespace velk::reg
