#include "platform/update_lock.h"

namespace platform {

// Each process unpacks into a private folder: no other copy can touch its files.
bool TakeUpdateLock() { return true; }

uint32_t UpdateLockKey() { return 1; }

}  // namespace platform
