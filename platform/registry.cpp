// The registry stand-in: hives as JSON files, changed whole under a file lock.
//
// Sections: hive files · finding keys · access · keys · values · security
#include "platform/registry.hpp"

#include "platform/faults.hpp"
#include "platform/file_stamp.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/security.hpp"
#include "platform/state_file.hpp"
#include "platform/text.hpp"
#include "platform/winpath.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {
namespace {

using nlohmann::json;
using winpath::equalsIgnoreCase;
using winpath::foldCase;

// The longest value name that setRegistryValue and createRegistryKeyTree accept; they refuse a
// longer one with ERROR_INVALID_PARAMETER before looking for the key.
constexpr std::size_t kMaxValueNameChars = 16383;

// ---------------------------------------------------------------------------------------------
// Hive files
// ---------------------------------------------------------------------------------------------

const char* hiveFileName(RegistryHive hive) { return hive == RegistryHive::LocalMachine ? "HKLM.json" : "HKCU.json"; }

// The root is asked for on each call and not remembered here, which is why a kept parse also
// records the path it belongs to.
Result<std::filesystem::path> hivePath(RegistryHive hive) {
    auto root = platformRoot();
    if (!root) return root.status();
    return *root / "registry" / hiveFileName(hive);
}

// The shape of a key in the hive file: its name, its descriptor as SDDL, its values and its
// subkeys, which are nodes of the same shape. Both lists exist from the start, so code that
// changes a key can search and insert without testing for them.
json newKeyNode(std::string name, std::string sddl) {
    return {
        {"name", std::move(name)}, {"security", std::move(sddl)}, {"values", json::array()}, {"keys", json::array()}};
}

// The hive as it is when nothing has been written yet: the machine's keys readable by users and
// changeable by administrators; the user's keys fully the user's.
json defaultHive(RegistryHive hive) {
    // The P flag protects the list from inheritance, and CI lets each entry pass to subkeys: a key
    // created directly below this root gets these three entries through inheritableEntries, marked
    // as inherited.
    if (hive == RegistryHive::LocalMachine)
        return newKeyNode("HKEY_LOCAL_MACHINE", "O:SYG:SYD:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)");
    // This SID stands only until the user's token profile loads; then the profile's own SID
    // becomes the owner, the group and the first entry with full access.
    std::string user = "S-1-5-21-1004336348-1177238915-682003330-1001";
    if (auto token = loadTokenProfile(kUserToken)) user = token->user.text();
    return newKeyNode("HKEY_CURRENT_USER",
                      "O:" + user + "G:" + user + "D:P(A;CI;KA;;;" + user + ")(A;CI;KA;;;SY)(A;CI;KA;;;BA)");
}

// The hive as last parsed, with the text it was parsed from: parsing the whole hive on every
// read made each registry query cost milliseconds. A read finds the parse by the file's stamp
// when the file had settled (file times tick coarsely, so a file changed moments ago could
// change again under the same stamp), else by the file's text, which is cheap to read beside a
// parse: a change another process made, however soon after the last one, is seen at once, and a
// run that changes the hive many times a second still parses it only when another process changed
// it. A change this process makes leaves the parse of what it wrote.
struct ParsedHive {
    // A parse counts only for the path it was read from, so a changed platform root cannot bring
    // back the hive of another folder.
    std::filesystem::path path;
    std::string text;
    // Null until a parse is first kept. It is shared and const, so a reader can go on using its
    // tree while keepParse puts a newer one in the slot.
    std::shared_ptr<const json> root;
    std::optional<FileStamp> settled;  // the file's stamp with this text, once it had settled
};
// Guards both slots. It is held only to compare, copy or replace a slot; reading the file and
// parsing happen outside it.
std::mutex parsedHivesMutex;
std::array<ParsedHive, 2> parsedHives;

// Returns a reference into the shared slots, so the caller must hold parsedHivesMutex for as long
// as it uses the result.
ParsedHive& parsedHive(RegistryHive hive) { return parsedHives[hive == RegistryHive::LocalMachine ? 0 : 1]; }

// The stamp that identifies a text read after `before` was taken: only when the file had settled
// then and has not changed since.
std::optional<FileStamp> settledStamp(const std::optional<FileStamp>& before, const std::filesystem::path& path) {
    // A file without a stamp, or one changed too recently, is not identified by stamp at all; its
    // text has to be compared on the next read as well.
    if (!before || !settledLongAgo(*before)) return std::nullopt;
    // The second stamp shows whether the file changed while it was being read. If the two differ,
    // the text may belong to either state, so neither stamp may stand for it.
    const auto after = fileStamp(path);
    return after && *after == *before ? before : std::nullopt;
}

// The quick path of loadHive, which does without reading the file. An empty `settled` equals no
// stamp, so a parse kept without one is not found here and the caller goes on to compare the text.
std::shared_ptr<const json> parseOfStamp(RegistryHive hive, const std::filesystem::path& path, const FileStamp& stamp) {
    std::lock_guard lock(parsedHivesMutex);
    const ParsedHive& parsed = parsedHive(hive);
    return parsed.root && parsed.path == path && parsed.settled == stamp ? parsed.root : nullptr;
}

// Finds the parse by comparing the whole text, which costs a file read but no parse. Null means
// that the caller has to parse the text itself.
std::shared_ptr<const json> parseOfText(RegistryHive hive, const std::filesystem::path& path, const std::string& text,
                                        const std::optional<FileStamp>& stamp = std::nullopt) {
    std::lock_guard lock(parsedHivesMutex);
    ParsedHive& parsed = parsedHive(hive);
    if (!parsed.root || parsed.path != path || parsed.text != text) return nullptr;
    // Remembering the stamp lets the next read succeed in parseOfStamp. Without a new stamp the
    // one already recorded stays, as it still belongs to this same text.
    if (stamp) parsed.settled = stamp;
    return parsed.root;
}

// Replaces the whole slot, including its stamp. `root` must be the parse of exactly `text`,
// because later reads take equal text as proof that the tree is current. Called without a stamp,
// as after a write, it leaves `settled` empty, so the next read compares text.
void keepParse(RegistryHive hive, const std::filesystem::path& path, std::string text, std::shared_ptr<const json> root,
               std::optional<FileStamp> stamp = std::nullopt) {
    std::lock_guard lock(parsedHivesMutex);
    parsedHive(hive) = {path, std::move(text), std::move(root), stamp};
}

// The hive's content from its file's text (the default hive when there is no file yet).
Result<json> parseHive(RegistryHive hive, const std::optional<std::string>& text) {
    if (!text) return defaultHive(hive);
    // With exceptions switched off, broken JSON comes back as a discarded value, which is reported
    // as ERROR_BADDB together with content that is not an object or has no "keys".
    auto root = json::parse(*text, nullptr, false);
    if (root.is_discarded() || !root.is_object() || !root.contains("keys")) return Status::failure(ERROR_BADDB);
    return root;
}

// Tries the cheapest way first: the stamp alone, then the text against the kept parse, and a full
// parse only when both miss. The caller gets a shared tree that other threads may be reading too,
// and must hold the pointer while it uses nodes of it.
Result<std::shared_ptr<const json>> loadHive(RegistryHive hive) {
    auto path = hivePath(hive);
    if (!path) return path.status();
    // The stamp has to be taken before the text is read; settledStamp takes the second one
    // afterwards and compares the two.
    const auto before = fileStamp(*path);
    if (before) {
        if (auto root = parseOfStamp(hive, *path, *before)) return root;
    }
    auto text = readStateText(*path);
    if (!text) return text.status();
    const auto stamp = *text ? settledStamp(before, *path) : std::nullopt;
    if (*text) {
        if (auto root = parseOfText(hive, *path, **text, stamp)) return root;
    }
    auto root = parseHive(hive, *text);
    if (!root) return root.status();
    auto shared = std::make_shared<const json>(std::move(*root));
    // Only a hive that came from a file is kept. The default hive has no text to be recognised by,
    // so it is built anew on each load until the file exists.
    if (*text) keepParse(hive, *path, std::move(**text), shared, stamp);
    return shared;
}

// Changes the hive under its lock; nothing is written when `change` fails.
Status modifyHive(RegistryHive hive, const std::function<Status(json&)>& change) {
    // The path is worked out once and captured by both callbacks, so the parse is looked up and
    // kept under the path that is being updated.
    auto path = hivePath(hive);
    if (!path) return path.status();
    const StateFileParsing parsing{
        .parse = [&](const std::optional<std::string>& text) -> Result<json> {
            if (text) {
                // The kept tree is copied before `change` sees it. Readers may hold the shared
                // one, and a change that fails halfway must leave it as it was.
                if (auto root = parseOfText(hive, *path, *text)) return json(*root);
            }
            return parseHive(hive, text);
        },
        .written = [&](std::string text, json root) {
            // The tree just written becomes the kept parse, so this process need not parse its own
            // change again. No stamp goes with it, since a file written a moment ago has not
            // settled.
            keepParse(hive, *path, std::move(text), std::make_shared<const json>(std::move(root)));
        },
    };
    auto status = updateStateFile(*path, parsing, [&](json& root) -> Status {
        if (!root.is_object() || !root.contains("keys")) return Status::failure(ERROR_BADDB);
        return change(root);
    });
    // ERROR_INVALID_DATA is turned into ERROR_BADDB, the code loadHive gives for a damaged hive,
    // so reads and changes report the same one. Other failures, including those of `change`, pass
    // through unchanged.
    return status.code == ERROR_INVALID_DATA ? Status::failure(ERROR_BADDB) : status;
}

// ---------------------------------------------------------------------------------------------
// Finding keys
// ---------------------------------------------------------------------------------------------

// Splits a key path into names; nothing when it is malformed (an empty name inside it, or a
// name longer than the limit). One trailing backslash is allowed, as Windows allows it.
std::optional<std::vector<std::string>> splitKeyPath(std::string_view path) {
    // The path "A\B\" gives A and B, while "" and "\" give an empty list, which names the hive's
    // root. "\A" and "A\\B" are malformed because each holds an empty name.
    if (path.ends_with('\\')) path.remove_suffix(1);
    std::vector<std::string> names;
    if (path.empty()) return names;
    while (true) {
        const auto end = path.find('\\');
        const auto name = path.substr(0, end);
        if (name.empty() || name.size() > kMaxKeyNameChars) return std::nullopt;
        names.emplace_back(name);
        // The last name has no backslash after it; substr has already taken the rest of the path
        // for it, so the loop ends here.
        if (end == std::string_view::npos) break;
        path.remove_prefix(end + 1);
    }
    return names;
}

// A key's list of subkeys or values; the readers see a shared parsed hive they must not change.
json& members(json& node, const char* name) { return node[name]; }
// A const node cannot have a missing member added by [], so a missing list reads as an empty one.
// That empty list is static because a reference to it is returned.
const json& members(const json& node, const char* name) {
    static const json none = json::array();
    const auto found = node.find(name);
    return found == node.end() ? none : *found;
}

// A template so that one search serves both the const tree of the readers and the copy being
// changed. The pointer leads into the parent's "keys" array and is good only until that array has
// entries added or removed.
template <class Json>
Json* findChild(Json& node, std::string_view name) {
    for (auto& child : members(node, "keys"))
        if (equalsIgnoreCase(child.value("name", std::string()), name)) return &child;
    return nullptr;
}

// The key at `names` below `root`, with every key on the way (root first); empty when missing.
template <class Json>
std::vector<Json*> walk(Json& root, const std::vector<std::string>& names) {
    // For the names A and B the chain is root, A, B. With no names it is the root alone, so an
    // empty chain can only mean a missing key. Callers take the last entry as the key and the one
    // before it as its parent, which exists only when there was at least one name.
    std::vector<Json*> chain{&root};
    for (const auto& name : names) {
        Json* child = findChild(*chain.back(), name);
        if (!child) return {};
        chain.push_back(child);
    }
    return chain;
}

// The key an open handle names; ERROR_KEY_DELETED when it is gone.
template <class Json>
Result<Json*> findOpenKey(Json& root, const RegistryKey& key) {
    // A handle carries a path and no pointer into the tree, so the key is looked up again in each
    // call. It follows that a key deleted and created again under the same name is found through
    // an old handle.
    auto names = splitKeyPath(key.path);
    if (!names) return Status::failure(ERROR_BADKEY);
    auto chain = walk(root, *names);
    if (chain.empty()) return Status::failure(ERROR_KEY_DELETED);
    return chain.back();
}

// Builds the path from the names stored in the hive, so a key stored as Software\App and opened as
// software\APP is reported in its stored spelling. The count starts at 1 because the root's name
// is not part of a path.
template <class Json>
std::string joinedPath(const std::vector<Json*>& chain) {
    std::string path;
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (i > 1) path += '\\';
        path += chain[i]->value("name", std::string());
    }
    return path;
}

