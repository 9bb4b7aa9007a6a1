/*
 * Hashes bytes through three nettle functions looked up at run time instead of being linked in.
 * The first Sha256Stream built loads the library, and later ones share the same function table.
 * Updates feed the context, and the digest is read out once at the end.
 */
#include "backup/sha256_stream.h"

#include <dlfcn.h>

#include <stdexcept>

namespace zephra::backup {

namespace {

// nettle 3's ABI name, the one Debian's libarchive13 is linked with.
constexpr const char* kNettleSoname = "libnettle.so.8";

// decltype takes the signatures from nettle's header, so calls through the pointers are
// type-checked like direct ones.
struct Nettle {
    decltype(&::nettle_sha256_init) init = nullptr;
    decltype(&::nettle_sha256_update) update = nullptr;
    decltype(&::nettle_sha256_digest) digest = nullptr;
};

Nettle load() {
    // The handle is not closed on success, because the function pointers must stay valid until the
    // process ends.
    void* handle = ::dlopen(kNettleSoname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        throw std::runtime_error(std::string("nettle could not be loaded: ") +
                                 (why ? why : kNettleSoname));
    }
    Nettle n;
    n.init = reinterpret_cast<decltype(n.init)>(::dlsym(handle, "nettle_sha256_init"));
    n.update = reinterpret_cast<decltype(n.update)>(::dlsym(handle, "nettle_sha256_update"));
    n.digest = reinterpret_cast<decltype(n.digest)>(::dlsym(handle, "nettle_sha256_digest"));
    if (!n.init || !n.update || !n.digest) throw std::runtime_error("nettle lacks SHA-256");
    return n;
}

// The static is initialised once, even with several threads. If load throws, it stays unset and
// the next call tries again.
const Nettle& nettle() {
    static const Nettle n = load();
    return n;
}

}  // namespace

Sha256Stream::Sha256Stream() {
    nettle().init(&ctx_);
}

void Sha256Stream::update(const void* data, std::size_t size) {
    // nettle expects the length before the data, the reverse of this method's own order.
    nettle().update(&ctx_, size, static_cast<const uint8_t*>(data));
}

std::string Sha256Stream::hexDigest() {
    uint8_t digest[SHA256_DIGEST_SIZE];
    nettle().digest(&ctx_, sizeof digest, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(sizeof digest * 2);
    // Each byte gives two digits, high half first: 0x4f gives 4, then f.
    for (uint8_t b : digest) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace zephra::backup
