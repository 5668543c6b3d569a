#pragma once
// Addresses of sources and library entries that reach the desktop's browser or the tab's web view.
// Only http and https leave the program: an entry or a source read from a file can carry any text,
// and another scheme would hand a file or a program to the desktop's opener. Pure, except
// openExternalAddress, which calls the opener it is given.
#include <functional>
#include <string>
#include <string_view>

namespace zemb {

// The text begins with "http://" or "https://" in any letter case.
bool isWebAddress(std::string_view text);

enum class ExternalOpen { Opened, Refused, Failed };

// Hands a web address to `opener` (the desktop's default browser); other texts are refused
// without calling it.
ExternalOpen openExternalAddress(const std::string& address, const std::function<bool(const std::string&)>& opener);

// The status text of a refused address.
std::string refusedAddressText(std::string_view address);

}  // namespace zemb
