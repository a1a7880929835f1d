// The MPEG-1/2 video decoding engine (ISO/IEC 11172-2, 13818-2) that the
// MPEG video decoder filter drives. The filter owns the elementary-stream
// buffer and the frame memory; the engine decodes one start-code unit per
// Decode call straight out of that buffer into the filter's frame slots,
// calls the filter back through EMPEGVideoDecoderNotify, and renders the
// current picture into an output buffer in the format the decode block
// names.
//
// No operation throws; every one is safe to call from the notify slots
// (the engine's lock is re-entrant).
#pragma once

#include "dxva.h"
#include "minwindef.h"
#include "videoacc.h"
#include "winerror.h"
#include "winnt.h"

typedef LONGLONG REFERENCE_TIME;

// Decode results.
#define EMPEG_DECODE_DATA_USED 0            // the unit was used (or skipped)
#define EMPEG_DECODE_PICTURE 2              // a picture header
#define EMPEG_DECODE_SEQUENCE_HEADER 3      // a sequence header was taken
#define EMPEG_DECODE_SEQUENCE_END 4         // a sequence end code
#define EMPEG_DECODE_GOP_DONE 5             // a group-of-pictures header
#define EMPEG_DECODE_NO_START_CODE 0x8002   // no start code between start and end
#define EMPEG_DECODE_TOO_LARGE 0x8006       // a sequence above 4096 x 2304 (refused)
#define EMPEG_DECODE_STRUCTURE_CHANGED (-1) // picture structure changed mid-picture
#define EMPEG_DECODE_DEVICE_LOST ((int)0x887601C2)  // (accelerated engines only)

// Render results.
#define EMPEG_RENDER_OK 0
#define EMPEG_RENDER_NO_PICTURE 0x8002
#define EMPEG_RENDER_NO_BUFFER 0x8004
#define EMPEG_RENDER_BAD_GEOMETRY 0x8006    // the picture does not fit the buffer or format

// Output format codes (decode block). Odd codes are top-down, even codes
// bottom-up; the three YUV codes are always top-down.
#define EMPEG_FORMAT_YUY2 1
#define EMPEG_FORMAT_UYVY 2  // no conversion: renders nothing
#define EMPEG_FORMAT_YV12 3
#define EMPEG_FORMAT_RGB24 4
#define EMPEG_FORMAT_RGB24_TOPDOWN 5
#define EMPEG_FORMAT_RGB32 6
#define EMPEG_FORMAT_RGB32_TOPDOWN 7
#define EMPEG_FORMAT_RGB565 8
#define EMPEG_FORMAT_RGB565_TOPDOWN 9
#define EMPEG_FORMAT_RGB555 10
#define EMPEG_FORMAT_RGB555_TOPDOWN 11
#define EMPEG_FORMAT_RGB444 12  // 16-bit masks 0x0F00, 0x00F0, 0x000F
#define EMPEG_FORMAT_RGB444_TOPDOWN 13
#define EMPEG_FORMAT_RGB8 14    // palette of EMPEGGetRgb8Palette
#define EMPEG_FORMAT_RGB8_TOPDOWN 15
#define EMPEG_FORMAT_OTHER 16   // nothing to convert to
#define EMPEG_FORMAT_OTHER_TOPDOWN 17

// Picture-type mask bits (decode block).
#define EMPEG_MASK_I 0x1
#define EMPEG_MASK_P 0x2
#define EMPEG_MASK_B 0x4

// Picture types (record).
#define EMPEG_PICTURE_I 1
#define EMPEG_PICTURE_P 2
#define EMPEG_PICTURE_B 3

// Record flag values (they are the sample's type-specific flag bits).
#define EMPEG_PROGRESSIVE_SEQUENCE 0x08
#define EMPEG_TOP_FIELD_FIRST 0x04
#define EMPEG_REPEAT_FIRST_FIELD 0x40

