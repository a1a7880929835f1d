// The card data file reader: any bytes parse to a card set or an error, and
// the names and paths of a parsed set are made without fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "velk_cards.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velk::cards::CardSet set;
  std::string error;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!velk::cards::parse_card_file(text, &set, &error)) return 0;
  using Role = velk::cards::Device::Role;
  for (Role role : {Role::Capture, Role::Crossbar, Role::Audio, Role::Encoder, Role::BdaTuner, Role::BdaReceiver}) {
    for (const velk::cards::Device& d : set.devices(role)) {
      velk::cards::Device found;
      set.find_path(d.path, &found);
      (void)velk::cards::instance_id(d.path);
    }
  }
  for (const velk::cards::Card& c : set.cards) (void)velk::cards::parent_id(c);
  return 0;
}
