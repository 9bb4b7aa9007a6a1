/*
 * Turns an uploaded export of notes into drafts. The request body is streamed through a multipart
 * splitter into a receiver, which keeps the format field in memory and the file part on disk, so a
 * large upload is never held whole in memory. Once the parts are checked, a shared run object
 * unpacks the file, writes drafts in batches on worker threads and collects the outcomes for the
 * answer. Between batches the loop announces the new drafts. Each step is awaited before the next
 * starts, which is why the run's state needs no lock.
 */
#include "server/import_notes_routes.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <cerrno>
#include <cstring>

#include "core/fs.h"
#include "core/log.h"
#include "core/offload.h"
#include "core/temp_files.h"
#include "core/text.h"
#include "http/multipart.h"
#include "ideas/draft_template.h"
#include "importers/note_import.h"
#include "server/zephra_server.h"

namespace zephra::import_notes_routes {

namespace fs = std::filesystem;
namespace json = boost::json;
using HeaderProblem = http::MultipartSplitter::HeaderProblem;

namespace {

// Keeps the "format" field and streams the "file" part to a temporary file in folder.
class ImportReceiver : public http::MultipartSplitter::Sink {
  public:
    // The folder is where the temporary file is made once a file part arrives; nothing is created
    // before that.
    explicit ImportReceiver(fs::path folder) : folder_(std::move(folder)) {}
    // The receiver owns the temporary file and removes it on every way out, whether the import
    // succeeded or was refused. It must therefore outlive whatever reads file().
    ~ImportReceiver() override {
        closeFile();
        std::error_code ec;
        if (!temp_.empty()) fs::remove(temp_, ec);
    }
    // A copy would close the same descriptor and remove the same file a second time.
    ImportReceiver(const ImportReceiver&) = delete;
    ImportReceiver& operator=(const ImportReceiver&) = delete;

    void partHeaders(const http::PartHeaders& headers, HeaderProblem problem) override {
        ++parts_;
        // The part's data is ignored, but the problem is kept, so checkParts refuses the whole
        // upload even when its other parts are good.
        if (problem != HeaderProblem::None) {
            problem_ = problem;
            field_ = Field::Other;
            return;
        }
        const auto it = headers.find("content-disposition");
        const std::string disposition = it == headers.end() ? "" : it->second;
        // "filename" first: dispositionParam("name") also matches the tail of filename="...".
        const auto filename = http::dispositionParam(disposition, "filename");
        // The leading space keeps this from matching inside "filename", as in: form-data;
        // name="file"; filename="a.zip". The plain "name" below is the fallback for a header
        // without that space.
        const auto name = http::dispositionParam(disposition, " name");
        const std::string fieldName =
            name ? *name : http::dispositionParam(disposition, "name").value_or("");
        if (fieldName == "format" && !filename) {
            field_ = Field::Format;
            // A new format part starts from nothing, so the last complete one counts.
            formatBytes_.clear();
        } else if (fieldName == "file" || (filename && fieldName != "format")) {
            // A part with a file name is taken as the upload whatever its field name, except
            // "format", which is then ignored. A second file part replaces the first: the old file
            // is removed and size, completeness and error start afresh.
            field_ = Field::File;
            closeFile();
            std::error_code ec;
            if (!temp_.empty()) fs::remove(temp_, ec);
            TemporaryFile t = createTemporaryFile(folder_, "import-upload");
            fd_ = t.fd;
            temp_ = t.path;
            size_ = 0;
            complete_ = false;
            writeError_ = fd_ < 0 ? std::strerror(errno) : "";
            fileName_ = filename.value_or("");
        } else {
            field_ = Field::Other;
        }
    }

    void partData(std::string_view bytes) override {
        if (field_ == Field::Format) {
            // Caps what a client can make the server hold. The size is tested before appending at
            // most 64 bytes, so the buffer stays below 128 bytes.
            if (formatBytes_.size() < 64) formatBytes_.append(bytes.substr(0, 64));
        } else if (field_ == Field::File && fd_ >= 0) {
            // Counts bytes received, not written; after a failed write complete_ stays false, so
            // the count is not relied on.
            size_ += bytes.size();
            while (!bytes.empty()) {
                // write() may take fewer bytes than offered, so the loop goes on with the rest; an
                // interrupted call is simply repeated.
                const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
                if (n < 0) {
                    if (errno == EINTR) continue;
                    writeError_ = std::strerror(errno);
                    // With the descriptor gone, later data of this part is dropped, while the
                    // stored error makes checkParts answer 500.
                    closeFile();
                    return;
                }
                bytes.remove_prefix(static_cast<size_t>(n));
            }
        }
    }