// Deinterlace modes.
#define EMPEG_DEINTERLACE_WEAVE 0
#define EMPEG_DEINTERLACE_FILTER 1          // vertical filter on every picture
#define EMPEG_DEINTERLACE_RENDERER_WEAVE 4  // weave; the renderer deinterlaces
#define EMPEG_DEINTERLACE_AUTO 8            // filter interlaced sequences only

// Resolution reduction bits.
#define EMPEG_REDUCE_HALF_HEIGHT 0x1
#define EMPEG_REDUCE_HALF_WIDTH 0x2

// Field select (double rate).
#define EMPEG_FIELD_FRAME 0   // both fields (the whole frame)
#define EMPEG_FIELD_TOP 1     // the top field, line-doubled
#define EMPEG_FIELD_BOTTOM 2  // the bottom field, line-doubled

// Largest picture the engine accepts.
#define EMPEG_MAX_WIDTH 4096
#define EMPEG_MAX_HEIGHT 2304

// Frame slots the engine uses.
#define EMPEG_FRAME_SLOTS 5

// The filter's decode block, passed to every Decode and Render.
struct EMPEGDecodeBlock {
  const BYTE* pbPictureStart;  // the current picture's start code (set by the engine)
  BOOL fPictureInProgress;     // a picture's slices are being decoded
  const BYTE* pbDataStart;     // first unread byte (the engine advances it)
  const BYTE* pbDataEnd;       // end of the stored data
  BYTE* pbFrameMemory;         // frame slot base
  DWORD cbFrameSlot;           // bytes of one slot
  DWORD cFrameSlots;           // slots
  DWORD dwPictureMask;         // EMPEG_MASK_ bits of the types to decode
  LONG lOutputWidth;           // output width and height (after reduction)
  LONG lOutputHeight;
  DWORD dwOutputFormat;        // EMPEG_FORMAT_ code
  LONG lOutputStride;          // bytes per output row
  DWORD cbTargetOffset;        // byte offset of the picture's first pixel
};

// A picture's record; the engine holds a pool of five.
struct EMPEGPictureRecord {
  REFERENCE_TIME rtTimeStamp;  // set by the filter
  BOOL fTimeStampValid;
  REFERENCE_TIME rtMediaStart;
  REFERENCE_TIME rtMediaStop;
  BOOL fMediaTimesValid;
  int nPictureType;            // EMPEG_PICTURE_ I, P or B
  BOOL fSkipped;
  DWORD dwProgressiveSequence; // EMPEG_PROGRESSIVE_SEQUENCE or 0
  DWORD dwTopFieldFirst;       // EMPEG_TOP_FIELD_FIRST or 0
  DWORD dwRepeatFirstField;    // EMPEG_REPEAT_FIRST_FIELD or 0
  DWORD dwCaptionKind;         // set by the filter
  DWORD cbCaption;
  BYTE abCaption[256];
};

// The values of the last sequence header (and sequence extension).
struct EMPEGSequenceValues {
  DWORD horizontal_size;       // with the extension's high bits
  DWORD vertical_size;
  DWORD aspect_ratio_information;
  DWORD frame_rate_code;
  DWORD frame_rate_extension_n;
  DWORD frame_rate_extension_d;
  DWORD bit_rate_value;        // 18 low bits (0x3FFFF: variable); extension bits above
  DWORD vbv_buffer_size;       // with the extension's high bits
  DWORD constrained_parameters_flag;
  DWORD progressive_sequence;  // 1 for MPEG-1
  DWORD chroma_format;         // 1 4:2:0, 2 4:2:2, 3 4:4:4 (1 for MPEG-1)
  DWORD profile_and_level_indication;
  BOOL fMpeg1;                 // no sequence extension
};

