/*
 * Signs media paths with an expiry and checks such signatures later, keeping no record of the
 * links handed out. Both queryFor and valid go through _signature, so a link holds as long as both
 * build the same text from path and expiry. The key comes from _key, which loads or makes it at
 * first use and then keeps it in memory; links signed with another key fail.
 */
#include "server/media_links.h"

#include <fmt/format.h>
#include <charconv>
#include <system_error>

#include "core/fs.h"
#include "core/log.h"
#include "core/text.h"
#include "core/tokens.h"

namespace zephra {

namespace {

// 32 random bytes as 64 hexadecimal characters.
bool wellFormedKey(std::string_view key) {
    if (key.size() != 64) return false;
    for (char c : key) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

MediaLinks::MediaLinks(std::filesystem::path keyFile, NowFunction now)
    : keyFile_(std::move(keyFile)),
      now_(now ? std::move(now) : NowFunction([] { return Clock::now(); })) {}

const std::string& MediaLinks::_key() {
    if (key_) return *key_;
    std::error_code ec;
    if (std::filesystem::is_regular_file(keyFile_, ec)) {
        try {
            std::string stored(trimText(readFile(keyFile_)));
            if (wellFormedKey(stored)) return key_.emplace(std::move(stored));
        } catch (const std::exception&) {
            // unreadable: a new key replaces it below
        }
    }
    // Reached when the file is missing, unreadable or does not hold 64 lowercase hexadecimal
    // digits after trimming.
    std::string fresh = randomHex(32);
    try {
        writeFileAtomic(keyFile_, fresh + "\n", 0600);
    } catch (const std::exception& e) {
        consoleLine(
            fmt::format("[--] Media links: key not saved, links last for this run ({})", e.what()));
    }
    return key_.emplace(std::move(fresh));
}

std::string MediaLinks::_signature(std::string_view relative, long long expires) {
    return hmacSha256Hex(_key(), fmt::format("media\n{}\n{}", relative, expires));
}

std::string MediaLinks::queryFor(std::string_view relative) {
    const long long expires =
        std::chrono::duration_cast<std::chrono::seconds>((now_() + kLifetime).time_since_epoch())
            .count();
    return fmt::format("expires={}&signature={}", expires, _signature(relative, expires));
}

bool MediaLinks::valid(std::string_view relative, std::string_view expires,
                       std::string_view signature) {
    long long when = 0;
    const auto [end, ec] = std::from_chars(expires.data(), expires.data() + expires.size(), when);
    // The whole text must be one number: "170x" stops at the x and is refused, as are empty text
    // and a value too large for long long.
    if (ec != std::errc() || end != expires.data() + expires.size() || expires.empty()) {
        return false;
    }
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
    // The expiry second still counts: with an expiry of 5000 a link holds at 5000 and fails at
    // 5001.
    if (now > when) return false;
    return constantTimeEquals(signature, _signature(relative, when));
}

}  // namespace zephra
