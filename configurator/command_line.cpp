/*
 * Interprets the configurator's argument vector and holds its usage text. Every function depends
 * on its arguments alone, so there is no shared state and no required call order. In the vector
 * the command word sits at index 1 and, for a direct configuration, the endpoint id at 2, so
 * options are read from index 3. parseSlotConfigurationOptions and isDryRunCommandLine walk those
 * options in the same way and must be changed together, or a run could be classed as dry while its
 * options say otherwise.
 */
#include "configurator/command_line.hpp"

#include <array>
#include <climits>

namespace tallomir::windows {

bool isMutatingCommand(std::u16string_view word) {
    static constexpr std::array<std::u16string_view, 13> kWords = {
        u"--auto-configure",  u"--auto-configure-render", u"--auto-configure-batch", u"--configure-render",
        u"--configure-capture", u"--detach-render",       u"--detach-capture",       u"--restore-render",
        u"--restore-capture", u"--restore-all",           u"--register",             u"--unregister",
        u"--uninstall-cleanup-elevated"};
    for (const auto candidate : kWords) {
        if (candidate == word) return true;
    }
    return false;
}

// A direct configuration with fewer than four elements has no options after the endpoint id, so it
// cannot be a dry run.
bool isDryRunCommandLine(const std::vector<std::u16string>& args) {
    if (args.size() == 3 && args[1] == u"--restore-all" && args[2] == u"--dry-run") return true;
    if (args.size() < 4 || (args[1] != u"--configure-render" && args[1] != u"--configure-capture")) return false;
    for (std::size_t i = 3; i < args.size(); ++i) {
        // Steps over the slot list, so in "--slots --dry-run" the second word is taken as the list
        // and the answer is false.
        if (args[i] == u"--slots" && i + 1 < args.size()) {
            ++i;
        } else if (args[i] == u"--dry-run") {
            return true;
        }
    }
    return false;
}

bool defaultSkipsLoadVerify(std::u16string_view) { return false; }

// "sfx,,Mfx" gives SFX and MFX; empty text or commas alone give an empty vector.
std::vector<std::u16string> splitSlotList(std::u16string_view text) {
    std::vector<std::u16string> pieces;
    std::u16string piece;
    auto flush = [&] {
        if (!piece.empty()) pieces.push_back(piece);
        piece.clear();
    };
    for (const char16_t unit : text) {
        if (unit == u',') {
            flush();
        } else {
            piece.push_back(unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - u'a' + u'A') : unit);
        }
    }
    // The last piece has no comma behind it, so it is stored here.
    flush();
    return pieces;
}

int parseCommandNumber(std::u16string_view text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == u' ' || (text[at] >= u'\t' && text[at] <= u'\r'))) ++at;
    bool negative = false;
    // One sign at most: "+-5" stops at the minus with no digit read and gives 0.
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
    long long value = 0;
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
        value = value * 10 + (text[at] - u'0');
        // Capping after each digit keeps value at 2147483648 or less, so the next multiplication
        // stays far inside long long however many digits follow. The cap is one above INT_MAX so
        // that overflow remains visible below.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    // Above INT_MAX value can only be the cap, whose negative is exactly INT_MIN, so "-2147483648"
    // and anything lower both end there.
    if (negative) return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// The adjacent literals form one string of static storage, so the returned view stays valid for
// the whole program.
std::string_view configuratorUsage() {
    return "Usage:\n"
           "  TallomirEndpointConfigurator --auto-configure --direction <render|capture> --endpoint <endpoint-id> "
           "--operation <nonce> --result-file <path> --progress-file <path> [--json]\n"
           "  TallomirEndpointConfigurator --configure-render <endpoint-id> [--slots SFX,EFX,MFX,CEFX,CMFX,CSFX] "
           "[--dry-run] [--legacy-reload] [--skip-load-verify]\n"
           "  TallomirEndpointConfigurator --configure-capture <endpoint-id> [--slots LFX,GFX,SFX,MFX,EFX] "
           "[--dry-run] [--skip-load-verify]\n"
           "  TallomirEndpointConfigurator --detach-render <endpoint-id>\n"
           "  TallomirEndpointConfigurator --detach-capture <endpoint-id>\n"
           "  TallomirEndpointConfigurator --restore-render <endpoint-id>\n"
           "  TallomirEndpointConfigurator --restore-capture <endpoint-id>\n"
           "  TallomirEndpointConfigurator --restore-all [--dry-run]\n"
           "  TallomirEndpointConfigurator --uninstall-cleanup [--dry-run]\n"
           "  TallomirEndpointConfigurator --probe-render <endpoint-id>\n"
           "  TallomirEndpointConfigurator --observe-render <endpoint-id> [milliseconds]\n"
           "  TallomirEndpointConfigurator --self-test\n"
           "  TallomirEndpointConfigurator --benchmark-snapshots [iterations]\n"
           "  TallomirEndpointConfigurator --benchmark-dsp [iterations]\n"
           "  TallomirEndpointConfigurator --benchmark-runtime <runtime.bin> [iterations]\n"
           "  TallomirEndpointConfigurator --list-render\n"
           "  TallomirEndpointConfigurator --list-capture\n";
}

bool isCaptureDirectionName(std::u16string_view directionName) {
    constexpr std::u16string_view kCapture = u"capture";
    // Equal lengths make the indexing below valid for both strings.
    if (directionName.size() != kCapture.size()) return false;
    for (std::size_t i = 0; i < kCapture.size(); ++i) {
        char16_t c = directionName[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (c != kCapture[i]) return false;
    }
    return true;
}

SlotConfigurationOptions parseSlotConfigurationOptions(const std::vector<std::u16string>& args,
                                                       std::u16string_view directionName) {
    SlotConfigurationOptions options;
    if (directionName == u"Capture") {
        options.slots = {u"LFX", u"GFX", u"SFX", u"MFX", u"EFX"};
    } else {
        options.slots = {u"CEFX", u"EFX", u"CMFX", u"MFX", u"CSFX", u"SFX"};
    }
    options.skipLoadVerify = defaultSkipsLoadVerify(directionName);
    // Unknown arguments are skipped without an error, and the flags can only switch an option on.
    for (std::size_t i = 3; i < args.size(); ++i) {
        if (args[i] == u"--slots") {
            // The list replaces the defaults as a whole, and the last "--slots" wins. Without a
            // following argument the defaults stay; a following "," leaves no slots.
            if (i + 1 < args.size()) options.slots = splitSlotList(args[++i]);
        } else if (args[i] == u"--dry-run") {
            options.dryRun = true;
        } else if (args[i] == u"--legacy-reload") {
            options.legacyReload = true;
        } else if (args[i] == u"--skip-load-verify") {
            options.skipLoadVerify = true;
        }
    }
    return options;
}

}  // namespace tallomir::windows