// The filter's callback sink; slots in this order. The engine ignores the
// results but GetOutputBuffer's.
class EMPEGVideoDecoderNotify {
 public:
  // A sequence header unit (with its extensions), before the engine acts on it.
  virtual HRESULT OnSequenceHeader(const BYTE* pbHeader, DWORD cbHeader) = 0;
  virtual HRESULT OnGopHeader() = 0;
  // A picture header was found; the filter sets the decode block's mask.
  virtual HRESULT OnBeginPicture() = 0;
  // The picture header is read (type and flags known), before its slices.
  virtual HRESULT OnPictureDecoded(EMPEGPictureRecord* pRecord) = 0;
  // The next picture in display order (decoded or skipped).
  virtual HRESULT OnPictureReady(EMPEGPictureRecord* pRecord) = 0;
  virtual HRESULT OnSequenceEnd() = 0;
  // dwStartCode: the header the user data follows (0x1B3, 0x1B8 or 0x100);
  // pbData starts at the user data start code 00 00 01 B2.
  virtual HRESULT OnUserData(DWORD dwStartCode, const BYTE* pbData, DWORD cbData) = 0;
  virtual HRESULT OnStreamError() = 0;
  virtual HRESULT OnDecodeError() = 0;
  // An output buffer for Render and its size in bytes, or null.
  virtual BYTE* GetOutputBuffer(DWORD* pcbBuffer) = 0;

 protected:
  ~EMPEGVideoDecoderNotify() = default;
};

// The subpicture decoder an engine mixes into rendered pictures.
class EMPEGSubpictureDecoder;

// The software engine.
class EMPEGVideoDecoder {
 public:
  // Makes an engine calling pSink; *phr tells whether it can work (on
  // failure destroy it). Null when nothing could be allocated.
  static EMPEGVideoDecoder* Create(EMPEGVideoDecoderNotify* pSink, HRESULT* phr);
  static void Destroy(EMPEGVideoDecoder* pEngine);

  // One start-code unit from pBlock->pbDataStart (EMPEG_DECODE_ results).
  virtual int Decode(EMPEGDecodeBlock* pBlock) = 0;

  // Picture adjustment, each -128..128, 0 neutral.
  virtual void SetBrightness(int value) = 0;
  virtual void SetContrast(int value) = 0;
  virtual void SetChroma(int cb, int cr) = 0;  // offsets of the two colour-difference values
  virtual void SetSaturation(int value) = 0;

  // A CDxvaContext for the accelerated engine; E_NOTIMPL in software.
  virtual HRESULT AttachDxvaContext(void* pContext) = 0;
  virtual void SetOverlayPresent(BOOL fPresent) = 0;
  virtual void SetDeinterlaceMode(DWORD mode) = 0;        // EMPEG_DEINTERLACE_
  virtual void SetDoublePrecisionIdct(BOOL fOn) = 0;
  virtual void SetPostprocess(BOOL fOn) = 0;
  virtual void SetResolutionReduction(DWORD bits) = 0;    // EMPEG_REDUCE_

  // Slots the current sequence needs and the bytes of each: 5 slots of
  // (3 W H + 4095 + W H / 256 + 16 W) & ~4095, W the width rounded up to 16
  // and H the height to 32. Before any sequence: 0 and 0.
  virtual void GetFrameNeeds(DWORD* pcbSlot, DWORD* pcSlots) = 0;
  // The frame slots to decode into: luma (W x H32) then the two chroma
  // planes of each slot. Slots too small leave pictures skipped.
  virtual HRESULT SetFrameLayout(BYTE* pbBase, DWORD cbSlot, DWORD cSlots) = 0;

  // Renders the current picture (the last one given to OnPictureReady)
  // into a buffer from GetOutputBuffer (EMPEG_RENDER_ results).
  virtual int Render(EMPEGDecodeBlock* pBlock) = 0;

  // Drops every picture, the references and the partial unit state (the
  // sequence is kept; P and B pictures wait for a new I picture).
  virtual void Flush() = 0;
  // Gives a decoded reference picture not yet shown to OnPictureReady
  // (end of stream); S_FALSE when there is none or a picture is still in
  // progress (the sequence end code pushed after it shows both).
  virtual HRESULT DeliverHeldPicture() = 0;

