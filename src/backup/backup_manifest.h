// The manifest a backup archive ends with: every file the archive holds, with its size and the
// SHA-256 of its bytes, so that a damaged or incomplete archive is found before anything is
// restored from it.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zephra::backup {

namespace json = boost::json;

// The archive member holding the manifest (always the last member).
inline constexpr std::string_view kManifestName = "manifest.json";
inline constexpr std::string_view kManifestFormat = "zephrahold-backup";
inline constexpr int kManifestVersion = 1;

struct ManifestEntry {
    std::string path;  // member name inside the archive ("app/..." or "data/...")
    std::uint64_t size = 0;
    std::string sha256;  // lower-case hex
};

struct Manifest {
    std::string created;  // UTC ISO-8601
    std::string serverVersion;
    // The data directory was a folder of its own (not the application directory) when the
    // backup was made; its files are under "data/".
    bool separateDataDir = false;
    std::vector<ManifestEntry> files;

    json::object toJson() const;
    // Throws std::invalid_argument naming what is missing or of the wrong kind.
    static Manifest fromJson(const json::value& value);
};

}  // namespace zephra::backup
