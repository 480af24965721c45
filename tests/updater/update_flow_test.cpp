// The update commands with the real updater against a fake update host on 127.0.0.1, with a
// key pair made here and a versioned installation in a temporary directory: a release found,
// downloaded with its progress events, verified, installed and the restart requested; and
// every refused download leaving the installation exactly as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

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

// These strings serve both to set a reply and to count requests. They must match the paths in
// install_updater and manifest.
constexpr const char* kManifestRoute = "GET /release/tessarine/latest.json";
constexpr const char* kDownloadRoute = "GET /downloads/tessarine-1.1.0.zip";
// The trusted comment a release is signed with: its archive's file name and its version.
constexpr const char* kTrustedComment =
    "timestamp:1740819900\tfile:tessarine-1.1.0.zip\tversion:1.1.0";
// Compared with dumped JSON as text, so the order of the keys counts too.
constexpr const char* kBusy =
    R"({"success":false,"message":"An update is already being installed. Wait for it to finish."})";

// Bytes that do not compress, so the archive spans many chunks of the download.
std::string noise(std::size_t length) {
  // The generator starts from a fixed state, so a later call with the same length gives the same
  // bytes and tests can compare an installed file with a fresh call. The multiplication wraps at
  // 32 bits, and the top byte is taken because the low bits of such a generator repeat quickly.
  std::string text(length, '\0');
  std::uint32_t state = 12345;
  for (char& c : text) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return text;
}

// Starts each test with version 1.0.0 installed and 1.1.0 on offer, correctly signed. Tests then
// replace one reply, the updater or the program path and run the commands against app_.
class UpdateFlowTest : public ::testing::Test {
 protected:
  // The order matters: the manifest signs and measures archive_, and the updater's settings take
  // program_, so both must be set first. One test also calls this by hand to start over.
  void SetUp() override {
    auto entries = testing::release_entries("1.1.0");
    entries.push_back({"resources/data.bin", noise(600000)});
    archive_ = testing::make_archive(entries);
    program_ = testing::make_installation(dir_ / "app");
    serve_manifest(manifest());
    server_.reply(kDownloadRoute, {200, archive_, "application/octet-stream"});
    install_updater();
  }

  // Signs archive_ as it stands at the time of the call, so the plain result is a valid offer.
  // Tests change single fields of it to make a bad one.
  nlohmann::json manifest(const std::string& platform = this_platform()) const {
    return {{"version", "1.1.0"},
            {"notes", "Faster exports"},
            {"pub_date", "2025-03-01T09:05:00Z"},
            {"platforms",
             {{platform,
               {{"url", server_.url("/downloads/tessarine-1.1.0.zip")},
                {"signature", signer_.sign(archive_, kTrustedComment)},
                {"size", archive_.size()}}}}}};
  }
  // A later call replaces the manifest, which lets one test go through several of them.
  void serve_manifest(const nlohmann::json& manifest) {
    server_.reply(kManifestRoute, {200, manifest.dump()});
  }

  void install_updater(std::string version = "1.0.0") {
    install_updater_at(server_.url("/release/tessarine/latest.json"), std::move(version));
  }
  // Builds a new updater from the current program_, so a test that changes program_ must call this
  // again before the change counts.
  void install_updater_at(std::string endpoint, std::string version = "1.0.0") {
    UpdaterSettings settings;
    settings.endpoint = std::move(endpoint);
    settings.public_key = signer_.public_key_base64();
    settings.current_version = std::move(version);
    settings.platform = this_platform();
    settings.allow_loopback_http = true;
    settings.program = program_;
    // Records the restart instead of running the script. The lock is there because an install may
    // run on a thread of the test's own.
    settings.start_program = [this](const fs::path& program) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      started_.push_back(program);
      return {};
    };
    app_.set_updater(make_updater(std::move(settings)));
  }

  // Besides collecting the payloads, this fails the test if an event of another name was emitted.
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
  // Shared by the install calls of a test, which is how a second one learns that the first is
  // still running.
  app::UpdateInstallSlot slot_;
  std::string archive_;
  fs::path program_;
  std::mutex mutex_;
  std::vector<fs::path> started_;
};

TEST_F(UpdateFlowTest, CheckDescribesTheNewerRelease) {
  const auto answer = app::check_for_updates(app_);
  // Compares the whole text, so field order and null values are checked too. The date is rewritten
  // from the manifest's form: 09:05:00Z becomes 9:05:00.0 +00:00:00, without the leading zero.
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
  // Only a JSON boolean makes an update required. The text "true" counts as false and does not
  // fail the check.
  required["required"] = "true";
  serve_manifest(required);
  EXPECT_EQ(app::check_for_updates(app_)["required"], false);
}

