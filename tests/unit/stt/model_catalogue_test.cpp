// The model catalogue and the speech records: text forms, JSON forms, sizes, listing presence.
#include <gtest/gtest.h>

#include "core/app_config.h"
#include "stt/model_catalogue.h"
#include "unit/stt/stt_fixture.h"

using namespace zephra;
using namespace zephra::test;
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// Checks the records the speech service hands out: their text and JSON forms, the download
// locations in the catalogue, and the listing that marks which models are on disk. The record
// tests work on values alone, the settings test reads a configuration file, and the listing tests
// use a service over a temporary folder. Clients see these JSON forms, so key order is compared
// too, by serialising the object or by collecting its keys in stored order with this helper.
std::vector<std::string> keysOf(const json::object& o) {
    std::vector<std::string> keys;
    for (const auto& kv : o) keys.emplace_back(kv.key());
    return keys;
}

class Catalogue : public SttFixture {};

}  // namespace

// Each backend has two spellings, an id with underscores and a name in camel case. They coincide
// for vosk, so the other two rows are the ones that tell the functions apart.
TEST(SttRecords, BackendTextForms) {
    const std::tuple<SttBackend, const char*, const char*> cases[] = {
        {SttBackend::whisperInproc, "whisper_inproc", "whisperInproc"},
        {SttBackend::vosk, "vosk", "vosk"},
        {SttBackend::whisperCli, "whisper_cli", "whisperCli"},
    };
    for (auto [backend, id, name] : cases) {
        EXPECT_EQ(backendId(backend), id);
        EXPECT_EQ(backendName(backend), name);
        EXPECT_EQ(backendFromId(id), backend);
        EXPECT_EQ(backendFromName(name), backend);
    }
    // The lookups are strict: a spelling of the other kind gives no value instead of a match.
    EXPECT_FALSE(backendFromId("whisperInproc").has_value());
    EXPECT_FALSE(backendFromName("whisper_cli").has_value());
}

TEST(SttRecords, JsonFormsKeepTheirKeyOrderAndRoundTrip) {
    TranscriptionResult r{"hi", "/o/a.txt", SttBackend::vosk, 1500, 42, {"w"}};
    const json::object j = r.toJson();
    // Comparing the serialised text pins the key order, which equality of two Boost.JSON objects
    // does not look at.
    EXPECT_EQ(json::serialize(j),
              R"({"text":"hi","output_path":"/o/a.txt","backend":"vosk","audio_duration_ms":1500,)"
              R"("processing_time_ms":42,"warnings":["w"]})");
    const auto back = TranscriptionResult::fromJson(j);
    EXPECT_EQ(back.toJson(), j);
    TranscriptionResult none{"", std::nullopt, SttBackend::whisperCli, std::nullopt, 0, {}};
    // Missing optional values are written as null and their keys stay. The backend appears by its
    // name, whisperCli, whereas the catalogue entries further down use the id form.
    EXPECT_EQ(json::serialize(none.toJson()),
              R"({"text":"","output_path":null,"backend":"whisperCli","audio_duration_ms":null,)"
              R"("processing_time_ms":0,"warnings":[]})");
    // The null values must come back as absent ones, or the second conversion would differ from
    // the first.
    EXPECT_EQ(TranscriptionResult::fromJson(none.toJson()).toJson(), none.toJson());

    BackendStatus s{SttBackend::whisperInproc, true, "ready", {"tiny", "base"}};
    EXPECT_EQ(keysOf(s.toJson()),
              (std::vector<std::string>{"backend", "available", "reason", "downloaded_models"}));
    EXPECT_EQ(BackendStatus::fromJson(s.toJson()).toJson(), s.toJson());
}

TEST(SttRecords, SizeShownForPeople) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {78643200, "75 MB"},    {157286400, "150 MB"},   {524288000, "500 MB"},
        {1610612736, "1.5 GB"}, {52428800, "50 MB"},     {1932525568, "1.8 GB"},
        {1073741824, "1.0 GB"}, {1073741823, "1024 MB"}, {1048576, "1 MB"},
        {1048575, "1024 KB"},   {2048, "2 KB"},          {0, "0 KB"},
    };
    for (auto [bytes, text] : cases) EXPECT_EQ(sizeHuman(bytes), text) << bytes;
}

