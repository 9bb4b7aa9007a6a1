// The local fingerprint of a draft file: "{size in bytes}_{modification time in milliseconds
// since the Unix epoch}".
#pragma once

#include <filesystem>
#include <string>

namespace zephra {

// Throws std::filesystem::filesystem_error when the file cannot be read.
std::string localDraftChecksum(const std::filesystem::path& file);

}  // namespace zephra
