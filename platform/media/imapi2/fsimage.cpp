// The file-system image: a tree of folders and files taken from the local
// file system (lstat only, nothing opened), made into an ISO 9660 image
// with Joliet names by libisofs when the result is asked for.

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/root.h"
#include "core/text.h"
#include "imapi_impl.h"
#include "oleauto.h"

// After the platform headers: <fcntl.h> defines LOCK_WRITE.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
// libburn is not used: libisofs declares struct burn_source itself.
#define LIBISOFS_WITHOUT_LIBBURN 1
#include <libisofs/libisofs.h>

namespace velkimapi2 {

namespace {

using velk::recorders::kBlockSize;

// Collects folders and files as a tree of Node objects and turns that tree into a readable ISO
// image. DirectoryItem adds to the tree owned by its FileSystemImage; a folder from disk is first
// scanned into a detached tree, then measured against the free blocks and attached under the
// image's lock. CreateResultImage copies the tree into libisofs and passes the image, its options
// and a first data source to ImageResult, which hands out ImageStream objects. Source files are
// recorded by path, so they must stay in place until the streams have been read. Defaults taken
// from a recorder set the free space and start block, and also decide whose injected failures
// apply.
constexpr int kMaxDepth = 64;
// Joliet names with the long-name option hold 103 characters.
constexpr size_t kMaxName = 103;
// A file of this size or more is written in several extents.
constexpr uint64_t kExtentBytes = 0xFFFFF800ull;
// IMAPI's default before ChooseImageDefaults: a 74-minute CD.
constexpr LONG kDefaultFreeBlocks = 332800;

// Children are held by pointer, so a Node keeps its address when its parent's vector grows.
// Sibling names are unique without regard to case, which the code that adds children checks
// through child().
struct Node {
  std::u16string name;
  std::string source;  // POSIX path; empty for a folder made by AddDirectory
  bool dir = false;
  uint64_t size = 0;
  std::vector<std::unique_ptr<Node>> children;

