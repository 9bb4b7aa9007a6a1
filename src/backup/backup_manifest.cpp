/*
 * Turns a manifest into JSON and back, strictly on the way in. writeBackup stores the toJson
 * result as the last archive member, and readChecked passes the parsed member to fromJson during a
 * verify or a restore. Format and version are checked before the other fields, so a foreign
 * archive is named as such instead of failing on some missing key. The std::invalid_argument
 * thrown here reaches the caller as a BackupError.
 */
#include "backup/backup_manifest.h"

#include <fmt/format.h>

#include <stdexcept>

namespace zephra::backup {

namespace {

// The result refers into o and lasts only as long as it does. where follows the quoted key
// directly, so it brings its own leading space: "The manifest has no 'size' of an entry".
const json::value& member(const json::object& o, std::string_view key, std::string_view where) {
    const auto* v = o.if_contains(key);
    if (!v) throw std::invalid_argument(fmt::format("The manifest has no '{}'{}", key, where));
    return *v;
}

std::string text(const json::object& o, std::string_view key, std::string_view where = "") {
    const auto& v = member(o, key, where);
    if (!v.is_string())
        throw std::invalid_argument(fmt::format("The manifest's '{}'{} must be text", key, where));
    return std::string(v.get_string());
}

}  // namespace

json::object Manifest::toJson() const {
    json::array list;
    list.reserve(files.size());
    for (const auto& f : files)
        list.push_back(json::object{{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}});
    return json::object{{"format", kManifestFormat},
                        {"version", kManifestVersion},
                        {"created", created},
                        {"server_version", serverVersion},
                        {"separate_data_dir", separateDataDir},
                        {"files", std::move(list)}};
}

Manifest Manifest::fromJson(const json::value& value) {
    if (!value.is_object()) throw std::invalid_argument("The manifest is not a JSON object");
    const auto& o = value.get_object();
    if (text(o, "format") != kManifestFormat)
        throw std::invalid_argument("The archive is not a Zephrahold backup");
    const auto& version = member(o, "version", "");
    // Only an exact match passes: 0 and 2 are refused, and so is 1.0, which Boost.JSON parses as a
    // double.
    if (!version.is_int64() || version.get_int64() != kManifestVersion)
        throw std::invalid_argument("The backup was written in a format this version cannot read");
    Manifest m;
    m.created = text(o, "created");
    m.serverVersion = text(o, "server_version");
    const auto& separate = member(o, "separate_data_dir", "");
    if (!separate.is_bool())
        throw std::invalid_argument("The manifest's 'separate_data_dir' must be true or false");
    m.separateDataDir = separate.get_bool();
    const auto& files = member(o, "files", "");
    if (!files.is_array()) throw std::invalid_argument("The manifest's 'files' must be a list");
    for (const auto& f : files.get_array()) {
        if (!f.is_object()) throw std::invalid_argument("A manifest entry is not an object");
        const auto& e = f.get_object();
        ManifestEntry entry;
        entry.path = text(e, "path", " of an entry");
        const auto& size = member(e, "size", " of an entry");
        // Boost.JSON parses a number as int64 when it fits and as uint64 only above that, so a
        // stored 4096 takes the second branch; -1 and 1.5 are refused.
        if (size.is_uint64())
            entry.size = size.get_uint64();
        else if (size.is_int64() && size.get_int64() >= 0)
            entry.size = static_cast<std::uint64_t>(size.get_int64());
        else
            throw std::invalid_argument("The manifest's 'size' of an entry must be a count");
        entry.sha256 = text(e, "sha256", " of an entry");
        // Repeated paths are not looked for here: readChecked drops a name once matched, so a
        // second entry for it is reported as missing.
        m.files.push_back(std::move(entry));
    }
    return m;
}

}  // namespace zephra::backup
