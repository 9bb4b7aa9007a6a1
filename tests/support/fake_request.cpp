/*
 * Builds requests whose body is a string in memory, played back through the reader interface
 * either whole or in pieces.
 */
#include "support/fake_request.h"

#include <stdexcept>

namespace zephra::test {

boost::asio::awaitable<std::string> StringBody::readAll(std::uint64_t limit) {
    // The limit is inclusive: a body of exactly limit bytes passes.
    if (body_.size() > limit) throw http::BodyTooLarge();
    co_return body_;
}

boost::asio::awaitable<void> StringBody::readChunks(
    std::function<boost::asio::awaitable<void>(std::string_view)> sink, std::uint64_t limit) {
    if (body_.size() > limit) throw http::BodyTooLarge();
    // Small pieces exercise the callers' handling of bodies split anywhere.
    for (size_t i = 0; i < body_.size(); i += 7) {
        // Sixteen bytes arrive as 7, 7 and 2, and an empty body never calls sink. The views point
        // into body_ and are not copies.
        co_await sink(std::string_view(body_).substr(i, 7));
    }
}

FakeRequest makeRequest(const std::string& method, const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        std::string body) {
    FakeRequest fake;
    fake.body = std::make_unique<StringBody>(std::move(body));
    for (const auto& [k, v] : headers) fake.body->headers.set(k, v);
    fake.request.method = method;
    fake.request.target = target;
    if (!http::parseTarget(target, fake.request.path, fake.request.query)) {
        throw std::invalid_argument("bad target " + target);
    }
    // Points at the object fake.body owns; moving the FakeRequest leaves that object in place, so
    // the pointer stays valid.
    fake.request.body = fake.body.get();
    return fake;
}

}  // namespace zephra::test
