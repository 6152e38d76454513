#pragma once
#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.hpp"
#include "platform/core/result.hpp"
#include "platform/core/runtime.hpp"
#include "platform/http/download.hpp"
#include "platform/system/files.hpp"

namespace pemo {

// A semantic version (2.0.0 rules): "1.12.0", "2.0.0-beta.2", "1.12.0+build.7";
// a leading "v" is accepted. Build metadata does not count in comparisons.
struct Version {
  SemVer core;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
};
std::optional<Version> parse_version(std::string_view text);

// What an update manifest offers this platform.
struct UpdateOffer {
  std::string version;  // as written, less a leading "v"
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
};

// Reads an update manifest:
//   {"version", "notes"?, "pub_date"?, "platforms": {TARGET: {"url", "signature"}}}
// or the same with "url" and "signature" at the top instead of "platforms".
// None when the version is not newer than `current` or nothing is offered
// for `target`. Pure; any thread.
Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view text, std::string_view target,
                                                        const Version& current);

// This build's platform key in update manifests, for example "linux-x86_64".
std::string updater_target();

struct UpdaterSettings {
  std::string endpoint;         // address of the update manifest
  std::string pubkey;           // Base64 of the minisign public-key file
  std::string current_version;  // the running program's
  std::string target = updater_target();
  std::filesystem::path install_path;  // the executable that an update replaces
  // The manifest: small, and the answer to a check the page waits for.
  DownloadLimits check_limits{.max_bytes = 1024 * 1024, .overall = std::chrono::seconds(30)};
  // The program file: given up below 10 KiB/s over a minute, and after an
  // hour in all, which lets the largest allowed file through at about
  // 75 KiB/s. Asked for as stored: a compressed reply could only unpack
  // into more bytes to refuse.
  DownloadLimits download_limits{.max_bytes = 256 * 1024 * 1024,
                                 .overall = std::chrono::minutes(60),
                                 .floor_bytes_per_s = 10 * 1024,
                                 .floor_window = std::chrono::seconds(60),
                                 .accept_compressed = false};
};

// The platform's updater: checks the endpoint, downloads the offered file
// to a temporary file beside the executable, verifies its minisign
// signature there with the built-in key and only then renames it over the
// executable. The signature's trusted comment must name the offered version
// ("version:1.12.0"), and the executable and its folder must be writable
// (not so for a packaged install), else the offer is refused before the
// download. Holds the last update on offer (with the verified file once
// downloaded). The blocking methods wait on the network or the disk: call
// them from a thread of their own, never from the runtime's workers, which
// start backend commands. Thread-safe; `mu_` is never held across network
// or disk work. `downloader` is not owned and must outlive this.
class Updater {
 public:
  Updater(UpdaterSettings settings, Downloader& downloader);

  // JSON null when there is no newer update, else the update record
  // {"body", "currentVersion", "date", "rid", "version"} ("body" and "date"
  // null when the manifest has none); `rid` names the update in the calls
  // below. A check that offers nothing leaves the last offer in place.
  // Blocking.
  Result<nlohmann::json> check();
  // The same without blocking: runs the check on a long-lived task of
  // `runtime`; while one is running, `done` gets that check's result
  // instead of starting another. `done` runs once, on the check's thread.
  void check_async(Runtime& runtime, std::function<void(Result<nlohmann::json>)> done);
  // `rid`: the update to act on; none means the last one on offer. One
  // download or install runs at a time; a second waits for the first.
  Status download(std::optional<std::uint64_t> rid);
  Status install(std::optional<std::uint64_t> rid);
  Status download_and_install(std::optional<std::uint64_t> rid);

 private:
  struct Pending {
    std::uint64_t rid = 0;
    UpdateOffer offer;
    // The downloaded file beside the executable, once its signature held;
    // removed with the last copy of this offer.
    std::shared_ptr<StagedFile> verified;
    bool installed = false;
  };
  Result<Pending> pending(std::optional<std::uint64_t> rid) const;
  // Downloads and verifies the update unless already done; its handle.
  Result<std::uint64_t> fetch(std::optional<std::uint64_t> rid);
  Status install_locked(std::optional<std::uint64_t> rid);
  Status check_installable() const;

  const UpdaterSettings settings_;
  Downloader& downloader_;
  mutable std::mutex mu_;
  std::optional<Pending> pending_;
  std::uint64_t next_rid_ = 1;
  // Callers waiting for the running check; empty when none runs.
  std::vector<std::function<void(Result<nlohmann::json>)>> check_waiters_;
  // Held for a whole download or install.
  std::mutex work_mu_;
};

}  // namespace pemo
