// The program the test programs' precompiled headers are built for; it
// runs no test.
#include <gtest/gtest.h>
