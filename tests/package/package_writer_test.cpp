/*
 * Checks the package writer from its smallest part up: the exact bytes of a directory, then the
 * layout of a whole package built in memory, then a package streamed from files. The in-memory
 * package is compared with streams made one by one and inflated again with zlib; it then serves as
 * the reference for the streamed one.
 */
#include "package/package_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/package/scratch_folder.h"

namespace {

using testing_support::NoiseBytes;
using testing_support::ReadAll;
using testing_support::ScratchFolder;

// expectedSize is the room offered, not a demand: uncompress lowers outLength to what it wrote,
// and a stream that needs more room fails the Z_OK check.
std::string Inflate(const std::string& stream, size_t expectedSize) {
    std::string out(expectedSize, '\0');
    uLongf outLength = static_cast<uLongf>(expectedSize);
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &outLength,
                         reinterpret_cast<const Bytef*>(stream.data()),
                         static_cast<uLong>(stream.size())),
              Z_OK);
    out.resize(outLength);
    return out;
}

TEST(EncodeDirectory, LaysRecordsOutLittleEndianWithTheNameLengthBehindTheName) {
    package::PackageEntry e;
    e.name = "ab";
    e.streamOffset = 0x01020304;
    e.uncompressedSize = 0x0A0B0C0D;
    e.compressedSize = 0x11;
    // The explicit lengths keep the zero bytes, at which a plain literal would end.
    const std::string expected = std::string("\x04\x03\x02\x01", 4) +  // stream offset
                                 std::string("\x0D\x0C\x0B\x0A", 4) +  // uncompressed size
                                 std::string("\x11\x00\x00\x00", 4) +  // compressed size
                                 "ab" + std::string("\x02\x00\x00\x00", 4) +
                                 std::string("\x01\x00\x00\x00", 4) + "0.90" + "!TORV_SFX!";
    EXPECT_EQ(package::EncodeDirectory({e}), expected);
}

TEST(BuildPackageBytes, PutsStreamsBackToBackBehindTheStub) {
    const std::vector<package::NamedContent> entries = {
        {"a", "alpha"}, {"b", ""}, {"c", NoiseBytes(150000, 1)}};
    const std::string stub = "STUB";
    const std::string bytes = package::BuildPackageBytes(stub, entries);
    ASSERT_EQ(bytes.substr(0, 4), stub);
    size_t offset = stub.size();
    for (const auto& [name, content] : entries) {
        SCOPED_TRACE(name);
        const std::string stream = package::CompressStream(content);
        EXPECT_EQ(bytes.substr(offset, 2), "\x78\x9C");
        EXPECT_EQ(bytes.substr(offset, stream.size()), stream);
        // One byte more room than the content needs, so a stream that inflates one byte too long
        // shows up as a difference.
        EXPECT_EQ(Inflate(stream, content.size() + 1), content);
        offset += stream.size();
    }
    // What is left is the directory: a tail of 18 bytes (count 4, version 4, magic 10), 16 fixed
    // bytes per record and three one-letter names, 69 bytes in all.
    EXPECT_EQ(bytes.size() - offset, 18 + 3 * 16 + 3u);
}

TEST(PackageWriter, StreamingFromFilesGivesTheSameBytesAsFromMemory) {
    ScratchFolder folder;
    const std::vector<package::NamedContent> entries = {
        {"one", NoiseBytes(200000, 2)}, {"two", ""}, {"three", std::string(70000, 't')}};
    for (const auto& [name, content] : entries) {
        ASSERT_TRUE(package::WriteRawFile(folder / name, content));
    }
    ASSERT_TRUE(package::WriteRawFile(folder / "stub", "the stub"));
    {
        platform::File out;
        ASSERT_TRUE(out.CreateWrite(folder / "streamed.bin"));
        package::PackageWriter writer(package::PackageWriter::SinkTo(out));
        platform::File stub;
        ASSERT_TRUE(stub.OpenRead(folder / "stub"));
        // The calls follow the order of the bytes in the file: the stub, the streams in entry
        // order, and the directory when Finish is called.
        writer.AddStubFromFile(stub);
        for (const auto& [name, content] : entries) {
            platform::File in;
            ASSERT_TRUE(in.OpenRead(folder / name));
            writer.AddEntryFromFile(name, in);
        }
        writer.Finish();
        ASSERT_EQ(writer.Entries().size(), entries.size());
        EXPECT_EQ(writer.Entries()[0].uncompressedSize, 200000u);
    }
    EXPECT_EQ(ReadAll(folder / "streamed.bin"), package::BuildPackageBytes("the stub", entries));
}

}  // namespace
