#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::site {

// What the server answers for one request path.
struct Answer {
    int status = 404;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;                           // for listings and errors
    std::optional<std::filesystem::path> file;  // for files: stream this one
};

// The folder-relative path a request path names, or nullopt when it names nothing we serve.
// Runs of slashes count as one; "..", ".", backslashes, NUL and drive letters are refused, so
// no request reaches outside the root.
std::optional<std::filesystem::path> relativeFor(std::string_view decodedPath);

// The answer for a decoded request path: a file's bytes, a folder's JSON listing
// [{"name", "is_dir", "mod_time"}] (folder names end in "/", mod_time in UTC with six fraction
// digits, entries sorted by name, hidden and temporary files left out), else 404. Errors are
// plain text on purpose: the launcher takes any JSON body of data.json as the document.
Answer answer(const std::filesystem::path& root, std::string_view decodedPath);

// A file time as the listing writes it: 2024-05-01T12:30:45.123456Z.
std::string utcMicros(std::filesystem::file_time_type time);

}  // namespace varnel::site
