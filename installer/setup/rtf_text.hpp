#pragma once
// The licence agreement is an RTF document; the window shows its text. This keeps the words and
// paragraph breaks of simple RTF (control words dropped, \par and \line as line breaks, \'hh as
// the Windows-1252 character, \{ \} \\ as themselves, groups starting with \* or a table skipped).
#include <string>
#include <string_view>

namespace zemb::setup {

std::string rtfToText(std::string_view rtf);

}  // namespace zemb::setup
