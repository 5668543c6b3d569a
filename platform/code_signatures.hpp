#pragma once
// Code signatures of downloaded files (WinVerifyTrust's generic verify action). Here the file's
// Authenticode signature is checked with `osslsigncode verify` against the machine's trusted
// roots: `security/code-signing-roots.pem` under the platform root when present (the stand-in's
// own store, which tests fill with a throwaway authority), else the host's certificate bundle.
#include <chrono>
#include <filesystem>

namespace platform {

// The machine's trusted roots for code signatures.
std::filesystem::path codeSigningRootsFile();

// True when the file carries an Authenticode signature that verifies up to a trusted root. A
// missing, unsigned, altered or untrusted file, a missing verifier and a verifier that does not
// answer within `limit` (it may fetch revocation lists) all give false.
inline constexpr std::chrono::seconds kCodeSignatureAnswerLimit{60};
bool hasTrustedCodeSignature(const std::filesystem::path& file,
                             std::chrono::milliseconds limit = kCodeSignatureAnswerLimit);

}  // namespace platform