// The counterpart of findChild for values: null when no name matches, and a pointer that holds
// only while the "values" array is left alone.
template <class Json>
Json* findValue(Json& node, std::string_view name) {
    for (auto& value : members(node, "values"))
        if (equalsIgnoreCase(value.value("name", std::string()), name)) return &value;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Access
// ---------------------------------------------------------------------------------------------

constexpr std::uint32_t kBackupRights = READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
// The complement of the backup rights within KEY_ALL_ACCESS, so a token with both privileges
// enabled covers all of KEY_ALL_ACCESS. Creating subkeys, setting values and deleting are on this
// side.
constexpr std::uint32_t kRestoreRights = KEY_ALL_ACCESS & ~kBackupRights;

// A descriptor that does not parse counts as a damaged hive, so grantAccess fails with ERROR_BADDB
// and does not decide without one.
Result<SecurityDescriptor> keySecurity(const json& node) {
    auto descriptor = parseSddl(node.value("security", std::string()));
    if (!descriptor) return Status::failure(ERROR_BADDB);
    return descriptor;
}

// The rights `token` gets on a key for `access`, with backup and restore semantics when asked.
Result<std::uint32_t> grantAccess(const json& node, std::uint32_t access, std::uint32_t options, const Token& token) {
    auto descriptor = keySecurity(node);
    if (!descriptor) return descriptor.status();
    // Generic rights are mapped first because the backup and restore masks hold specific rights
    // only; an unmapped GENERIC_READ would not be recognised as covered.
    std::uint32_t mapped = mapGenericRights(access, kKeyGenericMapping);
    if (options & REG_OPTION_BACKUP_RESTORE) {
        const bool backup = token.privilegeEnabled(kBackupPrivilege);
        const bool restore = token.privilegeEnabled(kRestorePrivilege);
        // Asking for backup semantics with neither privilege enabled fails at once, even where the
        // key's own list would have allowed the access.
        if (!backup && !restore) return Status::failure(ERROR_PRIVILEGE_NOT_HELD);
        const std::uint32_t covered = (backup ? kBackupRights : 0) | (restore ? kRestoreRights : 0);
        // With the backup privilege alone, KEY_READ is wholly covered and the key's list is not
        // consulted. KEY_READ | KEY_SET_VALUE leaves KEY_SET_VALUE, and the access check below is
        // made for that remainder only.
        if ((mapped & ~covered) == 0) return mapped;
        auto rest = accessCheck(*descriptor, token, mapped & ~covered, kKeyGenericMapping);
        if (!rest) return rest.status();
        return mapped;
    }
    return accessCheck(*descriptor, token, mapped, kKeyGenericMapping);
}

// Looks at the rights stored in the handle when it was opened, not at the key's present
// descriptor. A later change of the descriptor therefore neither widens nor narrows a handle that
// is already open. All the bits asked for must be there.
Status requireRights(const RegistryKey& key, std::uint32_t rights) {
    return (key.granted & rights) == rights ? Status::success() : Status::failure(ERROR_ACCESS_DENIED);
}

// The entries a child key takes from its parent's DACL, marked as inherited.
std::vector<Ace> inheritableEntries(const json& parent) {
    std::vector<Ace> entries;
    auto descriptor = keySecurity(parent);
    // A parent whose descriptor does not parse or has no DACL passes nothing on; inheritedSddl
    // then falls back to its own two entries.
    if (!descriptor || !descriptor->dacl) return entries;
    for (Ace ace : descriptor->dacl->entries) {
        if (!(ace.flags & CONTAINER_INHERIT_ACE)) continue;
        // An entry marked not to propagate keeps only the inherited mark, so it applies to the
        // child and stops there. Any other keeps its object and container flags to go further
        // down. The inherit-only flag is dropped in both cases, so CI with inherit-only becomes CI
        // with the inherited mark and takes effect on the child.
        ace.flags =
            (ace.flags & NO_PROPAGATE_INHERIT_ACE)
                ? INHERITED_ACE
                : static_cast<std::uint8_t>((ace.flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) | INHERITED_ACE);
        entries.push_back(ace);
    }
    return entries;
}

// A new key's descriptor: the creator as owner and group, the parent's inheritable entries.
std::string inheritedSddl(const json& parent, const Token& token) {
    SecurityDescriptor descriptor;
    // For an elevated administrator the Administrators group becomes the owner instead of the
    // single user; the primary group stays the user's SID either way.
    const bool administrator = token.elevated && token.hasSid(sids::builtinAdministrators());
    descriptor.owner = administrator ? sids::builtinAdministrators() : token.user;
    descriptor.group = token.user;
    descriptor.dacl = Acl{2, inheritableEntries(parent)};
    // An empty DACL would refuse everyone, so a key with nothing to inherit gives full access to
    // its owner and to the local system. These two entries carry no inheritance flags and do not
    // pass to subkeys.
    if (descriptor.dacl->entries.empty()) {
        descriptor.dacl->entries.push_back({ACCESS_ALLOWED_ACE_TYPE, 0, KEY_ALL_ACCESS, *descriptor.owner});
        descriptor.dacl->entries.push_back({ACCESS_ALLOWED_ACE_TYPE, 0, KEY_ALL_ACCESS, sids::localSystem()});
    } else {
        descriptor.control |= SE_DACL_AUTO_INHERITED;
    }
    return printSddl(descriptor);
}

// ---------------------------------------------------------------------------------------------
// Value text
// ---------------------------------------------------------------------------------------------

std::string bytesToHex(std::span<const std::uint8_t> bytes) {
    // Writes two lower-case digits a byte, the high half first: the bytes 15 and 160 become
    // "0fa0". fromHex reads the same order back.
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::vector<std::uint8_t> fromHex(const std::string& text) {
    std::vector<std::uint8_t> out;
    // Setting bit 0x20 turns an upper-case letter into its lower-case form, so 'A' and 'a' both
    // give 10 and a hive edited by hand may use either.
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    // Digits are taken in pairs; a single digit left at the end is dropped.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(digit(text[i]) << 4 | digit(text[i + 1])));
    return out;
}

// Puts UTF-16 units together from little-endian pairs: the bytes 0x41, 0x00 give "A". An odd last
// byte is left out.
std::u16string utf16Of(std::span<const std::uint8_t> bytes) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) text += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
    return text;
}

