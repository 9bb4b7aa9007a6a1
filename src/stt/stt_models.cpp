// The speech service's model catalogue operations: which models are present, downloading one
// (resuming a partial file, unpacking Vosk archives) and deleting one.
#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <stdexcept>
#include <system_error>

#include "core/log.h"
#include "net/http_client.h"
#include "net/resumable_download.h"
#include "stt/stt_service.h"
#include "tools/archive_unpack.h"

namespace zephra {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

// Whisper models are single files and Vosk models folders, so either counts. Links are followed,
// so a link whose target is gone counts as absent, as does a path that cannot be examined.
bool isPresent(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) || fs::is_directory(path, ec);
}

// Counts in units of 1048576 bytes: 1572864 gives "1.5".
std::string megabytes(std::uint64_t bytes) {
    return fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0);
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap round for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Presence is read from the disk at each call, so files added or removed by hand show up at once.
json::array SttService::listModels() const {
    json::array out;
    for (const auto& model : catalogue_) {
        json::object o = model.toJson();
        const fs::path local = modelsDir_ / model.localPath;
        o["downloaded"] = isPresent(local);
        o["local_path"] = local.string();
        out.emplace_back(std::move(o));
    }
    return out;
}

// Names come in catalogue order. The backend checks rely on this list: an in-process backend with
// an empty one is reported as unavailable.
std::vector<std::string> SttService::_getDownloadedModels(SttBackend backend) const {
    std::vector<std::string> names;
    if (backend == SttBackend::whisperCli) return names;
    for (const auto& model : catalogue_) {
        if (model.backend == backend && isPresent(modelsDir_ / model.localPath)) {
            names.push_back(model.name);
        }
    }
    return names;
}

// Data goes to a .partial file, and the final path appears only by a rename at the end, so
// whatever isPresent finds there was fetched completely. This function does not remove the partial
// file when the transfer fails, so that a later call can continue it.
boost::asio::awaitable<std::string> SttService::downloadModel(std::string name,
                                                              ModelProgress progress) {
    auto report = [&](double fraction, const std::string& message) {
        // The default callback is empty, and calling an empty std::function throws.
        if (progress) progress(fraction, message);
    };
    const auto model = findModel(catalogue_, name);
    if (!model) {
        std::string names;
        for (const auto& m : catalogue_) names += (names.empty() ? "" : ", ") + m.name;
        throw std::invalid_argument(fmt::format("Unknown model: {}. Available: {}", name, names));
    }
    const fs::path local = modelsDir_ / model->localPath;
    if (isPresent(local)) {
        sttLog(fmt::format("Model \"{}\" already exists at {}", name, local.string()));
        report(1.0, "Already downloaded");
        co_return local.string();
    }
    // The constructor creates only the models directory itself; the folder below it may still be
    // missing.
    fs::create_directories(local.parent_path());
    sttLog(fmt::format("Downloading model \"{}\" ({}) from {}", name, sizeHuman(model->sizeBytes),
                       model->downloadUrl));
    report(0.0, "Starting download...");

    // The suffix is appended, not swapped for the extension: model.bin becomes model.bin.partial.
    // Being in the same folder as the target, it can be renamed without a copy.
    const fs::path partial = local.string() + ".partial";
    HttpClient client(co_await boost::asio::this_coro::executor, "Zephrahold-SttService");
    try {
        std::error_code ec;
        // This look only feeds the log; downloadResumable gets the same path and does the
        // resuming.
        if (fs::is_regular_file(partial, ec)) {
            if (const auto offset = fs::file_size(partial, ec); !ec && offset > 0) {
                sttLog(fmt::format("Resuming download from {} bytes", offset));
            }
        }
        HttpRequest request;
        request.url = model->downloadUrl;
        request.httpsOnlyRemote = true;
        const ResumableDownload result = co_await downloadResumable(
            client, request, partial,
            [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                // Without a total from the server the catalogue's size stands in. That may be too
                // small, so the fraction is clamped: 60 MB received of a listed 50 MB reports 1.0.
                // A size of 0 reports 0.0 instead of dividing by it.
                const double whole = static_cast<double>(total.value_or(model->sizeBytes));
                const double fraction =
                    whole > 0 ? std::clamp(static_cast<double>(received) / whole, 0.0, 1.0) : 0.0;
                report(fraction, "Downloading... " + megabytes(received) + " MB");
            });
        // 200 answers a download from the start and 206 a continued one. Any other status throws
        // before the partial file can take the model's name.
        if (result.status != 200 && result.status != 206) {
            throw std::runtime_error(fmt::format("HTTP {} downloading model", result.status));
        }

        if (endsWith(model->downloadUrl, ".zip")) {
            sttLog("Extracting zip model...");
            report(0.95, "Extracting...");
            // Unpacked beside the models first; only the model's folder is moved into place, so
            // a failed or unexpected archive leaves nothing behind.
            const fs::path staging = local.parent_path() / (".unpack-" + name);
            std::error_code ec;
            // Clears what an interrupted earlier run may have left, so that old files do not mix
            // with the new ones.
            fs::remove_all(staging, ec);
            fs::create_directories(staging);
            std::string why;
            const bool unpacked = co_await unpackArchive(partial, staging, "zip", &why);
            // The archive must hold a top folder named like the last part of the local path;
            // anything else in it is discarded with the staging folder.
            const fs::path unpackedModel = staging / local.filename();
            if (unpacked && fs::is_directory(unpackedModel, ec)) fs::rename(unpackedModel, local);
            // Done before the outcome is judged, so the staging folder goes whether unpacking
            // succeeded or reported a failure.
            fs::remove_all(staging, ec);
            if (!unpacked) {
                sttLog("Model archive not unpacked: " + why);
                throw std::runtime_error("Failed to extract model zip");
            }
            // Removed before the folder check: an archive without the expected folder is then
            // fetched from the start next time, not resumed.
            fs::remove(partial);
            if (!isPresent(local)) {
                throw std::runtime_error(fmt::format("The model archive holds no folder named {}",
                                                     local.filename().string()));
            }
        } else {
            fs::rename(partial, local);
        }
        report(1.0, "Download complete");
        sttLog(fmt::format("Model \"{}\" downloaded to {} ({} MB)", name, local.string(),
                           megabytes(result.received)));
    } catch (const std::exception& e) {
        // Logged here and passed on unchanged; the client is closed on this way out as well as on
        // the normal one.
        sttLog(fmt::format("Model download failed: {}", e.what()));
        client.close();
        throw;
    }
    client.close();
    co_return local.string();
}

// False means an unknown name or nothing there to delete. A removal that fails throws instead,
// because remove and remove_all are called without an error code.
bool SttService::deleteModel(const std::string& name) {
    const auto model = findModel(catalogue_, name);
    if (!model) return false;
    const fs::path local = modelsDir_ / model->localPath;
    std::error_code ec;
    // Does not follow links: for a model folder that is a link, only the link is removed and its
    // target stays.
    const auto status = fs::symlink_status(local, ec);
    if (fs::is_regular_file(status) || fs::is_symlink(status)) {
        fs::remove(local);
        sttLog("Deleted model file: " + local.string());
        return true;
    }
    if (fs::is_directory(status)) {
        fs::remove_all(local);
        sttLog("Deleted model directory: " + local.string());
        return true;
    }
    return false;
}

}  // namespace zephra
