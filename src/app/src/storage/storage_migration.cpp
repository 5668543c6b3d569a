// Copying location roots with verification, and rewriting stored references.
//
// Index:
//   - Checks: links, content comparison
//   - Planning: overlap checks and the file plan
//   - Publication: staging, verification, no-replace move
//   - Reference rewriting
#include "storage/storage_migration.hpp"

#include <array>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "platform/files.hpp"
#include "storage/json_files.hpp"
#include "storage/location_paths.hpp"
#include "storage/path_status.hpp"
#include "storage/timestamped_id.hpp"

namespace zemb::storage {

namespace {

// The path is appended directly, so the prefix has to bring its own trailing space. migrateRoots
// and applyReferenceUpdates turn the exception into their error text.
[[noreturn]] void fail(const std::string& prefix, const std::filesystem::path& path) {
    throw std::runtime_error(prefix + pathToUtf8(path));
}

// Compares location keys instead of the paths themselves, so the rules of locationKey decide what
// counts as equal.
bool isSameLocation(const std::filesystem::path& a, const std::filesystem::path& b) {
    return locationKey(a) == locationKey(b);
}

// A folder that is the root of another mount (a junction or mount point on Windows): its
// content belongs to another volume and is not walked.
bool isReparseFolder(const std::filesystem::path& path) {
    // Symbolic links are excluded because walkFolder hands them to onLink before it asks this. If
    // the query fails, the folder counts as an ordinary one and is entered.
    const auto element = platform::queryPathElement(path);
    return element && element->reparsePoint && !element->symbolicLink;
}

// Walks a folder without following links. `onLink` is called for every symbolic link and must
// throw; `onFile` for every regular file; folders are entered unless they are reparse points;
// anything else goes to `onOther`.
void walkFolder(const std::filesystem::path& root, const std::function<void(const std::filesystem::path&)>& onLink,
                const std::function<void(const std::filesystem::path&)>& onFile,
                const std::function<void(const std::filesystem::path&)>& onOther) {
    std::filesystem::recursive_directory_iterator it(root);
    for (; it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::filesystem::directory_entry& entry = *it;
        // symlink_status describes the link itself; status would describe its target, and the link
        // test below could not match.
        const std::filesystem::file_status status = entry.symlink_status();
        if (std::filesystem::is_symlink(status)) {
            onLink(entry.path());
        } else if (std::filesystem::is_regular_file(status)) {
            onFile(entry.path());
        } else if (std::filesystem::is_directory(status)) {
            // This has to happen before the iterator is incremented, because the increment is what
            // enters the folder.
            if (isReparseFolder(entry.path())) it.disable_recursion_pending();
        } else {
            onOther(entry.path());
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------------------------

void refuseLinkedStoragePath(const std::filesystem::path& path) {
    // Climbs from the full path to the root, so a link in any parent is found too: /a/b/c tests
    // /a/b/c, /a/b and /a. The loop ends where only the root, or nothing, is left.
    for (std::filesystem::path p = path; p.has_relative_path(); p = p.parent_path()) {
        if (p.filename().empty()) continue;  // a trailing separator names the same folder
        std::error_code ec;
        // A part that does not exist is not a link and passes, so destinations that are still to
        // be created are accepted.
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) fail("Linked storage path: ", p);
    }
}

bool sameFileContent(const std::filesystem::path& first, const std::filesystem::path& second) {
    // Different sizes settle the matter without reading. file_size throws when a size cannot be
    // obtained, so callers must expect an exception as well as false.
    if (std::filesystem::file_size(first) != std::filesystem::file_size(second)) return false;
    std::ifstream a(first, std::ios::binary);
    std::ifstream b(second, std::ios::binary);
    if (!a || !b) return false;
    constexpr std::size_t kBlockSize = 65536;
    std::vector<char> blockA(kBlockSize);
    std::vector<char> blockB(kBlockSize);
    for (;;) {
        a.read(blockA.data(), kBlockSize);
        b.read(blockB.data(), kBlockSize);
        const std::streamsize gotA = a.gcount();
        const std::streamsize gotB = b.gcount();
        if (a.bad() || b.bad() || gotA != gotB) return false;
        if (!std::equal(blockA.begin(), blockA.begin() + gotA, blockB.begin())) return false;
        // The end shows only when a read comes up short. Files of 65536 bytes fill one block
        // without reaching it, then both read 0 bytes and end together; 100000 bytes end in the
        // second block with 34464.
        if (a.eof() || b.eof()) return a.eof() && b.eof();
    }
}

// ---------------------------------------------------------------------------------------------
// Planning
// ---------------------------------------------------------------------------------------------

void MigrationPlan::addFile(const std::filesystem::path& source, const std::filesystem::path& destination) {
    refuseLinkedStoragePath(source);
    refuseLinkedStoragePath(destination);
    // A file that stays in place needs no copy, so no operation is recorded for it.
    if (isSameLocation(source, destination)) return;

    MigrationOperation operation{source, destination, nullptr, false, false};
    if (source.extension() == ".json") {
        const nlohmann::json original = readJsonFile(source);
        // A .json file that reads as null is planned as a plain copy and compared by its bytes.
        if (!original.is_null()) {
            nlohmann::json document = original;
            rewriteStoredReferences(document, pairs);
            // A document without references to the moved roots is not marked as rewritten, so it
            // is copied byte for byte and keeps its formatting.
            operation.rewritten = document != original;
            operation.document = std::move(document);
        }
    }

    const std::filesystem::file_status status = queryPathStatus(destination);
    operation.destinationPresent = std::filesystem::exists(status);
    if (operation.destinationPresent) {
        bool sameContent = false;
        if (std::filesystem::is_regular_file(status)) {
            // A rewritten document differs from its source by design, so the destination is
            // compared with the planned result as parsed JSON. This lets a repeated run recognize
            // files published by an earlier one.
            sameContent = operation.rewritten ? readJsonFile(destination) == operation.document
                                              : sameFileContent(source, destination);
        }
        // Existing files are accepted when equal and otherwise stop the migration during planning;
        // they are not overwritten.
        if (!sameContent) fail("Different content already exists at ", destination);
    }
    operations.push_back(std::move(operation));
}

namespace {

// Refuses a destination that touches the current place of another root. With /a to /b/x and /b to
// /c, the new files would land in a tree that is itself a source.
void checkDestinationOverlaps(const std::vector<RootPair>& pairs) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // A root that stays put needs no check as a destination, yet it still takes part as j, so
        // nothing can be moved into it.
        if (isSameLocation(pairs[i].from, pairs[i].to)) continue;
        for (std::size_t j = 0; j < pairs.size(); ++j) {
            if (i == j) continue;
            // Both directions count: the destination may lie inside the other root or enclose it.
            if (isAtOrUnder(pairs[i].to, pairs[j].from) || isAtOrUnder(pairs[j].from, pairs[i].to))
                fail("Destination overlaps another current storage location: ", pairs[i].to);
        }
    }
}

void planPair(MigrationPlan& plan, const RootPair& pair) {
    refuseLinkedStoragePath(pair.from);
    refuseLinkedStoragePath(pair.to);
    const std::filesystem::file_status status = queryPathStatus(pair.from);
    // A root that does not exist has nothing to copy and counts as done.
    if (!std::filesystem::exists(status)) return;
    if (isSameLocation(pair.from, pair.to)) return;
    // checkDestinationOverlaps skips a pair's own source, so moving /data to /data/new is caught
    // here.
    if (isAtOrUnder(pair.to, pair.from) || isAtOrUnder(pair.from, pair.to)) fail("Migration roots overlap: ", pair.to);

    if (std::filesystem::is_regular_file(status)) {
        plan.addFile(pair.from, pair.to);
    } else if (std::filesystem::is_directory(status)) {
        walkFolder(
            pair.from, [](const std::filesystem::path& link) { fail("Linked source entry: ", link); },
            [&](const std::filesystem::path& file) {
                // Keeps the layout below the root: with /old to /new, /old/a/b.json is planned as
                // /new/a/b.json.
                plan.addFile(file, pair.to / file.lexically_relative(pair.from));
            },
            [](const std::filesystem::path& other) { fail("Unsupported source entry: ", other); });
    } else {
        fail("Unsupported storage source: ", pair.from);
    }
}

// ---------------------------------------------------------------------------------------------
// Publication
// ---------------------------------------------------------------------------------------------

void removeStaging(const std::filesystem::path& staging) {
    // The error code keeps a failed cleanup from throwing and hiding the error that led to it.
    std::error_code ec;
    std::filesystem::remove(staging, ec);
}

// Publishes one planned file; false with the writer's text when a rewritten document could not
// be staged, throws for every other failure.
bool publish(const MigrationOperation& operation, std::string& error) {
    const std::filesystem::path folder = operation.destination.parent_path();
    std::filesystem::create_directories(folder);
    // Staging lies in the destination's own folder, so the final move stays within one directory
    // and the real name does not appear on a half-written file.
    const std::filesystem::path staging = folder / (".storage-copy-" + makeTimestampedId("pending"));

    if (operation.rewritten) {
        if (!writeJsonFile(staging, operation.document, error)) return false;
    } else {
        std::filesystem::copy_file(operation.source, staging, std::filesystem::copy_options::none);
        bool verified = false;
        try {
            verified = sameFileContent(operation.source, staging);
        } catch (...) {
            removeStaging(staging);
            throw;
        }
        // The copy is read back and compared before it gets its final name.
        if (!verified) {
            removeStaging(staging);
            fail("Copy verification failed: ", operation.source);
        }
    }

    // Content is flushed before the move, so that the final name does not reach the disk ahead of
    // the data.
    platform::Status published = platform::flushFileToDisk(staging);
    if (published) {
        platform::MoveOptions move;
        // A file that appeared at the destination after planning makes the move fail instead of
        // being replaced.
        move.replaceExisting = false;
        move.writeThrough = true;
        published = platform::moveFile(staging, operation.destination, move);
    }
    // Clears the staging file after a failed flush or move. After a successful move the name is
    // gone, and removing a missing file is not an error.
    std::filesystem::remove(staging);
    if (!published)
        throw std::runtime_error("Cannot publish " + pathToUtf8(operation.destination) + ": " + published.message);
    return true;
}

}  // namespace

// Plans all pairs before publishing anything, so a conflict in the last pair is found while no
// file has been written. Sources are not deleted. A failure while publishing leaves the files
// already published, which a later run skips if they still match.
bool migrateRoots(const std::vector<RootPair>& pairs, std::string& error) {
    try {
        checkDestinationOverlaps(pairs);
        MigrationPlan plan;
        // Must be set before planning, because addFile rewrites references with these pairs.
        plan.pairs = pairs;
        for (const RootPair& pair : pairs) planPair(plan, pair);
        for (const MigrationOperation& operation : plan.operations) {
            if (operation.destinationPresent) continue;
            if (!publish(operation, error)) return false;
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Reference rewriting
// ---------------------------------------------------------------------------------------------

namespace {

void rewriteStoredString(std::string& text, const std::vector<RootPair>& pairs) {
    const std::filesystem::path path = normalizedLocation(utf8ToPath(text));
    // Strings of any kind arrive here, so text that does not form an absolute path is left as it
    // is.
    if (!path.is_absolute()) return;

    const RootPair* chosen = nullptr;
    std::size_t chosenKeyLength = 0;
    for (const RootPair& pair : pairs) {
        if (!isAtOrUnder(path, pair.from)) continue;
        const std::size_t keyLength = locationKey(pair.from).size();
        // The longest matching root wins, so nested roots resolve to the inner one. With /docs to
        // /n and /docs/Themes to /t, the text /docs/Themes/a becomes /t/a, not /n/Themes/a.
        if (chosen == nullptr || keyLength > chosenKeyLength) {
            chosen = &pair;
            chosenKeyLength = keyLength;
        }
    }
    if (chosen == nullptr) return;

    if (isSameLocation(path, chosen->from)) {
        text = pathToUtf8(chosen->to);
        return;
    }
    const std::filesystem::path source = normalizedLocation(chosen->from);
    // Counts the elements of the old root so that they can be dropped from the front. /docs has
    // two, "/" and "docs", so /docs/a/b leaves a/b.
    const std::size_t skip = static_cast<std::size_t>(std::distance(source.begin(), source.end()));
    std::filesystem::path relative;
    std::size_t index = 0;
    for (const std::filesystem::path& element : path) {
        if (index++ >= skip) relative /= element;
    }
    // Without a remainder below the old root there is nothing to append, and the text stays
    // unchanged.
    if (relative.empty() || *relative.begin() == "..") return;
    text = pathToUtf8(chosen->to / relative);
}

}  // namespace

void rewriteStoredReferences(nlohmann::json& value, const std::vector<RootPair>& pairs) {
    if (value.is_string()) {
        rewriteStoredString(value.get_ref<std::string&>(), pairs);
    } else if (value.is_object() || value.is_array()) {
        // Iterating an object visits its values, not its keys, so a path used as a key is not
        // rewritten. Changes are made in place.
        for (auto& element : value) rewriteStoredReferences(element, pairs);
    }
}

// Rewrites documents at the destinations directly, without staging a copy here. Files changed
// before a failure stay changed.
bool applyReferenceUpdates(const std::vector<RootPair>& pairs, std::string& error) {
    // Ends the walk at the first failed write, so nothing met later can replace its message.
    struct WriteFailed {};
    try {
        for (const RootPair& pair : pairs) {
            // Skips destinations that are missing or are single files. Pairs whose root did not
            // move are still walked, because their documents may refer to a root that did.
            if (!std::filesystem::is_directory(queryPathStatus(pair.to))) continue;
            refuseLinkedStoragePath(pair.to);
            walkFolder(
                pair.to, [](const std::filesystem::path& link) { fail("Linked destination entry: ", link); },
                [&](const std::filesystem::path& file) {
                    if (file.extension() != ".json") return;
                    const nlohmann::json original = readJsonFile(file);
                    if (original.is_null()) return;
                    nlohmann::json document = original;
                    rewriteStoredReferences(document, pairs);
                    // Only documents that changed are written, so the others keep their formatting
                    // and file times.
                    if (document != original && !writeJsonFile(file, document, error)) throw WriteFailed{};
                },
                [](const std::filesystem::path&) {});
        }
        return true;
    } catch (const WriteFailed&) {
        return false;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace zemb::storage
