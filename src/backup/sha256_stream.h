// The SHA-256 of a stream of bytes, for the archives' manifests. Computed with nettle (opened at
// the first use, like libarchive, which depends on it): it uses the processor's SHA instructions
// where there are some, several times faster than portable code, so hashing keeps up with
// reading and compressing a gigabyte of media.
#pragma once

#include <nettle/sha2.h>

#include <cstddef>
#include <string>

namespace zephra::backup {

class Sha256Stream {
  public:
    // Throws std::runtime_error when nettle cannot be opened.
    Sha256Stream();
    void update(const void* data, std::size_t size);
    // Lower-case hex; the stream is used up.
    std::string hexDigest();

  private:
    sha256_ctx ctx_{};
};

}  // namespace zephra::backup
