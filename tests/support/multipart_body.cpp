/*
 * Assembles multipart bodies by string concatenation: the two part builders produce header lines
 * that already end in CRLF, and multipartBody adds the blank line after them and the delimiters
 * around each part.
 */
#include "support/multipart_body.h"

namespace zephra::test {

FormPart formField(const std::string& name, const std::string& value) {
    return {"Content-Disposition: form-data; name=\"" + name + "\"\r\n", value};
}

FormPart formFile(const std::string& name, const std::string& filename, const std::string& bytes,
                  const std::string& contentType) {
    return {"Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
                "\"\r\nContent-Type: " + contentType + "\r\n",
            bytes};
}

std::string multipartBody(const std::string& boundary, const std::vector<FormPart>& parts) {
    std::string out;
    for (const auto& p : parts)
        out += "--" + boundary + "\r\n" + p.headers + "\r\n" + p.body + "\r\n";
    // An empty parts list leaves this closing delimiter as the whole body.
    out += "--" + boundary + "--\r\n";
    return out;
}

}  // namespace zephra::test
