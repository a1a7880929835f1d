// DEFINE_PROPERTYKEY and PROPERTYKEY (declared with the property store).
#pragma once

#include "propsys.h"
