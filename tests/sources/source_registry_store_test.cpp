// The registry store: saving through copies that are validated, written and installed whole;
// its three counters; a failure that changes neither the files nor the snapshots; the shipped
// training reference; and the registry file read so that an unusable one is kept aside.
#include "measurement_test_support.hpp"
#include "temporary_folder.hpp"
#include "test_files.hpp"

#include "sources/source_registry_file.hpp"
#include "sources/source_registry_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace zemb {
namespace {

using nlohmann::json;
using testing::flatModel;
using testing::sourceOf;

// The id is the source's own id followed by ":target:" and the name, so targets of one address
// differ by name alone. The curve is already 0 dB at 1000 Hz, the point that copyReviewerTarget
// shifts to zero.
ReviewerTarget targetOf(const std::string& url, const std::string& name) {
    ReviewerTarget t;
    t.id = sourceIdForUrl(url) + ":target:" + name;
    t.name = name;
    t.sourceUrl = url;
    t.contentId = "c-" + name;
    t.freqsHz = {100.0f, 1000.0f, 10000.0f};
    t.spl = {1.0f, 0.0f, -1.0f};
    return t;
}

// Two sources, a reference slot and a model trained between them, all current.
SourceRegistryState registryWithModel() {
    SourceRegistryState state;
    state.sources = {sourceOf("https://a.example/", "A", RigFamily::Iec711),
                     sourceOf("https://b.example/", "B", RigFamily::Bk5128)};
    // These must equal the catalogue ids put on the model below; a model whose source catalogue id
    // differs counts as out of date.
    state.sources[0].catalogIdentity = "ca";
    state.sources[1].catalogIdentity = "cb";
    // The slot has to be set before the model is installed, because installModel refuses a model
    // whose reference source is not selected.
    state.setReference({RigFamily::Bk5128, DeviceKind::Iem, "https://b.example/"});
    CalibrationModel model =
        flatModel("https://a.example/", RigFamily::Iec711, "https://b.example/", RigFamily::Bk5128, 1.0f);
    model.sourceCatalogId = "ca";
    model.referenceCatalogId = "cb";
    // The id is derived from the content, so it is computed after the last field is set;
    // validation refuses a model whose id no longer matches.
    model.id = model.identity();
    std::string message;
    EXPECT_TRUE(state.installModel(model, &message)) << message;
    return state;
}

// A mutator that registers one more source.
std::function<bool(SourceRegistryState&)> adding(SourceRecord source) {
    // The source is captured by value, so the mutator does not depend on the argument's lifetime.
    // It appends without looking for duplicates, which leaves any refusal to the store, and
    // returns true to ask for a save.
    return [source](SourceRegistryState& s) {
        s.sources.push_back(source);
        return true;
    };
}

// The defaulted comparison covers all three values, so a single assertion shows both which
// counters moved and which stood still.
struct Counters {
    std::uint64_t all, compensation, targets;
    bool operator==(const Counters&) const = default;
};

// Each case gets its own files and leaves the process-wide store as it found it: empty paths,
// default snapshots, no trainer.
class RegistryStore : public ::testing::Test {
protected:
    void SetUp() override { start(paths()); }
    void TearDown() override {
        std::string error;
        store().setTrainer(nullptr, error);
        start({});
    }

    static SourceRegistryStore& store() { return SourceRegistryStore::instance(); }
    // The three files share one folder that the fixture itself does not create, so a first save
    // has to succeed without the test preparing it.
    SourceRegistryPaths paths() const {
        return {dir_.path() / "General" / "source-calibration.json", dir_.path() / "General" / "published.json",
                dir_.path() / "General" / "imported.json"};
    }
    // Also called in the middle of a case to give the store other paths or another base. The base
    // is only held in memory: loading it writes no registry file. A failed ASSERT leaves this
    // helper, not the calling test.
    void start(SourceRegistryPaths where, SourceRegistryState base = {}) {
        std::string error;
        ASSERT_TRUE(store().load(
            std::move(where), {std::make_shared<const SourceRegistryState>(std::move(base)), nullptr, nullptr}, error))
            << error;
    }
    // The three values are read one after another and not as one snapshot, so cases compare them
    // only while no writer is running.
    static Counters counters() {
        return {store().revision(), store().compensationRevision(), store().targetsRevision()};
    }
    std::string fileText() const { return test::readAll(paths().registry); }