TEST_F(UpdateFlowTest, InstallsWithProgressInOrderAndRestarts) {
  // An empty answer means success: the restart has been requested and there is nothing left to
  // report.
  const auto answer = app::install_update(app_, slot_);
  ASSERT_FALSE(answer.has_value()) << answer->dump();

  const auto events = progress_events();
  // At least two download steps and the closing "installing" event.
  ASSERT_GE(events.size(), 3u);
  std::uint64_t last_downloaded = 0;
  int last_percent = 0;
  // Leaves out the last event, which is checked on its own below. Bytes and percent must both grow
  // strictly from 0, so a percent value is reported at most once and there can be no more than 100
  // of these events, however many chunks arrive.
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

  // The link holds the bare folder name, as it did for 1.0.0.
  EXPECT_EQ(fs::read_symlink(dir_ / "app" / "current"), "1.1.0");
  EXPECT_EQ(testing::read_text_file(dir_ / "app" / "current" / "resources" / "data.bin"),
            noise(600000));
  // program_ leads straight into the 1.0.0 folder and not through the link, so this shows that the
  // old version is kept beside the new one.
  EXPECT_EQ(testing::read_text_file(program_), "#!/bin/sh\necho 1.0.0\n");
  ASSERT_EQ(started_.size(), 1u);
  // The restart goes through `current`, not the version's folder. Only the part before it is made
  // canonical, because resolving the whole path would turn the link into 1.1.0.
  EXPECT_EQ(started_[0], fs::canonical(dir_ / "app") / "current" / "tessarine");

  const auto download = server_.requests(kDownloadRoute).at(0);
  EXPECT_EQ(download.header("Accept"), "application/octet-stream");
  EXPECT_EQ(download.header("User-Agent"), "tessarine-updater/1.0.0");
}

