#pragma once
// The multithreaded COM apartment a thread enters before it uses the device enumerator or an
// audio client: a thread already in a single-threaded apartment works in that one, and only a
// thread whose own entry succeeded leaves at the end.
#include "platform/com/runtime.hpp"

namespace zemb::audioio {

class ComApartment {
public:
    ComApartment() : hr_(platform::com::CoInitializeEx(nullptr, platform::com::COINIT_MULTITHREADED)) {}
    ~ComApartment() {
        if (platform::succeeded(hr_)) platform::com::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    bool usable() const { return platform::succeeded(hr_) || hr_ == platform::RPC_E_CHANGED_MODE; }

private:
    platform::HRESULT hr_;
};

}  // namespace zemb::audioio