    // GoogleTest builds a new fixture for each case, hence a new folder. TearDown runs before this
    // member is destroyed, so the store has been given empty paths by then.
    test::TemporaryFolder dir_{"sources"};
};

TEST_F(RegistryStore, SavingBeforeStartUpIsRefused) {
    // Replaces the paths from SetUp with empty ones, which is the state the store reports as not
    // initialized.
    start({});
    const auto current = store().current();
    EXPECT_EQ(current->schema, 3);
    EXPECT_TRUE(current->universalCompensation);
    EXPECT_TRUE(current->sources.empty());
    std::string error;
    EXPECT_FALSE(store().commit(SourceRegistryState{}, error));
    EXPECT_EQ(error, "Source registry storage is not initialized");
    // The mutator asks for a save, so the refusal comes from the missing path and not from a
    // mutator that declined.
    EXPECT_FALSE(store().update([](SourceRegistryState&) { return true; }, error));
    EXPECT_FALSE(store().open(SourceRegistryState{}, error));
    EXPECT_EQ(error, "Source registry storage is not initialized");
}

TEST_F(RegistryStore, UpdateSavesANormalisedCopyAndMovesTheRightCounters) {
    std::string error;
    Counters before = counters();
    // A mutator that declines saves nothing and still succeeds.
    EXPECT_TRUE(store().update([](SourceRegistryState&) { return false; }, error));
    EXPECT_EQ(counters(), before);
    EXPECT_FALSE(std::filesystem::exists(paths().registry));

    ASSERT_TRUE(store().update(
        [](SourceRegistryState& s) {
            s.sources.push_back(sourceOf("https://a.example/", "A", RigFamily::Iec711));
            s.compensationOff = {"https://a.example/"};
            return true;
        },
        error))
        << error;
    // The new source and the switched-off compensation arrive in one update, so each affected
    // counter moves by one and not once per change. No target was added, so that counter stays.
    EXPECT_EQ(counters(), (Counters{before.all + 1, before.compensation + 1, before.targets}));
    // The file holds the document of the installed base, which the reader completed.
    const auto base = store().base();
    // Compared as text, so the two-space indent and the closing line feed are part of the file
    // format. The expected side is the installed base, not the state as the mutator left it.
    EXPECT_EQ(fileText(), writeSourceRegistryState(*base).dump(2) + "\n");
    EXPECT_EQ(store().current()->sources.at(0).name, "A");
    SourceRegistryState reread;
    readSourceRegistryState(json::parse(fileText()), reread);
    // Reading the file and writing it again gives the same document, so a restart does not alter
    // what was saved.
    EXPECT_EQ(writeSourceRegistryState(reread), writeSourceRegistryState(*base));

    // Only a target's metadata: revision and targets. Only the comparison rig: revision and
    // compensation. The same state again: revision alone.
    before = counters();
    ASSERT_TRUE(store().update(
        [](SourceRegistryState& s) {
            s.targets.push_back(targetOf("https://a.example/", "T"));
            return true;
        },
        error));
    EXPECT_EQ(counters(), (Counters{before.all + 1, before.compensation, before.targets + 1}));
    before = counters();
    ASSERT_TRUE(store().update(
        [](SourceRegistryState& s) {
            s.comparisonRig = RigFamily::Bk5128;
            return true;
        },
        error));
    EXPECT_EQ(counters(), (Counters{before.all + 1, before.compensation + 1, before.targets}));
    before = counters();
    ASSERT_TRUE(store().commit(*store().base(), error));
    ASSERT_TRUE(store().commit(*store().base(), error));
    // The revision counts successful commits, not differences: two commits of an identical state
    // add two.
    EXPECT_EQ(counters(), (Counters{before.all + 2, before.compensation, before.targets}));
}

TEST_F(RegistryStore, AReportedFailureChangesNeitherFileNorSnapshots) {
    std::string error;
    ASSERT_TRUE(store().update(adding(sourceOf("https://a.example/", "A", RigFamily::Iec711)), error));
    // Training fails for more than one source.
    ASSERT_TRUE(store().setTrainer(
        [](const SourceRegistryInputs& inputs, const SourceRegistryState&) {
            // The base has one source when the trainer is set, so setTrainer itself succeeds; a
            // state that reaches training with a second source throws.
            if (inputs.base->sources.size() > 1) throw std::runtime_error("training failed");
            return *inputs.base;
        },
        error));
    const std::string savedText = fileText();
    const auto savedBase = store().base();
    const auto savedCurrent = store().current();
    const Counters savedCounters = counters();
    // base() and current() are compared as pointers, so even an equal state in a new object would
    // fail. A failed save must leave the very same snapshots in place.
    const auto unchanged = [&](const char* what) {
        EXPECT_EQ(fileText(), savedText) << what;
        EXPECT_EQ(store().base(), savedBase) << what;
        EXPECT_EQ(store().current(), savedCurrent) << what;
        EXPECT_EQ(counters(), savedCounters) << what;
    };

    // Refused by the reader.
    EXPECT_FALSE(store().update(adding(sourceOf("https://a.example/", "again", RigFamily::Bk5128)), error));
    EXPECT_EQ(error, "Could not save source registry: Duplicate source identity");
    unchanged("duplicate");

    // A slot the reader refuses, set without checks.
    EXPECT_FALSE(store().update(
        [](SourceRegistryState& s) {
            s.setReference({RigFamily::Unknown, DeviceKind::Iem, "https://a.example/"});
            return true;
        },
        error));
    EXPECT_EQ(error, "Could not save source registry: Invalid or duplicate reference slot");
    unchanged("slot");

    // Training throws: nothing is written, so the next start-up does not load a state that was
    // never in use.
    EXPECT_FALSE(store().update(adding(sourceOf("https://b.example/", "B", RigFamily::Bk5128)), error));
    EXPECT_EQ(error, "Could not save source registry: training failed");
    unchanged("training");

    // The file cannot be written: the writer's sentence, and nothing else moves.
    const auto blocked = paths().registry.parent_path() / "blocked";
    // A directory takes the registry file's name, so the file cannot be put there.
    std::filesystem::create_directories(blocked / "source-calibration.json");
    start({blocked / "source-calibration.json", {}, {}}, *savedBase);
    // Taken after the restart, so that whatever loading does to the counters is not mistaken for
    // an effect of the failed commit.
    const auto beforeWrite = counters();
    // The base holds one valid source, which passes both the reader and the trainer's limit, so
    // writing is the step left to fail.
    EXPECT_FALSE(store().commit(*savedBase, error));
    EXPECT_FALSE(error.empty());
    // Searching backwards from position 0 can match only at the start, so npos means that the text
    // does not begin with the store's own prefix.
    EXPECT_EQ(error.rfind("Could not save", 0), std::string::npos) << error;  // the file writer's own text
    EXPECT_EQ(counters(), beforeWrite);
}

TEST_F(RegistryStore, AGroupOfFilesIsWrittenWholeOrTheEarlierContentComesBack) {
    test::writeFile(paths().published, "published before\n");
    const auto blocked = paths().registry.parent_path() / "blocked";
    std::filesystem::create_directories(blocked);
    std::string error;
    const Counters before = counters();
    EXPECT_FALSE(store().change(
        [&](const SourceRegistryInputs&, const SourceRegistryPaths& where, SourceRegistryChange& next, std::string&) {
            // The order matters: the first file has earlier content to restore, the second did not
            // exist and must be gone again, and the third fails because its path is a directory.
            next.files = {{where.published, "published after\n"}, {where.imported, "imported\n"}, {blocked, "x"}};
            return true;
        },
        "Could not save published calibrations: ", error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(test::readAll(paths().published), "published before\n");
    EXPECT_FALSE(std::filesystem::exists(paths().imported));
    EXPECT_EQ(counters(), before);

    // The return type is spelled out because a body that only throws would be deduced as void. The
    // exception does not reach the caller; its text is appended to the prefix passed in.
    EXPECT_FALSE(store().change([](const SourceRegistryInputs&, const SourceRegistryPaths&, SourceRegistryChange&,
                                   std::string&) -> bool { throw std::invalid_argument("bad calibration"); },
                                "Could not save published calibrations: ", error));
    EXPECT_EQ(error, "Could not save published calibrations: bad calibration");
}

TEST_F(RegistryStore, OpenDropsAuthoredModelsTheShippedReferenceRepeats) {
    const SourceRegistryState authored = registryWithModel();
    start(paths(), authored);
    std::string error;

    // Nothing repeats: the reference is installed and the file is not touched.
    SourceRegistryState other = authored;
    // The shipped side keeps both sources but has no model, so nothing in it repeats the authored
    // model.
    other.models.clear();
    ASSERT_TRUE(store().open(other, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(paths().registry));
    EXPECT_EQ(store().base()->models.size(), 1u);
    EXPECT_TRUE(store().trainingReference()->models.empty());

    // The same model ships: the authored copy goes, from the snapshot and from the file.
    ASSERT_TRUE(store().open(authored, error)) << error;
    EXPECT_TRUE(store().base()->models.empty());
    EXPECT_EQ(store().trainingReference()->models.size(), 1u);
    SourceRegistryState saved;
    readSourceRegistryState(json::parse(fileText()), saved);
    EXPECT_TRUE(saved.models.empty());
    // Only the repeated model is dropped. Both sources stay in the authored file, although the
    // shipped registry lists them too.
    EXPECT_EQ(saved.sources.size(), 2u);

    // A shipped registry the reader refuses changes nothing.
    SourceRegistryState broken = authored;
    broken.sources.push_back(broken.sources[0]);
    const auto reference = store().trainingReference();
    // Validation has to finish before the new reference is installed; the pointer comparison below
    // would notice a replacement.
    EXPECT_FALSE(store().open(broken, error));
    EXPECT_EQ(error, "Could not use the shipped calibration: Duplicate source identity");
    EXPECT_EQ(store().trainingReference(), reference);
}

TEST_F(RegistryStore, TheTrainerComposesTheEffectiveStateFromAllInputs) {
    std::string error;
    ASSERT_TRUE(store().update(adding(sourceOf("https://a.example/", "A", RigFamily::Iec711)), error));
    ASSERT_TRUE(store().open(registryWithModel(), error)) << error;
    const Counters before = counters();
    ASSERT_TRUE(store().setTrainer(
        [](const SourceRegistryInputs& inputs, const SourceRegistryState& reference) {
            // Training works on a copy of the base and merges the reference into it. Source A is
            // in both and must not appear twice: one authored and two shipped sources make two.
            SourceRegistryState trained = *inputs.base;
            std::vector<std::string> messages;
            mergeSourceRegistry(trained, reference, messages);
            return trained;
        },
        error));
    // The merged result goes only into current(). The base keeps its single source, so what came
    // from the reference is not taken for authored data.
    EXPECT_EQ(store().base()->sources.size(), 1u);
    EXPECT_EQ(store().current()->sources.size(), 2u);
    EXPECT_EQ(counters().all, before.all + 1);
    EXPECT_EQ(counters().compensation, before.compensation + 1);
}

TEST_F(RegistryStore, ConcurrentWritersLoseNothingAndReadersSeeWholeSnapshots) {
    constexpr int kPerWriter = 25;
    std::atomic<bool> done{false};
    // The threads only count problems; the main thread asserts on the total once they have all
    // been joined.
    std::atomic<int> failures{0};
    std::thread reader([&] {
        std::uint64_t lastRevision = 0;
        std::size_t lastSize = 0;
        while (!done.load()) {
            const std::uint64_t revision = store().revision();
            // The revision and the snapshot come from separate calls and may belong to different
            // saves, so each is compared only with its own previous value.
            const auto snapshot = store().current();
            // Sources are only ever added, and each snapshot was validated whole.
            if (revision < lastRevision || snapshot->sources.size() < lastSize) failures.fetch_add(1);
            for (const SourceRecord& s : snapshot->sources)
                if (s.url.empty() || s.name.empty()) failures.fetch_add(1);
            lastRevision = revision;
            lastSize = snapshot->sources.size();
        }
    });
    const Counters before = counters();
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        // The writer number is captured by value because the loop variable changes while the
        // thread is running.
        writers.emplace_back([&, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                std::string error;
                const std::string url = "https://w" + std::to_string(w) + "-" + std::to_string(i) + ".example/";
                if (!store().update(adding(sourceOf(url, url, RigFamily::Iec711)), error)) failures.fetch_add(1);
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    // Set after the writers are joined, so the reader can run alongside all the saves, and before
    // the reader is joined, because its loop ends only on this flag.
    done.store(true);
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(store().base()->sources.size(), 2u * kPerWriter);
    // Two writers with 25 updates each must add exactly 50 revisions and 50 sources. An update
    // built on an outdated copy would overwrite another one and leave fewer sources.
    EXPECT_EQ(counters().all, before.all + 2 * kPerWriter);
    SourceRegistryState saved;
    readSourceRegistryState(json::parse(fileText()), saved);
    EXPECT_EQ(saved.sources.size(), 2u * kPerWriter);
}

}  // namespace
}  // namespace zemb
