/*
 * Holds the settings as parsed JSON and guards how they are read, changed and shown. load fills
 * the map from the file or from the defaults and makes sure there is a server token. Client
 * changes pass through apply, which checks them against the defaults before merging, and update
 * then saves the result. The typed getters read the map on each call, with fallbacks for missing
 * or null values, and overrides for this run win over the port, bind address and data directory
 * stored there. Call load first, since until then the map is empty and the getters see only
 * fallbacks.
 */
#include "core/app_config.h"

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <system_error>

#include "core/fs.h"
#include "core/json_util.h"
#include "core/tokens.h"

namespace zephra {

namespace {

// Gives the type names used in the messages of typeError. Signed and unsigned integers share one
// name, as the getters treat them alike.
std::string_view kindName(json::kind k) {
    switch (k) {
        case json::kind::null:
            return "Null";
        case json::kind::bool_:
            return "bool";
        case json::kind::int64:
        case json::kind::uint64:
            return "int";
        case json::kind::double_:
            return "double";
        case json::kind::string:
            return "String";
        case json::kind::array:
            return "List<dynamic>";
        case json::kind::object:
            return "Map<String, dynamic>";
    }
    return "unknown";
}

// Being noreturn, it can stand as the last statement of a getter that returns a value. A port
// stored as text gives: type 'String' is not a subtype of type 'int' of 'server.port'.
[[noreturn]] void typeError(const json::value& v, std::string_view expected, std::string_view key) {
    throw ConfigTypeError(fmt::format("type '{}' is not a subtype of type '{}' of '{}'",
                                      kindName(v.kind()), expected, key));
}

// Boost.JSON keeps integers in two kinds, signed and unsigned, so the same setting may arrive as
// either; both count as an integer.
bool isInteger(const json::value& v) {
    return v.is_int64() || v.is_uint64();
}

bool sameKind(const json::value& expected, const json::value& actual) {
    if (isInteger(expected)) return isInteger(actual);
    return expected.kind() == actual.kind();
}

// Expects a value from defaults(), which holds integers, booleans, strings and objects, so
// whatever is left at the end is an object.
std::string_view kindWord(const json::value& v) {
    if (isInteger(v)) return "an integer";
    if (v.is_bool()) return "a boolean";
    if (v.is_string()) return "a string";
    return "an object";
}

}  // namespace

AppConfig::AppConfig(std::filesystem::path appDir) : filePath_(std::move(appDir) / kFileName) {}

// Serves as both starting content and schema: apply takes the kind each known setting must have
// from here. The getters carry their own fallbacks, such as 8004 and MEDIA, so a default changed
// here must be changed there as well.
json::object AppConfig::defaults() {
    json::object d;
    d["server"] = json::object{{"port", 8004}, {"bind", "0.0.0.0"}, {"auth_token", ""}};
    d["media"] = json::object{{"storage_path", "MEDIA"}};
    d["whisper"] = json::object{{"model", "base"}};
    d["ai"] = json::object{{"provider", "none"}, {"api_key", ""}, {"model", ""}, {"base_url", ""}};
    d["ytdlp"] = json::object{{"quality", "best"}, {"extract_audio", true}};
    d["auto_transcribe"] = true;
    d["auto_summarize"] = false;
    d["mode"] = "server";
    d["companion"] = json::object{{"server_host", ""}, {"server_port", 8004}, {"server_token", ""}};
    d["data_dir"] = "";
    return d;
}

std::string AppConfig::_generateToken() {
    return generateToken();
}

// A file that is missing, unreadable, not JSON or not an object is replaced in memory by the
// defaults. A file that does load is not filled up with defaults; keys it lacks are left to the
// getters' fallbacks.
void AppConfig::load() {
    std::error_code ec;
    bool loaded = false;
    if (std::filesystem::exists(filePath_, ec)) {
        try {
            json::value v = parseJson(readFile(filePath_));
            if (v.is_object()) {
                data_ = std::move(v.get_object());
                loaded = true;
            }
        } catch (const std::exception&) {
            loaded = false;
        }
    }
    if (!loaded) data_ = defaults();

    if (!data_.contains("server")) data_["server"] = json::object{};
    json::value& server = data_["server"];
    // A server section of another type stops the load with ConfigTypeError, since there would be
    // no object to keep the token in.
    if (!server.is_object()) typeError(server, "Map<String, dynamic>", "server");

    std::string token;
    // Missing, null and empty all count as no token. A value of another type is turned into its
    // JSON text, so 123 counts as present and is not replaced.
    if (const json::value* t = server.get_object().if_contains("auth_token")) {
        if (t->is_string()) {
            token = std::string(t->get_string());
        } else if (!t->is_null()) {
            token = toJson(*t);
        }
    }
    if (token.empty()) {
        server.get_object()["auth_token"] = _generateToken();
        // The new token is saved at once, so the next start finds the same one and clients that
        // know it keep working.
        save();
    }
}

void AppConfig::save() const {
    // The file holds the server token and API key in plain text, so the mode lets its owner alone
    // read and write it.
    writeJsonFile(filePath_, data_, 0600);
}

// apply throws before it changes anything, so a refused update reaches neither the map nor the
// file.
void AppConfig::update(const json::object& changesIn) {
    apply(changesIn);
    save();
}

void AppConfig::apply(const json::object& changesIn) {
    // Validate everything first so a refused update changes nothing.
    const json::object known = defaults();
    for (const auto& kv : changesIn) {
        const json::value* expected = known.if_contains(kv.key());
        // users has no entry in the defaults, so the check by kind below would skip it; it needs
        // this one of its own.
        if (kv.key() == "users" && !kv.value().is_object()) {
            throw std::invalid_argument(
                fmt::format("'{}' must be an object", std::string(kv.key())));
        }
        // Keys unknown to the defaults pass unchecked and are stored, which lets other components
        // keep settings here.
        if (!expected) continue;
        if (!sameKind(*expected, kv.value())) {
            throw std::invalid_argument(
                fmt::format("'{}' must be {}", std::string(kv.key()), kindWord(*expected)));
        }
        if (!expected->is_object()) continue;
        for (const auto& inner : kv.value().get_object()) {
            const json::value* e = expected->get_object().if_contains(inner.key());
            // The token's type does not matter, because the second loop drops it from the server
            // section anyway. Unknown inner keys pass, like unknown sections.
            if (e && inner.key() != "auth_token" && !sameKind(*e, inner.value())) {
                throw std::invalid_argument(fmt::format("'{}.{}' must be {}", std::string(kv.key()),
                                                        std::string(inner.key()), kindWord(*e)));
            }
        }
    }

    for (const auto& kv : changesIn) {
        json::value incoming = kv.value();
        // A client cannot change the server token this way: it is removed from the incoming copy,
        // and the merge then keeps the stored one.
        if (kv.key() == "server" && incoming.is_object()) {
            eraseKeyStable(incoming.get_object(), "auth_token");
        }
        if (kv.key() == "ai" && incoming.is_object()) {
            const json::value* key = incoming.get_object().if_contains("api_key");
            // Clients get the mask from safeData and often send the whole section back. Dropping
            // the mask here keeps it from overwriting the real key.
            if (key && key->is_string() && key->get_string() == kMaskedSecret) {
                eraseKeyStable(incoming.get_object(), "api_key");
            }
        }
        json::value* current = data_.if_contains(kv.key());
        if (current && current->is_object() && incoming.is_object()) {
            json::object merged = current->get_object();
            for (auto& inner : incoming.get_object()) merged[inner.key()] = inner.value();
            *current = std::move(merged);
        } else {
            data_[kv.key()] = std::move(incoming);
        }
    }
}

// Checks run from the outside in, so later ones can rely on earlier ones. Missing and null
// settings pass, since the getters answer those with fallbacks.
void AppConfig::checkStartSettings() const {
    auto refuse = [](std::string_view setting, std::string_view rule) {
        throw std::invalid_argument(fmt::format("Setting {} {}", setting, rule));
    };
    // Needed because _nested reports a section that is not an object as missing, so the checks
    // below would pass over it.
    for (const char* section : {"server", "media", "whisper", "ai", "ytdlp", "companion", "users",
                                "http", "sync", "tools", "stt"}) {
        const json::value* v = topLevel(section);
        if (v && !v->is_null() && !v->is_object()) refuse(section, "must be an object");
    }
    if (const json::value* port = _nested("server", "port"); port && !port->is_null()) {
        // Both integer kinds have to be tried. 65535 passes; 65536, -1 and 80.0 are refused.
        const bool inRange =
            (port->is_int64() && port->get_int64() >= 0 && port->get_int64() <= 65535) ||
            (port->is_uint64() && port->get_uint64() <= 65535);
        if (!inRange) refuse("server.port", "must be a port number (0 to 65535)");
    }
    if (const json::value* bind = _nested("server", "bind"); bind && !bind->is_null()) {
        // Sized for IPv6, the larger of the two forms, so one buffer serves both attempts.
        unsigned char address[sizeof(in6_addr)];
        // A value that is not text becomes an empty string, which inet_pton rejects, so it ends in
        // the same message. Host names such as localhost are refused too, as inet_pton does no
        // lookup.
        const std::string text = bind->is_string() ? std::string(bind->get_string()) : "";
        if (::inet_pton(AF_INET, text.c_str(), address) != 1 &&
            ::inet_pton(AF_INET6, text.c_str(), address) != 1) {
            refuse("server.bind", "must be an IP address");
        }
    }
    for (const char* key : {"mode", "data_dir"}) {
        const json::value* v = topLevel(key);
        if (v && !v->is_null() && !v->is_string()) refuse(key, "must be text");
    }
    for (const char* key : {"auto_transcribe", "auto_summarize"}) {
        const json::value* v = topLevel(key);
        if (v && !v->is_null() && !v->is_bool()) refuse(key, "must be true or false");
    }
    if (const json::value* v = topLevel("sync_interval"); v && !v->is_null()) {
        // Zero, negative numbers and fractions such as 2.5 are refused.
        if (!(v->is_int64() && v->get_int64() > 0) && !(v->is_uint64() && v->get_uint64() > 0)) {
            refuse("sync_interval", "must be a positive integer");
        }
    }
    // The data directory: the application directory unless set; a file there stops the start.
    const json::value* dir = topLevel("data_dir");
    // A data_dir of another type was refused above, so what is not text here is missing or null
    // and means the application directory.
    const std::string configured = dir && dir->is_string() ? std::string(dir->get_string()) : "";
    const std::filesystem::path dataDir =
        configured.empty() ? filePath_.parent_path() : std::filesystem::path(configured);
    std::error_code ec;
    // A folder that does not exist yet passes; only something there that is not a folder is
    // refused.
    if (std::filesystem::exists(dataDir, ec) && !std::filesystem::is_directory(dataDir, ec)) {
        refuse("data_dir", "must name a folder, not a file");
    }
    const json::value* storage = _nested("media", "storage_path");
    if (storage && !storage->is_null()) {
        if (!storage->is_string()) refuse("media.storage_path", "must be text");
        const std::string_view path = storage->get_string();
        // An empty path is refused without asking confineTo. Comparing the normalised forms then
        // rules out the data directory itself, so media must have a folder of its own.
        const auto confined = path.empty() ? std::nullopt : confineTo(dataDir, path);
        if (!confined || confined->lexically_normal() == dataDir.lexically_normal()) {
            refuse("media.storage_path", "must be a folder inside the data directory");
        }
        if (std::filesystem::exists(*confined, ec) &&
            !std::filesystem::is_directory(*confined, ec)) {
            refuse("media.storage_path", "must name a folder, not a file");
        }
    }
}

// Removes secrets from a copy, so the stored settings keep them. An empty API key is left empty,
// which lets a client tell an unset key from a masked one.
json::object AppConfig::safeData() const {
    json::object copy = data_;
    if (json::value* server = copy.if_contains("server"); server && server->is_object()) {
        eraseKeyStable(server->get_object(), "auth_token");
    }
    if (json::value* users = copy.if_contains("users"); users && users->is_object()) {
        eraseKeyStable(users->get_object(), "initial_admin_password");
    }
    if (json::value* ai = copy.if_contains("ai"); ai && ai->is_object()) {
        json::value* key = ai->get_object().if_contains("api_key");
        if (key && key->is_string() && !key->get_string().empty()) *key = kMaskedSecret;
    }
    return copy;
}

// A missing section and one that is not an object both give nullptr. The pointer leads into data_,
// so do not keep it across a load or an update.
const json::value* AppConfig::_nested(std::string_view section, std::string_view key) const {
    const json::value* s = data_.if_contains(section);
    if (!s || !s->is_object()) return nullptr;
    return s->get_object().if_contains(key);
}

const json::value* AppConfig::topLevel(std::string_view key) const {
    return data_.if_contains(key);
}

namespace {

// This and the two readers below follow one rule: missing or null gives the fallback, the right
// type gives the value, and another type throws ConfigTypeError naming the key.
int asInt(const json::value* v, int fallback, std::string_view key) {
    if (!v || v->is_null()) return fallback;
    if (v->is_int64()) return static_cast<int>(v->get_int64());
    if (v->is_uint64()) return static_cast<int>(v->get_uint64());
    typeError(*v, "int", key);
}

std::string asString(const json::value* v, std::string_view fallback, std::string_view key) {
    if (!v || v->is_null()) return std::string(fallback);
    if (v->is_string()) return std::string(v->get_string());
    typeError(*v, "String", key);
}

bool asBool(const json::value* v, bool fallback, std::string_view key) {
    if (!v || v->is_null()) return fallback;
    if (v->is_bool()) return v->get_bool();
    typeError(*v, "bool", key);
}

}  // namespace

// The override is tested first, so a stored port of the wrong type does not matter when the
// command line gives one.
int AppConfig::port() const {
    if (portOverride_) return *portOverride_;
    return asInt(_nested("server", "port"), 8004, "server.port");
}
std::string AppConfig::bind() const {
    if (bindOverride_) return *bindOverride_;
    return asString(_nested("server", "bind"), "0.0.0.0", "server.bind");
}
std::string AppConfig::authToken() const {
    return asString(_nested("server", "auth_token"), "", "server.auth_token");
}
// Behaves like authToken, down to the exception for a wrong type, but a missing token gives an
// empty view.
std::string_view AppConfig::authTokenView() const {
    const json::value* v = _nested("server", "auth_token");
    if (!v || v->is_null()) return {};
    if (v->is_string()) return v->get_string();
    typeError(*v, "String", "server.auth_token");
}
std::string AppConfig::mediaStoragePath() const {
    return asString(_nested("media", "storage_path"), "MEDIA", "media.storage_path");
}
std::string AppConfig::whisperModel() const {
    return asString(_nested("whisper", "model"), "base", "whisper.model");
}
std::string AppConfig::ytdlpQuality() const {
    return asString(_nested("ytdlp", "quality"), "best", "ytdlp.quality");
}
bool AppConfig::ytdlpExtractAudio() const {
    return asBool(_nested("ytdlp", "extract_audio"), true, "ytdlp.extract_audio");
}
bool AppConfig::autoTranscribe() const {
    return asBool(topLevel("auto_transcribe"), true, "auto_transcribe");
}
bool AppConfig::autoSummarize() const {
    return asBool(topLevel("auto_summarize"), false, "auto_summarize");
}
// Returns a copy with the real API key in it, for use inside the server; what goes to clients
// comes from safeData.
json::object AppConfig::aiConfig() const {
    const json::value* v = topLevel("ai");
    if (!v || v->is_null()) return {};
    if (v->is_object()) return v->get_object();
    typeError(*v, "Map<String, dynamic>", "ai");
}
std::string AppConfig::mode() const {
    return asString(topLevel("mode"), "server", "mode");
}
std::string_view AppConfig::modeView() const {
    const json::value* v = topLevel("mode");
    // The fallback is a string literal, so the view stays valid even though it does not point into
    // data_.
    if (!v || v->is_null()) return "server";
    if (v->is_string()) return v->get_string();
    typeError(*v, "String", "mode");
}
// An empty result means that no directory is set; checkStartSettings reads that as the application
// directory.
std::string AppConfig::dataDir() const {
    if (dataDirOverride_) return *dataDirOverride_;
    return asString(topLevel("data_dir"), "", "data_dir");
}

// Stricter than the getters: a null value throws here, as it is not text. When the key is missing
// or its text empty, into keeps what the caller put there, so it can hold the default beforehand.
void AppConfig::readTextSetting(std::string_view section, std::string_view key,
                                std::string& into) const {
    const json::value* v = _nested(section, key);
    if (!v) return;
    if (!v->is_string()) {
        throw std::invalid_argument(fmt::format("The setting {}.{} must be text", section, key));
    }
    if (!v->get_string().empty()) into = std::string(v->get_string());
}

}  // namespace zephra
