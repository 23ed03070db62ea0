#pragma once

#include <string>
#include <string_view>

namespace varnel {

// Prefix of the copies the overlay lays over the game folders; names that hold it anywhere are
// never removed by the mirroring.
inline constexpr std::string_view SKIP_PREFIX = "{USER}";
// Attempts of each server operation of the content sync.
inline constexpr int ATTEMPTS = 5;
// The server resource pack, under the same name on the server and in resourcepacks.
inline constexpr std::string_view RESOURCEPACK_NAME = "quenmar.zip";

// The one gate a name from a server listing passes before it becomes a path: true only for a
// single plain entry name (one trailing "/" allowed for a folder). Rejects empty names, "." and
// "..", any further "/", backslashes, ":" (drive letters, alternate streams), NUL, and names of
// our own temporary files, which a listing must never make us write or keep.
bool isPlainEntryName(std::string_view name);

// Position of the last extension's "." in name: the last ".", provided some character other
// than "." stands before it; npos when name has no extension.
std::string_view::size_type lastExtensionAt(std::string_view name);

// The name a local entry of a mirrored folder is compared under: a name holding ".txt" loses its
// last extension (looked for after the last "/" only), so a companion "X.txt" stands for "X".
std::string comparisonName(std::string_view name);

// SKIP_PREFIX followed by name.
std::string addPrefix(std::string_view name);

// The source name an overlay name stands for: a final ".txt" dropped, then the prefix once.
std::string rmPrefixNTxt(std::string_view name);

}  // namespace varnel
