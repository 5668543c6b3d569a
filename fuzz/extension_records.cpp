// The records an extension module hands the host across its C interface: its descriptor with the
// capability requests, and the immediate-mode UI request. The input gives the records' bytes,
// then the bytes their texts point into. A module's pointers and lengths are its promise about its
// own memory, which no check can test, so here every non-null text pointer is made to point into
// the input's text bytes with a length that stays inside them; everything else is as given.
#include "audio_services/extension_records.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using namespace zemb;

namespace {

struct Input {
    const std::uint8_t* data;
    std::size_t size;

    // The next `count` bytes (zeros past the end).
    std::vector<std::uint8_t> take(std::size_t count) {
        std::vector<std::uint8_t> bytes(count, 0);
        const std::size_t n = std::min(count, size);
        std::memcpy(bytes.data(), data, n);
        data += n;
        size -= n;
        return bytes;
    }
};

std::uint64_t word(const std::uint8_t* at) {
    std::uint64_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void setWord(std::uint8_t* at, std::uint64_t value) { std::memcpy(at, &value, sizeof value); }

// A text field (pointer, u64 length) at `at`, moved into `pool`.
void placeText(std::uint8_t* at, const std::vector<std::uint8_t>& pool) {
    const std::uint64_t pointer = word(at);
    const std::uint64_t length = word(at + 8);
    if (pointer == 0) return;
    if (pool.empty()) {
        static const char empty = 0;
        setWord(at, reinterpret_cast<std::uintptr_t>(&empty));
        setWord(at + 8, 0);
        return;
    }
    const std::size_t offset = pointer % pool.size();
    setWord(at, reinterpret_cast<std::uintptr_t>(pool.data() + offset));
    setWord(at + 8, std::min<std::uint64_t>(length, pool.size() - offset));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input{data, size};
    // Exactly the descriptor's 136 bytes: a check that reads further is caught.
    auto descriptorBytes = input.take(kExtensionDescriptorBytes);
    const std::uint32_t requestCount = std::min<std::uint32_t>(descriptorBytes[96], 8);
    std::vector<std::vector<std::uint8_t>> requests;
    for (std::uint32_t i = 0; i < requestCount; ++i) requests.push_back(input.take(kExtensionCapabilityRequestBytes));
    auto uiRequest = input.take(kImmediateUiRequestBytes);
    const std::vector<std::uint8_t> pool(input.data, input.data + input.size);

    auto descriptor = std::make_unique<std::uint8_t[]>(kExtensionDescriptorBytes);
    placeText(descriptorBytes.data() + 8, pool);
    placeText(descriptorBytes.data() + 24, pool);
    // The request array, one block of requestCount records, where the descriptor's pointer is set.
    std::vector<std::uint8_t> array(std::size_t{requestCount} * kExtensionCapabilityRequestBytes);
    for (std::uint32_t i = 0; i < requestCount; ++i) {
        placeText(requests[i].data() + 8, pool);
        std::memcpy(array.data() + i * kExtensionCapabilityRequestBytes, requests[i].data(), kExtensionCapabilityRequestBytes);
    }
    if (word(descriptorBytes.data() + 88) != 0)
        setWord(descriptorBytes.data() + 88, array.empty() ? 0 : reinterpret_cast<std::uintptr_t>(array.data()));
    // The count the check sees is the number of records laid out.
    std::uint32_t count = requestCount;
    std::memcpy(descriptorBytes.data() + 96, &count, sizeof count);
    std::memcpy(descriptor.get(), descriptorBytes.data(), kExtensionDescriptorBytes);
    (void)validateExtensionDescriptor(descriptor.get());
    (void)validateExtensionDescriptor(nullptr);

    // The UI request's two arrays are only tested for presence.
    static const std::uint8_t somewhere[8] = {};
    for (const std::size_t at : {328u, 344u})
        if (word(uiRequest.data() + at) != 0) setWord(uiRequest.data() + at, reinterpret_cast<std::uintptr_t>(somewhere));
    auto record = std::make_unique<std::uint8_t[]>(kImmediateUiRequestBytes);
    std::memcpy(record.get(), uiRequest.data(), kImmediateUiRequestBytes);
    (void)validateImmediateUiRequest(record.get());

    (void)isValidExtensionText(reinterpret_cast<const char*>(pool.data()), pool.size(), false);
    (void)isValidExtensionText(reinterpret_cast<const char*>(pool.data()), pool.size(), true);
    return 0;
}
