/*
 * Works out whether this process may write and keeps the decision in one variable behind a mutex.
 * checkBackendWriteAccess only computes a policy; it takes effect once passed to
 * setBackendWritePolicy, and until then the stored value forbids writing.
 */
#include "audio_backend/backend_write_policy.hpp"

#include <mutex>

namespace zemb {

namespace {

std::mutex g_policyLock;
BackendWritePolicy g_policy{false, "this process is not the Zembroline application"};

}  // namespace

BackendWritePolicy checkBackendWriteAccess(bool isApplication, const EnvironmentReader& environment) {
    const std::string variable(kTallomirWritesVariable);
    // An empty reader counts as an unset variable, because calling an empty std::function would
    // throw.
    const auto writes = environment ? environment(kTallomirWritesVariable) : std::nullopt;
    if (writes && *writes == "1") {
        return {true, variable + "=1"};
    }
    // Other values, such as "yes", decide nothing and fall through to the rules below.
    if (writes && *writes == "0") {
        return {false, variable + "=0"};
    }
    if (!isApplication) {
        return {false, "this process is not the Zembroline application"};
    }
    for (std::string_view redirect :
         {std::string_view("ZEMBROLINE_DOCUMENTS_DIRECTORY"), std::string_view("ZEMBROLINE_LOCAL_DATA_DIRECTORY")}) {
        if (environment && environment(redirect)) {
            return {false, "storage redirected by " + std::string(redirect)};
        }
    }
    return {true, "the user's own storage"};
}

BackendWritePolicy backendWritePolicy() {
    std::lock_guard guard(g_policyLock);
    return g_policy;
}

void setBackendWritePolicy(BackendWritePolicy policy) {
    std::lock_guard guard(g_policyLock);
    g_policy = std::move(policy);
}

}  // namespace zemb
