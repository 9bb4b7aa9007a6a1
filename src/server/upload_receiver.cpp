/*
 * Turns the callbacks of a multipart splitter into one idea string and one file on disk.
 * partHeaders sets field_, which decides where partData sends the bytes, and partEnd completes the
 * part. A file is written through fd_ while it is current_ and becomes file_ only at its end;
 * commitFile then moves it to its final place. Storage errors are kept as text in the part and
 * thrown by commitFile, so the rest of the body can still be read.
 */
#include "server/upload_receiver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "core/temp_files.h"
#include "core/text.h"
#include "server/media_paths.h"

namespace zephra {

namespace fs = std::filesystem;
using HeaderProblem = http::MultipartSplitter::HeaderProblem;

UploadReceiver::UploadReceiver(fs::path mediaRoot) : mediaRoot_(std::move(mediaRoot)) {}

UploadReceiver::~UploadReceiver() {
    // Temporary files go before the folders, since a folder still holding one would not be empty
    // and would stay behind. After a successful commitFile file_ is empty, so the stored file is
    // not touched.
    discardCurrentFile();
    std::error_code ec;
    if (file_) fs::remove(file_->temp, ec);
    // Deepest first; a folder that holds something (the stored file) stays.
    for (auto it = createdFolders_.rbegin(); it != createdFolders_.rend(); ++it) {
        if (fs::is_empty(*it, ec)) fs::remove(*it, ec);
    }
}

// Notes the missing levels before creating them, as they cannot be told from older folders
// afterwards. For /m/trip/original with only /m present, the walk finds original, then trip; they
// are recorded as trip, original, so the destructor's backward pass removes original first.
void UploadReceiver::createFolder(const fs::path& dir) {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        // The root is its own parent, so without this stop the walk might not end.
        if (p == p.parent_path()) break;
    }
    fs::create_directories(dir, ec);
    if (ec) {
        throw std::runtime_error("Creation failed, path = '" + dir.string() + "' (" + ec.message() +
                                 ")");
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) createdFolders_.push_back(*it);
}

// Writing in the target folder lets commitFile finish with a plain rename. An idea that is not
// known yet, or is empty, leads to the media folder.
fs::path UploadReceiver::tempFolder() {
    if (idea_ && !idea_->empty()) {
        if (auto target = confineMediaPath(mediaRoot_, *idea_ + "/original")) {
            try {
                createFolder(*target);
                return *target;
            } catch (const std::exception&) {
                // Fall back to the media folder; the final move reports any lasting problem.
            }
        }
    }
    createFolder(mediaRoot_);
    return mediaRoot_;
}

void UploadReceiver::partHeaders(const http::PartHeaders& headers, HeaderProblem problem) {
    partProblem_ = problem;
    // Parts with bad headers or another name stay Other: their bytes are dropped, but partEnd
    // still counts them.
    field_ = Field::Other;
    if (problem != HeaderProblem::None) return;
    auto cd = headers.find("content-disposition");
    if (cd == headers.end()) return;
    auto name = http::dispositionParam(cd->second, "name");
    if (name == "idea") {
        field_ = Field::Idea;
        ideaBytes_.clear();
        ideaOverflow_ = false;
    } else if (name == "file") {
        field_ = Field::File;
        current_ = FilePart{};
        current_->disposition = cd->second;
        // When no file can be created, current_ stays set with its writeError and fd_ stays at -1.
        // The bytes are then only counted, and the reason comes out in commitFile.
        try {
            TemporaryFile temp = createTemporaryFile(tempFolder(), "upload");
            if (temp.fd < 0) {
                current_->writeError = std::string("Cannot create file, path = '") +
                                       temp.path.string() + "' (" + std::strerror(errno) + ")";
                return;
            }
            fd_ = temp.fd;
            ::fchmod(fd_, 0644);
            current_->temp = std::move(temp.path);
        } catch (const std::exception& e) {
            current_->writeError = e.what();
        }
    }
}

