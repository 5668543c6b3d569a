/*
 * Builds what a caller needs to drive an audio processing object through its COM interfaces. The
 * format functions fill a record, a TestMediaType copies it and answers from the copy, and a
 * TestStream points both of its descriptors at one such type. A test locks the stream, then calls
 * process with its own buffers. Release frees nothing here, so each object must outlive every
 * pointer to it that is still in use.
 */
#pragma once
// Small COM objects the object's tests hand it: a media type over a format record, an outer
// object that aggregates, and connection descriptors and properties for one stream.
#include "platform/com/audio_processing.hpp"

#include <atomic>
#include <cstring>
#include <vector>

class TestMediaType final : public platform::com::IAudioMediaType {
public:
    explicit TestMediaType(const platform::com::WAVEFORMATEXTENSIBLE& format, bool compressed = false)
        : format_(format), compressed_(compressed) {}
    platform::HRESULT QueryInterface(const platform::com::IID&, void** ppv) override {
        *ppv = nullptr;
        return platform::E_NOINTERFACE;
    }
    // Fixed counts: the object lives as long as its C++ scope, however often it is referenced or
    // released.
    platform::com::ULONG AddRef() override { return 2; }
    platform::com::ULONG Release() override { return 1; }
    platform::HRESULT IsCompressedFormat(platform::com::BOOL* compressed) override {
        *compressed = compressed_ ? 1 : 0;
        return platform::S_OK;
    }
    platform::HRESULT IsEqual(platform::com::IAudioMediaType* other, std::uint32_t* flags) override {
        const auto* theirs = other->GetAudioFormat();
        // The length comes from this record's cbSize, so a plain record with cbSize 0 compares the
        // basic header alone. The cap keeps an oversized cbSize from reading past format_. The
        // other record must be readable for the same length.
        const std::size_t bytes = sizeof(platform::com::WAVEFORMATEX) + format_.Format.cbSize;
        *flags = std::memcmp(theirs, &format_, std::min<std::size_t>(bytes, sizeof format_)) == 0 ? 0xF : 0x2;
        // A mismatch is still S_OK; only the flags tell the two results apart.
        return platform::S_OK;
    }
    const platform::com::WAVEFORMATEX* GetAudioFormat() override { return &format_.Format; }
    platform::HRESULT GetUncompressedAudioFormat(platform::com::UNCOMPRESSEDAUDIOFORMAT*) override {
        return platform::E_NOTIMPL;
    }

private:
    platform::com::WAVEFORMATEXTENSIBLE format_;
    bool compressed_;
};

// A plain format record: tag, channels, rate, bits, block align (0: channels × bits / 8).
inline platform::com::WAVEFORMATEXTENSIBLE waveFormat(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                                                      std::uint16_t bits, std::uint16_t blockAlign = 0) {
    platform::com::WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = tag;
    f.Format.nChannels = channels;
    f.Format.nSamplesPerSec = rate;
    f.Format.wBitsPerSample = bits;
    // Two channels of 16 bits give 2 * 16 / 8 = 4 bytes per frame.
    f.Format.nBlockAlign = blockAlign != 0 ? blockAlign : static_cast<std::uint16_t>(channels * bits / 8);
    // Follows the block align chosen above, so an explicit one changes the byte rate too: 48000 *
    // 4 = 192000.
    f.Format.nAvgBytesPerSec = rate * f.Format.nBlockAlign;
    return f;
}

inline platform::com::WAVEFORMATEXTENSIBLE extensibleFormat(const platform::com::GUID& subFormat,
                                                            std::uint16_t channels, std::uint16_t bits,
                                                            std::uint16_t validBits, std::uint16_t cbSize = 22) {
    // The block align comes from the container bits, not validBits: 24 valid bits in 32 with two
    // channels still take 8 bytes per frame.
    auto f = waveFormat(platform::com::WAVE_FORMAT_EXTENSIBLE, channels, 48000, bits);
    f.Format.cbSize = cbSize;
    f.wValidBitsPerSample = validBits;
    f.SubFormat = subFormat;
    return f;
}

// The connections of one stream in one format, for LockForProcess and APOProcess.
struct TestStream {
    // The descriptors carry buffer 0, as the sample buffers arrive with each process call. Both
    // keep the address of this object's type, so a copied TestStream would still point into the
    // original. Copying input into output relies on input being declared first.
    explicit TestStream(const platform::com::WAVEFORMATEXTENSIBLE& format, std::uint32_t maxFrames = 480)
        : type(format), input{platform::com::APO_CONNECTION_BUFFER_TYPE_EXTERNAL, 0, maxFrames, &type,
                              platform::com::APO_CONNECTION_DESCRIPTOR_SIGNATURE},
          output(input) {}
    platform::HRESULT lock(platform::com::IAudioProcessingObjectConfiguration* object) {
        platform::com::APO_CONNECTION_DESCRIPTOR* ins[] = {&input};
        platform::com::APO_CONNECTION_DESCRIPTOR* outs[] = {&output};
        return object->LockForProcess(1, ins, 1, outs);
    }
    // Runs one call: `in` to `out` (distinct buffers), returning the output's property.
    platform::com::APO_CONNECTION_PROPERTY process(platform::com::IAudioProcessingObjectRT* object, const void* in,
                                                   void* out, std::uint32_t frames,
                                                   std::uint32_t flags = platform::com::BUFFER_VALID) {
        platform::com::APO_CONNECTION_PROPERTY i{reinterpret_cast<std::uintptr_t>(in), frames, flags,
                                                 platform::com::APO_CONNECTION_PROPERTY_SIGNATURE};
        // Starts at 0 frames, so a nonzero count in the returned property was written by
        // APOProcess.
        platform::com::APO_CONNECTION_PROPERTY o{reinterpret_cast<std::uintptr_t>(out), 0, platform::com::BUFFER_VALID,
                                                 platform::com::APO_CONNECTION_PROPERTY_SIGNATURE};
        platform::com::APO_CONNECTION_PROPERTY* ins[] = {&i};
        platform::com::APO_CONNECTION_PROPERTY* outs[] = {&o};
        object->APOProcess(1, ins, 1, outs);
        return o;
    }
    TestMediaType type;
    platform::com::APO_CONNECTION_DESCRIPTOR input;
    platform::com::APO_CONNECTION_DESCRIPTOR output;
};

// An outer object that aggregates: counts its own references.
class TestOuter final : public platform::com::IUnknown {
public:
    platform::HRESULT QueryInterface(const platform::com::IID&, void** ppv) override {
        *ppv = nullptr;
        return platform::E_NOINTERFACE;
    }
    platform::com::ULONG AddRef() override { return ++references; }
    platform::com::ULONG Release() override { return --references; }
    // Starts at 1, so a reading of 1 after use means every added reference was released. Reaching
    // 0 deletes nothing.
    std::atomic<platform::com::ULONG> references{1};
};