// What a person reading the hive sees beside the bytes.
json readableText(std::uint32_t type, std::span<const std::uint8_t> bytes) {
    // The result is stored only as the "text" member. Queries answer from "type" and "bytes", so
    // shortening or replacing characters here does not alter what a caller reads back.
    std::uint64_t number = 0;
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            auto text = utf16Of(bytes);
            // A string value may carry its terminator and more data behind it; the text shown ends
            // at the first null.
            if (auto end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
            return utf16ToUtf8Lenient(text);
        }
        case REG_MULTI_SZ: {
            json list = json::array();
            const auto text = utf16Of(bytes);
            std::size_t start = 0;
            while (start < text.size()) {
                // Data may lack its last terminator. The search then finds nothing, and the end is
                // taken as the end of the text.
                const auto end = std::min(text.find(u'\0', start), text.size());
                // An empty string closes the list: a, null, b, null, null gives the two entries a
                // and b, and whatever follows is not shown.
                if (end == start) break;
                list.push_back(utf16ToUtf8Lenient(text.substr(start, end - start)));
                start = end + 1;
            }
            return list;
        }
        case REG_DWORD:
        case REG_QWORD:
            // A number is shown only when the data has exactly the size of its type; otherwise the
            // text is null, while the bytes are still stored.
            if (bytes.size() != (type == REG_DWORD ? 4u : 8u)) return nullptr;
            // The bytes are little-endian, so they are taken from the last to the first: 1, 2, 0,
            // 0 gives 2 * 256 + 1 = 513.
            for (std::size_t i = bytes.size(); i-- > 0;) number = number << 8 | bytes[i];
            return number;
        default: return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Scripted failures
// ---------------------------------------------------------------------------------------------

// Makes a scripted change to the key at `path`, as another program with every right would.
void applyScriptedChange(RegistryHive hive, std::string_view path, const ScriptedRegistryChange& change) {
    (void)modifyHive(hive, [&](json& root) -> Status {
        // No handle and no token are consulted, only the path. The status is dropped by the
        // caller's cast, so a change aimed at a missing key simply does nothing.
        auto names = splitKeyPath(path);
        auto chain = names ? walk(root, *names) : std::vector<json*>{};
        if (chain.empty()) return Status::failure(ERROR_FILE_NOT_FOUND);
        json& node = *chain.back();
        if (!change.sddl.empty()) node["security"] = change.sddl;
        // A change without a value name concerns the descriptor only and is complete here.
        if (change.valueName.empty()) return Status::success();
        auto& values = node["values"];
        // The old value is removed first and a new one added only when a type is given, so a
        // change without a type is a deletion. Unlike putValue, a replaced value takes the
        // spelling of the script and moves to the end of the list.
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (equalsIgnoreCase((*it)["name"].get<std::string>(), change.valueName)) {
                values.erase(it);
                // Erasing invalidates the iterator, so the loop has to stop here.
                break;
            }
        }
        if (change.type)
            values.push_back({{"name", change.valueName},
                              {"type", *change.type},
                              {"bytes", bytesToHex(change.bytes)},
                              {"text", readableText(*change.type, change.bytes)}});
        return Status::success();
    });
}

