// Paths below the media directory built from request text: the text is normalised ("." and ".."
// resolved) and must name something strictly inside the folder, symbolic links included.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zephra {

// base/relative after normalisation, when it lies strictly inside base; nothing otherwise.
std::optional<std::filesystem::path> confineMediaPath(const std::filesystem::path& base,
                                                      std::string_view relative);

}  // namespace zephra
