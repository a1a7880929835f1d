/*
 * Reads an MP4 file held in memory as a tree of boxes and makes altered copies of it: scrambled
 * headers, wider offset tables, other NAL length sizes, filler units, extra tracks, and damaged
 * files for testing parsers. ReadTree gives boxes that refer to the original bytes by offset, and
 * ReadTracks turns the sample tables into a place and size per sample. Edits that move no bytes
 * patch a copy directly; edits that change sizes go through ToNode and Serialize, which work the
 * box sizes out again. Offsets are filled in last, since they depend on the final size of what
 * precedes the media data.
 */
#include "mp4_edit.h"

#include <algorithm>
#include <functional>
#include <map>

#include "nal_writer.h"
#include "velk_mp4_scramble.h"

namespace velktest::mp4 {

namespace {

namespace scramble = velk::mp4scramble;

// One sentinel with three uses: a body without child boxes, a chunk whose first sample has not
// been met yet, and a bit field that could not be located. Zero would not do, as it is a real
// value for a prefix or an offset.
constexpr uint64_t kNone = ~uint64_t(0);

// Compares by subtraction because at + n could wrap around with a 64-bit size read from a file.
// With 10 bytes, at 8 and n 4, the test is 4 <= 2 and fails.
bool Has(const Bytes& b, uint64_t at, uint64_t n) { return at <= b.size() && n <= b.size() - at; }

// Boxes whose children follow their header directly.
bool IsContainer(uint32_t type) {
  // Only types whose first child starts right at the body belong here. meta, stsd, dref and the
  // sample entries have bytes before their children and are handled in ChildPrefix.
  switch (type) {
    case Fourcc("moov"): case Fourcc("trak"): case Fourcc("mdia"): case Fourcc("minf"):
    case Fourcc("dinf"): case Fourcc("stbl"): case Fourcc("edts"): case Fourcc("mvex"):
    case Fourcc("moof"): case Fourcc("traf"): case Fourcc("udta"): case Fourcc("mfra"):
    case Fourcc("tref"): case Fourcc("sinf"): case Fourcc("schi"): case Fourcc("wave"):
    case Fourcc("ilst"):
      return true;
    default:
      return false;
  }
}

bool IsVisualEntry(uint32_t type) {
  switch (type) {
    case Fourcc("avc1"): case Fourcc("avc3"): case Fourcc("hvc1"): case Fourcc("hev1"):
    case Fourcc("mp4v"): case Fourcc("encv"): case Fourcc("vp09"): case Fourcc("av01"):
    case Fourcc("s263"): case Fourcc("mjpa"): case Fourcc("jpeg"):
      return true;
    default:
      return false;
  }
}

bool IsAudioEntry(uint32_t type) {
  switch (type) {
    case Fourcc("mp4a"): case Fourcc("ac-3"): case Fourcc("ec-3"): case Fourcc("enca"):
    case Fourcc("Opus"): case Fourcc("fLaC"): case Fourcc(".mp3"): case Fourcc("alaw"):
    case Fourcc("ulaw"): case Fourcc("sowt"): case Fourcc("twos"): case Fourcc("lpcm"):
      return true;
    default:
      return false;
  }
}

// Bytes of a box's body before its first child, or kNone when its body
// holds no boxes.
uint64_t ChildPrefix(const Bytes& f, const Box& b, uint32_t parent) {
  if (parent == Fourcc("ilst")) return 0;  // metadata items hold 'data' boxes
  if (IsContainer(b.type)) return 0;
  switch (b.type) {
    case Fourcc("meta"):  // a full box, or a plain container in QuickTime files
      // In a full box the first four bytes are version and flags, zero here; in the plain layout
      // they are the first child's size, which is not zero for an ordinary child.
      return Has(f, b.Body(), 4) && Get32(f, b.Body()) == 0 ? 4 : 0;
    case Fourcc("stsd"):
    case Fourcc("dref"):
      return 8;
    default:
      break;
  }
  // Sample entry types count only directly under stsd, so the same four letters elsewhere in the
  // tree stay a leaf.
  if (parent != Fourcc("stsd")) return kNone;
  if (IsVisualEntry(b.type)) return 78;
  if (IsAudioEntry(b.type)) {
    if (!Has(f, b.Body() + 8, 2)) return kNone;
    // The sound entry's version sits 8 bytes into the body. QuickTime versions 1 and 2 add 16 and
    // 36 bytes to the 28 common ones, giving 44 and 64.
    const uint16_t version = uint16_t(f[b.Body() + 8] << 8 | f[b.Body() + 9]);
    return version == 1 ? 44 : version == 2 ? 64 : 28;
  }
  if (b.type == Fourcc("tx3g")) return 38;
  return kNone;
}

// Reads the boxes of [begin, end); true when they tile it. At the top level
// the boxes read before a misfit are kept.
bool ReadLevel(const Bytes& f, uint64_t begin, uint64_t end, Headers mode, uint32_t parent, std::vector<Box>* out) {
  // Children are all or nothing: a nested level that does not tile its range is dropped and its
  // box becomes a leaf, whose bytes are then carried along unread.
  uint64_t at = begin;
  while (at < end) {
    if (end - at < 8 || !Has(f, at, 8)) return false;
    uint32_t size = Get32(f, at), type = Get32(f, at + 4);
    // Only the 32-bit size and type words are scrambled, so the 64-bit size and the uuid user type
    // below are read as they stand in both modes.
    if (mode == Headers::Scrambled) {
      const scramble::BoxHeader h = scramble::Unscramble(size, type);
      size = h.size;
      type = h.type;
    }
    Box b;
    b.type = type;
    b.offset = at;
    if (size == 1) {
      if (end - at < 16 || !Has(f, at, 16)) return false;
      b.large = true;
      b.header = 16;
      b.size = Get64(f, at + 8);
    } else if (size == 0) {
      // Size 0 stretches the box to the end of the level being read, which is the end of the file
      // only at the top level.
      b.to_end = true;
      b.size = end - at;
    } else {
      b.size = size;
    }
    // The 16-byte user type counts as header, so Body() starts after it and ToNode has to fetch it
    // separately.
    if (type == Fourcc("uuid")) b.header += 16;
    // Refusing sizes below the header keeps `at` moving past a whole header each round; without it
    // a size field of 4 would make the next box start inside this one. The second half keeps a box
    // within its parent.
    if (b.size < b.header || b.size > end - at) return false;
    const uint64_t prefix = ChildPrefix(f, b, parent);
    if (prefix != kNone && prefix <= b.size - b.header) {
      std::vector<Box> kids;
      // The box's own type goes down as `parent`, which is how stsd and ilst children are
      // recognised.
      if (ReadLevel(f, b.Body() + prefix, b.End(), mode, type, &kids)) b.children = std::move(kids);
    }
    out->push_back(std::move(b));
    // The size is taken from the stored box because `b` has just been moved from.
    at += out->back().size;
  }
  return true;
}

// Visits a box before its children, so the results come in file order. ReadTracks and Rebuild both
// count on this to match tracks by position.
void Collect(const std::vector<Box>& level, uint32_t type, std::vector<const Box*>* out) {
  for (const Box& b : level) {
    if (b.type == type) out->push_back(&b);
    Collect(b.children, type, out);
  }
}

const Box* Child(const Box& b, uint32_t type) {
  for (const Box& c : b.children)
    if (c.type == type) return &c;
  return nullptr;
}

// Follows the first child of each type, so with several boxes of one type on the way only the
// first branch is searched.
const Box* Path(const Box& b, std::initializer_list<uint32_t> types) {
  const Box* at = &b;
  for (uint32_t t : types)
    if (!(at = Child(*at, t))) return nullptr;
  return at;
}

// Puts the size field back as it was written, 1 for a 64-bit size and 0 for a box running to the
// end, so each header keeps its length and no offset in the file moves. Boxes inside a leaf are
// not touched, because the tree does not know of them.
void RewriteHeaders(Bytes& f, const std::vector<Box>& level, Headers to) {
  for (const Box& b : level) {
    const uint32_t size = b.large ? 1 : b.to_end ? 0 : uint32_t(b.size);
    if (to == Headers::Scrambled) {
      const scramble::BoxHeader h = scramble::Scramble(size, b.type);
      Put32(f, b.offset, h.size);
      Put32(f, b.offset + 4, h.type);
    } else {
      Put32(f, b.offset, size);
      Put32(f, b.offset + 4, b.type);
    }
    RewriteHeaders(f, b.children, to);
  }
}

Bytes Reheader(const Bytes& in, Headers from, Headers to) {
  Headers mode;
  // Input whose headers are not in the expected form gives empty Bytes, so scrambling twice fails
  // instead of garbling the file.
  if (!DetectHeaders(in, &mode) || mode != from) return {};
  Bytes out = in;
  RewriteHeaders(out, ReadTree(in, from), to);
  return out;
}

// Appends the low n bytes of v, most significant first: PutBe(b, 0x1234, 2) adds 0x12 and 0x34.
// Higher bytes are dropped silently, so callers check the range where it matters.
void PutBe(Bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// Always returns false, so bool callbacks can return it directly; functions returning Bytes use
// the comma operator to drop the result and return an empty value.
bool Fail(std::string* why, const std::string& text) {
  if (why) *why = text;
  return false;
}

// ---------------------------------------------------------------------------
// Rebuilding: the tree as editable nodes, written back with sizes worked out.

struct Node {
  // Serialize writes a node as header, user, head, kids, tail. No size is stored, so an edit may
  // change any of these freely and the sizes of all enclosing boxes follow.
  uint32_t type = 0;
  bool large = false;
  Bytes user;  // uuid user type
  Bytes head;  // body before the children (the whole body of a leaf)
  std::vector<Node> kids;
  Bytes tail;  // body after the last child
  // Copied along with the node, so a duplicated trak still refers to the samples of the track it
  // was copied from.
  int track = -1;  // a trak node: the index of the track it plays
  // Set by each Serialize pass, as a position in the buffer given to it; stale after any later
  // edit that changes sizes before this node.
  uint64_t out_offset = 0;
  uint32_t out_header = 0;
};

// Makes a deep copy that no longer needs the file bytes. A 64-bit size stays 64-bit, but a box
// that ran to the end of its level gets an explicit size when written.
Node ToNode(const Bytes& f, const Box& b) {
  Node n;
  n.type = b.type;
  n.large = b.large;
  const uint64_t user_at = b.offset + (b.large ? 16 : 8);
  if (b.type == Fourcc("uuid")) n.user.assign(f.begin() + long(user_at), f.begin() + long(user_at + 16));
  // The bytes up to the first child, such as the 8 of stsd, go to `head`. A leaf has both marks at
  // its end, so its whole body is `head` and `tail` is empty.
  const uint64_t kids_at = b.children.empty() ? b.End() : b.children.front().offset;
  const uint64_t kids_end = b.children.empty() ? b.End() : b.children.back().End();
  n.head.assign(f.begin() + long(b.Body()), f.begin() + long(kids_at));
  for (const Box& c : b.children) n.kids.push_back(ToNode(f, c));
  n.tail.assign(f.begin() + long(kids_end), f.begin() + long(b.End()));
  return n;
}

// Writes zero for the size, then patches it once the children are out and the length is known. It
// appends, so out_offset is a file offset only when `out` started empty.
void Serialize(Node& n, Bytes& out) {
  n.out_offset = out.size();
  n.out_header = (n.large ? 16 : 8) + uint32_t(n.user.size());
  PutBe(out, 0, 4);
  PutBe(out, n.type, 4);
  if (n.large) PutBe(out, 0, 8);
  out.insert(out.end(), n.user.begin(), n.user.end());
  out.insert(out.end(), n.head.begin(), n.head.end());
  for (Node& k : n.kids) Serialize(k, out);
  out.insert(out.end(), n.tail.begin(), n.tail.end());
  const uint64_t size = out.size() - n.out_offset;
  if (n.large) {
    Put32(out, n.out_offset, 1);
    for (int i = 0; i < 8; ++i) out[n.out_offset + 8 + i] = uint8_t(size >> (56 - 8 * i));
  } else {
    // Keeps the low 32 bits, so a node of 4 GB or more needs `large` set.
    Put32(out, n.out_offset, uint32_t(size));
  }
}

// Returns a pointer into the kids vector; inserting or erasing among those siblings makes it
// invalid.
Node* Kid(Node& n, uint32_t type) {
  for (Node& k : n.kids)
    if (k.type == type) return &k;
  return nullptr;
}

Node* NodePath(Node& n, std::initializer_list<uint32_t> types) {
  Node* at = &n;
  for (uint32_t t : types)
    if (!(at = Kid(*at, t))) return nullptr;
  return at;
}

// The order is file order, so the n-th result matches the n-th entry of ReadTracks as long as no
// trak was added or moved. The pointers die when a moov's kids change.
std::vector<Node*> Traks(std::vector<Node>& nodes) {
  std::vector<Node*> out;
  for (Node& n : nodes)
    if (n.type == Fourcc("moov"))
      for (Node& k : n.kids)
        if (k.type == Fourcc("trak")) out.push_back(&k);
  return out;
}

bool IsNalTrack(const Track& t) {
  return t.entry == Fourcc("avc1") || t.entry == Fourcc("hvc1") || t.entry == Fourcc("hev1");
}

// A sample's new bytes (unchanged when the function leaves `out` alone and
// returns true with `changed` false).
using Transform = std::function<bool(const Track&, size_t index, const uint8_t*, size_t, Bytes* out, std::string* why)>;
// Edits of the node tree before the offsets are filled (the top-level
// nodes, the tracks).
using TreeEdit = std::function<bool(std::vector<Node>&, const std::vector<Track>&, std::string* why)>;

// Filled by position at the call sites: {} means 32-bit chunk offsets and a normal mdat header,
// {true, true} widens both.
struct Layout {
  bool co64 = false;
  bool large_mdat = false;
};

// Collects the samples by old offset, joins their new bytes into one payload for the first mdat,
// rewrites the size tables, lets `edit` change the tree, and fills in the chunk offsets last. Any
// failure gives empty Bytes.
Bytes Rebuild(const Bytes& f, const Transform& transform, const TreeEdit& edit, Layout layout, std::string* why) {
  bool complete = false;
  const std::vector<Box> tree = ReadTree(f, Headers::Plain, &complete);
  // Everything after a misfit would be lost in the rebuilt file, so a partly read tree is refused.
  if (!complete) return Fail(why, "the file's boxes do not tile it"), Bytes();
  if (!FindAll(tree, Fourcc("moof")).empty()) return Fail(why, "a fragmented file"), Bytes();
  const std::vector<Track> tracks = ReadTracks(f);
  if (tracks.empty()) return Fail(why, "no track whose tables add up"), Bytes();

  // Each stored sample once, by its old place, with its new bytes.
  struct Piece {
    uint32_t size = 0;
    Bytes bytes;
    uint64_t rel = 0;
  };
  // The map sorts by old offset, which gives the payload its order and makes overlaps show up
  // between neighbours. It also stores a sample once when several tracks point at the same place.
  std::map<uint64_t, Piece> pieces;
  std::vector<std::vector<uint32_t>> new_sizes(tracks.size());
  for (size_t t = 0; t < tracks.size(); ++t) {
    for (size_t i = 0; i < tracks[t].samples.size(); ++i) {
      const Sample& s = tracks[t].samples[i];
      if (!Has(f, s.offset, s.size)) return Fail(why, "a sample past the end of the file"), Bytes();
      Bytes bytes(f.begin() + long(s.offset), f.begin() + long(s.offset + s.size));
      if (transform) {
        Bytes out;
        if (!transform(tracks[t], i, bytes.data(), bytes.size(), &out, why)) return {};
        // Whatever the callback left in `out` becomes the sample, so a transform must copy the
        // bytes it wants to keep; an untouched `out` means a sample of zero bytes.
        bytes = std::move(out);
      }
      auto [it, fresh] = pieces.try_emplace(s.offset);
      // A place used twice must have the same size and the same new bytes both times, as only one
      // copy is written.
      if (!fresh && (it->second.size != s.size || it->second.bytes != bytes))
        return Fail(why, "two tracks share a sample differently"), Bytes();
      it->second.size = s.size;
      it->second.bytes = bytes;
      new_sizes[t].push_back(uint32_t(bytes.size()));
    }
  }
  uint64_t prev_end = 0;
  Bytes payload;
  for (auto& [offset, p] : pieces) {
    // Gaps are allowed and closed up, so mdat bytes that belong to no sample are dropped. A sample
    // at 140 after one covering 100 to 150 is an overlap and fails.
    if (offset < prev_end) return Fail(why, "samples overlap"), Bytes();
    prev_end = offset + p.size;
    p.rel = payload.size();
    payload.insert(payload.end(), p.bytes.begin(), p.bytes.end());
  }

  std::vector<Node> nodes;
  for (const Box& b : tree) nodes.push_back(ToNode(f, b));
  Node* moov = nullptr;
  bool mdat_done = false;
  for (size_t i = 0; i < nodes.size();) {
    // The pointer survives the erase below: that only shifts elements from position i on, and a
    // moov already found lies before i.
    if (nodes[i].type == Fourcc("moov")) moov = &nodes[i];
    if (nodes[i].type == Fourcc("mdat")) {
      // The first mdat takes the whole payload, so later ones are removed; `i` stays put because
      // the next node has moved into this place.
      if (mdat_done) {
        nodes.erase(nodes.begin() + long(i));
        continue;
      }
      nodes[i].head = payload;
      nodes[i].tail.clear();
      nodes[i].kids.clear();
      nodes[i].large = layout.large_mdat;
      mdat_done = true;
    }
    ++i;
  }
  if (!moov || !mdat_done) return Fail(why, "no moov or no mdat"), Bytes();
  // The trak nodes in file order are the tracks in file order.
  size_t t = 0;
  for (Node& trak : moov->kids) {
    if (trak.type != Fourcc("trak")) continue;
    if (t >= tracks.size()) return Fail(why, "a track without tables"), Bytes();
    trak.track = int(t);
    Node* stbl = NodePath(trak, {Fourcc("mdia"), Fourcc("minf"), Fourcc("stbl")});
    if (!stbl) return Fail(why, "a track without stbl"), Bytes();
    for (Node& k : stbl->kids) {
      // Both size tables come out as stsz with one 32-bit entry per sample, since a transform can
      // make sizes differ or outgrow the narrow fields of stz2. The second zero word is the
      // constant size, and zero there says that a table follows.
      if (k.type == Fourcc("stsz") || k.type == Fourcc("stz2")) {
        k.type = Fourcc("stsz");
        k.tail.clear();
        k.head.clear();
        PutBe(k.head, 0, 4);
        PutBe(k.head, 0, 4);
        PutBe(k.head, new_sizes[t].size(), 4);
        for (uint32_t s : new_sizes[t]) PutBe(k.head, s, 4);
      } else if (k.type == Fourcc("stco") || k.type == Fourcc("co64")) {
        // The highest chunk index in use plus one, so samples in chunks 0, 0, 1 and 2 give 3
        // entries. The count has to agree with stsc, which is carried over unchanged.
        uint32_t chunks = 0;
        for (const Sample& s : tracks[t].samples) chunks = std::max(chunks, s.chunk + 1);
        k.type = layout.co64 ? Fourcc("co64") : Fourcc("stco");
        k.tail.clear();
        k.head.clear();
        PutBe(k.head, 0, 4);
        PutBe(k.head, chunks, 4);
        // Reserves the entries as zeros so that the box already has its final size; `fill` writes
        // the values later. Three chunks take 20 bytes in stco and 32 in co64.
        k.head.resize(8 + size_t(chunks) * (layout.co64 ? 8 : 4));
      }
    }
    ++t;
  }
  // Runs before the offsets are worked out, so it may change the size of the moov. It must not add
  // or remove top-level nodes, because `moov` points into that vector.
  if (edit && !edit(nodes, tracks, why)) return {};

  // `base` is the file offset of the payload's first byte in the new file, and each sample lies at
  // base plus its `rel`.
  auto fill = [&](uint64_t base) {
    for (Node& trak : moov->kids) {
      if (trak.type != Fourcc("trak") || trak.track < 0) continue;
      const Track& tr = tracks[size_t(trak.track)];
      Node* stbl = NodePath(trak, {Fourcc("mdia"), Fourcc("minf"), Fourcc("stbl")});
      Node* co = Kid(*stbl, layout.co64 ? Fourcc("co64") : Fourcc("stco"));
      if (!co) continue;
      const uint32_t chunks = Get32(co->head, 4);
      // A table entry needs only the chunk's first sample; readers find the rest by adding sizes.
      // That holds because a chunk's samples were adjacent and stay so in sorted order: old
      // samples at 1000 and 1020 that become 24 and 30 bytes long get rel 0 and 24.
      std::vector<uint64_t> first(chunks, kNone);
      for (const Sample& s : tr.samples)
        if (first[s.chunk] == kNone) first[s.chunk] = base + pieces[s.offset].rel;
      for (uint32_t c = 0; c < chunks; ++c) {
        // A chunk without samples has no place of its own and gets offset 0.
        const uint64_t v = first[c] == kNone ? 0 : first[c];
        if (layout.co64) {
          for (int i = 0; i < 8; ++i) co->head[8 + 8 * c + i] = uint8_t(v >> (56 - 8 * i));
        } else {
          Put32(co->head, 8 + 4 * uint64_t(c), uint32_t(v));
        }
      }
    }
  };
  // The first pass finds where the mdat lands. Filling the tables changes values but not lengths,
  // so the second pass lays the boxes out identically and `base` stays right.
  Bytes out;
  for (Node& n : nodes) Serialize(n, out);
  uint64_t base = 0;
  for (const Node& n : nodes)
    if (n.type == Fourcc("mdat")) base = n.out_offset + n.out_header;
  // Tests the end of the payload rather than the last chunk's start, so the file is refused
  // slightly before an stco entry would overflow.
  if (!layout.co64 && base + payload.size() > 0xFFFFFFFFu) return Fail(why, "offsets past 4 GB need co64"), Bytes();
  fill(base);
  out.clear();
  for (Node& n : nodes) Serialize(n, out);
  return out;
}

// The same for fragmented files whose track fragments count from their
// moof (default-base-is-moof): each moof's runs get per-sample sizes and
// new data offsets, the mdat after it the new samples. The fragment index
// at the end (mfra) would point at the old places and is left out.
Bytes RebuildFragments(const Bytes& f, const Transform& transform, const TreeEdit& edit, std::string* why) {
  // Handles each moof together with the mdat after it: plans the runs from the old bytes, builds a
  // new payload, rewrites the trun bodies, then sets the data offsets from the new moof size.
  bool complete = false;
  const std::vector<Box> tree = ReadTree(f, Headers::Plain, &complete);
  if (!complete) return Fail(why, "the file's boxes do not tile it"), Bytes();
  const std::vector<Track> tracks = ReadTracks(f);
  if (tracks.empty()) return Fail(why, "no track in the movie header"), Bytes();
  std::map<uint32_t, size_t> by_id;
  for (size_t t = 0; t < tracks.size(); ++t) by_id[tracks[t].id] = t;
  std::map<uint32_t, uint32_t> default_size;  // trex, by track ID
  for (const Box* x : FindAll(tree, Fourcc("trex")))
    if (x->size >= x->header + 24) default_size[Get32(f, x->Body() + 4)] = Get32(f, x->Body() + 16);
  // Runs on across fragments, so the index given to the transform is 0 for the track's first
  // fragment sample only, not once per moof.
  std::vector<size_t> counts(tracks.size(), 0);  // samples seen per track

  std::vector<Node> nodes;
  // Each top-level box gives at most one node, so this is enough to keep push_back from moving the
  // nodes while `moof` and the run plans refer to them.
  nodes.reserve(tree.size());
  for (size_t i = 0; i < tree.size(); ++i) {
    const Box& b = tree[i];
    if (b.type == Fourcc("mfra")) continue;
    nodes.push_back(ToNode(f, b));
    if (b.type != Fourcc("moof")) continue;
    if (i + 1 >= tree.size() || tree[i + 1].type != Fourcc("mdat")) return Fail(why, "a moof without its mdat"), Bytes();
    const Box& mdat = tree[i + 1];
    Node& moof = nodes.back();
    struct Piece {
      uint32_t size = 0;
      Bytes bytes;
      uint64_t rel = 0;
    };
    std::map<uint64_t, Piece> pieces;
    // Per run node: the old offset of its first sample and its samples' old offsets.
    struct RunPlan {
      Node* node;
      uint32_t flags;
      std::vector<uint64_t> offsets;
      std::vector<Bytes> fields;  // each sample's fields but the size, in order, size last
    };
    std::vector<RunPlan> plans;
    size_t traf_index = 0;
    // Boxes and their node copies are walked side by side: the n-th traf box belongs to the n-th
    // traf node, and the runs below are paired the same way.
    for (const Box& traf : b.children) {
      if (traf.type != Fourcc("traf")) continue;
      Node* traf_node = nullptr;
      size_t seen = 0;
      for (Node& k : moof.kids)
        if (k.type == Fourcc("traf") && seen++ == traf_index) traf_node = &k;
      ++traf_index;
      const Box* tfhd = Child(traf, Fourcc("tfhd"));
      if (!tfhd || tfhd->size < tfhd->header + 8) return Fail(why, "a traf without tfhd"), Bytes();
      const uint32_t hflags = Get32(f, tfhd->Body()) & 0xFFFFFF, id = Get32(f, tfhd->Body() + 4);
      // Flag 0x20000 makes data offsets count from the start of the moof, and 0x1 would announce
      // an absolute base instead. Only the first form lets a fragment move without touching its
      // tfhd.
      if (!(hflags & 0x20000) || (hflags & 0x1)) return Fail(why, "fragments need default-base-is-moof"), Bytes();
      // The optional fields follow the track ID in flag order. With flags 0x20018 the default
      // duration is skipped and the default size is read 12 bytes into the body.
      uint64_t at = tfhd->Body() + 8;
      if (hflags & 0x2) at += 4;
      if (hflags & 0x8) at += 4;
      // The tfhd default beats the one from trex; without either, samples lacking their own size
      // count as 0 bytes.
      uint32_t dsize = default_size.count(id) ? default_size[id] : 0;
      if (hflags & 0x10) dsize = Get32(f, at);
      auto track = by_id.find(id);
      if (track == by_id.end()) return Fail(why, "a fragment of an unknown track"), Bytes();
      size_t run_index = 0;
      for (const Box& trun : traf.children) {
        if (trun.type != Fourcc("trun")) continue;
        Node* run_node = nullptr;
        size_t n = 0;
        for (Node& k : traf_node->kids)
          if (k.type == Fourcc("trun") && n++ == run_index) run_node = &k;
        ++run_index;
        const uint32_t flags = Get32(f, trun.Body()) & 0xFFFFFF, count = Get32(f, trun.Body() + 4);
        // The offset is rewritten at the end at a fixed place in the run's body, so a run has to
        // have the field already.
        if (!(flags & 0x1)) return Fail(why, "a run without a data offset"), Bytes();
        // Each flag adds one 32-bit field per sample, so a sample takes 0 to 16 bytes in the run.
        const int fields = ((flags & 0x100) ? 1 : 0) + ((flags & 0x200) ? 1 : 0) + ((flags & 0x400) ? 1 : 0) +
                           ((flags & 0x800) ? 1 : 0);
        uint64_t p = trun.Body() + 8;
        const int32_t data_offset = int32_t(Get32(f, p));
        // Steps over the data offset and, with flag 0x4, over the flags of the first sample.
        p += 4 + ((flags & 0x4) ? 4 : 0);
        if ((trun.End() - p) / 4 < uint64_t(count) * uint64_t(fields)) return Fail(why, "a run past its box"), Bytes();
        RunPlan plan{run_node, flags, {}, {}};
        // The offset is signed and relative to the moof: a moof at 5000 with a data offset of 108
        // has its first sample at 5108.
        uint64_t offset = b.offset + uint64_t(int64_t(data_offset));
        for (uint32_t k = 0; k < count; ++k) {
          Bytes other;
          uint32_t size = dsize;
          // Trun fields come in the order of their flag bits: duration, size, flags, composition
          // offset. The size is taken out because a new one replaces it.
          for (uint32_t bit : {0x100u, 0x200u, 0x400u, 0x800u}) {
            if (!(flags & bit)) continue;
            if (bit == 0x200) {
              size = Get32(f, p);
            } else {
              other.insert(other.end(), f.begin() + long(p), f.begin() + long(p + 4));
            }
            p += 4;
          }
          if (offset < mdat.Body() || offset + size > mdat.End()) return Fail(why, "a sample outside its mdat"), Bytes();
          Bytes bytes(f.begin() + long(offset), f.begin() + long(offset + size));
          if (transform) {
            Bytes out;
            if (!transform(tracks[track->second], counts[track->second], bytes.data(), bytes.size(), &out, why))
              return {};
            bytes = std::move(out);
          }
          ++counts[track->second];
          PutBe(other, bytes.size(), 4);
          plan.fields.push_back(std::move(other));
          plan.offsets.push_back(offset);
          pieces[offset] = {size, std::move(bytes), 0};
          offset += size;
        }
        plans.push_back(std::move(plan));
      }
    }
    Bytes payload;
    uint64_t prev_end = 0;
    for (auto& [offset, piece] : pieces) {
      if (offset < prev_end) return Fail(why, "samples overlap"), Bytes();
      prev_end = offset + piece.size;
      piece.rel = payload.size();
      payload.insert(payload.end(), piece.bytes.begin(), piece.bytes.end());
    }
    // The runs written again with sizes; their data offsets once the moof's
    // new size is known.
    for (RunPlan& plan : plans) {
      Node& r = *plan.node;
      // Sizes are written for each sample even where the run used a default, because changed
      // samples need no longer be equally long.
      const uint32_t flags = plan.flags | 0x200;
      Bytes head;
      // The top byte is the version and must be kept: it decides whether composition offsets are
      // read as signed.
      PutBe(head, uint64_t(r.head[0]) << 24 | flags, 4);
      PutBe(head, plan.offsets.size(), 4);
      // Placeholder for the data offset, at byte 8 of the body, where the Put32 after the
      // measuring pass writes it.
      PutBe(head, 0, 4);
      if (flags & 0x4) head.insert(head.end(), r.head.begin() + 12, r.head.begin() + 16);
      for (const Bytes& fields : plan.fields) {
        // Sizes sit second: after the duration when there is one.
        size_t k = 0;
        // Fields were stored with the size last and are put back in trun order. With duration,
        // size and composition offset present, 12 stored bytes D C S come out as D S C, and `k`
        // steps over the ones other than the size.
        for (uint32_t bit : {0x100u, 0x200u, 0x400u, 0x800u}) {
          if (!(flags & bit)) continue;
          if (bit == 0x200) {
            head.insert(head.end(), fields.end() - 4, fields.end());
          } else {
            head.insert(head.end(), fields.begin() + long(k), fields.begin() + long(k + 4));
            k += 4;
          }
        }
      }
      r.head = std::move(head);
      r.tail.clear();
    }
    // Measures the moof only. The runs are complete except for offset values, which do not change
    // the length.
    Bytes scratch;
    Serialize(moof, scratch);
    const uint64_t base = scratch.size() + 8;  // moof, then the mdat header
    // A moof of 200 bytes puts the payload at 208, so a run whose first sample has rel 50 gets
    // 258. A run without samples gets the start of the payload.
    for (RunPlan& plan : plans)
      Put32(plan.node->head, 8, uint32_t(base + (plan.offsets.empty() ? 0 : pieces[plan.offsets.front()].rel)));
    Node data = ToNode(f, mdat);
    data.head = std::move(payload);
    data.kids.clear();
    data.tail.clear();
    // The 8 bytes added to the moof size above count on a normal mdat header, even if the old one
    // had a 64-bit size.
    data.large = false;
    nodes.push_back(std::move(data));
    // The mdat was written with its moof, so the loop must not copy it a second time.
    ++i;
  }
  size_t t = 0;
  for (Node* trak : Traks(nodes)) trak->track = int(t++);
  // Unlike in Rebuild, no offset needs filling afterwards: the run offsets count from their own
  // moof, so a moov that changes size does not disturb them.
  if (edit && !edit(nodes, tracks, why)) return {};
  Bytes out;
  for (Node& n : nodes) Serialize(n, out);
  return out;
}

// Ordinary or fragmented, by the file.
Bytes RebuildSamples(const Bytes& f, const Transform& transform, const TreeEdit& edit, std::string* why) {
  // Only emptiness is asked for: the pointers found refer to a temporary tree that is gone after
  // this condition.
  if (FindAll(ReadTree(f), Fourcc("moof")).empty()) return Rebuild(f, transform, edit, {}, why);
  return RebuildFragments(f, transform, edit, why);
}

// The configuration record of a NAL track's sample entry ('avcC', 'hvcC').
Node* ConfigNode(Node& trak) {
  // Looks at the first sample entry only, and returns null when it has neither record, so callers
  // have to check.
  Node* stsd = NodePath(trak, {Fourcc("mdia"), Fourcc("minf"), Fourcc("stbl"), Fourcc("stsd")});
  if (!stsd || stsd->kids.empty()) return nullptr;
  Node& entry = stsd->kids.front();
  Node* c = Kid(entry, Fourcc("avcC"));
  return c ? c : Kid(entry, Fourcc("hvcC"));
}


// ---------------------------------------------------------------------------
// Parameter sets: RBSP bits read and written again with one field changed.

Bytes Unescape(const uint8_t* p, size_t n) {
  Bytes out;
  int zeros = 0;
  for (size_t i = 0; i < n; ++i) {
    // Drops the 0x03 that follows two zero bytes, so 00 00 03 01 becomes 00 00 01. The count
    // starts over after it, since the escape also breaks up longer runs of zeros.
    if (zeros >= 2 && p[i] == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(p[i]);
    zeros = p[i] == 0 ? zeros + 1 : 0;
  }
  return out;
}

// Reads bits from the most significant end. Past the end it gives zeros and clears `ok` for good,
// so parsers can read on and test once at the end. It holds a reference, so the bytes must outlive
// it.
struct BitIn {
  const Bytes& b;
  size_t pos = 0;  // bits
  bool ok = true;
  uint32_t Bit() {
    if (pos >= b.size() * 8) {
      ok = false;
      return 0;
    }
    const uint32_t v = (b[pos / 8] >> (7 - pos % 8)) & 1;
    ++pos;
    return v;
  }
  uint64_t Bits(int n) {
    uint64_t v = 0;
    while (n-- > 0) v = v << 1 | Bit();
    return v;
  }
  // Counts n leading zeros, then reads n more bits: 00101 has two zeros and the rest 01, giving 3
  // + 1 = 4. The limit of 40 keeps a run of zeros from shifting too far.
  uint64_t Ue() {
    int zeros = 0;
    while (ok && !Bit() && zeros < 40) ++zeros;
    return (uint64_t(1) << zeros) - 1 + Bits(zeros);
  }
};

// `fill` is the number of bits used in the last byte; 0 means that the next bit starts a new byte,
// already padded with zeros.
struct BitOut {
  Bytes b;
  int fill = 0;
  void Bit(uint32_t v) {
    if (fill == 0) b.push_back(0);
    b.back() = uint8_t(b.back() | (v & 1) << (7 - fill));
    fill = (fill + 1) % 8;
  }
  void Bits(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) Bit(uint32_t(v >> i));
  }
  // The inverse of BitIn::Ue. For 4, x is 5 or binary 101 and len is 2, so two zeros and then 101
  // are written.
  void Ue(uint64_t v) {
    const uint64_t x = v + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    Bits(0, len);
    Bits(x, len + 1);
  }
};

// The parameter set with the Exp-Golomb field at bit `at` (of the RBSP)
// replaced by `value`, the other bits as they were.
Bytes ReplaceUe(const Bytes& rbsp, size_t at, uint64_t value) {
  BitIn in{rbsp};
  BitOut out;
  // Bits takes at most 64 at a time, so the odd part goes first and whole blocks follow: bit
  // position 150 is copied as 22 + 64 + 64.
  out.Bits(in.Bits(int(at % 64)), int(at % 64));
  for (size_t i = 0; i < at / 64; ++i) out.Bits(in.Bits(64), 64);
  in.Ue();
  // The new code may differ in length from the old one, which shifts all later bits, so the rest
  // is copied bit by bit and not by bytes.
  out.Ue(value);
  while (in.pos < rbsp.size() * 8) out.Bit(in.Bit());
  // The stop bit moved: drop whole zero bytes it left behind.
  while (out.b.size() > 1 && out.b.back() == 0) out.b.pop_back();
  return out.b;
}

// Bit position of pic_width_in_mbs_minus1 in an H.264 SPS (NAL header
// included), or kNone.
size_t H264WidthAt(const Bytes& rbsp) {
  BitIn in{rbsp};
  // Steps through the fields before the width: the NAL header, the profile, 16 bits of constraint
  // flags and level, then the parameter set ID.
  in.Bits(8);
  const uint64_t profile = in.Bits(8);
  in.Bits(16);
  in.Ue();
  static const uint64_t kHigh[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  // These profiles carry extra fields after the ID: chroma format, with one more bit when it is 3,
  // two bit depths and a bypass flag. Reading them for another profile, or missing them, would put
  // each later field out of step.
  if (std::find(std::begin(kHigh), std::end(kHigh), profile) != std::end(kHigh)) {
    if (in.Ue() == 3) in.Bit();
    in.Ue();
    in.Ue();
    in.Bit();
    if (in.Bit()) return kNone;  // scaling lists: not needed here
  }
  in.Ue();
  // The picture order count type decides what follows: one field for 0, a list with its own length
  // for 1, nothing for others. The `ok` test ends the loop when a bad count runs past the data.
  const uint64_t poc = in.Ue();
  if (poc == 0) {
    in.Ue();
  } else if (poc == 1) {
    in.Bit();
    in.Ue();
    in.Ue();
    for (uint64_t n = in.Ue(), i = 0; i < n && in.ok; ++i) in.Ue();
  }
  in.Ue();
  in.Bit();
  return in.ok ? in.pos : kNone;
}

// Bit position of pic_width_in_luma_samples in an HEVC SPS, or kNone.
size_t HevcWidthAt(const Bytes& rbsp) {
  BitIn in{rbsp};
  // Skips the two-byte NAL header and the 4-bit VPS ID. The next three bits are the number of
  // sub-layers minus one, which is how many entries the profile section has after the general one.
  in.Bits(16);
  in.Bits(4);
  const int sub_layers = int(in.Bits(3));
  in.Bit();
  // General profile data of 88 bits and a level of 8.
  in.Bits(96);
  // The presence flags of all sub-layers come before any of their data, so they are collected
  // first and used in a second loop.
  std::vector<std::pair<bool, bool>> present;
  for (int i = 0; i < sub_layers; ++i) {
    const bool p = in.Bit(), l = in.Bit();
    present.push_back({p, l});
  }
  // When there are sub-layers the flags are padded to eight pairs: with two of them, six more
  // pairs are skipped.
  if (sub_layers > 0)
    for (int i = sub_layers; i < 8; ++i) in.Bits(2);
  for (auto [p, l] : present) {
    if (p) in.Bits(88);
    if (l) in.Bits(8);
  }
  in.Ue();
  if (in.Ue() == 3) in.Bit();
  return in.ok ? in.pos : kNone;
}

// Where the first SPS of an avcC or hvcC record body starts (its 16-bit
// length), or 0.
size_t SpsAt(const Bytes& h, bool hevc) {
  // An avcC has its SPS count in the low five bits of byte 5 and the first length at 6. Both
  // branches promise that the two length bytes exist but not that the unit fits, so callers check
  // that.
  if (!hevc) return h.size() >= 8 && (h[5] & 0x1F) ? 6 : 0;
  // An hvcC has its array count in byte 22 and arrays from 23, each with a type byte, a 16-bit
  // count and length-prefixed units. One 24-byte VPS first puts the SPS length at 23 + 3 + 2 + 24
  // + 3 = 55.
  size_t p = 23;
  for (int a = 0; h.size() >= 23 && a < h[22] && p + 3 <= h.size(); ++a) {
    const int type = h[p] & 0x3F;
    const int count = h[p + 1] << 8 | h[p + 2];
    p += 3;
    for (int n = 0; n < count && p + 2 <= h.size(); ++n) {
      if (type == 33) return p;
      p += 2 + size_t(h[p] << 8 | h[p + 1]);
    }
  }
  return 0;
}

// The first SPS of an avcC or hvcC record with its width field set to
// `value`; false when the record holds none that can be read.
bool WidenSps(Node& config, uint64_t avc_value, uint64_t hevc_value) {
  Bytes& h = config.head;
  const bool hevc = config.type == Fourcc("hvcC");
  const size_t at = SpsAt(h, hevc);
  if (!at) return false;
  if (at + 2 > h.size()) return false;
  const size_t len = size_t(h[at] << 8 | h[at + 1]);
  if (at + 2 + len > h.size()) return false;
  // The field is found and changed in unescaped bits and the result escaped again, because a new
  // value can create or remove runs of zeros.
  const Bytes rbsp = Unescape(h.data() + at + 2, len);
  const size_t field = hevc ? HevcWidthAt(rbsp) : H264WidthAt(rbsp);
  if (field == kNone) return false;
  const Bytes sps = EscapeEmulation(ReplaceUe(rbsp, field, hevc ? hevc_value : avc_value));
  // Splices the new unit in with a fresh 16-bit length; the bytes on both sides, including further
  // parameter sets, stay as they were.
  Bytes next(h.begin(), h.begin() + long(at));
  PutBe(next, sps.size(), 2);
  next.insert(next.end(), sps.begin(), sps.end());
  next.insert(next.end(), h.begin() + long(at + 2 + len), h.end());
  h = std::move(next);
  return true;
}

// ---------------------------------------------------------------------------

uint64_t LengthOf(const uint8_t* p, int n) {
  // Big-endian, for any length size up to 8: bytes 01 02 give 258.
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

Bytes FillerUnit(const Track& t, uint32_t size) {
  Bytes u;
  if (t.entry == Fourcc("avc1")) {
    u = {0x0C};  // filler data
  } else {
    u = {38 << 1, 0x01};  // FD_NUT
  }
  while (u.size() + 1 < size) u.push_back(0xFF);
  u.push_back(0x80);
  return u;
}

}  // namespace

// Unprintable bytes become '?', so the text can go into a case name whatever the type.
std::string FourccText(uint32_t type) {
  std::string s;
  for (int i = 3; i >= 0; --i) {
    const char c = char(type >> (8 * i));
    s += c >= 32 && c < 127 ? c : '?';
  }
  return s;
}

// Does no bounds check; callers test the box size or use Has first.
uint32_t Get32(const Bytes& b, uint64_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void Put32(Bytes& b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

uint64_t Get64(const Bytes& b, uint64_t at) { return uint64_t(Get32(b, at)) << 32 | Get32(b, at + 4); }

// With `complete` false the result still holds the top-level boxes up to the misfit, so callers
// that rewrite the whole file have to look at it.
std::vector<Box> ReadTree(const Bytes& file, Headers mode, bool* complete) {
  std::vector<Box> top;
  const bool whole = ReadLevel(file, 0, file.size(), mode, 0, &top);
  if (complete) *complete = whole;
  return top;
}

// The pointers lead into `tree`, which must outlive them and must not be changed while they are in
// use.
std::vector<const Box*> FindAll(const std::vector<Box>& tree, uint32_t type) {
  std::vector<const Box*> out;
  Collect(tree, type, &out);
  return out;
}

bool DetectHeaders(const Bytes& file, Headers* mode) {
  if (file.size() < 8) return false;
  const uint32_t s = Get32(file, 0), t = Get32(file, 4);
  // A file is recognised by its first box being ftyp in one form or the other. `mode` is left
  // alone when neither matches.
  if (scramble::Unscramble(s, t).type == Fourcc("ftyp")) {
    *mode = Headers::Scrambled;
    return true;
  }
  if (t == Fourcc("ftyp")) {
    *mode = Headers::Plain;
    return true;
  }
  return false;
}

Bytes Scramble(const Bytes& plain) { return Reheader(plain, Headers::Plain, Headers::Scrambled); }
Bytes Unscramble(const Bytes& scrambled) { return Reheader(scrambled, Headers::Scrambled, Headers::Plain); }

Bytes SetMinorVersion(const Bytes& file, uint32_t version) {
  Headers mode;
  if (!DetectHeaders(file, &mode) || file.size() < 16) return {};
  Bytes out = file;
  // Byte 12 follows the 8-byte header and the major brand. Scrambling does not touch box bodies,
  // so the place is the same in both forms.
  Put32(out, 12, version);
  return out;
}

Bytes Cut(const Bytes& file, double fraction) {
  const double f = std::clamp(fraction, 0.0, 1.0);
  return Bytes(file.begin(), file.begin() + long(double(file.size()) * f));
}

// Each pair is the offset and length of a unit without its prefix: 00 00 00 02 65 88 with 4-byte
// lengths gives (4, 2). An empty sample is valid and has no units; on false, `units` keeps those
// found before the misfit.
bool SplitNals(const uint8_t* data, size_t size, int length_size, std::vector<std::pair<size_t, size_t>>* units) {
  units->clear();
  size_t p = 0;
  while (p < size) {
    if (size - p < size_t(length_size)) return false;
    const uint64_t len = LengthOf(data + p, length_size);
    p += size_t(length_size);
    if (len > size - p) return false;
    units->push_back({p, size_t(len)});
    p += size_t(len);
  }
  return true;
}

// One unreadable track empties the whole result, because leaving it out would shift the indexes by
// which callers match tracks to trak boxes.
std::vector<Track> ReadTracks(const Bytes& f) {
  std::vector<Track> tracks;
  bool complete = false;
  const std::vector<Box> tree = ReadTree(f, Headers::Plain, &complete);
  for (const Box* trak : FindAll(tree, Fourcc("trak"))) {
    Track t;
    const Box* tkhd = Child(*trak, Fourcc("tkhd"));
    const Box* hdlr = Path(*trak, {Fourcc("mdia"), Fourcc("hdlr")});
    const Box* stbl = Path(*trak, {Fourcc("mdia"), Fourcc("minf"), Fourcc("stbl")});
    if (!tkhd || !hdlr || !stbl || tkhd->size < tkhd->header + 24 || hdlr->size < hdlr->header + 12) return {};
    // Version 1 stores its two times as 64-bit values, which moves the track ID from 4 + 4 + 4 =
    // 12 to 4 + 8 + 8 = 20.
    t.id = Get32(f, tkhd->Body() + (f[tkhd->Body()] == 1 ? 20 : 12));
    t.handler = Get32(f, hdlr->Body() + 8);
    const Box* stsd = Child(*stbl, Fourcc("stsd"));
    if (!stsd || stsd->children.empty()) return {};
    const Box& entry = stsd->children.front();
    t.entry = entry.type;
    // The low two bits hold the length size minus one, so a byte of 0xFF means 4-byte lengths.
    if (const Box* avcc = Child(entry, Fourcc("avcC")); avcc && avcc->size >= avcc->header + 5)
      t.length_size = (f[avcc->Body() + 4] & 3) + 1;
    if (const Box* hvcc = Child(entry, Fourcc("hvcC")); hvcc && hvcc->size >= hvcc->header + 22)
      t.length_size = (f[hvcc->Body() + 21] & 3) + 1;
    const Box* stsz = Child(*stbl, Fourcc("stsz"));
    const Box* stz2 = Child(*stbl, Fourcc("stz2"));
    const Box* stsc = Child(*stbl, Fourcc("stsc"));
    const Box* stco = Child(*stbl, Fourcc("stco"));
    const Box* co64 = Child(*stbl, Fourcc("co64"));
    if ((!stsz && !stz2) || !stsc || (!stco && !co64)) return {};
    std::vector<uint32_t> sizes;
    if (stsz) {
      if (stsz->size < stsz->header + 12) return {};
      const uint32_t constant = Get32(f, stsz->Body() + 4), count = Get32(f, stsz->Body() + 8);
      if (constant) {
        // A constant size needs no table, so the box's length says nothing about the count; the
        // cap keeps a bad value from allocating gigabytes.
        if (count > (1u << 24)) return {};
        sizes.assign(count, constant);
      } else {
        if ((stsz->size - stsz->header - 12) / 4 < count) return {};
        for (uint32_t i = 0; i < count; ++i) sizes.push_back(Get32(f, stsz->Body() + 12 + 4 * uint64_t(i)));
      }
    } else {
      if (stz2->size < stz2->header + 12) return {};
      const int field = f[stz2->Body() + 7];
      const uint32_t count = Get32(f, stz2->Body() + 8);
      if ((field != 4 && field != 8 && field != 16) || (stz2->size - stz2->header - 12) * 8 / uint64_t(field) < count)
        return {};
      for (uint32_t i = 0; i < count; ++i) {
        // Fields of 4 bits are packed two to a byte, high half first: sample 3 is at bit 12, which
        // is the low half of the second byte.
        const uint64_t bit = uint64_t(i) * uint64_t(field), at = stz2->Body() + 12 + bit / 8;
        sizes.push_back(field == 16 ? uint32_t(f[at] << 8 | f[at + 1])
                        : field == 8 ? f[at]
                                     : uint32_t(bit % 8 ? f[at] & 15 : f[at] >> 4));
      }
    }
    std::vector<uint64_t> chunks;
    const Box* co = stco ? stco : co64;
    const uint32_t width = stco ? 4 : 8;
    if (co->size < co->header + 8) return {};
    const uint32_t nchunks = Get32(f, co->Body() + 4);
    if ((co->size - co->header - 8) / width < nchunks) return {};
    for (uint32_t i = 0; i < nchunks; ++i)
      chunks.push_back(width == 4 ? Get32(f, co->Body() + 8 + 4 * uint64_t(i))
                                  : Get64(f, co->Body() + 8 + 8 * uint64_t(i)));
    if (stsc->size < stsc->header + 8) return {};
    const uint32_t runs = Get32(f, stsc->Body() + 4);
    if ((stsc->size - stsc->header - 8) / 12 < runs) return {};
    size_t s = 0;
    for (uint32_t r = 0; r < runs; ++r) {
      const uint64_t at = stsc->Body() + 8 + 12 * uint64_t(r);
      const uint32_t first = Get32(f, at), per = Get32(f, at + 4);
      // A run lasts until the next run's first chunk, and the last one to the end of the chunk
      // table. With 4 chunks, the runs (1, 3) and (4, 1) give three chunks of 3 samples and one of
      // 1, 10 in all.
      const uint32_t next = r + 1 < runs ? Get32(f, at + 12) : nchunks + 1;
      // Chunk numbers start at 1 and may not go backwards or past the table, which keeps chunks[c]
      // below in range.
      if (first == 0 || next < first || next > nchunks + 1) return {};
      for (uint32_t c = first - 1; c + 1 < next; ++c) {
        uint64_t offset = chunks[c];
        for (uint32_t k = 0; k < per; ++k, ++s) {
          // Also stops a huge samples-per-chunk value: the loop ends as soon as the size table is
          // used up.
          if (s >= sizes.size()) return {};
          t.samples.push_back({offset, sizes[s], c});
          offset += sizes[s];
        }
      }
    }
    // The chunks must account for each sample in the size table, not just some of them.
    if (s != sizes.size()) return {};
    tracks.push_back(std::move(t));
  }
  return tracks;
}

// Returns the unit as stored, with NAL header and escape bytes but without its length. Any avcC in
// the file is tried before the first hvcC, and empty Bytes means that none was found.
Bytes FirstSps(const Bytes& file) {
  bool complete = false;
  const std::vector<Box> tree = ReadTree(file, Headers::Plain, &complete);
  for (uint32_t type : {Fourcc("avcC"), Fourcc("hvcC")}) {
    for (const Box* c : FindAll(tree, type)) {
      const Bytes h(file.begin() + long(c->Body()), file.begin() + long(c->End()));
      const size_t at = SpsAt(h, type == Fourcc("hvcC"));
      if (!at) continue;
      const size_t len = size_t(h[at] << 8 | h[at + 1]);
      if (at + 2 + len <= h.size()) return Bytes(h.begin() + long(at + 2), h.begin() + long(at + 2 + len));
    }
  }
  return {};
}

Bytes Widen(const Bytes& plain, std::string* why) {
  return Rebuild(plain, nullptr, nullptr, {true, true}, why);
}

Bytes RepackNalLengths(const Bytes& plain, int length_size, std::string* why) {
  if (length_size != 1 && length_size != 2) return Fail(why, "lengths of 1 or 2 bytes only"), Bytes();
  auto repack = [&](const Track& t, size_t, const uint8_t* p, size_t n, Bytes* out, std::string* w) {
    if (!IsNalTrack(t)) {
      out->assign(p, p + n);
      return true;
    }
    std::vector<std::pair<size_t, size_t>> units;
    if (!SplitNals(p, n, t.length_size, &units)) return Fail(w, "a sample's NAL lengths do not tile it");
    // Any bits left after the shift mean that the length does not fit: 300 >> 8 is 1 and fails for
    // 1-byte lengths, while 255 passes.
    for (auto [at, len] : units) {
      if (len >> (8 * length_size)) return Fail(w, "a NAL unit of " + std::to_string(len) + " bytes");
      PutBe(*out, len, length_size);
      out->insert(out->end(), p + at, p + at + len);
    }
    return true;
  };
  // The configuration record has to state the new length size, or readers would split the repacked
  // samples with the old one. It is in byte 4 of avcC and byte 21 of hvcC, and the upper six bits
  // hold other data.
  auto config = [&](std::vector<Node>& nodes, const std::vector<Track>& tracks, std::string*) {
    for (Node* trak : Traks(nodes)) {
      if (trak->track < 0 || !IsNalTrack(tracks[size_t(trak->track)])) continue;
      Node* c = ConfigNode(*trak);
      const size_t at = c && c->type == Fourcc("avcC") ? 4 : 21;
      if (c && c->head.size() > at) c->head[at] = uint8_t((c->head[at] & 0xFC) | (length_size - 1));
    }
    return true;
  };
  return RebuildSamples(plain, repack, config, why);
}

Bytes InsertFillers(const Bytes& plain, uint32_t unit_size, FillerAt where, std::string* why) {
  if (unit_size < 4) return Fail(why, "a filler unit needs 4 bytes"), Bytes();
  auto fill = [&](const Track& t, size_t index, const uint8_t* p, size_t n, Bytes* out, std::string* w) {
    if (IsNalTrack(t) && (where == FillerAt::EverySample || index == 0)) {
      // The prefix uses the track's own length size, so a 300-byte filler cannot go into a track
      // with 1-byte lengths.
      if (uint64_t(unit_size) >> (8 * t.length_size)) return Fail(w, "the filler is too long for the NAL length size");
      PutBe(*out, unit_size, t.length_size);
      const Bytes unit = FillerUnit(t, unit_size);
      out->insert(out->end(), unit.begin(), unit.end());
    }
    // The original sample is appended in each case, also for tracks that get no filler, since
    // Rebuild takes `out` as the whole new sample.
    out->insert(out->end(), p, p + n);
    return true;
  };
  return RebuildSamples(plain, fill, nullptr, why);
}

// `count` is the total wanted, not the number to add, so a file that already has as many gets
// none. Copies share the sample data of their source, and only the moov grows.
Bytes CopyTracks(const Bytes& plain, int count, std::string* why) {
  auto copy = [&](std::vector<Node>& nodes, const std::vector<Track>&, std::string* w) {
    for (Node& moov : nodes) {
      if (moov.type != Fourcc("moov")) continue;
      std::vector<Node> traks;
      size_t last = 0;
      for (size_t i = 0; i < moov.kids.size(); ++i)
        if (moov.kids[i].type == Fourcc("trak")) {
          traks.push_back(moov.kids[i]);
          last = i;
        }
      if (traks.empty()) return Fail(w, "no track to copy");
      // New IDs go on from the number of tracks, which counts on the existing ones being numbered
      // from 1 without gaps.
      uint32_t next_id = uint32_t(traks.size()) + 1;
      std::vector<Node> added;
      for (int n = int(traks.size()); n < count; ++n) {
        // Takes the sources in turn: going from two tracks to five copies the first, the second
        // and the first again.
        Node t = traks[size_t(n) % traks.size()];
        Node* tkhd = Kid(t, Fourcc("tkhd"));
        if (!tkhd || tkhd->head.size() < 24) return Fail(w, "a track without tkhd");
        Put32(tkhd->head, tkhd->head[0] == 1 ? 20 : 12, next_id++);
        added.push_back(std::move(t));
      }
      // Inserted in one go after the search, as adding to the kids while walking them would
      // invalidate the loop. Keeping the trak boxes together leaves the original tracks first.
      moov.kids.insert(moov.kids.begin() + long(last + 1), added.begin(), added.end());
      // The last word of mvhd is the next free track ID, so it has to move past the new ones.
      if (Node* mvhd = Kid(moov, Fourcc("mvhd")); mvhd && mvhd->head.size() >= 4)
        Put32(mvhd->head, mvhd->head.size() - 4, next_id);
      return true;
    }
    return Fail(w, "no moov");
  };
  return Rebuild(plain, nullptr, copy, {}, why);
}

// Most cases are a copy of `plain` with a few bytes overwritten; two are rebuilt. Cases that need
// a box the file lacks are left out, so the list varies with the input, and it is empty without a
// trak.
std::vector<Case> HostileCases(const Bytes& plain) {
  std::vector<Case> cases;
  bool complete = false;
  const std::vector<Box> tree = ReadTree(plain, Headers::Plain, &complete);
  const std::vector<const Box*> traks = FindAll(tree, Fourcc("trak"));
  if (traks.empty()) return cases;
  const Box& video = *traks.front();
  const Box* stbl = Path(video, {Fourcc("mdia"), Fourcc("minf"), Fourcc("stbl")});
  const bool fragmented = !FindAll(tree, Fourcc("moof")).empty();
  // Box offsets come from the tree of `plain` and hold in the copy, which starts out identical. A
  // patch that changes nothing adds no case, so patches may simply return when they do not apply.
  auto patched = [&](const std::string& name, const std::function<void(Bytes&)>& patch) {
    Bytes b = plain;
    patch(b);
    if (b != plain) cases.push_back({name, std::move(b)});
  };

  // Entry counts of 2^32-1 in boxes that hold far fewer.
  if (stbl) {
    for (uint32_t type : {Fourcc("stts"), Fourcc("ctts"), Fourcc("stsc"), Fourcc("stco"), Fourcc("co64"),
                          Fourcc("stss"), Fourcc("stsd")}) {
      if (const Box* b = Child(*stbl, type))
        patched(FourccText(type) + "_count_max", [&](Bytes& f) { Put32(f, b->Body() + 4, 0xFFFFFFFFu); });
    }
    if (const Box* stsz = Child(*stbl, Fourcc("stsz"))) {
      patched("stsz_count_max", [&](Bytes& f) { Put32(f, stsz->Body() + 8, 0xFFFFFFFFu); });
      // With a constant size the box holds no table, so a reader cannot reject the count by
      // comparing it with the box's length.
      patched("stsz_constant_count_max", [&](Bytes& f) {
        Put32(f, stsz->Body() + 4, 4096);
        Put32(f, stsz->Body() + 8, 0xFFFFFFFFu);
      });
      // A table box longer than its parent and the file, one running into
      // its neighbour, and one whose header was overwritten.
      patched("stsz_past_end", [&](Bytes& f) { Put32(f, stsz->offset, uint32_t(stsz->size + 0x100000)); });
      // Twelve bytes more take in the next box's header and the start of its body while staying
      // small enough to look plausible.
      patched("stsz_overlaps_next", [&](Bytes& f) { Put32(f, stsz->offset, uint32_t(stsz->size + 12)); });
      patched("stsz_size_huge", [&](Bytes& f) { Put32(f, stsz->offset, 0xFFFFFFF0u); });
    }
    for (uint32_t type : {Fourcc("stco"), Fourcc("co64")}) {
      const Box* co = Child(*stbl, type);
      if (!co) continue;
      patched("chunk_table_overwritten", [&](Bytes& f) {
        for (uint64_t i = 0; i < 16 && co->offset + i < f.size(); ++i) f[co->offset + i] = 0xAA;
      });
      patched("chunk_offsets_past_end", [&](Bytes& f) {
        const uint64_t width = type == Fourcc("co64") ? 8 : 4, n = Get32(f, co->Body() + 4);
        // The loop also stops at the end of the box, so a count that is too large cannot make the
        // patch write over its neighbours. For co64 this sets the high half of each offset.
        for (uint64_t i = 0; i < n && co->Body() + 8 + width * (i + 1) <= co->End(); ++i)
          Put32(f, co->Body() + 8 + width * i, 0xFFFFFF00u);
      });
    }
    if (const Box* stsc = Child(*stbl, Fourcc("stsc")); stsc && stsc->size >= stsc->header + 20)
      patched("stsc_zero_chunk", [&](Bytes& f) {
        // First chunk numbers start at 1, so 0 is invalid and leads to index -1 in a reader that
        // subtracts without checking.
        Put32(f, stsc->Body() + 8, 0);
        Put32(f, stsc->Body() + 12, 0);
      });
    if (const Box* stsd = Child(*stbl, Fourcc("stsd")); stsd && !stsd->children.empty()) {
      const Box& entry = stsd->children.front();
      if (const Box* avcc = Child(entry, Fourcc("avcC")); avcc && avcc->size >= avcc->header + 7)
        patched("avcc_counts_max", [&](Bytes& f) {
          f[avcc->Body() + 5] = 0xFF;  // 31 sequence parameter sets
        });
      if (const Box* hvcc = Child(entry, Fourcc("hvcC")); hvcc && hvcc->size >= hvcc->header + 26)
        patched("hvcc_counts_max", [&](Bytes& f) {
          // Claims 255 arrays, and 65535 units in the first of them.
          f[hvcc->Body() + 22] = 0xFF;
          f[hvcc->Body() + 24] = 0xFF;
          f[hvcc->Body() + 25] = 0xFF;
        });
      patched("sample_entry_past_end", [&](Bytes& f) { Put32(f, entry.offset, uint32_t(entry.size + 4096)); });
    }
  }
  if (const Box* mdhd = Path(video, {Fourcc("mdia"), Fourcc("mdhd")}))
    patched("timescale_zero", [&](Bytes& f) { Put32(f, mdhd->Body() + (f[mdhd->Body()] == 1 ? 20 : 12), 0); });
  for (const Box* mvhd : FindAll(tree, Fourcc("mvhd")))
    patched("movie_timescale_zero", [&](Bytes& f) { Put32(f, mvhd->Body() + (f[mvhd->Body()] == 1 ? 20 : 12), 0); });
  for (const Box* elst : FindAll(tree, Fourcc("elst"))) {
    patched("elst_count_max", [&](Bytes& f) { Put32(f, elst->Body() + 4, 0xFFFFFFFFu); });
    break;
  }
  for (const Box* esds : FindAll(tree, Fourcc("esds"))) {
    // The ES descriptor's size: 0x0FFFFFFF in four 7-bit groups.
    if (esds->size >= esds->header + 9 && plain[esds->Body() + 4] == 3)
      patched("esds_size_huge", [&](Bytes& f) {
        f[esds->Body() + 5] = 0xFF;
        f[esds->Body() + 6] = 0xFF;
        f[esds->Body() + 7] = 0xFF;
        // The top bit of each byte says that another follows, so the last one is 0x7F to end the
        // number.
        f[esds->Body() + 8] = 0x7F;
      });
    break;
  }
  const std::vector<const Box*> mdats = FindAll(tree, Fourcc("mdat"));
  if (!mdats.empty()) {
    // A size of 0 means that the box runs to the end of the file, so anything after the mdat is
    // swallowed by it.
    patched("mdat_size_zero", [&](Bytes& f) { Put32(f, mdats.front()->offset, 0); });
    patched("mdat_large_size_huge", [&](Bytes& f) {
      // An 8-byte 'free' before the mdat turns into its 64-bit size field.
      const Box* m = mdats.front();
      // Without such a 'free' box there is no room for a 64-bit size, so the patch leaves the
      // bytes alone and the case is dropped.
      if (m->offset < 8 || Get32(f, m->offset - 4) != Fourcc("free") || Get32(f, m->offset - 8) != 8) return;
      // The new 16-byte header starts 8 bytes earlier and ends where the old one did, so the
      // payload and the chunk offsets stay right. The size becomes 0x7FFFFFFFFFFFFFFF.
      Put32(f, m->offset - 8, 1);
      Put32(f, m->offset - 4, Fourcc("mdat"));
      Put32(f, m->offset, 0x7FFFFFFFu);
      Put32(f, m->offset + 4, 0xFFFFFFFFu);
    });
  }
  for (const Box* moov : FindAll(tree, Fourcc("moov"))) {
    // Ends the file in the middle of the moov, which also removes whatever came after it.
    patched("moov_cut", [&](Bytes& f) { f.resize(moov->offset + moov->size / 2); });
    patched("moov_header_overwritten", [&](Bytes& f) {
      for (int i = 0; i < 8; ++i) f[moov->offset + uint64_t(i)] = 0;
    });
    patched("trak_overlaps_next", [&](Bytes& f) { Put32(f, video.offset, uint32_t(video.size + 64)); });
    break;
  }

  // The first video sample's first NAL length far past the sample.
  if (!fragmented) {
    const std::vector<Track> tracks = ReadTracks(plain);
    for (const Track& t : tracks) {
      if (!IsNalTrack(t) || t.samples.empty()) continue;
      // Changes each sample of at least 4 bytes in the first NAL track that has samples. Tracks
      // with shorter length fields are left unchanged and so give no case.
      patched("nal_length_huge", [&](Bytes& f) {
        for (const Sample& s : t.samples)
          if (s.size >= 4 && t.length_size == 4) Put32(f, s.offset, 0x7FFFFFF0u);
      });
      break;
    }
    std::string why;
    Bytes six = CopyTracks(plain, 6, &why);
    if (!six.empty()) cases.push_back({"six_tracks", std::move(six)});
    auto wide = [](std::vector<Node>& nodes, const std::vector<Track>&, std::string* w) {
      for (Node* trak : Traks(nodes))
        if (Node* c = ConfigNode(*trak)) {
          // The H.264 field holds the width in macroblocks minus one and the HEVC field holds luma
          // samples, so both values mean 2^20 macroblocks of 16, or 16777216 samples.
          if (!WidenSps(*c, (1u << 20) - 1, uint64_t(16) << 20)) return Fail(w, "no SPS to widen");
          return true;
        }
      return Fail(w, "no configuration record");
    };
    // Needs a rebuild and not a patch: the larger value has a longer code, so the record, the
    // boxes around it and the chunk offsets all change.
    Bytes huge = Rebuild(plain, nullptr, wide, {}, &why);
    if (!huge.empty()) cases.push_back({"sps_2p20_macroblocks_wide", std::move(huge)});
  }

  // Fragment runs: a sample count of 2^32-1, an unknown track, a run with
  // neither sizes nor a default.
  for (const Box* trun : FindAll(tree, Fourcc("trun"))) {
    patched("trun_count_max", [&](Bytes& f) { Put32(f, trun->Body() + 4, 0xFFFFFFFFu); });
    patched("trun_without_sizes", [&](Bytes& f) {
      // Byte 2 of the body holds flag bits 8 to 15, so 0x02 there is the sample size flag 0x200.
      // Together with the tfhd flag and the trex default, this removes each source of a size.
      for (const Box* r : FindAll(tree, Fourcc("trun"))) f[r->Body() + 2] &= uint8_t(~0x02);
      for (const Box* h : FindAll(tree, Fourcc("tfhd"))) f[h->Body() + 3] &= uint8_t(~0x10);
      for (const Box* x : FindAll(tree, Fourcc("trex"))) Put32(f, x->Body() + 16, 0);
    });
    break;
  }
  for (const Box* tfhd : FindAll(tree, Fourcc("tfhd"))) {
    // Relies on the file having no track with this ID.
    patched("tfhd_unknown_track", [&](Bytes& f) { Put32(f, tfhd->Body() + 4, 99); });
    break;
  }
  return cases;
}

}  // namespace velktest::mp4
