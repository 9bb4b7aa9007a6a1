// AppConfig: every server setting in one ordered JSON map, kept in zephrahold_config.json in the
// application directory. Generates the server token on first load, answers typed getters with
// built-in defaults, merges client updates one level deep and hides secrets from clients.
#pragma once

#include <boost/json.hpp>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zephra {

namespace json = boost::json;

// A setting holds a value of another type than its getter returns.
class ConfigTypeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class AppConfig {
  public:
    static constexpr std::string_view kFileName = "zephrahold_config.json";
    // What clients see in place of a stored secret; sending it back keeps the stored value.
    static constexpr std::string_view kMaskedSecret = "********";

    explicit AppConfig(std::filesystem::path appDir);

    void load();
    void save() const;
    // Merges a decoded client object (one level deep) and saves. Throws std::invalid_argument when
    // a section would become a non-object or a known setting would get a value of another type.
    void update(const json::object& changes);
    // The same merge, in memory only (for checking a change on a copy before it is made).
    void apply(const json::object& changes);
    // Checks the stored settings the start relies on (not this run's command-line overrides):
    // the sections are objects, server.port a port number, server.bind an address, data_dir
    // text naming no file, media.storage_path a relative folder inside the data directory,
    // sync_interval a positive integer. Throws std::invalid_argument naming the first setting
    // that would stop the start or a component.
    void checkStartSettings() const;
    // A copy for clients: no server token, no initial administrator password, API key masked.
    json::object safeData() const;

    static json::object defaults();
    static std::string _generateToken();

    const json::value* _nested(std::string_view section, std::string_view key) const;
    // Replaces into with the text setting {section}.{key} when it is present and not empty;
    // another JSON type throws std::invalid_argument "The setting {section}.{key} must be text".
    void readTextSetting(std::string_view section, std::string_view key, std::string& into) const;

    int port() const;
    std::string bind() const;
    std::string authToken() const;
    // The same without a copy (for the access check of every request); valid until the
    // settings are loaded or updated again.
    std::string_view authTokenView() const;
    std::string mediaStoragePath() const;
    std::string whisperModel() const;
    std::string ytdlpQuality() const;
    bool ytdlpExtractAudio() const;
    bool autoTranscribe() const;
    bool autoSummarize() const;
    json::object aiConfig() const;
    std::string mode() const;
    // The same without a copy (for /api/mode); valid until the settings are loaded or updated.
    std::string_view modeView() const;
    std::string dataDir() const;

    // Reads a top-level value; nullptr when missing (for settings without a typed getter).
    const json::value* topLevel(std::string_view key) const;

    // Overrides for this run only (command line); never written to the file.
    void overridePort(int port) { portOverride_ = port; }
    void overrideBind(std::string bind) { bindOverride_ = std::move(bind); }
    void overrideDataDir(std::string dir) { dataDirOverride_ = std::move(dir); }

    const std::filesystem::path& filePath() const { return filePath_; }

  private:
    std::filesystem::path filePath_;
    json::object data_;
    std::optional<int> portOverride_;
    std::optional<std::string> bindOverride_;
    std::optional<std::string> dataDirOverride_;
};

}  // namespace zephra
