// Placeholder bodies until the reader lands.
#include "package/self_extractor.h"

#include "platform/file.h"
#include "platform/system.h"

CSelfExtractor::CSelfExtractor() : CSelfExtractor(platform::OwnExecutablePath()) {}
CSelfExtractor::CSelfExtractor(std::string packagePath) : z_stream_s{}, m_packagePath(std::move(packagePath)) {}
CSelfExtractor::~CSelfExtractor() {}
int CSelfExtractor::ReadDirectory(const std::string&) { return package::kResultNotReadable; }
int CSelfExtractor::UnpackAll(const std::string&, ProgressCallback, void*) { return package::kResultNotReadable; }
int CSelfExtractor::UnpackEntry(int, const std::string&) { return package::kResultNotReadable; }
int CSelfExtractor::InflateEntryToFile(platform::File&, int, const std::string&) { return package::kResultCannotCreate; }
package::PackageEntry CSelfExtractor::EntryAt(int) const { return {}; }
int CSelfExtractor::PercentOfEntry() const { return 100; }
