// Secrets and identifiers: server and peer tokens, UUIDs, salts, hashes and constant-time
// comparison, all from libsodium.
#pragma once

#include <string>
#include <string_view>

namespace zephra {

// 32 secure random bytes as URL-safe base64 without padding (43 characters).
std::string generateToken();

// Lower-case UUID version 4.
std::string generateUuidV4();

// n secure random bytes as lower-case hexadecimal (2n characters).
std::string randomHex(size_t bytes);

// SHA-256 of the bytes as lower-case hexadecimal.
std::string sha256Hex(std::string_view bytes);

// SHA-256 of a file's content as lower-case hexadecimal, read piece by piece; throws
// std::runtime_error naming the path when the file cannot be read.
std::string sha256FileHex(const std::string& path);

// HMAC-SHA-256 of the message under the key, as lower-case hexadecimal (64 characters).
std::string hmacSha256Hex(std::string_view key, std::string_view message);

// Equality that takes the same time whatever the position of the first difference (and, beyond
// reading them, whatever the lengths): the texts are compared through keyed 128-bit digests.
bool constantTimeEquals(std::string_view a, std::string_view b);

// A secret that presented texts are checked against again and again (the server token): its
// digest is made once, so a check digests only the presented text. Same timing as
// constantTimeEquals.
class SecretDigest {
  public:
    explicit SecretDigest(std::string_view secret);
    bool matches(std::string_view presented) const;
    // The secret the digest was made of.
    const std::string& secret() const { return secret_; }

  private:
    std::string secret_;
    unsigned char digest_[16];
};

// Base64 (standard or URL-safe alphabet); padding kept unless noPadding.
std::string base64Encode(std::string_view bytes, bool urlSafe, bool noPadding);

// Makes sure libsodium is initialised; cheap after the first call.
void ensureSodium();

}  // namespace zephra
