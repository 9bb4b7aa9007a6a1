// Small file steps of the media processors: making an output folder and checking an input file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zephra {

// Creates the folder with its parents when missing; returns it.
const std::filesystem::path& ensureDir(const std::filesystem::path& dir);

// Throws the file error "Source not found" (or the given message) when path is not an existing
// file.
void requireFile(const std::string& path, std::string_view message);

}  // namespace zephra
