#pragma once
// The writer side of the runtime control file: the main program's publication and the
// configurator's, one protocol. The sequence word at offset 8 is odd while a writer copies and
// even when the block is complete; a writer that died inside the odd window is repaired by the
// next publication, which starts from the next even value.
//
// A publication writes only the fields the main program owns: never the sequence word itself
// (except through the protocol), the object's acknowledgement words (1316..1331), the report
// block, the tone status tier or anything beyond the control block. The impulse-response request
// generation is written last, just before the closing even value.
//
// Threads: one writer per file at a time (the main program's runtime lock, the configurator's
// machine transaction lock); readers in other processes at any time.

#include "tallomir/windows/runtime_control_block.hpp"

#include "platform/shared_file.hpp"

#include <cstdint>

namespace tallomir::windows {

// Whether a publication writes the pitch acknowledgement word (13464) back. The main program
// builds its command from the file and writes the word it read; a configurator restoring or
// neutralising a block leaves the object's word alone.
enum class PitchAcknowledgementWrite { Copy, Keep };

// ---- Publication ---------------------------------------------------------------------------

// Copies the main program's fields of `block` into a view whose control block holds
// `controlBytes` bytes (a layout tier). Plain copy: call it inside the sequence protocol.
void copyControlBlockToView(std::uint8_t* view, const RuntimeControlBlock& block, std::uint64_t controlBytes,
                            PitchAcknowledgementWrite pitchAcknowledgement);

// Publishes `block` into a view of `viewBytes` bytes under the sequence word; returns the
// final, even sequence. Nothing is written into a view too short for the base tier (returns 0).
std::uint32_t publishControlBlock(std::uint8_t* view, std::uint64_t viewBytes, const RuntimeControlBlock& block,
                                  PitchAcknowledgementWrite pitchAcknowledgement);

// The configurator's publication: the block with the object's pitch word kept, then the view
// flushed to the file. True when the flush succeeded.
bool publishMappedRecord(const platform::MappedView& view, const RuntimeControlBlock& block);

// True when publishing `block` would change nothing but the transition time: the view's
// sequence is even, its header is "TREQ" 50, and every field a publication writes is equal.
bool controlBlockUnchanged(std::uint8_t* view, const RuntimeControlBlock& block, std::uint64_t controlBytes);

// ---- Hand-off generations ------------------------------------------------------------------

// The request generation for `block`'s impulse response: the view's own when the block names
// the same response as the view, else a new one that is never 0 and differs from the request
// and the object's three acknowledgements.
std::uint32_t chooseIrRequestGeneration(std::uint8_t* view, const RuntimeControlBlock& block);
// The same choice against the response and generations a block read whole holds.
std::uint32_t chooseIrRequestGeneration(const RuntimeControlBlock& current, const RuntimeControlBlock& block);

// The next generation after the largest of four words, skipping 0 and every one of them.
std::uint32_t nextGenerationAfter(const std::uint32_t (&words)[4]);

}  // namespace tallomir::windows
