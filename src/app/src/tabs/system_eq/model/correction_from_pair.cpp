// A channel correction made from a measured left/right pair: the pair arrives by a drop (two
// files, or one folder row of the Equalizer), the channel of each file is read from its name, the
// "CHANNEL CORRECTION" dialog asks for the fit's settings, and "Generate" fits both sides, stores
// the correction in the profile and writes it. UI thread; the fit runs at once.
#include <algorithm>
#include <array>
#include <string_view>

#include "autoeq/channel_correction_fit.hpp"
#include "autoeq/curve_math.hpp"
#include "measurements/registry_rig_services.hpp"
#include "sources/source_registry_store.hpp"
#include "storage/json_files.hpp"
#include "tabs/system_eq/autoeq/measurement_usability.hpp"
#include "tabs/system_eq/model/correction_pairs.hpp"
#include "tabs/system_eq/model/profile_library.hpp"
#include "tabs/system_eq/runtime/runtime_publisher.hpp"
#include "tabs/system_eq/system_eq_tab.hpp"
#include "tabs/system_eq/shell/application_hooks.hpp"
#include "tabs/system_eq/model/correction_list.hpp"
#include "tabs/system_eq/model/profile_measurements.hpp"
#include "tabs/system_eq/curves/graph_curves.hpp"
#include "tabs/system_eq/state/edit_marks.hpp"

namespace zemb::system_eq {

namespace {

using DragDrop::DragItem;
using DragDrop::ItemType;

constexpr const char* kNeedsPairAndProfile = "Channel correction needs two measurements and a profile.";
constexpr const char* kNotAMatchingPair = "These files are not a matching left/right measurement pair.";
constexpr const char* kPairUnreadable = "The channel measurements could not be parsed.";
constexpr const char* kDestinationGone = "The destination profile is no longer available.";
constexpr const char* kMeasurementNotSaved = "Could not save the generated profile measurement.";
constexpr const char* kCorrectionNotSaved = "Could not save the channel correction.";

// The text keeps its leading separator, so "model" is not read as a left file for its last letter.
// It is lower-case because it is compared with a lowered name.
struct SideSuffix {
    std::string_view text;
    bool left;
};

// Tried in this order; the first that ends the name decides. Numbered forms of "left" and "r2",
// "r3" are not sides: "foo-r2" is a file of its own.
constexpr std::array<SideSuffix, 33> kSideSuffixes = {{
    {" left", true},     {"_left", true},     {"-left", true},     {" l1", true},       {"_l1", true},
    {"-l1", true},       {" l2", true},       {"_l2", true},       {"-l2", true},       {" l3", true},
    {"_l3", true},       {"-l3", true},       {" l", true},        {"_l", true},        {"-l", true},
    {" right", false},   {"_right", false},   {"-right", false},   {" right1", false},  {"_right1", false},
    {"-right1", false},  {" right2", false},  {"_right2", false},  {"-right2", false},  {" right3", false},
    {"_right3", false},  {"-right3", false},  {" r1", false},      {"_r1", false},      {"-r1", false},
    {" r", false},       {"_r", false},       {"-r", false},
}};

// Bytes of multi-byte characters fail every range here, so they drop out of a pair's key. A name
// made of nothing else gives an empty key and does not match.
bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The first bytes of `text` that fit in `limit`, never ending inside a multi-byte character.
std::string cutUtf8(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // Byte n is the first one left out. While it continues a character, the cut would split that
    // character, so n moves back to its first byte. With limit 4, "abc" plus a two-byte character
    // has its second byte at 4, so n becomes 3 and "abc" remains.
    std::size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0u) == 0x80u) --n;
    return text.substr(0, n);
}

// These are the item kinds whose value is read as a file path below.
bool isPairFileItem(const DragItem& item) {
    return item.type == ItemType::Measurement || item.type == ItemType::OtherFile;
}

// Null counts as unusable, so a measurement that passes can be dereferenced without another test.
bool usable(const std::shared_ptr<Measurement>& measurement) {
    return measurement && isUsableMeasurementCurve(*measurement);
}

}  // namespace

ChannelCorrectionPairs::ChannelCorrectionPairs(SystemEQTab& tabIn) : tab(tabIn) {}

