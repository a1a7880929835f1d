// velk-cards: lists, adds and removes the simulated capture cards in the
// runtime root's data file ($VELK_ROOT/cards.ini).
//
//   velk-cards list
//   velk-cards models
//   velk-cards add MODEL [--channels N] [--signal WxH@RATE[p|i][,HZ]] [--serial S] [--name SECTION]
//   velk-cards remove SECTION
//   velk-cards default        one HD card (K07, 1080p at 29.97 with 48 kHz audio) when none is installed
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/text.h"
#include "velk_cards.h"
#include "win32/profile.h"

namespace {

using velk::cards::CardSet;
using velk::cards::Device;

// The card the capture library's main road serves.
constexpr const char* kDefaultModel = "K07";
// Goes through the same check in add() as a typed value, so it has to keep to the form in
// kSignalForm.
constexpr const char* kDefaultSignal = "1920x1080@29.97p,48000";

// Shown only when the parser's error names the Signal key.
constexpr const char* kSignalForm = "WxH@RATE[p|i][,HZ|,noaudio] or none, e.g. 1920x1080@29.97p,48000";

void print_usage(FILE* to) {
  std::fprintf(
      to,
      "usage: velk-cards list | models | default\n"
      "       velk-cards add MODEL [--channels N] [--signal WxH@RATE[p|i][,HZ]] [--serial S] [--name SECTION]\n"
      "       velk-cards remove SECTION\n"
      "Edits the simulated capture cards of the runtime root ($VELK_ROOT, default\n"
      "~/.local/share/velk): list shows them, models the models there are, default adds\n"
      "one K07 seeing 1080p at 29.97 with a 48 kHz tone when the root has no card.\n");
}

// Exit code 2 stands for a wrong request, here and in add(); 1 stands for a data file that cannot
// be read or written. The text goes to stderr, so stdout holds only real output.
int usage(const std::string& why = "") {
  if (!why.empty()) std::fprintf(stderr, "velk-cards: %s\n", why.c_str());
  print_usage(stderr);
  return 2;
}

// Reports the failure itself, with the file's path, so callers just return 1.
bool load(CardSet* set) {
  std::string error;
  if (velk::cards::load_card_file(set, &error)) return true;
  std::fprintf(stderr, "velk-cards: %s: %s\n", velk::cards::card_file_path().c_str(), error.c_str());
  return false;
}

// Prints the sections as the file has them first, then the video and audio inputs that the set
// derives from them.
int list() {
  CardSet set;
  if (!load(&set)) return 1;
  std::printf("%s\n", velk::cards::card_file_path().c_str());
  for (const velk::cards::Card& c : set.cards)
    std::printf("[%s] %s, %d channel(s), serial %s\n", c.section.c_str(), c.model->name, c.channels, c.serial.c_str());
  for (const velk::cards::Other& o : set.others) std::printf("[%s] %s\n", o.section.c_str(), o.name.c_str());
  for (const Device& d : set.devices(Device::Role::Capture))
    std::printf("  video input: %s  %s\n", d.friendly_name.c_str(), d.path.c_str());
  for (const Device& d : set.devices(Device::Role::Audio)) std::printf("  audio input: %s\n", d.friendly_name.c_str());
  return 0;
}

// Reads the built-in table and not the data file, so it works whatever state that file is in.
int models() {
  for (const velk::cardids::CardModel& m : velk::cardids::kCardModels)
    std::printf("%-14s type %u, %d channel(s), up to %dx%d\n", m.name, m.type, m.default_channels, m.max_width,
                m.max_height);
  return 0;
}

// Adds a [Card ...] section; the edit is checked by reading the result back
// before it is written.
int add(const std::string& asked, const std::vector<std::pair<std::string, std::string>>& keys, std::string name) {
  const velk::cardids::CardModel* found = velk::cards::find_model(asked);
  if (!found) {
    std::fprintf(stderr, "velk-cards: unknown model %s (velk-cards models lists them)\n", asked.c_str());
    return 2;
  }
  // The name from the table and not the user's spelling goes into the file and the closing
  // message.
  const std::string model = found->name;  // as the models list writes it
  CardSet set;
  if (!load(&set)) return 1;
  if (name.empty()) {
    // Starts one past the number of cards and counts up while the name is taken: with two cards,
    // "Card 3" is tried first, then "Card 4". Case is ignored in the comparison.
    for (int n = static_cast<int>(set.cards.size()) + 1;; ++n) {
      name = "Card " + std::to_string(n);
      bool taken = false;
      for (const velk::cards::Card& c : set.cards)
        taken |= velk::iequals(velk::to_utf16(c.section), velk::to_utf16(name));
      if (!taken) break;
    }
  } else if (name.rfind("Card", 0) != 0) {
    // "Left" becomes "Card Left"; a name that begins with "Card" is kept as given.
    name = "Card " + name;
  }
  std::string error;
  bool ok = velk::profile::update(velk::cards::card_file_path(), [&](velk::profile::IniFile& ini) {
    // Looks at every section, not just the cards seen above. Without this, the set calls below
    // would change an existing section instead of adding one.
    if (ini.has_section(velk::to_utf16(name))) {
      error = "a section [" + name + "] exists already";
      return false;
    }
    std::u16string section = velk::to_utf16(name);
    ini.set(section, u"Model", velk::to_utf16(model));
    // Values go in as plain text, unchecked here; the parse below judges them.
    for (const auto& [k, v] : keys) ini.set(section, velk::to_utf16(k), velk::to_utf16(v));
    CardSet check;
    // Parses the whole edited file, not the new section alone, so the answer covers how the new
    // card fits with what was there. `check` is thrown away; only success and the error text
    // count.
    if (!velk::cards::parse_card_file(ini.serialize(), &check, &error)) return false;
    return true;
  });
  // Tested before `ok`, because a refused edit leaves a text here. That tells bad input (2) from a
  // failed write (1), which leaves it empty.
  if (!error.empty()) {
    if (error.find("Signal=") != std::string::npos) error += " (expected " + std::string(kSignalForm) + ")";
    std::fprintf(stderr, "velk-cards: %s\n", error.c_str());
    return 2;
  }
  if (!ok) {
    std::fprintf(stderr, "velk-cards: cannot write %s\n", velk::cards::card_file_path().c_str());
    return 1;
  }
  std::printf("added [%s] %s\n", name.c_str(), model.c_str());
  return 0;
}

// Uses the name exactly as given, without the "Card" prefix that add() supplies: a card added as
// "Left" has to be removed as "Card Left", the way list prints it.
int remove_card(const std::string& section) {
  bool removed = false;
  bool ok = velk::profile::update(velk::cards::card_file_path(), [&](velk::profile::IniFile& ini) {
    removed = ini.remove_section(velk::to_utf16(section));
    return removed;
  });
  if (!ok) {
    std::fprintf(stderr, "velk-cards: cannot write %s\n", velk::cards::card_file_path().c_str());
    return 1;
  }
  if (!removed) {
    std::fprintf(stderr, "velk-cards: no section [%s]\n", section.c_str());
    return 2;
  }
  std::printf("removed [%s]\n", section.c_str());
  return 0;
}

int install_default() {
  CardSet set;
  if (!load(&set)) return 1;
  // Makes the command repeatable: a second run changes nothing and still succeeds. Only cards
  // count, so other sections do not stop the default from being added.
  if (!set.cards.empty()) {
    std::printf("%zu card(s) installed already\n", set.cards.size());
    return 0;
  }
  // With no card present, the empty name makes add() start at "Card 1".
  return add(kDefaultModel, {{"Signal", kDefaultSignal}}, "");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("no command given");
  std::string cmd = argv[1];
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    print_usage(stdout);
    return 0;
  }
  // The argument count is part of each match, so "list extra" falls through to the end and is
  // reported as wrong arguments, not as an unknown command.
  if (cmd == "list" && argc == 2) return list();
  if (cmd == "models" && argc == 2) return models();
  if (cmd == "default" && argc == 2) return install_default();
  if (cmd == "remove" && argc == 3) return remove_card(argv[2]);
  if (cmd == "add" && argc >= 3) {
    std::vector<std::pair<std::string, std::string>> keys;
    std::string name;
    // Options begin after the model in argv[2]. Channels, signal and serial become keys of the
    // section, while the name becomes its title.
    for (int i = 3; i < argc; ++i) {
      std::string opt = argv[i];
      const bool known = opt == "--channels" || opt == "--signal" || opt == "--serial" || opt == "--name";
      // Tested before the value is looked for, so an unknown option at the very end is reported as
      // unknown and not as lacking a value.
      if (!known) return usage("unknown option " + opt);
      if (i + 1 >= argc) return usage(opt + " needs a value");
      // Takes the next argument whatever it looks like, so in "--serial --name" the serial is
      // "--name".
      std::string value = argv[++i];
      if (opt == "--channels")
        keys.emplace_back("Channels", value);
      else if (opt == "--signal")
        keys.emplace_back("Signal", value);
      else if (opt == "--serial")
        keys.emplace_back("Serial", value);
      else
        name = value;
    }
    return add(argv[2], keys, name);
  }
  const bool known = cmd == "list" || cmd == "models" || cmd == "default" || cmd == "remove" || cmd == "add";
  return usage(known ? "wrong arguments for " + cmd : "unknown command " + cmd);
}
