// The disc-mastering root of the platform's tests, joined through the
// library's own Initialize, with folder lists and hold points.
#pragma once

#include <string>
#include <vector>

#include "VelkDiscBurningAPI.h"
#include "burning_c.h"
#include "disc_fixture.h"

namespace bntest {

class BurnTest : public disctest::DiscTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Zero-terminated paths one after another, ended by an empty one.
  static std::u16string folder_list(const std::vector<std::string>& paths);
  // The hold points of recorder `index`.
  CComPtr<IVelkDiscSimulation> simulation(LONG index);
  // Runs xorriso on the recorder's image; what it printed.
  std::string xorriso(const std::string& image, const std::string& commands);

  bool joined_ = false;
};

// A manager for one index, released at the end of the scope.
class Manager {
 public:
  explicit Manager(uint32_t index) { code_ = VelkBNCreateRecorderManager(index, &handle_); }
  ~Manager() {
    if (handle_) VelkBNReleaseRecorderManager(handle_);
  }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  VLQ_BN_HANDLE get() const { return handle_; }
  int32_t code() const { return code_; }
  // Releases now; the release's result.
  int32_t release() {
    const int32_t code = VelkBNReleaseRecorderManager(handle_);
    handle_ = nullptr;
    return code;
  }

 private:
  VLQ_BN_HANDLE handle_ = nullptr;
  int32_t code_ = 0;
};

}  // namespace bntest
