// Media files of remote changes: listed files fetched from the peer when missing or of another
// size, deletions confined to the media folder, and downloads that replace a file only whole.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "core/fs.h"
#include "core/log.h"
#include "core/tokens.h"
#include "net/resumable_download.h"
#include "sync/entry_fields.h"
#include "sync/peer_calls.h"
#include "sync/remote_applier.h"

namespace zephra {

namespace {

// Turns a listed path into a file under the media folder. A path that leaves the folder and an
// empty one both throw, so a caller that gets a target need not check it again.
fs::path mediaTarget(const fs::path& mediaDir, const std::string& relative) {
    auto target = confineTo(mediaDir, relative);
    if (!target || relative.empty()) {
        throw std::invalid_argument(fmt::format("Path outside the media folder: '{}'", relative));
    }
    return *target;
}

// True when the media file is already there with the size a peer listed for it.
bool presentAtSize(const fs::path& target, std::int64_t expected) {
    std::error_code ec;
    return fs::is_regular_file(target, ec) &&
           static_cast<std::int64_t>(fs::file_size(target, ec)) == expected;
}

// Asks the system to put the file's bytes on disk before a rename makes them visible, so that a
// crash soon after is less likely to leave a short file under the final name. It is best effort: a
// file that cannot be opened is passed over in silence.
void flushToDisk(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// Looks at the disk without changing it and answers whether _applyMediaChange would have nothing
// to do. Malformed metadata gives false here, where _applyMediaChange throws. One differing file
// is enough: with 10 and 20 bytes listed but 10 and 15 on disk, the second item gives false.
bool RemoteApplier::_mediaChangesNothing(const std::string& action, const std::string& id,
                                         const json::object& metadata) const {
    std::error_code ec;
    if (entry::isEdit(action)) {
        const json::value* files = metadata.if_contains("files");
        if (!files || files->is_null()) return true;
        if (!files->is_array()) return false;
        for (const json::value& item : files->get_array()) {
            if (!item.is_object()) return false;
            const std::string path = entry::text(item.get_object(), "path");
            if (path.empty()) continue;
            const auto target = confineTo(folders_.media, path);
            const auto expected = entry::integer(item.get_object(), "size");
            if (!target || !expected || !presentAtSize(*target, *expected)) {
                return false;
            }
        }
        return true;
    }
    if (action == "delete") {
        const std::string path = entry::text(metadata, "path", id);
        const auto target = confineTo(folders_.media, path);
        // exists() also returns false when the lookup itself fails, so ec must be clear before the
        // file counts as gone.
        return target && !path.empty() && !fs::exists(*target, ec) && !ec;
    }
    return false;
}

// Items are handled in list order, one download at a time. A bad item throws when it is reached,
// so files fetched for earlier items stay in place.
asio::awaitable<void> RemoteApplier::_applyMediaChange(const std::string& action,
                                                       const std::string& entityId,
                                                       const json::object& metadata,
                                                       const SyncPeer& peer) {
    if (entry::isEdit(action)) {
        auto it = metadata.find("files");
        if (it == metadata.end() || it->value().is_null()) co_return;
        if (!it->value().is_array()) throw std::invalid_argument("files is not a list");
        for (const json::value& item : it->value().get_array()) {
            if (!item.is_object()) throw std::invalid_argument("files holds a non-object");
            const json::object& file = item.get_object();
            const std::string path = entry::text(file, "path");
            if (path.empty()) continue;
            const fs::path target = mediaTarget(folders_.media, path);
            fs::create_directories(target.parent_path());
            // -1 stands for an unlisted size; it matches no real file length, so the file is
            // fetched.
            const std::int64_t expected = entry::integer(file, "size").value_or(-1);
            if (presentAtSize(target, expected)) continue;
            // Everything but unreserved characters is escaped, slashes included, so the path stays
            // one query value: 'a b/c.png' becomes 'a%20b%2Fc.png'.
            const std::string encoded = boost::urls::encode(path, boost::urls::unreserved_chars);
            co_await _downloadFile(peer.host, peer.port, "/api/sync/file?path=" + encoded, target,
                                   peer.token);
        }
    } else if (action == "delete") {
        const fs::path target =
            mediaTarget(folders_.media, entry::text(metadata, "path", entityId));
        std::error_code ec;
        // A file already gone is no error, but a removal that fails throws.
        if (fs::exists(target, ec)) fs::remove(target);
    }
}

asio::awaitable<bool> RemoteApplier::_downloadFile(const std::string& host, std::int64_t port,
                                                   const std::string& pathWithQuery,
                                                   const fs::path& target,
                                                   const std::string& token) {
    // The body goes to a staged copy beside the target (holding the target's bytes, so a range
    // request continues from its length); only a complete transfer is moved into place.
    const fs::path staged =
        target.parent_path() / ("." + target.filename().string() + ".download-" + randomHex(4));
    try {
        std::error_code ec;
        if (fs::is_regular_file(target, ec) && fs::file_size(target, ec) > 0) {
            fs::copy_file(target, staged, fs::copy_options::overwrite_existing);
        }
        HttpRequest request;
        request.url = fmt::format("http://{}:{}{}", host, port, pathWithQuery);
        request.connectTimeout = std::chrono::seconds(10);
        // A transfer that stops moving (a peer gone while the network was cut) ends.
        request.stallTimeout = kPeerStallLimit;
        if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
        const ResumableDownload result = co_await downloadResumable(http_, request, staged);
        // 200 is a whole body and 206 the rest after a range. With any other status the staged
        // copy is dropped and the target stays as it was.
        if (result.status != 200 && result.status != 206) {
            fs::remove(staged, ec);
            co_return false;
        }
        flushToDisk(staged);
        // Both names are in one folder, so the rename replaces the target in one step and a reader
        // finds either the old file or the new one.
        fs::rename(staged, target);
        co_return true;
    } catch (const std::exception& e) {
        std::error_code ec;
        // The error_code form keeps a failed cleanup from throwing out of this handler.
        fs::remove(staged, ec);
        consoleLine(fmt::format("[--] File download failed ({}): {}", pathWithQuery, e.what()));
        co_return false;
    }
}

}  // namespace zephra
