#include "platform/winpath.hpp"

namespace platform::winpath {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A path taken apart: its prefix (drive, share or "\\?\..." part, with backslashes), whether a
// root separator follows it, and where the rest begins in the original text.
struct Parsed {
    std::string prefix;
    bool rooted = false;
    bool unc = false;
    bool extended = false;
    std::optional<char> drive;
    std::size_t restStart = 0;
};

// The element starting at `i` (up to the next separator) and the index after it.
std::string_view elementAt(std::string_view text, std::size_t& i) {
    const std::size_t start = i;
    while (i < text.size() && !isSeparator(text[i])) ++i;
    return text.substr(start, i - start);
}

void skipSeparators(std::string_view text, std::size_t& i) {
    while (i < text.size() && isSeparator(text[i])) ++i;
}

Parsed parse(std::string_view path) {
    Parsed p;
    std::size_t i = 0;
    const bool doubleSeparator = path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
    if (doubleSeparator && path.size() >= 4 && (path[2] == '?' || path[2] == '.') && isSeparator(path[3])) {
        p.extended = true;
        p.rooted = true;
        p.prefix = "\\\\";
        p.prefix += path[2];
        p.prefix += '\\';
        i = 4;
        std::size_t probe = i;
        const auto first = elementAt(path, probe);
        if (equalsIgnoreCase(first, "UNC") && probe < path.size()) {
            p.unc = true;
            p.prefix += std::string(first);
            skipSeparators(path, probe);
            for (int part = 0; part < 2 && probe < path.size(); ++part) {
                p.prefix += '\\';
                p.prefix += elementAt(path, probe);
                if (part == 0) skipSeparators(path, probe);
            }
            i = probe;
        } else {
            if (first.size() == 2 && isAsciiLetter(first[0]) && first[1] == ':') p.drive = first[0];
            p.prefix += std::string(first);
            i = probe;
        }
    } else if (doubleSeparator) {
        p.unc = true;
        p.rooted = true;
        p.prefix.push_back('\\');
        i = 2;
        for (int part = 0; part < 2 && i < path.size(); ++part) {
            p.prefix += '\\';
            p.prefix += elementAt(path, i);
            if (part == 0) skipSeparators(path, i);
        }
    } else if (path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':') {
        p.drive = path[0];
        p.prefix = std::string(path.substr(0, 2));
        i = 2;
        p.rooted = i < path.size() && isSeparator(path[i]);
    } else {
        p.rooted = !path.empty() && isSeparator(path[0]);
    }
    skipSeparators(path, i);
    p.restStart = i;
    return p;
}

std::string rootText(const Parsed& p) { return p.prefix + (p.rooted ? "\\" : ""); }

// The elements after the root with "." dropped and ".." applied; a relative path keeps the ".."
// it cannot apply.
std::vector<std::string_view> normalElements(std::string_view rest, bool keepLeadingParents) {
    std::vector<std::string_view> elements;
    std::size_t i = 0;
    while (i < rest.size()) {
        skipSeparators(rest, i);
        if (i >= rest.size()) break;
        const auto element = elementAt(rest, i);
        if (element == ".") continue;
        if (element == "..") {
            if (!elements.empty() && elements.back() != "..")
                elements.pop_back();
            else if (keepLeadingParents)
                elements.push_back(element);
            continue;
        }
        elements.push_back(element);
    }
    return elements;
}

std::string compose(const std::string& root, const std::vector<std::string_view>& elements) {
    std::string out = root;
    for (std::size_t k = 0; k < elements.size(); ++k) {
        if (k > 0) out += '\\';
        out += elements[k];
    }
    return out;
}

// What two paths are compared by: the prefix in one spelling ("\\?\C:" as "C:", "\\?\UNC\s\h"
// as "\\s\h"), case folded, with the normal elements.
struct ComparisonKey {
    std::string prefix;
    bool rooted = false;
    std::vector<std::string_view> elements;
};

ComparisonKey comparisonKey(std::string_view path) {
    const Parsed p = parse(path);
    ComparisonKey key;
    key.prefix = p.prefix;
    if (p.extended && p.unc)
        key.prefix.erase(1, 6);  // "\\?\UNC\s\h" -> "\\s\h"
    else if (p.extended && p.drive)
        key.prefix.erase(0, 4);  // "\\?\C:" -> "C:"
    key.prefix = foldCase(key.prefix);
    key.rooted = p.rooted;
    key.elements = normalElements(path.substr(p.restStart), !p.rooted);
    return key;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Characters and case
// ---------------------------------------------------------------------------------------------

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string foldCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = foldCase(c);
    return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldCase(a[i]) != foldCase(b[i])) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Roots
// ---------------------------------------------------------------------------------------------

std::string rootOf(std::string_view path) { return rootText(parse(path)); }

std::optional<char> driveLetter(std::string_view path) { return parse(path).drive; }

bool isUnc(std::string_view path) { return parse(path).unc; }

bool isExtendedLength(std::string_view path) { return parse(path).extended; }

bool isAbsolute(std::string_view path) {
    const Parsed p = parse(path);
    return p.unc || p.extended || (p.drive && p.rooted);
}

// ---------------------------------------------------------------------------------------------
// Composing and taking apart
// ---------------------------------------------------------------------------------------------

std::string normalize(std::string_view path) {
    if (path.empty()) return {};
    const Parsed p = parse(path);
    if (p.extended) return std::string(path);
    const std::string out = compose(rootText(p), normalElements(path.substr(p.restStart), !p.rooted));
    return out.empty() ? "." : out;
}

std::string join(std::string_view base, std::string_view relative) {
    if (relative.empty()) return std::string(base);
    if (base.empty() || isAbsolute(relative)) return std::string(relative);
    const Parsed r = parse(relative);
    const Parsed b = parse(base);
    if (r.drive) {
        // "D:x" onto a path of another drive is that drive's path; onto the same drive, its rest.
        if (!b.drive || foldCase(*b.drive) != foldCase(*r.drive)) return std::string(relative);
        relative = relative.substr(2);
    } else if (r.rooted) {
        return b.prefix + std::string(relative);
    }
    std::string out(base);
    const bool bareDrive = b.drive && !b.rooted && b.restStart == base.size();
    if (!isSeparator(out.back()) && !bareDrive) out += '\\';
    out += relative;
    return out;
}

std::string parent(std::string_view path) {
    const std::string normal = normalize(path);
    const Parsed p = parse(normal);
    auto elements = normalElements(std::string_view(normal).substr(p.restStart), !p.rooted);
    if (!elements.empty()) elements.pop_back();
    return compose(rootText(p), elements);
}

std::string_view fileName(std::string_view path) {
    const std::size_t restStart = parse(path).restStart;
    std::size_t i = path.size();
    while (i > restStart && !isSeparator(path[i - 1])) --i;
    return path.substr(i);
}

// ---------------------------------------------------------------------------------------------
// Comparing
// ---------------------------------------------------------------------------------------------

bool isWithin(std::string_view path, std::string_view base) {
    const ComparisonKey p = comparisonKey(path);
    const ComparisonKey b = comparisonKey(base);
    if (p.prefix != b.prefix || p.rooted != b.rooted || b.elements.size() > p.elements.size()) return false;
    for (std::size_t k = 0; k < b.elements.size(); ++k)
        if (!equalsIgnoreCase(p.elements[k], b.elements[k])) return false;
    return true;
}

bool equalPaths(std::string_view a, std::string_view b) { return isWithin(a, b) && isWithin(b, a); }

// ---------------------------------------------------------------------------------------------
// Command lines
// ---------------------------------------------------------------------------------------------

std::string quoteArgument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(argument);
    std::string out = "\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < argument.size() && argument[i] == '\\') {
            ++backslashes;
            ++i;
        }
        if (i == argument.size()) {
            // Doubled, so that the closing quote stays a quote.
            out.append(backslashes * 2, '\\');
            break;
        }
        if (argument[i] == '"') {
            out.append(backslashes * 2 + 1, '\\');
            out += '"';
        } else {
            out.append(backslashes, '\\');
            out += argument[i];
        }
    }
    out += '"';
    return out;
}

