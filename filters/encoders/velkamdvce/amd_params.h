// The parameter sets of the AMF encoder: the defaults loaded into the
// filter's store and the fixed HEVC property list.
#pragma once

#include "velk_amf_kit.h"

namespace velkamdvce {

// Registers nothing: the store holds the codec's descriptions already.
// codec 0 H.264, 1 HEVC. Returns 1.
int LoadEncoderDefaults(int codec, amf::ParametersStorage* params);
// The HEVC properties in their fixed order; returns 0.
int PushHevcEncoderParams(amf::ParametersStorage* params, amf::AMFPropertyStorage* component);

}  // namespace velkamdvce
