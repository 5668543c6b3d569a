// HTTPS exchanges on libcurl, opened on first use (curl_library.hpp).
//
// Index: address splitting · sessions · one exchange (set-up, pumping, send, read, abort)
#include "platform/https/https.hpp"
#include "platform/https/curl_library.hpp"
#include "platform/errors.hpp"
#include "platform/folders.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

namespace {

// WinHTTP's limits: 5 s to resolve plus 5 s to connect; a send or receive that moves nothing for
// 10 s fails.
constexpr long kConnectTimeoutMs = 10'000;
constexpr long kStallSeconds = 10;
// Unread body held before the transfer is paused.
constexpr std::size_t kHoldBackBytes = 65'536;
// WinHTTP follows at most ten redirects.
constexpr int kMaxRedirects = 10;

// Reached only after `curlLibrary()` has answered: every address parse and session checks it first,
// and an exchange needs a session.
const CurlLibrary& curl() { return *curlLibrary(); }

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The result is a view into the caller's text. Line ends are cut only at the back, where libcurl
// leaves them on each header line.
std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// Owns one libcurl URL handle. The handle may be null when memory runs out, so users test it
// before setting or reading anything.
struct CurlUrl {
    CURLU* handle = curl().url();
    ~CurlUrl() { curl().url_cleanup(handle); }
    std::string part(CURLUPart which, unsigned flags = 0) const {
        char* text = nullptr;
        if (curl().url_get(handle, which, &text, flags) != CURLUE_OK || text == nullptr) return {};
        std::string out(text);
        // The text was allocated by libcurl and has to go back through its own free, after the
        // copy is made.
        curl().free(text);
        return out;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Address splitting
// ---------------------------------------------------------------------------------------------

std::optional<HttpsTarget> crackHttpsUrl(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    // The scheme is compared before libcurl is asked for, so an address of another kind is refused
    // without opening the library.
    if (url.size() < kScheme.size() || lowerAscii(url.substr(0, kScheme.size())) != kScheme) {
        return std::nullopt;
    }
    if (curlLibrary() == nullptr) return std::nullopt;
    CurlUrl parsed;
    if (parsed.handle == nullptr) return std::nullopt;
    const std::string text(url);
    // CURLU_PATH_AS_IS keeps dot segments, so a path like /a/../b is not rewritten.
    if (curl().url_set(parsed.handle, CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
        return std::nullopt;
    }
    HttpsTarget target;
    target.host = parsed.part(CURLUPART_HOST);
    if (target.host.empty()) return std::nullopt;
    // CURLU_DEFAULT_PORT makes libcurl answer 443 for an https address that names no port.
    const std::string port = parsed.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    const long portNumber = port.empty() ? 443 : std::strtol(port.c_str(), nullptr, 10);
    if (portNumber <= 0 || portNumber > 65535) return std::nullopt;
    target.port = static_cast<std::uint16_t>(portNumber);
    // The request target is the rest of the address as written, fragment included.
    const std::string_view rest = url.substr(kScheme.size());
    const std::size_t cut = rest.find_first_of("/?#");
    if (cut != std::string_view::npos) {
        target.requestTarget = std::string(rest.substr(cut));
        if (target.requestTarget.front() != '/') target.requestTarget = "/" + target.requestTarget;
    }
    return target;
}

// ---------------------------------------------------------------------------------------------
// Sessions
// ---------------------------------------------------------------------------------------------

class HttpsSession {
public:
    // Sets up a share handle through which exchanges of one session reuse name lookups and TLS
    // sessions; open connections are not shared. A failed share_init leaves the handle null, which
    // valid() reports. The lock callbacks receive this object's address, so it must not move while
    // the handle lives.
    explicit HttpsSession(std::string userAgent) : userAgent_(std::move(userAgent)) {
        share_ = curl().share_init();
        if (share_ == nullptr) return;
        curl().share_setopt(share_, CURLSHOPT_LOCKFUNC, &HttpsSession::lock);
        curl().share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &HttpsSession::unlock);
        curl().share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl().share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~HttpsSession() {
        // The cleanup itself takes the locks; it runs in the destructor body, while the mutexes
        // still exist.
        if (share_ != nullptr) curl().share_cleanup(share_);
    }
    HttpsSession(const HttpsSession&) = delete;
    HttpsSession& operator=(const HttpsSession&) = delete;

    bool valid() const { return share_ != nullptr; }
    CURLSH* share() const { return share_; }
    const std::string& userAgent() const { return userAgent_; }

private:
    // One mutex per kind of shared data, so a name lookup does not hold up TLS session access. The
    // requested access mode is ignored: readers lock exclusively too.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<HttpsSession*>(self)->locks_[static_cast<std::size_t>(data) % kLocks].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<HttpsSession*>(self)->locks_[static_cast<std::size_t>(data) % kLocks].unlock();
    }

    static constexpr std::size_t kLocks = CURL_LOCK_DATA_LAST;
    std::string userAgent_;
    CURLSH* share_ = nullptr;
    std::array<std::mutex, kLocks> locks_;
};

std::shared_ptr<HttpsSession> openHttpsSession(const std::string& userAgent) {
    // Has to come before the constructor, which already calls through the function table.
    if (curlLibrary() == nullptr) return nullptr;
    auto session = std::make_shared<HttpsSession>(userAgent);
    if (!session->valid()) return nullptr;
    return session;
}

std::string httpsUnavailableReason() { return curlLibraryProblem(); }

// ---------------------------------------------------------------------------------------------
// One exchange
// ---------------------------------------------------------------------------------------------

struct HttpsExchange::State {
    // Keeps the share handle alive for as long as a transfer may use it: the destructor releases
    // the transfer before this member goes.
    std::shared_ptr<HttpsSession> session;
    std::string caFile;
    HttpsTarget target;
    bool post = false;
    // Kept for the whole exchange, since a 307 or 308 redirect sends it again.
    std::string body;
    // libcurl does not copy this list, so it must outlive the easy handle that refers to it.
    curl_slist* headerList = nullptr;

    // Created once and kept across redirects, while each hop gets a fresh easy handle.
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    // Nothing resets this flag: an aborted exchange stays aborted, even when the abort falls
    // between two redirects.
    std::atomic<bool> aborted{false};

    // The response being received.
    std::uint32_t status = 0;
    // Names are stored in lower case, in the order received; duplicates are kept.
    std::vector<std::pair<std::string, std::string>> headers;
    bool headersDone = false;
    std::string pending;
    // Offset of the first byte in `pending` that the caller has not read; it never passes the end
    // of `pending`.
    std::size_t pendingRead = 0;
    // Set when onBody refused a piece; read() clears it and resumes the transfer once the buffer
    // is empty.
    bool paused = false;
    bool finished = false;
    CURLcode result = CURLE_OK;

    ~State() {
        // The order matters: the easy handle leaves the multi handle first, then the multi handle
        // goes, and the header list is freed when no transfer can still point to it.
        dropEasy();
        if (multi != nullptr) curl().multi_cleanup(multi);
        curl().slist_free_all(headerList);
    }

    void dropEasy() {
        if (easy == nullptr) return;
        curl().multi_remove_handle(multi, easy);
        curl().easy_cleanup(easy);
        easy = nullptr;
    }

    // Clears what the previous hop left, so a redirect's headers and body do not mix with the next
    // answer.
    void resetResponse() {
        status = 0;
        headers.clear();
        headersDone = false;
        pending.clear();
        pendingRead = 0;
        paused = false;
        finished = false;
        result = CURLE_OK;
    }

    std::size_t unread() const { return pending.size() - pendingRead; }

    // Called by libcurl with one complete header line at a time, not zero-terminated. A status
    // line opens a block, later lines add to it and a blank line closes it.
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto& state = *static_cast<State*>(self);
        const std::size_t length = size * count;
        const std::string_view line(data, length);
        if (line.rfind("HTTP/", 0) == 0) {
            // An interim 100 block followed by a 200 block must leave only the second one's
            // headers.
            state.headers.clear();
            state.headersDone = false;
            state.status = 0;
            const std::size_t space = line.find(' ');
            if (space != std::string_view::npos) {
                std::uint32_t code = 0;
                // Reads at most three digits after the first space: "HTTP/1.1 404 Not Found" goes
                // 4, 40, 404.
                for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
                    if (line[i] < '0' || line[i] > '9') break;
                    code = code * 10 + static_cast<std::uint32_t>(line[i] - '0');
                }
                state.status = code;
            }
        } else if (trimBlanks(line).empty()) {
            // 1xx interim responses are followed by the real one.
            if (state.status >= 200) state.headersDone = true;
        } else {
            // Only the first colon splits, so a location value keeps the colons of its own
            // address.
            const std::size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                state.headers.emplace_back(lowerAscii(trimBlanks(line.substr(0, colon))),
                                           std::string(trimBlanks(line.substr(colon + 1))));
            }
        }
        // Any other count would make libcurl fail the transfer.
        return length;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
        auto& state = *static_cast<State*>(self);
        // The limit is tested before the piece is added, so the buffer may pass it by one piece:
        // with 65,535 bytes unread the next piece still goes in. A refused piece is not lost,
        // because libcurl delivers it again after the transfer resumes.
        if (state.unread() >= kHoldBackBytes) {
            state.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Read bytes are dropped only when the reader has caught up, which spares moving the
        // remainder on every call.
        if (state.pendingRead == state.pending.size()) {
            state.pending.clear();
            state.pendingRead = 0;
        }
        state.pending.append(data, size * count);
        return size * count;
    }

