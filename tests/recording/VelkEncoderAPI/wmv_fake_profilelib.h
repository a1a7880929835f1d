// A recording stand-in for the Windows Media profile library: lists the
// codec and format names a test gives and keeps the stream records that
// the profile is built from. Compiled into the test in place of the real
// library.
#pragma once

#include <msprofilelib.h>

#include <string>
#include <vector>

namespace wmvtest {

struct FakeProfileLib {
  std::vector<std::u16string> videoCodecs;
  std::vector<std::u16string> audioCodecs;
  std::vector<std::u16string> audioFormats;  // the CBR formats of every audio codec
  HRESULT createResult = S_OK;

  struct Build {
    ASF_VIDEO_STREAM_SETTINGS video;
    ASF_AUDIO_STREAM_SETTINGS audio;
    DWORD mask;
    DWORD complexity;
    std::u16string name, description;
  };
  std::vector<Build> builds;
  std::vector<DWORD> formatCountCodecs;  // codec of each format-count query
};

// The state every CMsProfileLib object of the test reads and writes.
FakeProfileLib& Fake();

}  // namespace wmvtest
