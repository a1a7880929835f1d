// The capture library's enumeration text rules on any bytes: the
// hardware-id match of a device path, the instance id cut from it, and the
// channel number and secondary test of a friendly name. The input is cut
// at its first NUL into a path and a name, as the library gets them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "device_ids.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string path = text.substr(0, text.find('\0'));
  std::string name = text.size() > path.size() ? text.substr(path.size() + 1) : path;
  name = name.substr(0, name.find('\0'));

  int32_t type = 0;
  const char* label = nullptr;
  char id[VelkCapAPI::kHardwareIdChars + 1];
  VelkCapAPI::MatchHardwareIdRule(path.c_str(), &type, &label, &id);
  // The library's buffers are 260 characters; also try one just too small.
  char instance[260];
  VelkCapAPI::DeviceInstanceId(path.c_str(), instance, sizeof instance);
  char tiny[4];
  VelkCapAPI::DeviceInstanceId(path.c_str(), tiny, sizeof tiny);
  for (int32_t t : {1, 11, 12, 22, 31, 36, 40, 65539}) (void)VelkCapAPI::ParseChannelNumber(t, name.c_str());
  (void)VelkCapAPI::IsSecondaryDevice(name.c_str());
  return 0;
}
