// The HLS TS muxer's stream side as its filter drives it, on a clip held
// in memory: the H.264 and AAC parsers, then the packetiser's per-frame
// road, each batch of blocks handed to the caller, who deletes them. The
// clip may be repeated, each time `shift` (100 ns) later.
#pragma once

#include <cstdint>

#include "audio_parsers.h"
#include "av_clip.h"
#include "ts_maker.h"
#include "video_parsers.h"

namespace velk::bench {

// `blocks(queue)` takes every block out of the queue (under no lock: the
// road runs on the caller's thread). Returns the units handed over.
template <class Blocks>
int64_t RunHlsTsRoad(const AvClip& clip, int repeats, int64_t shift, bool fileOutput, Blocks&& blocks) {
  hlstsmuxer::CTsMaker maker;
  maker.SetMode(fileOutput, false, hlstsmuxer::kHlsStreamH264);
  maker.SetLatencyMode(0);
  maker.SetProgramNumber(1);
  maker.SetTimingFactor(0);
  maker.AddStream(hlstsmuxer::kHlsStreamAac, 0);
  maker.AssignPids();
  hlstsmuxer::CH264ElementaryStreamPacketBuffer video;
  hlstsmuxer::CElementaryStreamPacketBuffer audio;
  hlstsmuxer::BlockQueue queue;
  CCritSec lock;
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  auto to90k = [](int64_t t100ns) { return t100ns * 9 / 1000; };
  const int64_t audioDuration = 1024 * 90000 / 48000;
  int64_t units = 0;
  for (int rep = 0; rep < repeats; ++rep) {
    for (const ClipUnit& u : clip.units) {
      const int64_t time = u.time + rep * shift;
      const int64_t start = to90k(time);
      const bool isVideo = u.stream == 0;
      hlstsmuxer::CEsParser& parser = isVideo ? static_cast<hlstsmuxer::CEsParser&>(video) : audio;
      parser.AddSample(time, start, start + (isVideo ? 3600 : audioDuration), int32_t(u.data.size()), u.data.data());
      while (hlstsmuxer::CElementaryStreamPacket* p = parser.GetPacket(time)) {
        maker.PushAccessUnit(isVideo ? hlstsmuxer::kHlsStreamH264 : hlstsmuxer::kHlsStreamAac, 0, p);
        ++units;
      }
      if (isVideo) {
        maker.MuxFrames(&queue, &lock, event, time + 10000000, 0, nullptr);
        blocks(queue);
      }
    }
  }
  video.EndOfStream();
  audio.EndOfStream();
  for (hlstsmuxer::CEsParser* parser :
       {static_cast<hlstsmuxer::CEsParser*>(&video), static_cast<hlstsmuxer::CEsParser*>(&audio)}) {
    while (hlstsmuxer::CElementaryStreamPacket* p = parser->GetPacket(0)) {
      maker.PushAccessUnit(parser == &video ? hlstsmuxer::kHlsStreamH264 : hlstsmuxer::kHlsStreamAac, 0, p);
      ++units;
    }
  }
  const int64_t end = (clip.units.empty() ? 0 : clip.units.back().time) + (repeats - 1) * shift + 20000000;
  maker.MuxFrames(&queue, &lock, event, end, 0, nullptr);
  maker.EndOfStream(&queue, &lock, event, end);
  blocks(queue);
  CloseHandle(event);
  return units;
}

}  // namespace velk::bench
