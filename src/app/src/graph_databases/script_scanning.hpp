#pragma once
// Small scanners over the texts of graph-database sites (pages and configuration scripts).
// They read declared values out of a script without running it. Each is linear in its input:
// these texts come from outside and may be up to 16 MiB, so no backtracking pattern engine
// runs over them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

// The text with its // and /* */ comments removed (quoted texts kept whole; each removed
// comment leaves one blank, a block comment keeps its line feeds).
std::string stripScriptComments(std::string_view text);

// The value a script assigns to `key`: the key at the start of the text or after white space,
// "," or ";", then "=" or ":", then a single- or double-quoted value without quotes or line
// breaks. Empty when the key is not declared that way.
std::string configValue(std::string_view text, std::string_view key);

// Every non-empty quoted text of a list text, in order (a quote of either kind closes).
std::vector<std::string> quotedStrings(std::string_view listText);

// The source references of the page's script tags whose source names a "config" script
// (case ignored) ending in ".js", in page order.
std::vector<std::string> configScriptReferences(std::string_view page);

// The text inside the brackets of the first `key = [ ... ]` (":" or "=", white space allowed
// around it, no "]" inside); nothing when there is none.
std::optional<std::string> bracketedListOf(std::string_view text, std::string_view key);

// The bracketed texts of every `key : [ ... ]` (":" only), left to right.
std::vector<std::string> bracketedListsAfterColon(std::string_view text, std::string_view key);

// The bracketed texts of every `type: "Diffuse Field", files: [ ... ]`, left to right.
std::vector<std::string> diffuseFieldLists(std::string_view text);

// The digits of the first `key = 123` (":" or "="); nothing when there is none.
std::optional<std::string> digitsAfter(std::string_view text, std::string_view key);

// What follows the first "Measured with|on|using[:]" (case ignored) up to a quote, "<", ">" or
// a line break; nothing when there is no such statement.
std::optional<std::string> measurementRigStatement(std::string_view text);

// The shortest text between "using" and "tips" (case ignored, white space around both, no
// parentheses inside); nothing when there is none.
std::optional<std::string> tipsNamedIn(std::string_view text);

}  // namespace zemb
