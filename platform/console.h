// The text console of a program that runs without a window (the update's --console mode).
#pragma once

#include <cstdio>

namespace platform {

// Makes stdout and stderr reach a console. Windows: the updater is a GUI program, which starts
// without one; it attaches to the console of the program that started it (cmd, PowerShell),
// or makes one of its own when there is none, and stdout and stderr that lead nowhere are
// reopened on it (streams that were redirected to a file or a pipe are kept). POSIX: the
// streams are already where the caller put them. Returns false when no console is reachable;
// the streams then keep what they had.
bool AttachConsoleOutput();

// True when the stream writes to a terminal (a console window), where a line can be redrawn in
// place; false for a file or a pipe.
bool IsTerminal(std::FILE* stream);

}  // namespace platform
