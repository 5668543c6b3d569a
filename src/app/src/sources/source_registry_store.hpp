#pragma once
// The process-wide owner of the source registry. It keeps the registry's inputs (the user's
// authored base, the published and imported calibrations, the shipped training reference) and
// the effective registry trained from them, all as immutable snapshots behind shared pointers.
// Any thread may read; readers never wait for training or file work. Every writer copies,
// changes, validates, trains and writes its files before anything is installed, so a writer
// that reports a failure has changed neither the files nor the snapshots.

#include "sources/source_registry_file.hpp"
#include "sources/source_registry_state.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemb {

// Defined by the calibration layer; the store only holds and hands them on.
struct PublishedCalibration;  // the maker's numbered set of calibrations
struct PublishedSource;       // one calibration of one source

// What the effective registry is trained from. A null calibration pointer means none.
struct SourceRegistryInputs {
    std::shared_ptr<const SourceRegistryState> base;
    std::shared_ptr<const PublishedCalibration> published;
    std::shared_ptr<const std::vector<PublishedSource>> imported;
};

// Composes the effective registry from the inputs and the shipped training reference. May throw
// a standard exception; the change being installed then fails and nothing is written.
using SourceRegistryTrainer =
    std::function<SourceRegistryState(const SourceRegistryInputs& inputs, const SourceRegistryState& reference)>;

// A file of a change: its path and the step that replaces it atomically, either with a text or
// through a writer of its own (which reports its failure in `error`).
struct SourceRegistryFile {
    SourceRegistryFile(std::filesystem::path path, std::string text);
    SourceRegistryFile(std::filesystem::path path, std::function<bool(std::string& error)> write);

    std::filesystem::path path;
    std::function<bool(std::string& error)> write;
};

// One change of the registry: the files to write (all of them, or on failure none: the ones
// already written get their earlier content back) and the inputs to install afterwards.
struct SourceRegistryChange {
    SourceRegistryInputs inputs;
    std::shared_ptr<const SourceRegistryState> reference;  // a new training reference; null keeps it
    std::vector<SourceRegistryFile> files;
};

// Source facts remembered for a measurement file (by its lexically normal path).
struct RememberedMeasurementSource {
    std::string sourceUrl;
    std::string sourceId;
    std::string sourceFileStem;
    std::string variantLabel;
    std::string category;
    std::string driverType;
    std::string rig;
    bool calibrationBypass = false;
};

class SourceRegistryStore {
public:
    // The process-wide store every consumer reads.
    static SourceRegistryStore& instance();
    // A store of its own, for tools and tests that must not touch the process-wide one.
    SourceRegistryStore();
    SourceRegistryStore(const SourceRegistryStore&) = delete;
    SourceRegistryStore& operator=(const SourceRegistryStore&) = delete;

    // --- Snapshots (never null, except the calibrations, where null means none) -------------

    // The effective registry every consumer uses (a default registry until one is installed).
    std::shared_ptr<const SourceRegistryState> current() const;
    // The user's authored registry, the content of the registry file.
    std::shared_ptr<const SourceRegistryState> base() const;
    std::shared_ptr<const PublishedCalibration> publishedCalibration() const;
    std::shared_ptr<const std::vector<PublishedSource>> importedCalibrations() const;
    // The registry shipped with the program, installed by open().
    std::shared_ptr<const SourceRegistryState> trainingReference() const;
    // The base, the calibrations and the paths taken together under one lock.
    SourceRegistryInputs inputs() const;
    SourceRegistryPaths paths() const;

    // Counters that readers compare with the values they saw last: every installation; the
    // parts that change how measurements are compensated; the effective reviewer targets.
    std::uint64_t revision() const;
    std::uint64_t compensationRevision() const;
    std::uint64_t targetsRevision() const;

    // --- Writers (any thread; one at a time) -----------------------------------------------

