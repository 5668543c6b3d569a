/*
 * Turns a site address into the text of its configuration, and the public directory into source
 * records. Configuration is sought in three stages, each tried when the one before gave nothing:
 * scripts the page refers to, scripts written into the page, then fixed file names. The directory
 * is read while it is being parsed: a callback object turns each site into records and drops its
 * JSON, and the caller then checks the document and the reader's flags in a fixed order before
 * taking the records. Both paths fetch through the function handed in, which can be wrapped
 * beforehand to cap the total bytes. The directory settings are the one process-wide state,
 * guarded by a mutex.
 */
#include "graph_databases/graph_site_discovery.hpp"

#include "sources/source_identity.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace zemb {

namespace {

struct DirectorySettingsHolder {
    std::mutex lock;
    GraphDirectorySettings settings;
};

// The holder is allocated once and never freed, so the mutex and settings stay usable even by code
// that runs during static destruction.
DirectorySettingsHolder& directorySettings() {
    static auto* holder = new DirectorySettingsHolder;
    return *holder;
}

TextFetchResult plainFetch(const TextFetcher& fetcher, const std::string& url) {
    TextFetchRequest request;
    request.url = url;
    return fetcher(request);
}

// The bodies of the page's script tags that have no source, each followed by a line feed.
std::string inlineScriptTexts(std::string_view page) {
    // The word must be lower-case and start with "<": candidates are found by that character, and
    // letter case is folded on the page's side alone. When the rest of the page is shorter than
    // the word, later positions are shorter still, so the search stops.
    const auto findNoCase = [&page](std::string_view word, std::size_t from) {
        for (std::size_t i = page.find('<', from); i != std::string_view::npos; i = page.find('<', i + 1)) {
            if (i + word.size() > page.size()) break;
            bool same = true;
            for (std::size_t k = 0; k < word.size() && same; ++k)
                same = static_cast<char>(std::tolower(static_cast<unsigned char>(page[i + k]))) == word[k];
            if (same) return i;
        }
        return std::string_view::npos;
    };
    std::string out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t open = findNoCase("<script", from);
        if (open == std::string_view::npos) break;
        const std::size_t tagEnd = page.find('>', open);
        if (tagEnd == std::string_view::npos) break;
        const std::size_t close = findNoCase("</script", tagEnd + 1);
        // An unclosed script runs to the end of the page; its text is still taken, and the loop
        // ends after it.
        const std::size_t bodyEnd = close == std::string_view::npos ? page.size() : close;
        std::string tag(page.substr(open, tagEnd - open));
        std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) { return std::tolower(c); });
        if (tag.find("src") == std::string::npos) {
            out.append(page.substr(tagEnd + 1, bodyEnd - tagEnd - 1));
            out += '\n';
        }
        if (close == std::string_view::npos) break;
        // One character past the closing tag's "<" is enough, since the next search looks for a
        // new "<" anyway.
        from = close + 1;
    }
    return out;
}

// Whether a script declares any of the values a database's configuration holds.
bool declaresDatabase(const std::string& script) {
    // One non-empty value is enough. Without this test, a page whose inline scripts do something
    // unrelated would be returned as configuration and the fallback files never tried.
    for (const char* key : {"PHONE_BOOK", "DIR", "siteTitle", "rig_description", "page_description",
                            "default_DF_name", "watermark_text"}) {
        if (!configValue(script, key).empty()) return true;
    }
    return false;
}

}  // namespace

void setGraphDirectorySettings(GraphDirectorySettings settings) {
    std::lock_guard guard(directorySettings().lock);
    directorySettings().settings = std::move(settings);
}

// Returns a copy made under the lock, so the caller can go on using it while another thread
// replaces the settings.
GraphDirectorySettings graphDirectorySettings() {
    std::lock_guard guard(directorySettings().lock);
    return directorySettings().settings;
}

