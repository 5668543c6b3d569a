#pragma once
// The module's class factory and its two entry points: one factory per request for one of the
// three effect classes, creating TallomirAPO objects standalone or aggregated.
//
// Threads: any thread; counts change only atomically.

#include "platform/com/unknown.hpp"

namespace tallomir::apo {

// What the library exports as DllGetClassObject and DllCanUnloadNow.
platform::HRESULT getClassObject(const platform::com::CLSID& clsid, const platform::com::IID& riid, void** ppv);
platform::HRESULT canUnloadNow();

}  // namespace tallomir::apo
