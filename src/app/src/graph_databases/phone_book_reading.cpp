#include "graph_databases/phone_book_reading.hpp"

#include "graph_databases/graph_site_discovery.hpp"
#include "sources/source_identity.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <optional>

namespace zemb {

namespace {

using Json = nlohmann::json;

// What a JSON value is, in words, for the reason an entry was skipped.
std::string jsonKindOf(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "true or false";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "a number";
        case Json::value_t::array:
            return std::any_of(value.begin(), value.end(), [](const Json& e) { return e.is_string(); })
                       ? "a list"
                       : "a list without any text";
        case Json::value_t::object: return "an object";
        case Json::value_t::string: return "a text";
        default: return "not a text";
    }
}

// What a brand or phone that is no object is, in words.
std::string shapeOf(const Json& value) { return value.is_array() ? "a list" : jsonKindOf(value); }

// The first phone of a brand that gives no entry and no note (no object, no file, no file name):
// kept for the reason told when the whole phone book gives no entry.
struct PhoneFault {
    std::size_t position = 0;  // 1-based, in the brand's phone list
    std::string reason;        // what is wrong with it, after "phone N of <brand>: "
};

// One phone as read, kept until its brand's name is known (the name may follow the phones).
struct PendingPhone {
    std::size_t position = 0;  // 1-based, in the brand's phone list
    std::vector<std::string> files, names, suffixes;
    DriverType driver = DriverType::Unknown;
};

// The parser's callback: it reads each phone when its object ends and each brand when its object
// ends, and drops both from the tree; list elements past the entry bound are dropped as they come.
class PhoneBookReader {
public:
    PhoneBookReader(std::vector<CatalogEntry>& entries, std::vector<std::string>& notes)
        : entries_(entries), notes_(notes) {}

    bool event(int depth, Json::parse_event_t event, Json& parsed) {
        using E = Json::parse_event_t;
        const auto level = static_cast<std::size_t>(depth);
        // A phone book is five levels deep; what lies far deeper is nobody's catalog, and
        // following it would only grow the reader's frames.
        if (level >= kMaxSiteDocumentDepth) {
            tooDeep_ = true;
            return false;
        }
        switch (event) {
            case E::object_start:
            case E::array_start:
                frames_.resize(level);
                frames_.push_back({event == E::array_start, 0, {}});
                if (level == 0) topIsArray_ = event == E::array_start;
                if (level == 1) {
                    pending_.clear();
                    phoneFault_.reset();
                }
                return true;
            case E::key:
                if (level >= 1 && level <= frames_.size()) frames_[level - 1].key = parsed.get<std::string>();
                return true;
            case E::value:
                return element(level, parsed, false);
            case E::object_end:
            case E::array_end: {
                if (level < frames_.size()) frames_.resize(level);
                if (level == 0) return true;
                return element(level, parsed, event == E::object_end);
            }
        }
        return true;
    }

    // After the parse: the notes that depend on the whole document.
    void finish() {
        if (tooDeep_)
            notes_.push_back("The phone book nests lists or objects more than " + std::to_string(kMaxSiteDocumentDepth) +
                             " levels deep; nothing below that depth was read.");
        if (truncated_)
            notes_.push_back("The phone book lists more than " + std::to_string(kMaxCatalogEntries) +
                             " measurements; only the first " + std::to_string(kMaxCatalogEntries) + " were read.");
    }

    // Why the first entry that gave nothing was passed over; empty when none was.
    const std::string& firstSkipped() const { return firstSkipped_; }

    // A value of the wrong kind ends the reading, once the whole text is known to be a list.
    void rethrowFailure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    struct Frame {
        bool isArray = false;
        std::size_t count = 0;  // elements so far, for an array
        std::string key;        // the member being read, for an object
    };