// Lowers the name, finds the side suffix and squeezes the rest to letters and digits, so different
// separators still give one key. "My Phone - L.txt" becomes "my phone - l", matches " l" and
// leaves the key "myphone" on the left; "my_phone_R.csv" gives the same key on the right.
ChannelCorrectionPairs::ChannelNameMatch ChannelCorrectionPairs::channelSideFromFileName(
    const std::filesystem::path& path) {
    // The extension is dropped first, since the suffix has to be at the very end of what is
    // compared.
    std::string stem = pathToUtf8(path.stem());
    // Only A to Z are changed, which leaves the bytes of multi-byte characters intact and does not
    // depend on the locale.
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    ChannelNameMatch match;
    for (const SideSuffix& suffix : kSideSuffixes) {
        if (!stem.ends_with(suffix.text)) continue;
        std::string rest = stem.substr(0, stem.size() - suffix.text.size());
        while (!rest.empty() && (rest.back() == ' ' || rest.back() == '_' || rest.back() == '-')) rest.pop_back();
        for (char c : rest)
            if (isAsciiAlnum(c)) match.key.push_back(c);
        // A name that is nothing but a suffix, such as "_L.txt", has no key to share with a
        // partner and counts as unmatched. isLeft has a meaning only together with matched.
        match.matched = !match.key.empty();
        match.isLeft = suffix.left;
        if (!match.matched) match.key.clear();
        return match;  // the first suffix that ends the name decides, even without a key
    }
    return match;
}

// Finds out which measurement is left and which is right, then opens the dialog. No profile is
// changed here; that waits for generateChannelCorrection. A single item is offered to the resolver
// first, and if no usable pair comes back it falls through to the two-item check, which refuses
// it.
bool ChannelCorrectionPairs::createCorrectionFromPair(std::int32_t profile, const std::vector<DragItem>& items,
                                                      bool fromProfileDrop) {
    // Returns false so that each exit can report its reason and fail in one statement.
    const auto refuse = [this](const char* reason) {
        tab.reportImportFeedback(2, reason);
        return false;
    };
    // One folder row of the Equalizer carries both channels.
    if (items.size() == 1 && tab.hooks().measurementPairResolver) {
        if (profile < 0) return refuse(kNeedsPairAndProfile);
        std::shared_ptr<Measurement> left, right;
        // The index is tested first, so the resolver is not called for a profile that is not in
        // the list.
        if (tab.library().isProfileIndex(profile) && tab.hooks().measurementPairResolver(items.front(), left, right) &&
            usable(left) && usable(right)) {
            openChannelCorrectionDialog(profile, *left, *right, fromProfileDrop);
            return true;
        }
    }
    // The count is tested first because the later conditions read items[0] and items[1].
    if (items.size() != 2 || !tab.library().isProfileIndex(profile) || !isPairFileItem(items[0]) ||
        !isPairFileItem(items[1]))
        return refuse(kNeedsPairAndProfile);

    const ChannelNameMatch a = channelSideFromFileName(utf8ToPath(items[0].value));
    const ChannelNameMatch b = channelSideFromFileName(utf8ToPath(items[1].value));
    // One name with a side and one without do not make a named pair; the drop order then applies.
    const bool namedPair = a.matched && b.matched;
    // A profile's measurement is made from the pair too, so there the names must say it is one.
    if (fromProfileDrop && !(namedPair && a.isLeft != b.isLeft && a.key == b.key)) return refuse(kNotAMatchingPair);
    // Without side names the drop order decides: the first is left.
    const bool secondIsLeft = namedPair && !a.isLeft && b.isLeft;
    // Only a right file followed by a left file is turned round. Two files that both say left stay
    // in drop order, which can happen only outside a profile drop, since the test above refuses
    // them there.
    const DragItem& leftItem = secondIsLeft ? items[1] : items[0];
    const DragItem& rightItem = secondIsLeft ? items[0] : items[1];

    const std::shared_ptr<Measurement> left = tab.profileMeasurements().measurementForDragItem(leftItem);
    const std::shared_ptr<Measurement> right = tab.profileMeasurements().measurementForDragItem(rightItem);
    if (!usable(left) || !usable(right)) return refuse(kPairUnreadable);
    openChannelCorrectionDialog(profile, *left, *right, fromProfileDrop);
    return true;
}