std::string discoverGraphConfig(const std::string& siteUrl, const TextFetcher& fetcher, std::string& pageText,
                                std::string& pageError, std::vector<std::string>* notes) {
    TextFetchResult page = plainFetch(fetcher, siteUrl);
    pageText = std::move(page.text);
    pageError = std::move(page.error);
    const auto note = [notes](std::string text) {
        if (notes != nullptr) notes->push_back(std::move(text));
    };

    std::string config;
    if (!pageText.empty()) {
        // Each script once, and only a few: a page with thousands of script tags must not make
        // thousands of requests.
        std::vector<std::string> fetched;
        for (const std::string& reference : configScriptReferences(pageText)) {
            std::string address = resolveRelativeUrl(siteUrl, reference);
            // Compared after resolving, so "config.js" and "./config.js" count as the same script.
            if (std::find(fetched.begin(), fetched.end(), address) != fetched.end()) continue;
            // Tested after the duplicate check, so repeats neither use up the limit nor cause the
            // note. Scripts that fail to load do count, because the limit is on requests.
            if (fetched.size() == kMaxConfigScripts) {
                note("The site's page names more than " + std::to_string(kMaxConfigScripts) +
                     " configuration scripts; only the first " + std::to_string(kMaxConfigScripts) +
                     " were read, so some of the database's settings may be missing.");
                break;
            }
            fetched.push_back(address);
            const TextFetchResult script = plainFetch(fetcher, address);
            // A script that fails is skipped without a note, and the others still contribute. If
            // all fail, the text stays empty and the next stage runs.
            if (!script.error.empty()) continue;
            config += script.text;
            config += '\n';
        }
    }
    if (!config.empty()) return config;
    // A site may declare its database in a script written into the page itself.
    if (std::string pageScripts = inlineScriptTexts(pageText); declaresDatabase(pageScripts)) return pageScripts;
    // The names are appended to the site address as they are, so that address has to end with a
    // slash.
    for (const char* fallback : {"config.js", "assets/js/config.js"}) {
        const TextFetchResult script = plainFetch(fetcher, siteUrl + fallback);
        // A site without the file often answers with its HTML page instead.
        if (script.error.empty() && script.text.rfind("<!", 0) != 0) return script.text;
    }
    // When the page itself failed, its error already tells the caller why, so no second message is
    // added.
    if (pageError.empty())
        note("No configuration script of the site could be read (none is named \"config\" on its page), so the "
             "database's rig, category and targets are not known from it.");
    return {};
}

TextFetcher budgetedFetcher(TextFetcher fetcher, std::uint64_t budgetBytes) {
    // The counter is shared, so copies of the returned fetcher draw on one budget. It is a plain
    // integer: calls must not overlap across threads.
    auto used = std::make_shared<std::uint64_t>(0);
    return [fetcher = std::move(fetcher), budgetBytes, used](const TextFetchRequest& request) {
        const auto refused = [budgetBytes] {
            TextFetchResult result;
            const std::uint64_t mebibyte = 1024 * 1024;
            // Whole mebibytes, rounded down: a budget of 1.5 MiB is reported as 1 MiB.
            const std::string limit = budgetBytes >= mebibyte ? std::to_string(budgetBytes / mebibyte) + " MiB"
                                                              : std::to_string(budgetBytes) + " bytes";
            result.error = "The database's files together exceed " + limit + ", so the rest was not downloaded.";
            return result;
        };
        if (*used >= budgetBytes) return refused();
        TextFetchResult result = fetcher(request);
        *used += result.text.size();
        // With a budget of 100 bytes, texts of 60 and 40 are both delivered and the third request
        // is refused without a fetch. With 60 and 50, the second is fetched but its text is
        // withheld, as the total is then 110.
        if (*used > budgetBytes) return refused();
        return result;
    };
}

// Splits the base into origin and path, replaces what follows the path's last slash with the
// reference, and canonicalizes the folder part. For a base path of "/lab/x/index.html", "js/a.js"
// gives "/lab/x/js/a.js", while "/js/a.js" starts again from the origin.
std::string resolveRelativeUrl(const std::string& base, const std::string& reference) {
    if (reference.rfind("https://", 0) == 0) return reference;
    std::string relative = reference;
    while (relative.rfind("./", 0) == 0) relative.erase(0, 2);
    const std::size_t pathStart = base.size() > 8 ? base.find('/', 8) : std::string::npos;
    const std::string origin = pathStart == std::string::npos ? base : base.substr(0, pathStart);
    const std::string path = pathStart == std::string::npos ? std::string() : base.substr(pathStart);
    const std::size_t lastSlash = path.rfind('/');
    // A base path without a final slash loses its last segment: "/lab/x" gives the folder "/lab/".
    const std::string folder = lastSlash == std::string::npos ? std::string() : path.substr(0, lastSlash + 1);
    const std::string joined = !relative.empty() && relative.front() == '/' ? relative : folder + relative;
    const std::size_t split = joined.rfind('/');
    const std::string head = split == std::string::npos ? std::string() : joined.substr(0, split + 1);
    const std::string tail = split == std::string::npos ? joined : joined.substr(split + 1);
    // The file name stays out of the canonicalization and is appended unchanged.
    return canonicalSourceUrl(origin + head) + tail;
}

namespace {

// One site object of the directory into its databases' records.
class SiteDirectoryReader {
public:
    // Keeps a reference to the settings, so they must outlive the reader.
    explicit SiteDirectoryReader(const GraphDirectorySettings& settings)
        : settings_(settings), root_("https://" + settings.host + "/") {}

