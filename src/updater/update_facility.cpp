/*
 * Implements checking, installing and restarting on top of the HTTP client, the manifest reader,
 * the signature checks and the installation functions. A check fetches the manifest, stops early
 * when its version is not newer, and vets addresses and signature before offering the release.
 * Installing repeats those checks on the release it is given, streams the archive into a temporary
 * file, verifies its contents and only then installs it. make_updater parses the key and the
 * running version once; the facility's fields do not change afterwards.
 */
#include "updater/update_facility.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "infrastructure/http_client.hpp"
#include "infrastructure/logging.hpp"
#include "infrastructure/loopback_url.hpp"
#include "updater/installation.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/signed_release.hpp"

namespace tessarine::updater {
namespace {

namespace fs = std::filesystem;
using infrastructure::BodySink;
using infrastructure::HttpClient;
using infrastructure::HttpRequest;
using infrastructure::HttpResponse;

constexpr std::string_view kLogTarget = "tessarine::updater";
constexpr std::size_t kMaxManifestBytes = 1 << 20;

bool success_status(long status) {
  return status >= 200 && status <= 299;
}

// The length the server announces, or nullopt when the header is absent or not wholly a number;
// download() then relies on its own count of received bytes.
std::optional<std::uint64_t> declared_length(const HttpResponse& head) {
  const auto header = head.header("Content-Length");
  if (!header)
    return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(header->data(), header->data() + header->size(), value);
  if (error != std::errc() || end != header->data() + header->size())
    return std::nullopt;
  return value;
}

// The download file, removed unless the install took it over.
class DownloadFile {
 public:
  static std::expected<DownloadFile, std::string> create(fs::path path) {
    // O_EXCL makes creation fail when something already exists at the path, so the download is not
    // written into a file or through a link found there.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      return std::unexpected(
          fmt::format("The update cannot be saved for installing: {}", std::strerror(errno)));
    }
    return DownloadFile(std::move(path), fd);
  }
  // The moved-from object is left with an empty path and -1, so its destructor neither closes the
  // descriptor nor deletes the file that now belongs to the new object.
  DownloadFile(DownloadFile&& other) noexcept
      : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;
  DownloadFile& operator=(DownloadFile&&) = delete;
  ~DownloadFile() {
    if (fd_ >= 0)
      ::close(fd_);
    if (!path_.empty())
      ::unlink(path_.c_str());
  }

  const fs::path& path() const { return path_; }
  // One call may take only part of the data, so the loop goes on with the rest; a call interrupted
  // by a signal (EINTR) is repeated. download() builds its message from errno directly after a
  // false.
  bool write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t put = ::write(fd_, data.data(), data.size());
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0)
        return false;
      data.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
  }
  // The descriptor is given up before the result is known, so the destructor cannot close it a
  // second time even when close fails. A failed close counts, as it can report a write error that
  // came late.
  bool finish() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  DownloadFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fs::path path_;
  int fd_;
};

class UpdateFacility : public app::Updater {
 public:
  UpdateFacility(UpdaterSettings settings, MinisignPublicKey key, ReleaseVersion current)
      : settings_(std::move(settings)), key_(key), current_(std::move(current)) {}

  std::expected<std::optional<app::UpdateRelease>, std::string> check() override {
    auto manifest = fetch_manifest();
    if (!manifest)
      return std::unexpected(manifest.error());
    auto version = manifest_version(*manifest);
    if (!version)
      return std::unexpected(version.error());
    // A manifest that is not newer ends the check before the platform's entry is read, so a fault
    // in that entry is not reported then. Versions that differ only in the build part compare
    // equal and offer nothing.
    if (compare_versions(*version, current_) != std::strong_ordering::greater)
      return std::nullopt;
    auto release = read_manifest(*manifest, {settings_.platform, settings_.max_download_size});
    if (!release)
      return std::unexpected(release.error());
    if (!allowed_address(release->download_url))
      return std::unexpected(std::string("The update's download address is not allowed"));
    if (release->page && !allowed_address(*release->page))
      return std::unexpected(std::string("The update's release page address is not allowed"));
    // A release whose signature vouches for another one is not offered at all.
    if (auto vouched = vouched_signature(*release); !vouched)
      return std::unexpected(vouched.error());
    // A failed lookup is no failure of the check: the release is still offered, with an address
    // for the user to open.
    if (auto installation = find_installation(settings_.program); !installation) {
      LOG_INFO(kLogTarget, "Offering the update for download by hand: {}", installation.error());
      release->manual_download_url = release->page.value_or(release->download_url);
    }
    return std::optional(std::move(*release));
  }

