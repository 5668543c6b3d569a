// The code-signature check of a downloaded installer: an installer package signed by a throwaway
// authority made for the case (openssl) with osslsigncode, checked against the machine's trusted
// roots of a fresh platform root.
#include "updates/digests.hpp"

#include "platform/code_signatures.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "temporary_folder.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace zemb {
namespace {

namespace fs = std::filesystem;

// Runs a tool of the machine with its arguments; true when it ended with 0.
bool run(const fs::path& program, std::vector<std::string> arguments) {
    platform::SpawnOptions options;
    options.program = program;
    options.arguments = std::move(arguments);
    auto child = platform::spawnProcess(options);
    if (!child.ok()) return false;
    const auto ended = child->waitForExit();
    return ended.ok() && ended->exitedNormally() && ended->exitCode == 0;
}

// An authority and a code-signing certificate it issued, in `folder`.
struct Authority {
    fs::path root;               // the authority's own certificate
    fs::path signer, signerKey;  // the code-signing certificate it issued, and its key
};
Authority makeAuthority(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    const fs::path ca = folder / "ca.pem", caKey = folder / "ca.key";
    EXPECT_TRUE(
        run("/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey.string(), "-out",
                                 ca.string(), "-days", "30", "-subj", "/CN=" + name + " Root", "-addext",
                                 "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"}));
    const fs::path leafKey = folder / "leaf.key", request = folder / "leaf.csr", leaf = folder / "leaf.pem";
    EXPECT_TRUE(run("/usr/bin/openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", leafKey.string(), "-out",
                                         request.string(), "-subj", "/CN=" + name + " Maker"}));
    const fs::path extensions = folder / "leaf.ext";
    std::ofstream(extensions) << "extendedKeyUsage=codeSigning\nkeyUsage=digitalSignature\n";
    EXPECT_TRUE(run("/usr/bin/openssl",
                    {"x509", "-req", "-in", request.string(), "-CA", ca.string(), "-CAkey", caKey.string(),
                     "-CAcreateserial", "-out", leaf.string(), "-days", "30", "-extfile", extensions.string()}));
    return {ca, leaf, leafKey};
}

class CodeSignature : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", (folder / "root").string()).ok());
        package = folder / "Zembroline-1.0.5.msi";
        ASSERT_TRUE(run("/usr/bin/msibuild", {package.string(), "-s", "Zembroline", "Zembroline", "1033",
                                              "{5B0C6C5E-1E21-4C5B-9D61-0C3F0B36B8A1}"}));
    }
    void TearDown() override { (void)platform::setEnvironmentVariable("ZEMB_PLATFORM_ROOT", std::nullopt); }

    fs::path sign(const Authority& by, const std::string& name) {
        const fs::path out = folder / name;
        EXPECT_TRUE(run("/usr/bin/osslsigncode", {"sign", "-certs", by.signer.string(), "-key", by.signerKey.string(),
                                                  "-in", package.string(), "-out", out.string()}));
        return out;
    }
    void trust(const Authority& authority) {
        fs::create_directories(folder / "root" / "security");
        fs::copy_file(authority.root, folder / "root" / "security" / "code-signing-roots.pem",
                      fs::copy_options::overwrite_existing);
    }

    test::TemporaryFolder folder{"code-signature"};
    fs::path package;
};

TEST_F(CodeSignature, OnlyAnUnalteredPackageSignedUnderATrustedRootIsTrusted) {
    const Authority maker = makeAuthority(folder / "maker", "Maker");
    const Authority stranger = makeAuthority(folder / "stranger", "Stranger");
    const fs::path signedByMaker = sign(maker, "maker.msi");
    const fs::path signedByStranger = sign(stranger, "stranger.msi");
    const fs::path altered = folder / "altered.msi";
    fs::copy_file(signedByMaker, altered);
    {
        std::fstream bytes(altered, std::ios::in | std::ios::out | std::ios::binary);
        bytes.seekp(1536);  // inside the package's streams, not the signature
        bytes.put('\x5a');
    }

    // The host's bundle knows neither throwaway authority.
    EXPECT_FALSE(hasTrustedCodeSignature(signedByMaker));

    trust(maker);
    EXPECT_EQ(platform::codeSigningRootsFile(), folder / "root" / "security" / "code-signing-roots.pem");
    EXPECT_TRUE(hasTrustedCodeSignature(signedByMaker));
    EXPECT_FALSE(hasTrustedCodeSignature(package)) << "not signed";
    EXPECT_FALSE(hasTrustedCodeSignature(signedByStranger)) << "another authority";
    EXPECT_FALSE(hasTrustedCodeSignature(altered)) << "changed after signing";
    EXPECT_FALSE(hasTrustedCodeSignature(folder / "missing.msi"));
    EXPECT_FALSE(hasTrustedCodeSignature(folder.path())) << "a folder";
}

}  // namespace
}  // namespace zemb
