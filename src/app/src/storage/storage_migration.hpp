#pragma once
// Copying the user's documents from one storage location to another without losing or
// overwriting anything, and rewriting the absolute paths that stored JSON documents hold.
//
// Runs on the UI thread during start-up, before other components use storage; takes no lock:
// the publication never replaces an existing file, so a file created meanwhile is kept.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zemb::storage {

// ---------------------------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------------------------

// One location root and its new place (a folder or a single file).
struct RootPair {
    std::filesystem::path from;
    std::filesystem::path to;
};

// One file to publish.
struct MigrationOperation {
    std::filesystem::path source;
    std::filesystem::path destination;
    nlohmann::json document;          // a ".json" source with its references rewritten; else null
    bool rewritten = false;           // `document` differs from the source and is written instead
    bool destinationPresent = false;  // the destination already holds the same content: skipped
};

// Every file of one migration, checked before anything is copied.
struct MigrationPlan {
    std::vector<RootPair> pairs;
    std::vector<MigrationOperation> operations;

    // Plans one file; throws on a link or a destination with different content.
    void addFile(const std::filesystem::path& source, const std::filesystem::path& destination);
};

// ---------------------------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------------------------

// Copies every root to its new place: checks all pairs and plans all files first, then copies
// each file through a verified, flushed staging file moved into place without replacement.
// Sources are never changed. Pairs whose two sides are the same path copy nothing but still
// refuse links. False with the reason; never throws.
bool migrateRoots(const std::vector<RootPair>& pairs, std::string& error);

// Rewrites, in the JSON documents under each destination root, the stored paths that point into
// a source root so that they point into its destination. False with the reason; never throws.
bool applyReferenceUpdates(const std::vector<RootPair>& pairs, std::string& error);

// Rewrites every string of the value that is an absolute path at or under a source root.
void rewriteStoredReferences(nlohmann::json& value, const std::vector<RootPair>& pairs);

// ---------------------------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------------------------

// Throws "Linked storage path: " and the path when the path or an ancestor (root excluded) is a
// symbolic link. Missing elements pass.
void refuseLinkedStoragePath(const std::filesystem::path& path);

// True when both files have the same size and bytes; compared in 64 KiB blocks. A size that
// cannot be read throws a filesystem_error for "file_size"; a file that cannot be read gives false.
bool sameFileContent(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace zemb::storage
