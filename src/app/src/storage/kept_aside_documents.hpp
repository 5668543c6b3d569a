#pragma once
// Documents kept aside because they could not be read. Whichever thread read the document records
// it here; the window takes the list once per frame and tells the user, so a tab that comes up
// empty says why.
#include <filesystem>
#include <string>
#include <vector>

namespace zemb::storage {

struct KeptAsideDocument {
    std::filesystem::path original;  // where the document was
    std::filesystem::path keptAs;    // where it now lies
};

void recordKeptAsideDocument(KeptAsideDocument document);

// Everything recorded since the last call, oldest first.
std::vector<KeptAsideDocument> takeKeptAsideDocuments();

// One line for the user naming the first document and how many more there were.
std::string keptAsideNotice(const std::vector<KeptAsideDocument>& documents);

}  // namespace zemb::storage
