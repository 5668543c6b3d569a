/*
 * Builds the in-memory defaults by trying the installed bootstrap first and the embedded documents
 * second, separately for settings, theme and graph display. readInstalledBootstrap picks raw
 * values out of the entries list without judging them; loadShippedDefaults then tests those three
 * and collects the problems in one string. Source calibration and convolution have no embedded
 * fallback and are passed on as found. Two further functions stand apart from that path and pick
 * members out of a settings document: one for a pushed change guarded by a revision number, one
 * for a fixed set of sections.
 */
#include "storage/shipped_defaults.hpp"

#include <exception>
#include <system_error>
#include <vector>

#include "storage/embedded_defaults.hpp"
#include "storage/json_files.hpp"
#include "storage/json_values.hpp"
#include "storage/managed_default_rules.hpp"

namespace zemb {

namespace {

constexpr std::uintmax_t kInstalledBootstrapLimit = 16777216;  // 16 MiB

// Text that does not parse gives null instead of an exception or a discarded value, so a caller's
// ordinary type or validity test also catches broken JSON.
nlohmann::json parseEmbedded(std::string_view text) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    return value.is_discarded() ? nlohmann::json() : value;
}

void addProblem(std::string& problems, const std::string& problem) {
    if (problem.empty()) return;
    if (!problems.empty()) problems += "; ";
    problems += problem;
}

}  // namespace

bool readInstalledBootstrap(const std::filesystem::path& bootstrapPath, InstalledBootstrapValues& values,
                            std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(bootstrapPath, ec)) {
        error = "the installed bootstrap.json is missing";
        return false;
    }
    // On failure file_size sets ec and returns the largest uintmax_t. A file of exactly 16777216
    // bytes still passes; one byte more is refused before it is read into memory.
    const std::uintmax_t size = std::filesystem::file_size(bootstrapPath, ec);
    if (ec || size > kInstalledBootstrapLimit) {
        error = "the installed bootstrap.json is unreadable or too large";
        return false;
    }
    const nlohmann::json bootstrap = readJsonFile(bootstrapPath);
    // A missing list becomes null and fails the is_array test below. Nothing is stored before that
    // test, so values stays untouched whenever false is returned.
    const nlohmann::json entries = jsonMemberOr<nlohmann::json>(bootstrap, "entries", nullptr);
    if (!jsonMemberIsNumber(bootstrap, "schema", 1) ||
        jsonMemberOr<std::string>(bootstrap, "product", "") != "zembroline" || !entries.is_array()) {
        error = "the installed bootstrap.json is not a valid Zembroline bootstrap";
        return false;
    }
    for (const nlohmann::json& entry : entries) {
        // The contains test has to come first, because operator[] on a const object requires the
        // key to exist. An entry without a value is skipped whole, including its area and file.
        if (!entry.is_object() || !entry.contains("value")) continue;
        const nlohmann::json& value = entry["value"];
        const std::string id = jsonMemberOr<std::string>(entry, "id", "");
        // When an id occurs more than once, the last entry wins.
        if (id == "zembroline.defaults.theme")
            values.theme = value;
        else if (id == "zembroline.defaults.graph-display")
            values.graphDisplay = value;
        else if (id == "zembroline.defaults.source-calibration")
            values.sourceCalibration = value;
        else if (id == "zembroline.defaults.settings")
            values.settings = value;
        else if (id == "zembroline.defaults.convolution")
            values.convolution = value;
        // Independent of the id, so one entry can supply both a theme document and the file name.
        // A later Themes entry without a file sets the name back to empty.
        if (jsonMemberOr<std::string>(entry, "area", "") == "Themes")
            values.themeFileName = jsonMemberOr<std::string>(entry, "file", "");
    }
    return true;
}

bool isValidNativeTheme(const nlohmann::json& theme) { return storage::nativeThemeProblem(theme).empty(); }

