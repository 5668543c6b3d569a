#pragma once
// The first layer of the graph-database reader: a site's configuration script (found from its
// page, else at the usual places), addresses resolved against the site, and the public
// directory of graph-database sites. All network access goes through the caller's fetcher;
// exceptions of the fetcher (a cancelled job) end the caller's work.

#include "graph_databases/script_scanning.hpp"
#include "sources/source_records.hpp"
#include "sources/text_fetch.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zemb {

// Where the directory of graph-database sites is read, and the host its sites live under.
struct GraphDirectorySettings {
    std::string directoryUrl = "https://squig.link/squigsites.json";
    std::string host = "squig.link";
};
void setGraphDirectorySettings(GraphDirectorySettings settings);  // for tests
GraphDirectorySettings graphDirectorySettings();

// Real sites split their configuration over one to three scripts.
inline constexpr std::size_t kMaxConfigScripts = 8;

// How deep the JSON documents of a site (its phone book, the directory) may nest: theirs are five
// levels at most, and deeper nesting only grows the parser's stacks.
inline constexpr std::size_t kMaxSiteDocumentDepth = 32;
// The directory of sites is a few hundred kilobytes; a larger one is refused unread.
inline constexpr std::size_t kMaxSiteDirectoryBytes = 4u << 20;

// The site's configuration text (its config scripts joined, each followed by a line feed, else
// the page's own scripts when they declare the database, else a fallback script; empty when
// none), with the page's text and fetch error handed back. A script the page names twice is
// fetched once; only the first kMaxConfigScripts are fetched. `notes`, when given, hears what of
// the configuration could not be read.
std::string discoverGraphConfig(const std::string& siteUrl, const TextFetcher& fetcher, std::string& pageText,
                                std::string& pageError, std::vector<std::string>* notes = nullptr);

// The absolute address of a reference found in a site's files.
std::string resolveRelativeUrl(const std::string& base, const std::string& reference);

// The fetcher, with a budget of bytes shared by all its requests: once the texts it gave reach
// `budgetBytes`, it answers every further request, and the one that passed the budget, with an
// error and no text.
TextFetcher budgetedFetcher(TextFetcher fetcher, std::uint64_t budgetBytes);

// One record per database of the directory, in document order; `error` empty on success.
// A text field of another kind, or a database entry that is no object, throws the JSON
// library's type error, which ends the caller's work. A directory past kMaxSiteDirectoryBytes,
// or nested deeper than kMaxSiteDocumentDepth, is refused with its reason in `error`; each site
// is dropped once read.
std::vector<SourceRecord> readSiteDirectory(std::string& error, const TextFetcher& fetcher);

}  // namespace zemb
