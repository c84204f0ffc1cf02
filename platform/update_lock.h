// One update at a time among the copies of the program that unpack into the same temp folder.
// On Windows that folder is the user's %TEMP%, which every copy in the session shares, and the
// entries keep their own names there: a second copy would overwrite the first one's files and,
// ending first, delete them ("library missing" for the first). On POSIX every copy unpacks into
// a private folder of its own (TempFolder), so copies never meet and nothing is locked.
#pragma once

#include <cstdint>

namespace platform {

// Takes the update lock of this process's temp folder and keeps it for the rest of the
// process's life. True when this process holds it (also on every later call); false while
// another running process holds it; a lock that ended with its process is taken. True also
// when the system cannot make the lock: the update then runs as it would without it. POSIX:
// always true.
bool TakeUpdateLock();

// The number that names that lock: the same in every process of the session whose temp folder
// is the same path (whatever the case of its letters), never 0. A window can carry it, so that
// a second copy finds the window of the update that holds the lock.
uint32_t UpdateLockKey();

}  // namespace platform