ShippedDefaults loadShippedDefaults(const std::filesystem::path& bootstrapPath, const GraphDisplayLoader& loads) {
    ShippedDefaults result;
    try {
        InstalledBootstrapValues installed;
        std::string bootstrapError;
        const bool ok = readInstalledBootstrap(bootstrapPath, installed, bootstrapError);
        result.sourceCalibration = installed.sourceCalibration;
        result.convolution = installed.convolution;
        result.themeFileName = installed.themeFileName;

        if (ok && installed.settings.is_object()) {
            result.settings = installed.settings;
        } else {
            const nlohmann::json embedded = parseEmbedded(defaultSettingsText());
            if (embedded.is_object()) result.settings = embedded;
            // An absent or null settings value falls back silently; only a value of another type
            // is reported. A failed bootstrap is reported once, in the theme step.
            if (ok && !installed.settings.is_null())
                addProblem(result.problems, "the installed Settings defaults are invalid");
        }

        const auto takeInstalledGraphDisplay = [&] {
            // Changes result only after loads has accepted the document, so a refused one leaves
            // no trace there.
            if (!ok || !loads(installed.graphDisplay)) return false;
            result.graphDisplay = installed.graphDisplay;
            result.hasGraphDisplay = true;
            return true;
        };
        bool graphDisplayDone = false;
        if (ok && isValidNativeTheme(installed.theme)) {
            result.theme = installed.theme;
            result.hasTheme = true;
            graphDisplayDone = takeInstalledGraphDisplay();
        } else {
            const nlohmann::json embedded = parseEmbedded(defaultThemeText());
            if (isValidNativeTheme(embedded)) {
                result.theme = embedded;
                result.hasTheme = true;
            }
            // After a failed read the installed theme is not considered, so this branch is certain
            // to run and is the one place that reports bootstrapError.
            addProblem(result.problems, ok ? "the installed Default theme is invalid" : bootstrapError);
            graphDisplayDone = takeInstalledGraphDisplay();
        }
        if (!graphDisplayDone) {
            const nlohmann::json embedded = parseEmbedded(defaultGraphDisplayText());
            if (loads(embedded)) {
                result.graphDisplay = embedded;
                result.hasGraphDisplay = true;
            }
            // Without the test on ok, a missing bootstrap would be reported a second time as a bad
            // graph display.
            if (ok) addProblem(result.problems, "the installed graph display default is invalid");
        }
    } catch (const std::exception& e) {
        // Defensive: the readers above do not throw; a failure keeps what was loaded so far.
        addProblem(result.problems, e.what());
    }
    // These checks stand outside the try block so that they also run after an exception. If loads
    // throws, the theme is kept and the missing graph display is still reported.
    if (!result.hasTheme) addProblem(result.problems, "no usable Default theme was shipped");
    if (!result.hasGraphDisplay) addProblem(result.problems, "no usable graph display default was shipped");
    return result;
}

SettingsPush parseSettingsPush(const nlohmann::json& document, int storedRevision) {
    SettingsPush push;
    const nlohmann::json ownerPush = jsonMemberOr<nlohmann::json>(document, "push", nullptr);
    if (!ownerPush.is_object()) return push;
    const int pushRevision = jsonMemberOr<int>(ownerPush, "revision", 0);
    const nlohmann::json names = jsonMemberOr<nlohmann::json>(ownerPush, "settings", nullptr);
    // With revision 4 stored, a push of 4 or lower gives the empty result and a push of 5 applies.
    // A missing revision counts as 0.
    if (storedRevision >= pushRevision || !names.is_array()) return push;

    push.revision = pushRevision;
    for (const nlohmann::json& name : names) {
        if (!name.is_string()) continue;
        const std::string& text = name.get_ref<const std::string&>();
        // A name without a dot copies a whole top-level member. Otherwise only the first dot
        // splits, so "a.b.c" means member "b.c" of section "a". Names that are not found are
        // dropped.
        const std::size_t dot = text.find('.');
        if (dot == std::string::npos) {
            if (document.contains(text)) push.settings[text] = document[text];
            continue;
        }
        const std::string section = text.substr(0, dot);
        const std::string member = text.substr(dot + 1);
        const nlohmann::json sectionValue = jsonMemberOr<nlohmann::json>(document, section, nullptr);
        // Indexing creates the section's object on demand, so several members of one section
        // gather in it.
        if (sectionValue.is_object() && sectionValue.contains(member))
            push.settings[section][member] = sectionValue[member];
    }
    return push;
}

// Members of another type are left out instead of being set to null; with none left the result is
// an empty object.
nlohmann::json readDefaultSettingsSections(const nlohmann::json& document) {
    nlohmann::json sections = nlohmann::json::object();
    for (const char* name : {"general", "animations", "tallomir"}) {
        const nlohmann::json value = jsonMemberOr<nlohmann::json>(document, name, nullptr);
        if (value.is_object()) sections[name] = value;
    }
    return sections;
}

}  // namespace zemb