// The scripted outcome of a registry call on the key at `path` (faults.hpp): its change is made
// first, then its failure, if any, is the call's.
Status registryFault(std::string_view operation, RegistryHive hive, std::string_view path) {
    if (!scriptedFaultsEnabled()) return Status::success();
    // The subject is the short hive name, followed by a backslash and the path unless the path is
    // empty: "HKLM\Software\App" for a key, "HKLM" for the root.
    std::string subject = hive == RegistryHive::LocalMachine ? "HKLM" : "HKCU";
    if (!path.empty()) subject.append("\\").append(path);
    const ScriptedRegistryFault fault = scriptedRegistryFault(operation, subject);
    // The change takes the hive's lock through modifyHive, so callers ask for the fault before
    // their own modifyHive and not inside it. They then work on the hive as the script left it.
    if (fault.change) applyScriptedChange(hive, path, *fault.change);
    return fault.failure;
}

// Reads through an open handle ask under this operation; deletions, value and security changes and
// flushes ask under the write one. Opening and creating have no handle yet and call registryFault
// with the path.
Status readFault(const RegistryKey& key) { return registryFault(fault::registryRead, key.hive, key.path); }
Status writeFault(const RegistryKey& key) { return registryFault(fault::registryWrite, key.hive, key.path); }

Result<Token> tokenOrFailure() {
    auto token = currentToken();
    if (!token) return Status::failure(ERROR_ACCESS_DENIED);  // no identity, no access
    return token;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------------------------

Result<RegistryKey> openRegistryKey(RegistryHive hive, std::string_view path, std::uint32_t access,
                                    std::uint32_t options) {
    // A missing key is reported before the caller's identity or rights are looked at, so
    // ERROR_ACCESS_DENIED from the access check means that the key exists.
    if (auto scripted = registryFault(fault::registryRead, hive, path); !scripted) return scripted;
    auto names = splitKeyPath(path);
    // When opening, a malformed path is reported like a missing key; createRegistryKey answers
    // ERROR_INVALID_PARAMETER for it.
    if (!names) return Status::failure(ERROR_FILE_NOT_FOUND);
    auto root = loadHive(hive);
    if (!root) return root.status();
    auto chain = walk(**root, *names);
    if (chain.empty()) return Status::failure(ERROR_FILE_NOT_FOUND);
    auto token = tokenOrFailure();
    if (!token) return token.status();
    // Only the descriptor of the last key is checked. Keys on the way need not grant the caller
    // anything.
    auto granted = grantAccess(*chain.back(), access, options, *token);
    if (!granted) return granted.status();
    return RegistryKey{hive, joinedPath(chain), *granted};
}

namespace {

// Finds the key at `names` below `root`, creating the missing keys on the way as RegCreateKeyExW
// does (each with its parent's inheritable entries); `createdAny` tells whether one was new.
Result<json*> createKeyPath(json& root, const std::vector<std::string>& names, std::uint32_t options,
                            const Token& token, bool& createdAny) {
    json* node = &root;
    createdAny = false;
    for (const auto& name : names) {
        json* child = findChild(*node, name);
        if (!child) {
            // The right to create subkeys is asked only of a key that lacks the next name;
            // existing keys are passed through unchecked. When several names are missing, the
            // second check already meets the descriptor the first new key has just inherited. A
            // refusal partway leaves nothing behind, because modifyHive does not write after a
            // failure.
            auto parentRights = grantAccess(*node, KEY_CREATE_SUB_KEY, options, token);
            if (!parentRights) return parentRights.status();
            auto& keys = (*node)["keys"];
            // Finds the first sibling whose folded name is greater, which keeps the list in order
            // regardless of case: "beta" goes between "Alpha" and "Gamma". enumerateRegistryKey
            // hands out keys in this order.
            auto at = std::find_if(keys.begin(), keys.end(), [&](const json& key) {
                return foldCase(key["name"].get<std::string>()) > foldCase(name);
            });
            // The insertion may move the siblings in memory, so the new key's address is taken
            // from the iterator that insert returns. `node` itself stays in place, because only
            // the array inside it changes.
            child = &*keys.insert(at, newKeyNode(name, inheritedSddl(*node, token)));
            createdAny = true;
        }
        node = child;
    }
    return node;
}

// RegSetValueExW on a key of the hive being changed: a value of the same name (in any case)
// keeps its name and takes the new type and bytes.
void putValue(json& node, std::string_view name, std::uint32_t type, std::span<const std::uint8_t> bytes) {
    // Bytes and readable text are made from the same data in one step, so the two members of an
    // entry belong together.
    json entry = {{"name", std::string(name)},
                  {"type", type},
                  {"bytes", bytesToHex(bytes)},
                  {"text", readableText(type, bytes)}};
    if (json* existing = findValue(node, name)) {
        // Setting "path" where "Path" is stored replaces type and data but keeps the spelling
        // "Path" and the position in the list. A new name goes to the end, so values are
        // enumerated in the order they were added.
        entry["name"] = (*existing)["name"];
        *existing = std::move(entry);
    } else {
        node["values"].push_back(std::move(entry));
    }
}

}  // namespace

Result<CreatedKey> createRegistryKey(RegistryHive hive, std::string_view path, std::uint32_t access,
                                     std::uint32_t options) {
    if (auto scripted = registryFault(fault::registryWrite, hive, path); !scripted) return scripted;
    auto names = splitKeyPath(path);
    // An empty path names the hive's root, which always exists and cannot be created.
    if (!names || names->empty()) return Status::failure(ERROR_INVALID_PARAMETER);
    auto token = tokenOrFailure();
    if (!token) return token.status();
    // Filled in by the callback below while the hive is locked, and returned only when the outcome
    // is one of the two successes.
    CreatedKey created;
    created.key.hive = hive;
    auto status = modifyHive(hive, [&](json& root) -> Status {
        bool createdAny = false;
        auto node = createKeyPath(root, *names, options, *token, createdAny);
        if (!node) return node.status();
        // The path is walked again to collect the stored names, since `names` holds the caller's
        // spelling, which may differ in case for keys that existed.
        created.key.path = joinedPath(walk(root, *names));
        created.openedExisting = !createdAny;
        if (createdAny) {
            // The creator gets the rights it asked for without a check against the descriptor the
            // new key inherited. An existing key is checked like one being opened.
            created.key.granted = mapGenericRights(access, kKeyGenericMapping);  // the creator's
            return Status::success();
        }
        auto granted = grantAccess(**node, access, options, *token);
        if (!granted) return granted.status();
        created.key.granted = *granted;
        return Status::failure(ERROR_ALREADY_EXISTS);  // nothing to write
    });
    // The callback reports an existing key as a failure only to keep modifyHive from writing an
    // unchanged hive. Here that turns back into success; the flag tells it apart from the same
    // code coming from elsewhere.
    if (status.code == ERROR_ALREADY_EXISTS && created.openedExisting) return created;
    if (!status) return status;
    return created;
}

Status createRegistryKeyTree(RegistryHive hive, std::string_view path, std::span<const RegistryTreeKey> keys,
                             std::uint32_t options) {
    if (auto scripted = registryFault(fault::registryWrite, hive, path); !scripted) return scripted;
    auto top = splitKeyPath(path);
    if (!top || top->empty()) return Status::failure(ERROR_INVALID_PARAMETER);
    // The top key is entry 0, so the path at i belongs to keys[i - 1]. With top A and one key B\C
    // the entries are A and A\B\C.
    std::vector<std::vector<std::string>> paths{*top};
    for (const auto& key : keys) {
        auto below = splitKeyPath(key.path);
        // All paths and value names are checked before the hive is locked, so a malformed entry is
        // refused before any key is made.
        if (!below) return Status::failure(ERROR_INVALID_PARAMETER);
        for (const auto& value : key.values)
            if (value.name.size() > kMaxValueNameChars) return Status::failure(ERROR_INVALID_PARAMETER);
        paths.push_back(*top);
        paths.back().insert(paths.back().end(), below->begin(), below->end());
    }
    auto token = tokenOrFailure();
    if (!token) return token.status();
    // All keys and values are made in one change of the hive: other processes see the whole tree
    // or none of it, and a refusal at any entry drops the earlier ones too.
    return modifyHive(hive, [&](json& root) -> Status {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            // Each key is found from the top again: creating one moves its siblings in memory.
            bool created = false;
            auto node = createKeyPath(root, paths[i], options, *token, created);
            if (!node) return node.status();
            if (i == 0 || keys[i - 1].values.empty()) continue;
            // A key made in this very step takes its values without a check. One that was there
            // before, or that an earlier entry of the tree created, must grant KEY_SET_VALUE.
            if (!created)
                if (auto granted = grantAccess(**node, KEY_SET_VALUE, options, *token); !granted)
                    return granted.status();
            for (const auto& value : keys[i - 1].values) putValue(**node, value.name, value.type, value.bytes);
        }
        return Status::success();
    });
}