TEST(SttRecords, CatalogueOrderAndDownloadLocations) {
    // One base ends in a slash and the other does not; both must give locations with a single
    // slash before the file name.
    const auto catalogue = modelCatalogue(ModelHosts{"http://127.0.0.1:9/w/", "http://h/v"});
    std::vector<std::string> names;
    for (const auto& m : catalogue) names.push_back(m.name);
    // The order matters beyond looks, since the tests pick entries by index: 0 to 3 are whisper
    // models, 4 and 5 Vosk models.
    EXPECT_EQ(names,
              (std::vector<std::string>{"tiny", "base", "small", "medium",
                                        "vosk-model-small-en-us-0.15", "vosk-model-en-us-0.22"}));
    EXPECT_EQ(catalogue[1].downloadUrl, "http://127.0.0.1:9/w/ggml-base.bin");
    EXPECT_EQ(catalogue[1].localPath, "whisper/ggml-base.bin");
    EXPECT_EQ(catalogue[5].downloadUrl, "http://h/v/vosk-model-en-us-0.22.zip");
    // The archive is fetched as .zip, but the local path names the folder it is unpacked into,
    // without the extension.
    EXPECT_EQ(catalogue[5].localPath, "vosk/vosk-model-en-us-0.22");
    EXPECT_EQ(json::serialize(catalogue[0].toJson()),
              R"({"name":"tiny","backend":"whisper_inproc","size_bytes":78643200,)"
              R"("size_human":"75 MB","download_url":"http://127.0.0.1:9/w/ggml-tiny.bin",)"
              R"("description":"Fastest, lowest accuracy. Good for quick drafts."})");
    const ModelInfo back = ModelInfo::fromJson(catalogue[4].toJson());
    EXPECT_EQ(back.toJson(), catalogue[4].toJson());
    // The JSON form carries no local path, as the text above shows, so fromJson has to derive it
    // again from the other fields.
    EXPECT_EQ(back.localPath, catalogue[4].localPath);

    const auto defaults = modelCatalogue(ModelHosts{});
    EXPECT_EQ(defaults[0].downloadUrl,
              "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin");
    EXPECT_EQ(defaults[4].downloadUrl,
              "https://alphacephei.com/vosk/models/vosk-model-small-en-us-0.15.zip");
}

TEST(SttRecords, HostsComeFromSettings) {
    TempDir dir;
    dir.write(
        "zephrahold_config.json",
        R"({"server": {"auth_token": "t"}, "stt": {"whisper_models_url": "http://127.0.0.1:1/w"}})");
    AppConfig config(dir.path());
    config.load();
    const ModelHosts hosts = ModelHosts::fromConfig(config);
    EXPECT_EQ(hosts.whisperBase, "http://127.0.0.1:1/w");
    // A setting that is absent keeps the built-in default; overriding one host leaves the other
    // alone.
    EXPECT_EQ(hosts.voskBase, ModelHosts{}.voskBase);

    dir.write("zephrahold_config.json",
              R"({"server": {"auth_token": "t"}, "stt": {"vosk_models_url": 3}})");
    // The rewritten file takes effect with a second load. The wrong type passes here and is
    // refused when the hosts are read.
    config.load();
    EXPECT_THROW(ModelHosts::fromConfig(config), std::invalid_argument);
}

TEST_F(Catalogue, ListingReportsPresenceWithAbsolutePaths) {
    auto list = service().listModels();
    ASSERT_EQ(list.size(), 6u);
    for (const auto& m : list) {
        EXPECT_EQ(m.at("downloaded"), false);
        EXPECT_TRUE(fs::path(std::string(m.at("local_path").as_string())).is_absolute());
        // The listing adds downloaded and local_path after the catalogue's own keys, and here the
        // path is absolute, not relative to the models folder.
        EXPECT_EQ(
            keysOf(m.as_object()),
            (std::vector<std::string>{"name", "backend", "size_bytes", "size_human", "download_url",
                                      "description", "downloaded", "local_path"}));
    }
    EXPECT_EQ(list[2].at("local_path").as_string(),
              (app_ / "models" / "whisper" / "ggml-small.bin").string());

    addWhisperModel("small");
    addVoskModel("vosk-model-en-us-0.22");
    // The unfinished download carries the suffix .partial, so base must still count as absent.
    temp_.write("app/models/whisper/ggml-base.bin.partial", "half");  // not present yet
    list = service().listModels();
    EXPECT_EQ(list[1].at("downloaded"), false);
    EXPECT_EQ(list[2].at("downloaded"), true);
    EXPECT_EQ(list[5].at("downloaded"), true);
    // Models found on disk are reported by catalogue name, without the ggml- prefix and the .bin
    // ending.
    EXPECT_EQ(service()._getDownloadedModels(SttBackend::whisperInproc),
              std::vector<std::string>{"small"});
    EXPECT_EQ(service()._getDownloadedModels(SttBackend::vosk),
              std::vector<std::string>{"vosk-model-en-us-0.22"});
    // The program has no entries of its own in the catalogue, so its list stays empty whatever is
    // on disk.
    EXPECT_TRUE(service()._getDownloadedModels(SttBackend::whisperCli).empty());
}
