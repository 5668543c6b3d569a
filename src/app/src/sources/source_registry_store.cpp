/*
 * Turns a proposed registry change into an installed snapshot in a fixed order: build the new
 * inputs, train the effective registry from them, write the files, then swap the results in.
 * Writers hold writersMutex_ for that whole path, while snapshotMutex_ is held just long enough to
 * copy or swap pointers, so readers keep getting the previous snapshot during slow work. update,
 * commit, open and change all go through changeLocked; load, setTrainer and install write no files
 * and go straight to prepareInstallation and installPrepared. The counters move in the same locked
 * step as the snapshots they describe.
 */
#include "sources/source_registry_store.hpp"

#include "sources/source_registry_file.hpp"
#include "storage/atomic_file_write.hpp"

#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace zemb {

namespace {

using nlohmann::json;

// The two texts ending in a colon are put directly before an exception's message. Failures that a
// change maker or a file writer reports through `error` keep their own sentence, without a prefix.
constexpr std::string_view kNotInitialized = "Source registry storage is not initialized";
constexpr std::string_view kSaveFailure = "Could not save source registry: ";
constexpr std::string_view kOpenFailure = "Could not use the shipped calibration: ";

// Targets are compared through their JSON form. The array keeps the state's order, so a mere
// reordering counts as a change.
json targetsDocument(const SourceRegistryState& state) {
    json targets = json::array();
    for (const ReviewerTarget& target : state.targets) targets.push_back(writeReviewerTarget(target));
    return targets;
}

// A file's bytes before a group write, so that a later failure can put them back.
struct EarlierContent {
    std::filesystem::path path;
    // False makes the rollback delete the path, so a file the group created does not stay behind.
    bool existed = false;
    std::string bytes;
};

// A missing file is a success with `existed` false. True therefore means that the rollback knows
// what to do with this path, not that bytes were read.
bool readEarlierContent(const std::filesystem::path& path, EarlierContent& earlier, std::string& error) {
    earlier.path = path;
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    earlier.existed = std::filesystem::exists(status);
    if (!earlier.existed) return true;
    // A directory, for example, is refused here, before the first write of the group.
    if (!std::filesystem::is_regular_file(status)) {
        error = "Could not write " + path.filename().string() + ": something other than a file is in the way.";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (in.is_open()) {
        std::ostringstream bytes;
        // For an empty file this sets the fail bit of `bytes`, not of `in`, so the test below
        // still passes and the earlier content is an empty string.
        bytes << in.rdbuf();
        earlier.bytes = bytes.str();
    }
    if (!in.is_open() || in.bad()) {
        error = "Could not read " + path.filename().string() + " before replacing it.";
        return false;
    }
    return true;
}

// Writes every file or, when one fails, gives the ones already written their earlier content
// back; `error` is the failing writer's sentence.
bool writeFilesTogether(const std::vector<SourceRegistryFile>& files, std::string& error) {
    // The earlier content of the whole group is read before the first write, so an unreadable file
    // stops the change with nothing to undo.
    std::vector<EarlierContent> earlier(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!readEarlierContent(files[i].path, earlier[i], error)) return false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].write(error)) continue;
        // Counts down without going below zero: a failure at i = 2 restores 1, then 0; at i = 0 it
        // restores none. The failing file itself is not restored, so its writer must leave the
        // target as it was when it returns false.
        for (std::size_t j = i; j-- > 0;) {
            // Errors of the rollback go into separate variables, so the caller still gets the
            // sentence of the write that failed first.
            std::string ignored;
            std::error_code ec;
            if (earlier[j].existed)
                writeFileAtomically(earlier[j].path, earlier[j].bytes, ignored, true);
            else
                std::filesystem::remove(earlier[j].path, ec);
        }
        return false;
    }
    return true;
}

}  // namespace

// The lambda captures copies of the path and text instead of `this`, because these objects move
// when the vector holding them grows. It copies the member `path`, since `pathIn` has been moved
// from by then.
SourceRegistryFile::SourceRegistryFile(std::filesystem::path pathIn, std::string text) : path(std::move(pathIn)) {
    write = [target = path, bytes = std::move(text)](std::string& error) {
        return writeFileAtomically(target, bytes, error, true);
    };
}

// The rollback covers `path` alone, so a custom writer must not change other files.
SourceRegistryFile::SourceRegistryFile(std::filesystem::path pathIn, std::function<bool(std::string& error)> writeIn)
    : path(std::move(pathIn)), write(std::move(writeIn)) {}

