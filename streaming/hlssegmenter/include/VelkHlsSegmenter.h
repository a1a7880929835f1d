/* VelkHlsSegmenter: cuts a live MPEG-2 transport stream into numbered HLS
   segment files ("vlq<n>.ts") that each open with a PAT, a PMT and an IDR
   or IRAP picture (an audio PES for a stream without video), and keeps a
   sliding playlist "index.m3u8" beside them in one folder. Segments that
   leave the playlist are deleted, after an optional grace of further
   segments. A handle is used from one thread at a time. */
#pragma once

#include <minwindef.h>

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#ifndef VLQ_HLS_API
#define VLQ_HLS_API EXTERN_C VELK_EXPORT
#endif

/* Results of the exports. */
#define HLS_SEGMENTER_OK 0
#define HLS_SEGMENTER_BAD_ARGUMENT (-1)
#define HLS_SEGMENTER_OUT_OF_MEMORY (-2)
#define HLS_SEGMENTER_FILE_ERROR (-4)

typedef struct HlsSegmenterState* HlsSegmenterHandle;

/* A new segmenter in *handle. */
VLQ_HLS_API int32_t InitHlsSegmenter(HlsSegmenterHandle* handle);
/* Segments listed in the playlist (at least 1); also the number kept on
   disk after they leave it while that is still 0. Refused (-1) once a
   segment was finished, unless unchanged. */
VLQ_HLS_API int32_t SetSegmentFileNumer(HlsSegmenterHandle handle, int32_t count);
/* Segment files kept after they leave the playlist (0 or less: none).
   Refused (-1) once a segment was finished, unless unchanged. */
VLQ_HLS_API int32_t SetSegmentCachedFileNumer(HlsSegmenterHandle handle, int32_t count);
/* Target segment duration in milliseconds (0 cuts at every cut point). */
VLQ_HLS_API int32_t SetSegmentDuration(HlsSegmenterHandle handle, int32_t milliseconds);
/* Text written before each segment name in the playlist; null for none. */
VLQ_HLS_API int32_t SetSegmentIndexPrefixString(HlsSegmenterHandle handle, const char* prefix);
/* Prefix of every file name: a folder ending with a path separator. */
VLQ_HLS_API int32_t SetSegmentOutputFolder(HlsSegmenterHandle handle, const char* folder);
/* Feeds a block of whole transport-stream packets; `reserved` is not used. 0,
   or -1 for a bad argument or a segmenter without folder or playlist
   count. */
VLQ_HLS_API int32_t PushSegmentData(HlsSegmenterHandle handle, const uint8_t* data, int32_t count,
                                    int64_t reserved);
/* Deletes the open, listed and cached segment files and the playlist, and
   frees the segmenter. */
VLQ_HLS_API void FreeHlsSegmenter(HlsSegmenterHandle handle);