  Node* child(std::u16string_view n) const {
    for (const auto& c : children)
      if (velk::iequals(c->name, n)) return c.get();
    return nullptr;
  }
};

// Rounds up: div_up(2049, 2048) is 2 and div_up(0, 2048) is 0. The sum a + b - 1 must fit in 64
// bits.
uint64_t div_up(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Blocks the image needs for a tree, counted from names and sizes: the
// ISO 9660 and Joliet directory records and path tables, and the data.
struct Estimate {
  // data and dirs are already in blocks, while path_table is in bytes until total() rounds it.
  // With 2048-byte blocks an empty root gives 16 + 3 + 4 * 1 + 2 + 0 = 25.
  uint64_t data = 0, dirs = 0, path_table = 0;
  uint64_t total() const { return 16 + 3 + 4 * div_up(path_table, kBlockSize) + dirs + data; }
};

void estimate(const Node& n, Estimate* e) {
  if (!n.dir) {
    // A file adds just its data here; its directory records are counted by the parent folder
    // below.
    e->data += div_up(n.size, kBlockSize);
    return;
  }
  // Both sums start at 68 bytes, so even an empty folder takes a block in each of the two
  // directory trees.
  uint64_t iso = 68, joliet = 68;
  for (const auto& c : n.children) {
    // An empty file still needs one record, hence the minimum of 1. A 5 GiB file exceeds
    // kExtentBytes once, so it gets two extents and two records.
    const uint64_t extents = c->dir ? 1 : std::max<uint64_t>(1, div_up(c->size, kExtentBytes));
    // For the name "readme.txt" one record is counted as 34 + 10 + 2 = 46 bytes here and 34 + 20 +
    // 4 = 58 bytes for Joliet.
    iso += extents * (34 + c->name.size() + 2);
    joliet += extents * (34 + 2 * c->name.size() + 4);
  }
  // Rounded per folder, because each directory starts on a block of its own.
  e->dirs += div_up(iso, kBlockSize) + div_up(joliet, kBlockSize);
  e->path_table += 10 + 2 * n.name.size();
  for (const auto& c : n.children) estimate(*c, e);
}

// Separators are refused, so a valid name is a single path component. The length is in UTF-16
// units: 103 pass, 104 do not.
bool valid_name(const std::u16string& name) {
  if (name.empty() || name.size() > kMaxName || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c < 0x20 || c == u'/' || c == u'\\' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
        c == u'>' || c == u'|')
      return false;
  return true;
}

// The regular files and folders below `path`, into `into`. Links, devices,
// FIFOs and sockets are left out; nothing is opened but the folders.
HRESULT scan(const std::string& path, Node* into, int depth) {
  // The top folder is depth 0, so 65 levels are accepted. This also bounds the recursion, and with
  // it the number of folders open at once, as each level keeps its own open until its children are
  // done.
  if (depth > kMaxDepth) return IMAPI_E_INVALID_PATH;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return IMAPI_E_DIR_NOT_FOUND;
  // On success the DIR owns fd and closedir closes it; on failure fd is still ours to close.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return IMAPI_E_DIR_NOT_FOUND;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  // readdir returns entries in no set order; sorting makes the same folder give the same tree each
  // time.
  std::sort(names.begin(), names.end());
  HRESULT hr = S_OK;
  for (const std::string& n : names) {
    struct stat st{};
    // An entry that vanished since the listing is skipped rather than failing the scan.
    if (::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    auto node = std::make_unique<Node>();
    node->name = velk::to_utf16(n);
    // One name that cannot be stored fails the whole scan: a file called "a:b" is legal on disk
    // but stops it here.
    if (!valid_name(node->name)) {
      hr = IMAPI_E_INVALID_PATH;
      break;
    }
    // On a case-sensitive file system "A" and "a" can sit side by side, but they clash in the
    // image.
    if (into->child(node->name)) {
      hr = IMAPI_E_DUP_NAME;
      break;
    }
    node->source = path + "/" + n;
    node->dir = S_ISDIR(st.st_mode);
    // This size feeds the estimate; build looks the file up again before adding it.
    node->size = node->dir ? 0 : uint64_t(st.st_size);
    if (node->dir && FAILED(hr = scan(node->source, node.get(), depth + 1))) break;
    into->children.push_back(std::move(node));
  }
  ::closedir(d);
  return hr;
}

// Moves `from`'s children into `to`; IMAPI_E_DUP_NAME (and nothing moved)
// when a name is taken.
HRESULT merge(Node* from, Node* to) {
  // Every name is checked before the first move, so a clash leaves both folders whole. Names
  // within one folder are already unique, so comparing against `to` is enough.
  for (const auto& c : from->children)
    if (to->child(c->name)) return IMAPI_E_DUP_NAME;
  for (auto& c : from->children) to->children.push_back(std::move(c));
  from->children.clear();
  return S_OK;
}

void init_libisofs() {
  // The initializer of a local static runs once, even when several threads arrive together.
  static const bool ok = [] {
    if (iso_init() < 0) return false;
    static char utf8[] = "UTF-8";
    // build passes names as UTF-8, so libisofs must read them that way and not by the process
    // locale.
    iso_set_local_charset(utf8, 0);
    // Problems come back as results; libisofs prints nothing.
    static char never[] = "NEVER";
    static char id[] = "velkimapi2";
    iso_set_msgs_severities(never, never, id);
    return true;
  }();
  (void)ok;
}

struct ImageDeleter {
  void operator()(IsoImage* p) const { iso_image_unref(p); }
};
struct OptsDeleter {
  void operator()(IsoWriteOpts* p) const { iso_write_opts_free(p); }
};
// Stands in for the release libburn would do: free_data drops what the source holds, then the
// struct itself, which came from malloc, is freed.
struct SourceDeleter {
  void operator()(burn_source* p) const {
    if (p->free_data) p->free_data(p);
    std::free(p);
  }
};
using IsoImagePtr = std::unique_ptr<IsoImage, ImageDeleter>;
using OptsPtr = std::unique_ptr<IsoWriteOpts, OptsDeleter>;
using SourcePtr = std::unique_ptr<burn_source, SourceDeleter>;

// A read-only stream over one run of the image writer.
class ImageStream final : public IStream, public ImageStart, public RefCounted {
 public:
  ImageStream(SourcePtr src, uint64_t size, uint32_t start) : src_(std::move(src)), size_(size), start_(start) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    // This answer adds no reference: the pointer is borrowed and lasts as long as the caller's own
    // reference to the stream.
    if (ppv && riid == IID_VelkImageStart) {
      *ppv = static_cast<ImageStart*>(this);
      return S_OK;
    }
    return velk::com::query_interfaces<IStream, ISequentialStream>(this, riid, ppv);
  }
  VELK_COM_REFCOUNT
  uint32_t session_start() const override { return start_; }

  // Fills the buffer in as many steps as needed. With size_ 5000 and pos_ 4096, a request for 2048
  // bytes gives 904 and S_FALSE, which marks the end.
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv) return STG_E_INVALIDPOINTER;
    CAutoLock l(&lock_);
    // A source that failed once cannot be resumed at a known place, so later reads fail too.
    if (failed_) return STG_E_READFAULT;
    ULONG got = 0;
    auto* out = static_cast<unsigned char*>(pv);
    while (got < cb && pos_ < size_) {
      // The cap of 1 MiB per step keeps the length within the int the source takes.
      const int want = int(std::min<uint64_t>({cb - got, size_ - pos_, 1u << 20}));
      // read_xt is preferred, and read serves a source that leaves it null.
      const int n = src_->read_xt ? src_->read_xt(src_.get(), out + got, want) : src_->read(src_.get(), out + got, want);
      if (n < 0) {
        failed_ = true;
        return IMAPI_E_FILE_NOT_READABLE;
      }
      if (n == 0) break;
      got += ULONG(n);
      pos_ += uint64_t(n);
    }
    if (pcbRead) *pcbRead = got;
    return got == cb ? S_OK : S_FALSE;
  }
  STDMETHODIMP Write(const void*, ULONG, ULONG* w) override {
    if (w) *w = 0;
    return STG_E_ACCESSDENIED;
  }
  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newpos) override {
    CAutoLock l(&lock_);
    // A seek succeeds when it ends where the stream already is. At position 2048, a move of 0 from
    // the current place works and reports 2048, but going back to 0 is refused; to read again, ask
    // ImageResult for another stream.
    int64_t to = move.QuadPart;
    if (origin == STREAM_SEEK_CUR) to += int64_t(pos_);
    else if (origin == STREAM_SEEK_END) to += int64_t(size_);
    else if (origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
    // The writer runs forward only.
    if (to != int64_t(pos_)) return STG_E_INVALIDFUNCTION;
    if (newpos) newpos->QuadPart = pos_;
    return S_OK;
  }
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return E_NOTIMPL; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP Stat(STATSTG* st, DWORD) override {
    if (!st) return STG_E_INVALIDPOINTER;
    *st = STATSTG{};
    st->type = STGTY_STREAM;
    // Callers learn the size from here, since seeking to the end fails until everything has been
    // read.
    st->cbSize.QuadPart = size_;
    return S_OK;
  }
  STDMETHODIMP Clone(IStream** pp) override {
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
  }

 private:
  CCritSec lock_;
  SourcePtr src_;
  uint64_t size_;
  const uint32_t start_;
  uint64_t pos_ = 0;
  bool failed_ = false;
};

// Holds the image and options beyond the first stream, because each later stream needs a new
// source made from them. The size and start block stay those of the first source.
class ImageResult final : public IFileSystemImageResult, public RefCounted {
 public:
  ImageResult(IsoImagePtr image, OptsPtr opts, SourcePtr first, uint64_t size, uint32_t start,
              std::u16string recorder)
      : image_(std::move(image)), opts_(std::move(opts)), first_(std::move(first)), size_(size), start_(start),
        recorder_(std::move(recorder)) {}
  VELK_COM_IUNKNOWN(IFileSystemImageResult, IDispatch)
  VELK_IMAPI_NO_AUTOMATION

