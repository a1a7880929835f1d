// The simulated optical recorders: the recorder list in the runtime root
// ($VELK_ROOT/recorders.ini), read by the disc-mastering service
// (velkimapi2). Without the file the machine has no recorder.
//
// The list is an .ini file; its sections, in file order, are the recorders
// in the order IDiscMaster2 lists them:
//
//   [Recorder 1]               ; "Recorder <any name>": one recorder
//   Vendor=VELK                ; vendor id (default VELK)
//   Product=DVDRAM GH24NSD1    ; product id (default DVD RECORDER)
//   Revision=1.00              ; product revision (default 1.00)
//   Id=\\?\scsi#cdrom&...      ; unique id (default: made from the section)
//   Volumes=E:\ F:\mnt\        ; volume paths, blank-separated (default none)
//   DataWriter=0               ; the recorder writes no data discs (default 1)
//   Owner=Other burner         ; a client holding exclusive access
//   Tray=open                  ; open or closed (default closed); an open
//                              ;   tray has no medium
//   Media=DVD+R                ; the medium: none (default), CD-ROM, CD-R,
//                              ;   CD-RW, DVD-ROM, DVD-RAM, DVD+R, DVD+RW,
//                              ;   DVD+R DL, DVD-R, DVD-RW, DVD-R DL,
//                              ;   DVD+RW DL, BD-ROM, BD-R, BD-RE or the
//                              ;   IMAPI_MEDIA_PHYSICAL_TYPE number
//   State=blank                ; blank (default), appendable or closed
//   Rewritable=1               ; erasable (default from the type: CD-RW,
//                              ;   DVD-RAM, DVD+RW, DVD-RW, DVD+RW DL, BD-RE)
//   Capacity=2295104           ; blocks of 2048 bytes (default from the
//                              ;   type: CD 359846, DVD 2295104, dual-layer
//                              ;   DVD 4173824, BD 12219392)
//   Image=disc1.iso            ; the medium's bytes, a disc image file; a
//                              ;   relative path is taken from the root
//                              ;   (default <section name>.iso)
//   Sessions=0 51350           ; start blocks of the sessions written so
//                              ;   far (kept by the service)
//   UpsideDown=1               ; the medium is inserted upside down
//   Incompatible=1             ; the recorder cannot use the medium
//   Speed=10800                ; blocks per simulated second (default from
//                              ;   the type: CD 3600, DVD 10800, BD 36000)
//   Fail=get_VendorId:0x80004005 Write:0xC0AA020D@1
//                              ; calls that fail with that HRESULT
//                              ;   (@n: the first n calls of the process),
//                              ;   named as the methods: those of the
//                              ;   recorder, put_Recorder, put_ClientName,
//                              ;   put_FullErase, FindConnectionPoint,
//                              ;   get_CurrentPhysicalMediaType, the blank
//                              ;   queries, Write, CancelWrite, EraseMedia;
//                              ;   on an image once ChooseImageDefaults has
//                              ;   named the recorder: get_FreeMediaBlocks,
//                              ;   AddTree, CreateResultImage, get_BlockSize,
//                              ;   get_ImageStream
//
//   [Master]                   ; the recorder list itself
//   Fail=get_Count:0x80004005  ; IDiscMaster2's calls that fail (get_Count,
//                              ;   get_Item), as above
//
// Eject and close tray rewrite Tray=, an erase Sessions= and State=, a
// write Sessions= and State=appendable. Times are simulated from Speed=:
// no job waits in real time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "minwindef.h"

namespace velk::recorders {

struct FailRule {
  std::string call;
  HRESULT hr = 0;
  int count = -1;  // -1: always
};

enum class State { Blank, Appendable, Closed };

struct Recorder {
  std::string section;
  std::string vendor = "VELK", product = "DVD RECORDER", revision = "1.00";
  std::string id;
  std::vector<std::string> volumes;
  bool data_writer = true;
  std::string owner;
  bool tray_open = false;
  int media = 0;  // IMAPI_MEDIA_PHYSICAL_TYPE, 0 none
  State state = State::Blank;
  bool rewritable = false;
  uint32_t capacity = 0;  // blocks
  std::string image;      // as written (relative or absolute)
  std::vector<uint32_t> sessions;
  bool upside_down = false, incompatible = false;
  uint32_t speed = 0;  // blocks per second
  std::vector<FailRule> fails;

  bool has_medium() const { return !tray_open && media != 0; }
};

struct RecorderList {
  std::vector<Recorder> recorders;
  // [Master]: the failures of IDiscMaster2's calls (id "master").
  Recorder master = [] {
    Recorder m;
    m.section = "Master";
    m.id = "master";
    return m;
  }();
  const Recorder* find(std::u16string_view id) const;
};

constexpr uint32_t kBlockSize = 2048;
constexpr size_t kMaxSessions = 256;

// Parses list text; false with a message naming the first bad section.
bool parse_recorder_list(std::string_view text, RecorderList* out, std::string* error);
// $VELK_ROOT/recorders.ini; a missing file is an empty list.
std::string recorder_list_path();
bool load_recorder_list(RecorderList* out, std::string* error);
// Rewrites keys of one recorder's section (keys with an empty value are
// removed); false when the list cannot be written.
bool update_recorder(const std::string& section, const std::vector<std::pair<std::string, std::string>>& keys);

// The medium's image file as a POSIX path.
std::string image_path(const Recorder& r);
// Type defaults.
uint32_t default_capacity(int media);
uint32_t default_speed(int media);
bool default_rewritable(int media);
const char* media_name(int media);

// True when `call` should fail now, with its HRESULT (counts @n rules,
// per process, runtime root and recorder).
bool should_fail(const Recorder& r, std::string_view call, HRESULT* hr);

// Reads block `lba` (2048 bytes) of a medium into `out`; false past its end
// or on a read error.
using BlockReader = std::function<bool(uint32_t lba, uint8_t* out)>;

// What a medium holds: checks each listed session (a primary volume
// descriptor 16 blocks after its start, a volume size that ends after it
// and within the medium) and gives the next writable block.
struct MediumLayout {
  uint32_t used_blocks = 0;  // the next writable address
};
bool read_layout(const Recorder& r, uint64_t medium_bytes, const BlockReader& read, MediumLayout* out,
                 std::string* error);

}  // namespace velk::recorders
