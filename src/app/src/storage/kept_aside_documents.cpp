#include "storage/kept_aside_documents.hpp"

#include <mutex>
#include <utility>

namespace zemb::storage {

namespace {

// Bounded: a start-up that finds hundreds of damaged documents still tells the first and counts the rest.
constexpr std::size_t kKeptRecords = 64;

struct Pending {
    std::mutex mutex;
    std::vector<KeptAsideDocument> documents;
    std::size_t dropped = 0;
};

Pending& pending() {
    static Pending instance;
    return instance;
}

}  // namespace

void recordKeptAsideDocument(KeptAsideDocument document) {
    Pending& state = pending();
    std::lock_guard lock(state.mutex);
    if (state.documents.size() < kKeptRecords)
        state.documents.push_back(std::move(document));
    else
        ++state.dropped;
}

std::vector<KeptAsideDocument> takeKeptAsideDocuments() {
    Pending& state = pending();
    std::lock_guard lock(state.mutex);
    std::vector<KeptAsideDocument> taken = std::move(state.documents);
    state.documents.clear();
    // The dropped ones still count in the notice; their paths are in the log.
    for (; state.dropped > 0; --state.dropped) taken.push_back(KeptAsideDocument{});
    return taken;
}

std::string keptAsideNotice(const std::vector<KeptAsideDocument>& documents) {
    if (documents.empty()) return {};
    const KeptAsideDocument& first = documents.front();
    std::string text = "Could not read " + first.original.string() + "; kept it aside as " +
                       first.keptAs.filename().string() + " and started from defaults.";
    if (documents.size() > 1)
        text += " " + std::to_string(documents.size() - 1) +
                (documents.size() == 2 ? " more document was" : " more documents were") + " kept aside (see the log).";
    return text;
}

}  // namespace zemb::storage