  STDMETHODIMP get_ImageStream(IStream** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    // Asked before first_ is taken, so an injected failure does not use up the prepared source.
    HRESULT hr = hook("get_ImageStream");
    if (FAILED(hr)) return hr;
    CAutoLock l(&lock_);
    // Moving from first_ leaves it null, which sends the next call into the branch that makes a
    // new source.
    SourcePtr src = std::move(first_);
    if (!src) {
      burn_source* raw = nullptr;
      if (iso_image_create_burn_source(image_.get(), opts_.get(), &raw) < 0 || !raw) return E_FAIL;
      src.reset(raw);
    }
    *value = new (std::nothrow) ImageStream(std::move(src), size_, start_);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP get_TotalBlocks(LONG* value) override {
    if (!value) return E_POINTER;
    *value = LONG(size_ / kBlockSize);
    return S_OK;
  }
  STDMETHODIMP get_BlockSize(LONG* value) override {
    if (!value) return E_POINTER;
    HRESULT hr = hook("get_BlockSize");
    if (FAILED(hr)) return hr;
    *value = LONG(kBlockSize);
    return S_OK;
  }

 private:
  HRESULT hook(const char* call) const {
    // The recorder list is loaded at each call. With no recorder chosen, or one that can no longer
    // be found, there is nothing to inject and the call goes on.
    Recorder r;
    if (recorder_.empty() || FAILED(current_recorder(recorder_, &r))) return S_OK;
    return injected(r, call);
  }

  CCritSec lock_;
  // Members are destroyed in reverse order, so an unused source goes before the options and image
  // it was made from.
  IsoImagePtr image_;
  OptsPtr opts_;
  SourcePtr first_;
  uint64_t size_;
  const uint32_t start_;
  const std::u16string recorder_;
};

class FileSystemImage;

// node_ is a bare pointer into the image's tree. The counted reference to image_ keeps that tree
// alive, even after the client has let go of the image itself.
class DirectoryItem final : public IFsiDirectoryItem, public RefCounted {
 public:
  DirectoryItem(FileSystemImage* image, Node* node, std::u16string path);
  ~DirectoryItem() override;
  VELK_COM_IUNKNOWN(IFsiDirectoryItem, IFsiItem, IDispatch)
  VELK_IMAPI_NO_AUTOMATION

