#pragma once
// The reference document that names a starting convolution response in the responses folder.
#include <nlohmann/json_fwd.hpp>

namespace zemb {

// True when the value is an object with exactly the members "schema" (the number 1) and
// "response" (a plain file name of 1 to 120 bytes that does not begin with "." and holds none
// of / \ : < > " | ? *). Never throws.
bool isValidResponseReference(const nlohmann::json& value);

}  // namespace zemb
