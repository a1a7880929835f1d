// Recordings named by a POSIX path, in a folder outside the drives: each
// container starts, writes its file there and ffprobe reads both streams
// with every frame.
#include <stdlib.h>

#include "container_check.h"

namespace recgraphs {
namespace {

struct PathCase {
  const char* name;
  const char* container;  // a case of kCases
};

const PathCase kPathCases[] = {{"Avi", "AviRaw"}, {"Mpeg2Ps", "Mpeg2Ps"}, {"Mp4", "Mp4H264"}, {"Ts", "TsH264"}};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class PosixPathTest : public GraphTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PosixPathTest, RecordsIntoAFolderGivenByItsPosixPath) {
  const ContainerCase& c = CaseNamed(GetParam().container);
  // A folder of its own, not below a drive folder of the runtime root.
  std::string pattern = root_.path() + "/posix-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  RecordSpec spec = CaseSpec(c);
  spec.format.width = 160;
  spec.format.height = 120;
  spec.format.framerate = 2500;
  spec.frames = 25;
  spec.file = pattern + "/rec" + c.extension;
  ASSERT_EQ(Record(spec), 0) << spec.file << "\n" << TraceText();
  ASSERT_TRUE(velktest::file_exists(spec.file));
  EXPECT_EQ(StreamCount(spec.file), 2);
  Fields v = ProbeStream(spec.file, "v");
  EXPECT_EQ(Field(v, "width"), "160");
  EXPECT_EQ(Field(v, "height"), "120");
  if (c.container == VLQ_REC_OUTPUTTYPE_AVI)
    EXPECT_EQ(Field(v, "nb_frames"), "25");  // slots: the drop mode may thin a frame under load
  else
    EXPECT_EQ(Field(v, "nb_read_frames"), "25");
  Fields a = ProbeStream(spec.file, "a");
  EXPECT_EQ(Field(a, "sample_rate"), "48000");
  EXPECT_EQ(Field(a, "channels"), "2");
  EXPECT_GT(std::atoi(Field(a, "nb_read_frames").c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Containers, PosixPathTest, ::testing::ValuesIn(kPathCases),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return info.param.name; });

}  // namespace
}  // namespace recgraphs