    void partEnd() override {
        // The format is set here and not while data arrives, so an abandoned format part leaves it
        // unset.
        if (field_ == Field::Format) format_ = std::string(trimText(formatBytes_));
        if (field_ == Field::File) {
            closeFile();
            // A file part is complete only if it reached its end and creating and writing the file
            // both succeeded.
            complete_ = writeError_.empty();
        }
        field_ = Field::Other;
    }

    void partAbandoned() override {
        // The partial file stays on disk until the destructor or a later file part removes it, but
        // hasFile() no longer offers it.
        if (field_ == Field::File) {
            closeFile();
            complete_ = false;
        }
        field_ = Field::Other;
    }

    size_t parts() const { return parts_; }
    HeaderProblem problem() const { return problem_; }
    const std::optional<std::string>& format() const { return format_; }
    // An empty file counts as no file.
    bool hasFile() const { return complete_ && size_ > 0; }
    const std::string& writeError() const { return writeError_; }
    const fs::path& file() const { return temp_; }
    const std::string& fileName() const { return fileName_; }

  private:
    enum class Field { Other, Format, File };

    // Can be called repeatedly: the descriptor is reset to -1, so it is not closed twice.
    void closeFile() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    fs::path folder_;
    size_t parts_ = 0;
    HeaderProblem problem_ = HeaderProblem::None;
    Field field_ = Field::Other;
    std::string formatBytes_;
    std::optional<std::string> format_;
    int fd_ = -1;
    fs::path temp_;
    std::uint64_t size_ = 0;
    bool complete_ = false;
    std::string writeError_;
    std::string fileName_;
};

// A fresh scratch folder for unpacking; removed with everything in it when it goes.
class WorkFolder {
  public:
    explicit WorkFolder(const fs::path& parent) {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable string;
        // afterwards it holds the real folder name.
        std::string pattern = (parent / ".import-work.tmp-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error(std::string("Cannot make a scratch folder (") +
                                     std::strerror(errno) + ")");
        path_ = pattern;
    }
    ~WorkFolder() {
        std::error_code ec;
        // Uses the error code form because a destructor must not throw; a folder already emptied
        // and removed by cleanup() is no error.
        fs::remove_all(path_, ec);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// One import between the reading of the upload and the answer; shared with the workers, which
// only touch its files and its own members, one step at a time.
class ImportRun {
  public:
    // Runs on the loop, so the store's folders, the template and the date are read once, before
    // any worker starts. Members are initialised in the order they are declared: draftsDir_ must
    // stay ahead of writer_, which is built from it.
    ImportRun(ZephraServer& server, fs::path upload, std::string uploadName,
              importers::NoteFormat format)
        : upload_(std::move(upload)),
          uploadName_(std::move(uploadName)),
          format_(format),
          draftsDir_(server.ideas().draftsDir()),
          writer_(draftsDir_, server.ideas().currentMediaDir(), server.ideas().templateText(),
                  ideas::todayLocalDate()),
          work_(server.appDir()) {}

    // On a worker: unpacks and reads the notes; "" or why the upload cannot be read.
    std::string read() {
        // Turns an exception into text, which runImport puts into its 400 answer.
        try {
            notes_ = importers::readUpload(upload_, uploadName_, format_, work_.path());
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    bool more() const { return next_ < notes_.read.notes.size(); }

    // On a worker: writes the next batch of drafts; returns their paths.
    std::vector<fs::path> writeBatch() {
        std::vector<fs::path> created;
        const auto& notes = notes_.read.notes;
        // With 250 notes and batches of 100, the calls cover notes 0 to 99, 100 to 199 and 200 to
        // 249, after which more() is false.
        const std::size_t to = std::min(notes.size(), next_ + kBatchSize);
        for (; next_ < to; ++next_) {
            const auto& note = notes[next_];
            try {
                const std::string name = writer_.write(note, problems_);
                outcomes_.push_back({note.source, name, ""});
                created.push_back(draftsDir_ / name);
            } catch (const std::exception& e) {
                // One failing note does not stop the import: its reason is recorded, and next_
                // moves on all the same, so the batches come to an end.
                outcomes_.push_back({note.source, "", e.what()});
            }
        }
        try {
            writer_.flush();
        } catch (const std::exception& e) {
            // A failed flush is only logged; the drafts of the batch are still returned, announced
            // and counted as imported.
            errorLine(std::string("[--] Import: flushing the drafts failed: ") + e.what());
        }
        return created;
    }

    // On a worker: removes the unpacked upload.
    bool cleanup() {
        std::error_code ec;
        fs::remove_all(work_.path(), ec);
        // Frees the notes' memory but keeps the skipped list and the format, which answer() still
        // needs. Call it after the last batch, since more() is false from here on.
        notes_.read.notes.clear();
        return true;
    }

    http::Response answer() const {
        json::array files;
        std::int64_t imported = 0, skipped = 0;
        // An outcome without a draft name counts as skipped, so the two counts add up to the
        // length of "files". Problems noted while writing are listed too, so that can be more than
        // the number of notes.
        auto add = [&](const importers::Outcome& o) {
            json::object entry;
            entry["source"] = o.source;
            if (o.draft.empty()) {
                entry["reason"] = o.reason;
                ++skipped;
            } else {
                entry["draft"] = o.draft;
                ++imported;
            }
            files.push_back(std::move(entry));
        };
        for (const auto& o : outcomes_) add(o);
        for (const auto& o : notes_.read.skipped) add(o);
        for (const auto& o : problems_) add(o);
        moduleLog("import", fmt::format("Imported {} notes ({}), {} skipped", imported,
                                        importers::formatText(notes_.format), skipped));
        json::object a;
        a["status"] = "imported";
        // The format reported with the read notes, not the one requested, which may have been
        // "auto".
        a["format"] = importers::formatText(notes_.format);
        a["imported"] = imported;
        a["skipped"] = skipped;
        a["files"] = std::move(files);
        return http::jsonResponse(a);
    }

  private:
    fs::path upload_;
    std::string uploadName_;
    importers::NoteFormat format_;
    fs::path draftsDir_;
    importers::DraftWriter writer_;
    WorkFolder work_;
    importers::UploadNotes notes_;
    std::size_t next_ = 0;
    std::vector<importers::Outcome> outcomes_;
    std::vector<importers::Outcome> problems_;
};

// Refuses what the headers alone can rule out, before the body is read. The boundary is set
// whenever no refusal is returned.
std::optional<http::Response> checkRequest(http::Request& request,
                                           std::optional<std::string>& boundary) {
    const std::string contentType(request.header("Content-Type"));
    if (contentType.find("multipart/form-data") == std::string::npos)
        return http::errorResponse(400, "Expected multipart/form-data");
    boundary = http::multipartBoundary(contentType);
    if (!boundary) return http::errorResponse(400, "Missing or invalid boundary in Content-Type");
    // A request that declares no length passes here; the limit given to readChunks in receiveBody
    // then stops it while streaming.
    if (auto length = request.body->contentLength(); length && *length > kImportLimit) {
        return http::errorResponse(413, fmt::format("Upload too large: {} exceeds limit of {}",
                                                    humanSize(*length), humanSize(kImportLimit)));
    }
    return std::nullopt;
}

// Streams the body into the splitter; an answer when it cannot be read.
boost::asio::awaitable<std::optional<http::Response>> receiveBody(
    http::Request& request, http::MultipartSplitter& splitter) {
    std::optional<http::Response> failed;
    try {
        co_await request.body->readChunks(
            [&](std::string_view chunk) -> boost::asio::awaitable<void> {
                splitter.feed(chunk);
                co_return;
            },
            kImportLimit);
        // Tells the splitter that the body has ended; reached only when every chunk was read.
        splitter.finish();
    } catch (const http::BodyTooLarge&) {
        failed = http::errorResponse(
            413, fmt::format("Upload exceeds maximum size of {}", humanSize(kImportLimit)));
    } catch (const http::MalformedBody& e) {
        failed = http::errorResponse(e.status(), "Failed to read request body: " + e.reason());
    }
    co_return failed;
}

// The order decides which error the client sees. On success, format holds a value.
std::optional<http::Response> checkParts(const ImportReceiver& receiver,
                                         std::optional<importers::NoteFormat>& format) {
    if (receiver.problem() == HeaderProblem::InvalidUtf8)
        return http::errorResponse(400, "Multipart part headers are not valid UTF-8");
    if (receiver.problem() == HeaderProblem::TooLarge)
        return http::errorResponse(400, "Multipart part headers too large");
    if (receiver.parts() == 0) return http::errorResponse(400, "No multipart parts found");
    format = importers::formatFromText(receiver.format().value_or("auto"));
    if (!format)
        return http::errorResponse(
            400, "Unknown format: " + *receiver.format() + " (auto, markdown, enex, keep or text)");
    // Must come before the hasFile() test: a failed write also leaves the file incomplete, and
    // would otherwise be reported as a missing field with 400 instead of a storage error with 500.
    if (!receiver.writeError().empty())
        return http::errorResponse(500, "Cannot store the upload: " + receiver.writeError());
    if (!receiver.hasFile()) return http::errorResponse(400, "Missing required field: file");
    return std::nullopt;
}

}  // namespace

// Lets the handlers waiting on the loop run before going on.
static boost::asio::awaitable<void> yieldToLoop() {
    auto executor = co_await boost::asio::this_coro::executor;
    // post() queues the continuation instead of running it at once, so handlers already queued get
    // their turn first.
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
}

// Reads the upload and writes its notes batch by batch, each batch on the blocking pool.
static boost::asio::awaitable<http::Response> runImport(ZephraServer& server,
                                                        std::shared_ptr<ImportRun> run) {
    // Each task holds its own reference to the run, so the run lives as long as a worker may use
    // it.
    auto read = [run] { return run->read(); };
    const std::string unreadable = co_await offload(std::move(read));
    if (!unreadable.empty())
        co_return http::errorResponse(400, "Cannot read the upload: " + unreadable);
    while (run->more()) {
        auto batch = [run] { return run->writeBatch(); };
        const std::vector<fs::path> created = co_await offload(std::move(batch));
        // Back on the loop: the history and sync hear of every new draft, a few at a time, with
        // the loop free for other requests in between.
        for (std::size_t i = 0; i < created.size(); ++i) {
            server.ideas().noteDraftChange("create", created[i]);
            // With a slice of 1 this yields after every draft; with 10 it would yield after the
            // tenth, the twentieth and so on.
            if (i % kAnnounceSlice == kAnnounceSlice - 1) co_await yieldToLoop();
        }
    }
    auto cleanup = [run] { return run->cleanup(); };
    // Deleting a large unpacked export takes time, so it happens on a worker rather than in the
    // run's destructor on the loop.
    co_await offload(std::move(cleanup));
    co_return run->answer();
}

boost::asio::awaitable<http::Response> importNotes(RouteContext ctx) {
    ZephraServer& server = ctx.server;
    std::optional<std::string> boundary;
    if (auto refusal = checkRequest(ctx.request, boundary)) co_return std::move(*refusal);
    // Declared before the splitter that feeds it, so it is destroyed after it. It also stays alive
    // in this coroutine until runImport is done, which keeps the uploaded file on disk while the
    // worker reads it.
    ImportReceiver receiver(server.appDir());
    http::MultipartSplitter splitter(*boundary, receiver);
    auto failed = co_await receiveBody(ctx.request, splitter);
    if (failed) co_return std::move(*failed);
    std::optional<importers::NoteFormat> format;
    if (auto refusal = checkParts(receiver, format)) co_return std::move(*refusal);
    // The run gets the path but not the ownership of the file.
    auto run = std::make_shared<ImportRun>(server, receiver.file(), receiver.fileName(), *format);
    co_return co_await runImport(server, std::move(run));
}

}  // namespace zephra::import_notes_routes
