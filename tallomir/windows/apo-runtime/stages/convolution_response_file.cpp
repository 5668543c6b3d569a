// Loading a named convolution response with the checks that keep a hostile runtime file from
// making the object open, block on or allocate for anything else.
#include "tallomir/windows/apo-runtime/stages/convolution_response_file.hpp"

#include "platform/files.hpp"
#include "platform/text.hpp"
#include "tallomir/windows/machine_data_folder.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace tallomir::windows {

namespace {

using Refusal = ResponseFileRefusal;

ResponseFileResult refused(Refusal refusal) { return {refusal, std::nullopt}; }

bool isLink(const std::filesystem::path& path) {
    const auto element = platform::queryPathElement(path);
    // An element that cannot be queried counts as a link, so a failed query leads to a refusal.
    return !element || element->symbolicLink || element->reparsePoint;
}

std::filesystem::path withoutTrailingSeparator(std::filesystem::path folder) {
    folder = folder.lexically_normal();
    // A trailing separator gives a path an empty last element, and the folder would then never
    // equal the parent_path() of a file in it. A bare root is kept as it is.
    if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path()) folder = folder.parent_path();
    return folder;
}

// The host path the runtime names, or empty when its text is no plain absolute path.
std::filesystem::path namedPath(const RuntimeControlBlock& payload) {
    const auto& units = payload.irPath;
    // Without a terminator the whole array would be taken as text; loadConvolutionResponse has
    // already refused that case.
    const auto end = std::find(units.begin(), units.end(), u'\0');
    const auto text = platform::utf16ToUtf8Strict(std::u16string_view(units.data(), end - units.begin()));
    if (!text || text->empty()) return {};
    std::filesystem::path path(text.value());
    // The text must already be in normal form. The response folder followed by ".." would have
    // that folder as its parent and still name a place outside it.
    if (!path.is_absolute() || path.lexically_normal() != path || !path.has_filename()) return {};
    return path;
}

// Bytes the declared response takes in its file: header, samples and trailer; 0 when the
// declared shape cannot be a response at all.
std::uint64_t declaredFileBytes(const RuntimeControlBlock& payload) {
    if (payload.irFrames == 0 || payload.irChannels == 0) return 0;
    // Widened before multiplying, so a product beyond 32 bits is kept. 48000 frames of 2 channels
    // are 96000 samples, or 384000 bytes besides header and trailer.
    const std::uint64_t samples = static_cast<std::uint64_t>(payload.irFrames) * payload.irChannels;
    return zemb::kImpulseResponseHeaderBytes + samples * 4 + zemb::kImpulseResponseTrailerBytes;
}

bool readExactly(platform::File& file, std::uint8_t* out, std::uint64_t size) {
    std::uint64_t done = 0;
    // A read may return less than asked, so the loop goes on from what has arrived, at most 1 MiB
    // at a time. A read of 0 bytes means the file ended early and fails; the buffer may then be
    // partly filled.
    while (done < size) {
        const std::uint64_t chunk = std::min<std::uint64_t>(size - done, 1u << 20);
        const auto got = file.read(std::span<std::uint8_t>(out + done, chunk));
        if (!got || got.value() == 0) return false;
        done += got.value();
    }
    return true;
}

}  // namespace

std::string_view responseFileRefusalText(ResponseFileRefusal refusal) {
    switch (refusal) {
        case Refusal::None: return "The convolution response was loaded.";
        case Refusal::NoReference: return "The runtime names no convolution response file.";
        case Refusal::BadPathText: return "The convolution response path is not a plain absolute path.";
        case Refusal::OutsideFolder: return "The convolution response file lies outside the response folder.";
        case Refusal::Link: return "The convolution response file or its folder is a link.";
        case Refusal::NotRegularFile: return "The convolution response file is missing or is not a regular file.";
        case Refusal::SizeMismatch: return "The convolution response file's size differs from the declared size.";
        case Refusal::ShapeMismatch:
            return "The declared size of the convolution response does not match its frames and channels.";
        case Refusal::TooLarge: return "The convolution response is larger than a response may be.";
        case Refusal::ReadFailed: return "The convolution response file could not be read exactly.";
        case Refusal::ChangedWhileOpen: return "The convolution response file was replaced while it was opened.";
        case Refusal::Unparsable: return "The convolution response file is not a valid response.";
        case Refusal::Mismatch:
            return "The convolution response differs from the rate, shape or identity the runtime declares.";
    }
    // Reached for a value that has no case above.
    return "The convolution response was refused.";
}