// The previous dialog is discarded before the index is checked, so a bad index leaves no
// measurements of an earlier pair that Generate could use.
void ChannelCorrectionPairs::openChannelCorrectionDialog(std::int32_t profile, const Measurement& left,
                                                         const Measurement& right, bool createProfileMeasurement) {
    correctionDialog = ChannelCorrectionDialog{};
    if (!tab.library().isProfileIndex(profile)) return;
    // The id is kept instead of the index, because the list may change while the dialog is open;
    // Generate searches for the id again.
    correctionDialog.destinationProfileId = tab.library().profiles()[static_cast<std::size_t>(profile)].id;
    correctionDialog.first = makeMeasurement(left);
    correctionDialog.second = makeMeasurement(right);
    correctionDialog.createProfileMeasurement = createProfileMeasurement;
    // The settings are taken once, here. Later changes on the page do not reach this dialog's fit.
    correctionDialog.autoEQSettings = tab.currentAutoEQSettings();
    widgets::ChannelCorrectionDialogState& fields = correctionDialog.fields;
    fields.leftBands = fields.rightBands = clampAutoEQBandCount(correctionDialog.autoEQSettings.bands);
    fields.optimizedPreamp = correctionDialog.autoEQSettings.autoPreamp;
    // One byte of the field is held back for the terminator written below. If the field had 64
    // bytes, the name could use 63, or fewer where the cut would split a character.
    const std::string name = cutUtf8(left.name + " / " + right.name + " Correction", sizeof fields.name - 1);
    std::copy(name.begin(), name.end(), fields.name);
    fields.name[name.size()] = '\0';
    fields.open = true;
}

// With both measurements released, a later generateChannelCorrection is refused until a new pair
// opens the dialog.
void ChannelCorrectionPairs::closeChannelCorrectionDialog() {
    correctionDialog.fields.open = false;
    correctionDialog.first.reset();
    correctionDialog.second.reset();
}

