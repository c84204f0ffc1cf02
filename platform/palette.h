// Platform palettes for paletted bitmaps. Displays without a hardware palette need none: on
// POSIX creation always fails, and the bitmap is drawn from its colour table alone.
#pragma once

namespace platform {

// Creates a palette from a logical palette record (version, count, then count 4-byte entries
// red, green, blue, flags). Null when it cannot be created.
void* CreatePlatformPalette(const void* logicalPalette);
void DeletePlatformPalette(void* palette);

}  // namespace platform
