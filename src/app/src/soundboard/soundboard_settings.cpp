/*
 * Turns the soundboard's settings into a JSON document and back. Loading passes through small
 * typed readers: an absent key takes its fallback, while a wrong type under an integer, boolean or
 * string key throws WrongType, which the loader catches to return the defaults as a whole. The
 * float keys are lenient and fall back one by one. Writing builds the whole text in memory first,
 * then fills a temporary file and moves it into place.
 */
#include "soundboard/soundboard_settings.hpp"

#include "platform/files.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>

namespace soundboard {

using nlohmann::json;

namespace {

// A key present with the wrong JSON type spoils the whole document.
struct WrongType {};

// The default branch covers Restart and a value outside the enumeration, so the text is one that
// readPad can map back.
const char* playModeText(PlayMode mode) {
    switch (mode) {
    case PlayMode::Layer: return "layer";
    case PlayMode::Toggle: return "toggle";
    default: return "restart";
    }
}

// Null means the key is absent. A key holding JSON null is present, so the strict readers reject
// it. The pointer refers into the object and lives no longer than it.
const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Integer keys take any JSON number (reals truncated toward zero, saturating at the ends of the
// range) or a boolean.
std::int64_t readInteger(const json& object, const char* key, std::int64_t fallback) {
    const json* v = member(object, key);
    if (v == nullptr) return fallback;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    // Tested before is_number_integer, which is true for unsigned numbers as well.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        return static_cast<std::int64_t>(u);  // wraps, as a negative value does for unsigned keys
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_float()) {
        const double d = std::trunc(v->get<double>());
        if (std::isnan(d)) return fallback;
        // The limits sit just inside 2^63 (about 9.22e18), because casting a double beyond the
        // integer's range is undefined. 1e30 gives the maximum, -2.7 has already become -2.
        if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        return static_cast<std::int64_t>(d);
    }
    throw WrongType{};
}

// Stricter than readInteger: a 0 or 1 in place of a boolean counts as the wrong type.
bool readBool(const json& object, const char* key) {
    const json* v = member(object, key);
    if (v == nullptr) return false;
    if (!v->is_boolean()) throw WrongType{};
    return v->get<bool>();
}

std::string readString(const json& object, const char* key) {
    const json* v = member(object, key);
    if (v == nullptr) return {};
    if (!v->is_string()) throw WrongType{};
    return v->get<std::string>();
}

// Does not throw: text where a number belongs costs this one value, not the document.
float readTolerant(const json& object, const char* key, float fallback, float lower, float upper) {
    const json* v = member(object, key);
    return v == nullptr ? fallback : readClampedNumber(*v, fallback, lower, upper);
}

SoundboardPad readPad(const json& object) {
    SoundboardPad pad;
    pad.clip = std::filesystem::path(readString(object, "clip"));
    pad.gainDb = readTolerant(object, "gainDb", 0.0f, -60.0f, 24.0f);
    pad.hotkeyModifiers = static_cast<std::uint32_t>(readInteger(object, "hotkeyModifiers", 0));
    pad.hotkeyKey = static_cast<std::uint32_t>(readInteger(object, "hotkeyKey", 0));
    pad.recordingMode = readBool(object, "recordingMode");
    pad.recording = std::filesystem::path(readString(object, "recording"));
    const std::string mode = readString(object, "playMode");
    // Unknown text, or none, reads as Restart and spoils nothing. The comparison is
    // case-sensitive, so "Layer" gives Restart too.
    pad.playMode = mode == "layer" ? PlayMode::Layer : mode == "toggle" ? PlayMode::Toggle : PlayMode::Restart;
    return pad;
}

}  // namespace

// Empty means equal to a default pad: a gain of 1 dB alone already makes the pad count as used.
bool SoundboardPad::isEmpty() const {
    return clip.empty() && recording.empty() && !recordingMode && gainDb == 0.0f && hotkeyKey == 0 &&
           hotkeyModifiers == 0 && playMode == PlayMode::Restart;
}

int clampPadCount(int n) { return n <= 3 ? 4 : n >= 10 ? 9 : n; }

float readClampedNumber(const json& value, float fallback, float lower, float upper) {
    if (!value.is_number()) return fallback;
    // Narrowed before the finite test, so 1e300, too large for a float, gives the fallback and not
    // the upper bound. A gain of 50 is finite and is clamped to 24.
    const auto x = static_cast<float>(value.get<double>());
    if (!std::isfinite(x)) return fallback;
    return std::fmin(std::fmax(x, lower), upper);
}

SoundboardSettings loadSoundboardSettings(const std::filesystem::path& path) {
    const SoundboardSettings defaults;
    std::ifstream in(path, std::ios::binary);
    if (!in) return defaults;
    // With exceptions off, malformed text gives a discarded value; comments in the document count
    // as malformed.
    const json document = json::parse(in, nullptr, false, false);
    if (document.is_discarded() || !document.is_object()) return defaults;
    try {
        // A missing schema reads as 0 and is refused like any other number but 1.
        if (readInteger(document, "schema", 0) != 1) return defaults;
        SoundboardSettings settings;
        const std::int64_t count = readInteger(document, "padCount", 4);
        // Clamped while still 64 bits wide: 2^32 + 5 becomes 10 and then 9, where narrowing first
        // would have made it 5.
        settings.padCount = clampPadCount(static_cast<int>(std::clamp<std::int64_t>(count, 0, 10)));
        settings.hearBack = readBool(document, "hearBack");
        settings.hearVolume = readTolerant(document, "hearVolume", 0.7f, 0.0f, 2.0f);
        settings.outputVolume = readTolerant(document, "outputVolume", 1.0f, 0.0f, 2.0f);
        // Pads are matched by position. An element that is not an object leaves its pad at the
        // defaults, but a wrong type inside a pad still discards the whole document.
        if (const json* pads = member(document, "pads"); pads != nullptr && pads->is_array())
            for (std::size_t i = 0; i < pads->size() && i < kPadSlots; ++i)
                if ((*pads)[i].is_object()) settings.pads[i] = readPad((*pads)[i]);
        return settings;
    } catch (const WrongType&) {
        return defaults;
    }
}

bool writeSoundboardSettings(const std::filesystem::path& path, const SoundboardSettings& settings) {
    json document = json::object();
    document["schema"] = 1;
    document["padCount"] = clampPadCount(settings.padCount);
    document["hearBack"] = settings.hearBack;
    document["hearVolume"] = static_cast<double>(settings.hearVolume);
    document["outputVolume"] = static_cast<double>(settings.outputVolume);
    json pads = json::array();
    // Every slot is written, also those past padCount, so showing fewer pads does not lose their
    // assignments.
    for (const SoundboardPad& pad : settings.pads)
        pads.push_back({{"clip", pad.clip.string()},
                        {"gainDb", static_cast<double>(pad.gainDb)},
                        {"hotkeyModifiers", pad.hotkeyModifiers},
                        {"hotkeyKey", pad.hotkeyKey},
                        {"recordingMode", pad.recordingMode},
                        {"recording", pad.recording.string()},
                        {"playMode", playModeText(pad.playMode)}});
    document["pads"] = std::move(pads);
    // A path that is not valid UTF-8 cannot be written as JSON text: the write fails instead.
    std::string text;
    try {
        text = document.dump(2);
    } catch (const json::exception&) {
        return false;
    }

    // The error can be ignored: if the directory is missing, opening the temporary file fails next
    // and is reported.
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        // Flushing brings out a write error, such as a full disk, before the move. The enclosing
        // block then closes the file, since Windows does not normally move one that is open for
        // writing.
        out.flush();
        if (!out) return false;
    }
    return platform::moveFile(temporary, path, {.replaceExisting = true}).ok();
}

}  // namespace soundboard
