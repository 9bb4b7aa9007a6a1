/*
 * Replaces whole files through a temporary file and a rename, reads files into strings, and checks
 * that a relative name stays inside a base folder. Failed system calls end in throwErrno, which
 * builds its text from errno, so the error must still be there when it runs. A write passes
 * through mode, content, optional flush and rename in that order, and the target keeps its old
 * content until the rename.
 */
#include "core/fs.h"

#include "core/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/temp_files.h"
#include "core/text.h"

namespace zephra {

namespace {

[[noreturn]] void throwErrno(const std::string& what, const fs::path& path) {
    throw std::runtime_error(what + ", path = '" + path.string() + "' (" + std::strerror(errno) +
                             ")");
}

void fsyncDirectory(const fs::path& dir) {
    // The parent path of a bare name such as "a.txt" is empty, which stands for the current
    // folder.
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool fitsFileName(std::string_view name) {
    return name.size() <= kMaxFileNameBytes;
}

std::string fitFileName(std::string_view stem, std::string_view tail, std::size_t maxBytes) {
    // Leaving here also keeps maxBytes - tail.size() below from wrapping around. With maxBytes 10
    // and the tail ".txt", the stem gets 6 bytes.
    if (tail.size() > maxBytes) return std::string(utf8Prefix(tail, maxBytes));
    std::string out(utf8Prefix(stem, maxBytes - tail.size()));
    out.append(tail);
    return out;
}

void writeFileAtomic(const fs::path& path, std::string_view bytes, int mode, Flush flush) {
    fs::path dir = path.parent_path();
    const TemporaryFile temp = createTemporaryFile(dir, path.filename().string());
    if (temp.fd < 0) throwErrno("Cannot create file", path);
    const int fd = temp.fd;
    const std::string tmpl = temp.path.string();
    // Closing and unlinking may overwrite errno, so it is put back before the message is built.
    // The lambda always throws; the write loop relies on that, since it must not advance by a
    // negative n.
    auto fail = [&](const char* what) {
        int saved = errno;
        ::close(fd);
        ::unlink(tmpl.c_str());
        errno = saved;
        throwErrno(what, path);
    };
    // Set before the first byte is written, so the content is never held under another mode;
    // fchmod also ignores the umask.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) fail("Cannot set file mode");
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // A write may take only part of the bytes: 4 of 10 moves p on by 4 and leaves 6 for the
        // next round.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Cannot write file");
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // The content must reach the disk before the rename, or a system crash could leave the new
    // name on incomplete data.
    if (flush == Flush::now && ::fsync(fd) != 0) fail("Cannot flush file");
    if (::close(fd) != 0) {
        ::unlink(tmpl.c_str());
        throwErrno("Cannot close file", path);
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(tmpl.c_str());
        errno = saved;
        throwErrno("Cannot rename file", path);
    }
    // Makes the rename itself durable, as the name is stored in the folder.
    if (flush == Flush::now) fsyncDirectory(dir);
}

void flushFileSystem(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwErrno("Cannot open for flushing", path);
    const int result = ::syncfs(fd);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (result != 0) throwErrno("Cannot flush file system", path);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throwErrno("Cannot open file", path);
    std::ostringstream ss;
    // An empty file inserts nothing, which sets failbit on ss but not on in, so it yields an empty
    // string.
    ss << in.rdbuf();
    if (in.bad()) throwErrno("Cannot read file", path);
    return std::move(ss).str();
}

std::optional<fs::path> confineTo(const fs::path& base, std::string_view relative) {
    if (relative.empty()) return std::nullopt;
    // System calls stop at a NUL, so the name opened would differ from the one checked here.
    if (relative.find('\0') != std::string_view::npos) return std::nullopt;
    fs::path rel(relative);
    if (rel.is_absolute()) return std::nullopt;
    for (const auto& part : rel) {
        const auto& s = part.native();
        if (s == "." || s == "..") return std::nullopt;
    }
    fs::path joined = base / rel;

    // A dangling link on the way cannot be resolved, so the check below would take it as a plain
    // name inside the folder while a write through it creates its target wherever that points.
    std::error_code ec;
    fs::path walk = base;
    for (const auto& part : rel) {
        walk /= part;
        const fs::file_status own = fs::symlink_status(walk, ec);
        // Nothing can exist below a missing part, so the walk ends there.
        if (ec || !fs::exists(own)) break;
        if (fs::is_symlink(own) && !fs::exists(fs::status(walk, ec))) return std::nullopt;
    }

    // Symlink-aware check: resolve the deepest existing ancestor of the target and require it to
    // stay inside the resolved base.
    fs::path realBase = fs::weakly_canonical(base, ec);
    if (ec) return std::nullopt;
    fs::path realTarget = fs::weakly_canonical(joined, ec);
    if (ec) return std::nullopt;
    std::string baseText = realBase.string();
    while (baseText.size() > 1 && baseText.back() == '/') baseText.pop_back();
    const std::string targetText = realTarget.string();
    if (targetText == baseText) return std::nullopt;  // the folder itself is no file inside it
    // The closing slash keeps "/srv/app2/x" from passing as inside "/srv/app". The root already
    // ends in one.
    const std::string prefix = baseText == "/" ? baseText : baseText + "/";
    if (targetText.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return joined;
}

std::string readTextFile(const fs::path& path) {
    std::string text = readFile(path);
    if (!isValidUtf8(text)) {
        throw std::runtime_error("Invalid UTF-8 text, path = '" + path.string() + "'");
    }
    return text;
}

}  // namespace zephra
