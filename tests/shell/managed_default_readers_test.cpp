/*
 * Checks that the shell's source registry reader takes an empty but well-formed document and
 * throws on another schema number or an object without members.
 */
#include "managed_default_readers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zemb {
namespace {

TEST(ShellManagedDefaultReaders, SourceCalibrationMustBeAnAcceptedRegistry) {
    const storage::ManagedDefaultReaders readers = shellManagedDefaultReaders();
    // ASSERT ends the test when no reader is set, so the calls below have something to call.
    ASSERT_TRUE(readers.readSourceRegistry);

    const nlohmann::json empty = {{"schema", 3},
                                  {"sources", nlohmann::json::array()},
                                  {"targets", nlohmann::json::array()},
                                  {"models", nlohmann::json::array()},
                                  {"references", nlohmann::json::array()}};
    EXPECT_NO_THROW(readers.readSourceRegistry(empty));

    // An object of the right shape is not enough: these would otherwise be seeded.
    nlohmann::json future = empty;
    // Only this number differs from the accepted document, so nothing else can cause the throw.
    future["schema"] = 9;
    EXPECT_THROW(readers.readSourceRegistry(future), std::exception);
    EXPECT_THROW(readers.readSourceRegistry(nlohmann::json::object()), std::exception);
}

}  // namespace
}  // namespace zemb
