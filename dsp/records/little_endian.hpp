#pragma once
// Bounded little-endian cursor and appender for the listener-scene records. Every read checks
// the remaining bytes first and leaves the position unchanged when they do not suffice, so a
// declared count never sizes anything the record cannot fill.

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace tallomir::windows {

class LittleEndianReader {
public:
    explicit LittleEndianReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t position() const { return position_; }
    std::size_t remaining() const { return bytes_.size() - position_; }
    void seek(std::size_t position) { position_ = position <= bytes_.size() ? position : bytes_.size(); }

    std::optional<std::uint16_t> u16() { return integer<std::uint16_t>(); }
    std::optional<std::uint32_t> u32() { return integer<std::uint32_t>(); }
    std::optional<std::uint64_t> u64() { return integer<std::uint64_t>(); }
    std::optional<double> f64();
    std::optional<float> f32();
    std::optional<std::array<std::uint8_t, 16>> bytes16() { return fixed<16>(); }
    std::optional<std::array<std::uint8_t, 32>> bytes32() { return fixed<32>(); }
    // `count` bytes; SIZE_MAX takes the whole rest.
    std::optional<std::span<const std::uint8_t>> span(std::uint64_t count);
    // `count` f32 values into `out`; `out` is resized only after the bytes are known to exist.
    bool f32Vector(std::uint64_t count, std::vector<float>& out);

private:
    template <typename T>
    std::optional<T> integer() {
        if (remaining() < sizeof(T)) return std::nullopt;
        T value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            value |= static_cast<T>(static_cast<T>(bytes_[position_ + i]) << (8 * i));
        position_ += sizeof(T);
        return value;
    }
    template <std::size_t N>
    std::optional<std::array<std::uint8_t, N>> fixed() {
        if (remaining() < N) return std::nullopt;
        std::array<std::uint8_t, N> out;
        std::memcpy(out.data(), bytes_.data() + position_, N);
        position_ += N;
        return out;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

class LittleEndianWriter {
public:
    void byte(std::uint8_t value) { bytes_.push_back(value); }
    void raw(std::span<const std::uint8_t> bytes) {
        // Appended byte by byte: GCC 12 misreads a range insert at the end of an empty vector as an
        // overflow (-Wstringop-overflow) once the writer is inlined.
        bytes_.reserve(bytes_.size() + bytes.size());
        for (std::uint8_t value : bytes) bytes_.push_back(value);
    }
    void u16(std::uint16_t value) { integer(value, 2); }
    void u32(std::uint32_t value) { integer(value, 4); }
    void u64(std::uint64_t value) { integer(value, 8); }
    void f32(float value);
    void f64(double value);
    void f32Vector(const std::vector<float>& values);

    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    void integer(std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tallomir::windows