  STDMETHODIMP get_Name(BSTR* value) override {
    if (!value) return E_POINTER;
    *value = SysAllocStringLen(node_->name.data(), UINT(node_->name.size()));
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP get_FullPath(BSTR* value) override {
    if (!value) return E_POINTER;
    *value = SysAllocStringLen(path_.data(), UINT(path_.size()));
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP get_Count(LONG* value) override;
  STDMETHODIMP AddDirectory(BSTR path) override;
  STDMETHODIMP AddTree(BSTR sourceDirectory, VARIANT_BOOL includeBaseDirectory) override;

 private:
  FileSystemImage* image_;
  Node* node_;
  std::u16string path_;
};

class FileSystemImage final : public IFileSystemImage, public RefCounted {
 public:
  // Without the flag, estimate would take the root for a file and ignore its children.
  FileSystemImage() { root_.dir = true; }
  VELK_COM_IUNKNOWN(IFileSystemImage, IDispatch)
  VELK_IMAPI_NO_AUTOMATION

  STDMETHODIMP get_Root(IFsiDirectoryItem** value) override {
    if (!value) return E_POINTER;
    *value = new (std::nothrow) DirectoryItem(this, &root_, u"\\");
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP get_SessionStartBlock(LONG* v) override { return get(v, start_); }
  STDMETHODIMP put_SessionStartBlock(LONG v) override { return set(&start_, v); }
  STDMETHODIMP get_FreeMediaBlocks(LONG* v) override {
    HRESULT hr = hook("get_FreeMediaBlocks");
    return FAILED(hr) ? hr : get(v, free_);
  }
  STDMETHODIMP put_FreeMediaBlocks(LONG v) override { return set(&free_, v); }
  STDMETHODIMP get_UsedBlocks(LONG* v) override {
    if (!v) return E_POINTER;
    CAutoLock l(&lock);
    // The total is capped at 0x7FFFFFFF so that a huge tree does not turn into a negative LONG.
    Estimate e;
    estimate(root_, &e);
    *v = LONG(std::min<uint64_t>(e.total(), 0x7FFFFFFF));
    return S_OK;
  }
  STDMETHODIMP get_FileSystemsToCreate(FsiFileSystems* v) override {
    if (!v) return E_POINTER;
    CAutoLock l(&lock);
    *v = systems_;
    return S_OK;
  }
  STDMETHODIMP put_FileSystemsToCreate(FsiFileSystems v) override {
    // ISO 9660 is always written; UDF is not made.
    if ((v & ~(FsiFileSystemISO9660 | FsiFileSystemJoliet)) || !(v & FsiFileSystemISO9660)) return IMAPI_E_INVALID_PARAM;
    CAutoLock l(&lock);
    systems_ = v;
    return S_OK;
  }
  STDMETHODIMP get_VolumeName(BSTR* v) override {
    if (!v) return E_POINTER;
    CAutoLock l(&lock);
    *v = SysAllocStringLen(volume_.data(), UINT(volume_.size()));
    return *v ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP put_VolumeName(BSTR v) override {
    // A null or empty name brings back the default label. The limit counts UTF-16 units: 16 pass,
    // 17 fail.
    std::u16string name = v ? std::u16string(v, SysStringLen(v)) : std::u16string();
    if (name.size() > 16) return IMAPI_E_INVALID_PARAM;
    CAutoLock l(&lock);
    volume_ = name.empty() ? std::u16string(u"VELK_DISC") : name;
    return S_OK;
  }
  // All checks come before the first assignment, so a failure leaves the earlier defaults as they
  // were.
  STDMETHODIMP ChooseImageDefaults(IDiscRecorder2* recorder) override {
    RecorderObject* obj = recorder_object(recorder);
    if (!obj) return IMAPI_E_INVALID_PARAM;
    Recorder r;
    HRESULT hr = current_recorder(recorder_id(obj), &r);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = injected(r, "ChooseImageDefaults"))) return hr;
    if (FAILED(hr = medium_ready(r))) return hr;
    uint32_t used = 0;
    if (FAILED(hr = medium_used_blocks(r, &used))) return hr;
    CAutoLock l(&lock);
    recorder_ = recorder_id(obj);
    systems_ = FsiFileSystems(FsiFileSystemISO9660 | FsiFileSystemJoliet);
    const bool closed = r.state == velk::recorders::State::Closed;
    // With a capacity of 332800 and 1000 blocks used, 331800 are free and the session starts at
    // 1000. The min stops the unsigned subtraction from wrapping when used exceeds capacity. A
    // closed medium gets 0 free blocks, so AddTree and CreateResultImage run into their size
    // limits.
    free_ = closed ? 0 : LONG(r.capacity - std::min(used, r.capacity));
    start_ = closed ? 0 : LONG(used);
    return S_OK;
  }
  // Sets sizes from the media type alone and leaves recorder_ as it is, so a recorder chosen
  // earlier still drives the hooks.
  STDMETHODIMP ChooseImageDefaultsForMediaType(IMAPI_MEDIA_PHYSICAL_TYPE value) override {
    if (value <= IMAPI_MEDIA_TYPE_UNKNOWN || value > IMAPI_MEDIA_TYPE_MAX) return IMAPI_E_INVALID_PARAM;
    CAutoLock l(&lock);
    systems_ = FsiFileSystems(FsiFileSystemISO9660 | FsiFileSystemJoliet);
    free_ = LONG(velk::recorders::default_capacity(int(value)));
    start_ = 0;
    return S_OK;
  }
  STDMETHODIMP CreateResultImage(IFileSystemImageResult** result) override;

  // Whether `extra` more items fit beside the tree.
  HRESULT fits(const Node& extra) {
    // The caller must hold the lock, as this reads root_ and free_ without taking it. `extra` is a
    // folder whose children would be added; its own records are counted too, so the result leans
    // high. An exact fit passes.
    Estimate e;
    estimate(root_, &e);
    Estimate more;
    estimate(extra, &more);
    // The new folder's records replace none of the old ones: counted apart.
    return e.total() + more.data + more.dirs + div_up(more.path_table, kBlockSize) * 4 > uint64_t(std::max(free_, 0))
               ? IMAPI_E_IMAGE_SIZE_LIMIT
               : S_OK;
  }

  // A failure the list asks of `call` on the recorder the defaults came
  // from.
  HRESULT hook(const char* call) {
    std::u16string rid;
    {
      // The id is copied so that the list can be loaded with the lock free.
      CAutoLock l(&lock);
      rid = recorder_;
    }
    Recorder r;
    if (rid.empty() || FAILED(current_recorder(rid, &r))) return S_OK;
    return injected(r, call);
  }
  std::u16string recorder() {
    CAutoLock l(&lock);
    return recorder_;
  }

  CCritSec lock;

 private:
  static HRESULT get(LONG* v, const LONG& x) {
    if (!v) return E_POINTER;
    *v = x;
    return S_OK;
  }
  HRESULT set(LONG* field, LONG v) {
    // Refusing negatives here is what lets CreateResultImage convert start_ and free_ to unsigned
    // types.
    if (v < 0) return IMAPI_E_INVALID_PARAM;
    CAutoLock l(&lock);
    *field = v;
    return S_OK;
  }
  HRESULT build(IsoImage* image, IsoDir* dir, const Node& n);

  Node root_;
  LONG start_ = 0;
  LONG free_ = kDefaultFreeBlocks;
  FsiFileSystems systems_ = FsiFileSystems(FsiFileSystemISO9660 | FsiFileSystemJoliet);
  std::u16string volume_ = u"VELK_DISC";
  std::u16string recorder_;  // of ChooseImageDefaults
};

DirectoryItem::DirectoryItem(FileSystemImage* image, Node* node, std::u16string path)
    : image_(image), node_(node), path_(std::move(path)) {
  image_->AddRef();
}
DirectoryItem::~DirectoryItem() { image_->Release(); }

STDMETHODIMP DirectoryItem::get_Count(LONG* value) {
  if (!value) return E_POINTER;
  CAutoLock l(&image_->lock);
  *value = LONG(node_->children.size());
  return S_OK;
}

STDMETHODIMP DirectoryItem::AddDirectory(BSTR path) {
  std::u16string name = path ? std::u16string(path, SysStringLen(path)) : std::u16string();
  // One leading separator is dropped: "\docs" becomes "docs", while "docs\new" still holds a
  // separator and is refused. A null path ends up empty and is refused as well.
  if (!name.empty() && (name[0] == u'\\' || name[0] == u'/')) name.erase(0, 1);
  if (!valid_name(name)) return IMAPI_E_INVALID_PATH;
  CAutoLock l(&image_->lock);
  if (node_->child(name)) return IMAPI_E_DUP_NAME;
  auto n = std::make_unique<Node>();
  n->name = name;
  n->dir = true;
  node_->children.push_back(std::move(n));
  return S_OK;
}

STDMETHODIMP DirectoryItem::AddTree(BSTR sourceDirectory, VARIANT_BOOL includeBaseDirectory) {
  if (!sourceDirectory) return IMAPI_E_INVALID_PARAM;
  HRESULT hr = image_->hook("AddTree");
  if (FAILED(hr)) return hr;
  const std::u16string src(sourceDirectory, SysStringLen(sourceDirectory));
  if (src.empty()) return IMAPI_E_INVALID_PATH;
  std::string path = velk::map_path(src.c_str());
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st{};
  // lstat refuses a link to a folder. The trailing slashes had to go first, since with one the
  // link would be followed.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return IMAPI_E_DIR_NOT_FOUND;
  Node tree;
  tree.dir = true;
  const size_t slash = path.rfind('/');
  // "/home/data" gives "data". The root "/" gives an empty name, so it can be added without its
  // base folder but not with it.
  tree.name = velk::to_utf16(slash == std::string::npos ? path : path.substr(slash + 1));
  tree.source = path;
  // Any non-zero value asks for the base folder, not only VARIANT_TRUE.
  const bool with_base = includeBaseDirectory != 0;
  if (with_base && !valid_name(tree.name)) return IMAPI_E_INVALID_PATH;
  {
    // An early check that saves a long scan when the name is already taken.
    CAutoLock l(&image_->lock);
    if (with_base && node_->child(tree.name)) return IMAPI_E_DUP_NAME;
  }
  // The scan runs unlocked, as it may take long, and fills a local tree, so a failure leaves the
  // image untouched.
  if (FAILED(hr = scan(path, &tree, 0))) return hr;
  CAutoLock l(&image_->lock);
  if (with_base) {
    // Checked again because another call may have added the name while the lock was free.
    if (node_->child(tree.name)) return IMAPI_E_DUP_NAME;
    // The wrapper plays the parent folder, so that fits also counts the record for the base folder
    // itself. It is dropped once its one child has moved into the image.
    Node wrap;
    wrap.dir = true;
    wrap.children.push_back(std::make_unique<Node>(std::move(tree)));
    if (FAILED(hr = image_->fits(wrap))) return hr;
    node_->children.push_back(std::move(wrap.children.front()));
    return S_OK;
  }
  if (FAILED(hr = image_->fits(tree))) return hr;
  return merge(&tree, node_);
}

HRESULT FileSystemImage::build(IsoImage* image, IsoDir* dir, const Node& n) {
  // Runs under the image's lock and stops at the first failure; the half-filled libisofs image is
  // then thrown away by CreateResultImage.
  for (const auto& c : n.children) {
    const std::string name = velk::to_utf8(c->name);
    if (c->dir) {
      IsoDir* sub = nullptr;
      if (iso_tree_add_new_dir(dir, name.c_str(), &sub) < 0) return E_FAIL;
      HRESULT hr = build(image, sub, *c);
      if (FAILED(hr)) return hr;
      continue;
    }
    // The file is taken again as it is now; one that is no longer a
    // regular file cannot be written.
    struct stat st{};
    if (::lstat(c->source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return IMAPI_E_FILE_NOT_READABLE;
    IsoNode* node = nullptr;
    if (iso_tree_add_new_node(image, dir, name.c_str(), c->source.c_str(), &node) < 0) return IMAPI_E_FILE_NOT_READABLE;
  }
  return S_OK;
}

STDMETHODIMP FileSystemImage::CreateResultImage(IFileSystemImageResult** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  // hook and recorder() take the lock themselves, so both are called before it is taken here.
  HRESULT hr = hook("CreateResultImage");
  if (FAILED(hr)) return hr;
  const std::u16string rid = recorder();
  init_libisofs();
  CAutoLock l(&lock);
  IsoImage* raw_image = nullptr;
  const std::string volume = velk::to_utf8(volume_);
  if (iso_image_new(volume.c_str(), &raw_image) < 0) return E_OUTOFMEMORY;
  // Each raw libisofs pointer goes into its owner at once, so the early returns below release
  // everything made so far.
  IsoImagePtr image(raw_image);
  iso_tree_set_follow_symlinks(image.get(), 0);
  if (FAILED(hr = build(image.get(), iso_image_get_root(image.get()), root_))) return hr;
  IsoWriteOpts* raw_opts = nullptr;
  if (iso_write_opts_new(&raw_opts, 0) < 0) return E_OUTOFMEMORY;
  OptsPtr opts(raw_opts);
  // Level 3: files of 4 GiB and more in several extents.
  iso_write_opts_set_iso_level(opts.get(), 3);
  iso_write_opts_set_joliet(opts.get(), (systems_ & FsiFileSystemJoliet) ? 1 : 0);
  iso_write_opts_set_joliet_longer_paths(opts.get(), 1);
  iso_write_opts_set_joliet_long_names(opts.get(), 1);
  iso_write_opts_set_allow_deep_paths(opts.get(), 1);
  // Block addresses inside the image count from this value: with start_ at 1000, they fit an image
  // written from block 1000 on.
  iso_write_opts_set_ms_block(opts.get(), uint32_t(start_));
  burn_source* raw_src = nullptr;
  if (iso_image_create_burn_source(image.get(), opts.get(), &raw_src) < 0 || !raw_src) return E_FAIL;
  SourcePtr src(raw_src);
  const off_t size = src->get_size(src.get());
  if (size <= 0) return E_FAIL;
  // The limit is applied to the size libisofs reports, not to the estimate. This also covers
  // folders from AddDirectory, which are added without a size check.
  if (uint64_t(size) / kBlockSize > uint64_t(free_)) return IMAPI_E_IMAGE_TOO_BIG;
  *result = new (std::nothrow) ImageResult(std::move(image), std::move(opts), std::move(src), uint64_t(size), uint32_t(start_), rid);
  return *result ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// FileSystemImage is local to this unit, so outside code obtains one through this function.
HRESULT CreateFileSystemImage(IUnknown* outer, REFIID riid, void** ppv) {
  return velk::com::create_object<FileSystemImage>(outer, riid, ppv);
}

}  // namespace velkimapi2