  // The next rendered or ready picture as a 24-bit BMP file in a task
  // allocator block; S_FALSE on time-out or allocation failure.
  virtual HRESULT CapturePicture(BYTE** ppBitmap, DWORD dwTimeoutMs) = 0;

  // Parses a sequence header (and its extension when it follows) without
  // decoding; S_OK, or E_INVALIDARG, or E_FAIL above 4096 x 2304.
  virtual HRESULT ParseSequenceHeader(const BYTE* pbHeader, DWORD cbHeader) = 0;
  // The values of the last sequence header parsed or decoded; S_FALSE
  // (zeroed values) before any.
  virtual HRESULT GetSequenceValues(EMPEGSequenceValues* pValues) = 0;

  virtual void SetFieldSelect(DWORD field) = 0;  // EMPEG_FIELD_

  // Pictures come back skipped while wait-for-I is set (until an I
  // picture) or sequence-header-seen is clear (until a sequence header).
  virtual void SetWaitForIPicture(BOOL fWait) = 0;
  virtual BOOL GetWaitForIPicture() = 0;
  virtual void SetSequenceHeaderSeen(BOOL fSeen) = 0;
  virtual BOOL GetSequenceHeaderSeen() = 0;
  // The forward and backward references; cleared, P and B pictures are
  // skipped until new references are decoded.
  virtual void SetReferencesPresent(BOOL fForward, BOOL fBackward) = 0;
  virtual void GetReferencesPresent(BOOL* pfForward, BOOL* pfBackward) = 0;

  virtual void SetSubpictureDecoder(EMPEGSubpictureDecoder* pDecoder) = 0;

 protected:
  EMPEGVideoDecoder() = default;
  virtual ~EMPEGVideoDecoder() = default;
  EMPEGVideoDecoder(const EMPEGVideoDecoder&) = delete;
  EMPEGVideoDecoder& operator=(const EMPEGVideoDecoder&) = delete;
};

// What the filter keeps of a DXVA connection, handed to the accelerated
// engine (which takes its own reference on the accelerator).
struct CDxvaContext {
  LONG fInUse;                     // the output is connected with a DXVA mode
  GUID guidConnectMode;            // the mode passed to the renderer
  WORD wRestrictedMode;            // and its restricted-mode number
  IAMVideoAccelerator* pAccelerator;  // the peer pin's, held with a reference
  DXVA_ConfigPictureDecode config;    // as locked with the accelerator
  DWORD dwUncompSurfaces;             // surfaces the renderer made
  DWORD dwCompBufferTypes;            // records below
  AMVACompBufferInfo compBuffers[16];
  LONG lMacroblockWidth;   // (coded width + 15) / 16
  LONG lMacroblockHeight;  // (coded height + 15) / 16
};

// The accelerated engine: it decodes as the software one does, and each
// picture goes into the renderer's next uncompressed surface, shown with
// the filter's 4-byte sample. AttachDxvaContext gives it the accelerator
// (null detaches).
class CDxvaVideoDecoder : public EMPEGVideoDecoder {
 public:
  static CDxvaVideoDecoder* Create(EMPEGVideoDecoderNotify* pSink, HRESULT* phr);

  // Writes the current picture into the next surface and shows it with
  // pSample's times. DXVA_E_DEVICE_LOST when the renderer's device went
  // away (the next Decode answers EMPEG_DECODE_DEVICE_LOST once).
  virtual HRESULT SendSample(IMediaSample* pSample) = 0;
  // Pictures written into surfaces and not yet shown.
  virtual int GetHeldPictures() = 0;

 protected:
  CDxvaVideoDecoder() = default;
};

// The 256-entry colour table of the RGB8 format, as RGBQUAD-ordered bytes
// (blue, green, red, 0). Entries 10 to 245 are the engine's own: nine ramps
// of 26 colours at 10 to 243 (the fifth, 114 to 139, grey 15, 24 ... 240)
// and black at 244 and 245; entries 0 to 9 and 246 to 255 are 0 here (the
// system palette's in a format block).
const BYTE* EMPEGGetRgb8Palette();
