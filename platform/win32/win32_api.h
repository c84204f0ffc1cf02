// <windows.h> for the Windows side of the updater. Windows defines some of its functions as
// macros (DeleteFile for DeleteFileA, ...), which would rename our own functions of the same
// name in every file that sees them; those macros are removed here and the A functions are
// called by their full names.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef DeleteFile
#undef GetProfileString
#undef LoadString
#undef LoadIcon
#undef MessageBox
