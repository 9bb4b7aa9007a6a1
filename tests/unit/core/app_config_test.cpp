// Configuration: first load, defaults, typed getters, merging updates and the client view.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "core/app_config.h"
#include "core/fs.h"
#include "core/json_util.h"
#include "support/temp_dir.h"

using namespace zephra;
using zephra::test::TempDir;

namespace {

// Runs AppConfig against a configuration file in a temporary folder: a test writes a file or
// leaves it out, calls load(), perhaps update(), and compares what the getters return with what is
// on disk. fileContent parses the file again on every call, so a change that stayed in memory, or
// one that should have stayed there, shows up as a difference. keysOf keeps the stored order, so
// comparing its result checks the order of keys as well as their presence. The getters and
// update() are used only after load().
json::object fileContent(const TempDir& dir) {
    return parseJson(readFile(dir.path() / "zephrahold_config.json")).as_object();
}

std::vector<std::string> keysOf(const json::object& o) {
    std::vector<std::string> keys;
    for (const auto& kv : o) keys.emplace_back(kv.key());
    return keys;
}

// regex_match must cover the whole text, so 42 or 44 characters fail, and so does any character
// outside letters, digits, underscore and hyphen, such as '+', '/' or '='.
bool isToken(const std::string& t) {
    return std::regex_match(t, std::regex("[A-Za-z0-9_-]{43}"));
}

}  // namespace

TEST(AppConfig, FirstLoadWritesDefaultsInOrderWithANewToken) {
    TempDir dir;
    AppConfig config(dir.path());
    config.load();
    auto stored = fileContent(dir);
    // Vectors compare element by element, so a key in another position fails too.
    EXPECT_EQ(keysOf(stored), (std::vector<std::string>{"server", "media", "whisper", "ai", "ytdlp",
                                                        "auto_transcribe", "auto_summarize", "mode",
                                                        "companion", "data_dir"}));
    EXPECT_EQ(keysOf(stored["server"].as_object()),
              (std::vector<std::string>{"port", "bind", "auth_token"}));
    const std::string token(stored["server"].as_object()["auth_token"].as_string());
    EXPECT_TRUE(isToken(token)) << token;
    EXPECT_EQ(config.authToken(), token);
    // Everything else is exactly the defaults.
    auto expected = AppConfig::defaults();
    // The token differs from run to run, so it is copied into the defaults before the comparison.
    // Comparing JSON objects ignores the order of keys, which is why the order is checked
    // separately above.
    expected["server"].as_object()["auth_token"] = token;
    EXPECT_EQ(stored, expected);
    auto perms = std::filesystem::status(dir.path() / "zephrahold_config.json").permissions();
    // Exactly 0600: any group or other bit fails, because the file holds the token.
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The file is indented with two spaces.
    EXPECT_NE(readFile(dir.path() / "zephrahold_config.json")
                  .find("\n  \"server\": {\n    \"port\": 8004"),
              std::string::npos);
}

TEST(AppConfig, PartialFileIsKeptAndGettersSupplyDefaults) {
    TempDir dir;
    dir.write("zephrahold_config.json", R"({"server": {"port": 9000}})");
    AppConfig config(dir.path());
    config.load();
    EXPECT_EQ(config.port(), 9000);
    // Nothing but the port is in the file, so this value and the ones below come from the getters'
    // own defaults.
    EXPECT_EQ(config.bind(), "0.0.0.0");
    EXPECT_EQ(config.mode(), "server");
    EXPECT_EQ(config.mediaStoragePath(), "MEDIA");
    EXPECT_TRUE(config.ytdlpExtractAudio());
    EXPECT_TRUE(config.autoTranscribe());
    EXPECT_FALSE(config.autoSummarize());
    EXPECT_EQ(config.whisperModel(), "base");
    EXPECT_EQ(config.ytdlpQuality(), "best");
    EXPECT_TRUE(config.aiConfig().empty());
    EXPECT_EQ(config.dataDir(), "");
    auto stored = fileContent(dir);
    // Loading a partial file adds only what has to be stored. The defaults stay out of it, and the
    // server section gains just the token, placed after the port that was already there.
    EXPECT_EQ(keysOf(stored), std::vector<std::string>{"server"});
    EXPECT_EQ(keysOf(stored["server"].as_object()),
              (std::vector<std::string>{"port", "auth_token"}));
}

TEST(AppConfig, ExistingTokenSurvivesLoads) {
    TempDir dir;
    dir.write("zephrahold_config.json",
              R"({"server": {"auth_token": "keep-me"}, "mode": "hybrid"})");
    // Every round builds a new AppConfig on the file the previous round left, so a load that
    // replaced or dropped the token would show in the next round at the latest.
    for (int i = 0; i < 3; ++i) {
        AppConfig config(dir.path());
        config.load();
        EXPECT_EQ(config.authToken(), "keep-me");
        EXPECT_EQ(config.mode(), "hybrid");
    }
}