namespace {

// A key opened for reading: after the scripted faults and the handle's rights, its node in the
// hive, which `hive` keeps loaded.
struct ReadableKey {
    std::shared_ptr<const json> hive;
    // Points into the tree that `hive` owns, so it must not be used after the last ReadableKey or
    // other holder of that tree is gone.
    const json* node;
    const json& operator*() const { return *node; }
};

// The common start of the calls that read through a handle. Rights are tested before the hive is
// loaded, so a handle without them gets ERROR_ACCESS_DENIED even when the key has been deleted
// meanwhile. The hive travels in the result because the node would dangle without it.
Result<ReadableKey> readKey(const RegistryKey& key, std::uint32_t rights) {
    if (auto scripted = readFault(key); !scripted) return scripted;
    if (auto status = requireRights(key, rights); !status) return status;
    auto root = loadHive(key.hive);
    if (!root) return root.status();
    auto node = findOpenKey(**root, key);
    if (!node) return node.status();
    return ReadableKey{*root, *node};
}

// RegDeleteKey and RegDeleteTree: the key goes in one write of the hive; without `withSubkeys`
// a key that still has subkeys is refused.
Status deleteKey(const RegistryKey& key, bool withSubkeys) {
    if (auto scripted = writeFault(key); !scripted) return scripted;
    if (auto status = requireRights(key, DELETE); !status) return status;
    // The root has no parent list to be removed from. Refusing it here also guarantees that the
    // chain below has at least two entries.
    if (key.path.empty()) return Status::failure(ERROR_ACCESS_DENIED);
    return modifyHive(key.hive, [&](json& root) -> Status {
        auto names = splitKeyPath(key.path);
        auto chain = names ? walk(root, *names) : std::vector<json*>{};
        if (chain.empty()) return Status::failure(ERROR_KEY_DELETED);
        // A key with subkeys is refused inside the lock, so no other process can add one between
        // this test and the removal.
        if (!withSubkeys && !(*chain.back())["keys"].empty()) return Status::failure(ERROR_ACCESS_DENIED);
        auto& siblings = (*chain[chain.size() - 2])["keys"];
        for (auto it = siblings.begin(); it != siblings.end(); ++it) {
            // The key is recognised by its address, since the chain points at the element in this
            // same array. Its values and subkeys are nested in it and go with it.
            if (&*it == chain.back()) {
                siblings.erase(it);
                break;
            }
        }
        return Status::success();
    });
}

}  // namespace

