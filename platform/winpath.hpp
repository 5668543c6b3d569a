#pragma once
// Pure helpers for Windows path text (UTF-8), for the places that work on paths as text: ids,
// stored Windows paths, registry key paths, command lines. Nothing here touches the disk.
//
// Forms understood: drive paths ("C:\a", drive-relative "C:a"), rooted paths ("\a"), UNC paths
// ("\\server\share\a"), and the "\\?\" and "\\.\" prefixes ("\\?\C:\a", "\\?\UNC\server\share\a").
// Both separators are accepted; results use backslashes. Case folding is ASCII only (A-Z),
// as the system's own comparisons do.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::winpath {

// ---------------------------------------------------------------------------------------------
// Characters and case
// ---------------------------------------------------------------------------------------------

bool isSeparator(char c);
char foldCase(char c);  // A-Z to a-z, everything else unchanged
std::string foldCase(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------------------------
// Roots
// ---------------------------------------------------------------------------------------------

// The root of a path with backslashes: "C:\", "C:", "\", "\\server\share\", "\\?\C:\",
// "\\?\UNC\server\share\"; empty for a relative path.
std::string rootOf(std::string_view path);
// The drive letter as written ('C' of "C:\a" and of "\\?\C:\a"), or nothing.
std::optional<char> driveLetter(std::string_view path);
// "\\server\share..." or "\\?\UNC\server\share...".
bool isUnc(std::string_view path);  // read by tests
// Starts with "\\?\" or "\\.\" (no normalisation applies to the rest).
bool isExtendedLength(std::string_view path);
// A full path: drive and root ("C:\"), UNC, or a "\\?\" / "\\.\" path. "\a" and "C:a" are not.
bool isAbsolute(std::string_view path);

// ---------------------------------------------------------------------------------------------
// Composing and taking apart
// ---------------------------------------------------------------------------------------------

// Backslashes, no repeated separators, "." removed, ".." applied (never above the root), no
// trailing separator except on a root. A relative path that becomes empty is ".". A "\\?\" or
// "\\.\" path is returned unchanged, as Windows takes it literally.
std::string normalize(std::string_view path);
// `relative` appended to `base` with one separator; an absolute `relative` replaces `base`, and a
// rooted one ("\a") keeps only the drive or share of `base`.
std::string join(std::string_view base, std::string_view relative);
// The normalised path without its last element; a root stays itself; a single relative element
// gives "".
std::string parent(std::string_view path);
// The last element ("b" of "C:\a\b"); empty for a root or a path ending in a separator.
std::string_view fileName(std::string_view path);

// ---------------------------------------------------------------------------------------------
// Comparing
// ---------------------------------------------------------------------------------------------

// Same path after normalising, ASCII case ignored; "\\?\C:\a" equals "C:\a".
bool equalPaths(std::string_view a, std::string_view b);  // read by tests
// True when `path` equals `base` or lies inside it, element by element, ASCII case ignored
// ("C:\Data\Zemb" is not within "C:\Data\Zembroline", nor the other way round).
bool isWithin(std::string_view path, std::string_view base);

// ---------------------------------------------------------------------------------------------
// Command lines
// ---------------------------------------------------------------------------------------------

// One argument as the Windows command-line parser reads it back: unchanged when it needs no
// quotes, else in double quotes with backslashes before a quote (and at the end) doubled and
// each inner quote escaped.
std::string quoteArgument(std::string_view argument);
// The arguments quoted and joined by single blanks.
std::string buildCommandLine(const std::vector<std::string>& arguments);  // read by tests
// Splits a command line as CommandLineToArgvW does. The first element is the program name:
// up to the next double quote when it starts with one, else up to the first blank, with no
// backslash rules. Then: 2n backslashes and a quote give n backslashes and toggle quoting;
// 2n+1 backslashes and a quote give n backslashes and a literal quote; other backslashes are
// literal; inside quotes, two quotes give one literal quote and end the quoted part. An empty
// line gives no elements.
std::vector<std::string> parseCommandLine(std::string_view commandLine);

}  // namespace platform::winpath
