/*
 * Wraps libsodium's random source, hashes and encoders so that callers deal only in strings. The
 * functions that draw random bytes or hash call ensureSodium first, so no separate start-up step
 * is needed for them. Binary results go into fixed buffers and leave as lower-case hexadecimal or
 * base64. Secret comparison digests each text under one key shared by the whole process, then
 * compares the digests; SecretDigest keeps one side's digest ready for repeated checks.
 */
#include "core/tokens.h"

#include <sodium.h>

#include <array>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace zephra {

void ensureSodium() {
    // The static initialiser runs once even when several threads arrive together. If it throws,
    // the static stays uninitialised and the next call tries again. sodium_init returns 1 when the
    // library was already initialised, so only a negative result is a failure.
    static const bool ready = [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
        return true;
    }();
    (void)ready;
}

std::string base64Encode(std::string_view bytes, bool urlSafe, bool noPadding) {
    int variant = urlSafe ? (noPadding ? sodium_base64_VARIANT_URLSAFE_NO_PADDING
                                       : sodium_base64_VARIANT_URLSAFE)
                          : (noPadding ? sodium_base64_VARIANT_ORIGINAL_NO_PADDING
                                       : sodium_base64_VARIANT_ORIGINAL);
    // The encoded length from libsodium includes the closing NUL, which the resize below cuts off
    // again.
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), variant);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::string generateToken() {
    ensureSodium();
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    return base64Encode(std::string_view(reinterpret_cast<char*>(raw), sizeof raw), true, true);
}

std::string randomHex(size_t bytes) {
    ensureSodium();
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    // sodium_bin2hex writes a closing NUL and needs room for it: 4 bytes give 8 digits in a buffer
    // of 9, and pop_back then drops the NUL.
    std::string out(bytes * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), raw.data(), raw.size());
    out.pop_back();
    return out;
}

std::string hmacSha256Hex(std::string_view key, std::string_view message) {
    ensureSodium();
    crypto_auth_hmacsha256_state state;
    // The init/update/final form takes a key of any length, whereas the one-shot
    // crypto_auth_hmacsha256 expects exactly 32 bytes.
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()),
                                key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size());
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_final(&state, mac);
    char hex[2 * crypto_auth_hmacsha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
    return std::string(hex, 2 * crypto_auth_hmacsha256_BYTES);
}

std::string generateUuidV4() {
    ensureSodium();
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    // The high half of byte 6 is the version: a random AB becomes 4B. The top two bits of byte 8
    // are the variant: FF becomes BF, so that group starts with 8, 9, a or b. The other 122 bits
    // stay random.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    char hex[33];
    sodium_bin2hex(hex, sizeof hex, b, sizeof b);
    std::string h(hex, 32);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20, 12);
}

std::string sha256Hex(std::string_view bytes) {
    ensureSodium();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

// Hashes in 64 KiB pieces, so memory use does not grow with the file. An empty file gives the
// SHA-256 of no bytes.
std::string sha256FileHex(const std::string& path) {
    ensureSodium();
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open file, path = '" + path + "'");
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last read usually comes up short and sets both eof and fail, yet its bytes still
        // count, so gcount decides what is hashed rather than the stream state.
        const auto n = in.gcount();
        if (n > 0) {
            crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buf.data()),
                                      static_cast<unsigned long long>(n));
        }
    }
    // Reaching the end also sets failbit, so only badbit tells a real read error. Without this
    // check the digest of a partly read file would be returned as if complete.
    if (in.bad()) throw std::runtime_error("Cannot read file, path = '" + path + "'");
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex, crypto_hash_sha256_BYTES * 2);
}

namespace {

// Texts are compared through keyed 128-bit SipHash digests (the key drawn once per process) rather
// than byte by byte: where two texts first differ says nothing about where their digests do, and
// without the key nobody can choose a text whose digest matches another's.
using Digest = std::array<unsigned char, crypto_shorthash_siphashx24_BYTES>;
// SecretDigest declares its digest_ as a plain 16-byte array in the header, which does not include
// sodium.h; this ties the two sizes together.
static_assert(sizeof(Digest) == 16);

void keyedDigest(std::string_view text, unsigned char* out) {
    ensureSodium();
    // Drawn on first use and never changed, so digests can be compared with each other within this
    // process but mean nothing in another one or after a restart.
    static const auto key = [] {
        std::array<unsigned char, crypto_shorthash_siphashx24_KEYBYTES> k{};
        randombytes_buf(k.data(), k.size());
        return k;
    }();
    crypto_shorthash_siphashx24(out, reinterpret_cast<const unsigned char*>(text.data()),
                                text.size(), key.data());
}

// Reads every byte of both digests; the lengths only decide at the end.
bool sameDigest(const unsigned char* a, const unsigned char* b, bool sameLength) {
    // A length mismatch sets a bit that the OR below can never clear, so the loop runs its full
    // course and the result is still false.
    unsigned char diff = sameLength ? 0 : 1;
    for (std::size_t i = 0; i < sizeof(Digest); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

bool constantTimeEquals(std::string_view a, std::string_view b) {
    Digest da, db;
    keyedDigest(a, da.data());
    keyedDigest(b, db.data());
    return sameDigest(da.data(), db.data(), a.size() == b.size());
}

SecretDigest::SecretDigest(std::string_view secret) : secret_(secret) {
    // Reads the member copy, which is already initialised here, so the digest and the length used
    // in matches come from the same string.
    keyedDigest(secret_, digest_);
}

// Comparable with digest_ because keyedDigest uses the same key for both. The length is checked as
// well, as in constantTimeEquals.
bool SecretDigest::matches(std::string_view presented) const {
    Digest d;
    keyedDigest(presented, d.data());
    return sameDigest(d.data(), digest_, presented.size() == secret_.size());
}

}  // namespace zephra
