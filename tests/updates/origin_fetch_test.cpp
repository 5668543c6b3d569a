#include "updates/origin_fetch.hpp"

#include "local_https_site.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace zemb {
namespace {

struct FetchRun {
    bool ok = false;
    std::string body;
    std::string error;
    std::uint64_t lastProgress = 0;
};

FetchRun run(const OriginFetch& fetch, const std::string& url, std::uint64_t maxBytes,
             const std::optional<std::filesystem::path>& destination = std::nullopt,
             FetchCancellation* cancellation = nullptr) {
    FetchRun r;
    FetchCancellation own;
    r.ok = fetch(url, maxBytes, destination, r.body, [&](std::uint64_t n) { r.lastProgress = n; },
                 cancellation ? *cancellation : own, r.error);
    return r;
}

TEST(OriginFetch, LocalFolderOrigin) {
    test::TemporaryFolder folder("local-origin");
    const std::string origin = folder.path().string();
    testing::writeText(folder.path() / "updates" / "exact.bin", std::string(10, 'x'));
    const OriginFetch fetch = makeOriginFetch(origin);

    FetchRun r = run(fetch, origin + "/updates/exact.bin", 10);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, std::string(10, 'x'));
    EXPECT_EQ(r.lastProgress, 10u);

    r = run(fetch, origin + "/updates/exact.bin", 9);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "The download is larger than the feed says");

    r = run(fetch, origin + "/updates/missing.json", 10);
    EXPECT_EQ(r.error, "Not found: " + origin + "/updates/missing.json");

    const auto target = folder.path() / "copy.bin";
    r = run(fetch, origin + "/updates/exact.bin", 10, target);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(std::filesystem::file_size(target), 10u);

    r = run(fetch, origin + "/updates/exact.bin", 10, folder.path() / "no" / "such" / "folder.bin");
    EXPECT_EQ(r.error, "Cannot write the download");

    FetchCancellation cancelled;
    cancelled.cancel();
    r = run(fetch, origin + "/updates/exact.bin", 10, std::nullopt, &cancelled);
    EXPECT_EQ(r.error, "Cancelled");
}

TEST(OriginFetch, MirrorAddresses) {
    EXPECT_EQ(mirrorUrlFor("https://zembroline.app/updates/a.json"),
              "https://mirror.zembroline.app/downloads/updates/a.json");
    EXPECT_FALSE(mirrorUrlFor("https://zembroline.app"));
    EXPECT_FALSE(mirrorUrlFor("https://zembroline.app.evil/a"));
    EXPECT_FALSE(mirrorUrlFor("https://127.0.0.1:4443/updates/a.json"));
    net::HttpsResponse response;
    for (const auto& [outcome, status, retry] : std::vector<std::tuple<int, unsigned, bool>>{
             {3, 0, true}, {4, 0, true}, {6, 0, true}, {7, 0, true}, {5, 500, true}, {5, 503, true},
             {5, 404, false}, {0, 200, false}, {8, 0, false}, {10, 0, false}, {1, 0, false}}) {
        response.outcome = outcome;
        response.httpStatus = status;
        EXPECT_EQ(isRetryableResponse(response), retry) << outcome << " " << status;
    }
}

// The maker's origin and its mirror, played by paths of the local site: `makerPrefix` and
// `mirrorPrefix` name where each one's documents are served.
struct PlayedOrigins {
    const testing::LocalHttpsSite& site;
    std::string makerPrefix;
    std::string mirrorPrefix;
    std::vector<std::string> asked;

    HttpsRequestSender sender() {
        return [this](const net::HttpsRequest& request) {
            asked.push_back(request.url);
            net::HttpsRequest local = request;
            local.caFile = site.caFile();
            const std::string maker = std::string(kMakerDownloadOrigin);
            const std::string mirror = std::string(kMakerMirrorOrigin) + "/downloads";
            if (request.url.rfind(maker, 0) == 0) local.url = site.url(makerPrefix + request.url.substr(maker.size()));
            if (request.url.rfind(mirror, 0) == 0)
                local.url = site.url(mirrorPrefix + request.url.substr(mirror.size()));
            return net::sendHttpsRequest(local);
        };
    }
};

TEST(OriginFetch, HttpsWithOneRetryAtTheMirror) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    testing::writeText(site->scratchFolder() / "origin-fetch" / "feed.json", "{\"feed\":1}");
    const std::string maker = kMakerDownloadOrigin;

    // The maker's origin fails on the server side; the mirror answers and is asked first next time.
    PlayedOrigins played{*site, "/status/500", "/scratch", {}};
    OriginFetch fetch = makeOriginFetch(maker, played.sender());
    FetchRun r = run(fetch, maker + "/origin-fetch/feed.json", 1000);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "{\"feed\":1}");
    ASSERT_EQ(played.asked.size(), 2u);
    EXPECT_EQ(played.asked[1], std::string(kMakerMirrorOrigin) + "/downloads/origin-fetch/feed.json");
    const OriginFetch copy = fetch;  // copies share where to start
    r = run(copy, maker + "/origin-fetch/feed.json", 1000);
    EXPECT_TRUE(r.ok);
    ASSERT_EQ(played.asked.size(), 3u);
    EXPECT_EQ(played.asked[2].rfind(kMakerMirrorOrigin, 0), 0u);

    // Both fail: the second answer stands. A 404 is final and not retried.
    PlayedOrigins failing{*site, "/status/500", "/status/500", {}};
    r = run(makeOriginFetch(maker, failing.sender()), maker + "/origin-fetch/feed.json", 1000);
    EXPECT_EQ(r.error, "HTTP 500");
    EXPECT_EQ(failing.asked.size(), 2u);
    PlayedOrigins missing{*site, "/scratch", "/scratch", {}};
    r = run(makeOriginFetch(maker, missing.sender()), maker + "/origin-fetch/none.json", 1000);
    EXPECT_EQ(r.error, "HTTP 404");
    EXPECT_EQ(missing.asked.size(), 1u);

    // An overridden origin never goes to the mirror.
    const std::string local = site->url("");
    const OriginFetch direct = makeOriginFetch(local, site->caFile());
    EXPECT_EQ(run(direct, local + "/status/500/x", 1000).error, "HTTP 500");
    EXPECT_EQ(run(direct, local + "/status/204/x", 1000).error, "Unexpected HTTP 204");
    EXPECT_EQ(run(direct, local + "/scratch/origin-fetch/feed.json", 3).error,
              "The download is larger than the feed says");
    // A redirect to another host is followed, as a redirect of any https address is (nothing
    // answers there).
    EXPECT_EQ(run(direct, local + "/redirect/to-other-origin", 1000).error, "Cannot reach the update server");

    // With the maker's origin, an address on another host (a package the signed feed names) is
    // asked as given, and never at the mirror.
    PlayedOrigins elsewhere{*site, "/scratch", "/scratch", {}};
    r = run(makeOriginFetch(maker, elsewhere.sender()), site->url("/scratch/origin-fetch/feed.json"), 1000);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "{\"feed\":1}");
    EXPECT_EQ(elsewhere.asked, std::vector<std::string>{site->url("/scratch/origin-fetch/feed.json")});
    FetchCancellation cancelled;
    cancelled.cancel();
    EXPECT_EQ(run(direct, local + "/scratch/origin-fetch/feed.json", 1000, std::nullopt, &cancelled).error,
              "Cancelled");
}

}  // namespace
}  // namespace zemb