void UploadReceiver::partData(std::string_view bytes) {
    if (field_ == Field::Idea) {
        if (ideaOverflow_) return;
        // Exactly 65536 bytes still fit. With 65000 held, a chunk of 600 would make 65600, so the
        // text is dropped and the rest of the part ignored.
        if (ideaBytes_.size() + bytes.size() > kMaxIdeaBytes) {
            ideaOverflow_ = true;
            ideaBytes_.clear();
            return;
        }
        ideaBytes_.append(bytes);
    } else if (field_ == Field::File && current_) {
        // Counted even when nothing can be written, so a failed write is not mistaken for an empty
        // file.
        current_->size += bytes.size();
        if (fd_ < 0) return;
        const char* p = bytes.data();
        size_t left = bytes.size();
        // write may take fewer bytes than asked, or be interrupted before taking any, hence the
        // loop and the retry on EINTR.
        while (left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                current_->writeError = std::string(std::strerror(errno)) + ", path = '" +
                                       current_->temp.string() + "'";
                closeCurrent();
                return;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
}

void UploadReceiver::partEnd() {
    ++partCount_;
    // The first problem is kept; later parts do not replace it.
    if (partProblem_ != HeaderProblem::None && headerProblem_ == HeaderProblem::None) {
        headerProblem_ = partProblem_;
    }
    if (field_ == Field::Idea) {
        if (ideaOverflow_) {
            // The empty string together with the flag lets the upload handler tell an overlong
            // idea from a missing one.
            idea_ = std::string();
            ideaTooLong_ = true;
        } else if (!isValidUtf8(ideaBytes_)) {
            ideaInvalidUtf8_ = true;
        } else {
            idea_ = std::string(trimText(ideaBytes_));
            ideaTooLong_ = false;
        }
        ideaBytes_.clear();
    } else if (field_ == Field::File && current_) {
        // close can report a write error that came late; an earlier reason takes precedence.
        if (fd_ >= 0 && ::close(fd_) != 0 && current_->writeError.empty()) {
            current_->writeError =
                std::string(std::strerror(errno)) + ", path = '" + current_->temp.string() + "'";
        }
        fd_ = -1;
        std::error_code ec;
        if (file_) fs::remove(file_->temp, ec);  // the last file part wins
        file_ = std::move(current_);
        // A moved-from optional still counts as set, so it is cleared to keep discardCurrentFile
        // away from it.
        current_.reset();
    }
    field_ = Field::Other;
}

// Leaves file_ and partCount_ alone, so an earlier complete file part stays selected.
void UploadReceiver::partAbandoned() {
    discardCurrentFile();
    field_ = Field::Other;
}

void UploadReceiver::closeCurrent() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void UploadReceiver::discardCurrentFile() {
    closeCurrent();
    if (current_ && !current_->temp.empty()) {
        std::error_code ec;
        fs::remove(current_->temp, ec);
    }
    current_.reset();
}

void UploadReceiver::commitFile(const fs::path& target) {
    if (!file_) throw std::logic_error("No file part to store");
    if (!file_->writeError.empty()) throw std::runtime_error(file_->writeError);
    // rename replaces an existing target without asking, so the caller has to pick a free name
    // first.
    if (::rename(file_->temp.c_str(), target.c_str()) != 0) {
        if (errno != EXDEV) {
            throw std::runtime_error(std::string(std::strerror(errno)) + ", path = '" +
                                     target.string() + "'");
        }
        // The idea folder lies on another file system: copy, then drop the temporary file.
        std::error_code ec;
        fs::copy_file(file_->temp, target, fs::copy_options::none, ec);
        if (ec) {
            fs::remove(target, ec);
            throw std::runtime_error(ec.message() + ", path = '" + target.string() + "'");
        }
        fs::remove(file_->temp, ec);
    }
    // Nothing is left for the destructor to delete. After a throw file_ stays set, and the
    // destructor removes the temporary file.
    file_.reset();
}

}  // namespace zephra