Status deleteRegistryKey(const RegistryKey& key) { return deleteKey(key, false); }

Status deleteRegistryKeyTree(const RegistryKey& key) { return deleteKey(key, true); }

Result<std::string> enumerateRegistryKey(const RegistryKey& key, std::uint32_t index, std::uint32_t bufferChars) {
    auto node = readKey(key, KEY_ENUMERATE_SUB_KEYS);
    if (!node) return node.status();
    // The index counts in the list as it is at this call. Deleting a key moves the later ones down
    // by one, so a caller that deletes while counting upwards would pass over some.
    const auto& keys = members(**node, "keys");
    if (index >= keys.size()) return Status::failure(ERROR_NO_MORE_ITEMS);
    auto name = keys[index].value("name", std::string());
    // The buffer is measured in UTF-16 units with room for the terminating null: the name "App"
    // needs 4.
    if (utf8ToUtf16Lenient(name).size() + 1 > bufferChars) return Status::failure(ERROR_MORE_DATA);
    return name;
}

// Asks for no particular right of the handle, only that its key still exists.
Status flushRegistryKey(const RegistryKey& key) {
    if (auto scripted = writeFault(key); !scripted) return scripted;
    auto root = loadHive(key.hive);
    if (!root) return root.status();
    auto node = findOpenKey(**root, key);
    if (!node) return node.status();
    auto path = hivePath(key.hive);
    if (!path) return path.status();
    if (!std::filesystem::exists(*path)) return Status::success();  // nothing written yet
    // The file's content goes to disk first and then the folder, because the entry that names the
    // file belongs to the folder and is not made durable by flushing the file.
    if (auto status = flushFileToDisk(*path); !status) return status;
    return flushFolderToDisk(path->parent_path());
}

