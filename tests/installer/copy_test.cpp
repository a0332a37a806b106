// SPDX-License-Identifier: MIT
// The copy itself: the kernel's copy where it works, and the read/write
// loop where it is refused, missing or copies nothing.
#include "support.h"

#include <gtest/gtest.h>

using namespace install_test;