  std::expected<void, std::string> download_and_install(
      const app::UpdateRelease& release, const ChunkCallback& on_chunk,
      const CompletionCallback& on_complete) override {
    // Everything that can be refused without the download is refused first.
    auto installation = find_installation(settings_.program);
    if (!installation)
      return std::unexpected(installation.error());
    // The release is an argument that need not come fresh from check(), so signature, address and
    // size are judged again.
    auto signature = vouched_signature(release);
    if (!signature)
      return std::unexpected(signature.error());
    if (!allowed_address(release.download_url))
      return std::unexpected(std::string("The update's download address is not allowed"));
    // The size bounds the bytes that download() accepts, so it must itself be bounded first; 0
    // would make an empty file a complete download.
    if (release.size == 0 || release.size > settings_.max_download_size)
      return std::unexpected(std::string("The update's declared size is not allowed"));

    remove_stale_update_files(*installation);
    auto file = DownloadFile::create(download_path(*installation));
    if (!file)
      return std::unexpected(file.error());
    // From here on an early return destroys the file object, which deletes the partial or refused
    // download.
    if (auto downloaded = download(release, *file, on_chunk); !downloaded)
      return downloaded;
    // Reports the end of the transfer, not of the update: verification and installation can still
    // fail.
    on_complete();
    // The signed comment was checked before the download; this covers the archive's bytes and must
    // precede install_archive, which works on the same file.
    if (auto verified = verify_contents(key_, *signature, file->path()); !verified)
      return verified;
    LOG_INFO(kLogTarget, "Update {} verified; installing", release.version);
    return install_archive(*installation, file->path(), release.version,
                           settings_.max_unpacked_size);
  }

  std::expected<void, std::string> restart() override {
    std::error_code error;
    // Resolves links, so that the path goes through the real version folder. For root/1.0.0/app,
    // two steps up give root, and the program is then started through kCurrentLink under root
    // instead of through 1.0.0, the version being left.
    const fs::path resolved = fs::canonical(settings_.program, error);
    if (error || !resolved.has_parent_path())
      return std::unexpected(std::string("The program's location is unknown"));
    const fs::path program =
        resolved.parent_path().parent_path() / kCurrentLink / resolved.filename();
    if (!settings_.start_program)
      return std::unexpected(std::string("The program cannot be started again"));
    return settings_.start_program(program);
  }

  // Public because make_updater applies the same rule to the endpoint. An address that does not
  // parse is refused.
  bool allowed_address(const std::string& url) const {
    const auto origin = infrastructure::url_origin(url);
    return origin && infrastructure::secure_or_loopback(*origin, settings_.allow_loopback_http);
  }

 private:
  // The release's signature, when it is one of the configured key's and its signed comment
  // names this release's archive and version; the archive itself is checked after download.
  std::expected<MinisignSignature, std::string> vouched_signature(
      const app::UpdateRelease& release) const {
    auto signature = parse_signature(release.signature);
    if (!signature)
      return std::unexpected(signature.error());
    // Has to succeed before the comment is compared with the release, because until then its
    // fields are only claims.
    if (auto genuine = verify_trusted_comment(key_, *signature); !genuine)
      return std::unexpected(genuine.error());
    auto file_name = archive_file_name(release.download_url);
    if (!file_name)
      return std::unexpected(file_name.error());
    if (auto named = check_signed_release(signature->trusted_comment, *file_name, release.version);
        !named) {
      return std::unexpected(named.error());
    }
    return signature;
  }