TEST(AppConfig, DamagedFilesAreReplacedByDefaults) {
    // Broken syntax, an array, a plain string and an empty file: the middle two are valid JSON but
    // not an object, and they count as damaged just the same.
    for (const char* content : {"{not json", "[1, 2]", "\"text\"", ""}) {
        TempDir dir;
        dir.write("zephrahold_config.json", content);
        AppConfig config(dir.path());
        config.load();
        auto stored = fileContent(dir);
        // Ten is the number of top-level keys in the default file, as listed in the first test, so
        // the whole default set was written and not just a server section for the token.
        EXPECT_EQ(keysOf(stored).size(), 10u) << content;
        EXPECT_TRUE(isToken(config.authToken())) << content;
    }
}

TEST(AppConfig, MissingServerSectionIsAddedAndNonObjectFails) {
    TempDir dir;
    dir.write("zephrahold_config.json", R"({"mode": "server"})");
    AppConfig config(dir.path());
    config.load();
    // The section is created to hold the token and goes after the keys already in the file; no
    // other default section is added.
    EXPECT_EQ(keysOf(fileContent(dir)), (std::vector<std::string>{"mode", "server"}));

    TempDir bad;
    // A server entry of the wrong type is not treated like a damaged file: load() throws instead
    // of replacing it, since the rest of the file is readable.
    bad.write("zephrahold_config.json", R"({"server": "x"})");
    AppConfig broken(bad.path());
    EXPECT_THROW(broken.load(), ConfigTypeError);
}

TEST(AppConfig, GettersFailOnValuesOfAnotherType) {
    TempDir dir;
    dir.write(
        "zephrahold_config.json",
        R"({"server": {"port": "8004", "bind": 1, "auth_token": "t"}, "auto_transcribe": "yes",
                  "ai": "none", "media": {"storage_path": false}, "data_dir": 3})");
    AppConfig config(dir.path());
    // load() accepts these wrong types, because the server section is an object and already has a
    // token. Each wrong value is reported only when its getter is called.
    config.load();
    EXPECT_THROW(config.port(), ConfigTypeError);
    EXPECT_THROW(config.bind(), ConfigTypeError);
    EXPECT_THROW(config.autoTranscribe(), ConfigTypeError);
    // This getter hands out the whole section, so a section that is not a map is an error here,
    // unlike the lookup of a single value inside a section further down.
    EXPECT_THROW(config.aiConfig(), ConfigTypeError);
    EXPECT_THROW(config.mediaStoragePath(), ConfigTypeError);
    EXPECT_THROW(config.dataDir(), ConfigTypeError);
    // A section that is not a map reads as missing.
    TempDir dir2;
    dir2.write("zephrahold_config.json", R"({"server": {}, "ytdlp": 7})");
    AppConfig config2(dir2.path());
    config2.load();
    EXPECT_EQ(config2.ytdlpQuality(), "best");
    // The lookup gives nullptr instead of throwing when the section is a number, and
    // ytdlpQuality() then falls back to its default.
    EXPECT_EQ(config2._nested("ytdlp", "quality"), nullptr);
}

TEST(AppConfig, UpdateMergesOneLevelAndNeverChangesTheToken) {
    TempDir dir;
    AppConfig config(dir.path());
    config.load();
    const std::string token = config.authToken();
    // The token in the change is dropped without an error while the port beside it is applied. The
    // bind address, which the change does not mention, keeps its value.
    config.update(parseJson(R"({"server": {"port": 9001, "auth_token": "stolen"}})").as_object());
    EXPECT_EQ(config.port(), 9001);
    EXPECT_EQ(config.bind(), "0.0.0.0");
    EXPECT_EQ(config.authToken(), token);

    config.update(parseJson(R"({"ai": {"provider": "openai"}})").as_object());
    auto ai = config.aiConfig();
    EXPECT_EQ(ai["provider"], "openai");
    // The provider is overwritten in place, so the section keeps its default keys and their order.
    EXPECT_EQ(keysOf(ai), (std::vector<std::string>{"provider", "api_key", "model", "base_url"}));

    config.update(parseJson(R"({"auto_summarize": true, "extra": 1})").as_object());
    EXPECT_TRUE(config.autoSummarize());
    auto stored = fileContent(dir);
    EXPECT_EQ(stored["extra"], 1);
    // A top-level key the defaults do not know is accepted and stored after the existing ones.
    EXPECT_EQ(keysOf(stored).back(), "extra");
    EXPECT_EQ(stored["server"].as_object()["auth_token"].as_string(), token);
    EXPECT_EQ(stored["server"].as_object()["port"], 9001);
}

