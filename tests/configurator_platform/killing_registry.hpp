/*
 * Wraps a real Win32RegistryApi so that a run over it can be cut off at a chosen registry call.
 * Each override first lets the inner registry do its work, or makes up a failure, then passes the
 * result through one shared counter that may fire the kill. The caller sees the result only after
 * that.
 */
#pragma once
// The machine's registry, ended after its n-th call (0: never) by `kill` (a test's stand-in for the
// end of the process, or a real kill in a helper process); its security exchanges fail while
// `failExchanges` is set.
#include "tallomir/windows/endpoint_platform/registry_access.hpp"

#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tallomir::windows {

class KillingRegistry final : public IRegistryApi {
public:
    // A killAfter beyond the number of calls made never fires, and calls() then tells how many
    // there were.
    KillingRegistry(unsigned killAfter, bool failExchanges, std::function<void()> kill)
        : killAfter_(killAfter), failExchanges_(failExchanges), kill_(std::move(kill)) {}
    unsigned calls() const { return calls_; }
    RegistryValueReadResult readValue(std::string_view key, EndpointValueKind kind) override {
        return step(inner_.readValue(key, kind));
    }
    RegistryIoStatus writeValue(std::string_view key, EndpointValueKind kind, const RegistryValueSnapshot& expected,
                                const RegistryValueSnapshot& desired) override {
        return step(inner_.writeValue(key, kind, expected, desired));
    }
    RegistryIoStatus flushKey(std::string_view key) override { return step(inner_.flushKey(key)); }
    KeySecurityReadResult readKeySecurity(std::string_view key) override { return step(inner_.readKeySecurity(key)); }
    SecurityExchangePlan prepareSecurityExchange(std::string_view key) override {
        return step(inner_.prepareSecurityExchange(key));
    }
    RegistryIoStatus exchangeKeySecurity(std::string_view key, const std::vector<std::uint8_t>& expected,
                                         const std::vector<std::uint8_t>& desired) override {
        // Returns before the inner registry is reached, so the key keeps its descriptor, yet the
        // refused exchange still counts as a call. prepareSecurityExchange is not affected by the
        // flag.
        if (failExchanges_) return step(RegistryIoStatus::Failed);
        return step(inner_.exchangeKeySecurity(key, expected, desired));
    }
    RegistryIoStatus exchangeKeySecurity(std::string_view key, const std::vector<std::uint8_t>& expected,
                                         const std::vector<std::uint8_t>& desired,
                                         const std::optional<std::vector<std::uint8_t>>& intermediate) override {
        if (failExchanges_) return step(RegistryIoStatus::Failed);
        return step(inner_.exchangeKeySecurity(key, expected, desired, intermediate));
    }
    KeyCreateResult createKeyWithPrivileges(std::string_view key, std::string_view templateKey) override {
        return step(inner_.createKeyWithPrivileges(key, templateKey));
    }
    RegistryIoStatus deleteKey(std::string_view key) override { return step(inner_.deleteKey(key)); }

private:
    // The argument is evaluated before the body runs, so the n-th call has already taken effect
    // when kill_ runs. With killAfter 3, the third write is in the registry but its caller never
    // learns the result if kill_ does not return.
    template <typename T>
    T step(T value) {
        // Equality makes the kill fire once: if kill_ returns, later calls go through. Counting
        // starts at 1, so 0 does not match.
        if (++calls_ == killAfter_) kill_();
        return value;
    }
    Win32RegistryApi inner_;
    unsigned killAfter_;
    bool failExchanges_;
    std::function<void()> kill_;
    unsigned calls_ = 0;
};

}  // namespace tallomir::windows
