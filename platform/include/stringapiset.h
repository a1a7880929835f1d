// Code-page conversion and string comparison (declared with the code
// pages in winnls.h).
#pragma once

#include "winnls.h"