std::filesystem::path convolutionResponsesDirectory() {
    const std::filesystem::path root = machineDataDirectory();
    // Joining onto an empty root would give a relative path. The empty result makes
    // loadConvolutionResponse refuse with OutsideFolder.
    if (root.empty()) return {};
    return root / kConvolutionFolder;
}

// The checks run from cheap to costly: the reference and its text, the place, the declared size,
// then the file on disk, its bytes and the parsed content. The first one that fails decides the
// refusal, and later steps rely on earlier ones.
ResponseFileResult loadConvolutionResponse(const RuntimeControlBlock& payload,
                                           const std::filesystem::path& responsesFolder) {
    // The last unit must be zero as well, so a path that fills the whole array is refused rather
    // than taken as possibly cut short.
    if (payload.irReferenceVersion != 1 || payload.irFileBytes == 0 || payload.irPath[0] == u'\0' ||
        payload.irPath.back() != u'\0')
        return refused(Refusal::NoReference);

    // Where the file is: directly inside the response folder, no link at either.
    const std::filesystem::path path = namedPath(payload);
    if (path.empty()) return refused(Refusal::BadPathText);
    const std::filesystem::path folder = withoutTrailingSeparator(responsesFolder);
    // Both sides are compared as text and only direct children match; a file in a subfolder is
    // refused.
    if (responsesFolder.empty() || path.parent_path() != folder) return refused(Refusal::OutsideFolder);
    // The folder is checked too, since a link there would redirect every name inside it.
    if (isLink(folder) || isLink(path)) return refused(Refusal::Link);

    // What it must hold, before anything is opened or allocated.
    const std::uint64_t expected = declaredFileBytes(payload);
    // irFileBytes sizes the buffer below. Tying it to frames and channels here puts that
    // allocation under the limit that follows.
    if (expected == 0 || expected != payload.irFileBytes) return refused(Refusal::ShapeMismatch);
    if (expected - zemb::kImpulseResponseHeaderBytes - zemb::kImpulseResponseTrailerBytes >
        zemb::kMaxResampledImpulseResponseBytes)
        return refused(Refusal::TooLarge);
    // With an error code symlink_status reports failure without throwing, and its type is then not
    // regular, so the file is refused. It also looks at a link itself, not at its target.
    std::error_code error;
    // A device or a pipe could block the worker on opening: only regular files are opened.
    if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::regular)
        return refused(Refusal::NotRegularFile);

    auto file = platform::openFile(path, platform::OpenOptions{});
    if (!file) return refused(Refusal::ReadFailed);
    // The name may have come to mean another file between the checks and the opening. The identity
    // of the open handle must match that of the path, and the path is checked for a link once
    // more. All later reads use the handle, so a rename after this point does not change what is
    // read.
    const auto opened = platform::fileIdentity(file.value());
    const auto named = platform::fileIdentity(path);
    if (isLink(path) || !opened || !named || opened.value() != named.value()) return refused(Refusal::ChangedWhileOpen);
    const auto size = file->size();
    if (!size) return refused(Refusal::ReadFailed);
    if (size.value() != payload.irFileBytes) return refused(Refusal::SizeMismatch);

    std::vector<std::uint8_t> bytes;
    // Running out of memory becomes a refusal, so the exception does not leave the worker's pass.
    try {
        bytes.resize(payload.irFileBytes);
    } catch (const std::bad_alloc&) {
        return refused(Refusal::TooLarge);
    }
    if (!readExactly(file.value(), bytes.data(), bytes.size())) return refused(Refusal::ReadFailed);
    // The file must end where the runtime says it does.
    std::uint8_t extra = 0;
    // The size was taken before reading, so a file that has grown since shows up only here: one
    // further byte makes the count 1 and the response is refused.
    const auto more = file->read(std::span<std::uint8_t>(&extra, 1));
    if (!more || more.value() != 0) return refused(Refusal::ReadFailed);

    zemb::ImpulseResponseResult parsed = zemb::readImpulseResponseFile(bytes);
    if (parsed.status != zemb::ImpulseResponseStatus::Ok) return refused(Refusal::Unparsable);
    const zemb::ImpulseResponse& response = parsed.response;
    // The content must be what the runtime describes, not merely a valid response. The rate
    // matters beyond this function: deriveConvolutionMix takes irSampleRate as the design rate
    // when it retunes the band limits.
    if (response.sampleRate != payload.irSampleRate || response.frameCount != payload.irFrames ||
        response.channelCount != payload.irChannels || parsed.identity != payload.irDigest)
        return refused(Refusal::Mismatch);
    // The samples are moved out rather than copied. `response` refers into `parsed` and must not
    // be read after this.
    return {Refusal::None, std::move(parsed.response)};
}

}  // namespace tallomir::windows
