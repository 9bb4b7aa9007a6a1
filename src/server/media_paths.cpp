/*
 * Turns request text into a path below a base folder, refusing by spelling alone what is empty,
 * absolute or climbs out, before confineTo joins it to the base.
 */
#include "server/media_paths.h"

#include <string>

#include "core/fs.h"

namespace zephra {

std::optional<std::filesystem::path> confineMediaPath(const std::filesystem::path& base,
                                                      std::string_view relative) {
    if (relative.find('\0') != std::string_view::npos) return std::nullopt;
    const std::filesystem::path rel = std::filesystem::path(relative).lexically_normal();
    if (rel.empty() || rel.is_absolute()) return std::nullopt;
    std::string text = rel.generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // Normalising leaves ".." only at the front: "a/../../b" becomes "../b" and is refused, while
    // "..a" passes.
    if (text == "." || text == ".." || text.rfind("../", 0) == 0) return std::nullopt;
    return confineTo(base, text);
}

}  // namespace zephra
