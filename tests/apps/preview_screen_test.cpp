// The capture demo's preview window on an X server: an Xvfb of its own,
// the demo run against a fresh root with the default card, and two grabs
// of the window with xwd that show the card's moving pattern.
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "background_process.h"
#include "testing.h"

namespace {

// The window's pixels as R, G, B bytes (empty when it cannot be grabbed).
std::string Grab(const std::string& display) {
  return velktest::run_capture("xwd -display " + display +
                               " -name 'velk-cap-demo preview' -silent 2>/dev/null | convert xwd:- -depth 8 rgb:- "
                               "2>/dev/null");
}

double Mean(const std::string& rgb) {
  if (rgb.empty()) return 0;
  double sum = 0;
  for (unsigned char c : rgb) sum += c;
  return sum / double(rgb.size());
}

// Bytes of the two grabs that differ by more than noise.
size_t Changed(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() + b.size();
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += std::abs(int((unsigned char)a[i]) - int((unsigned char)b[i])) > 16;
  return n;
}

class PreviewScreenTest : public velktest::RootTest {};

TEST_F(PreviewScreenTest, PreviewShowsTheCardsMovingPattern) {
  for (const char* tool : {"Xvfb", "xwd", "convert"}) {
    if (!velktest::have_tool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
  }
  const std::string bin = velktest::bin_dir();
  std::istringstream modules(velktest::read_file(bin + "/../modules.txt"));
  for (std::string m; std::getline(modules, m);) {
    if (!m.empty()) {
      ASSERT_EQ(0, velktest::run_program(bin + "/velk-regsvr", {"/s", m})) << m;
    }
  }
  ASSERT_EQ(0, velktest::run_program(bin + "/velk-cards", {"default"}));
  velktest::write_file(root_.path() + "/platform.ini", "[Display]\nX11=1\n");

  // Xvfb picks a free display and writes its number on a line of its own
  // (after any complaint about displays that were taken).
  const std::string xlog = root_.path() + "/xvfb.txt";
  velktest::Background xvfb("Xvfb -displayfd 1 -screen 0 1280x720x24 -nolisten tcp", xlog);
  ASSERT_TRUE(xvfb.ok());
  std::string number;
  ASSERT_TRUE(velktest::PollUntil(
      [&] {
        for (const std::string& line : velktest::Lines(velktest::read_file(xlog)))
          if (line.find_first_not_of("0123456789") == std::string::npos) number = line;
        return !number.empty() || xvfb.Exited();
      },
      30000));
  ASSERT_FALSE(number.empty()) << velktest::read_file(xlog);
  const std::string display = ":" + number;

  velktest::Background demo("env DISPLAY=" + display + " " + bin + "/velk-cap-demo 4", root_.path() + "/demo.txt");
  ASSERT_TRUE(demo.ok());
  // The first grab that shows a picture, then one that differs from it.
  std::string first, second;
  ASSERT_TRUE(velktest::PollUntil(
      [&] {
        first = Grab(display);
        return Mean(first) > 20 || demo.Exited();
      },
      120000));
  ASSERT_GT(Mean(first), 20) << "the preview stayed black (" << first.size() << " bytes grabbed)\n"
                             << velktest::run_capture("xwininfo -display " + display + " -root -tree 2>&1") << demo.Output();
  ASSERT_TRUE(velktest::PollUntil(
      [&] {
        second = Grab(display);
        return Changed(first, second) > 100 || demo.Exited();
      },
      120000));
  EXPECT_GT(Changed(first, second), 100u) << "the preview did not move\n" << demo.Output();
  EXPECT_EQ(0, demo.Wait(300000)) << demo.Output();
}

}  // namespace
