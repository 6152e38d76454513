#pragma once
#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.hpp"
#include "platform/download.hpp"
#include "platform/result.hpp"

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
};

// The platform's updater: checks the endpoint, downloads the offered file,
// verifies its minisign signature with the built-in key and only then
// replaces the executable. The signature's trusted comment must name the
// offered version ("version:1.12.0"), else the offer is refused before the
// download. Holds the last update on offer (with the verified
// bytes once downloaded). Every method blocks on the network or the disk:
// call them from runtime tasks. Thread-safe; the lock is never held across
// network or disk work. `downloader` is not owned and must outlive this.
class Updater {
 public:
  Updater(UpdaterSettings settings, Downloader& downloader);

  // JSON null when there is no newer update, else the update record
  // {"body", "currentVersion", "date", "rid", "version"} ("body" and "date"
  // null when the manifest has none); `rid` names the update in the calls
  // below. A check that offers nothing leaves the last offer in place.
  Result<nlohmann::json> check();
  // `rid`: the update to act on; none means the last one on offer.
  Status download(std::optional<std::uint64_t> rid);
  Status install(std::optional<std::uint64_t> rid);
  Status download_and_install(std::optional<std::uint64_t> rid);

  static constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
  static constexpr std::size_t kMaxUpdateBytes = 256 * 1024 * 1024;

 private:
  struct Pending {
    std::uint64_t rid = 0;
    UpdateOffer offer;
    std::shared_ptr<const std::string> verified;  // the downloaded file, once its signature held
  };
  Result<Pending> pending(std::optional<std::uint64_t> rid) const;
  // Downloads and verifies the update unless already done; its handle.
  Result<std::uint64_t> fetch(std::optional<std::uint64_t> rid);

  const UpdaterSettings settings_;
  Downloader& downloader_;
  mutable std::mutex mu_;
  std::optional<Pending> pending_;
  std::uint64_t next_rid_ = 1;
};

}  // namespace pemo