// Returns the state as read back, so that memory holds what the document can carry. `document` is
// assigned after the read has succeeded; when the reader throws, the caller's document is
// unchanged.
SourceRegistryState normaliseSourceRegistry(const SourceRegistryState& state, json* document) {
    json written = writeSourceRegistryState(state);
    SourceRegistryState read;
    readSourceRegistryState(written, read);
    if (document) *document = std::move(written);
    return read;
}

// Entries keep the state's order, so reordering the sources gives a different fingerprint. A new
// field that affects how measurements are converted must be added here, or changing it will not
// move compensationRevision_.
json compensationFingerprint(const SourceRegistryState& state) {
    json universal = json::array(), references = json::array(), sources = json::array();
    for (const CalibrationModel& model : state.universalModels) universal.push_back(writeCalibrationModel(model));
    for (const ReferenceSlot& slot : state.references)
        references.push_back(
            json::array({static_cast<int>(slot.rig), static_cast<int>(slot.category), slot.sourceUrl}));
    for (const SourceRecord& source : state.sources)
        sources.push_back(json::array({source.url, static_cast<int>(source.rig), static_cast<int>(source.category),
                                       source.nativeCalibrationIdentity, source.catalogIdentity}));
    return json{{"comparisonRig", static_cast<int>(state.comparisonRig)},
                {"universalCompensation", state.universalCompensation},
                {"universalModels", std::move(universal)},
                {"references", std::move(references)},
                {"sources", std::move(sources)}};
}

SourceRegistryStore::SourceRegistryStore()
    : effective_(std::make_shared<const SourceRegistryState>()),
      reference_(std::make_shared<const SourceRegistryState>()) {
    // The base shares the default effective registry, so base() and current() are non-null before
    // anything is loaded.
    inputs_.base = effective_;
}

SourceRegistryStore& SourceRegistryStore::instance() {
    static SourceRegistryStore store;
    return store;
}

// --- Snapshots -----------------------------------------------------------------------------

std::shared_ptr<const SourceRegistryState> SourceRegistryStore::current() const {
    // The returned pointer keeps its snapshot alive after later installations. Two calls may give
    // different snapshots, so work that needs one consistent view should hold on to one pointer.
    std::lock_guard guard(snapshotMutex_);
    return effective_;
}

std::shared_ptr<const SourceRegistryState> SourceRegistryStore::base() const {
    std::lock_guard guard(snapshotMutex_);
    return inputs_.base;
}

std::shared_ptr<const PublishedCalibration> SourceRegistryStore::publishedCalibration() const {
    std::lock_guard guard(snapshotMutex_);
    return inputs_.published;
}

std::shared_ptr<const std::vector<PublishedSource>> SourceRegistryStore::importedCalibrations() const {
    std::lock_guard guard(snapshotMutex_);
    return inputs_.imported;
}

std::shared_ptr<const SourceRegistryState> SourceRegistryStore::trainingReference() const {
    std::lock_guard guard(snapshotMutex_);
    return reference_;
}

SourceRegistryInputs SourceRegistryStore::inputs() const {
    // Separate calls to the single getters could straddle an installation and mix old and new
    // inputs; this copy cannot.
    std::lock_guard guard(snapshotMutex_);
    return inputs_;
}

SourceRegistryPaths SourceRegistryStore::paths() const {
    std::lock_guard guard(snapshotMutex_);
    return paths_;
}

std::uint64_t SourceRegistryStore::revision() const {
    // Read the counter before the snapshot. If an installation moves it from 4 to 5 in between,
    // the reader holds new data under 4 and merely refreshes once more; in the opposite order it
    // would hold old data under 5 and miss the change.
    std::lock_guard guard(snapshotMutex_);
    return revision_;
}

std::uint64_t SourceRegistryStore::compensationRevision() const {
    std::lock_guard guard(snapshotMutex_);
    return compensationRevision_;
}

std::uint64_t SourceRegistryStore::targetsRevision() const {
    std::lock_guard guard(snapshotMutex_);
    return targetsRevision_;
}

// --- Installing ----------------------------------------------------------------------------

std::shared_ptr<const SourceRegistryState> SourceRegistryStore::train(const SourceRegistryInputs& inputs,
                                                                      const SourceRegistryState& reference) const {
    // Reads trainer_ without locking, so the caller must hold writersMutex_. A null base would
    // become the effective registry here, which is why changeLocked, install and load replace one
    // beforehand.
    if (!trainer_) return inputs.base;  // the base is immutable and shared, so it is installed as it is
    return std::make_shared<const SourceRegistryState>(trainer_(inputs, reference));
}