    // Begins one hop with the current target, method and body. It only queues the transfer; the
    // network work happens in pump(). On failure the easy handle may remain set, and the
    // destructor releases it.
    bool startTransfer() {
        resetResponse();
        easy = curl().easy_init();
        if (easy == nullptr) return false;
        const std::string targetNoFragment = target.requestTarget.substr(0, target.requestTarget.find('#'));
        const std::string url = "https://" + target.host + ":" + std::to_string(target.port) + targetNoFragment;
        curl().easy_setopt(easy, CURLOPT_URL, url.c_str());
        // The fragment stays in the request line, as the address was written.
        curl().easy_setopt(easy, CURLOPT_REQUEST_TARGET, target.requestTarget.c_str());
        curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
        // Keeps libcurl from using signals for timeouts, which does not suit a program with
        // several threads.
        curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl().easy_setopt(easy, CURLOPT_SHARE, session->share());
        curl().easy_setopt(easy, CURLOPT_USERAGENT, session->userAgent().c_str());
        // libcurl also unpacks these encodings itself, so onBody receives the decoded body.
        curl().easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
        curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
        // Together these two end a transfer that averages under one byte per second for ten
        // seconds, with the result CURLE_OPERATION_TIMEDOUT.
        curl().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
        curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 requires the certificate to match the host name, beyond the chain check
        // above.
        curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        // With no file given, libcurl's default certificate roots stay in force.
        if (!caFile.empty()) curl().easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
        curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &State::onHeader);
        curl().easy_setopt(easy, CURLOPT_HEADERDATA, this);
        curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &State::onBody);
        curl().easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl().easy_setopt(easy, CURLOPT_HTTPHEADER, headerList);
        if (post) {
            // The size must be set before the copy: otherwise libcurl measures the body as a C
            // string and cuts it at the first zero byte.
            curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl().easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
        }
        return curl().multi_add_handle(multi, easy) == CURLM_OK;
    }

    enum class Pump { Satisfied, Finished, Aborted, Waiting };

    // Drives the transfer until `done` holds, the transfer ends, an abort arrives or the wait
    // limit passes.
    Pump pump(const std::function<bool()>& done, std::chrono::steady_clock::time_point waitUntil) {
        using Clock = std::chrono::steady_clock;
        for (;;) {
            if (aborted.load()) return Pump::Aborted;
            int running = 0;
            // A failing multi handle is turned into a finished transfer with a receive error, so
            // the loop ends and lastError has something to report.
            if (curl().multi_perform(multi, &running) != CURLM_OK) {
                finished = true;
                result = CURLE_RECV_ERROR;
            }
            int left = 0;
            while (CURLMsg* message = curl().multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE) {
                    finished = true;
                    result = message->data.result;
                }
            }
            // Tested before `finished`, so that headers or body bytes arriving together with the
            // end of the transfer still count.
            if (done()) return Pump::Satisfied;
            if (finished) return Pump::Finished;
            if (aborted.load()) return Pump::Aborted;
            int waitMs = 1000;
            // The maximum time point means no limit, and each wait is then simply one second.
            if (waitUntil != Clock::time_point::max()) {
                const auto now = Clock::now();
                if (now >= waitUntil) return Pump::Waiting;
                // The cast rounds down, so 0.4 ms left would give 0 and a busy loop; adding one
                // makes it 1. With 2500 ms left, 2501 is capped to 1000.
                const auto remaining =
                    std::chrono::duration_cast<std::chrono::milliseconds>(waitUntil - now).count() + 1;
                waitMs = static_cast<int>(std::min<long long>(remaining, 1000));
            }
            // Returns early on socket activity or when abort() wakes the handle.
            curl().multi_poll(multi, nullptr, 0, waitMs, nullptr);
        }
    }

    // Gives the first match; a missing header and an empty one look the same.
    std::string headerValue(std::string_view name) const {
        const std::string key = lowerAscii(name);
        for (const auto& [headerName, value] : headers) {
            if (headerName == key) return value;
        }
        return {};
    }

    // The https address a redirect points to, or nothing when it may not be followed.
    std::optional<HttpsTarget> redirectTarget() const {
        if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
            return std::nullopt;
        }
        const std::string location = headerValue("location");
        if (location.empty()) return std::nullopt;
        CurlUrl resolved;
        if (resolved.handle == nullptr) return std::nullopt;
        const std::string base = "https://" + target.host + ":" + std::to_string(target.port) +
                                 target.requestTarget.substr(0, target.requestTarget.find('#'));
        if (curl().url_set(resolved.handle, CURLUPART_URL, base.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK ||
            curl().url_set(resolved.handle, CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) {
            return std::nullopt;
        }
        // https to anything else is never followed: that answer stays final.
        if (lowerAscii(resolved.part(CURLUPART_SCHEME)) != "https") return std::nullopt;
        return crackHttpsUrl(resolved.part(CURLUPART_URL));
    }
};

