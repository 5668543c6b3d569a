#include "feedback/feedback_submission.hpp"

#include "local_https_site.hpp"
#include "local_receiver.hpp"

#include <gtest/gtest.h>

namespace zemb {
namespace {

using namespace feedback;

net::HttpsResponse answer(int outcome, unsigned status = 0) {
    net::HttpsResponse r;
    r.outcome = outcome;
    r.httpStatus = status;
    return r;
}

TEST(FeedbackSubmission, TheBodyIsCompactSortedJson) {
    Feedback f;
    f.kind = 1;
    f.text = "Quote \" back\\slash\nline, Grüße";
    f.appVersion = "1.0.4";
    EXPECT_EQ(buildRequestBody(f), "{\"appVersion\":\"1.0.4\",\"kind\":\"feature\",\"platform\":\"windows-x64\","
                                   "\"schema\":1,\"text\":\"Quote \\\" back\\\\slash\\nline, Grüße\"}");
    f.kind = 7;
    EXPECT_NE(buildRequestBody(f).find("\"kind\":\"feature\""), std::string::npos);
    f.kind = 0;
    f.text = "x";
    f.logs = std::vector<std::uint8_t>{};
    f.screenshot = Attachment{"image/png", {0x89, 'P', 'N', 'G', 0}};
    EXPECT_EQ(buildRequestBody(f), "{\"appVersion\":\"1.0.4\",\"kind\":\"bug\",\"logs\":\"\",\"platform\":\"windows-x64\","
                                   "\"schema\":1,\"screenshot\":{\"data\":\"iVBORwA=\",\"type\":\"image/png\"},"
                                   "\"text\":\"x\"}");
    const std::uint8_t foobar[] = {'f', 'o', 'o', 'b', 'a'};
    EXPECT_EQ(encodeBase64(foobar, 5), "Zm9vYmE=");
    EXPECT_EQ(encodeBase64(foobar, 0), "");
}

TEST(FeedbackSubmission, AnswersAndTheOneFallback) {
    struct Case {
        const char* name;
        std::vector<net::HttpsResponse> answers;
        std::size_t requests;
        bool sent;
        std::string message;
    };
    const std::string unreachable = "Could not reach the Zembroline website. Check the connection and try again.";
    const Case cases[] = {
        {"201", {answer(0, 201)}, 1, true, "Sent. Thank you!"},
        {"404", {answer(5, 404)}, 1, false, "The server could not store the feedback (HTTP 404). Try again later."},
        {"502 then 200", {answer(5, 502), answer(0, 200)}, 2, true, "Sent. Thank you!"},
        {"503 twice", {answer(5, 500), answer(5, 503)}, 2, false,
         "The server could not store the feedback (HTTP 503). Try again later."},
        {"no connection twice", {answer(4), answer(4)}, 2, false, unreachable},
        {"time limit then refused", {answer(6), answer(5, 413)}, 2, false,
         "The server refused this feedback. Try shorter text or smaller attachments."},
        {"429", {answer(5, 429)}, 1, false, "Too much feedback from this network this hour. Try again later."},
        {"400", {answer(5, 400)}, 1, false, "The server refused this feedback. Try shorter text or smaller attachments."},
        {"cancelled", {answer(10)}, 1, false, "Not sent."},
        {"304", {answer(0, 304)}, 1, false, unreachable},
        {"answer over the limit", {answer(8)}, 1, false, unreachable},
        {"address refused", {answer(1)}, 1, false, unreachable},
    };
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        const Result r = send(Feedback{}, [&](const net::HttpsRequest& request) {
            asked.push_back(request.url);
            EXPECT_EQ(request.headers, "Content-Type: application/json\r\n");
            EXPECT_EQ(request.userAgent, "Zembroline feedback");
            EXPECT_EQ(request.maxBytes, 65536u);
            EXPECT_EQ(request.timeoutSeconds, 120);
            return c.answers[asked.size() - 1];
        }, nullptr);
        EXPECT_EQ(asked.size(), c.requests) << c.name;
        if (asked.size() == 2) {
            EXPECT_EQ(asked[1], kFallbackFeedbackEndpoint) << c.name;
        }
        EXPECT_EQ(r.sent, c.sent) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
    }
}

// The two endpoints played by the local site: the first answers 500, the fallback is the receiver.
TEST(FeedbackSubmission, TheReceiverGetsTheDocumentThroughTheFallback) {
    ZEMB_REQUIRE_LOCAL_SITE(site);
    testing::LocalReceiver receiver(site->receiverPort());
    ASSERT_TRUE(receiver.listening());
    Feedback f;
    f.text = "The graph jumps";
    f.appVersion = "1.0.4";
    f.logs = std::vector<std::uint8_t>(3 * 1024 * 1024, 0x50);
    f.screenshot = Attachment{"image/jpeg", std::vector<std::uint8_t>(5 * 1024 * 1024, 0xFF)};
    std::vector<std::string> asked;
    const Result r = send(f, [&](const net::HttpsRequest& request) {
        asked.push_back(request.url);
        net::HttpsRequest local = request;
        local.caFile = site->caFile();
        local.url = request.url == kFeedbackEndpoint ? site->url("/status/500/Zembroline/feedback")
                                                     : site->url("/receiver/Zembroline/feedback");
        return net::sendHttpsRequest(local);
    }, nullptr);
    EXPECT_TRUE(r.sent) << r.message;
    EXPECT_EQ(r.message, "Sent. Thank you!");
    EXPECT_EQ(asked, (std::vector<std::string>{kFeedbackEndpoint, kFallbackFeedbackEndpoint}));
    const auto received = receiver.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].requestLine, "POST /Zembroline/feedback HTTP/1.0");
    EXPECT_NE(received[0].headers.find("Content-Type: application/json"), std::string::npos);
    EXPECT_NE(received[0].headers.find("User-Agent: Zembroline feedback"), std::string::npos);
    EXPECT_EQ(received[0].body, buildRequestBody(f));

    receiver.answerWith(503);
    const Result refused = send(f, [&](const net::HttpsRequest& request) {
        net::HttpsRequest local = request;
        local.caFile = site->caFile();
        local.url = site->url("/receiver/Zembroline/feedback");
        return net::sendHttpsRequest(local);
    }, nullptr);
    EXPECT_EQ(refused.message, "The server could not store the feedback (HTTP 503). Try again later.");
    EXPECT_EQ(receiver.received().size(), 3u);  // the first endpoint and the fallback
}

}  // namespace
}  // namespace zemb
