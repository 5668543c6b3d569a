/*
 * Converts between record bytes and numbers: a float travels as the integer that holds its bits,
 * and successful reads advance one shared position through the record.
 */
#include "dsp/records/little_endian.hpp"

#include <bit>
#include <limits>

namespace tallomir::windows {

std::optional<double> LittleEndianReader::f64() {
    const auto bits = u64();
    if (!bits) return std::nullopt;
    return std::bit_cast<double>(*bits);
}

std::optional<float> LittleEndianReader::f32() {
    const auto bits = u32();
    if (!bits) return std::nullopt;
    return std::bit_cast<float>(*bits);
}

std::optional<std::span<const std::uint8_t>> LittleEndianReader::span(std::uint64_t count) {
    // At the end of the data the maximum count yields an empty span, not nullopt.
    if (count == std::numeric_limits<std::uint64_t>::max()) count = remaining();
    if (remaining() < count) return std::nullopt;
    const auto out = bytes_.subspan(position_, static_cast<std::size_t>(count));
    position_ += static_cast<std::size_t>(count);
    return out;
}

bool LittleEndianReader::f32Vector(std::uint64_t count, std::vector<float>& out) {
    // Dividing the remainder avoids overflow in count * 4: with 10 bytes left, 10 / 4 = 2 rejects
    // a count of 3. Passing also guarantees that each f32() dereferenced below holds a value.
    if (count > remaining() / 4) return false;
    out.resize(static_cast<std::size_t>(count));
    for (auto& value : out) value = *f32();
    return true;
}

void LittleEndianWriter::f32(float value) { u32(std::bit_cast<std::uint32_t>(value)); }
void LittleEndianWriter::f64(double value) { u64(std::bit_cast<std::uint64_t>(value)); }

void LittleEndianWriter::f32Vector(const std::vector<float>& values) {
    for (float value : values) f32(value);
}

}  // namespace tallomir::windows
