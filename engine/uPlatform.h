// Platform abstraction for the Quillet engine.
// Placeholder: the real declarations replace this file.
#pragma once

namespace quillet::platform {

int PlatformPlaceholder();

} // namespace quillet::platform
