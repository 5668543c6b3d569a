#pragma once
// Reading a graph database's phone book into catalog entries, one brand at a time: the JSON
// text is parsed with each phone and each brand handed over and dropped as soon as it is read,
// so memory follows the entries kept, not the size of the document tree.

#include "graph_databases/graph_indexing.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace zemb {

// The most entries a catalog holds: real databases list a few thousand measurements. A longer
// phone book is read up to here, with a note.
inline constexpr std::size_t kMaxCatalogEntries = 50000;

// Appends the phone book's entries (in document order), and to `notes` what of it was too deep or
// too long to read. False, with nothing appended, when the text is not a JSON array. A phone's
// "driverType" of another kind than text throws the JSON library's type error. `firstSkipped`,
// when given, hears why the first entry that gave nothing was passed over (empty when none was).
bool readPhoneBookEntries(const std::string& text, std::vector<CatalogEntry>& entries,
                          std::vector<std::string>& notes, std::string* firstSkipped = nullptr);

// The catalog base identity's text: the compact JSON object of the catalog's facts and entries,
// written entry by entry rather than as one document tree.
std::string catalogBaseText(const SourceCatalog& catalog, const std::string& dataDir);

}  // namespace zemb