std::string buildCommandLine(const std::vector<std::string>& arguments) {
    std::string out;
    for (const auto& argument : arguments) {
        if (!out.empty()) out += ' ';
        out += quoteArgument(argument);
    }
    return out;
}

std::vector<std::string> parseCommandLine(std::string_view line) {
    std::vector<std::string> arguments;
    if (line.empty()) return arguments;

    // The program name: no backslash rules, quotes only delimit.
    std::size_t i = 0;
    if (line[0] == '"') {
        const std::size_t close = line.find('"', 1);
        arguments.emplace_back(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        i = close == std::string_view::npos ? line.size() : close + 1;
    } else {
        while (i < line.size() && !isBlank(line[i])) ++i;
        arguments.emplace_back(line.substr(0, i));
    }

    for (;;) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i >= line.size()) break;
        std::string argument;
        bool quoted = false;
        while (i < line.size() && (quoted || !isBlank(line[i]))) {
            if (line[i] == '\\') {
                std::size_t backslashes = 0;
                while (i < line.size() && line[i] == '\\') {
                    ++backslashes;
                    ++i;
                }
                if (i < line.size() && line[i] == '"') {
                    argument.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        argument += '"';
                        ++i;
                    }
                    // An even count leaves the quote to the rule below.
                } else {
                    argument.append(backslashes, '\\');
                }
                continue;
            }
            if (line[i] == '"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    argument += '"';
                    quoted = false;
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            argument += line[i++];
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

}  // namespace platform::winpath