    // Calls the mutator on a copy of the base; when it returns true the copy is validated,
    // saved to the registry file and installed. A mutator returning false saves nothing and
    // gives true. Exceptions of the mutator reach the caller. False with a sentence in `error`.
    bool update(const std::function<bool(SourceRegistryState&)>& mutator, std::string& error);
    // Saves and installs a whole new base.
    bool commit(SourceRegistryState state, std::string& error);
    // Installs the shipped registry as the training reference, dropping from the base (and its
    // file) the models the reference repeats.
    bool open(SourceRegistryState reference, std::string& error);
    // The start-up installation of what the loader read: sets the paths and all inputs at once
    // and moves all three counters. Writes nothing.
    bool load(SourceRegistryPaths paths, SourceRegistryInputs inputs, std::string& error);

    // The general writer, for the calibration layer's own changes (installing a published set,
    // importing or dropping a calibration). Under the writers' lock, `make` gets the installed
    // inputs and the paths and fills the change, or returns false with `error`. The change is
    // trained, its files written and then installed. A standard exception thrown by `make` or by
    // training gives `failurePrefix` followed by its message.
    using ChangeMaker = std::function<bool(const SourceRegistryInputs& installed, const SourceRegistryPaths& paths,
                                           SourceRegistryChange& change, std::string& error)>;
    bool change(const ChangeMaker& make, std::string_view failurePrefix, std::string& error);

    // Sets how the effective registry is composed (by default it is the base itself), and
    // retrains the installed inputs with it. False, with nothing changed, when training throws.
    bool setTrainer(SourceRegistryTrainer trainer, std::string& error);

    // Installs a base in memory only, without a file (tests and in-memory tools).
    void install(std::shared_ptr<const SourceRegistryState> state);

    // Remembers or recalls the source facts of a measurement file; kept in memory only.
    void rememberMeasurementSource(const std::string& pathKey, RememberedMeasurementSource facts);
    std::optional<RememberedMeasurementSource> recalledMeasurementSource(const std::string& pathKey) const;

private:
    bool saveBaseLocked(SourceRegistryState state, std::string& error);
    bool changeLocked(const ChangeMaker& make, std::string_view failurePrefix, std::string& error);
    // One installation: the effective state trained from the inputs and which counters move.
    struct Installation {
        SourceRegistryInputs inputs;
        std::shared_ptr<const SourceRegistryState> reference;  // null keeps the installed one
        std::shared_ptr<const SourceRegistryState> effective;
        bool compensationChanged = false;
        bool targetsChanged = false;
    };
    // Trains and compares (may throw; changes nothing); then swaps everything in at once.
    Installation prepareInstallation(SourceRegistryInputs inputs, std::shared_ptr<const SourceRegistryState> reference,
                                     bool moveAllCounters) const;
    void installPrepared(Installation next) noexcept;
    std::shared_ptr<const SourceRegistryState> train(const SourceRegistryInputs& inputs,
                                                     const SourceRegistryState& reference) const;

    std::mutex writersMutex_;  // always taken before snapshotMutex_
    mutable std::mutex snapshotMutex_;
    SourceRegistryTrainer trainer_;  // guarded by writersMutex_
    std::shared_ptr<const SourceRegistryState> effective_;
    SourceRegistryInputs inputs_;
    std::shared_ptr<const SourceRegistryState> reference_;
    SourceRegistryPaths paths_;
    std::uint64_t revision_ = 1;
    std::uint64_t compensationRevision_ = 1;
    std::uint64_t targetsRevision_ = 1;
    std::map<std::string, RememberedMeasurementSource> remembered_;
};

// The registry after writing it as a document and reading that back, as every saved state is;
// `document` receives the document. Throws the reader's exceptions for a state it refuses.
SourceRegistryState normaliseSourceRegistry(const SourceRegistryState& state, nlohmann::json* document = nullptr);

// The compensation fingerprint: what decides how measurements are converted (comparison rig,
// universal compensation and models, reference slots, and each source's rig, category and
// identities). Two states compensate alike when their fingerprints are equal.
nlohmann::json compensationFingerprint(const SourceRegistryState& state);

}  // namespace zemb
