// The HTTPS client against a real nginx and a faulty relay on the loopback interface.
#include "fault_proxy.hpp"
#include "loaded_libraries.hpp"
#include "local_https_site.hpp"
#include "net/https_request.hpp"
#include "platform/https/curl_library.hpp"
#include "platform/https/https.hpp"
#include "temporary_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include <sys/wait.h>

namespace zemb {
namespace {

using net::HttpsOutcome;
using testing::FaultProxy;
using testing::LocalHttpsSite;

// The size is shared by the scratch file and the two limit rows of the case table, which ask for
// exactly this many bytes and for one fewer.
constexpr std::size_t kRepetitiveBytes = 2 * 1024 * 1024;

// Text that gzip shrinks only about by half, so a relay's byte count falls well inside the body.
std::string noisyText(std::size_t size) {
    std::string text(size, '0');
    // A fixed start gives the same text in each run.
    std::uint32_t state = 12345;
    for (char& c : text) {
        state = state * 1664525u + 1013904223u;
        // The digit comes from bits 24 to 27. The lowest four bits of such a generator repeat
        // after at most 16 steps, and gzip would shrink that pattern to almost nothing.
        c = "0123456789abcdef"[(state >> 24) & 15];
    }
    return text;
}

// The files are written once per process, whichever test comes first. The flag is not tied to the
// site passed in, so this relies on the tests sharing one scratch folder.
void prepareScratch(LocalHttpsSite& site) {
    static bool done = false;
    if (done) return;
    testing::writeText(site.scratchFolder() / "small.txt", "hello from the test site\n");
    testing::writeText(site.scratchFolder() / "repetitive.txt", std::string(kRepetitiveBytes, 'a'));
    testing::writeText(site.scratchFolder() / "noisy.txt", noisyText(4 * 1024 * 1024));
    // Set last, so that an exception during a write leaves the files to be written again by the
    // next test.
    done = true;
}

// Builds a request from an address and lets the caller change single fields. Without a tweak the
// function object is empty and is not called.
net::HttpsRequest request(std::string url, const std::function<void(net::HttpsRequest&)>& tweak = {}) {
    net::HttpsRequest r;
    r.url = std::move(url);
    if (tweak) tweak(r);
    return r;
}

struct Exchange {
    net::HttpsResponse response;
    // Filled only by the collector that fetch installs. It stays empty when a test brings its own
    // onData.
    std::string body;
};

// Fills in only what the caller left out: the authority of the test site and a collector for the
// body. A row can therefore set its own caFile or callback and have it kept. The request is taken
// by value, so the caller's copy does not change.
Exchange fetch(net::HttpsRequest request, const LocalHttpsSite& site) {
    Exchange result;
    if (request.caFile.empty()) request.caFile = site.caFile();
    if (!request.onData) {
        // The callback refers to the local result, which is still alive because the request has
        // ended by the time this function returns. Returning true asks for more data.
        request.onData = [&result](const char* data, std::size_t size) {
            result.body.append(data, size);
            return true;
        };
    }
    result.response = net::sendHttpsRequest(request);
    return result;
}

TEST(HttpsUrlRule, AcceptsOnlyLowerCaseHttpsWithoutCredentialsOrLineBreaks) {
    // The rule looks at the form of the text only, so an address without a host passes here.
    // Sending it still ends as InvalidUrl, as the "no host" row of the case table shows.
    EXPECT_TRUE(net::isAllowedHttpsUrl("https://"));
    EXPECT_TRUE(net::isAllowedHttpsUrl("https://example.org/a?b#c"));
    // The scheme is compared exactly, so capitals are refused. An "@" would bring in credentials,
    // and a line break could end an HTTP request line early.
    for (const char* url : {"", "https:/", "HTTPS://example.org/", "http://example.org/", "https://user@example.org/",
                            "https://example.org/\r", "https://example.org/\nx", "ftp://example.org/"}) {
        EXPECT_FALSE(net::isAllowedHttpsUrl(url)) << url;
    }
}

// One row per outcome code the exchange can end with here. Outcome 3 (no session) needs a
// library that fails to initialise and is not reproduced.
// libcurl and the libraries it needs are not loaded with the program: the first exchange opens it.
TEST(HttpsLibrary, IsOpenedByTheFirstExchangeNotAtStart) {
    const std::string atStart = test::librariesLoadedAtStart();
    // Finding the C library first proves that the list was really read. With an empty list the
    // check for libcurl would pass without meaning anything.
    ASSERT_NE(atStart.find("libc.so"), std::string::npos) << atStart;
    EXPECT_EQ(atStart.find("libcurl"), std::string::npos) << "libcurl is loaded with the program";

    ZEMB_REQUIRE_LOCAL_SITE(site);
    prepareScratch(*site);
    const Exchange e = fetch(request(site->url("/scratch/small.txt")), *site);
    EXPECT_EQ(static_cast<HttpsOutcome>(e.response.outcome), HttpsOutcome::Ok);
    EXPECT_EQ(e.body, "hello from the test site\n");
    // The exchange succeeded, so by now the library must be mapped. Together with the check at
    // start this places its loading in between.
    EXPECT_NE(test::mappedFiles().find("libcurl"), std::string::npos);
}

// A library that cannot be opened, or that lacks a function the client calls, is refused with a
// reason naming the file and what is missing.
TEST(HttpsLibrary, ALibraryThatCannotServeIsRefusedWithTheReason) {
    struct Row {
        const char* file;
        bool opens;
        const char* reason;  // a part of the reason when it does not
    };
    // The rows fail at different steps: the first file cannot be opened, while the second opens
    // but lacks the first function looked up. The reason has to tell these apart.
    const Row rows[] = {
        {"libzemb-no-such-curl.so.4", false, "libzemb-no-such-curl.so.4"},
        {"libc.so.6", false, "libc.so.6 has no curl_global_init"},
        {"libcurl.so.4", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        // The old text shows that a successful load clears the reason, and that a failed one
        // replaces it.
        std::string why = "left from before";
        const auto library = platform::loadCurlLibrary(row.file, why);
        EXPECT_EQ(library != nullptr, row.opens);
        if (row.opens) {
            EXPECT_TRUE(why.empty()) << why;
        } else {
            EXPECT_NE(why.find("HTTPS is unavailable: "), std::string::npos) << why;
            EXPECT_NE(why.find(row.reason), std::string::npos) << why;
        }
    }
    // The refusals above concern only the files named there. The library that the client itself
    // uses is still available, with no reason recorded against it.
    EXPECT_NE(platform::curlLibrary(), nullptr);
    EXPECT_TRUE(platform::httpsUnavailableReason().empty());
}

// Without a usable libcurl a request ends as "no session", not as a bad address: callers then say
// HTTPS cannot start and try their fallbacks. Run in a child of this program whose loader finds,
// first on its search path, a "libcurl.so.4" that is the C library.
TEST(HttpsLibrary, WithoutAUsableLibraryARequestEndsAsNoSession) {
    // The same test body runs in two processes, and the variable marks the child. The child takes
    // this branch and exits, so it never starts a child of its own.
    if (std::getenv("ZEMB_HTTPS_UNUSABLE_CHILD") != nullptr) {
        const auto response = net::sendHttpsRequest(request("https://127.0.0.1:1/index.html"));
        // Leaves at once, without the test framework's own exit code. Zero means both conditions
        // held. Otherwise the code is 10 plus the outcome, so even outcome 0 cannot pass for
        // success.
        std::_Exit(response.outcome == static_cast<std::int32_t>(HttpsOutcome::NoSession) &&
                           !platform::httpsUnavailableReason().empty()
                       ? 0
                       : 10 + response.outcome);
    }
    const std::string maps = test::mappedFiles();
    // The path of the C library is cut out of the list of mapped files: it starts after the last
    // blank before the match and ends after the 10 characters of "/libc.so.6".
    const auto at = maps.find("/libc.so.6");
    ASSERT_NE(at, std::string::npos);
    const auto from = maps.rfind(' ', at) + 1;
    const std::filesystem::path libc = maps.substr(from, at + 10 - from);
    test::TemporaryFolder folder("https");
    // The link has the name the client opens, but the file behind it has no curl functions, so
    // loading gets as far as the missing function.
    std::filesystem::create_symlink(libc, folder.path() / "libcurl.so.4");
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    // The loader reads LD_LIBRARY_PATH when a program starts, so changing it within this process
    // would come too late. The filter limits the child to this one test.
    const std::string command = "ZEMB_HTTPS_UNUSABLE_CHILD=1 LD_LIBRARY_PATH='" + folder.path().string() + "' '" +
                                program + "' --gtest_filter=HttpsLibrary.WithoutAUsableLibraryARequestEndsAsNoSession" +
                                " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // The exit code means something only if the child ended normally and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's outcome was " << WEXITSTATUS(status) - 10;
}

TEST(HttpsRequestOutcomes, CaseTableAgainstTheLocalServers) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    prepareScratch(*site);

    struct Row {
        const char* name;
        // Rows hold functions rather than results, so each request is sent when its turn comes in
        // the loop below. Later rows can therefore use what earlier ones stored.
        std::function<Exchange()> run;
        HttpsOutcome outcome;
        // The status is 0 where no HTTP answer arrived. An outcome after the headers, such as a
        // size limit, keeps the status that was received.
        std::uint32_t status;
        std::function<void(const Exchange&)> check;
    };
    const std::string small = "hello from the test site\n";
    // The first row stores the validators here and the 304 row sends the etag back, so those two
    // rows must stay in this order.
    std::string etag;
    std::string lastModified;
    const Row rows[] = {
        {"200 read to its end with validators", [&] { return fetch(request(site->url("/scratch/small.txt")), *site); },
         HttpsOutcome::Ok, 200,
         [&](const Exchange& e) {
             EXPECT_EQ(e.body, small);
             EXPECT_EQ(e.response.bytesReceived, small.size());
             EXPECT_FALSE(e.response.etag.empty());
             EXPECT_FALSE(e.response.lastModified.empty());
             etag = e.response.etag;
             lastModified = e.response.lastModified;
         }},
        {"304 without a body or validators",
         [&] {
             // The address is the same as in the first row, and the stored etag is read only when
             // this function runs. The header text needs its own line end. A 304 counts as Ok, not
             // as an HTTP error.
             return fetch(request(site->url("/scratch/small.txt"),
                                  [&](net::HttpsRequest& r) { r.headers = "If-None-Match: " + etag + "\r\n"; }),
                          *site);
         },
         HttpsOutcome::Ok, 304,
         [](const Exchange& e) {
             EXPECT_TRUE(e.body.empty());
             EXPECT_TRUE(e.response.etag.empty());
             EXPECT_EQ(e.response.bytesReceived, 0u);
         }},
        {"https redirect followed", [&] { return fetch(request(site->url("/redirect/to-https")), *site); },
         HttpsOutcome::Ok, 200, [&](const Exchange& e) { EXPECT_EQ(e.body, small); }},
        {"fragment and query kept in the request target",
         [&] { return fetch(request(site->url("/echo/target?a=1#part")), *site); }, HttpsOutcome::Ok, 200,
         [](const Exchange& e) { EXPECT_EQ(e.body, "GET /echo/target?a=1#part"); }},
        {"non-empty body makes a POST",
         [&] {
             // No method is named anywhere: the client derives it from the body, and an empty one
             // means GET.
             return fetch(request(site->url("/echo/target"), [&](net::HttpsRequest& r) { r.body = "x=1"; }), *site);
         },
         HttpsOutcome::Ok, 200, [](const Exchange& e) { EXPECT_EQ(e.body, "POST /echo/target"); }},
        {"user agent and extra headers sent",
         [&] {
             return fetch(request(site->url("/echo/headers"),
                                  [&](net::HttpsRequest& r) {
                                      r.headers = "Referer: https://a.example/x\r\n";
                                      r.userAgent = "Agent under test";
                                  }),
                          *site);
         },
         HttpsOutcome::Ok, 200,
         [](const Exchange& e) {
             EXPECT_NE(e.body.find("ua=Agent under test|referer=https://a.example/x|"), std::string::npos) << e.body;
         }},
        {"http scheme refused",
         [&] { return fetch(request("http://127.0.0.1/"), *site); },
         HttpsOutcome::InvalidUrl,
         0,
         {}},
        {"no host", [&] { return fetch(request("https://"), *site); }, HttpsOutcome::InvalidUrl, 0, {}},
        {"invalid UTF-8",
         [&] { return fetch(request(site->url("/\xff")), *site); },
         HttpsOutcome::InvalidUrlEncoding,
         0,
         {}},
        {"nothing listening",
         [&] {
             // The port was free a moment ago, so the connection is refused, which ends as
             // RequestFailed with no status.
             return fetch(request("https://127.0.0.1:" + std::to_string(testing::freeLoopbackPort()) + "/"), *site);
         },
         HttpsOutcome::RequestFailed,
         0,
         {}},
        {"untrusted certificate (system authorities only)",
         [&] {
             // Because caFile is already set, fetch does not put in the authority of the test
             // site. The server is the one that answered above, so the certificate is what fails.
             return fetch(request(site->url("/scratch/small.txt"),
                                  [&](net::HttpsRequest& r) { r.caFile = "/etc/ssl/certs/ca-certificates.crt"; }),
                          *site);
         },
         HttpsOutcome::RequestFailed,
         0,
         {}},
        {"404", [&] { return fetch(request(site->url("/scratch/missing.txt")), *site); }, HttpsOutcome::HttpError, 404,
         [](const Exchange& e) { EXPECT_TRUE(e.body.empty()); }},
        {"redirect from https to http stays final",
         [&] { return fetch(request(site->url("/redirect/to-http")), *site); }, HttpsOutcome::HttpError, 302,
         [](const Exchange& e) { EXPECT_TRUE(e.body.empty()); }},
        {"decompressed body of exactly the limit",
         [&] {
             // The limit is inclusive: 2097152 bytes against a limit of 2097152 is still Ok.
             return fetch(request(site->url("/scratch/repetitive.txt"),
                                  [&](net::HttpsRequest& r) { r.maxBytes = kRepetitiveBytes; }),
                          *site);
         },
         HttpsOutcome::Ok, 200, [](const Exchange& e) { EXPECT_EQ(e.response.bytesReceived, kRepetitiveBytes); }},
        {"decompressed bytes count against the limit",
         [&] {
             // One byte less, 2097151, ends the request. The transferred gzip data is far smaller
             // than that, so only a count of decompressed bytes can reach the limit.
             return fetch(request(site->url("/scratch/repetitive.txt"),
                                  [&](net::HttpsRequest& r) { r.maxBytes = kRepetitiveBytes - 1; }),
                          *site);
         },
         HttpsOutcome::SizeLimit, 200,
         [](const Exchange& e) {
             EXPECT_LT(e.response.bytesReceived, kRepetitiveBytes);
             // The count covers exactly the bytes handed to the callback, and what goes over the
             // limit is not delivered.
             EXPECT_EQ(e.body.size(), e.response.bytesReceived);
         }},
        {"callback stops the request",
         [&] {
             // The callback refuses the first piece it is given. That piece is still counted, so
             // the number of bytes received is above zero although nothing was kept.
             return fetch(
                 request(site->url("/scratch/noisy.txt"),
                         [&](net::HttpsRequest& r) { r.onData = [](const char*, std::size_t) { return false; }; }),
                 *site);
         },
         HttpsOutcome::Refused, 200, [](const Exchange& e) { EXPECT_GT(e.response.bytesReceived, 0u); }},
        {"cancelled before the start",
         [&] {
             // The request holds a plain pointer, so the object must outlive the call. It is
             // cancelled before the request is sent, hence the status of 0.
             static FetchCancellation cancelled;
             cancelled.cancel();
             return fetch(
                 request(site->url("/scratch/small.txt"), [&](net::HttpsRequest& r) { r.cancellation = &cancelled; }),
                 *site);
         },
         HttpsOutcome::Cancelled,
         0,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Exchange e = row.run();
        EXPECT_EQ(e.response.outcome, static_cast<std::int32_t>(row.outcome));
        EXPECT_EQ(e.response.httpStatus, row.status);
        // Rows without further conditions carry an empty function, which must not be called.
        if (row.check) row.check(e);
    }
}

TEST(HttpsRequestOutcomes, ResetInTheMiddleOfTheBodyIsAReadFailure) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    prepareScratch(*site);
    // The noisy file is 4 MiB and about half of that compressed, so a cut after 256 KiB falls
    // after the headers and well before the end of the body.
    FaultProxy proxy(site->port(), FaultProxy::Fault::ResetAfter, 256 * 1024);
    const Exchange e = fetch(request(proxy.url("/scratch/noisy.txt")), *site);
    EXPECT_EQ(e.response.outcome, static_cast<std::int32_t>(HttpsOutcome::ReadFailed));
    // The status arrived before the connection broke and is kept, so a caller has to look at the
    // outcome and not at the status alone.
    EXPECT_EQ(e.response.httpStatus, 200u);
    EXPECT_GT(e.response.bytesReceived, 0u);
}

TEST(HttpsRequestOutcomes, StalledBodyEndsAtTheCallersDeadline) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    prepareScratch(*site);
    // The relay stops passing data but does not report an error, so nothing except the deadline of
    // one second can end this request.
    FaultProxy proxy(site->port(), FaultProxy::Fault::StallAfter, 256 * 1024);
    const Exchange e =
        fetch(request(proxy.url("/scratch/noisy.txt"), [&](net::HttpsRequest& r) { r.timeoutSeconds = 1; }), *site);
    EXPECT_EQ(e.response.outcome, static_cast<std::int32_t>(HttpsOutcome::TimeLimit));
    EXPECT_EQ(e.response.httpStatus, 200u);
}

TEST(HttpsRequestOutcomes, CancellingAStalledRequestFromAnotherThreadReturnsAtOnce) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    prepareScratch(*site);
    FaultProxy proxy(site->port(), FaultProxy::Fault::StallAfter, 256 * 1024);
    // The request gets only the plain pointer. The test keeps the owner until the result has been
    // collected, so the pointer stays valid in the other thread.
    auto cancellation = std::make_shared<FetchCancellation>();
    auto running = std::async(std::launch::async, [&] {
        const Exchange e = fetch(request(proxy.url("/scratch/noisy.txt"),
                                         [&](net::HttpsRequest& r) { r.cancellation = cancellation.get(); }),
                                 *site);
        // The time is taken in the worker as soon as the request returns, so a delay in waking the
        // main thread does not count.
        return std::make_pair(e, std::chrono::steady_clock::now());
    });
    // Waiting for the stall makes sure that the cancellation meets a request in progress, not one
    // that has yet to begin.
    ASSERT_TRUE(proxy.waitForFault());
    // Taken before the cancellation, so that the measured time includes the call to cancel itself.
    const auto cancelledAt = std::chrono::steady_clock::now();
    cancellation->cancel();
    const auto [e, returnedAt] = running.get();
    EXPECT_EQ(e.response.outcome, static_cast<std::int32_t>(HttpsOutcome::Cancelled));
    // No data is flowing, so the request must notice the cancellation while it waits, not when the
    // next piece arrives or a deadline passes.
    EXPECT_LT(returnedAt - cancelledAt, std::chrono::milliseconds(200));
    // Once cancelled, every later request under it ends at once.
    EXPECT_EQ(fetch(request(site->url("/scratch/small.txt"),
                            [&](net::HttpsRequest& r) { r.cancellation = cancellation.get(); }),
                    *site)
                  .response.outcome,
              static_cast<std::int32_t>(HttpsOutcome::Cancelled));
}

}  // namespace
}  // namespace zemb

