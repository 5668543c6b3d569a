// Public text fetching and its disk cache, against the local nginx.
#include "local_https_site.hpp"
#include "graph_databases/graph_indexing.hpp"
#include "sources/source_identity.hpp"
#include "sources/text_fetch.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace zemb {
namespace {

using testing::LocalHttpsSite;

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class TextFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        site_ = LocalHttpsSite::shared(&whyNot_);
        if (site_ == nullptr) GTEST_SKIP() << whyNot_;
        cache_ = site_->scratchFolder().parent_path() /
                 ("cache-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(cache_);
        setSourceFetchCacheDirectory(cache_);
    }
    void TearDown() override { setSourceFetchCacheDirectory({}); }

    TextFetchResult get(const std::string& path, const std::string& referer = {}) {
        TextFetchRequest request;
        request.url = site_->url(path);
        request.referer = referer;
        request.caFile = site_->caFile();
        return fetchPublicTextRequest(request);
    }
    TextFetchResult post(const std::string& path, const std::string& form) {
        TextFetchRequest request;
        request.url = site_->url(path);
        request.formBody = form;
        request.caFile = site_->caFile();
        return fetchPublicTextRequest(request);
    }
    std::filesystem::path cacheFile(const std::string& path, const char* extension) const {
        return cache_ / (fnv1a64Hex(site_->url(path)) + extension);
    }

    LocalHttpsSite* site_ = nullptr;
    std::string whyNot_;
    std::filesystem::path cache_;
};

TEST_F(TextFetchTest, UnchangedTextIsRevalidatedByETagAndAChangedOneDownloadedAgain) {
    testing::writeText(site_->scratchFolder() / "etag.txt", "first version\n");
    const TextFetchResult first = get("/scratch/etag.txt");
    ASSERT_EQ(first.error, "");
    EXPECT_EQ(first.httpStatus, 200);
    EXPECT_FALSE(first.fromCache);
    const std::string metadata = readAll(cacheFile("/scratch/etag.txt", ".json"));
    EXPECT_EQ(metadata.rfind("{\"etag\":\"", 0), 0u) << metadata;
    EXPECT_NE(metadata.find("\",\"url\":\"" + site_->url("/scratch/etag.txt") + "\"}"), std::string::npos);

    const TextFetchResult second = get("/scratch/etag.txt", "https://other.example/page");
    EXPECT_EQ(second.error, "");
    EXPECT_EQ(second.httpStatus, 304);
    EXPECT_TRUE(second.fromCache);
    EXPECT_EQ(second.text, "first version\n");

    testing::writeText(site_->scratchFolder() / "etag.txt", "second, longer version\n");
    const TextFetchResult third = get("/scratch/etag.txt");
    EXPECT_EQ(third.httpStatus, 200);
    EXPECT_FALSE(third.fromCache);
    EXPECT_EQ(third.text, "second, longer version\n");
    EXPECT_EQ(readAll(cacheFile("/scratch/etag.txt", ".body")), "second, longer version\n");
}

TEST_F(TextFetchTest, LastModifiedAloneRevalidates) {
    testing::writeText(site_->scratchFolder() / "dated.txt", "dated\n");
    ASSERT_EQ(get("/scratch-lm/dated.txt").httpStatus, 200);
    EXPECT_NE(readAll(cacheFile("/scratch-lm/dated.txt", ".json")).find("\"etag\":\"\",\"lastModified\":\""),
              std::string::npos);
    const TextFetchResult again = get("/scratch-lm/dated.txt");
    EXPECT_EQ(again.httpStatus, 304);
    EXPECT_TRUE(again.fromCache);
    EXPECT_EQ(again.text, "dated\n");
}

TEST_F(TextFetchTest, DamagedOrForeignMetadataIsIgnoredAndReplaced) {
    testing::writeText(site_->scratchFolder() / "damaged.txt", "served\n");
    for (const std::string& damage : {std::string("{\"etag\":\"x\",\"url"), std::string("\x00\xff garbage", 10),
                                      std::string("{\"etag\":\"\\\"a\\\"\",\"url\":\"https://elsewhere.example/\"}")}) {
        testing::writeText(cacheFile("/scratch/damaged.txt", ".json"), damage);
        testing::writeText(cacheFile("/scratch/damaged.txt", ".body"), "stale\n");
        const TextFetchResult result = get("/scratch/damaged.txt");
        EXPECT_EQ(result.httpStatus, 200);
        EXPECT_FALSE(result.fromCache);
        EXPECT_EQ(result.text, "served\n");
        EXPECT_EQ(readAll(cacheFile("/scratch/damaged.txt", ".body")), "served\n");
    }
}

