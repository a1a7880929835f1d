// A video slot of the overlay mixer.
#include "vlqvmr_video_layer.h"
