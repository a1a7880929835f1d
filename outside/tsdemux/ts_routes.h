// The demultiplexer's routes: one per (pin, PID, content) mapping, with the
// assembly state of that mapping. Taking a new set of maps over is all or
// nothing, so that no route is ever left without its assembler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "bdaiface.h"
#include "ts_parse.h"

namespace velktsdemux {

template <class Pin>
struct Route {
  Pin* pin = nullptr;
  uint16_t pid = 0;
  MEDIA_SAMPLE_CONTENT content = MEDIA_TRANSPORT_PACKET;
  std::unique_ptr<velkbits::CPesAssembler> pes;            // elementary stream
  std::unique_ptr<velkbits::CPsiSectionAssembler> sections;  // PSI
};

// Gives a new route the assembler its content needs.
template <class Pin>
void EquipRoute(Route<Pin>& r) {
  if (r.content == MEDIA_ELEMENTARY_STREAM) r.pes = std::make_unique<velkbits::CPesAssembler>();
  if (r.content == MEDIA_MPEG2_PSI) r.sections = std::make_unique<velkbits::CPsiSectionAssembler>();
}

// The routes for `wanted` (pin, PID and content set, no assemblers), in
// its order: one that was in `old` takes its assemblers over from there,
// a new one is equipped by `equip`. When anything throws (out of memory)
// nothing has been taken from `old`: every old route keeps its assemblers
// and the exception passes on. After a return, the routes of `old` that
// were taken over have none, the ones that went still have theirs.
template <class Pin, class Equip>
std::vector<Route<Pin>> TakeOverRoutes(std::vector<Route<Pin>>& old, std::vector<Route<Pin>> wanted, Equip&& equip) {
  constexpr size_t kNew = SIZE_MAX;
  std::vector<size_t> from(wanted.size(), kNew);
  for (size_t i = 0; i < wanted.size(); ++i) {
    Route<Pin>& r = wanted[i];
    for (size_t j = 0; j < old.size(); ++j) {
      if (old[j].pin == r.pin && old[j].pid == r.pid && old[j].content == r.content) {
        from[i] = j;
        break;
      }
    }
    if (from[i] == kNew) equip(r);
  }
  // Nothing below throws.
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (from[i] == kNew) continue;
    wanted[i].pes = std::move(old[from[i]].pes);
    wanted[i].sections = std::move(old[from[i]].sections);
  }
  return wanted;
}

}  // namespace velktsdemux
