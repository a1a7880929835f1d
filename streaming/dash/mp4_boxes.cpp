// Box writers of the init and media segments.
#include "mp4_boxes.h"
