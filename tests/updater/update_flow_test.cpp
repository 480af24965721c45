// The update commands with the real updater against a fake update host on 127.0.0.1, with a
// key pair made here and a versioned installation in a temporary directory: a release found,
// downloaded with its progress events, verified, installed and the restart requested; and
// every refused download leaving the installation exactly as it was.
#include <gtest/gtest.h>

#include <mutex>

#include "main/update_commands.hpp"
#include "support/fake_app_handle.hpp"
#include "support/minisign_signer.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"
#include "updater/test_release.hpp"
#include "updater/update_facility.hpp"

namespace tessarine::updater {
namespace {

namespace fs = std::filesystem;
using testing::FakeReply;

constexpr const char* kManifestRoute = "GET /release/tessarine/latest.json";
constexpr const char* kDownloadRoute = "GET /downloads/tessarine-1.1.0.zip";

// Bytes that do not compress, so the archive spans many chunks of the download.
std::string noise(std::size_t length) {
  std::string text(length, '\0');
  std::uint32_t state = 12345;
  for (char& c : text) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return text;
}

class UpdateFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto entries = testing::release_entries("1.1.0");
    entries.push_back({"resources/data.bin", noise(600000)});
    archive_ = testing::make_archive(entries);
    program_ = testing::make_installation(dir_ / "app");
    serve_manifest(manifest());
    server_.reply(kDownloadRoute, {200, archive_, "application/octet-stream"});
    install_updater();
  }

  nlohmann::json manifest(const std::string& platform = this_platform()) const {
    return {{"version", "1.1.0"},
            {"notes", "Faster exports"},
            {"pub_date", "2025-03-01T09:05:00Z"},
            {"platforms",
             {{platform,
               {{"url", server_.url("/downloads/tessarine-1.1.0.zip")},
                {"signature", signer_.sign(archive_, "timestamp:1740819900\tfile:tessarine.zip")},
                {"size", archive_.size()}}}}}};
  }
  void serve_manifest(const nlohmann::json& manifest) {
    server_.reply(kManifestRoute, {200, manifest.dump()});
  }

  void install_updater(std::string version = "1.0.0") {
    UpdaterSettings settings;
    settings.endpoint = server_.url("/release/tessarine/latest.json");
    settings.public_key = signer_.public_key_base64();
    settings.current_version = std::move(version);
    settings.platform = this_platform();
    settings.allow_loopback_http = true;
    settings.program = program_;
    settings.start_program = [this](const fs::path& program) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      started_.push_back(program);
      return {};
    };
    app_.set_updater(make_updater(std::move(settings)));
  }

  std::vector<nlohmann::json> progress_events() const {
    std::vector<nlohmann::json> events;
    for (const auto& emitted : app_.emitted()) {
      EXPECT_EQ(emitted.event, "update-download-progress");
      events.push_back(emitted.payload);
    }
    return events;
  }

  testing::TempDir dir_;
  testing::ScriptedServer server_;
  testing::MinisignSigner signer_;
  testing::FakeAppHandle app_;
  std::string archive_;
  fs::path program_;
  std::mutex mutex_;
  std::vector<fs::path> started_;
};

TEST_F(UpdateFlowTest, CheckDescribesTheNewerRelease) {
  const auto answer = app::check_for_updates(app_);
  EXPECT_EQ(answer.dump(),
            R"({"success":true,"message":"Update available","available":true,"required":false,)"
            R"("version":"1.1.0","body":"Faster exports","date":"2025-03-01 9:05:00.0 +00:00:00",)"
            R"("manual_download_url":null})");
  const auto request = server_.requests(kManifestRoute).at(0);
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), "tessarine-updater/1.0.0");

  auto required = manifest();
  required["required"] = true;
  serve_manifest(required);
  EXPECT_EQ(app::check_for_updates(app_)["required"], true);
  required["required"] = "true";
  serve_manifest(required);
  EXPECT_EQ(app::check_for_updates(app_)["required"], false);
}

TEST_F(UpdateFlowTest, InstallsWithProgressInOrderAndRestarts) {
  const auto answer = app::install_update(app_);
  ASSERT_FALSE(answer.has_value()) << answer->dump();

  const auto events = progress_events();
  ASSERT_GE(events.size(), 3u);
  std::uint64_t last_downloaded = 0;
  int last_percent = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    const auto& event = events[i];
    EXPECT_EQ(event["phase"], "downloading");
    EXPECT_EQ(event["total"], archive_.size());
    EXPECT_GT(event["downloaded"].get<std::uint64_t>(), last_downloaded);
    EXPECT_GT(event["percent"].get<int>(), last_percent);
    last_downloaded = event["downloaded"];
    last_percent = event["percent"];
  }
  EXPECT_EQ(last_percent, 100);
  EXPECT_EQ(events.back(), nlohmann::json({{"phase", "installing"},
                                           {"downloaded", archive_.size()},
                                           {"total", archive_.size()},
                                           {"percent", 100}}));

  EXPECT_EQ(fs::read_symlink(dir_ / "app" / "current"), "1.1.0");
  EXPECT_EQ(testing::read_text_file(dir_ / "app" / "current" / "resources" / "data.bin"),
            noise(600000));
  EXPECT_EQ(testing::read_text_file(program_), "#!/bin/sh\necho 1.0.0\n");
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0], fs::canonical(dir_ / "app") / "current" / "tessarine");

  const auto download = server_.requests(kDownloadRoute).at(0);
  EXPECT_EQ(download.header("Accept"), "application/octet-stream");
  EXPECT_EQ(download.header("User-Agent"), "tessarine-updater/1.0.0");
}

