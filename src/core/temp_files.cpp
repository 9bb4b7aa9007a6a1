/*
 * Creates uniquely named temporary files and later recognises and deletes the ones left behind.
 * createTemporaryFile and isTemporaryName both depend on kSuffix and kRandomChars, so a change to
 * the pattern must keep the two in step. removeTemporaryLeftovers walks a folder and trusts
 * isTemporaryName to pick the files, judging by name and file type but not by age, so it must not
 * run while another writer still has such a file open.
 */
#include "core/temp_files.h"

#include <fcntl.h>
#include <stdlib.h>

#include <string>
#include <system_error>

#include "core/fs.h"

namespace zephra {

namespace {

constexpr std::string_view kSuffix = ".tmp-XXXXXX";
constexpr std::size_t kRandomChars = 6;  // the Xs mkostemp fills with letters and digits

bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// text ends with marker followed by exactly kRandomChars letters or digits.
bool endsWithRandomPart(std::string_view text, std::string_view marker) {
    // Keeps the subtractions below from wrapping around on short names.
    if (text.size() < marker.size() + kRandomChars) return false;
    const std::string_view random = text.substr(text.size() - kRandomChars);
    for (char c : random) {
        if (!isAlnum(c)) return false;
    }
    return text.substr(text.size() - kRandomChars - marker.size(), marker.size()) == marker;
}

}  // namespace

TemporaryFile createTemporaryFile(const fs::path& dir, std::string_view name) {
    // The limit is one byte lower to leave room for the leading dot.
    const std::string leaf = "." + fitFileName(name, kSuffix, kMaxFileNameBytes - 1);
    TemporaryFile temp;
    std::string tmpl = (dir / leaf).string();
    temp.fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    // mkostemp writes the chosen letters into tmpl itself, so the path is taken after the call.
    temp.path = std::move(tmpl);
    return temp;
}

// With the 11-character suffix, "..tmp-abc123" (12 characters) is the shortest match of the
// current pattern, while ".tmp-abc123" is refused.
bool isTemporaryName(std::string_view name) {
    if (name.size() < 2 || name.front() != '.') return false;
    // "." + name + suffix: the leading dot is never part of the suffix.
    if (name.size() > kSuffix.size() && endsWithRandomPart(name, ".tmp-")) return true;
    constexpr std::string_view kUploadPart = ".part";
    // 8 is the length of ".upload-", so such a name has exactly 8 + 6 + 5 = 19 characters.
    if (name.rfind(".upload-", 0) == 0 && name.size() == 8 + kRandomChars + kUploadPart.size() &&
        name.substr(name.size() - kUploadPart.size()) == kUploadPart) {
        return endsWithRandomPart(name.substr(0, name.size() - kUploadPart.size()), ".upload-");
    }
    return false;
}

std::size_t removeTemporaryLeftovers(const fs::path& dir, bool recursive) {
    std::size_t removed = 0;
    std::error_code ec;
    auto consider = [&](const fs::directory_entry& entry) {
        std::error_code sec;
        // is_regular_file looks through a link at its target, so links need the separate test.
        if (!entry.is_regular_file(sec) || entry.is_symlink(sec)) return;
        if (!isTemporaryName(entry.path().filename().string())) return;
        // A file that cannot be removed is skipped and not counted.
        if (fs::remove(entry.path(), sec)) ++removed;
    };
    if (recursive) {
        // The default options follow no directory link.
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec),
            end;
        // An error while opening or advancing ends the walk quietly; a missing folder gives 0.
        for (; !ec && it != end; it.increment(ec)) consider(*it);
    } else {
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) consider(*it);
    }
    return removed;
}

}  // namespace zephra
