#pragma once
// Owners for what the GLib-based package libraries (libmsi, libgcab) hand out: object references
// and errors, released when they leave scope.
#include <glib-object.h>

#include <memory>
#include <string>

namespace platform::glib_objects {

template <typename T>
struct Unref {
    void operator()(T* object) const {
        if (object != nullptr) g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, Unref<T>>;

struct ErrorHolder {
    GError* error = nullptr;
    ErrorHolder() = default;
    ErrorHolder(const ErrorHolder&) = delete;
    ErrorHolder& operator=(const ErrorHolder&) = delete;
    ~ErrorHolder() {
        if (error != nullptr) g_error_free(error);
    }
    std::string message() const { return error != nullptr ? error->message : std::string("unknown failure"); }
};

}  // namespace platform::glib_objects
