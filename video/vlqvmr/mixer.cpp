// The overlay mixer: layer table, compose order, keys, HDR, rebuild.
#include "vlqvmr_mixer.h"
