// One video slot of the overlay mixer: a pool of textures of the frame
// size, frames converted where their format needs it, a queue of ready
// frames timed on a grid of the canvas rate, one frame handed out per
// composition. Keyed layers keep one frame per key instead. Results are the
// mixer codes.
#pragma once

#include <cstdint>
#include <vector>

#include "velk_locks.h"
#include "strmif.h"
#include "vlqvmr.h"
#include "vlqvmr_convert.h"
#include "vlqvmr_mixer.h"
#include "vlqvmr_presenter.h"

namespace vlqvmr {

class CVmrVideoLayer {
 public:
  // Own flags.
  static constexpr int32_t kPureColour = 0x100, kSingleBuffer = 0x200, kKeptFrame = 0x800,
                           kLibraryRgb24 = 0x100000, kOrientation = 0x1E;
  // Keyed layers keep at most this many entries; a new key then reuses the
  // oldest entry whose key is not selected.
  static constexpr size_t kMaxKeyedEntries = 64;

  CVmrVideoLayer(bool keyed, CVelkD3dPresenter* presenter);
  ~CVmrVideoLayer();
  CVmrVideoLayer(const CVmrVideoLayer&) = delete;
  CVmrVideoLayer& operator=(const CVmrVideoLayer&) = delete;

  // From the record and the canvas; makes the textures.
  int32_t Initialize(const VLQ_VMR_VIDEO_LAYER& record, const VMR_CANVAS& canvas);

  // Pushes; `time` may be moved (and is handed back moved).
  int32_t PushFrame(const uint8_t* data, int32_t length, int64_t* time, int64_t streamTime, int32_t syncPresent);
  int32_t PushFramePlanes(const uint8_t* plane0, const uint8_t* plane1, int32_t length, int64_t* time,
                          int64_t streamTime);
  int32_t PushFrameTexture(IMediaSample* sample, ID3D10Texture2D* texture, int64_t* time, int64_t streamTime);
  int32_t PushFrameKeyed(int32_t key, const uint8_t* data, int32_t length);

  // The frame for this composition (queued: frames queued at the renderer);
  // null when there is none. The entry stays the layer's.
  VMR_FRAME_ENTRY* PickFrame(int32_t queued);
  // The ready entry of the selected key, or null.
  VMR_FRAME_ENTRY* PickKeyedFrame();
  // Pure colour layers: true with the colour to clear to.
  bool PureColour(uint32_t* colour) const;
  // The own flags as pushes leave them.
  int32_t Flags() const;

  // The quad (or quad list) for the slot rectangle on a canvas W x H.
  int32_t BuildVertexBuffer(const int32_t rect[4], int32_t canvasWidth, int32_t canvasHeight);
  // Device rebuild.
  void ReleaseTextures();
  int32_t CreateTextures();
  void Flush();

  // Colour-key conversion on the CPU (range 1 full, 2 studio) and back.
  int32_t SetupColourKey(int32_t range, const VMR_COLOR_KEY& key);
  void SwitchColourKeyOff();
  // Mode 3 for RGB24 frames through the library converter: the plain
  // conversion again.
  void RestorePlainConversion();

  // Setters the mixer uses (each under the layer lock).
  void SetTransparency(int32_t transparency);
  void SetColourCorrection(const int32_t values[4]);
  void SetOrientation(int32_t flags);  // bits 0x02..0x10
  void SetBeautyFace(uint8_t on);
  void SetBeautyLevel(int32_t which, int32_t value);
  void SetKeyRotation(int32_t key, int32_t angle, int32_t centreX, int32_t centreY);
  // -1 for a negative count, -100 when the list cannot be kept.
  int32_t SetQuadList(int32_t key, int32_t count, const VLQ_VMR_QUAD* quads);
  // Entries a keyed layer holds (free, ready and current).
  size_t KeyedEntryCount() const;
  // Opacity 0..255 of the transparency (percent).
  int32_t Alpha() const { return 255 - m_transparency * 255 / 100; }

