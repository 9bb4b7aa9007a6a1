/*
 * Reads only the file's size and modification time, not its bytes, so equal fingerprints do not
 * prove equal contents.
 */
#include "sync/local_checksum.h"

#include <chrono>

namespace zephra {

std::string localDraftChecksum(const std::filesystem::path& file) {
    namespace chrono = std::chrono;
    const auto modified = chrono::file_clock::to_sys(std::filesystem::last_write_time(file));
    const auto ms = chrono::duration_cast<chrono::milliseconds>(modified.time_since_epoch());
    return std::to_string(std::filesystem::file_size(file)) + "_" + std::to_string(ms.count());
}

}  // namespace zephra
