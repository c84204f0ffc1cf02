#include "platform/palette.h"

namespace platform {

void* CreatePlatformPalette(const void* /*logicalPalette*/) { return nullptr; }
void DeletePlatformPalette(void* /*palette*/) {}

}  // namespace platform
