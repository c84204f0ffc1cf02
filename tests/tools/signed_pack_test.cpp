// An update executable signed as vendors sign theirs: packed with orvane-pack first, then
// signed with osslsigncode and a throwaway certificate. The signature must hold and the package
// must still list, verify, extract and unpack. Skipped where openssl or osslsigncode are missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "package/package_writer.h"
#include "package/self_extractor.h"
#include "tests/package/scratch_folder.h"
#include "tests/tools/hand_made_binaries.h"
#include "tests/tools/run_command.h"

namespace {

using testing_support::CommandResult;
using testing_support::NoiseBytes;
using testing_support::ReadAll;
using testing_support::RunCommand;
using testing_support::ScratchFolder;

bool Installed(const std::string& program) {
    return RunCommand("/bin/sh", {"-c", "command -v " + program}).exitCode == 0;
}

struct SignCase {
    const char* what;
    bool pe32Plus;
};

class SignedPackTest : public ::testing::TestWithParam<SignCase> {
protected:
    void SetUp() override {
        if (!Installed("openssl") || !Installed("osslsigncode")) {
            GTEST_SKIP() << "openssl and osslsigncode are needed to sign (scripts/install-deps.sh "
                            "linux)";
        }
        const CommandResult cert =
            RunCommand("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                   "-subj", "/CN=OrvaneUpdate test signer", "-keyout",
                                   work / "key.pem", "-out", work / "cert.pem"});
        ASSERT_EQ(cert.exitCode, 0) << cert.err;
    }

    // A database image of one repeated byte, which packs to a length that the signer pads.
    static std::string DatabaseImage() {
        std::string image = testing_support::DeviceImage(2, 120, 2);
        std::fill(image.begin() + 1024, image.end(), 'd');
        return image;
    }

    // Inputs of a mode-4 package and the stub; returns the packed executable's path.
    std::string Pack(bool pe32Plus) {
        const std::vector<std::pair<std::string, std::string>> inputs = {
            {"stub.exe", package::MinimalPeImage(pe32Plus)},
            {"FW.hdr", testing_support::DeviceImage(1, 78, 1)},
            {"DB.hdr", DatabaseImage()},
            // A DLL that orvane-pack takes for the Windows stub, with data behind it to an odd
            // length: the signer must pad.
            {"KavoUSB.dll", hand_made::pe::Library() + NoiseBytes(1977, 2)},
            {"Language.ini", "[VOICEMAIN]\n15=Start\n"},
            {"Logo.bmp", testing_support::TinyBitmap()}};
        for (const auto& [name, content] : inputs) {
            EXPECT_TRUE(package::WriteRawFile(work / name, content));
            contents.emplace_back(name, content);
        }
        const std::string out = work / "update.exe";
        const CommandResult packed = RunCommand(
            ORVANE_PACK, {"create", "--stub", work / "stub.exe", "--out", out, "--mode", "4",
                          "--image", work / "FW.hdr", "--image", work / "DB.hdr", "--library",
                          work / "KavoUSB.dll", "--language", work / "Language.ini", "--logo",
                          work / "Logo.bmp", "--label", " Signed 1.0"});
        EXPECT_EQ(packed.exitCode, 0) << packed.err;
        return out;
    }

    // Packs (see Pack) and signs; returns the signed executable's path.
    std::string PackAndSign(bool pe32Plus) {
        const std::string signed_ = work / "signed.exe";
        const CommandResult sign = RunCommand(
            "osslsigncode", {"sign", "-certs", work / "cert.pem", "-key", work / "key.pem", "-n",
                             "OrvaneUpdate", "-in", Pack(pe32Plus), "-out", signed_});
        EXPECT_EQ(sign.exitCode, 0) << sign.out << sign.err;
        return signed_;
    }

    ScratchFolder work;
    std::vector<std::pair<std::string, std::string>> contents;
};

