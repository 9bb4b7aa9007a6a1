// What the index holds of one draft or package file: its title and status (as its record gives
// them), its tags, and its text split into the plain text, the transcript and the AI summary
// sections, plus the comments on it where the users service keeps some.
#pragma once

#include <string>
#include <string_view>

namespace zephra::search {

struct DocumentFields {
    std::string status;
    std::string title;
    std::string text;
    std::string tags;
    std::string transcript;
    std::string summary;
    std::string comments;
};

// The fields of a file's text (valid UTF-8). "## Transcript" and "## AI Summary" sections go to
// their own fields, the "## Tags" section joins the tags line; every other line is text except the
// title and the date, status and tags lines above the first section.
DocumentFields documentFields(std::string_view filename, std::string_view text);

}  // namespace zephra::search