TEST_F(UpdateFlowTest, RefusedUpdatesLeaveTheInstallationAsItWas) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"tampered signature",
       [&] {
         auto tampered = manifest();
         tampered["platforms"][this_platform()]["signature"] = signer_.sign(archive_ + "x");
         serve_manifest(tampered);
       },
       "Failed to install update: The update's signature does not match its contents"},
      {"signed by another key",
       [&] {
         const testing::MinisignSigner stranger;
         auto foreign = manifest();
         foreign["platforms"][this_platform()]["signature"] = stranger.sign(archive_);
         serve_manifest(foreign);
       },
       "Failed to install update: The update was signed with another key"},
      {"tampered download",
       [&] {
         std::string changed = archive_;
         changed[changed.size() / 2] ^= 0x20;
         server_.reply(kDownloadRoute, {200, changed, "application/octet-stream"});
       },
       "Failed to install update: The update's signature does not match its contents"},
      {"truncated download",
       [&] {
         server_.reply(kDownloadRoute, {200, archive_.substr(0, archive_.size() / 2),
                                        "application/octet-stream", true});
       },
       "Failed to install update: Download failed: "},
      {"short download",
       [&] {
         server_.reply(kDownloadRoute,
                       {200, archive_.substr(0, archive_.size() - 10), "application/octet-stream"});
       },
       "Failed to install update: The download is incomplete: " +
           std::to_string(archive_.size() - 10) + " of " + std::to_string(archive_.size()) +
           " bytes"},
      {"oversized download",
       [&] {
         server_.reply(kDownloadRoute, {200, archive_ + "trailer", "application/octet-stream"});
       },
       "Failed to install update: The download is larger than the " +
           std::to_string(archive_.size()) + " bytes the release declares"},
      {"missing download",
       [&] {
         server_.reply(kDownloadRoute, {404, "gone", "text/plain"});
       },
       "Failed to install update: Download request failed with status: 404"},
      {"manifest for another platform", [&] { serve_manifest(manifest("windows-x86_64")); },
       "Failed to check for updates: The update manifest offers no release for " + this_platform()},
      {"manifest unreadable",
       [&] {
         server_.reply(kManifestRoute, {200, "{\"version\":"});
       },
       "Failed to check for updates: The update manifest is not valid JSON"},
      {"manifest missing",
       [&] {
         server_.reply(kManifestRoute, {503, ""});
       },
       "Failed to check for updates: Update manifest request failed with status: 503"},
  };
  const auto before = testing::snapshot_tree(dir_ / "app");
  for (const auto& [name, arrange, message] : cases) {
    // Each case starts over in a fresh installation.
    fs::remove_all(dir_ / "app");
    started_.clear();
    SetUp();
    arrange();
    const auto answer = app::install_update(app_);
    ASSERT_TRUE(answer.has_value()) << name;
    EXPECT_EQ((*answer)["success"], false) << name;
    EXPECT_TRUE((*answer)["message"].get<std::string>().starts_with(message))
        << name << ": " << (*answer)["message"];
    EXPECT_EQ(testing::snapshot_tree(dir_ / "app"), before) << name;
    EXPECT_TRUE(started_.empty()) << name;
  }
}

TEST_F(UpdateFlowTest, AProgramOutsideAVersionedInstallationIsNotUpdated) {
  program_ = dir_ / "build" / "tessarine";
  testing::write_text_file(program_, "x");
  install_updater();
  const auto before = testing::snapshot_tree(dir_.path());
  const auto answer = app::install_update(app_);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE((*answer)["message"].get<std::string>().starts_with(
      "Failed to install update: This copy of Tessarine cannot update itself"));
  EXPECT_EQ(server_.count(kDownloadRoute), 0u);
  EXPECT_EQ(testing::snapshot_tree(dir_.path()), before);
}

TEST_F(UpdateFlowTest, NothingNewerMeansNothingToInstall) {
  install_updater("1.1.0");
  EXPECT_EQ(
      app::check_for_updates(app_).dump(),
      R"({"success":true,"message":"You're using the latest version","available":false,)"
      R"("required":false,"version":null,"body":null,"date":null,"manual_download_url":null})");
  EXPECT_EQ(app::install_update(app_)->dump(),
            R"({"success":false,"message":"No updates available to install"})");
  // An older release for another platform alone is no error.
  serve_manifest(manifest("windows-x86_64"));
  EXPECT_EQ(app::check_for_updates(app_)["success"], true);
  EXPECT_EQ(server_.count(kDownloadRoute), 0u);
}

TEST_F(UpdateFlowTest, AnUnusableUpdaterIsReportedInTheAnswers) {
  app_.set_updater(std::unexpected(std::string("the self-update facility is not enabled")));
  EXPECT_EQ(app::check_for_updates(app_).dump(),
            R"({"success":false,"message":"Updater not available: the self-update facility is )"
            R"(not enabled","available":false,"required":false,"version":null,"body":null,)"
            R"("date":null,"manual_download_url":null})");
  EXPECT_EQ(app::install_update(app_)->dump(),
            R"({"success":false,"message":"Updater not available: the self-update facility is )"
            R"(not enabled"})");

  UpdaterSettings plain_http;
  plain_http.endpoint = "http://updates.example.test/release/tessarine/latest.json";
  plain_http.public_key = signer_.public_key_base64();
  plain_http.current_version = "1.0.0";
  EXPECT_EQ(make_updater(plain_http).error(), "The update address is not an https address");
  plain_http.endpoint = "https://updates.example.test/release/tessarine/latest.json";
  plain_http.public_key = "short";
  EXPECT_EQ(make_updater(plain_http).error(), "The update public key is not valid");
}

}  // namespace
}  // namespace tessarine::updater
