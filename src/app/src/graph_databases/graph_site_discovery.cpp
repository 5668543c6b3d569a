#include "graph_databases/graph_site_discovery.hpp"

#include "sources/source_identity.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

namespace zemb {

namespace {

struct DirectorySettingsHolder {
    std::mutex lock;
    GraphDirectorySettings settings;
};

DirectorySettingsHolder& directorySettings() {
    static auto* holder = new DirectorySettingsHolder;
    return *holder;
}

TextFetchResult plainFetch(const TextFetcher& fetcher, const std::string& url) {
    TextFetchRequest request;
    request.url = url;
    return fetcher(request);
}

}  // namespace

void setGraphDirectorySettings(GraphDirectorySettings settings) {
    std::lock_guard guard(directorySettings().lock);
    directorySettings().settings = std::move(settings);
}

GraphDirectorySettings graphDirectorySettings() {
    std::lock_guard guard(directorySettings().lock);
    return directorySettings().settings;
}

std::string discoverGraphConfig(const std::string& siteUrl, const TextFetcher& fetcher, std::string& pageText,
                                std::string& pageError) {
    TextFetchResult page = plainFetch(fetcher, siteUrl);
    pageText = std::move(page.text);
    pageError = std::move(page.error);

    std::string config;
    if (!pageText.empty()) {
        for (const std::string& reference : configScriptReferences(pageText)) {
            const TextFetchResult script = plainFetch(fetcher, resolveRelativeUrl(siteUrl, reference));
            if (!script.error.empty()) continue;
            config += script.text;
            config += '\n';
        }
    }
    if (!config.empty()) return config;
    for (const char* fallback : {"config.js", "assets/js/config.js"}) {
        const TextFetchResult script = plainFetch(fetcher, siteUrl + fallback);
        // A site without the file often answers with its HTML page instead.
        if (script.error.empty() && script.text.rfind("<!", 0) != 0) return script.text;
    }
    return {};
}

std::string resolveRelativeUrl(const std::string& base, const std::string& reference) {
    if (reference.rfind("https://", 0) == 0) return reference;
    std::string relative = reference;
    while (relative.rfind("./", 0) == 0) relative.erase(0, 2);
    const std::size_t pathStart = base.size() > 8 ? base.find('/', 8) : std::string::npos;
    const std::string origin = pathStart == std::string::npos ? base : base.substr(0, pathStart);
    const std::string path = pathStart == std::string::npos ? std::string() : base.substr(pathStart);
    const std::size_t lastSlash = path.rfind('/');
    const std::string folder = lastSlash == std::string::npos ? std::string() : path.substr(0, lastSlash + 1);
    const std::string joined = !relative.empty() && relative.front() == '/' ? relative : folder + relative;
    const std::size_t split = joined.rfind('/');
    const std::string head = split == std::string::npos ? std::string() : joined.substr(0, split + 1);
    const std::string tail = split == std::string::npos ? joined : joined.substr(split + 1);
    return canonicalSourceUrl(origin + head) + tail;
}

std::vector<SourceRecord> readSiteDirectory(std::string& error, const TextFetcher& fetcher) {
    const GraphDirectorySettings settings = graphDirectorySettings();
    const TextFetchResult fetched = plainFetch(fetcher, settings.directoryUrl);
    if (!fetched.error.empty()) {
        error = fetched.error;
        return {};
    }
    const nlohmann::json document = nlohmann::json::parse(fetched.text, nullptr, false);
    if (!document.is_array()) {
        error = "Invalid Squiglink directory";
        return {};
    }
    const std::string root = "https://" + settings.host + "/";
    std::vector<SourceRecord> records;
    for (const nlohmann::json& site : document) {
        if (!site.is_object()) continue;
        const auto dbs = site.find("dbs");
        if (dbs == site.end() || !dbs->is_array()) continue;
        const std::string urlType = site.value("urlType", std::string());
        const std::string username = site.value("username", std::string());
        std::string base;
        if (urlType == "root")
            base = root;
        else if (urlType == "altDomain")
            base = site.value("altDomain", std::string());
        else if (urlType == "subdomain")
            base = "https://" + username + "." + settings.host + "/";
        else
            base = root + "lab/" + username + "/";
        const std::string name = site.value("name", username);
        for (const nlohmann::json& database : *dbs) {
            const std::string folder = database.value("folder", std::string());
            const std::string type = database.value("type", std::string());
            SourceRecord record;
            record.url = canonicalSourceUrl(canonicalSourceUrl(base) + folder);
            record.name = name;
            record.category = deviceKindFromText(type);
            record.rig = type == "5128" ? RigFamily::Bk5128 : RigFamily::Unknown;
            record.evidence = "Squiglink directory category (rig inferred)";
            if (!record.url.empty()) records.push_back(std::move(record));
        }
    }
    error.clear();
    return records;
}

}  // namespace zemb
