/*
 * Joins the disc-burning library to the base disc fixture for each test, and gives tests path
 * lists, a recorder's simulation interface and xorriso output.
 */
#include "burning_fixture.h"

namespace bntest {

void BurnTest::SetUp() {
  DiscTest::SetUp();
  // The fixture joined the multithreaded apartment already.
  ASSERT_HR(S_FALSE, VelkBNInitialize());
  // Reached only when the assertion above held, so TearDown undoes just an initialization that
  // succeeded.
  joined_ = true;
}

void BurnTest::TearDown() {
  if (joined_) VelkBNUninitialize();
  DiscTest::TearDown();
}

// Each path ends in a zero and one more closes the list: "/a", "/b" give 6 units.
std::u16string BurnTest::folder_list(const std::vector<std::string>& paths) {
  std::u16string list;
  for (const std::string& p : paths) {
    list += disctest::wide(p);
    list.push_back(0);
  }
  list.push_back(0);
  return list;
}

CComPtr<IVelkDiscSimulation> BurnTest::simulation(LONG index) {
  CComPtr<IDiscRecorder2> recorder = open_recorder(index);
  CComPtr<IVelkDiscSimulation> sim;
  // Without a recorder the returned pointer is null.
  if (recorder) {
    EXPECT_HR(S_OK, recorder->QueryInterface(IID_IVelkDiscSimulation, reinterpret_cast<void**>(&sim)));
  }
  return sim;
}

std::string BurnTest::xorriso(const std::string& image, const std::string& commands) {
  return velktest::run_capture("xorriso -abort_on NEVER -joliet on -indev " + disctest::shell_quote(image) + " " +
                               commands + " 2>/dev/null");
}

}  // namespace bntest
