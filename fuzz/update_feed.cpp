// The update service's downloads: the signed release feed, the signed content indexes and the
// state file beside them. Nothing here may throw for bad input; an accepted release is always a
// well-formed one for this product, platform and channel.
#include "signing.hpp"
#include "updates/index_contract.hpp"
#include "updates/signed_envelope.hpp"
#include "updates/update_feed.hpp"

#include <cstdint>
#include <cstdlib>

using namespace zemb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::signedOrAsIs(data, size);
    for (const bool development : {false, true}) {
        const SignedEnvelopeResult envelope = parseSignedEnvelope(text, fuzz::fuzzTrustedKeys(), development);
        if (envelope.code != kFeedAccepted && envelope.message.empty()) std::abort();

        FeedExpectations expect;
        expect.currentVersion = ReleaseVersion{1, 0, 4};
        expect.now = 17'960'832'000'000'000;  // 2026-12-01
        expect.allowDevelopmentKeys = development;
        expect.requireSignedInstaller = development;
        const FeedVerdict verdict = checkUpdateFeed(text, fuzz::fuzzTrustedKeys(), expect);
        if (verdict.code == kFeedAccepted && verdict.release.product != expect.product) std::abort();
    }

    IndexContract contract;
    contract.url = "https://maker.example/content/index.json";
    contract.maxBytes = 1 << 20;
    contract.kind = "zembroline-content-index";
    contract.trustedKeys = fuzz::fuzzTrustedKeys();
    contract.statePath = fuzz::scratchFolder() / "content-state.json";
    const OriginFetch fetch = [&](const std::string&, std::uint64_t maxBytes, const std::optional<std::filesystem::path>&,
                                  std::string& body, const std::function<void(std::uint64_t)>&, FetchCancellation&,
                                  std::string& error) {
        if (text.size() > maxBytes) {
            error = "The response is too large.";
            return false;
        }
        body = text;
        return true;
    };
    FetchCancellation cancellation;
    (void)checkIndexContract(contract, fetch, cancellation);

    // The state files, as another program may have left them.
    fuzz::writeScratchFile("state.json", fuzz::asText(data, size));
    (void)readUpdateHighWater(fuzz::scratchFolder(), "stable");
    (void)readContentHighWater(fuzz::scratchFolder() / "state.json");
    (void)parseReleaseVersion(fuzz::asText(data, size).substr(0, 64));
    (void)parseFeedTimestamp(fuzz::asText(data, size).substr(0, 40));
    return 0;
}