  int32_t m_id = 0;
  int32_t m_width = 0, m_height = 0;
  int32_t m_frameRowBytes = 0;
  int32_t m_stride = 0;
  int32_t m_drawFormat = 0;
  int32_t m_colourMatrix = 0;
  int32_t m_reserved = 0;
  int32_t m_transparency = 0;
  int32_t m_colourCorrection[4] = {0, 0, 0, 0};
  uint8_t m_beautyFace = 0;
  int32_t m_softenSkin = 0, m_whiteLevel = 0;
  int32_t m_key = 0;
  int32_t m_rotation[3] = {0, 0, 0};
  std::vector<VLQ_VMR_QUAD> m_quads;
  uint8_t m_keyed = 0;
  int32_t m_flags = 0;
  uint32_t m_colour = 0;
  int32_t m_inputFormat = 0;

 private:
  // Bytes of one row of the first plane for the input format.
  int64_t RowBytes() const;
  // Frames pushed with a time and the grid of the canvas rate.
  int64_t SlotTime(uint64_t k) const;
  void StartGrid(int64_t s);
  void AdvanceSlot();
  void AdvanceUntil(int64_t t);
  bool GridAccepts(int64_t t);
  int32_t TimeHead(const uint8_t* data, int32_t length, bool checkLength, int64_t* time, int64_t streamTime,
                   int64_t* moved);
  int32_t TakeEntry(VMR_FRAME_ENTRY** entry);
  // The time head and an entry (1: a pure colour was taken), and the end of
  // a push: the entry queued, or back to the pool when it was not filled.
  int32_t BeginPush(const uint8_t* data, int32_t length, int64_t* time, int64_t streamTime, int64_t* t,
                    VMR_FRAME_ENTRY** entry);
  int32_t EndPush(VMR_FRAME_ENTRY* entry, int32_t filled, int64_t t, const uint8_t* plane0, const uint8_t* plane1,
                  bool oneBuffer);
  // The alpha SetTransparency left for the conversion (under the lock).
  void TakeAlpha();
  // Texture entries are released, the others go back to the free pool.
  void Recycle(VMR_FRAME_ENTRY* entry);
  void ReleaseEntry(VMR_FRAME_ENTRY* entry);
  void AttachVertexBuffer(VMR_FRAME_ENTRY* entry);
  int32_t MakeTextures();
  // Writes a one-buffer frame into the entry: CPU copy, conversion or upload.
  int32_t Fill(VMR_FRAME_ENTRY* entry, const uint8_t* data, bool cpuCopy);
  int32_t WriteMapped(ID3D10Texture2D* texture, const uint8_t* data);
  bool SizeCpuCopy(VMR_FRAME_ENTRY* entry, int32_t rowBytes);
  void KeepFrame(const uint8_t* plane0, const uint8_t* plane1, bool oneBuffer);
  // Conversion set-up under the lock; `key` null for the plain one.
  int32_t SetupConversion(int32_t range, const VMR_COLOR_KEY* key);
  void PlainConversion();
  // The saved matrix and the conversion (or none) the format has unkeyed.
  void BackToPlain();
  int32_t BuildGeometry();

  mutable CCritSec m_lock;
  CVelkD3dPresenter* m_presenter = nullptr;
  std::vector<VMR_FRAME_ENTRY*> m_readyQueue, m_freePool;
  VMR_FRAME_ENTRY* m_current = nullptr;
  int32_t m_vertexCapacity = 0;
  ID3D10Buffer* m_vertexBuffer = nullptr;
  int32_t m_vertexQuads = 1;
  bool m_noGeometry = false;  // empty rectangle or one-pixel canvas: nothing drawn
  bool m_haveGeometry = false;
  int32_t m_geometryRect[4] = {0, 0, 0, 0};
  int32_t m_canvasWidth = 0, m_canvasHeight = 0;
  uint8_t m_gridActive = 0;
  int32_t m_rateNumerator = -1, m_rateDenominator = -1;
  int64_t m_gridBase = 0, m_nextSlot = 0, m_afterNextSlot = 0, m_currentSlot = 0;
  uint64_t m_slotIndex = 0;
  uint8_t m_starved = 0;
  int32_t m_behind = 0;
  int64_t m_firstTime = -1, m_lastTime = 0;
  int32_t m_framesPushed = 0;
  int32_t m_overruns = 0;
  int64_t m_frameLength = 0;  // bytes a frame must hold
  std::vector<uint8_t> m_keptFrame;
  int32_t m_texturesReady = 0;
  int32_t m_converting = 0, m_keyConversion = 0;
  int32_t m_savedDrawFormat = 0, m_savedColourMatrix = 0;
  SampleConverter m_converter{};
  int32_t m_pendingAlpha = -1;
};

}  // namespace vlqvmr
