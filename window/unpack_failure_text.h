// The words under "OUTPUT_FILE_ERROR": which entries of the package were not written, and why.
// The extractor keeps the causes as data (CSelfExtractor::FailureAt); this is where they become
// text, for the message box of every host and the console alike.
#pragma once

#include <cstdint>
#include <string>

#include "package/self_extractor.h"

namespace unpack_text {

// At most this many entries are named; a line says how many more failed.
inline constexpr int32_t kMaxNamedFailures = 5;

// One line per failure of the extractor's last UnpackAll or UnpackEntry, in the order they
// happened, for example
//   "Language.ini: No space left on device (needs 2.1 MB, 0.4 MB free in /tmp/OrvaneUpdate-x)"
// Empty when nothing failed.
std::string FailureLines(const CSelfExtractor& extractor);

// One failure's line; name is its entry's name, other the name of the entry it clashes with.
std::string FailureLine(const package::UnpackFailure& failure, const std::string& name,
                        const std::string& other, const std::string& folder);

// A size for people: "512 bytes", "4.1 KB", "2.1 MB", "3.0 GB" (powers of 1000, one decimal).
std::string SizeText(uint64_t bytes);

}  // namespace unpack_text
