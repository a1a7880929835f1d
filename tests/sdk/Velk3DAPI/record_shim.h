// Watches what the 3D library hands the recording library: the test binary
// exports its own VelkRECCreateObject, VelkRECDeleteObject,
// VelkRECSetInputProperty and VelkRECProcessInput, which the 3D library
// binds in place of the recording library's; they note each call and pass
// it on to the real export. The input records are passed on with buffering
// off, so that the recording object's encoders take each sample before the
// next is pushed and the tests can push as fast as they go without losing
// one; the records as the 3D library gave them are kept for the tests.
#pragma once

#include <cstdint>
#include <map>

#include "VelkEncoderAPI.h"

namespace rec3dtest {

struct RecCounts {
  int64_t video = 0;       // frames handed to a live recording object
  int64_t audioBytes = 0;  // audio bytes handed to a live recording object
  int64_t stale = 0;       // samples handed to a handle already deleted
  int live = 0;            // recording objects created and not yet deleted
  int audioHeld = 0;       // audio blocks waiting in VelkRECProcessInput (AudioHold)
  int created = 0;
  VLQ_REC_INPUT_INFO audioInput{};  // the last input records given
  VLQ_REC_INPUT_INFO videoInput{};
  DWORD inputMask = 0;  // the last configuration given
  DWORD container = 0;
  // The encoder properties given since the last configuration: DWORD
  // values, and for the compressor names the length of the name.
  std::map<DWORD, DWORD> properties;
};

RecCounts Counts();

// While one lives, an audio block handed to VelkRECProcessInput waits there
// before it is passed on, as if the recording object took long to encode it.
class AudioHold {
 public:
  AudioHold();
  ~AudioHold();
  AudioHold(const AudioHold&) = delete;
  AudioHold& operator=(const AudioHold&) = delete;
};

// Encoder properties whose value is a wide compressor name.
inline bool IsCompressorName(DWORD id) {
  return id == VLQ_REC_AVIVIDEOENC_COMPRESSOR || id == VLQ_REC_AVIAUDIOENC_COMPRESSOR;
}
// Waits until `done` holds for the counts (true) or ~20 s have passed.
template <class Pred>
bool WaitCounts(Pred done);
bool WaitCountsFor(bool (*done)(const RecCounts&, const void*), const void* arg);

template <class Pred>
bool WaitCounts(Pred done) {
  return WaitCountsFor([](const RecCounts& c, const void* p) { return (*static_cast<const Pred*>(p))(c); }, &done);
}

}  // namespace rec3dtest
