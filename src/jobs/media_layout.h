// Where the pipeline keeps an idea's media: the media directory (media.storage_path, read at every
// use) and one folder per idea in it, with the subfolders original, audio, thumbnails,
// transcripts, summaries and tags.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_config.h"

namespace zephra {

// dataDir/media.storage_path ("MEDIA" when unset); an absolute setting names the folder itself.
std::filesystem::path mediaBase(const AppConfig& config, const std::filesystem::path& dataDir);

// The idea's folder inside the media directory. An idea text that would lead outside it (".."
// segments, absolute paths, links out) fails with std::invalid_argument.
std::filesystem::path ideaMediaDir(const AppConfig& config, const std::filesystem::path& dataDir,
                                   std::string_view idea);

// Creates the folder with its parents when missing; returns it.
const std::filesystem::path& ensureDir(const std::filesystem::path& dir);

// The drafts folder of the data directory.
std::filesystem::path draftsDir(const std::filesystem::path& dataDir);

// Throws the file error "Source not found" (or the given message) when path is not an existing
// file.
void requireFile(const std::string& path, std::string_view message);

}  // namespace zephra