    // A complete element at `level` (`isObject` when it is one): whether it stays.
    bool element(std::size_t level, const Json& parsed, bool isObject) {
        if (!topIsArray_) return level == 0;  // anything else is no catalog: keep no tree of it
        if (level == 0 || level > frames_.size()) return true;
        if (failure_) return false;
        Frame& parent = frames_[level - 1];
        if (parent.isArray && ++parent.count > kMaxCatalogEntries && level > 1) {
            // More phones, or more files of one phone, than a catalog holds.
            const bool phones = level == 3 && frames_[1].key == "phones";
            const bool files = level == 5 && frames_[3].key == "file" && frames_[1].key == "phones";
            if (phones || files) truncated_ = true;
            return false;
        }
        if (level == 1) {
            if (isObject)
                readBrand(parsed, parent.count);
            else if (firstSkipped_.empty())
                firstSkipped_ = "Skipped brand " + std::to_string(parent.count) + " in the phone book: it is " +
                                shapeOf(parsed) + ", not an object.";
            return false;
        }
        if (level == 3 && parent.isArray && !frames_[1].isArray && frames_[1].key == "phones") {
            // Phones that are no objects are passed over, as the format allows.
            if (isObject)
                guarded([&] { readPhone(parsed, parent.count); });
            else
                notePhoneFault(parent.count, [&] { return "it is " + shapeOf(parsed) + ", not an object"; });
            return false;
        }
        return true;
    }

    template <typename Read>
    void guarded(Read read) {
        try {
            read();
        } catch (const Json::exception&) {
            failure_ = std::current_exception();
        }
    }

    template <typename Reason>
    void notePhoneFault(std::size_t position, Reason reason) {
        if (firstSkipped_.empty() && !phoneFault_) phoneFault_ = PhoneFault{position, reason()};
    }

    void remember(const std::string& reason) {
        if (firstSkipped_.empty()) firstSkipped_ = reason;
    }

    void readPhone(const Json& phone, std::size_t position) {
        const auto file = phone.find("file");
        if (file == phone.end()) {
            notePhoneFault(position, [] { return std::string("it has no file"); });
            return;
        }
        PendingPhone pending;
        pending.position = position;
        // A name, suffix or file that holds no text gives no entry of its own, as when it is absent:
        // the phone is still listed, with an empty model or variant.
        std::vector<std::string>* lists[3] = {&pending.files, &pending.names, &pending.suffixes};
        const char* const keys[3] = {"file", "name", "suffix"};
        for (int f = 0; f < 3; ++f) {
            const auto value = phone.find(keys[f]);
            if (value != phone.end()) *lists[f] = jsonStringList(*value);
        }
        const bool named = std::any_of(pending.files.begin(), pending.files.end(),
                                       [](const std::string& f) { return !f.empty(); });
        // Each file's entry takes the phone's driver type, read as a text with its default: a
        // value of another kind throws the library's type error.
        if (!pending.files.empty()) pending.driver = driverTypeFromText(phone.value("driverType", std::string("Unknown")));
        if (!named) {
            notePhoneFault(position, [&] {
                return pending.files.empty() ? "its file is " + jsonKindOf(*file) + ", not a text"
                                             : std::string("its file is an empty text");
            });
            return;
        }
        // Files past the bound are never made into entries, so they are not kept either.
        const std::size_t room = kMaxCatalogEntries - std::min(kMaxCatalogEntries, entries_.size() + pendingFiles_);
        if (pending.files.size() > room) {
            pending.files.resize(room);
            truncated_ = true;
        }
        pendingFiles_ += pending.files.size();
        pending_.push_back(std::move(pending));
    }

