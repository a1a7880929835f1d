// The records the public headers give C, as one list that a C and a C++
// translation unit both expand: VELK_RECORD(type) for its size,
// VELK_FIELD(type, field) for a field's offset and size.
#pragma once

#include "Velk3DAPI.h"
#include "VelkDiscBurningAPI.h"
#include "VelkEncoderAPI.h"
#include "velk_codec_control.h"
#include "velk_codec_stats.h"
#include "velk_encoder_config.h"
#include "velk_push_source.h"
#include "vlqcolor.h"
#include "vlqnetstrmsrc.h"

// Expands one ordered list of public types and fields through two macros the caller passes in, so
// a C file and a C++ file each build their own table of names, offsets and sizes. The C table is
// handed out by velk_c_record_layouts, and the C++ test walks both by index, comparing names
// before numbers, so both units must expand the same list in the same order. Entries have nothing
// between them because the passed macros supply the commas. Notes inside the list need the block
// form: a line comment ending in a backslash would swallow the next entry.
#define VELK_PUBLIC_RECORDS(VELK_RECORD, VELK_FIELD)                                     \
  VELK_RECORD(WCHAR)                                                                     \
  VELK_RECORD(LONG)                                                                      \
  VELK_RECORD(ULONG_PTR)                                                                 \
  VELK_RECORD(GUID)                                                                      \
  VELK_FIELD(GUID, Data2)                                                                \
  VELK_FIELD(GUID, Data4)                                                                \
  /* VelkEncoderAPI.h */                                                                 \
  VELK_RECORD(VLQ_REC_OUTPUTTYPE)                                                        \
  VELK_RECORD(VLQ_REC_INPUT_INFO)                                                        \
  VELK_FIELD(VLQ_REC_INPUT_INFO, dwReserved)                                             \
  VELK_FIELD(VLQ_REC_INPUT_INFO, dwWidth)                                                \
  VELK_FIELD(VLQ_REC_INPUT_INFO, dwSamplingRate)                                         \
  VELK_FIELD(VLQ_REC_INPUT_INFO, dwHeight)                                               \
  VELK_FIELD(VLQ_REC_INPUT_INFO, dwChannels)                                             \
  VELK_FIELD(VLQ_REC_INPUT_INFO, dwPixelFormat)                                          \
  VELK_FIELD(VLQ_REC_INPUT_INFO, dwBitsPerSample)                                        \
  VELK_FIELD(VLQ_REC_INPUT_INFO, dwFramerate)                                            \
  VELK_FIELD(VLQ_REC_INPUT_INFO, bAsyncSource)                                           \
  VELK_FIELD(VLQ_REC_INPUT_INFO, bBuffering)                                             \
  VELK_RECORD(VLQ_REC_SAMPLE)                                                            \
  VELK_FIELD(VLQ_REC_SAMPLE, dwVersion)                                                  \
  VELK_FIELD(VLQ_REC_SAMPLE, dwMediaType)                                                \
  VELK_FIELD(VLQ_REC_SAMPLE, llTimeStamp)                                                \
  VELK_FIELD(VLQ_REC_SAMPLE, dwLength)                                                   \
  VELK_FIELD(VLQ_REC_SAMPLE, dwStride)                                                   \
  VELK_FIELD(VLQ_REC_SAMPLE, lpData)                                                     \
  VELK_RECORD(VLQ_REC_EVENT_CALLBACK_INFO)                                               \
  VELK_FIELD(VLQ_REC_EVENT_CALLBACK_INFO, dwVersion)                                     \
  VELK_FIELD(VLQ_REC_EVENT_CALLBACK_INFO, lpCallback)                                    \
  VELK_FIELD(VLQ_REC_EVENT_CALLBACK_INFO, lpUserData)                                    \
  VELK_RECORD(VLQ_REC_ES_CALLBACK_DATA)                                                  \
  VELK_FIELD(VLQ_REC_ES_CALLBACK_DATA, lpData)                                           \
  VELK_FIELD(VLQ_REC_ES_CALLBACK_DATA, dwDataLength)                                     \
  VELK_FIELD(VLQ_REC_ES_CALLBACK_DATA, tRefTime)                                         \
  VELK_FIELD(VLQ_REC_ES_CALLBACK_DATA, lpCallbackUserData)                               \
  VELK_RECORD(VLQ_REC_ES_CALLBACK_INFO)                                                  \
  VELK_FIELD(VLQ_REC_ES_CALLBACK_INFO, dwVersion)                                        \
  VELK_FIELD(VLQ_REC_ES_CALLBACK_INFO, lpVideoCallback)                                  \
  VELK_FIELD(VLQ_REC_ES_CALLBACK_INFO, lpAudioCallback)                                  \
  VELK_FIELD(VLQ_REC_ES_CALLBACK_INFO, lpVideoCallbackUserData)                          \
  VELK_FIELD(VLQ_REC_ES_CALLBACK_INFO, lpAudioCallbackUserData)                          \
  /* vlqcolor.h */                                                                       \
  VELK_RECORD(VLQ_COLOR_TYPE)                                                            \
  VELK_RECORD(VLQ_CONVERT_PARAM)                                                         \
  /* the filter interface headers */                                                     \
  VELK_RECORD(AM_MEDIA_TYPE)                                                             \
  VELK_FIELD(AM_MEDIA_TYPE, subtype)                                                     \
  VELK_FIELD(AM_MEDIA_TYPE, bFixedSizeSamples)                                           \
  VELK_FIELD(AM_MEDIA_TYPE, lSampleSize)                                                 \
  VELK_FIELD(AM_MEDIA_TYPE, formattype)                                                  \
  VELK_FIELD(AM_MEDIA_TYPE, pUnk)                                                        \
  VELK_FIELD(AM_MEDIA_TYPE, cbFormat)                                                    \
  VELK_FIELD(AM_MEDIA_TYPE, pbFormat)                                                    \
  VELK_RECORD(VLQ_CALLBACK_VIDEO_FORMAT)                                                 \
  VELK_RECORD(VLQ_CALLBACK_MEDIA_FORMAT)                                                 \
  VELK_FIELD(VLQ_CALLBACK_MEDIA_FORMAT, lpFormat)                                        \
  VELK_RECORD(VLQ_CODEC_STATS_DATA)                                                      \
  VELK_FIELD(VLQ_CODEC_STATS_DATA, ullVideoBytes)                                        \
  VELK_RECORD(HdrSetting)                                                                \
  VELK_FIELD(HdrSetting, displayPrimariesX)                                              \
  VELK_FIELD(HdrSetting, maxDisplayMasteringLuminance)                                   \
  VELK_FIELD(HdrSetting, maxFrameAverageLightLevel)                                      \
  VELK_RECORD(VLQ_PUSH_SAMPLE)                                                           \
  VELK_FIELD(VLQ_PUSH_SAMPLE, llTimeStamp)                                               \
  VELK_FIELD(VLQ_PUSH_SAMPLE, lpData)                                                    \
  VELK_RECORD(VLQ_PUSH_CAPTURE_INFO)                                                     \
  VELK_FIELD(VLQ_PUSH_CAPTURE_INFO, video)                                               \
  VELK_FIELD(VLQ_PUSH_CAPTURE_INFO, audio)                                               \
  VELK_RECORD(VLQ_PUSH_CAPTURE_SETTING)                                                  \
  VELK_FIELD(VLQ_PUSH_CAPTURE_SETTING, lpVideoCallback)                                  \
  VELK_FIELD(VLQ_PUSH_CAPTURE_SETTING, lpAudioCallbackUserData)                          \
  VELK_RECORD(VLQ_PUSH_SOURCE_STATS)                                                     \
  VELK_FIELD(VLQ_PUSH_SOURCE_STATS, ts)                                                  \
  /* Velk3DAPI.h */                                                                      \
  VELK_RECORD(VLQ_3D_INPUT_DATA)                                                         \
  VELK_FIELD(VLQ_3D_INPUT_DATA, llTimeStamp)                                             \
  VELK_FIELD(VLQ_3D_INPUT_DATA, dwStride)                                                \
  VELK_FIELD(VLQ_3D_INPUT_DATA, pbData)                                                  \
  VELK_RECORD(VLQ_3D_CAPTURE_INFO)                                                       \
  VELK_FIELD(VLQ_3D_CAPTURE_INFO, lpFileName)                                            \
  VELK_FIELD(VLQ_3D_CAPTURE_INFO, lCallbackUserData)                                     \
  VELK_RECORD(VLQ_3D_CAPTURE_EVENT)                                                      \
  VELK_FIELD(VLQ_3D_CAPTURE_EVENT, llValue)                                              \
  /* VelkDiscBurningAPI.h */                                                             \
  VELK_RECORD(VLQ_BN_RECORDER_INFO)                                                      \
  VELK_FIELD(VLQ_BN_RECORDER_INFO, szVendorId)                                           \
  VELK_FIELD(VLQ_BN_RECORDER_INFO, szVolumePath)                                         \
  VELK_RECORD(VLQ_BN_DISC_INFO)

