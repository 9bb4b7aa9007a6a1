#include "backup/backup.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>
#include <unordered_map>

#include "backup/archive_io.h"
#include "backup/database_snapshot.h"
#include "core/app_config.h"
#include "core/fs.h"
#include "core/json_util.h"
#include "core/temp_files.h"
#include "core/time_format.h"
#include "core/version.h"

namespace zephra::backup {

namespace {

// What the program brings back by itself (reinstalled or downloaded again) and the files that
// only make sense to the running process.
const std::set<std::string> kSkippedTopFolders = {"models", "tools", "logs", "assets"};

bool isDatabaseSideFile(const std::string& name) {
    auto endsWith = [&](std::string_view s) {
        return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
    };
    return endsWith("-wal") || endsWith("-shm") || endsWith("-journal");
}

bool sameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

bool inside(const fs::path& folder, const fs::path& path) {
    auto f = fs::weakly_canonical(folder);
    auto p = fs::weakly_canonical(path);
    auto [fi, pi] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
    return fi == f.end();
}

struct Source {
    std::string name;  // member name
    fs::path path;
};

// Every file of root (no links followed) under prefix, minus the skipped folders.
void collect(const fs::path& root, const std::string& prefix, const std::vector<fs::path>& skip,
             bool skipProgramFolders, std::vector<Source>& out) {
    std::error_code ec;
    std::string rootText = root.generic_string();
    if (!rootText.empty() && rootText.back() != '/') rootText += '/';
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) throw BackupError(fmt::format("Cannot read {}: {}", root.string(), ec.message()));
    for (const auto end = fs::recursive_directory_iterator(); it != end; it.increment(ec)) {
        if (ec) throw BackupError(fmt::format("Cannot read {}: {}", root.string(), ec.message()));
        const auto& entry = *it;
        const std::string leaf = entry.path().filename().string();
        const auto status = entry.symlink_status(ec);
        if (ec) continue;  // removed while we walked
        if (fs::is_directory(status)) {
            const bool top = it.depth() == 0;
            const bool skipped = (skipProgramFolders && top && kSkippedTopFolders.count(leaf)) ||
                                 std::any_of(skip.begin(), skip.end(), [&](const fs::path& s) {
                                     return sameFolder(s, entry.path());
                                 });
            if (skipped) it.disable_recursion_pending();
            continue;
        }
        if (!fs::is_regular_file(status)) continue;  // links, sockets: not part of the data
        if (isTemporaryName(leaf) || isDatabaseSideFile(leaf)) continue;
        // The name below root, taken from the path as the walk made it (fs::relative would
        // resolve every folder of both paths again for each file).
        const std::string full = entry.path().generic_string();
        out.push_back({prefix + full.substr(rootText.size()), entry.path()});
    }
}

// A private folder for the database copies, removed with everything in it.
struct ScratchFolder {
    fs::path path;
    explicit ScratchFolder(const fs::path& near) {
        for (int i = 0;; ++i) {
            path = near / fmt::format(".zephrahold-backup-{}-{}", ::getpid(), i);
            std::error_code ec;
            if (fs::create_directory(path, ec)) break;
            if (ec || i > 100)
                throw BackupError(fmt::format("Cannot make a scratch folder in {}: {}",
                                              near.string(), ec ? ec.message() : "name taken"));
        }
        fs::permissions(path, fs::perms::owner_all);
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Member names are "app/..." or "data/..." plus the manifest; they unpack into staging/app and
// staging/data. Anything else, or a name that would leave its folder, is refused.
std::optional<fs::path> stagedPath(const fs::path& staging, const std::string& name) {
    for (std::string_view top : {"app", "data"}) {
        const std::string prefix = std::string(top) + "/";
        if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size()) continue;
        const fs::path base = staging / std::string(top);
        fs::create_directories(base);
        return confineTo(base, std::string_view(name).substr(prefix.size()));
    }
    return std::nullopt;
}

}  // namespace

BackupSummary writeBackup(const BackupPlan& plan, const fs::path& out) {
    const bool separate = !sameFolder(plan.appDir, plan.dataDir);
    std::vector<fs::path> skip = plan.exclude;
    std::vector<Source> sources;
    if (separate) {
        if (inside(plan.appDir, plan.dataDir)) skip.push_back(plan.dataDir);
        collect(plan.appDir, "app/", skip, true, sources);
        std::vector<fs::path> dataSkip = plan.exclude;
        collect(plan.dataDir, "data/", dataSkip, false, sources);
    } else {
        collect(plan.appDir, "app/", skip, true, sources);
    }
    std::sort(sources.begin(), sources.end(),
              [](const Source& a, const Source& b) { return a.name < b.name; });

    const fs::path folder = out.has_parent_path() ? out.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(folder, ec);
    // Sources inside the folder the archive goes to (a backup folder within the data) are left
    // out too, or each backup would hold the ones before it.
    sources.erase(std::remove_if(sources.begin(), sources.end(),
                                 [&](const Source& s) {
                                     return sameFolder(s.path.parent_path(), folder) &&
                                            s.path.filename().string().rfind(
                                                out.filename().string(), 0) == 0;
                                 }),
                  sources.end());
    ScratchFolder scratch(folder);
    const fs::path partial =
        folder / ("." + out.filename().string() + fmt::format(".part-{}", ::getpid()));
    Manifest manifest;
    manifest.created = isoUtcNow();
    manifest.serverVersion = std::string(appVersion);
    manifest.separateDataDir = separate;
    try {
        ArchiveWriter writer(partial, tarFormatFor(out));
        int copies = 0;
        for (const auto& s : sources) {
            if (plan.cancel && plan.cancel->load()) throw BackupError("stopped with the server");
            try {
                // The system's databases all end in ".db"; only those are looked into.
                if (s.path.extension() == ".db" && isSqliteDatabase(s.path)) {
                    const fs::path copy = scratch.path / fmt::format("{}.db", copies++);
                    snapshotDatabase(s.path, copy);
                    manifest.files.push_back(writer.addFile(s.name, copy));
                    fs::remove(copy, ec);
                } else {
                    manifest.files.push_back(writer.addFile(s.name, s.path));
                }
            } catch (const ArchiveError&) {
                // A file removed between the listing and its turn is no longer part of the data.
                if (!fs::exists(s.path, ec)) continue;
                throw;
            }
        }
        writer.addBytes(kManifestName, toPrettyJson(manifest.toJson()), 0644);
        writer.finish();
        ::chmod(partial.c_str(), 0600);
        fs::rename(partial, out);
        flushFileSystem(out);
    } catch (const std::exception& e) {
        fs::remove(partial, ec);
        throw BackupError(fmt::format("The backup {} failed: {}", out.string(), e.what()));
    }
    BackupSummary summary;
    summary.file = out;
    summary.bytes = fs::file_size(out, ec);
    summary.files = manifest.files.size();
    summary.created = manifest.created;
    return summary;
}

namespace {

// Reads every member, hands it to onMember (which gets the bytes through its sink), and checks
// the result against the manifest at the end.
template <class OnMember>
Manifest readChecked(const fs::path& archive, OnMember onMember) {
    std::error_code ec;
    if (!fs::is_regular_file(archive, ec))
        throw BackupError(fmt::format("No backup at {}", archive.string()));
    std::unordered_map<std::string, ManifestEntry> seen;
    std::optional<Manifest> manifest;
    try {
        ArchiveReader reader(archive);
        while (auto member = reader.next()) {
            if (manifest)
                throw BackupError(
                    fmt::format("{}: the archive holds a file after its manifest", member->name));
            if (!member->regularFile)
                throw BackupError(fmt::format("{}: not a regular file", member->name));
            if (member->name == kManifestName) {
                std::string text;
                reader.read([&](std::string_view piece) { text.append(piece); });
                try {
                    manifest = Manifest::fromJson(parseJson(text));
                } catch (const std::exception& e) {
                    throw BackupError(fmt::format("{}: {}", kManifestName, e.what()));
                }
                continue;
            }
            if (seen.count(member->name))
                throw BackupError(fmt::format("{}: stored twice", member->name));
            auto sink = onMember(*member);
            seen[member->name] = reader.read(sink);
        }
    } catch (const ArchiveError& e) {
        throw BackupError(e.what());
    }
    if (!manifest)
        throw BackupError(
            fmt::format("{}: the archive has no manifest (is it cut short?)", archive.string()));
    for (const auto& f : manifest->files) {
        auto it = seen.find(f.path);
        if (it == seen.end())
            throw BackupError(fmt::format("{}: listed in the manifest but missing", f.path));
        if (it->second.size != f.size || it->second.sha256 != f.sha256)
            throw BackupError(fmt::format("{}: its contents do not match the manifest", f.path));
        seen.erase(it);
    }
    if (!seen.empty())
        throw BackupError(fmt::format("{}: not listed in the manifest", seen.begin()->first));
    return *manifest;
}

struct NoSink {
    void operator()(std::string_view) const {}
};

}  // namespace

Manifest verifyBackup(const fs::path& archive) {
    return readChecked(archive, [](const ArchiveReader::Member&) {
        return std::function<void(std::string_view)>(NoSink{});
    });
}

Manifest restoreBackup(const fs::path& archive, const fs::path& target) {
    std::error_code ec;
    if (fs::exists(target, ec) && !fs::is_empty(target, ec))
        throw BackupError(
            fmt::format("{} is not empty; restore into a new or empty folder", target.string()));
    // The manifest comes last, so whether the data files belong to a separate folder is known
    // only at the end: everything is unpacked into a staging folder first (which also keeps a
    // failed restore from leaving anything behind) and moved into place once it checked out.
    fs::create_directories(target, ec);
    if (ec) throw BackupError(fmt::format("Cannot create {}: {}", target.string(), ec.message()));
    const fs::path staging = target / ".restoring";
    fs::create_directory(staging, ec);
    struct Cleanup {
        fs::path staging;
        ~Cleanup() {
            std::error_code e;
            fs::remove_all(staging, e);
        }
    } cleanup{staging};
    std::unique_ptr<std::ofstream> open;
    std::vector<std::pair<fs::path, int>> modes;
    Manifest manifest;
    try {
        manifest = readChecked(archive, [&](const ArchiveReader::Member& m) {
            auto path = stagedPath(staging, m.name);
            if (!path)
                throw BackupError(fmt::format("{}: a name outside the backup's folders", m.name));
            fs::create_directories(path->parent_path());
            open = std::make_unique<std::ofstream>(*path, std::ios::binary | std::ios::trunc);
            if (!*open) throw BackupError(fmt::format("Cannot write {}", path->string()));
            modes.emplace_back(*path, m.mode);
            auto* stream = open.get();
            return std::function<void(std::string_view)>([stream, p = *path](std::string_view s) {
                stream->write(s.data(), static_cast<std::streamsize>(s.size()));
                if (!*stream) throw BackupError(fmt::format("Cannot write {}", p.string()));
            });
        });
        open.reset();
    } catch (...) {
        open.reset();
        throw;
    }
    for (const auto& [path, mode] : modes) ::chmod(path.c_str(), static_cast<mode_t>(mode & 0777));
    auto moveChildren = [&](const fs::path& from, const fs::path& to) {
        if (!fs::exists(from)) return;
        fs::create_directories(to);
        for (const auto& e : fs::directory_iterator(from))
            fs::rename(e.path(), to / e.path().filename());
    };
    moveChildren(staging / "app", target);
    moveChildren(staging / "data", manifest.separateDataDir ? target / "data" : target);
    // The restored configuration follows the new place of the data.
    const fs::path config = target / std::string(AppConfig::kFileName);
    if (fs::exists(config)) {
        auto value = parseJson(readFile(config));
        if (value.is_object()) {
            auto& o = value.get_object();
            if (manifest.separateDataDir)
                o["data_dir"] = (target / "data").string();
            else if (o.contains("data_dir"))
                eraseKeyStable(o, "data_dir");
            writeJsonFile(config, value, 0600);
        }
    }
    flushFileSystem(target);
    return manifest;
}

}  // namespace zephra::backup