    void readBrand(const Json& brand, std::size_t position) {
        std::vector<PendingPhone> phones = std::move(pending_);
        pending_.clear();
        pendingFiles_ = 0;
        std::optional<PhoneFault> fault = std::move(phoneFault_);
        phoneFault_.reset();
        const auto list = brand.find("phones");
        const auto name = brand.find("name");
        const std::vector<std::string> brandNames =
            name == brand.end() ? std::vector<std::string>{} : jsonStringList(*name);
        const std::string brandLabel =
            brandNames.empty() || brandNames.front().empty() ? "brand " + std::to_string(position) : brandNames.front();
        if (list == brand.end()) {
            remember("Skipped " + brandLabel + " in the phone book: it has no phones.");
            return;
        }
        if (!list->is_array()) {
            remember("Skipped " + brandLabel + " in the phone book: its phones is " + jsonKindOf(*list) +
                     ", not a list.");
            return;
        }
        const auto rememberFault = [&] {
            if (fault)
                remember("Skipped phone " + std::to_string(fault->position) + " of " + brandLabel +
                         " in the phone book: " + fault->reason + ".");
            fault.reset();
        };
        for (const PendingPhone& phone : phones) {
            if (fault && fault->position < phone.position) rememberFault();
            for (std::size_t k = 0; k < phone.files.size(); ++k) {
                if (entries_.size() == kMaxCatalogEntries) {
                    truncated_ = true;
                    return;
                }
                CatalogEntry entry;
                entry.brand = brandNames.empty() ? std::string() : brandNames.front();
                entry.model = phone.names.empty() ? std::string() : phone.names.front();
                entry.fileStem = phone.files[k];
                entry.variantLabel = k < phone.suffixes.size() ? phone.suffixes[k] : std::string();
                entry.name = trimWhitespace(entry.brand + " " + entry.model + " " + entry.variantLabel);
                entry.modelKey = lowercaseAscii(trimWhitespace(entry.brand + " " + entry.model));
                entry.driverType = phone.driver;
                if (!entry.fileStem.empty()) entries_.push_back(std::move(entry));
            }
        }
        rememberFault();
    }

    std::vector<CatalogEntry>& entries_;
    std::vector<std::string>& notes_;
    std::vector<Frame> frames_;
    std::vector<PendingPhone> pending_;
    std::size_t pendingFiles_ = 0;
    std::optional<PhoneFault> phoneFault_;  // of the brand being read
    std::string firstSkipped_;
    std::exception_ptr failure_;  // the first value of the wrong kind
    bool topIsArray_ = false;
    bool truncated_ = false;
    bool tooDeep_ = false;
};

// A text that is not UTF-8 throws the writer's type error.
std::string compact(const Json& value) { return value.dump(); }

}  // namespace

bool readPhoneBookEntries(const std::string& text, std::vector<CatalogEntry>& entries,
                          std::vector<std::string>& notes, std::string* firstSkipped) {
    std::vector<CatalogEntry> read;
    std::vector<std::string> reasons;
    PhoneBookReader reader(read, reasons);
    const Json document = Json::parse(
        text, [&reader](int depth, Json::parse_event_t event, Json& parsed) { return reader.event(depth, event, parsed); },
        false);
    if (!document.is_array()) return false;
    reader.rethrowFailure();
    reader.finish();
    if (firstSkipped) *firstSkipped = reader.firstSkipped();
    entries.insert(entries.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    notes.insert(notes.end(), reasons.begin(), reasons.end());
    return true;
}

std::string catalogBaseText(const SourceCatalog& catalog, const std::string& dataDir) {
    // The members in the byte order of their names, as the JSON library writes an object.
    const SourceRecord& source = catalog.source;
    std::string text = "{\"category\":" + std::to_string(static_cast<std::int32_t>(source.category)) +
                       ",\"dataDir\":" + compact(dataDir) + ",\"defaultPads\":" + compact(source.defaultPads) +
                       ",\"defaultTips\":" + compact(source.defaultTips) + ",\"entries\":[";
    bool first = true;
    for (const CatalogEntry& entry : catalog.entries) {
        if (!first) text += ',';
        first = false;
        text += compact(Json::array({entry.brand, entry.model, entry.fileStem, entry.variantLabel,
                                     static_cast<std::int32_t>(entry.driverType)}));
    }
    text += "],\"nativeCalibration\":" + compact(source.nativeCalibrationName) +
            ",\"rig\":" + std::to_string(static_cast<std::int32_t>(source.rig)) + "}";
    return text;
}

}  // namespace zemb