TEST_F(TextFetchTest, StoringPastSixtyFourMiBPrunesOldestFirstToFortyEight) {
    std::filesystem::create_directories(cache_);
    const auto now = std::filesystem::file_time_type::clock::now();
    constexpr int kFiles = 70;
    for (int i = 0; i < kFiles; ++i) {
        const auto path = cache_ / ("old-" + std::to_string(i) + ".body");
        std::ofstream(path).put('x');
        std::filesystem::resize_file(path, 1024 * 1024);
        std::filesystem::last_write_time(path, now - std::chrono::hours(kFiles - i));
    }
    TextFetchRequest request;
    request.url = "https://example.org/new.txt";
    TextFetchResult result;
    result.text = "new";
    storeTextCacheEntry(cache_, request, "\"tag\"", "", result);

    std::uintmax_t total = 0;
    for (const auto& item : std::filesystem::directory_iterator(cache_)) total += item.file_size();
    EXPECT_LE(total, 48u * 1024 * 1024);
    EXPECT_GT(total, 47u * 1024 * 1024);
    EXPECT_FALSE(std::filesystem::exists(cache_ / "old-0.body"));
    // 70 MiB plus the new entry's few bytes: 23 of the oldest go to get under 48 MiB.
    EXPECT_FALSE(std::filesystem::exists(cache_ / "old-22.body"));
    EXPECT_TRUE(std::filesystem::exists(cache_ / "old-23.body"));
    EXPECT_TRUE(std::filesystem::exists(cache_ / (fnv1a64Hex(request.url) + ".body")));
}

TEST_F(TextFetchTest, RefusalsAndErrorsReadAsSentences) {
    TextFetchRequest plain;
    plain.url = "http://127.0.0.1/x";
    EXPECT_EQ(fetchPublicTextRequest(plain).error, "A public HTTPS source URL is required");
    TextFetchRequest badReferer;
    badReferer.url = site_->url("/scratch/x");
    badReferer.referer = "http://a.example/";
    EXPECT_EQ(fetchPublicTextRequest(badReferer).error, "A public HTTPS source URL is required");
    EXPECT_EQ(post("/echo/target", std::string(65'537, 'a')).error, "Source request exceeds 64 KiB");
    EXPECT_EQ(post("/echo/target", std::string(65'536, 'a')).text, "POST /echo/target");

    const TextFetchResult missing = get("/scratch/missing.txt");
    EXPECT_EQ(missing.error, "HTTP 404 from " + site_->url("/scratch/missing.txt"));
    EXPECT_EQ(missing.httpStatus, 404);
    EXPECT_TRUE(missing.text.empty());
}

TEST_F(TextFetchTest, NoConnectionFailsTheRequestAndTheLoaderInspection) {
    // Nothing listens on port 1 of this machine: the connection is refused at once.
    const TextFetchResult refused = fetchPublicText("https://127.0.0.1:1/index.html");
    EXPECT_EQ(refused.error, "HTTPS request failed for https://127.0.0.1:1/index.html");
    const SourceCatalog catalog = indexGraphDatabase("https://127.0.0.1:1/", fetchPublicTextRequest);
    EXPECT_EQ(catalog.error, "Cannot inspect source graph loader: HTTPS request failed for https://127.0.0.1:1/");
}

TEST_F(TextFetchTest, RefererGivesOriginAndFormPostsNeverUseTheCache) {
    EXPECT_NE(get("/echo/headers", "https://a.example/path/page")
                  .text.find(
                      "ua=Zembroline source calibration|referer=https://a.example/path/page|origin=https://a.example|"),
              std::string::npos);
    EXPECT_NE(get("/echo/headers", "https://a.example").text.find("origin=https://a.example|"), std::string::npos);

    testing::writeText(site_->scratchFolder() / "form.txt", "form\n");
    ASSERT_EQ(get("/scratch/form.txt").httpStatus, 200);  // a cache entry exists now
    const TextFetchResult form = post("/echo/headers", "a=1");
    EXPECT_NE(form.text.find("inm=|ims=|type=application/x-www-form-urlencoded"), std::string::npos) << form.text;
    EXPECT_FALSE(std::filesystem::exists(cacheFile("/echo/headers", ".json")));
}

TEST(CancellableTextFetcher, CancelledWhileTheWrappedFetchRunsRaisesEvenOnSuccess) {
    auto cancellation = std::make_shared<FetchCancellation>();
    std::vector<std::string> heard;
    FetchCancellation* seen = nullptr;
    TextFetcher inner = [&](const TextFetchRequest& request) {
        seen = request.cancellation;
        cancellation->cancel();
        TextFetchResult ok;
        ok.text = "fine";
        return ok;
    };
    TextFetcher outer =
        cancellableTextFetcher(cancellation, inner, [&](const std::string& url) { heard.push_back(url); });
    TextFetchRequest request;
    request.url = "https://example.org/a";
    EXPECT_THROW(
        {
            try {
                outer(request);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Source acquisition cancelled");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(seen, cancellation.get());
    EXPECT_EQ(heard, std::vector<std::string>{"https://example.org/a"});
    EXPECT_THROW(outer(request), std::runtime_error);  // stays cancelled, inner not called again
    EXPECT_EQ(heard.size(), 1u);

    bool stop = false;
    TextFetcher tested = cancellableTextFetcher([&] { return stop; }, inner);
    stop = true;
    EXPECT_THROW(tested(request), std::runtime_error);
    EXPECT_THROW(TextFetcher{}(request), std::bad_function_call);
}

}  // namespace
}  // namespace zemb
