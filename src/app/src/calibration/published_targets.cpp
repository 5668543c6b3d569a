#include "calibration/published_targets.hpp"

#include "sources/json_numbers.hpp"
#include "storage/atomic_file_write.hpp"

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

namespace zemb {

using nlohmann::json;

namespace {

bool isTargetIdCharacter(char c, bool first) {
    const bool base = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    return first ? base : base || c == '.' || c == '_' || c == '-';
}

bool isTargetId(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    for (std::size_t i = 0; i < id.size(); ++i)
        if (!isTargetIdCharacter(id[i], i == 0)) return false;
    return true;
}

std::string textOr(const json& object, const char* key, std::string fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

std::string targetCountText(std::size_t count) { return std::to_string(count) + (count == 1 ? " target" : " targets"); }

bool readFloatArray(const json& value, std::vector<float>& out) {
    if (!value.is_array()) return false;
    out.clear();
    for (const json& element : value) {
        if (!element.is_number()) return false;
        out.push_back(jsonToFloat(element));
    }
    return true;
}

bool readPublishedTarget(const json& value, PublishedTarget& out, std::string& error) {
    if (!value.is_object() || !value.contains("id") || !value["id"].is_string() || !value.contains("name") ||
        !value["name"].is_string()) {
        error = "a target has no id or name";
        return false;
    }
    PublishedTarget target;
    target.id = value["id"].get<std::string>();
    target.name = value["name"].get<std::string>();
    if (!isTargetId(target.id)) {
        error = "\"" + target.id + "\" is not a target id";
        return false;
    }
    if (target.name.empty() || target.name.size() > 128) {
        error = target.id + " needs a name of 1 to 128 characters";
        return false;
    }
    target.version = textOr(value, "version", "");
    target.updatedUtc = textOr(value, "updatedUtc", "");
    target.rig = rigFromText(textOr(value, "rig", "Unknown"));
    target.category = deviceKindFromText(textOr(value, "category", "Unknown"));
    const bool samples = value.contains("freqsHz") && value.contains("spl") &&
                         readFloatArray(value["freqsHz"], target.freqsHz) && readFloatArray(value["spl"], target.spl) &&
                         target.freqsHz.size() == target.spl.size() && target.freqsHz.size() >= 2 &&
                         target.freqsHz.size() <= 16384;
    if (!samples) {
        error = target.id + " needs 2 to 16384 frequency and level samples of equal length";
        return false;
    }
    for (std::size_t i = 0; i < target.freqsHz.size(); ++i) {
        const float f = target.freqsHz[i], level = target.spl[i];
        const bool frequencyOk =
            std::isfinite(f) && f > 0.0f && f <= 100000.0f && (i == 0 || f > target.freqsHz[i - 1]);
        if (!frequencyOk || !std::isfinite(level) || std::fabs(level) > 200.0f) {
            error = target.id + " has samples out of range or out of order";
            return false;
        }
    }
    out = std::move(target);
    return true;
}

bool parsePublishedTargets(std::string_view text, PublishedTargets& out, std::string& error) {
    const json document = json::parse(text, nullptr, false);
    const auto is = [&](const char* key, const json& wanted) {
        const auto it = document.find(key);
        return it != document.end() && it->type() == wanted.type() && *it == wanted;
    };
    const bool fits = document.is_object() && document.contains("schema") && document["schema"].is_number() &&
                      document["schema"] == 1 && is("kind", "zembroline-target-index") && is("product", "zembroline") &&
                      document.contains("sequence") && document["sequence"].is_number_unsigned() &&
                      document.contains("targets") && document["targets"].is_array();
    if (!fits) {
        error = "the index is not what the contract says";
        return false;
    }
    const json& list = document["targets"];
    if (list.size() > 256) {
        error = "the index lists more than 256 targets";
        return false;
    }
    PublishedTargets read;
    read.sequence = document["sequence"].get<std::uint64_t>();
    std::set<std::string> ids, names;
    for (const json& element : list) {
        PublishedTarget target;
        if (!readPublishedTarget(element, target, error)) return false;
        if (!ids.insert(target.id).second) {
            error = target.id + " is listed twice";
            return false;
        }
        if (!names.insert(target.name).second) {
            error = "two targets are named \"" + target.name + "\"";
            return false;
        }
        read.targets.push_back(std::move(target));
    }
    out = std::move(read);
    return true;
}

json writePublishedTargets(const PublishedTargets& set) {
    json targets = json::array();
    for (const PublishedTarget& t : set.targets)
        targets.push_back({{"category", deviceKindName(t.category)},
                           {"freqsHz", floatsToJson(t.freqsHz)},
                           {"id", t.id},
                           {"name", t.name},
                           {"rig", rigName(t.rig)},
                           {"spl", floatsToJson(t.spl)},
                           {"updatedUtc", t.updatedUtc},
                           {"version", t.version}});
    return json{{"kind", "zembroline-target-index"},
                {"product", "zembroline"},
                {"schema", 1},
                {"sequence", set.sequence},
                {"targets", std::move(targets)}};
}

PublishedTargetsStore::PublishedTargetsStore() : current_(std::make_shared<const PublishedTargets>()) {}

PublishedTargetsStore& PublishedTargetsStore::instance() {
    static PublishedTargetsStore store;
    return store;
}

std::shared_ptr<const PublishedTargets> PublishedTargetsStore::current() const {
    std::lock_guard guard(lock_);
    return current_;
}

bool PublishedTargetsStore::install(PublishedTargets targets, std::string& error) {
    std::lock_guard guard(lock_);
    if (!cachePath_.empty()) {
        std::string text;
        try {
            text = writePublishedTargets(targets).dump();
        } catch (const json::exception& e) {  // a name that is not UTF-8
            error = e.what();
            return false;
        }
        if (!writeFileAtomically(cachePath_, text, error, true)) return false;
    }
    current_ = std::make_shared<const PublishedTargets>(std::move(targets));
    ++revision_;
    return true;
}

bool PublishedTargetsStore::loadCache(const std::filesystem::path& cachePath, std::string& error) {
    std::lock_guard guard(lock_);
    cachePath_ = cachePath;
    std::ifstream in(cachePath, std::ios::binary);
    if (!in) return true;
    std::ostringstream text;
    text << in.rdbuf();
    PublishedTargets read;
    std::string parseError;
    if (!parsePublishedTargets(text.str(), read, parseError)) {
        error = "Published targets unreadable (" + parseError + "); the next update check fetches them again";
        return false;
    }
    current_ = std::make_shared<const PublishedTargets>(std::move(read));
    ++revision_;
    return true;
}

bool loadPublishedTargetsCache(PublishedTargetsStore& store, const std::filesystem::path& cachePath,
                               std::string& error) {
    return store.loadCache(cachePath, error);
}

}  // namespace zemb
