// A video slot of the overlay mixer.
#include "vlqvmr_video_layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace vlqvmr {
namespace {

// Takes video frames from a source, gives them rising times on the canvas's frame grid and hands
// the composer one entry per picture. An entry sits in the free pool, in the ready queue or in
// m_current, and belongs to the pushing thread while it is being filled. A push takes one, fills
// it outside the lock and queues it; the pick methods make a queued entry current and recycle the
// previous one. Initialize has to come first, since it makes the textures and the conversion, and
// geometry must be built before a pick returns an entry.
constexpr int64_t kSecond = 10000000;
constexpr int32_t kPoolTextures = 5;
constexpr UINT kQuadBytes = 80;  // four vertices of 20 bytes
// The largest vertex buffer the device makes (128 MB).
constexpr int64_t kMaxQuads = (int64_t(128) << 20) / kQuadBytes;

// Bytes per pixel of the first plane of a VMR_INPUT_FORMAT; 0 for none.
int32_t PixelBytes(int32_t format) {
  // SetupConversion treats 2 and 3 as 32-bit RGB, 4 as NV12, 5 and 6 as P010 and P210 (two bytes a
  // sample) and 7 as RGB24.
  switch (format) {
    case 1: return 2;
    case 2:
    case 3: return 4;
    case 4: return 1;
    case 5:
    case 6: return 2;
    case 7: return 3;
    default: return 0;
  }
}

// Slot times are computed in 128 bits; a result beyond int64 stops at the end of the range instead
// of wrapping into the past.
int64_t Saturate(__int128 v) {
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return int64_t(v);
}

}  // namespace

CVmrVideoLayer::CVmrVideoLayer(bool keyed, CVelkD3dPresenter* presenter)
    : m_keyed(keyed ? 1 : 0), m_presenter(presenter) {}

// Entries are freed outright here, not recycled, as the pool itself goes away.
CVmrVideoLayer::~CVmrVideoLayer() {
  CAutoLock hold(&m_lock);
  if (m_current) ReleaseEntry(m_current);
  m_current = nullptr;
  for (VMR_FRAME_ENTRY* e : m_readyQueue) ReleaseEntry(e);
  for (VMR_FRAME_ENTRY* e : m_freePool) ReleaseEntry(e);
  m_readyQueue.clear();
  m_freePool.clear();
  SafeRelease(m_vertexBuffer);
  ReleaseSampleConverter(&m_converter);
}

// The picture's bytes without the padding of the stride.
int64_t CVmrVideoLayer::RowBytes() const { return int64_t(m_width) * PixelBytes(m_inputFormat); }