// The order limits what a failure can leave behind: the fit and the measurement file come first,
// then the profile is changed in memory and saved, and the page is refreshed last. A failed save
// takes the changes to the profile back. The dialog closes only after everything has succeeded.
bool ChannelCorrectionPairs::generateChannelCorrection() {
    ChannelCorrectionDialog& dialog = correctionDialog;
    const std::string profileId = dialog.destinationProfileId;
    // Searches anew on each call, because a pointer into the profile list would not survive the
    // list being rebuilt.
    const auto findProfile = [this, &profileId]() -> Profile* {
        for (Profile& profile : tab.library().profiles())
            if (profile.id == profileId) return &profile;
        return nullptr;
    };
    if (!findProfile() || !dialog.first || !dialog.second) {
        tab.reportImportFeedback(2, kDestinationGone);
        return false;
    }
    const widgets::ChannelCorrectionDialogState& fields = dialog.fields;
    const AutoEQRunSettings leftRun =
        makeAutoEQRunSettings(dialog.autoEQSettings, fields.leftBands, fields.optimizedPreamp, fields.preamp);
    const AutoEQRunSettings rightRun = makeAutoEQRunSettings(
        dialog.autoEQSettings, clampAutoEQBandCount(fields.rightBands), fields.optimizedPreamp, fields.preamp);

    // Swapping exchanges the measurements but not the band counts. With 5 left and 8 right bands,
    // the second file is then fitted as left with 5.
    const std::shared_ptr<Measurement>& left = fields.swapChannels ? dialog.second : dialog.first;
    const std::shared_ptr<Measurement>& right = fields.swapChannels ? dialog.first : dialog.second;
    // Only the first channel of a stereo measurement is the side it stands for.
    const std::vector<float> leftDb = resampleCurve(left->frequencies, left->levelsDb, tab.curves().frequencyGrid());
    // Both sides lie on the same grid, so index i means the same frequency in each when they are
    // compared or averaged.
    const std::vector<float> rightDb = resampleCurve(right->frequencies, right->levelsDb, tab.curves().frequencyGrid());
    // The fallback name is also used for the generated average and the final message.
    const std::string name = fields.name[0] != '\0' ? std::string(fields.name) : std::string("Channel Correction");

    // With one side as the reference, the other side is the one fitted, so its run is passed: a
    // right reference takes leftRun with the left band count. Without a reference both runs are
    // needed.
    const ChannelCorrection correction =
        fields.oneSideAsReference
            ? makeChannelCorrection(tab.curves().frequencyGrid(), leftDb, rightDb, !fields.rightIsReference, name,
                                    fields.rightIsReference ? leftRun : rightRun)
            : makeChannelCorrectionFromArrays(tab.curves().frequencyGrid(), leftDb, rightDb, name, leftRun, rightRun);

    std::shared_ptr<Measurement> generated;
    if (dialog.createProfileMeasurement) {
        // The reference side is copied whole and keeps its own frequencies, while the average is
        // made on the graph's grid from both resampled curves.
        Measurement made = fields.oneSideAsReference
                               ? *(fields.rightIsReference ? right : left)
                               : makeGeneratedAverage(tab.curves().frequencyGrid(), leftDb, tab.curves().frequencyGrid(), rightDb,
                                                      tab.curves().frequencyGrid(), name + " Average");
        markAuthored(made);
        // Without a saver hook there is no file, and that is handled like a failed save.
        const std::optional<std::filesystem::path> file =
            tab.hooks().generatedMeasurementSaver ? tab.hooks().generatedMeasurementSaver(made, made.name) : std::nullopt;
        // Leaves before the profile is touched, so there is nothing to undo.
        if (!file || file->empty()) {
            tab.reportImportFeedback(2, kMeasurementNotSaved);
            return false;
        }
        // The stored file's path becomes the id that the profile refers to. It has to be set
        // before the measurement is moved into its shared pointer.
        made.id = pathToUtf8(*file);
        generated = makeMeasurement(std::move(made));
    }

    Profile* profile = findProfile();
    // These values are kept for the undo. Removing the added correction alone would leave the
    // active index pointing past the end of the list.
    const std::string previousMeasurement = profile->measurementId;
    const RigFamily previousRig = profile->measurementRig;
    const std::int32_t previousActive = profile->activeCorrectionIndex;
    if (generated) {
        profile->measurementId = generated->id;
        profile->measurementRig = generated->sourceRig(*SourceRegistryStore::instance().current());
    }
    profile->channelCorrections.push_back(correction);
    // Set directly and not through selectCorrection, which works on the active profile; the
    // destination may be another one.
    profile->activeCorrectionIndex = static_cast<std::int32_t>(profile->channelCorrections.size()) - 1;
    if (!tab.editMarks().savePreset(profileId, {})) {
        // The save may have replaced the profile objects, so the old pointer is not used for the
        // undo. If the id is gone, there is nothing to restore.
        if ((profile = findProfile())) {
            profile->channelCorrections.pop_back();
            profile->activeCorrectionIndex = previousActive;
            profile->measurementId = previousMeasurement;
            profile->measurementRig = previousRig;
        }
        tab.reportImportFeedback(2, kCorrectionNotSaved);
        return false;
    }
    // A destination that is not selected is not on show, so its stored data is all that changes.
    if (profileId == tab.library().selectedProfileId() && tab.library().activeProfile()) {
        if (generated) {
            tab.curves().setProfileMeasurement(generated);
            tab.curves().invalidateMeasurementCurve();
            tab.curves().refreshProfileMeasurement();
        }
        // selectCorrection marks the profile as edited, so markProfileWritten has to come after it
        // or the profile would be written once more.
        tab.corrections().selectCorrection(tab.library().activeProfile()->activeCorrectionIndex);
        tab.editMarks().markProfileWritten();  // just written
        // Set one by one instead of through correctionChanged, which would save the profile again.
        tab.publisher().setPublishPending(true);
        tab.curves().setCurvesDirty(true);
    }
    closeChannelCorrectionDialog();
    tab.reportImportFeedback(1, "Generated " + name + ".");
    return true;
}

}  // namespace zemb::system_eq