// ---------------------------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------------------------

Status queryRegistryValue(const RegistryKey& key, std::string_view name, std::uint32_t& type, std::uint8_t* data,
                          std::uint32_t& size) {
    auto node = readKey(key, KEY_QUERY_VALUE);
    if (!node) return node.status();
    const json* value = findValue(**node, name);
    if (!value) return Status::failure(ERROR_FILE_NOT_FOUND);
    const auto bytes = fromHex(value->value("bytes", std::string()));
    // The type is set before the size is compared, so a caller whose buffer is too small still
    // learns it.
    type = value->value("type", 0u);
    const auto needed = static_cast<std::uint32_t>(bytes.size());
    // `size` is the buffer's room on entry and the data's length on return. A 4-byte value read
    // into 2 bytes gives ERROR_MORE_DATA with `size` 4 and copies nothing. With a null `data` the
    // call succeeds and only reports type and length.
    if (data && size < needed) {
        size = needed;
        return Status::failure(ERROR_MORE_DATA);
    }
    if (data && !bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    size = needed;
    return Status::success();
}

Status setRegistryValue(const RegistryKey& key, std::string_view name, std::uint32_t type,
                        std::span<const std::uint8_t> bytes) {
    if (auto scripted = writeFault(key); !scripted) return scripted;
    if (auto status = requireRights(key, KEY_SET_VALUE); !status) return status;
    if (name.size() > kMaxValueNameChars) return Status::failure(ERROR_INVALID_PARAMETER);
    return modifyHive(key.hive, [&](json& root) -> Status {
        // The key is looked up again under the lock, as another process may have deleted it since
        // the handle was opened; that gives ERROR_KEY_DELETED.
        auto node = findOpenKey(root, key);
        if (!node) return node.status();
        putValue(**node, name, type, bytes);
        return Status::success();
    });
}

Status deleteRegistryValue(const RegistryKey& key, std::string_view name) {
    if (auto scripted = writeFault(key); !scripted) return scripted;
    // Deleting a value takes the same right as setting one; the DELETE right concerns the key
    // itself.
    if (auto status = requireRights(key, KEY_SET_VALUE); !status) return status;
    return modifyHive(key.hive, [&](json& root) -> Status {
        auto node = findOpenKey(root, key);
        if (!node) return node.status();
        auto& values = (**node)["values"];
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (equalsIgnoreCase((*it)["name"].get<std::string>(), name)) {
                values.erase(it);
                return Status::success();
            }
        }
        // A name that is not there is a failure, which also keeps the unchanged hive from being
        // written.
        return Status::failure(ERROR_FILE_NOT_FOUND);
    });
}

Result<std::string> enumerateRegistryValue(const RegistryKey& key, std::uint32_t index) {
    auto node = readKey(key, KEY_QUERY_VALUE);
    if (!node) return node.status();
    // Values come in stored order, not sorted as keys are, and no buffer size is checked here.
    const auto& values = members(**node, "values");
    if (index >= values.size()) return Status::failure(ERROR_NO_MORE_ITEMS);
    return values[index].value("name", std::string());
}

