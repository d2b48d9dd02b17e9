// listener_test.cpp -- admission, the 503 page and connection clean-up.
#include <gtest/gtest.h>

#include "harness.h"

using namespace kestrel::test;