TEST(AppConfig, NestedMapsInsideASectionAreReplacedWhole) {
    TempDir dir;
    dir.write("zephrahold_config.json",
              R"({"server": {"auth_token": "t"}, "x": {"inner": {"a": 1, "b": 2}}})");
    AppConfig config(dir.path());
    config.load();
    // Merging goes one level deep: the keys of "x" are merged, but the value of "inner" is taken
    // as it comes. "a" and "b" are therefore gone and only "c" remains.
    config.update(parseJson(R"({"x": {"inner": {"c": 3}}})").as_object());
    EXPECT_EQ(fileContent(dir)["x"], parseJson(R"({"inner": {"c": 3}})"));
}

TEST(AppConfig, UpdateRefusesValuesThatWouldBreakTheServer) {
    TempDir dir;
    AppConfig config(dir.path());
    config.load();
    const auto before = fileContent(dir);
    // Each change has one value of the wrong type. In the last one a valid mode comes before the
    // bad extract_audio, so an update that applied keys one after another would leave the mode
    // changed.
    for (const char* change :
         {R"({"server": 5})", R"({"server": {"port": "9000"}})", R"({"data_dir": 3})",
          R"({"media": "x"})", R"({"auto_transcribe": "yes"})", R"({"users": []})",
          R"({"mode": "server", "ytdlp": {"extract_audio": 1}})"}) {
        EXPECT_THROW(config.update(parseJson(change).as_object()), std::invalid_argument) << change;
        // A refused update must leave the file as it was, including the parts of the change that
        // were valid on their own.
        EXPECT_EQ(fileContent(dir), before) << change;
    }
}

TEST(AppConfig, SafeDataHidesSecretsButKeepsThemStored) {
    TempDir dir;
    dir.write(
        "zephrahold_config.json",
        R"({"server": {"port": 1, "auth_token": "tok"}, "users": {"initial_admin_password": "pw", "x": 1},
                  "ai": {"provider": "openai", "api_key": "sk-secret"}})");
    AppConfig config(dir.path());
    config.load();
    // The client view treats secrets in two ways: the token and the initial password are left out,
    // while the API key is replaced by a mask, so the client can still tell that a key is set.
    auto safe = config.safeData();
    EXPECT_EQ(safe["server"], parseJson(R"({"port": 1})"));
    EXPECT_EQ(safe["users"], parseJson(R"({"x": 1})"));
    EXPECT_EQ(safe["ai"].as_object()["api_key"].as_string(), AppConfig::kMaskedSecret);
    EXPECT_EQ(config.authToken(), "tok");
    auto stored = fileContent(dir);
    EXPECT_EQ(stored["users"].as_object()["initial_admin_password"], "pw");

    // Sending the mask back keeps the key; a new key replaces it.
    config.update(parseJson(R"({"ai": {"api_key": "********", "model": "m"}})").as_object());
    // Saving a form that shows the mask must not overwrite the real key with asterisks; the model
    // sent in the same change is still applied.
    EXPECT_EQ(config.aiConfig()["api_key"], "sk-secret");
    EXPECT_EQ(config.aiConfig()["model"], "m");
    config.update(parseJson(R"({"ai": {"api_key": "sk-new"}})").as_object());
    EXPECT_EQ(config.aiConfig()["api_key"], "sk-new");
    // An empty key stays empty in the client view (nothing to hide).
    config.update(parseJson(R"({"ai": {"api_key": ""}})").as_object());
    EXPECT_EQ(config.safeData()["ai"].as_object()["api_key"], "");
}

TEST(AppConfig, TokensAreFreshAndWellFormed) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto t = AppConfig::_generateToken();
        EXPECT_TRUE(isToken(t)) << t;
        seen.insert(t);
    }
    // A set drops duplicates, so a size of 50 means that no token came up twice.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(AppConfig, RunOverridesAreNeverSaved) {
    TempDir dir;
    AppConfig config(dir.path());
    config.load();
    // Zero is a real override here and not a sign for "none": port() returns 0 below rather than
    // the stored 8004.
    config.overridePort(0);
    config.overrideBind("127.0.0.1");
    // This update writes the file while the overrides are active. Without it the test could not
    // tell whether they leak into a save.
    config.update(parseJson(R"({"mode": "hybrid"})").as_object());
    EXPECT_EQ(config.port(), 0);
    EXPECT_EQ(config.bind(), "127.0.0.1");
    auto server = fileContent(dir)["server"].as_object();
    EXPECT_EQ(server["port"], 8004);
    EXPECT_EQ(server["bind"], "0.0.0.0");
}