TEST_F(UpdateFlowTest, RefusedUpdatesLeaveTheInstallationAsItWas) {
  // A host that sends every request on to plain http elsewhere.
  testing::FakeServer redirector;
  // The redirector itself is reached over loopback http, which the settings allow. Its target is
  // another host over plain http, so the refusal must come from checking the redirect.
  redirector.server().Get(".*", [](const httplib::Request& request, httplib::Response& res) {
    res.set_redirect("http://updates.example.test" + request.path, 302);
  });
  struct Case {
    const char* name;
    // Runs after SetUp, so it replaces one part of an otherwise good release.
    std::function<void()> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"tampered signature",
       [&] {
         auto tampered = manifest();
         // The key and the trusted comment are right and only the signed bytes differ, so the
         // check passes and the refusal comes after the download.
         tampered["platforms"][this_platform()]["signature"] =
             signer_.sign(archive_ + "x", kTrustedComment);
         serve_manifest(tampered);
       },
       "Failed to install update: The update's signature does not match its contents"},
      {"signed by another key",
       [&] {
         const testing::MinisignSigner stranger;
         auto foreign = manifest();
         // The key id can be compared without the archive, so this already fails in the check, as
         // the message's "Failed to check for updates" shows.
         foreign["platforms"][this_platform()]["signature"] =
             stranger.sign(archive_, kTrustedComment);
         serve_manifest(foreign);
       },
       "Failed to check for updates: The update was signed with another key"},
      {"tampered download",
       [&] {
         std::string changed = archive_;
         // Changes one bit and keeps the length, so the size test passes and the signature has to
         // catch it.
         changed[changed.size() / 2] ^= 0x20;
         server_.reply(kDownloadRoute, {200, changed, "application/octet-stream"});
       },
       "Failed to install update: The update's signature does not match its contents"},
      {"truncated download",
       [&] {
         // The text after "Download failed: " is left open, since the cases are compared by the
         // start of their message.
         server_.reply(kDownloadRoute, {200, archive_.substr(0, archive_.size() / 2),
                                        "application/octet-stream", true});
       },
       "Failed to install update: Download failed: "},
      {"short download",
       [&] {
         // Here the reply itself is complete but ten bytes shorter than the manifest's size, which
         // gives the error that counts bytes.
         server_.reply(kDownloadRoute,
                       {200, archive_.substr(0, archive_.size() - 10), "application/octet-stream"});
       },
       "Failed to install update: The download is incomplete: " +
           std::to_string(archive_.size() - 10) + " of " + std::to_string(archive_.size()) +
           " bytes"},
      {"oversized download",
       [&] {
         // Seven bytes more than declared. The message speaks of the size, not of the signature.
         server_.reply(kDownloadRoute, {200, archive_ + "trailer", "application/octet-stream"});
       },
       "Failed to install update: The download is larger than the " +
           std::to_string(archive_.size()) + " bytes the release declares"},
      {"download redirected to plain http",
       [&] {
         auto redirected = manifest();
         redirected["platforms"][this_platform()]["url"] =
             redirector.url("/downloads/tessarine-1.1.0.zip");
         serve_manifest(redirected);
       },
       "Failed to install update: Download failed: Redirect to an address other than https "
       "refused"},
      {"manifest redirected to plain http",
       [&] { install_updater_at(redirector.url("/release/tessarine/latest.json")); },
       "Failed to check for updates: Update manifest request failed: Redirect to an address "
       "other than https refused"},
      {"missing download",
       [&] {
         server_.reply(kDownloadRoute, {404, "gone", "text/plain"});
       },
       "Failed to install update: Download request failed with status: 404"},
      {"manifest for another platform", [&] { serve_manifest(manifest("windows-x86_64")); },
       "Failed to check for updates: The update manifest offers no release for " + this_platform()},
      {"manifest unreadable",
       [&] {
         // The JSON breaks off after the first key.
         server_.reply(kManifestRoute, {200, "{\"version\":"});
       },
       "Failed to check for updates: The update manifest is not valid JSON"},
      {"manifest missing",
       [&] {
         server_.reply(kManifestRoute, {503, ""});
       },
       "Failed to check for updates: Update manifest request failed with status: 503"},
  };
  // Taken once from the first installation. It holds for each case because make_installation
  // writes the same contents each time.
  const auto before = testing::snapshot_tree(dir_ / "app");
  for (const auto& [name, arrange, message] : cases) {
    // Each case starts over in a fresh installation.
    fs::remove_all(dir_ / "app");
    started_.clear();
    // Brings back the installation, both good replies and the default updater, so nothing a case
    // arranged reaches the next. The app folder has to be gone by then, as creating the `current`
    // link fails if it already exists.
    SetUp();
    arrange();
    const auto answer = app::install_update(app_, slot_);
    // An answer at all means that the install did not go through.
    ASSERT_TRUE(answer.has_value()) << name;
    EXPECT_EQ((*answer)["success"], false) << name;
    EXPECT_TRUE((*answer)["message"].get<std::string>().starts_with(message))
        << name << ": " << (*answer)["message"];
    EXPECT_EQ(testing::snapshot_tree(dir_ / "app"), before) << name;
    // A failed install must not restart the program either.
    EXPECT_TRUE(started_.empty()) << name;
  }
}

TEST_F(UpdateFlowTest, AProgramOutsideAVersionedInstallationIsSentToDownloadByHand) {
  // This path has neither a version folder nor a `current` link beside it, so there is nothing the
  // updater could switch over.
  program_ = dir_ / "build" / "tessarine";
  testing::write_text_file(program_, "x");
  install_updater();
  // Covers the whole temporary folder, to catch files left outside the program's own folder as
  // well.
  const auto before = testing::snapshot_tree(dir_.path());

  // Without a release page, the archive itself; with one, the page.
  auto answer = app::check_for_updates(app_);
  // The release is still reported as available. Only the way to get it differs.
  EXPECT_EQ(answer["available"], true);
  EXPECT_EQ(answer["manual_download_url"], server_.url("/downloads/tessarine-1.1.0.zip"));
  auto required = manifest();
  required["required"] = true;
  required["release_page"] = server_.url("/releases/1.1.0");
  serve_manifest(required);
  answer = app::check_for_updates(app_);
  EXPECT_EQ(answer["required"], true);
  EXPECT_EQ(answer["manual_download_url"], server_.url("/releases/1.1.0"));
  // A copy that can update itself is offered no manual download, page or not.
  program_ = testing::make_installation(dir_ / "app2");
  install_updater();
  // The manifest served here still has a release page, so the null comes from the installation and
  // not from a missing address.
  EXPECT_EQ(app::check_for_updates(app_)["manual_download_url"], nullptr);
  // Back to the program that cannot update itself, for the install attempt.
  program_ = dir_ / "build" / "tessarine";
  install_updater();

  const auto refused = app::install_update(app_, slot_);
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE((*refused)["message"].get<std::string>().starts_with(
      "Failed to install update: This copy of Tessarine cannot update itself"));
  // The refusal comes before the archive is requested.
  EXPECT_EQ(server_.count(kDownloadRoute), 0u);
  // app2 was made after the snapshot was taken and would show up as a difference.
  fs::remove_all(dir_ / "app2");
  EXPECT_EQ(testing::snapshot_tree(dir_.path()), before);

  // A release page that is not an https address is refused like a download address.
  required["release_page"] = "javascript:alert(1)";
  serve_manifest(required);
  // A bad page address fails the whole check. It is not simply left out of the answer.
  EXPECT_EQ(app::check_for_updates(app_)["message"],
            "Failed to check for updates: The update's release page address is not allowed");
}

