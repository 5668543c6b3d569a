#pragma once
// The readers that curated-defaults seeding borrows from the program's higher layers, so that a
// shipped document is seeded only when the part of the program that reads it would accept it.
#include "storage/managed_defaults.hpp"

namespace zemb {

storage::ManagedDefaultReaders shellManagedDefaultReaders();

}  // namespace zemb
