// Builds multipart/form-data bodies for upload tests: text fields, file parts and parts with
// hand-written headers.
#pragma once

#include <string>
#include <vector>

namespace zephra::test {

struct FormPart {
    std::string headers;  // header lines, each ending in "\r\n"
    std::string body;
};

FormPart formField(const std::string& name, const std::string& value);
FormPart formFile(const std::string& name, const std::string& filename, const std::string& bytes,
                  const std::string& contentType = "application/octet-stream");

// "--boundary\r\n{headers}\r\n{body}\r\n" per part, then "--boundary--\r\n".
std::string multipartBody(const std::string& boundary, const std::vector<FormPart>& parts);

}  // namespace zephra::test
