// Writes the Windows resource script of the updater (dialog templates 100 and 102, string 101,
// icon 128, the manifest) from the template table in window/templates.h, its one source.
#pragma once

#include <string>

namespace rcgen {

// The whole resource script, with Windows line ends, ready to be saved as OrvaneUpdate.rc.
std::string ResourceScript();

}  // namespace rcgen