int32_t CVmrVideoLayer::Initialize(const VLQ_VMR_VIDEO_LAYER& record, const VMR_CANVAS& canvas) {
  CAutoLock hold(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  // A filled pool means the layer is already set up.
  if (!m_freePool.empty()) return VMR_E_FILLED;
  const int32_t w = record.dwWidth, h = record.dwHeight;
  // A size of 0 x 0 describes a layer of one colour, which has no textures and no frame length.
  const bool pure = w == 0 && h == 0;
  int64_t rowBytes = record.dwStride, length = 0;
  if (!pure) {
    const int32_t bytes = PixelBytes(record.dwFormat);
    if (w <= 0 || h <= 0 || bytes == 0) return VMR_E_ARG;
    // A stride below the row would read each row into the next one.
    if (int64_t(record.dwStride) < int64_t(w) * bytes) return VMR_E_ARG;
    const int64_t stride = record.dwStride;
    // Computed in 64 bits and checked against int32 before members are written.
    length = stride * h;
    // Two chroma layouts at half height, rounded up for odd heights: NV12 with stride 1920 and
    // 1080 rows has 2073600 + 1920 * 540 = 3110400 bytes.
    if (record.dwFormat == 4 || record.dwFormat == 5) {
      rowBytes = stride * 3 / 2;
      length += stride * ((int64_t(h) + 1) / 2);
    } else if (record.dwFormat == 6) {
      // P210 has as many chroma rows as luma rows, so the length doubles.
      rowBytes = stride * 2;
      length *= 2;
    }
    // No frame of an int32 length could hold more.
    if (length > std::numeric_limits<int32_t>::max() || rowBytes > std::numeric_limits<int32_t>::max())
      return VMR_E_ARG;
  }
  m_id = record.dwId;
  m_width = w;
  m_height = h;
  m_stride = record.dwStride;
  m_frameRowBytes = int32_t(rowBytes);
  m_frameLength = length;
  m_inputFormat = record.dwFormat;
  // Starts equal to the input format; SetupConversion changes it to what the converter writes,
  // while m_inputFormat keeps what is pushed.
  m_drawFormat = record.dwFormat;
  m_colourMatrix = record.dwMatrix;
  m_reserved = record.dwReserved;
  m_transparency = std::min(std::max(record.dwTransparency, 0), 100);
  std::memcpy(m_colourCorrection, record.dwColorCorrection, sizeof m_colourCorrection);
  // Added to the flags, so bits set before this call stay.
  m_flags |= record.dwFlags;
  if (pure) m_flags |= kPureColour;

  // Hundredths of a frame per second, below 1000 as above it.
  const int32_t r = canvas.frameRate;
  // -1 means no grid: frames keep their own times and none is dropped for arriving too early.
  m_rateNumerator = m_rateDenominator = -1;
  if (r > 0) {
    // The NTSC rates are kept as exact fractions, 2997 as 30000/1001. Others are reduced or taken
    // over 100: 2500 gives 25/1 and 1250 gives 1250/100.
    if (r == 2397) {
      m_rateNumerator = 24000, m_rateDenominator = 1001;
    } else if (r == 2997) {
      m_rateNumerator = 30000, m_rateDenominator = 1001;
    } else if (r == 5994) {
      m_rateNumerator = 60000, m_rateDenominator = 1001;
    } else if (r % 100 == 0) {
      m_rateNumerator = r / 100, m_rateDenominator = 1;
    } else {
      m_rateNumerator = r, m_rateDenominator = 100;
    }
    // Rates whose slot is shorter than one unit have no grid.
    if (int64_t(m_rateDenominator) * kSecond / m_rateNumerator < 1) m_rateNumerator = m_rateDenominator = -1;
  }
  // Reserved here so that moving entries between the lists seldom has to allocate.
  m_readyQueue.reserve(kMaxKeyedEntries + 1);
  m_freePool.reserve(kMaxKeyedEntries + 1);
  const int32_t made = MakeTextures();
  if (made != 0) return made;
  if (!pure) {
    // These formats cannot be drawn as they come, so their converter has to exist before the first
    // push.
    if (m_inputFormat >= 4 && m_inputFormat <= 7) PlainConversion();
    if (m_inputFormat == 7) m_flags |= kLibraryRgb24;
  }
  // Set last: pushes and picks refuse to work while it is 0.
  m_texturesReady = 1;
  return VMR_OK;
}

int32_t CVmrVideoLayer::MakeTextures() {
  if (m_flags & kPureColour) return VMR_OK;
  // A single-buffer layer holds one picture and needs one texture. Entries made before a failure
  // stay owned by the pool.
  const int32_t count = (m_flags & kSingleBuffer) ? 1 : kPoolTextures;
  for (int32_t i = 0; i < count; ++i) {
    ID3D10Texture2D* texture = nullptr;
    if (FAILED(m_presenter->CreateLayerTexture(m_width, m_height, &texture))) return VMR_E_DEVICE;
    auto* e = new (std::nothrow) VMR_FRAME_ENTRY;
    if (!e) {
      // No entry owns the texture yet, so it has to be released here.
      texture->Release();
      return VMR_E_MEMORY;
    }
    e->texture = texture;
    m_freePool.push_back(e);
  }
  return VMR_OK;
}

// Ends an entry for good. The sample is released after the texture, ending the hold
// PushFrameTexture took on both. The caller must drop its pointer.
void CVmrVideoLayer::ReleaseEntry(VMR_FRAME_ENTRY* e) {
  SafeRelease(e->texture);
  if (e->textureEntry && e->textureObject) static_cast<IMediaSample*>(e->textureObject)->Release();
  e->textureObject = nullptr;
  SafeRelease(e->vertexBuffer);
  delete[] e->cpuCopy;
  delete e;
}

void CVmrVideoLayer::Recycle(VMR_FRAME_ENTRY* e) {
  // An upstream texture must not get into the pool, because pool textures are written to by later
  // pushes.
  if (e->textureEntry) {
    ReleaseEntry(e);
    return;
  }
  // The CPU copy's memory is kept for the next frame; marking it invalid is enough. Entries join
  // at the back and are taken from the front, so the texture unused for longest is rewritten
  // first.
  SafeRelease(e->vertexBuffer);
  e->vertexCount = 1;
  e->cpuCopyValid = 0;
  m_freePool.push_back(e);
}

// ---- frame times and the grid -------------------------------------------

int64_t CVmrVideoLayer::SlotTime(uint64_t k) const {
  // Computed from the base rather than by adding slot lengths, so rounding does not build up: at
  // 30000/1001, slot 3 is 1001000, while three times the rounded 333666 would be 1000998.
  return Saturate(__int128(m_gridBase) +
                  __int128(k) * m_rateDenominator * kSecond / m_rateNumerator);
}

void CVmrVideoLayer::StartGrid(int64_t s) {
  m_gridBase = s;
  m_currentSlot = s;
  m_nextSlot = SlotTime(1);
  m_afterNextSlot = SlotTime(2);
  // m_slotIndex is the number of the slot in m_afterNextSlot; the other two times are those of the
  // two slots before it.
  m_slotIndex = 2;
  m_gridActive = 1;
}

void CVmrVideoLayer::AdvanceSlot() {
  m_currentSlot = m_nextSlot;
  m_nextSlot = m_afterNextSlot;
  ++m_slotIndex;
  m_afterNextSlot = SlotTime(m_slotIndex);
}

void CVmrVideoLayer::AdvanceUntil(int64_t t) {
  // On return the next slot is at or after t. Nothing to do if it is already.
  if (m_nextSlot >= t) return;
  // Straight to about the slot before t, then slot by slot: a fast canvas
  // rate would otherwise take millions of steps for one second.
  const __int128 j = (__int128(t) - m_gridBase) * m_rateNumerator / (__int128(m_rateDenominator) * kSecond);
  if (j - 1 > __int128(m_slotIndex)) {
    // For j = 1000 the index becomes 999 and the next slot is number 998, so the loop below has
    // just a few steps left.
    m_slotIndex = uint64_t(j - 1);
    m_currentSlot = SlotTime(m_slotIndex - 2);
    m_nextSlot = SlotTime(m_slotIndex - 1);
    m_afterNextSlot = SlotTime(m_slotIndex);
  }
  while (m_nextSlot < t) AdvanceSlot();
}

bool CVmrVideoLayer::GridAccepts(int64_t t) {
  if (m_gridActive) {
    // The usual case. A 50 fps source on a 25 fps canvas soon settles to losing every second
    // frame: accepting time 400000 moves the current slot to 800000, so 600000 is early and 800000
    // fits.
    if (m_currentSlot <= t && t <= m_afterNextSlot) {
      AdvanceSlot();
      AdvanceUntil(t);
      return true;
    }
    if (t > m_afterNextSlot) {
      // Up to a second late: the grid is kept and moved forward to the frame.
      if (__int128(t) - m_nextSlot <= kSecond) {
        AdvanceUntil(t);
        return true;
      }
    } else if (__int128(m_currentSlot) - t <= kSecond) {
      // Up to a second early: the slot is already taken and the frame is dropped.
      return false;
    }
    // A jump of more than a second either way is taken as a new timeline, and the grid starts
    // afresh at t.
    m_gridActive = 0;
  }
  StartGrid(t);
  return true;
}

int32_t CVmrVideoLayer::TimeHead(const uint8_t* data, int32_t length, bool checkLength, int64_t* time,
                                 int64_t streamTime, int64_t* moved) {
  CAutoLock hold(&m_lock);
  if (!m_texturesReady || !m_presenter) return VMR_E_DEVICE;
  // A single-buffer layer takes one frame; Flush or switching the colour key off resets the count
  // and lets it take another.
  if ((m_flags & kSingleBuffer) && m_framesPushed > 0) return VMR_E_FILLED;
  if (checkLength) {
    if (!data) return VMR_E_ARG;
    // Four bytes are a colour instead of a picture. The result 1 tells the push methods to report
    // success without an entry.
    if (length == 4) {
      m_flags |= kPureColour;
      std::memcpy(&m_colour, data, 4);
      return 1;
    }
    if (length < m_frameLength) return VMR_E_SHORT;
  }
  const bool rate = m_rateNumerator > 0;
  int64_t t = time ? *time : 0;
  // After the first frame, a time of 0 or a null pointer means untimed: the frame gets the next
  // slot, or the stream time when no grid is running.
  if (m_firstTime != -1 && t == 0) {
    if (m_gridActive) {
      t = m_nextSlot;
      AdvanceSlot();
    } else {
      if (rate) StartGrid(streamTime);
      t = streamTime;
    }
  } else if (rate && !GridAccepts(t)) {
    // The frame came too early for the grid. Nothing was taken from the pool or counted as pushed.
    return VMR_E_FULL;
  }
  if (m_firstTime == -1) {
    // The first frame also passes the check below: a time of 0 sets m_lastTime to 1 and the frame
    // leaves with 2.
    m_firstTime = t;
    m_lastTime = t == std::numeric_limits<int64_t>::max() ? t : t + 1;
  }
  ++m_framesPushed;
  // Strictly later than the last frame; the range's end stays the end.
  if (t <= m_lastTime) t = m_lastTime == std::numeric_limits<int64_t>::max() ? m_lastTime : m_lastTime + 1;
  m_lastTime = t;
  // The caller sees the time actually given to the frame.
  if (time) *time = t;
  *moved = t;
  return VMR_OK;
}

// ---- taking and filling entries -----------------------------------------

int32_t CVmrVideoLayer::TakeEntry(VMR_FRAME_ENTRY** out) {
  // From here until EndPush the entry is in neither list, so filling it needs no lock.
  CAutoLock hold(&m_lock);
  *out = nullptr;
  VMR_FRAME_ENTRY* e = nullptr;
  if (!m_freePool.empty()) {
    e = m_freePool.front();
    m_freePool.erase(m_freePool.begin());
  } else {
    // The pool is empty because frames arrive faster than they are drawn; a waiting one is
    // sacrificed and its texture rewritten.
    ++m_overruns;
    // The oldest ready frame of our own textures (an upstream texture is
    // not ours to write).
    auto it = std::find_if(m_readyQueue.begin(), m_readyQueue.end(),
                           [](const VMR_FRAME_ENTRY* r) { return !r->textureEntry; });
    // Just upstream textures are waiting, so there is nothing this layer may overwrite.
    if (it == m_readyQueue.end()) return VMR_E_FULL;
    e = *it;
    m_readyQueue.erase(it);
  }
  e->colourMatrix = m_colourMatrix;
  e->cpuCopyValid = 0;
  TakeAlpha();
  *out = e;
  return VMR_OK;
}

bool CVmrVideoLayer::SizeCpuCopy(VMR_FRAME_ENTRY* e, int32_t rowBytes) {
  const int64_t bytes = int64_t(rowBytes) * m_height;
  // The buffer grows when needed and is not shrunk; growing loses the old contents.
  if (e->copyCapacity < bytes) {
    delete[] e->cpuCopy;
    e->cpuCopy = new (std::nothrow) uint8_t[size_t(bytes)];
    // After a failed allocation the capacity is 0, so the next call tries again.
    e->copyCapacity = e->cpuCopy ? int32_t(bytes) : 0;
    if (!e->cpuCopy) return false;
  }
  e->copyWidth = m_width;
  e->copyRows = m_height;
  e->copyRowBytes = rowBytes;
  e->copyDrawFormat = m_drawFormat;
  return true;
}

int32_t CVmrVideoLayer::WriteMapped(ID3D10Texture2D* texture, const uint8_t* data) {
  if (!m_converter.pfnConvert) return VMR_E_DEVICE;
  D3D10_MAPPED_TEXTURE2D m;
  if (FAILED(texture->Map(0, D3D10_MAP_WRITE_DISCARD, 0, &m))) return VMR_E_DEVICE;
  // The driver chooses RowPitch, which can be larger than the picture's row, so it is passed
  // separately from the source stride.
  m_converter.pfnConvert(&m_converter, m.pData, data, m_width, m_height, int32_t(m.RowPitch), m_stride);
  texture->Unmap(0);
  return VMR_OK;
}

int32_t CVmrVideoLayer::Fill(VMR_FRAME_ENTRY* e, const uint8_t* data, bool cpuCopy) {
  // Draw format 1 has two bytes per pixel, the other formats reaching this point four.
  const int32_t rowBytes = m_width * (m_drawFormat == 1 ? 2 : 4);
  if (m_converting && !m_converter.pfnConvert) return VMR_E_DEVICE;
  // With a CPU copy wanted, the texture is not touched here; cpuCopyValid marks where the picture
  // is.
  if (cpuCopy) {
    if (!SizeCpuCopy(e, rowBytes)) return VMR_E_MEMORY;
    if (m_converting) {
      m_converter.pfnConvert(&m_converter, e->cpuCopy, data, m_width, m_height, rowBytes, m_stride);
    } else {
      // Row by row, because the source stride can include padding and the copy has none.
      for (int32_t y = 0; y < m_height; ++y)
        std::memcpy(e->cpuCopy + size_t(y) * size_t(rowBytes), data + size_t(y) * size_t(m_stride),
                    size_t(rowBytes));
    }
    e->cpuCopyValid = 1;
    return VMR_OK;
  }
  if (m_converting) return WriteMapped(e->texture, data);
  return m_presenter->UploadTexture(e->texture, data, m_width, m_height, m_stride, m_drawFormat == 1 ? 1 : 0) == 0
             ? VMR_OK
             : VMR_E_DEVICE;
}

void CVmrVideoLayer::KeepFrame(const uint8_t* plane0, const uint8_t* plane1, bool oneBuffer) {
  // The kept frame has the one-buffer layout: chroma after stride x height.
  if (m_keptFrame.size() != size_t(m_frameLength)) m_keptFrame.assign(size_t(m_frameLength), 0);
  if (oneBuffer) {
    std::memcpy(m_keptFrame.data(), plane0, size_t(m_frameLength));
  } else {
    const size_t row = size_t(RowBytes()), stride = size_t(m_stride), h = size_t(m_height);
    // What follows the luma, counted in rows: 3110400 - 1920 * 1080 leaves 540 for NV12. A packed
    // format gives 0, so plane1 is not read.
    const size_t chromaRows = (m_frameLength - int64_t(stride * h)) / int64_t(stride);
    for (size_t y = 0; y < h; ++y) std::memcpy(&m_keptFrame[y * stride], plane0 + y * stride, row);
    for (size_t y = 0; y < chromaRows; ++y) std::memcpy(&m_keptFrame[(h + y) * stride], plane1 + y * stride, row);
  }
}

// ---- pushes -------------------------------------------------------------

int32_t CVmrVideoLayer::BeginPush(const uint8_t* data, int32_t length, int64_t* time, int64_t streamTime,
                                  int64_t* t, VMR_FRAME_ENTRY** e) {
  // A result other than VMR_OK, including the positive one for a colour, means that no entry was
  // taken.
  const int32_t r = TimeHead(data, length, true, time, streamTime, t);
  return r != VMR_OK ? r : TakeEntry(e);
}

int32_t CVmrVideoLayer::EndPush(VMR_FRAME_ENTRY* e, int32_t filled, int64_t t, const uint8_t* plane0,
                                const uint8_t* plane1, bool oneBuffer) {
  if (filled != VMR_OK) {
    CAutoLock hold(&m_lock);
    // The unfilled entry goes back to the front of the pool, to be the next one taken, and the
    // fill's error is passed on.
    m_freePool.insert(m_freePool.begin(), e);
    return filled;
  }
  bool keep;
  {
    CAutoLock hold(&m_lock);
    keep = (m_flags & kSingleBuffer) != 0;
  }
  // The copy outside the lock: a composition does not wait for it.
  if (keep) KeepFrame(plane0, plane1, oneBuffer);
  CAutoLock hold(&m_lock);
  // Set after the copy is complete, since CreateTextures relies on this flag before it restores
  // the kept frame.
  if (keep) m_flags |= kKeptFrame;
  // The entry becomes visible to PickFrame with the push below, so its time has to be in place
  // first.
  e->time = t;
  m_readyQueue.push_back(e);
  return VMR_OK;
}

int32_t CVmrVideoLayer::PushFrame(const uint8_t* data, int32_t length, int64_t* time, int64_t streamTime,
                                  int32_t syncPresent) {
  int64_t t = 0;
  VMR_FRAME_ENTRY* e = nullptr;
  const int32_t r = BeginPush(data, length, time, streamTime, &t, &e);
  // A positive result is a colour that was stored: done, with nothing to queue.
  if (r != VMR_OK) return r > 0 ? VMR_OK : r;
  return EndPush(e, Fill(e, data, syncPresent != 0), t, data, nullptr, true);
}

int32_t CVmrVideoLayer::PushFramePlanes(const uint8_t* plane0, const uint8_t* plane1, int32_t length, int64_t* time,
                                        int64_t streamTime) {
  // The two-plane formats need their chroma; a colour of four bytes is exempt, as it has no
  // planes.
  if (length != 4 && !plane1 && m_inputFormat >= 4 && m_inputFormat <= 6) return VMR_E_ARG;
  int64_t t = 0;
  VMR_FRAME_ENTRY* e = nullptr;
  int32_t r = BeginPush(plane0, length, time, streamTime, &t, &e);
  if (r != VMR_OK) return r > 0 ? VMR_OK : r;
  if (m_converting && m_converter.pfnConvertPlanes) {
    D3D10_MAPPED_TEXTURE2D m;
    if (SUCCEEDED(e->texture->Map(0, D3D10_MAP_WRITE_DISCARD, 0, &m))) {
      m_converter.pfnConvertPlanes(&m_converter, m.pData, plane0, plane1, m_width, m_height, int32_t(m.RowPitch),
                                   m_stride);
      e->texture->Unmap(0);
    } else {
      // The failure is not returned here: EndPush still has to put the entry back into the pool.
      r = VMR_E_DEVICE;
    }
  } else if (m_inputFormat < 4 || m_inputFormat == 7) {
    // A packed frame has one plane: the first is the (cropped) picture.
    r = Fill(e, plane0, false);
  } else {
    // A two-plane format without a converter for separate planes cannot be filled from here.
    r = VMR_E_DEVICE;
  }
  return EndPush(e, r, t, plane0, plane1, false);
}

int32_t CVmrVideoLayer::PushFrameTexture(IMediaSample* sample, ID3D10Texture2D* texture, int64_t* time,
                                         int64_t streamTime) {
  if (!sample || !texture) return VMR_E_ARG;
  int64_t t = 0;
  // No pixel data comes with a texture, so the length check is off and the call serves the time
  // alone.
  const int32_t r = TimeHead(nullptr, 0, false, time, streamTime, &t);
  if (r != VMR_OK) return r;
  auto* e = new (std::nothrow) VMR_FRAME_ENTRY;
  if (!e) return VMR_E_MEMORY;
  // Marks the entry as not ours to write: TakeEntry passes over it and Recycle frees it.
  e->textureEntry = 1;
  texture->AddRef();
  e->texture = texture;
  // Holding the sample keeps its owner from reusing the picture behind the texture until the entry
  // is released.
  sample->AddRef();
  e->textureObject = sample;
  CAutoLock hold(&m_lock);
  e->colourMatrix = m_colourMatrix;
  e->time = t;
  m_readyQueue.push_back(e);
  return VMR_OK;
}

// Stores a picture under a key, with no time. The entry comes from the queued picture of the same
// key, else the pool, else a new texture up to kMaxKeyedEntries, else the oldest one not selected.
int32_t CVmrVideoLayer::PushFrameKeyed(int32_t key, const uint8_t* data, int32_t length) {
  VMR_FRAME_ENTRY* e = nullptr;
  {
    CAutoLock hold(&m_lock);
    if (!m_texturesReady || !m_presenter) return VMR_E_DEVICE;
    if (!data || (m_flags & kPureColour)) return VMR_E_ARG;
    if (length < m_frameLength) return VMR_E_SHORT;
    auto same = std::find_if(m_readyQueue.begin(), m_readyQueue.end(),
                             [key](const VMR_FRAME_ENTRY* r) { return !r->textureEntry && r->key == key; });
    // Replacing the queued picture of the key keeps the queue at one entry per key. The picture
    // being drawn is in m_current and not affected.
    if (same != m_readyQueue.end()) {
      e = *same;
      m_readyQueue.erase(same);
    } else if (!m_freePool.empty()) {
      e = m_freePool.front();
      m_freePool.erase(m_freePool.begin());
    } else if (m_freePool.size() + m_readyQueue.size() + (m_current ? 1 : 0) < kMaxKeyedEntries) {
      if (!m_presenter->m_device) return VMR_E_ARG;
      ID3D10Texture2D* texture = nullptr;
      const HRESULT hr = m_presenter->CreateLayerTexture(m_width, m_height, &texture);
      // The device's own error code is passed on here, not a VMR_E_ value.
      if (FAILED(hr)) return int32_t(hr);
      e = new (std::nothrow) VMR_FRAME_ENTRY;
      if (!e) {
        texture->Release();
        return VMR_E_MEMORY;
      }
      e->texture = texture;
    } else {
      // At the bound: the oldest frame whose key is not the one drawn.
      const int32_t selected = m_key;
      auto old = std::find_if(m_readyQueue.begin(), m_readyQueue.end(), [selected](const VMR_FRAME_ENTRY* r) {
        return !r->textureEntry && r->key != selected;
      });
      // Reached when nothing but the selected key or upstream textures could be evicted.
      if (old == m_readyQueue.end()) return VMR_E_FULL;
      e = *old;
      m_readyQueue.erase(old);
    }
    e->colourMatrix = m_colourMatrix;
    e->cpuCopyValid = 0;
    TakeAlpha();
  }
  int32_t r = VMR_OK;
  // The lock is free during the conversion and upload; the entry is in no list, so nothing else
  // can pick it.
  if (m_converting)
    r = WriteMapped(e->texture, data);
  else if (m_presenter->UploadTexture(e->texture, data, m_width, m_height, m_stride, m_drawFormat == 1 ? 1 : 0) != 0)
    r = VMR_E_DEVICE;
  CAutoLock hold(&m_lock);
  if (r != VMR_OK) {
    SafeRelease(e->vertexBuffer);
    // The texture may be half written, so the entry goes to the pool and not back under its key.
    m_freePool.insert(m_freePool.begin(), e);
    return r;
  }
  // Given after a successful fill; entries queue in the order they were last filled or put back,
  // which is what the eviction above goes by.
  e->key = key;
  m_readyQueue.push_back(e);
  return VMR_OK;
}

size_t CVmrVideoLayer::KeyedEntryCount() const {
  CAutoLock hold(&m_lock);
  // An entry being filled at this moment is in none of the three places and is not counted.
  return m_freePool.size() + m_readyQueue.size() + (m_current ? 1 : 0);
}

// ---- picking ------------------------------------------------------------

void CVmrVideoLayer::AttachVertexBuffer(VMR_FRAME_ENTRY* e) {
  // The entry takes its own reference, so BuildGeometry can replace the layer's buffer while a
  // picked entry still uses the old one.
  if (e->vertexBuffer != m_vertexBuffer) {
    SafeRelease(e->vertexBuffer);
    if (m_vertexBuffer) {
      m_vertexBuffer->AddRef();
      e->vertexBuffer = m_vertexBuffer;
    }
  }
  e->vertexCount = m_vertexBuffer ? m_vertexQuads : 1;
}

VMR_FRAME_ENTRY* CVmrVideoLayer::PickFrame(int32_t queued) {
  CAutoLock hold(&m_lock);
  if ((m_flags & kPureColour) || !m_texturesReady) return nullptr;
  if (m_readyQueue.empty()) {
    // With nothing new, the current picture is shown again; the flag makes the next pick catch up.
    if (m_current) m_starved = 1;
    m_behind = 0;
  } else {
    const size_t ready = m_readyQueue.size();
    // Counts picks in a row that found more than one frame waiting, with queued at 1; another kind
    // of pick sets it back to 0.
    m_behind = queued == 1 && ready > 1 ? m_behind + 1 : 0;
    if (m_current) Recycle(m_current);
    m_current = nullptr;
    // Skips to the newest frame after a gap or at the third late pick in a row: with three frames
    // waiting, the first two are recycled and the third is shown.
    if ((m_starved && ready > 1) || (queued == 1 && m_behind > 2)) {
      for (size_t i = 0; i + 1 < m_readyQueue.size(); ++i) Recycle(m_readyQueue[i]);
      m_readyQueue.erase(m_readyQueue.begin(), m_readyQueue.end() - 1);
      m_behind = 0;
    }
    m_current = m_readyQueue.front();
    m_readyQueue.erase(m_readyQueue.begin());
    m_starved = 0;
  }
  if (!m_current) return nullptr;
  AttachVertexBuffer(m_current);
  // Without geometry the frame still becomes current and uses up its turn, but nothing is drawn.
  return m_noGeometry ? nullptr : m_current;
}

VMR_FRAME_ENTRY* CVmrVideoLayer::PickKeyedFrame() {
  CAutoLock hold(&m_lock);
  if (!m_texturesReady) return nullptr;
  const int32_t key = m_key;
  // The entry drawn is held out of the queue, where pushes cannot rewrite
  // it; a newer frame of the key replaces it, and it goes back to the
  // queue once another key is selected.
  auto it = std::find_if(m_readyQueue.begin(), m_readyQueue.end(),
                         [key](const VMR_FRAME_ENTRY* r) { return !r->textureEntry && r->key == key; });
  if (it != m_readyQueue.end()) {
    VMR_FRAME_ENTRY* newer = *it;
    m_readyQueue.erase(it);
    if (m_current && m_current->key == key)
      Recycle(m_current);
    else if (m_current)
      m_readyQueue.push_back(m_current);
    m_current = newer;
  } else if (m_current && m_current->key != key) {
    // If the selected key has no picture yet, the old one goes back to the queue and nothing is
    // drawn, rather than the wrong picture.
    m_readyQueue.push_back(m_current);
    m_current = nullptr;
  }
  if (!m_current) return nullptr;
  AttachVertexBuffer(m_current);
  return m_noGeometry ? nullptr : m_current;
}

bool CVmrVideoLayer::PureColour(uint32_t* colour) const {
  CAutoLock hold(&m_lock);
  // The caller's colour is left untouched when the layer is not a plain colour.
  if (!(m_flags & kPureColour)) return false;
  *colour = m_colour;
  return true;
}

int32_t CVmrVideoLayer::Flags() const {
  CAutoLock hold(&m_lock);
  return m_flags;
}

// ---- vertex geometry ----------------------------------------------------

int32_t CVmrVideoLayer::BuildVertexBuffer(const int32_t rect[4], int32_t canvasWidth, int32_t canvasHeight) {
  if (!rect) return VMR_E_ARG;
  CAutoLock hold(&m_lock);
  // The rectangle and canvas size are kept so that CreateTextures can rebuild the geometry on a
  // new device.
  std::memcpy(m_geometryRect, rect, sizeof m_geometryRect);
  m_canvasWidth = canvasWidth;
  m_canvasHeight = canvasHeight;
  m_haveGeometry = true;
  return BuildGeometry();
}

int32_t CVmrVideoLayer::BuildGeometry() {
  // Nothing is drawn until a quad is written.
  m_noGeometry = true;
  if (!m_presenter || !m_presenter->m_device) return VMR_E_DEVICE;
  const int32_t W = m_canvasWidth, H = m_canvasHeight;
  // The corners are divided by W - 1 and H - 1, so a size of 1 would divide by zero.
  if (W <= 1 || H <= 1) return VMR_OK;
  // Inclusive corners bottom-left, top-left, bottom-right, top-right: pixel
  // 0 and pixel W - 1 land on the canvas edges, as in the presenter's own
  // rectangles, so {0, 0, W - 1, H - 1} covers the whole canvas.
  auto corners = [W, H](const int32_t r[4], int32_t angle, int32_t cx, int32_t cy, VlqPoint out[4]) {
    const float pts[4][2] = {{float(r[0]), float(r[3])}, {float(r[0]), float(r[1])}, {float(r[2]), float(r[3])},
                             {float(r[2]), float(r[1])}};
    // The sign makes positive angles turn counter-clockwise on screen, where y points down: 90
    // degrees about (100, 100) takes (110, 100) to (100, 90).
    const float m = -float(angle) * 3.14159265358979f / 180.f;
    const float c = std::cos(m), s = std::sin(m);
    for (int i = 0; i < 4; ++i) {
      float x = pts[i][0], y = pts[i][1];
      // Turned in pixels, before the scaling to -1..1, so that a canvas that is not square does
      // not distort the shape.
      if (angle != 0) {
        const float dx = x - float(cx), dy = y - float(cy);
        // Rounded: cos and sin of right angles are not exact.
        x = std::round(dx * c - dy * s + float(cx));
        y = std::round(dy * c + dx * s + float(cy));
      }
      out[i] = {x * 2.f / float(W - 1) - 1.f, 1.f - y * 2.f / float(H - 1)};
    }
  };
  auto empty = [](const int32_t r[4]) { return r[2] <= r[0] || r[3] <= r[1]; };
  std::vector<VlqPoint> list;
  VlqPoint one[4];
  int32_t quads = 0;
  if (!m_quads.empty()) {
    list.resize(m_quads.size() * 4);
    for (const VLQ_VMR_QUAD& q : m_quads) {
      const int32_t r[4] = {q.x0, q.y0, q.x1, q.y1};
      // Skipped quads leave no hole: with the second of three empty, the two others fill the first
      // eight points and quads is 2.
      if (empty(r)) continue;
      corners(r, q.nAngle, q.nCenterX, q.nCenterY, &list[size_t(quads) * 4]);
      ++quads;
    }
  } else if (!empty(m_geometryRect)) {
    // The quad list takes precedence over this single rectangle, and rotation applies to keyed
    // layers alone.
    corners(m_geometryRect, m_keyed ? m_rotation[0] : 0, m_rotation[1], m_rotation[2], one);
    quads = 1;
  }
  if (quads == 0) return VMR_OK;
  if (!m_vertexBuffer || m_vertexCapacity < quads) {
    SafeRelease(m_vertexBuffer);
    // Cleared before the creation, so that a failure cannot leave a capacity without a buffer. A
    // buffer large enough is reused.
    m_vertexCapacity = 0;
    D3D10_BUFFER_DESC d{UINT(quads) * kQuadBytes, D3D10_USAGE_DYNAMIC, D3D10_BIND_VERTEX_BUFFER,
                        D3D10_CPU_ACCESS_WRITE, 0};
    if (FAILED(m_presenter->m_device->CreateBuffer(&d, nullptr, &m_vertexBuffer))) return VMR_E_DEVICE;
    m_vertexCapacity = quads;
  }
  int32_t r;
  if (!m_quads.empty()) {
    r = m_presenter->WriteQuadList(quads, reinterpret_cast<const VlqPoint(*)[4]>(list.data()), m_vertexBuffer);
  } else {
    static const float kWhole[4] = {0, 0, 1, 1};
    // The single quad covers the whole texture, mirrored or turned as the orientation flags say; a
    // quad list is written without them.
    r = m_presenter->WriteQuad(one, kWhole, uint32_t(m_flags & kOrientation), m_vertexBuffer);
  }
  if (r != 0) return VMR_E_DEVICE;
  m_vertexQuads = quads;
  // Cleared at the very end: after an earlier failure the picks keep returning null.
  m_noGeometry = false;
  return VMR_OK;
}

// ---- flush and device rebuild -------------------------------------------

void CVmrVideoLayer::Flush() {
  CAutoLock hold(&m_lock);
  if (m_current) Recycle(m_current);
  m_current = nullptr;
  for (VMR_FRAME_ENTRY* e : m_readyQueue) Recycle(e);
  m_readyQueue.clear();
  // A single-buffer layer can now take a frame again. The first and last times are not reset, so
  // times keep rising across a flush.
  m_framesPushed = 0;
  m_gridActive = 0;
  m_starved = 0;
  m_behind = 0;
}

void CVmrVideoLayer::ReleaseTextures() {
  CAutoLock hold(&m_lock);
  // Recycling moves the current entry into the pool, or frees it, so the loops below cover it too.
  // Saved geometry and the kept frame survive.
  if (m_current) Recycle(m_current);
  m_current = nullptr;
  for (VMR_FRAME_ENTRY* e : m_readyQueue) ReleaseEntry(e);
  for (VMR_FRAME_ENTRY* e : m_freePool) ReleaseEntry(e);
  m_readyQueue.clear();
  m_freePool.clear();
  m_texturesReady = 0;
  SafeRelease(m_vertexBuffer);
  m_vertexCapacity = 0;
}

int32_t CVmrVideoLayer::CreateTextures() {
  CAutoLock hold(&m_lock);
  if (!m_presenter) return VMR_E_DEVICE;
  // Repeated calls do not make a second set of textures.
  if (m_texturesReady) return VMR_OK;
  const int32_t made = MakeTextures();
  if (made != VMR_OK) return made;
  // A single-buffer source may not push again, so its picture is restored from the kept frame; a
  // size that no longer fits is not used.
  if ((m_flags & kSingleBuffer) && (m_flags & kKeptFrame) && !m_freePool.empty() &&
      m_keptFrame.size() == size_t(m_frameLength)) {
    VMR_FRAME_ENTRY* e = m_freePool.front();
    const int32_t r = m_converting ? WriteMapped(e->texture, m_keptFrame.data())
                                   : m_presenter->UploadTexture(e->texture, m_keptFrame.data(), m_width, m_height,
                                                                m_stride, m_drawFormat == 1 ? 1 : 0);
    // If the restore fails, the entry stays in the pool and the textures still count as made.
    if (r == 0) {
      m_freePool.erase(m_freePool.begin());
      e->time = m_lastTime;
      e->colourMatrix = m_colourMatrix;
      m_readyQueue.push_back(e);
    }
  }
  m_texturesReady = 1;
  if (m_haveGeometry) BuildGeometry();
  return VMR_OK;
}

// ---- conversion set-up --------------------------------------------------

int32_t CVmrVideoLayer::SetupConversion(int32_t range, const VMR_COLOR_KEY* key) {
  // Saved when leaving the unconverted state, not on later calls, which would save the converter's
  // output as the input. NV12 keeps 4 here although its draw format becomes 1.
  if (!m_converting) {
    m_savedDrawFormat = m_drawFormat;
    m_savedColourMatrix = m_colourMatrix;
  }
  m_converting = 1;
  m_pendingAlpha = -1;  // the set-up's alpha stands
  const uint32_t flags = key ? uint32_t(VMR_CONVERT_KEYED) : 0u;
  const int32_t matrix = m_savedColourMatrix;
  const int32_t keyedMatrix = range == VMR_RANGE_STUDIO ? 7 : 6;
  // An input format not listed below leaves -1, which ends as VMR_E_ARG.
  int32_t r = -1;
  switch (m_savedDrawFormat) {
    case 1:
      // Without a key this format is drawn directly and needs no converter; BackToPlain restores
      // its draw format.
      if (!key) {
        m_converting = 0;
        return VMR_OK;
      }
      // A YUV matrix: 0, 4, else 2 (an RGB code would pick the RGB32 kernel).
      r = SetupSampleConverter(&m_converter, matrix == 0 ? 0u : matrix == 4 ? 4u : 2u, range, flags, key, -1, -1,
                               -1, -1);
      m_drawFormat = 3;
      m_colourMatrix = keyedMatrix;
      break;
    case 2:
    case 3:
      if (!key) {
        m_converting = 0;
        return VMR_OK;
      }
      r = SetupSampleConverter(&m_converter, m_savedDrawFormat == 2 ? VMR_CONVERT_RGB32 : VMR_CONVERT_ARGB32, 0,
                               flags, key, -1, -1, -1, -1);
      m_drawFormat = 3;
      break;
    case 4:
      // The kernel is a base code plus an offset for the matrix: 0 adds 0, 4 adds 4 and other
      // values add 2.
      r = SetupSampleConverter(&m_converter, VMR_CONVERT_NV12 + (matrix == 0 ? 0u : matrix == 4 ? 4u : 2u),
                               key ? range : 3, flags, key, m_width, m_height, -1, m_width * 4);
      break;
    case 5:
    case 6:
      r = SetupSampleConverter(&m_converter,
                               (m_savedDrawFormat == 5 ? VMR_CONVERT_P010 : VMR_CONVERT_P210) +
                                   (matrix == 0 ? 0u : matrix == 2 ? 2u : 4u),
                               key ? range : 3, flags, key, -1, -1, -1, -1);
      break;
    case 7:
      if (!key) {
        // Plain RGB24 has no alpha of its own; the layer's transparency goes into the pixels and
        // must be set before the set-up.
        m_converter.nAlpha = Alpha();
        r = SetupSampleConverter(&m_converter, VMR_CONVERT_RGB24, 3, 0, nullptr, m_width, m_height, m_stride,
                                 m_width * 4);
        m_drawFormat = 8;
      } else {
        r = SetupSampleConverter(&m_converter, VMR_CONVERT_RGB24, range, flags, key, -1, -1, -1, -1);
        m_drawFormat = 3;
      }
      break;
    default:
      break;
  }
  if (m_savedDrawFormat >= 4 && m_savedDrawFormat <= 6) {
    // The planar inputs come out as two-byte YUV, or with a key as 32-bit pixels that can carry
    // the key's alpha.
    m_drawFormat = key ? 3 : 1;
    if (key) m_colourMatrix = keyedMatrix;
  }
  m_keyConversion = key ? 1 : 0;
  return r == 0 ? VMR_OK : VMR_E_ARG;
}

// The result is not looked at; without a pfnConvert the pushes return VMR_E_DEVICE.
void CVmrVideoLayer::PlainConversion() { SetupConversion(3, nullptr); }

// Goes back to the values SetupConversion saved, so that must have run before. Formats 4 to 7
// still need their plain conversion; the others go unconverted.
void CVmrVideoLayer::BackToPlain() {
  m_colourMatrix = m_savedColourMatrix;
  if (m_savedDrawFormat >= 4 && m_savedDrawFormat <= 7) {
    PlainConversion();
  } else {
    m_converting = 0;
    m_drawFormat = m_savedDrawFormat;
  }
  m_keyConversion = 0;
}

int32_t CVmrVideoLayer::SetupColourKey(int32_t range, const VMR_COLOR_KEY& key) {
  CAutoLock hold(&m_lock);
  if (range != VMR_RANGE_FULL && range != VMR_RANGE_STUDIO) return VMR_E_ARG;
  if ((m_flags & kPureColour) || m_width <= 0) return VMR_E_ARG;
  const int32_t r = SetupConversion(range, &key);
  // The set-up has already changed formats and matrix when it fails, so they are put back.
  if (r != VMR_OK) BackToPlain();
  return r;
}

void CVmrVideoLayer::SwitchColourKeyOff() {
  CAutoLock hold(&m_lock);
  if (!m_keyConversion) return;
  // Lets a single-buffer layer take its picture again, since the one it holds was converted with
  // the key.
  m_framesPushed = 0;
  BackToPlain();
}

void CVmrVideoLayer::RestorePlainConversion() {
  {
    CAutoLock hold(&m_lock);
    // Plain RGB24 carries the transparency in its pixels, so the conversion is set up again to
    // take the new value. Other cases go to SwitchColourKeyOff, which takes the lock itself.
    if (m_inputFormat == 7 && m_converting && !m_keyConversion) {
      // The plain RGB24 conversion again (its alpha from the transparency).
      m_framesPushed = 0;
      m_colourMatrix = m_savedColourMatrix;
      PlainConversion();
      return;
    }
  }
  SwitchColourKeyOff();
}

// ---- setters ------------------------------------------------------------

void CVmrVideoLayer::SetTransparency(int32_t transparency) {
  CAutoLock hold(&m_lock);
  m_transparency = std::min(std::max(transparency, 0), 100);
  // Taken by the next push: conversions run outside the lock.
  m_pendingAlpha = Alpha();
}

void CVmrVideoLayer::TakeAlpha() {
  // -1 means nothing is waiting. Called under the lock while a push takes its entry, so one frame
  // is converted with one alpha.
  if (m_pendingAlpha < 0) return;
  m_converter.nAlpha = m_pendingAlpha;
  m_pendingAlpha = -1;
}

void CVmrVideoLayer::SetColourCorrection(const int32_t values[4]) {
  if (!values) return;
  CAutoLock hold(&m_lock);
  std::memcpy(m_colourCorrection, values, sizeof m_colourCorrection);
}

void CVmrVideoLayer::SetOrientation(int32_t flags) {
  CAutoLock hold(&m_lock);
  // Replaces the orientation bits and keeps the others. The quad changes when BuildGeometry next
  // runs.
  m_flags = (m_flags & ~kOrientation) | (flags & kOrientation);
}

void CVmrVideoLayer::SetBeautyFace(uint8_t on) {
  CAutoLock hold(&m_lock);
  m_beautyFace = on;
}

void CVmrVideoLayer::SetBeautyLevel(int32_t which, int32_t value) {
  CAutoLock hold(&m_lock);
  // Other selectors are ignored.
  if (which == 1) m_softenSkin = value;
  if (which == 2) m_whiteLevel = value;
}

void CVmrVideoLayer::SetKeyRotation(int32_t key, int32_t angle, int32_t centreX, int32_t centreY) {
  CAutoLock hold(&m_lock);
  // The key counts from the next PickKeyedFrame, the angle and centre from the next geometry
  // build.
  m_key = key;
  m_rotation[0] = angle;
  m_rotation[1] = centreX;
  m_rotation[2] = centreY;
}

int32_t CVmrVideoLayer::SetQuadList(int32_t key, int32_t count, const VLQ_VMR_QUAD* quads) {
  if (count < 0 || (count > 0 && !quads)) return VMR_E_ARG;
  // Keeps the byte size of the vertex buffer within the device's limit.
  if (count > kMaxQuads) return VMR_E_MEMORY;
  std::vector<VLQ_VMR_QUAD> copy;
  try {
    // Copied before the lock is taken, so an allocation failure leaves the old list in force.
    copy.assign(quads, quads + count);
  } catch (const std::bad_alloc&) {
    return VMR_E_MEMORY;
  }
  CAutoLock hold(&m_lock);
  // The swap cannot fail, and the old list is freed after the lock is released. A count of 0
  // empties the list and brings the single rectangle back at the next build.
  m_quads.swap(copy);
  m_key = key;
  return VMR_OK;
}

}  // namespace vlqvmr
