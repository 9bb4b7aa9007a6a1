// Password hashes of the users store. New and changed passwords get Argon2id (libsodium's
// crypto_pwhash_str form, which carries its own salt and parameters); rows still holding the older
// form, SHA-256 of salt + ":" + password in hex, verify too and are marked for re-hashing.
#pragma once

#include <string>
#include <string_view>

namespace zephra::password_hash {

// Argon2id cost: 2 passes over 19 MiB.
inline constexpr unsigned long long kOpsLimit = 2;
inline constexpr size_t kMemLimit = 19u * 1024u * 1024u;

// 16 secure random bytes as 32 lower-case hex digits; a new one goes with every password set.
std::string newSalt();

// The Argon2id string of the password.
std::string hash(std::string_view password);

// The older salted form: SHA-256 of salt + ":" + password as 64 lower-case hex digits.
std::string legacyHash(std::string_view salt, std::string_view password);

// True when the password matches the stored hash, in either form.
bool verify(std::string_view stored, std::string_view salt, std::string_view password);

// True when the stored hash is in the older form or was made with other Argon2id parameters.
bool needsRehash(std::string_view stored);

// Spends the time of one verification, so that an unknown account answers as slowly as a known one.
void burnVerification(std::string_view password);

}  // namespace zephra::password_hash
