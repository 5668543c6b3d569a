#pragma once
// The desktop clipboard's picture as the feedback window pastes it: a device-independent bitmap
// block (header, pixel rows). A BMP on the clipboard gives its block as it stands; a PNG (what
// screenshot tools put there) is decoded into a 32-bit top-down block.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zemb {

// Nothing when no picture is offered (`busy` set when the clipboard's owner did not answer); an
// empty block when the offered picture cannot be read.
std::optional<std::vector<std::uint8_t>> desktopClipboardBitmap(bool& busy);

// The block of a PNG or BMP file's bytes; empty when they cannot be read.
std::vector<std::uint8_t> bitmapBlockFromPng(std::span<const std::uint8_t> png);
std::vector<std::uint8_t> bitmapBlockFromBmpFile(std::span<const std::uint8_t> bmp);

}  // namespace zemb
