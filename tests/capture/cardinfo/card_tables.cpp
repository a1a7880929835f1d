/*
 * Parses the expected capability tables from a line-based text file and answers look-ups on them.
 * Load reads each line's first word as a key: audio, index and setting lines go to the shared
 * data, while the rest describe the model opened by the last "model" line, until "end". Malformed
 * input throws, and Expected turns the exception into an error text beside empty tables. It loads
 * on the first call and hands out the same object afterwards, so references into it stay valid for
 * the whole run.
 */
#include "card_tables.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace cardinfo_test {

namespace {

VideoSize ParseSize(const std::string& word) {
  const size_t x = word.find('x');
  if (x == std::string::npos) throw std::runtime_error("bad size: " + word);
  return VideoSize(static_cast<uint32_t>(std::stoul(word.substr(0, x))),
                   static_cast<uint32_t>(std::stoul(word.substr(x + 1))));
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::vector<int32_t> Numbers(const std::string& text) {
  std::vector<int32_t> out;
  // Base 0 lets the file write ids in decimal or as 0x10003; a leading zero would mean octal.
  for (const std::string& w : Words(text)) out.push_back(static_cast<int32_t>(std::stol(w, nullptr, 0)));
  return out;
}

std::vector<VideoSize> Sizes(const std::string& text) {
  std::vector<VideoSize> out;
  for (const std::string& w : Words(text)) out.push_back(ParseSize(w));
  return out;
}

// "head: tail" -> (head, tail).
std::pair<std::string, std::string> SplitAt(const std::string& line, char sep) {
  const size_t at = line.find(sep);
  if (at == std::string::npos) throw std::runtime_error("missing '" + std::string(1, sep) + "': " + line);
  return {line.substr(0, at), line.substr(at + 1)};
}

ExpectedData Load() {
  std::ifstream file(CARDINFO_TABLES);
  if (!file) throw std::runtime_error("cannot open " CARDINFO_TABLES);
  ExpectedData data;
  // Points into data.tables, whose elements move when it grows. That is harmless because each
  // push_back is followed at once by a new assignment.
  ExpectedTable* table = nullptr;
  for (std::string line; std::getline(file, line);) {
    // A comment needs its # in the first column. A line holding only blanks is not empty and ends
    // in one of the throws below.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string key;
    in >> key;
    std::string rest;
    std::getline(in, rest);
    if (key == "audio") {
      auto [source, rates] = SplitAt(rest, ':');
      const int32_t s = Numbers(source).at(0);
      // Tested before parsing, because Numbers would throw on a word.
      if (Words(rates) == std::vector<std::string>{"refused"}) {
        data.audioRefused.push_back(s);
      } else {
        data.audio[s] = Numbers(rates);
      }
    } else if (key == "index" || key == "setting") {
      const std::vector<std::string> w = Words(rest);
      auto entry = std::make_pair(static_cast<int32_t>(std::stol(w.at(0))), ParseSize(w.at(1)));
      (key == "index" ? data.index : data.setting).push_back(entry);
    } else if (key == "model") {
      data.tables.push_back(ExpectedTable());
      table = &data.tables.back();
      table->cls = Words(rest).at(0);
    } else if (table == nullptr) {
      throw std::runtime_error("outside a model: " + line);
    } else if (key == "like") {
      const std::string name = Words(rest).at(0);
      for (const ExpectedTable& t : data.tables) {
        if (t.cls == name) {
          // The copy overwrites everything, including the name, and replaces whatever this model
          // has read so far, so "like" belongs before the model's own lines. The ids are cleared
          // since each belongs to one model.
          const std::string cls = table->cls;
          *table = t;
          table->cls = cls;
          table->ids.clear();
        }
      }
    } else if (key == "ids") {
      table->ids = Numbers(rest);
    } else if (key == "range") {
      const std::vector<int32_t> flags = Numbers(rest);
      table->resolutionRange = flags.at(0) != 0;
      table->frameRateRange = flags.at(1) != 0;
    } else if (key == "groups") {
      table->groups = Numbers(rest);
    } else if (key == "group") {
      auto [group, sources] = SplitAt(rest, ':');
      table->groupSources[Numbers(group).at(0)] = Numbers(sources);
    } else if (key == "sizes") {
      auto [sources, sizes] = SplitAt(rest, ':');
      // Assignment, so a model can replace sizes it took over through "like".
      for (int32_t s : Numbers(sources)) table->sizes[s] = Sizes(sizes);
    } else if (key == "rates") {
      auto [sources, tail] = SplitAt(rest, '|');
      auto [sizes, rates] = SplitAt(tail, ':');
      for (int32_t s : Numbers(sources)) {
        for (VideoSize size : Sizes(sizes)) {
          auto& list = table->rates[{s, size.width, size.height}];
          // Looking up the key has just created an empty list; a filled one means a second entry.
          // This also covers rates copied by "like", which can be added to with new keys but not
          // replaced.
          if (!list.empty()) throw std::runtime_error("rates given twice: " + line);
          list = Numbers(rates);
        }
      }
    } else if (key == "end") {
      table = nullptr;
    } else {
      throw std::runtime_error("unknown line: " + line);
    }
  }
  return data;
}

}  // namespace

const std::vector<int32_t>& ExpectedTable::SourcesOf(int32_t group) const {
  // Gives the returned reference something that outlives the call when the key is absent.
  static const std::vector<int32_t> kNone;
  auto it = groupSources.find(group);
  return it == groupSources.end() ? kNone : it->second;
}

const std::vector<VideoSize>& ExpectedTable::SizesOf(int32_t source) const {
  static const std::vector<VideoSize> kNone;
  auto it = sizes.find(source);
  return it == sizes.end() ? kNone : it->second;
}

const std::vector<int32_t>& ExpectedTable::RatesOf(int32_t source, VideoSize size) const {
  static const std::vector<int32_t> kNone;
  auto it = rates.find({source, size.width, size.height});
  return it == rates.end() ? kNone : it->second;
}

const ExpectedData& Expected() {
  static const ExpectedData data = [] {
    // AllTableIds calls this while gtest sets up its parameterised tests, outside any test body,
    // where an exception would end the run instead of failing one test.
    try {
      return Load();
    } catch (const std::exception& e) {
      ExpectedData failed;
      failed.error = e.what();
      return failed;
    }
  }();
  return data;
}

}  // namespace cardinfo_test
