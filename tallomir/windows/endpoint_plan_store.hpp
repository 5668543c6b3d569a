#pragma once
// The endpoint plan store: the configurator's standing instruction to the processing object for
// one endpoint (whether to host the endpoint's previous effect as a child, and which), kept under
// the machine data folder in "endpoint-plans" beside two companion files of the configurator, the
// created-key record and the placement record. Files are named by the FNV-1a 64 hash of the
// endpoint id and are always replaced whole, by compare-and-swap of the whole file.
//
// Threads: any thread; no lock. Concurrent writers are told apart by the compare-and-swap.

#include "tallomir/windows/registry_value.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tallomir::windows {

// ---- Records -------------------------------------------------------------------------------

inline constexpr std::size_t kMaxPlanFileBytes = 4096;
inline constexpr std::string_view kPlanExtension = ".bin";
inline constexpr std::string_view kCreatedKeyExtension = ".created-key";
inline constexpr std::string_view kPlacementExtension = ".placement";

struct EndpointPlanRecord {
    std::array<char, 4> magic{'E', 'Q', 'C', 'P'};
    std::uint16_t version = 2;
    std::uint16_t size = 64;
    std::uint64_t endpointHash = 0;
    std::uint64_t attemptStamp = 0;
    std::uint32_t hostsChild = 0;
    ClassId childClassId{};
    std::uint32_t reserved44 = 0;
    std::uint64_t checksum = 0;
    std::uint64_t reserved56 = 0;
    friend bool operator==(const EndpointPlanRecord&, const EndpointPlanRecord&) = default;
};
static_assert(sizeof(EndpointPlanRecord) == 64);
static_assert(offsetof(EndpointPlanRecord, attemptStamp) == 16);
static_assert(offsetof(EndpointPlanRecord, hostsChild) == 24);
static_assert(offsetof(EndpointPlanRecord, childClassId) == 28);
static_assert(offsetof(EndpointPlanRecord, checksum) == 48);
static_assert(offsetof(EndpointPlanRecord, reserved56) == 56);

// 0 done (present), 1 absent, 2 invalid, 3 access denied, 4 failed, 5 conflict.
enum class PlanStoreStatus : std::uint8_t { Done = 0, Absent = 1, Invalid = 2, AccessDenied = 3, Failed = 4, Conflict = 5 };

struct PlanFileRead {
    PlanStoreStatus status = PlanStoreStatus::Invalid;
    bool present = false;
    std::vector<std::uint8_t> bytes;
};

struct EndpointPlanRead {
    PlanStoreStatus status = PlanStoreStatus::Invalid;
    EndpointPlanRecord record;  // meaningful only with Done
};

// ---- Names and checks ----------------------------------------------------------------------

// FNV-1a 64 of the endpoint id's bytes.
std::uint64_t endpointHash(std::string_view endpointId);
// FNV-1a 64 over the 64 bytes with the checksum field taken as zero.
std::uint64_t endpointPlanChecksum(const EndpointPlanRecord& record);
bool isValidEndpointPlan(const EndpointPlanRecord& record, std::uint64_t endpointHash);
// A valid record for an endpoint, hosting `childClassId` when it is given.
EndpointPlanRecord makeEndpointPlan(std::string_view endpointId, std::uint64_t attemptStamp,
                                    const std::optional<ClassId>& childClassId);

// <root>/<16 hex digits of the hash><extension>; the default root is the machine data folder's
// "endpoint-plans". Nothing for an empty id.
std::optional<std::filesystem::path> endpointPlanPath(std::string_view endpointId, const std::filesystem::path& root,
                                                      std::string_view extension);

// ---- Files ---------------------------------------------------------------------------------

PlanFileRead readPlanFile(std::string_view endpointId, const std::filesystem::path& root, std::string_view extension);
// Replaces the file whole when it holds `expected` (nothing means no file) with `desired`
// (nothing deletes it). In protected mode the folder and the file get the store's access lists.
PlanStoreStatus replacePlanFile(std::string_view endpointId, const std::optional<std::vector<std::uint8_t>>& expected,
                                const std::optional<std::vector<std::uint8_t>>& desired,
                                const std::filesystem::path& root, bool inheritSecurity, std::string_view extension);

// The plan of an endpoint in the default store; a 72-byte legacy plan reads as version 2.
EndpointPlanRead readEndpointPlan(std::string_view endpointId);
// Writes a valid plan into the default store, protected.
PlanStoreStatus writeEndpointPlan(std::string_view endpointId, const EndpointPlanRecord& record);

}  // namespace tallomir::windows
