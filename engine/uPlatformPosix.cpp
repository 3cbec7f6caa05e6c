// POSIX implementation of the platform layer (compiled only on non-Windows builds).
// Placeholder: the real implementation replaces this file.
#include "uPlatform.h"

namespace quillet::platform {

int PlatformPlaceholder() { return 0; }

} // namespace quillet::platform