TEST_F(UpdateFlowTest, AReadOnlyInstallationIsSentToDownloadByHand) {
  // Root ignores the permission bits, so the folder would still be writable and the test would
  // prove nothing.
  if (::geteuid() == 0)
    GTEST_SKIP() << "root may write into a read-only folder";
  // Only the app folder itself loses its write permission. That is enough, since a new version
  // folder and a new link would both have to be created in it.
  fs::permissions(dir_ / "app", fs::perms::owner_write | fs::perms::group_write,
                  fs::perm_options::remove);
  const auto answer = app::check_for_updates(app_);
  // Given back before the expectation, so that the temporary folder can be cleared whatever the
  // result.
  fs::permissions(dir_ / "app", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(answer["manual_download_url"], server_.url("/downloads/tessarine-1.1.0.zip"));
}

TEST_F(UpdateFlowTest, ASignatureForAnotherReleaseIsNeitherOfferedNorDownloaded) {
  // Signed archives of older releases exist; none may pass for 1.1.0 or for another file.
  const struct {
    const char* comment;
  } cases[] = {
      {"timestamp:1740819900\tfile:tessarine-1.1.0.zip\tversion:1.0.0"},
      {"timestamp:1740819900\tfile:tessarine-1.0.0.zip\tversion:1.1.0"},
      {"timestamp:1740819900\tfile:tessarine-1.1.0.zip"},
      {"timestamp:1740819900\tfile:tessarine-1.1.0.zip\tversion:1.1.0\tversion:1.0.0"},
      {"version:1.1.0.zip file:tessarine-1.1.0"},
  };
  const auto before = testing::snapshot_tree(dir_ / "app");
  for (const auto& [comment] : cases) {
    auto forged = manifest();
    forged["platforms"][this_platform()]["signature"] = signer_.sign(archive_, comment);
    serve_manifest(forged);
    const std::string refusal =
        "The update's signature is not for this release: its trusted comment does not name the "
        "file \"tessarine-1.1.0.zip\" and the version \"1.1.0\"";
    const auto check = app::check_for_updates(app_);
    EXPECT_EQ(check["success"], false) << comment;
    EXPECT_EQ(check["message"], "Failed to check for updates: " + refusal) << comment;
    // Installing runs the same check first, so the refusal carries the check's wording and nothing
    // is downloaded.
    EXPECT_EQ(app::install_update(app_, slot_)->dump(),
              nlohmann::ordered_json(
                  {{"success", false}, {"message", "Failed to check for updates: " + refusal}})
                  .dump())
        << comment;
  }
  EXPECT_EQ(server_.count(kDownloadRoute), 0u);
  EXPECT_EQ(testing::snapshot_tree(dir_ / "app"), before);
  EXPECT_TRUE(started_.empty());

  // Blanks separate the fields as well as tabs; other fields are ignored.
  auto spaced = manifest();
  spaced["platforms"][this_platform()]["signature"] =
      signer_.sign(archive_, "version:1.1.0 file:tessarine-1.1.0.zip hashed");
  serve_manifest(spaced);
  EXPECT_EQ(app::check_for_updates(app_)["available"], true);
}

TEST_F(UpdateFlowTest, ASecondInstallWhileOneRunsIsRefusedAndChangesNothing) {
  // Must come before the thread starts, or the download could finish before the second install is
  // tried.
  server_.hold(kDownloadRoute);
  // Starts out filled, so finding it empty at the end proves that the thread stored a success.
  std::optional<nlohmann::ordered_json> first_answer = nlohmann::ordered_json();
  std::thread first([&] { first_answer = app::install_update(app_, slot_); });
  // From here on the first install is known to be in the middle of its download and to hold the
  // slot.
  ASSERT_TRUE(server_.wait_for_arrival(kDownloadRoute));
  const auto events_so_far = app_.emitted().size();

  // Both windows' "Update now" at once: the second is answered at once and does nothing.
  auto second = std::async(std::launch::async, [&] { return app::install_update(app_, slot_); });
  // Ten seconds is only a limit for failure. The second call should answer while the download is
  // still held.
  const bool answered_at_once =
      second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!answered_at_once)
    server_.release();  // so that both end before the test fails
  const auto second_answer = second.get();
  EXPECT_TRUE(answered_at_once);
  ASSERT_TRUE(second_answer.has_value());
  // The second call gets the fixed refusal, not the result of the first.
  EXPECT_EQ(second_answer->dump(), kBusy);
  // Only the first install fetched the manifest: the second was turned away before it asked the
  // server anything.
  EXPECT_EQ(server_.count(kManifestRoute), 1u);
  EXPECT_EQ(app_.emitted().size(), events_so_far);
  // Nothing is switched over while the download is still running.
  EXPECT_EQ(fs::read_symlink(dir_ / "app" / "current"), "1.0.0");
  EXPECT_EQ(testing::read_text_file(dir_ / "app" / "current" / "tessarine"),
            "#!/bin/sh\necho 1.0.0\n");

  // The first install waits for the held reply, so joining before this would not return.
  server_.release();
  first.join();
  EXPECT_FALSE(first_answer.has_value()) << first_answer->dump();
  EXPECT_EQ(fs::read_symlink(dir_ / "app" / "current"), "1.1.0");
  EXPECT_EQ(testing::read_text_file(dir_ / "app" / "current" / "resources" / "data.bin"),
            noise(600000));
  EXPECT_EQ(testing::read_text_file(program_), "#!/bin/sh\necho 1.0.0\n");
  // Two requests, but one restart and, below, one download.
  EXPECT_EQ(started_.size(), 1u);
  EXPECT_EQ(server_.count(kDownloadRoute), 1u);
  // Once the first has answered, the slot is free again.
  server_.reply(kManifestRoute, {503, ""});
  // Reaching the manifest's 503 shows that the slot was given back. Otherwise the answer would be
  // kBusy again.
  EXPECT_EQ(app::install_update(app_, slot_)->at("message"),
            "Failed to check for updates: Update manifest request failed with status: 503");
}