    // The parser's callback: each element of the top list is read when it ends and dropped, so
    // memory follows one site, not the document's tree; anything else than a list is kept empty.
    bool event(int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (static_cast<std::size_t>(depth) >= kMaxSiteDocumentDepth) {
            tooDeep_ = true;
            return false;
        }
        const bool starts = event == E::object_start || event == E::array_start;
        if (depth == 0) {
            // Depth 0 is reported again when the top value ends; the flag is set at its start and
            // must last through all the elements between.
            if (starts) topIsArray_ = event == E::array_start;
            return true;
        }
        // The contents of a top value that is no list are dropped, but the value keeps its kind,
        // which the caller's check then refuses.
        if (!topIsArray_) return false;
        // Deeper parts are kept until their site ends, because the site is read as a whole.
        if (depth != 1) return true;
        if (event == E::object_start) return true;
        // After excessive depth or a first failure no further site is read, though parsing runs on
        // to the end.
        if (event == E::object_end && !tooDeep_ && !failure_) {
            // A value of the wrong kind ends the read, but only once the whole text has been
            // parsed: a document that is no list is refused as such first.
            try {
                readSite(parsed);
            } catch (const nlohmann::json::exception&) {
                failure_ = std::current_exception();
            }
        }
        return false;
    }

    bool tooDeep() const { return tooDeep_; }
    void rethrowFailure() const {
        if (failure_) std::rethrow_exception(failure_);
    }
    std::vector<SourceRecord> takeRecords() { return std::move(records_); }

private:
    // Text fields are read with the library's typed read: absent gives the default, another
    // kind throws its type error.
    void readSite(const nlohmann::json& site) {
        // Checked before the other fields, so a site without a list of databases adds nothing and
        // cannot fail on a field of the wrong kind.
        const auto dbs = site.find("dbs");
        if (dbs == site.end() || !dbs->is_array()) return;
        const std::string urlType = site.value("urlType", std::string());
        const std::string username = site.value("username", std::string());
        // The own address is read only for a site addressed by it, and the name only for each
        // database listed.
        std::string base;
        // For user "ab", "subdomain" puts "ab." before the host, and any other or absent kind
        // gives the path "lab/ab/" on the host.
        if (urlType == "root") {
            base = root_;
        } else if (urlType == "altDomain") {
            base = site.value("altDomain", std::string());
        } else if (urlType == "subdomain") {
            base = "https://" + username + "." + settings_.host + "/";
        } else {
            base = root_ + "lab/" + username + "/";
        }
        for (const nlohmann::json& database : *dbs) {
            SourceRecord record;
            record.url = canonicalSourceUrl(canonicalSourceUrl(base) + database.value("folder", std::string()));
            // A site without a name goes by its user name, and all its databases share that one
            // name.
            record.name = site.value("name", username);
            const std::string type = database.value("type", std::string());
            record.category = deviceKindFromText(type);
            // The type "5128" alone settles the rig; for the rest it stays unknown, even where the
            // category is recognized.
            record.rig = type == "5128" ? RigFamily::Bk5128 : RigFamily::Unknown;
            record.evidence = "Squiglink directory category (rig inferred)";
            if (!record.url.empty()) records_.push_back(std::move(record));
        }
    }

    const GraphDirectorySettings& settings_;
    const std::string root_;
    std::vector<SourceRecord> records_;
    std::exception_ptr failure_;  // the first value of the wrong kind
    bool topIsArray_ = false;
    bool tooDeep_ = false;
};

}  // namespace

std::vector<SourceRecord> readSiteDirectory(std::string& error, const TextFetcher& fetcher) {
    // One copy serves the whole read, so the directory address and the host come from the same
    // settings.
    const GraphDirectorySettings settings = graphDirectorySettings();
    const TextFetchResult fetched = plainFetch(fetcher, settings.directoryUrl);
    if (!fetched.error.empty()) {
        error = fetched.error;
        return {};
    }
    if (fetched.text.size() > kMaxSiteDirectoryBytes) {
        error = "The Squiglink directory is larger than " + std::to_string(kMaxSiteDirectoryBytes >> 20) +
                " MiB; it was not read.";
        return {};
    }
    SiteDirectoryReader reader(settings);
    // The last argument turns off parse exceptions: malformed text yields a discarded value, which
    // is no array and so is refused below. The array itself ends up empty, as the records gather
    // in the reader.
    const nlohmann::json document = nlohmann::json::parse(
        fetched.text,
        [&reader](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            return reader.event(depth, event, parsed);
        },
        false);
    if (!document.is_array()) {
        error = "Invalid Squiglink directory";
        return {};
    }
    if (reader.tooDeep()) {
        error = "The Squiglink directory nests lists or objects more than " + std::to_string(kMaxSiteDocumentDepth) +
                " levels deep; it was not read.";
        return {};
    }
    // Comes after both refusals, so a malformed or too deep document is reported through the error
    // text even if a site had a wrong field. When this throws, the caller's error text is left as
    // it was.
    reader.rethrowFailure();
    error.clear();
    return reader.takeRecords();
}

}  // namespace zemb