SourceRegistryStore::Installation SourceRegistryStore::prepareInstallation(
    SourceRegistryInputs inputs, std::shared_ptr<const SourceRegistryState> reference, bool moveAllCounters) const {
    Installation next;
    // The pointer returned by trainingReference() lives until the end of this statement, which
    // keeps the reference valid during training. Training must come before `inputs` is moved away
    // below.
    next.effective = train(inputs, reference ? *reference : *trainingReference());
    // The comparisons run before the snapshot lock, so readers never wait for them; the writers'
    // lock is held, so the installed state cannot change meanwhile.
    const auto old = current();
    // With moveAllCounters set, the fingerprints are not computed at all.
    next.compensationChanged =
        moveAllCounters || compensationFingerprint(*next.effective) != compensationFingerprint(*old);
    next.targetsChanged = moveAllCounters || targetsDocument(*next.effective) != targetsDocument(*old);
    next.inputs = std::move(inputs);
    next.reference = std::move(reference);
    return next;
}

// An exception leaving this function would end the program, so work that can fail belongs in
// prepareInstallation. revision_ moves even when the new effective registry equals the old one.
void SourceRegistryStore::installPrepared(Installation next) noexcept {
    std::lock_guard guard(snapshotMutex_);
    if (next.compensationChanged) ++compensationRevision_;
    if (next.targetsChanged) ++targetsRevision_;
    inputs_ = std::move(next.inputs);
    if (next.reference) reference_ = std::move(next.reference);
    effective_ = std::move(next.effective);
    ++revision_;
}

// A null state stands for a default registry. The installed calibrations stay, since the base
// alone is replaced. Exceptions from training reach the caller here.
void SourceRegistryStore::install(std::shared_ptr<const SourceRegistryState> state) {
    if (!state) state = std::make_shared<const SourceRegistryState>();
    std::lock_guard writers(writersMutex_);
    SourceRegistryInputs next = inputs();
    next.base = std::move(state);
    installPrepared(prepareInstallation(std::move(next), nullptr, false));
}

// The caller holds writersMutex_, which is not recursive: `make` may use the getters but must not
// call a writer of this store.
bool SourceRegistryStore::changeLocked(const ChangeMaker& make, std::string_view failurePrefix, std::string& error) {
    try {
        const SourceRegistryInputs installed = inputs();
        const SourceRegistryPaths where = paths();
        // Starts as a copy of the installed inputs with no files, so `make` sets just what
        // changes. An empty file list still leads to training and installation.
        SourceRegistryChange next{installed, nullptr, {}};
        if (!make(installed, where, next, error)) return false;
        if (!next.inputs.base) next.inputs.base = std::make_shared<const SourceRegistryState>();
        // Trained before any file is written, so a training failure leaves the files untouched;
        // after the files nothing can fail.
        Installation prepared = prepareInstallation(std::move(next.inputs), std::move(next.reference), false);
        if (!writeFilesTogether(next.files, error)) return false;
        installPrepared(std::move(prepared));
        return true;
    } catch (const std::exception& e) {
        error = std::string(failurePrefix) + e.what();
        return false;
    }
}

bool SourceRegistryStore::change(const ChangeMaker& make, std::string_view failurePrefix, std::string& error) {
    std::lock_guard writers(writersMutex_);
    return changeLocked(make, failurePrefix, error);
}

bool SourceRegistryStore::saveBaseLocked(SourceRegistryState state, std::string& error) {
    return changeLocked(
        [&](const SourceRegistryInputs&, const SourceRegistryPaths& where, SourceRegistryChange& next,
            std::string& message) {
            if (where.registry.empty()) {
                message = kNotInitialized;
                return false;
            }
            json document;
            // One round trip yields both the installed base and the document for the file, so the
            // two agree. A state the reader refuses throws here, before anything is written.
            next.inputs.base = std::make_shared<const SourceRegistryState>(normaliseSourceRegistry(state, &document));
            next.files.emplace_back(where.registry, sourceRegistryDocumentText(document));
            return true;
        },
        kSaveFailure, error);
}

bool SourceRegistryStore::update(const std::function<bool(SourceRegistryState&)>& mutator, std::string& error) {
    std::lock_guard writers(writersMutex_);
    // Copies the authored base and not current(), so that what the trainer composed is not saved
    // into the user's file. The lock is held from this copy to the installation, so concurrent
    // updates build on each other.
    SourceRegistryState copy = *base();
    if (!mutator(copy)) return true;
    return saveBaseLocked(std::move(copy), error);
}

