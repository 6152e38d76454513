#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace pemo {

// Whole-file access on the local file system. Blocking; any thread. Error
// texts are the file system's own, naming the path.

// Creates the folder and every missing parent; an existing folder is fine.
Status create_folder(const std::filesystem::path& folder);

// The file's whole content.
Result<std::string> read_file(const std::filesystem::path& path);

// Replaces the file's whole content so that a crash or power loss leaves
// either the old or the new content, never a mixture: the text goes to a
// temporary file in the same folder, is flushed to disk and renamed over the
// file. On failure the old file is untouched and the temporary file removed.
// The new file gets `mode` (less the umask). Callers that write one file
// from several threads serialise the calls.
Status replace_file(const std::filesystem::path& path, std::string_view content, int mode = 0666);

}  // namespace pemo
