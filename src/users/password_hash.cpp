/*
 * Turns passwords into stored text and checks them against it, for two forms of hash that can sit
 * side by side in the store. The prefix of the stored text alone decides the form, and both verify
 * and needsRehash branch on it. A caller runs verify first and, when it succeeds and needsRehash
 * says so, stores the result of hash in place of the old text.
 */
#include "users/password_hash.h"

#include <sodium.h>

#include <stdexcept>

#include "core/tokens.h"

namespace zephra::password_hash {

namespace {

bool isArgon2(std::string_view stored) {
    // substr cuts at the end of a shorter text, so an empty or short value compares unequal
    // instead of throwing.
    return stored.substr(0, 10) == "$argon2id$";
}

// A fixed hash to verify against when there is no account to check.
const std::string& dummyHash() {
    // Hashed once, on the first call, which therefore costs a hash on top of the verification.
    static const std::string value = hash("no account has this password");
    return value;
}

}  // namespace

std::string newSalt() {
    return randomHex(16);
}

std::string hash(std::string_view password) {
    ensureSodium();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, password.data(), password.size(), kOpsLimit, kMemLimit) != 0) {
        throw std::runtime_error("Password hashing failed (out of memory)");
    }
    return std::string(out);
}

std::string legacyHash(std::string_view salt, std::string_view password) {
    std::string input;
    input.reserve(salt.size() + 1 + password.size());
    // Salt "ab" and password "c" give the input "ab:c".
    input.append(salt).append(":").append(password);
    return sha256Hex(input);
}

bool verify(std::string_view stored, std::string_view salt, std::string_view password) {
    ensureSodium();
    if (isArgon2(stored)) {
        const std::string text(stored);  // libsodium wants a terminated string
        return crypto_pwhash_str_verify(text.c_str(), password.data(), password.size()) == 0;
    }
    return constantTimeEquals(legacyHash(salt, password), stored);
}

bool needsRehash(std::string_view stored) {
    if (!isArgon2(stored)) return true;
    const std::string text(stored);
    // A non-zero answer covers both other parameters and a string libsodium cannot parse.
    return crypto_pwhash_str_needs_rehash(text.c_str(), kOpsLimit, kMemLimit) != 0;
}

void burnVerification(std::string_view password) {
    ensureSodium();
    const std::string& h = dummyHash();
    [[maybe_unused]] const int ignored =
        crypto_pwhash_str_verify(h.c_str(), password.data(), password.size());
}

}  // namespace zephra::password_hash
