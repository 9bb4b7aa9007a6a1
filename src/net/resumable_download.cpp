/*
 * Downloads in a loop of at most two rounds, each measuring the file on disk, sending the request
 * and letting two sink callbacks do the writing. The head callback decides between appending,
 * starting over and discarding the body, and opens the file only once the status is accepted. The
 * callbacks share the round's offset, result and file handle by reference, so these must outlive
 * the awaited transfer.
 */
#include "net/resumable_download.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace zephra {

namespace {

// Closes the file when an exception unwinds; the result of fclose is lost here, so the normal path
// closes by hand.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Reads errno, so call it straight after the failing call, before anything else can overwrite it.
[[noreturn]] void fileFailure(const char* what, const std::filesystem::path& path) {
    throw std::runtime_error(
        fmt::format("{}, path = '{}' ({})", what, path.string(), std::strerror(errno)));
}

}  // namespace

boost::asio::awaitable<ResumableDownload> downloadResumable(HttpClient& client, HttpRequest request,
                                                            std::filesystem::path file,
                                                            DownloadProgress progress) {
    for (int attempt = 0;; ++attempt) {
        std::error_code ec;
        std::uint64_t offset = 0;
        if (std::filesystem::is_regular_file(file, ec)) offset = std::filesystem::file_size(file);

        // A copy for each round: the original keeps no Range header, so a second round can start
        // clean.
        HttpRequest hop = request;
        if (offset > 0) hop.headers.emplace_back("Range", fmt::format("bytes={}-", offset));

        ResumableDownload result;
        result.resumedFrom = offset;
        FilePtr out;
        BodySink sink;
        sink.onHead = [&](const HttpResponse& head) {
            result.status = head.status;
            if (head.status != 200 && head.status != 206) return false;
            const bool append = head.status == 206 && offset > 0;
            if (!append) offset = 0;  // the server ignored the range: start over
            result.resumedFrom = offset;
            result.received = offset;
            // For a 206 the length covers only the rest: 300 bytes on disk and a length of 700
            // give a total of 1000. A length of zero leaves the total unknown.
            if (head.contentLength && *head.contentLength >= 1) {
                result.total = *head.contentLength + (head.status == 206 ? offset : 0);
            }
            out.reset(std::fopen(file.c_str(), append ? "ab" : "wb"));
            if (!out) fileFailure("Cannot open file for writing", file);
            return true;
        };
        sink.onData = [&](std::string_view piece) {
            if (std::fwrite(piece.data(), 1, piece.size(), out.get()) != piece.size()) {
                fileFailure("Cannot write file", file);
            }
            result.received += piece.size();
            if (progress) progress(result.received, result.total);
        };
        HttpResponse head = co_await client.stream(hop, std::move(sink));
        result.status = head.status;
        if (out) {
            if (std::fflush(out.get()) != 0) fileFailure("Cannot write file", file);
            // Released before closing, so that the deleter does not close the file a second time
            // when fileFailure throws.
            std::FILE* f = out.release();
            if (std::fclose(f) != 0) fileFailure("Cannot close file", file);
        }
        // The attempt check allows one restart only; a 416 in the second round is returned to the
        // caller.
        if (head.status == 416 && offset > 0 && attempt == 0) {
            // Nothing left to fetch after the partial file, or it does not match the file on the
            // server any more: it cannot be continued, so fetch the whole file again.
            std::filesystem::remove(file, ec);
            continue;
        }
        co_return result;
    }
}

}  // namespace zephra