// One line of the list: the name, the offset (0 for a whole record) and
// the size.
typedef struct VelkLayoutEntry {
  // The spelling used in the list: "GUID" for a whole record, "GUID.Data2" for a field. It points
  // to a string literal, so it stays valid for the whole run and nobody frees it. The C and C++
  // tables hold separate literals, which is why the tests compare the text and not the pointers.
  // The fixed-width test also looks entries up by this text and takes the first match, so renaming
  // an entry in the list means changing the expected name there too.
  const char* name;
  // Counted in bytes from the start of the record. A field at the very start also has 0 here, so
  // only the dot in the name tells it from a whole record. The fixed-width test pins some of
  // these, for example 8 for VLQ_REC_INPUT_INFO.dwChannels and 80 for AM_MEDIA_TYPE.pbFormat.
  size_t offset;
  // Counted in bytes. For a whole record it includes any padding after the last field, so it can
  // reveal a packing difference that matching field offsets would not show. For a field it is the
  // field's own size without the padding that follows, and an array field counts in full:
  // GUID.Data4 gives 8, not the 1 of a single element.
  size_t size;
} VelkLayoutEntry;

// Makes one braced initializer in the member order of VelkLayoutEntry, so reordering that struct
// means reordering this too. The comma at the end belongs to the macro: it separates neighbouring
// entries, and the one left after the last entry is allowed in both C and C++ initializers.
// VELK_LAYOUT_RECORD(GUID) becomes {"GUID", 0, sizeof(GUID)}, with a size of 16. The # operator
// takes the name as the list spells it, without expanding it, so both languages get the same text
// even where a type name is itself a macro.
#define VELK_LAYOUT_RECORD(type) {#type, 0, sizeof(type)},
// Adjacent string literals are joined, so (GUID, Data2) gives the name "GUID.Data2", with offset 4
// and size 2. The null pointer is never followed, because sizeof only looks at the type of its
// operand. Both numbers are compile-time constants, which C demands for the initializer of a
// static array. A bit-field cannot be listed, since neither offsetof nor sizeof accepts one. The
// macro is expanded where it is used, so a file using it needs the standard header that defines
// offsetof; both users include it ahead of this header.
#define VELK_LAYOUT_FIELD(type, field) {#type "." #field, offsetof(type, field), sizeof(((type*)0)->field)},

#ifdef __cplusplus
extern "C" {
#endif
// The list as the C translation unit sees it; *count receives its length.
const VelkLayoutEntry* velk_c_record_layouts(size_t* count);
#ifdef __cplusplus
}
#endif
