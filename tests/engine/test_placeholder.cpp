// Placeholder so that engine_tests builds and runs before the real engine tests land.
#include <gtest/gtest.h>

#include "uPlatform.h"

TEST(Placeholder, PlatformPlaceholderReturnsZero) { EXPECT_EQ(quillet::platform::PlatformPlaceholder(), 0); }