  HttpRequest request(const std::string& url, const char* accept) const {
    HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", "tessarine-updater/" + settings_.current_version},
                       {"Accept", accept}};
    return request;
  }

  std::expected<nlohmann::json, std::string> fetch_manifest() const {
    auto client = infrastructure::build_http_client(settings_.manifest_timeout, true);
    if (!client)
      return std::unexpected(client.error().display());
    std::string body;
    bool too_large = false;
    // Measures before appending, so body never grows beyond the limit; returning false asks the
    // client to stop.
    BodySink sink{.on_start = {}, .on_chunk = [&](std::string_view chunk) {
                    too_large = body.size() + chunk.size() > kMaxManifestBytes;
                    if (!too_large)
                      body.append(chunk);
                    return !too_large;
                  }};
    auto response = client->send(request(settings_.endpoint, "application/json"), sink);
    if (too_large)
      return std::unexpected(std::string("The update manifest is too large"));
    if (!response)
      return std::unexpected(
          fmt::format("Update manifest request failed: {}", response.error().message));
    if (!success_status(response->status)) {
      return std::unexpected(
          fmt::format("Update manifest request failed with status: {}", response->status));
    }
    // With exceptions switched off, bad input gives a discarded value instead of a throw.
    auto manifest = nlohmann::json::parse(body, nullptr, false);
    if (manifest.is_discarded())
      return std::unexpected(std::string("The update manifest is not valid JSON"));
    return manifest;
  }

  std::expected<void, std::string> download(const app::UpdateRelease& release, DownloadFile& file,
                                            const ChunkCallback& on_chunk) const {
    auto client = infrastructure::build_http_client(settings_.download_timeout, true);
    if (!client)
      return std::unexpected(client.error().display());
    std::uint64_t received = 0;
    std::optional<std::uint64_t> declared;
    // Set when the sink itself stops the transfer, and read before the response, so that the
    // sink's own reason is the one reported.
    std::optional<std::string> refusal;
    const auto oversized = [&] {
      return fmt::format("The download is larger than the {} bytes the release declares",
                         release.size);
    };
    BodySink sink{.on_start =
                      [&](const HttpResponse& head) {
                        if (!success_status(head.status)) {
                          refusal =
                              fmt::format("Download request failed with status: {}", head.status);
                          return false;
                        }
                        declared = declared_length(head);
                        // Only a larger length is refused up front. If the release declares 1000
                        // bytes and the server announces and sends 800, the transfer runs and then
                        // fails as incomplete with 800 of 1000.
                        if (declared && *declared > release.size) {
                          refusal = oversized();
                          return false;
                        }
                        return true;
                      },
                  .on_chunk =
                      [&](std::string_view chunk) {
                        received += chunk.size();
                        // Counted before the write, so the file never holds more than the
                        // release's size, whatever the header said.
                        if (received > release.size) {
                          refusal = oversized();
                          return false;
                        }
                        if (!file.write(chunk)) {
                          refusal = fmt::format("The update cannot be saved for installing: {}",
                                                std::strerror(errno));
                          return false;
                        }
                        // Comes after the write, so progress covers only bytes handed to the file.
                        on_chunk(chunk.size(), declared);
                        return true;
                      }};
    auto response = client->send(request(release.download_url, "application/octet-stream"), sink);
    if (refusal)
      return std::unexpected(*refusal);
    if (!response)
      return std::unexpected(fmt::format("Download failed: {}", response.error().message));
    if (!success_status(response->status))
      return std::unexpected(
          fmt::format("Download request failed with status: {}", response->status));
    if (received != release.size) {
      return std::unexpected(
          fmt::format("The download is incomplete: {} of {} bytes", received, release.size));
    }
    if (!file.finish())
      return std::unexpected(
          fmt::format("The update cannot be saved for installing: {}", std::strerror(errno)));
    return {};
  }

  UpdaterSettings settings_;
  MinisignPublicKey key_;
  ReleaseVersion current_;
};

}  // namespace

// Chosen by the compiler's target, not by the machine: a 32-bit x86 build reports linux-i686 on a
// 64-bit kernel as well.
std::string this_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

std::expected<std::shared_ptr<app::Updater>, std::string> make_updater(UpdaterSettings settings) {
  auto key = parse_public_key_base64(settings.public_key);
  if (!key)
    return std::unexpected(key.error());
  auto current = parse_release_version(settings.current_version);
  if (!current)
    return std::unexpected(std::string("The running version is not a release version"));
  // Copied before settings is moved into the facility. The address is judged only afterwards
  // because allowed_address is a member and reads the loopback flag from there.
  const std::string endpoint = settings.endpoint;
  auto facility = std::make_shared<UpdateFacility>(std::move(settings), *key, std::move(*current));
  if (!facility->allowed_address(endpoint))
    return std::unexpected(std::string("The update address is not an https address"));
  return facility;
}

}  // namespace tessarine::updater
