// Importing notes from other tools' exports as drafts. readUpload unpacks an uploaded file (a zip,
// or one ENEX, JSON, Markdown or text file), finds out what kind of export it is and reads its
// notes; DraftWriter turns each note into a draft from the template, never replacing an existing
// one, and copies its attachments into the idea's media folder. Neither touches anything but
// files, so both run off the server loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "importers/imported_note.h"
#include "importers/note_readers.h"

namespace zephra::importers {

// Limits on what an upload may unpack to, against archives that grow without end.
struct UnpackLimits {
    std::uint64_t maxBytes = 8ull << 30;
    std::uint64_t maxMembers = 200000;
};

struct UploadNotes {
    NoteFormat format = NoteFormat::automatic;  // the format found (never automatic)
    ReadNotes read;
};

// Reads the notes of upload (its name as sent is uploadName). A zip is unpacked into work (an
// empty folder the caller removes afterwards); members whose names lead out of the archive's
// folder, links and other non-files are reported as skipped. With NoteFormat::automatic the
// content decides: ENEX XML, Keep JSON, else Markdown, else plain text. Throws
// std::runtime_error when the upload cannot be read at all (a damaged archive).
UploadNotes readUpload(const fs::path& upload, std::string_view uploadName, NoteFormat format,
                       const fs::path& work, const UnpackLimits& limits = {});

// The draft text of a note: the template filled with title, tags and date (today when the note
// has none); the tags line is set when the template has no place for tags; the body follows as
// a "## Notes" section. Body lines the draft reader would take for header lines ("# ",
// "**Date:**", "**Status:**", "**Tags:**": the last of each counts) get one leading space, which
// Markdown ignores, so a note's own headings never replace its title.
std::string draftText(const ImportedNote& note, std::string_view templ, std::string_view today);

class DraftWriter {
  public:
    DraftWriter(fs::path draftsDir, fs::path mediaDir, std::string templ, std::string today);

    // Writes the note as a new draft (the title's name, numbered when taken; never replacing a
    // file) and copies its attachments to <media>/<idea>/original/ (numbered when taken). Returns
    // the draft's file name; throws std::runtime_error when the draft cannot be written. An
    // attachment that cannot be copied is added to problems.
    std::string write(const ImportedNote& note, std::vector<Outcome>& problems);
    // Makes the drafts written so far durable.
    void flush();

  private:
    fs::path draftsDir_;
    fs::path mediaDir_;
    std::string templ_;
    std::string today_;
    std::map<std::string, int> nextNumber_;  // per name: the number to try next
};

}  // namespace zephra::importers