std::filesystem::path httpsRootsFile() {
    const std::filesystem::path root = platformRootPath();
    if (root.empty()) return {};
    std::filesystem::path own = root / "security" / "https-roots.pem";
    // The error-code form keeps an unreadable path from throwing; it counts as no file.
    std::error_code error;
    return std::filesystem::is_regular_file(own, error) ? own : std::filesystem::path{};
}

HttpsExchange::HttpsExchange(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpsExchange::~HttpsExchange() = default;

// Prepares an exchange without any network traffic; send() starts that. Null means no session or
// no multi handle.
std::shared_ptr<HttpsExchange> HttpsExchange::open(std::shared_ptr<HttpsSession> session, const HttpsTarget& target,
                                                   bool post, const std::string& caFile) {
    if (!session) return nullptr;
    auto state = std::make_unique<State>();
    state->session = std::move(session);
    state->target = target;
    state->post = post;
    // The caller's file wins over the program's own roots; if both are empty, startTransfer leaves
    // libcurl's default.
    state->caFile = caFile.empty() ? httpsRootsFile().string() : caFile;
    state->multi = curl().multi_init();
    if (state->multi == nullptr) return nullptr;
    return std::shared_ptr<HttpsExchange>(new HttpsExchange(std::move(state)));
}

// Blocks until the headers of the final answer are in and leaves its body to read(). True means an
// answer arrived, whatever its status, so a 404 is true as well; false means an abort or a
// transfer that yielded no complete headers.
bool HttpsExchange::send(std::string_view headerLines, std::string_view body) {
    State& s = *state_;
    s.body = std::string(body);
    curl().slist_free_all(s.headerList);
    s.headerList = nullptr;
    // WinHTTP sends no "Expect: 100-continue"; an empty value stops curl adding one.
    s.headerList = curl().slist_append(s.headerList, "Expect:");
    // Splits at CRLF; the last line needs none. For "A: 1\r\nB: 2" (10 characters) the lines start
    // at 0 and 6, and the next start, 12, ends the loop.
    std::size_t start = 0;
    while (start < headerLines.size()) {
        std::size_t end = headerLines.find("\r\n", start);
        if (end == std::string_view::npos) end = headerLines.size();
        const std::string line(headerLines.substr(start, end - start));
        if (!line.empty()) s.headerList = curl().slist_append(s.headerList, line.c_str());
        start = end + 2;
    }
    for (int redirects = 0;; ++redirects) {
        if (!s.startTransfer()) return false;
        // No time limit is needed here, as the connect and stall limits set on the transfer end
        // it.
        const auto pumped = s.pump([&s] { return s.headersDone; }, std::chrono::steady_clock::time_point::max());
        if (pumped == State::Pump::Aborted || !s.headersDone) return false;
        // Ten redirects make eleven requests; the eleventh answer is returned even if it redirects
        // again.
        if (redirects >= kMaxRedirects) return true;
        const std::optional<HttpsTarget> next = s.redirectTarget();
        if (!next) return true;
        // These cases continue as a GET without a body, while 307 and 308 repeat the method and
        // the body.
        if (s.status == 303 || ((s.status == 301 || s.status == 302) && s.post)) {
            s.post = false;
            s.body.clear();
        }
        s.dropEasy();
        s.target = *next;
    }
}

std::uint32_t HttpsExchange::statusCode() const { return state_->status; }

std::uint32_t HttpsExchange::lastError() const {
    const State& s = *state_;
    // Checked first because an abort leaves `result` as it was.
    if (s.aborted.load()) return ERROR_WINHTTP_OPERATION_CANCELLED;
    switch (s.result) {
        case CURLE_OK: return 0;
        case CURLE_COULDNT_RESOLVE_HOST: return ERROR_WINHTTP_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT: return ERROR_WINHTTP_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT: return ERROR_WINHTTP_TIMEOUT;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE: return ERROR_WINHTTP_SECURE_FAILURE;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: return ERROR_WINHTTP_CONNECTION_ERROR;
        default: return ERROR_WINHTTP_INTERNAL_ERROR;
    }
}

std::string HttpsExchange::header(std::string_view name) const { return state_->headerValue(name); }

HttpsReadState HttpsExchange::read(std::span<char> buffer, std::size_t& received,
                                   std::chrono::steady_clock::time_point waitUntil) {
    State& s = *state_;
    received = 0;
    // There is no easy handle before send() has started a transfer.
    if (s.aborted.load() || s.easy == nullptr) return HttpsReadState::Failed;
    if (s.unread() == 0) {
        if (s.paused) {
            // Cleared before resuming, because onBody may run inside the call and pause the
            // transfer again.
            s.paused = false;
            // Resuming may hand over the held piece at once.
            curl().easy_pause(s.easy, CURLPAUSE_CONT);
        }
        if (s.unread() == 0) {
            if (!s.finished) {
                const auto pumped = s.pump([&s] { return s.unread() > 0; }, waitUntil);
                if (pumped == State::Pump::Aborted) return HttpsReadState::Failed;
                if (pumped == State::Pump::Waiting) return HttpsReadState::Waiting;
            }
            if (s.unread() == 0) {
                // Reached only when the buffer is empty, so bytes received before a failure are
                // handed out first.
                return s.result == CURLE_OK ? HttpsReadState::End : HttpsReadState::Failed;
            }
        }
    }
    // What does not fit stays for the next call: with 10,000 unread and room for 4,096, 5,904
    // remain.
    const std::size_t count = std::min(buffer.size(), s.unread());
    std::memcpy(buffer.data(), s.pending.data() + s.pendingRead, count);
    s.pendingRead += count;
    received = count;
    return HttpsReadState::Data;
}

void HttpsExchange::abort() {
    // The flag is stored before the wake-up, so a pump that returns from its wait finds it set. If
    // no wait is running, the wake-up makes the next one return at once.
    state_->aborted.store(true);
    curl().multi_wakeup(state_->multi);
}

}  // namespace platform
