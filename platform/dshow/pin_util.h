// Walking filters and pins: the questions the graph manager and the capture
// graph builder ask of them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "com/comobj.h"
#include "strmif.h"

namespace velk::dshow {

std::vector<com::Ref<IPin>> pins_of(IBaseFilter* filter);
// The pins of one direction, optionally only those without a peer.
std::vector<com::Ref<IPin>> pins_of(IBaseFilter* filter, PIN_DIRECTION dir, bool unconnected_only);
bool pin_direction(IPin* pin, PIN_DIRECTION* dir);
com::Ref<IPin> peer_of(IPin* pin);
com::Ref<IBaseFilter> owner_of(IPin* pin);
std::u16string pin_name(IPin* pin);
// (major, minor) of the media types a pin offers, at most `max` of them.
std::vector<std::pair<GUID, GUID>> offered_types(IPin* pin, size_t max = 64);
// True when the pin offers (or is connected with) a type of major type
// `major`.
bool pin_has_major_type(IPin* pin, REFGUID major);

void free_media_type(AM_MEDIA_TYPE& mt);
void delete_media_type(AM_MEDIA_TYPE* mt);

// A renderer for the graph's end-of-stream counting: it says so through
// IAMFilterMiscFlags, or it has a connected input pin and no connected
// output pin.
bool is_renderer(IBaseFilter* filter);

// True when `to` can be reached from `from` by following connections
// downstream (or is `from` itself).
bool reaches_downstream(IBaseFilter* from, IBaseFilter* to);

// Breaks the connection of `pin` on both sides.
void disconnect_both(IPin* pin);

}  // namespace velk::dshow
