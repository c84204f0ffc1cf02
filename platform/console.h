// The text console of a program that runs without a window (the update's --console mode).
#pragma once

#include <cstdio>
#include <string>

namespace platform {

// Makes stdout and stderr reach a console. Windows: the updater is a GUI program, which starts
// without one; it attaches to the console of the program that started it (cmd, PowerShell),
// or, when there is none and openOwn is true, makes one of its own, and stdout and stderr that
// lead nowhere are reopened on it (streams that were redirected to a file or a pipe are kept).
// POSIX: the streams are already where the caller put them. Returns false when the streams do
// not both reach a console, a file or a pipe (a program started from the desktop with openOwn
// false); they then keep what they had.
bool AttachConsoleOutput(bool openOwn = true);

// Text in the system's ANSI code page (as the package and its language file carry it) in the
// code page that the console shows: on Windows a console usually shows the OEM code page (850
// for Western Europe, where the package's texts are Windows-1252), so "\xDC" must become
// "\x9A" to show as the same letter. A character that the console's code page lacks becomes
// '?'. Unchanged where the two code pages are the same, without a console, and on POSIX (where
// the caller decodes for the terminal itself).
std::string AnsiToConsoleText(const std::string& text);

#ifdef _WIN32
// The conversion behind it, between two Windows code pages; the text unchanged when a code
// page is unknown.
std::string ConvertCodePage(const std::string& text, unsigned from, unsigned to);
#endif

// True when the stream writes to a terminal (a console window), where a line can be redrawn in
// place; false for a file or a pipe.
bool IsTerminal(std::FILE* stream);

// How many character cells a line of the terminal that stream writes to holds now (POSIX:
// TIOCGWINSZ; Windows: the console's window width); 0 when the stream is no terminal or the
// terminal does not say. Asked again for each line: the owner may resize the window.
int TerminalColumns(std::FILE* stream);

}  // namespace platform