// Gives the data of a string value as little-endian UTF-16 with its terminating null: "A" becomes
// 0x41, 0, 0, 0.
std::vector<std::uint8_t> registryStringBytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    for (char16_t unit : utf8ToUtf16Lenient(text)) {
        out.push_back(static_cast<std::uint8_t>(unit));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    out.insert(out.end(), {0, 0});
    return out;
}

// Each text brings its own terminator and one more null closes the list; an empty list is that
// closing null alone. An empty text inside the list would be read as its end.
std::vector<std::uint8_t> registryMultiStringBytes(const std::vector<std::string>& texts) {
    std::vector<std::uint8_t> out;
    for (const auto& text : texts) {
        const auto bytes = registryStringBytes(text);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    out.insert(out.end(), {0, 0});
    return out;
}

// ---------------------------------------------------------------------------------------------
// Security
// ---------------------------------------------------------------------------------------------

Status getRegistryKeySecurity(const RegistryKey& key, std::uint32_t information, std::uint8_t* buffer,
                              std::uint32_t& size) {
    auto node = readKey(key, READ_CONTROL);
    if (!node) return node.status();
    auto descriptor = keySecurity(**node);
    if (!descriptor) return descriptor.status();
    // The parts that were not asked for are removed from this copy of the descriptor, so the size
    // reported depends on `information`.
    if (!(information & OWNER_SECURITY_INFORMATION)) descriptor->owner.reset();
    if (!(information & GROUP_SECURITY_INFORMATION)) descriptor->group.reset();
    if (!(information & DACL_SECURITY_INFORMATION)) {
        descriptor->dacl.reset();
        // These two control bits describe the DACL and would be misleading in a descriptor that
        // carries none.
        descriptor->control &= static_cast<std::uint16_t>(~(SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED));
    }
    const auto bytes = selfRelativeBytes(*descriptor);
    // A null buffer is treated like one that is too small: the needed size is stored and
    // ERROR_INSUFFICIENT_BUFFER returned. This differs from queryRegistryValue, where a null
    // buffer succeeds.
    if (!buffer || size < bytes.size()) {
        size = static_cast<std::uint32_t>(bytes.size());
        return Status::failure(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    size = static_cast<std::uint32_t>(bytes.size());
    return Status::success();
}

Status setRegistryKeySecurity(const RegistryKey& key, std::uint32_t information,
                              std::span<const std::uint8_t> descriptorBytes) {
    if (auto scripted = writeFault(key); !scripted) return scripted;
    auto given = parseSelfRelative(descriptorBytes);
    if (!given) return Status::failure(ERROR_INVALID_SECURITY_DESCR);
    const bool owner = information & OWNER_SECURITY_INFORMATION;
    const bool group = information & GROUP_SECURITY_INFORMATION;
    const bool dacl = information & DACL_SECURITY_INFORMATION;
    if (owner) {
        if (auto status = requireRights(key, WRITE_OWNER); !status) return status;
        // A part selected by `information` has to be present in the descriptor given; an owner
        // that is missing is refused here, before anything changes.
        if (!given->owner) return Status::failure(ERROR_INVALID_OWNER);
    }
    if (group && !given->group) return Status::failure(ERROR_INVALID_PARAMETER);
    if (dacl || group) {
        if (auto status = requireRights(key, WRITE_DAC); !status) return status;
    }
    auto token = tokenOrFailure();
    if (!token) return token.status();
    // The new owner must be a SID the token holds, so ownership can be taken but not given to
    // others, unless the restore privilege is enabled.
    if (owner && !token->hasSid(*given->owner) && !token->privilegeEnabled(kRestorePrivilege))
        return Status::failure(ERROR_INVALID_OWNER);
    return modifyHive(key.hive, [&](json& root) -> Status {
        auto names = splitKeyPath(key.path);
        auto chain = names ? walk(root, *names) : std::vector<json*>{};
        if (chain.empty()) return Status::failure(ERROR_KEY_DELETED);
        // Starts from the stored descriptor, so the parts that `information` does not select keep
        // their present content.
        auto current = keySecurity(*chain.back());
        if (!current) return current.status();
        if (owner) current->owner = given->owner;
        if (group) current->group = given->group;
        if (dacl) {
            current->dacl = given->dacl;
            current->control = given->control;
            // An explicit request decides first: the protected flag sets protection and the
            // unprotected flag alone clears it. With neither, the control bit of the given
            // descriptor counts.
            const bool protect =
                (information & PROTECTED_DACL_SECURITY_INFORMATION) ||
                (!(information & UNPROTECTED_DACL_SECURITY_INFORMATION) && (given->control & SE_DACL_PROTECTED));
            if (protect) {
                current->control |= SE_DACL_PROTECTED;
            } else {
                current->control &= static_cast<std::uint16_t>(~SE_DACL_PROTECTED);
                // The root has no parent to inherit from, so its entries stay as they were given.
                if (current->dacl && chain.size() > 1) {
                    // Inheritance resumes: the parent's inheritable entries follow the explicit ones.
                    auto& entries = current->dacl->entries;
                    // Entries that came in marked as inherited are removed first. A caller often
                    // passes back a list it has read, and they would otherwise stand beside the
                    // parent's present entries as duplicates or outdated ones.
                    std::erase_if(entries, [](const Ace& ace) { return ace.flags & INHERITED_ACE; });
                    for (const Ace& ace : inheritableEntries(*chain[chain.size() - 2])) entries.push_back(ace);
                }
            }
        }
        (*chain.back())["security"] = printSddl(*current);
        return Status::success();
    });
}

}  // namespace platform