namespace zemb {
namespace {

// A request that names no authorities trusts the machine's own store under the platform root
// when there is one (as a Windows machine trusts its certificate store), else the system's.
TEST(HttpsTrustStore, TheMachinesOwnAuthoritiesAreTrustedWhenTheRootHoldsThem) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    prepareScratch(*site);
    test::TemporaryFolder root("https-roots");
    const char* previous = std::getenv("ZEMB_PLATFORM_ROOT");
    // The value is copied because setting the variable may invalidate the pointer that getenv
    // returned. From then on the pointer is only compared with null.
    const std::string kept = previous != nullptr ? previous : "";
    ::setenv("ZEMB_PLATFORM_ROOT", root.path().c_str(), 1);
    // This does not go through fetch, which would fill in the authority of the test site. The
    // request has to leave caFile empty for the client to choose a store itself.
    auto send = [&] {
        net::HttpsRequest r = request(site->url("/scratch/small.txt"));
        std::string body;
        r.onData = [&body](const char* data, std::size_t size) {
            body.append(data, size);
            return true;
        };
        const net::HttpsResponse response = net::sendHttpsRequest(r);
        return std::make_pair(static_cast<HttpsOutcome>(response.outcome), body);
    };
    // The platform root is still empty, so the system's authorities are used, and they do not know
    // the test site's certificate.
    EXPECT_EQ(send().first, HttpsOutcome::RequestFailed);
    std::filesystem::create_directories(root / "security");
    std::filesystem::copy_file(site->caFile(), root / "security" / "https-roots.pem");
    // The same request succeeds in the same process once the file exists, so the store must be
    // looked up for each request and not remembered from the first.
    const auto [outcome, body] = send();
    EXPECT_EQ(outcome, HttpsOutcome::Ok);
    EXPECT_EQ(body, "hello from the test site\n");
    // A variable that was not set before is removed again, because an empty value is not the same
    // as none.
    if (previous != nullptr) ::setenv("ZEMB_PLATFORM_ROOT", kept.c_str(), 1);
    else ::unsetenv("ZEMB_PLATFORM_ROOT");
}

}  // namespace
}  // namespace zemb