TEST_P(SignedPackTest, SignedUpdateExecutableKeepsItsPackageAndItsSignature) {
    const std::string signed_ = PackAndSign(GetParam().pe32Plus);
    ASSERT_FALSE(HasFailure());
    const std::string unsigned_ = work / "update.exe";

    // The signature is there and covers the file as it is.
    const CommandResult verify =
        RunCommand("osslsigncode", {"verify", "-CAfile", work / "cert.pem", "-in", signed_});
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    const std::string current = "Current message digest    : ";
    const std::string calculated = "Calculated message digest : ";
    const size_t at = verify.out.find(current);
    const size_t again = verify.out.find(calculated);
    ASSERT_NE(at, std::string::npos) << verify.out;
    ASSERT_NE(again, std::string::npos) << verify.out;
    EXPECT_EQ(verify.out.substr(at + current.size(), 64),
              verify.out.substr(again + calculated.size(), 64));

    // The package no longer ends the file: only the reader's look behind the certificate table
    // finds it.
    const std::string bytes = ReadAll(signed_);
    const size_t packedSize = ReadAll(unsigned_).size();
    ASSERT_GT(bytes.size(), packedSize);
    // The packed file's length is not a multiple of 8, so the signer padded it.
    ASSERT_NE(packedSize % 8, 0u);
    EXPECT_NE(bytes.substr(bytes.size() - package::kPackageMagic.size()), package::kPackageMagic);

    const CommandResult listed = RunCommand(ORVANE_PACK, {"list", signed_});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, RunCommand(ORVANE_PACK, {"list", unsigned_}).out);
    const CommandResult verified = RunCommand(ORVANE_PACK, {"verify", signed_});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;

    ScratchFolder extracted;
    const CommandResult extract = RunCommand(ORVANE_PACK, {"extract", signed_, extracted.Path()});
    EXPECT_EQ(extract.exitCode, 0) << extract.err;
    for (const auto& [name, content] : contents) {
        if (name == "stub.exe") continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadAll(extracted / name), content);
    }

    ScratchFolder unpacked;
    CSelfExtractor reader(signed_);
    EXPECT_EQ(reader.UnpackAll(unpacked.Path(), nullptr, nullptr), package::kResultSuccess);
    EXPECT_EQ(reader.m_entryCount, 7);
    EXPECT_EQ(ReadAll(unpacked / "FW.hdr"), contents[1].second);
}

// Anyone can grow the certificate table of a signed update by a package of their own (the
// table and its length are not covered by the signature) so that the file ends with the magic:
// the signature still verifies, and the vendor's package is the one every reader finds.
TEST_P(SignedPackTest, PackageGrownIntoTheSignatureIsNeverTheOneRead) {
    const std::string signed_ = PackAndSign(GetParam().pe32Plus);
    ASSERT_FALSE(HasFailure());
    const std::string unsigned_ = work / "update.exe";
    const std::string tamperedPath = work / "tampered.exe";
    ASSERT_TRUE(package::WriteRawFile(
        tamperedPath,
        package::SubstitutePackage(ReadAll(signed_), {{"4", ""},
                                                      {"FW.hdr", "$\x01someone else's firmware"},
                                                      {"DB.hdr", "$\x01someone else's database"},
                                                      {"KavoUSB.dll", "someone else's library"},
                                                      {"Language.ini", "[VOICEMAIN]\n15=Install\n"},
                                                      {"Logo.bmp", testing_support::TinyBitmap()},
                                                      {" Other 6.6", ""}})));

    // The attack is real: the signature still holds over the tampered file.
    const CommandResult verify =
        RunCommand("osslsigncode", {"verify", "-CAfile", work / "cert.pem", "-in", tamperedPath});
    ASSERT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    ASSERT_NE(verify.out.find("Signature verification: ok"), std::string::npos) << verify.out;
    const std::string tampered = ReadAll(tamperedPath);
    ASSERT_EQ(tampered.substr(tampered.size() - package::kPackageMagic.size()),
              package::kPackageMagic);

    const CommandResult listed = RunCommand(ORVANE_PACK, {"list", tamperedPath});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, RunCommand(ORVANE_PACK, {"list", unsigned_}).out);
    const CommandResult verified = RunCommand(ORVANE_PACK, {"verify", tamperedPath});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
    ScratchFolder extracted;
    const CommandResult extract =
        RunCommand(ORVANE_PACK, {"extract", tamperedPath, extracted.Path()});
    EXPECT_EQ(extract.exitCode, 0) << extract.err;
    ScratchFolder unpacked;
    CSelfExtractor reader(tamperedPath);
    EXPECT_EQ(reader.UnpackAll(unpacked.Path(), nullptr, nullptr), package::kResultSuccess);
    for (const auto& [name, content] : contents) {
        if (name == "stub.exe") continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadAll(extracted / name), content);
        EXPECT_EQ(ReadAll(unpacked / name), content);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SignedPackTest,
                         ::testing::Values(SignCase{"PE32", false}, SignCase{"PE32plus", true}),
                         [](const auto& p) { return std::string(p.param.what); });

}  // namespace
