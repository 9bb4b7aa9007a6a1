// The receiving side of a media upload: takes the parts of a multipart body as they arrive, keeps
// the idea field in memory and writes each file part straight to a temporary file (in the idea's
// folder when the idea came first, else in the media folder), so memory stays small whatever the
// file size. What is left when the request ends - temporary files, folders created for nothing -
// is removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "http/multipart.h"

namespace zephra {

class UploadReceiver : public http::MultipartSplitter::Sink {
  public:
    // Longest idea field kept; an idea that long cannot name a folder anyway.
    static constexpr size_t kMaxIdeaBytes = 64 * 1024;

    struct FilePart {
        std::filesystem::path temp;
        std::uint64_t size = 0;
        std::string disposition;  // the part's Content-Disposition
        std::string writeError;   // why its bytes could not be stored, when they could not
    };

    explicit UploadReceiver(std::filesystem::path mediaRoot);
    ~UploadReceiver() override;
    UploadReceiver(const UploadReceiver&) = delete;
    UploadReceiver& operator=(const UploadReceiver&) = delete;

    void partHeaders(const http::PartHeaders& headers,
                     http::MultipartSplitter::HeaderProblem problem) override;
    void partData(std::string_view bytes) override;
    void partEnd() override;
    void partAbandoned() override;

    size_t partCount() const { return partCount_; }
    http::MultipartSplitter::HeaderProblem headerProblem() const { return headerProblem_; }
    bool ideaInvalidUtf8() const { return ideaInvalidUtf8_; }
    // The last idea field, decoded and trimmed.
    const std::optional<std::string>& idea() const { return idea_; }
    bool ideaTooLong() const { return ideaTooLong_; }
    // The last complete file part.
    const std::optional<FilePart>& file() const { return file_; }

    // Creates dir and its missing parents; folders created here are removed again at the end
    // unless they hold something.
    void createFolder(const std::filesystem::path& dir);
    // Moves the selected file to target; throws std::runtime_error with the reason.
    void commitFile(const std::filesystem::path& target);

  private:
    enum class Field { Other, Idea, File };

    std::filesystem::path tempFolder();
    void closeCurrent();
    void discardCurrentFile();

    std::filesystem::path mediaRoot_;
    std::vector<std::filesystem::path> createdFolders_;
    size_t partCount_ = 0;
    http::MultipartSplitter::HeaderProblem headerProblem_ =
        http::MultipartSplitter::HeaderProblem::None;
    http::MultipartSplitter::HeaderProblem partProblem_ =
        http::MultipartSplitter::HeaderProblem::None;
    Field field_ = Field::Other;

    std::string ideaBytes_;
    bool ideaOverflow_ = false;
    std::optional<std::string> idea_;
    bool ideaTooLong_ = false;
    bool ideaInvalidUtf8_ = false;

    int fd_ = -1;
    std::optional<FilePart> current_;
    std::optional<FilePart> file_;
};

}  // namespace zephra
