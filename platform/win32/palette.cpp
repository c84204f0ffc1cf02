/*
 * Wraps GDI palette creation and deletion behind untyped pointers, so callers need no Windows
 * types; deletion ignores null.
 */
#include "platform/palette.h"

#include "platform/win32/win32_api.h"

namespace platform {

void* CreatePlatformPalette(const void* logicalPalette) {
    return CreatePalette(static_cast<const LOGPALETTE*>(logicalPalette));
}

void DeletePlatformPalette(void* palette) {
    if (palette != nullptr) DeleteObject(static_cast<HGDIOBJ>(palette));
}

}  // namespace platform