TEST_F(UpdateFlowTest, NothingNewerMeansNothingToInstall) {
  // The same version as the one on offer, so equal does not count as newer.
  install_updater("1.1.0");
  EXPECT_EQ(
      app::check_for_updates(app_).dump(),
      R"({"success":true,"message":"You're using the latest version","available":false,)"
      R"("required":false,"version":null,"body":null,"date":null,"manual_download_url":null})");
  // For an install, having nothing newer is a failure with its own message, while the check above
  // reports success.
  EXPECT_EQ(app::install_update(app_, slot_)->dump(),
            R"({"success":false,"message":"No updates available to install"})");
  // An older release for another platform alone is no error.
  serve_manifest(manifest("windows-x86_64"));
  // The platform matters only once the release is newer. With 1.0.0 installed, this same manifest
  // makes the check fail.
  EXPECT_EQ(app::check_for_updates(app_)["success"], true);
  EXPECT_EQ(server_.count(kDownloadRoute), 0u);
}

TEST_F(UpdateFlowTest, AnUnusableUpdaterIsReportedInTheAnswers) {
  app_.set_updater(std::unexpected(std::string("the self-update facility is not enabled")));
  // The check's answer keeps all its fields, as false or null, so a reader finds the same shape
  // after a failure. The install answer has just the two.
  EXPECT_EQ(app::check_for_updates(app_).dump(),
            R"({"success":false,"message":"Updater not available: the self-update facility is )"
            R"(not enabled","available":false,"required":false,"version":null,"body":null,)"
            R"("date":null,"manual_download_url":null})");
  EXPECT_EQ(app::install_update(app_, slot_)->dump(),
            R"({"success":false,"message":"Updater not available: the self-update facility is )"
            R"(not enabled"})");

  // Loopback http is not switched on here, and the host is not a loopback address either.
  UpdaterSettings plain_http;
  plain_http.endpoint = "http://updates.example.test/release/tessarine/latest.json";
  plain_http.public_key = signer_.public_key_base64();
  plain_http.current_version = "1.0.0";
  // Refused while the updater is being made, before a request could go out.
  EXPECT_EQ(make_updater(plain_http).error(), "The update address is not an https address");
  plain_http.endpoint = "https://updates.example.test/release/tessarine/latest.json";
  // The address is now https, so the key is what gets refused.
  plain_http.public_key = "short";
  EXPECT_EQ(make_updater(plain_http).error(), "The update public key is not valid");
}

}  // namespace
}  // namespace tessarine::updater