// Replaces the base outright, including changes installed since the caller took its copy. Use
// update() for a change relative to the latest base.
bool SourceRegistryStore::commit(SourceRegistryState state, std::string& error) {
    std::lock_guard writers(writersMutex_);
    return saveBaseLocked(std::move(state), error);
}

bool SourceRegistryStore::open(SourceRegistryState reference, std::string& error) {
    std::lock_guard writers(writersMutex_);
    return changeLocked(
        [&](const SourceRegistryInputs& installed, const SourceRegistryPaths& where, SourceRegistryChange& next,
            std::string& message) {
            if (where.registry.empty()) {
                message = kNotInitialized;
                return false;
            }
            auto normalised = std::make_shared<const SourceRegistryState>(normaliseSourceRegistry(reference));
            SourceRegistryState baseCopy = *installed.base;
            // With base models A, B, C and shipped models B, D, the base keeps A and C and
            // `repeated` is 1. D is not added to the base; it reaches training through the
            // reference.
            const auto repeated = std::erase_if(baseCopy.models, [&](const CalibrationModel& model) {
                for (const CalibrationModel& shipped : normalised->models)
                    if (model.sameIdentity(shipped)) return true;
                return false;
            });
            // The file is rewritten only if a model was dropped; the new reference is trained with
            // and installed either way.
            if (repeated > 0)
                next.files.emplace_back(where.registry, sourceRegistryDocumentText(writeSourceRegistryState(baseCopy)));
            next.inputs.base = std::make_shared<const SourceRegistryState>(std::move(baseCopy));
            next.reference = std::move(normalised);
            return true;
        },
        kOpenFailure, error);
}

bool SourceRegistryStore::load(SourceRegistryPaths paths, SourceRegistryInputs inputs, std::string& error) {
    std::lock_guard writers(writersMutex_);
    if (!inputs.base) inputs.base = std::make_shared<const SourceRegistryState>();
    Installation prepared;
    try {
        prepared = prepareInstallation(std::move(inputs), nullptr, true);
    } catch (const std::exception& e) {
        error = std::string(kSaveFailure) + e.what();
        return false;
    }
    {
        // The inner scope releases snapshotMutex_ before installPrepared locks it again. The paths
        // are set only once preparation has succeeded, so a failed load keeps the earlier ones.
        std::lock_guard guard(snapshotMutex_);
        paths_ = std::move(paths);
    }
    installPrepared(std::move(prepared));
    return true;
}

bool SourceRegistryStore::setTrainer(SourceRegistryTrainer trainer, std::string& error) {
    std::lock_guard writers(writersMutex_);
    // The same function again: what is installed was trained with it already.
    using TrainerFunction = SourceRegistryState (*)(const SourceRegistryInputs&, const SourceRegistryState&);
    // target() gives null unless the function holds a plain function pointer of this type. A
    // lambda, or an empty trainer, therefore leads to retraining.
    const TrainerFunction* installed = trainer_.target<TrainerFunction>();
    const TrainerFunction* offered = trainer.target<TrainerFunction>();
    if (installed != nullptr && offered != nullptr && *installed == *offered) return true;
    SourceRegistryTrainer earlier = std::move(trainer_);
    // Must be in place before prepareInstallation, because train() reads the member; the catch
    // block puts the earlier trainer back. An empty trainer makes the base the effective registry
    // again.
    trainer_ = std::move(trainer);
    try {
        installPrepared(prepareInstallation(inputs(), nullptr, false));
        return true;
    } catch (const std::exception& e) {
        trainer_ = std::move(earlier);
        error = std::string(kSaveFailure) + e.what();
        return false;
    }
}

// --- Measurement sources -------------------------------------------------------------------

void SourceRegistryStore::rememberMeasurementSource(const std::string& pathKey, RememberedMeasurementSource facts) {
    // Replaces facts stored earlier under the same key and moves no counter. The key is used as
    // given, so storing and recalling need the same spelling of the path.
    std::lock_guard guard(snapshotMutex_);
    remembered_[pathKey] = std::move(facts);
}

std::optional<RememberedMeasurementSource> SourceRegistryStore::recalledMeasurementSource(
    const std::string& pathKey) const {
    std::lock_guard guard(snapshotMutex_);
    const auto it = remembered_.find(pathKey);
    if (it == remembered_.end()) return std::nullopt;
    // Returns a copy made under the lock, because another thread may replace the entry afterwards.
    return it->second;
}

}  // namespace zemb
