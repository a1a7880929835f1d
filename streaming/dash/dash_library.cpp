// The DashUploader library: the publisher class, exported from dash_core.
#include "DashUploader.h"
