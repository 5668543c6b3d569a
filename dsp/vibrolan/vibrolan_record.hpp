#pragma once
// The bass-modulation record: the effect's settings and its prepared mode block for one sample
// rate, as the main program publishes it in an endpoint's runtime control file and the processing
// object adopts it. Both sides build it with this code, so the layout is a file format: plain
// little-endian bytes, checked below field by field.
//
// Threads: everything here is pure and may run on any thread; preparation belongs on a worker.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/vibrolan/band_modulator.hpp"
#include "dsp/vibrolan/bass_follower.hpp"
#include "dsp/vibrolan/pulse_tracker.hpp"
#include "dsp/vibrolan/sideband_tones.hpp"

namespace zemb {

// Records are copied as host bytes; every platform the suite builds for is little-endian.
static_assert(std::endian::native == std::endian::little);

// The effect's controls (hundredths mean value x 100).
struct VibrolanSettings {
    std::uint8_t enabled = 0;
    std::uint8_t harmonicMask = 7;             // pulse mode: harmonics 2h, 4h, 8h
    std::uint16_t thresholdHz = 1700;          // pulse mode, hundredths, 100..2000
    std::uint8_t differenceHz = 8;             // sideband mode, 1..20
    std::uint8_t modulationDepthPercent = 30;  // band-modulation mode
    std::uint16_t bassHighHz = 10000;          // hundredths, at most 20000
    double carrierHz = 21000.0;
    double levelDb = -40.0;        // tone level, -80..-30
    std::uint8_t followAudio = 1;  // required in modes 1 and 2
    std::uint8_t mode = 0;         // 0 sideband tones, 1 pulse, 2 band modulation
    std::uint16_t pulseDepthPercent = 80;
    std::uint16_t isolate = 0;       // hear only the effect
    std::uint16_t bassLowHz = 2000;  // hundredths, at least 100, below bassHighHz

    // The range rule of every field (enabled plays no part).
    bool isValid() const;
};
static_assert(sizeof(VibrolanSettings) == 32);
static_assert(offsetof(VibrolanSettings, harmonicMask) == 1);
static_assert(offsetof(VibrolanSettings, thresholdHz) == 2);
static_assert(offsetof(VibrolanSettings, differenceHz) == 4);
static_assert(offsetof(VibrolanSettings, modulationDepthPercent) == 5);
static_assert(offsetof(VibrolanSettings, bassHighHz) == 6);
static_assert(offsetof(VibrolanSettings, carrierHz) == 8);
static_assert(offsetof(VibrolanSettings, levelDb) == 16);
static_assert(offsetof(VibrolanSettings, followAudio) == 24);
static_assert(offsetof(VibrolanSettings, mode) == 25);
static_assert(offsetof(VibrolanSettings, pulseDepthPercent) == 26);
static_assert(offsetof(VibrolanSettings, isolate) == 28);
static_assert(offsetof(VibrolanSettings, bassLowHz) == 30);

// The prepared effect. The mode block is one of SidebandToneBank (mode 0), PulseTrackerBlock
// (mode 1) or BandModulatorBlock (mode 2), zero beyond it; read and write it with modeBlockAs /
// setModeBlock.
struct VibrolanRuntimeRecord {
    static constexpr std::uint32_t kPreparedKind = 7;
    static constexpr std::size_t kModeBlockBytes = 872;

    std::uint32_t kind = 0;  // 7 for a prepared record; anything else means no effect
    std::uint32_t rampFrames = 0;
    VibrolanSettings settings{};
    alignas(8) std::array<std::uint8_t, kModeBlockBytes> modeBlock{};
    // Mode 0: the 1..20 Hz follower; mode 1: the pulse tracker's input filter; mode 2: the bass band.
    BassFollowerConfig follower{};

    template <typename Block>
    Block modeBlockAs() const {
        static_assert(sizeof(Block) <= kModeBlockBytes);
        Block b;
        std::memcpy(&b, modeBlock.data(), sizeof(Block));
        return b;
    }
    template <typename Block>
    void setModeBlock(const Block& b) {
        static_assert(sizeof(Block) <= kModeBlockBytes);
        modeBlock.fill(0);
        std::memcpy(modeBlock.data(), &b, sizeof(Block));
    }
};
static_assert(sizeof(VibrolanRuntimeRecord) == 1128);
static_assert(offsetof(VibrolanRuntimeRecord, rampFrames) == 4);
static_assert(offsetof(VibrolanRuntimeRecord, settings) == 8);
static_assert(offsetof(VibrolanRuntimeRecord, modeBlock) == 40);
static_assert(offsetof(VibrolanRuntimeRecord, follower) == 912);
// Where each mode keeps its sample rate and its prepared byte, and where the follower keeps its valid byte.
static_assert(offsetof(VibrolanRuntimeRecord, modeBlock) + offsetof(BandModulatorBlock, sampleRate) == 40);
static_assert(offsetof(VibrolanRuntimeRecord, modeBlock) + offsetof(PulseTrackerBlock, sampleRate) == 840);
static_assert(offsetof(VibrolanRuntimeRecord, modeBlock) + offsetof(SidebandToneBank, sampleRate) == 880);
static_assert(offsetof(VibrolanRuntimeRecord, modeBlock) + offsetof(BandModulatorBlock, valid) == 456);
static_assert(offsetof(VibrolanRuntimeRecord, modeBlock) + offsetof(PulseTrackerBlock, valid) == 872);
static_assert(offsetof(VibrolanRuntimeRecord, modeBlock) + offsetof(SidebandToneBank, prepared) == 908);
static_assert(offsetof(VibrolanRuntimeRecord, follower) + offsetof(BassFollowerConfig, valid) == 1124);

// The record of no effect: kind 0, the idle settings, zero blocks.
VibrolanRuntimeRecord idleVibrolanRecord();

// Builds a prepared record for one sample rate; 0 on success (and only then is out written),
// 4 for invalid settings, 1 when a mode block cannot be prepared, 1..7 from the tone bank.
SidebandPreparationStatus prepareVibrolanRecord(const VibrolanSettings& settings, double sampleRate,
                                                VibrolanRuntimeRecord& out);

// Kind 7, valid settings, a prepared mode block and (with followAudio) a valid follower.
bool isUsableVibrolanRecord(const VibrolanRuntimeRecord& record);

// The rate the record was prepared for; 0 when the kind is not 7 or the mode is above 2.
double recordSampleRate(const VibrolanRuntimeRecord& record);

// Identity of what a processor plays with this record (FNV-1a 64); 0 for an unusable record.
std::uint64_t vibrolanSettingsHash(const VibrolanRuntimeRecord& record, bool allowed);

// Worker side of adoption. The published record arrives through a file other local programs can
// write, so none of its precomputed fields is trusted: the mode blocks are derived again from its
// settings at the stream rate. Returns the record to apply, or the idle record (false) when the
// published one is not a prepared record or its settings cannot be prepared.
bool rederiveVibrolanRecord(const VibrolanRuntimeRecord& published, double streamRate, VibrolanRuntimeRecord& out);

}  // namespace zemb
