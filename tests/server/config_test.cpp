// config_test.cpp -- loading the configuration from the registry.
#include <gtest/gtest.h>

#include "harness.h"

using namespace kestrel::test;
