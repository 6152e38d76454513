/*
 * Implements update checking and installing: parsing and ordering semantic versions, reading the
 * update manifest, and the Updater's check, download and install. check fetches the manifest,
 * compares its version with the running one and keeps the offer in pending_ under a fresh rid,
 * unless the same file is offered again. fetch checks key and signature, streams the file into a
 * staged file beside the executable and verifies it there; install_locked commits that file over
 * the executable. mu_ guards pending_, next_rid_ and check_waiters_ only for short copies;
 * work_mu_ serialises downloads and installs. Because mu_ is dropped during network and disk work,
 * each step checks again that the rid still matches before storing its result.
 */
#include "shell/updater.hpp"

#include <algorithm>
#include <memory>
#include <tuple>

#include "platform/system/files.hpp"
#include "platform/update/minisign.hpp"
#include "state/text.hpp"

namespace pemo {

using nlohmann::json;

namespace {

// The empty text is not a number.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ASCII letters, digits and hyphen; an empty identifier is refused, which is how "1.0.0-" or
// "1.0.0-a..b" fail.
bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Always gives at least one part: "" gives one empty part, "a..b" gives "a", "", "b", and a
// trailing dot gives an empty last part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto dot = s.find('.', start);
    // When no dot is left, substr(start, npos) takes the rest of the text.
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Pre-release identifiers: numbers compare as numbers and rank below words.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  // Examples: "2" < "10" (length 1 against 2), "9" < "alpha" (number below word), "alpha" < "beta"
  // (byte order).
  const bool na = is_digits(a), nb = is_digits(b);
  if (na && nb) {
    // No leading zeros, so the longer number is the larger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // Equal lengths without leading zeros compare the same as text and as numbers.
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::string manifest_error(std::string_view detail) {
  return "manifesto degli aggiornamenti non valido: " + std::string(detail);
}

// A member that may be absent or null; anything but text is an error.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  const auto it = object.find(key);
  // Absent and null both give an empty optional, not an error.
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) {
    return Result<std::optional<std::string>>::error(
        manifest_error("`" + std::string(key) + "` non è un testo"));
  }
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_text(const json& object, const char* key, std::string_view where) {
  const auto it = object.find(key);
  // An empty text counts as missing too; `where` completes the message, for example "`url`
  // mancante per linux-x86_64".
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return Result<std::string>::error(
        manifest_error("`" + std::string(key) + "` mancante " + std::string(where)));
  }
  return it->get<std::string>();
}

constexpr const char* kNoLongerOffered =
    "aggiornamento non più disponibile: controllare di nuovo gli aggiornamenti";

std::string rejected(std::string_view detail) { return "aggiornamento rifiutato: " + std::string(detail); }

std::string install_failed(std::string_view detail) {
  return "installazione dell'aggiornamento non riuscita: " + std::string(detail);
}

}  // namespace

// Core fields first: 1.2.0 > 1.1.9, whatever the pre-release identifiers.
std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = std::tie(core.major, core.minor, core.patch) <=>
               std::tie(other.core.major, other.core.minor, other.core.patch);
      c != 0) {
    return c;
  }
  // A pre-release ranks below its release.
  if (prerelease.empty() != other.prerelease.empty()) {
    // For example 1.0.0-rc.1 < 1.0.0.
    return prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const std::size_t n = std::min(prerelease.size(), other.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(prerelease[i], other.prerelease[i]); c != 0) return c;
  }
  // With an equal shared prefix, more identifiers rank higher: 1.0.0-alpha < 1.0.0-alpha.1.
  return prerelease.size() <=> other.prerelease.size();
}

std::optional<Version> parse_version(std::string_view text) {
  // Only one leading "v" is removed.
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  // Build metadata is cut off before the dash is searched, so in "1.0.0+build-7" the hyphen is not
  // taken for a pre-release; the metadata is validated and then discarded.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split_dots(text.substr(plus + 1))) {
      if (!is_identifier(id)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  Version v;
  // The first dash starts the pre-release; later dashes belong to its identifiers.
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split_dots(text.substr(dash + 1))) {
      // Numeric identifiers with a leading zero ("01") are refused while "0" passes, which keeps
      // compare_identifier's length rule right.
      if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id.front() == '0')) return std::nullopt;
      v.prerelease.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = parse_semver(text);
  if (!core) return std::nullopt;
  v.core = *core;
  return v;
}

Result<std::optional<UpdateOffer>> read_update_manifest(std::string_view text, std::string_view target,
                                                        const Version& current) {
  using R = Result<std::optional<UpdateOffer>>;
  auto parsed = parse_json_text(text);
  if (!parsed) return R::error(manifest_error(parsed.error()));
  const json& doc = *parsed;
  if (!doc.is_object()) return R::error(manifest_error("non è un oggetto JSON"));

  const auto version_it = doc.find("version");
  if (version_it == doc.end() || !version_it->is_string())
    return R::error(manifest_error("`version` mancante"));
  std::string version = version_it->get<std::string>();
  const auto offered = parse_version(version);
  if (!offered) return R::error(manifest_error("`version` non è una versione semantica"));
  // A version that is not newer is no offer rather than an error, and is decided before the
  // platform entries are read, so their errors then go unreported.
  if (*offered <= current) return std::optional<UpdateOffer>();
  // Stripped so that offer.version matches the version field of the signature's trusted comment,
  // which fetch compares as text.
  if (version.front() == 'v') version.erase(0, 1);

  const json* entry = &doc;
  std::string where = "nel manifesto";
  // With a non-null "platforms", url and signature come from this target's entry, and a missing
  // target means no offer; otherwise they are read from the top level.
  if (const auto platforms = doc.find("platforms"); platforms != doc.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return R::error(manifest_error("`platforms` non è un oggetto"));
    const auto it = platforms->find(std::string(target));
    if (it == platforms->end()) return std::optional<UpdateOffer>();
    if (!it->is_object())
      return R::error(manifest_error("la voce di " + std::string(target) + " non è un oggetto"));
    entry = &*it;
    where = "per " + std::string(target);
  }

  UpdateOffer offer;
  offer.version = std::move(version);
  auto url = required_text(*entry, "url", where);
  if (!url) return R::error(url.error());
  offer.url = std::move(*url);
  auto signature = required_text(*entry, "signature", where);
  if (!signature) return R::error(signature.error());
  offer.signature = std::move(*signature);
  // Notes and date are always read from the top level, even when url and signature come from a
  // platform entry.
  auto notes = optional_text(doc, "notes");
  if (!notes) return R::error(notes.error());
  offer.notes = std::move(*notes);
  auto date = optional_text(doc, "pub_date");
  if (!date) return R::error(date.error());
  offer.pub_date = std::move(*date);
  return std::optional<UpdateOffer>(std::move(offer));
}

// Chosen at compile time from the target architecture.
std::string updater_target() {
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

Updater::Updater(UpdaterSettings settings, Downloader& downloader)
    : settings_(std::move(settings)), downloader_(downloader) {}

Result<json> Updater::check() {
  // Parsed on every check; an invalid running version fails each check before any network request.
  const auto current = parse_version(settings_.current_version);
  if (!current) return Result<json>::error("versione del programma non valida: " + settings_.current_version);
  auto text = downloader_.get(settings_.endpoint, settings_.check_limits);
  if (!text) return Result<json>::error("controllo aggiornamenti non riuscito: " + text.error());
  auto offer = read_update_manifest(*text, settings_.target, *current);
  if (!offer) return Result<json>::error(offer.error());
  // No newer offer returns null and leaves pending_ as it was.
  if (!offer->has_value()) return json(nullptr);

  UpdateOffer& o = **offer;
  json record = {{"version", o.version},
                 {"currentVersion", settings_.current_version},
                 {"date", o.pub_date ? json(*o.pub_date) : json(nullptr)},
                 {"body", o.notes ? json(*o.notes) : json(nullptr)}};
  // Declared before the lock, so it is destroyed after the lock is released; the replaced offer's
  // staged file is thus dropped outside mu_.
  std::optional<Pending> replaced;  // its file is removed outside the lock
  std::lock_guard lock(mu_);
  // The same file offered again keeps its handle and any verified download.
  const bool same = pending_ && pending_->offer.version == o.version && pending_->offer.url == o.url &&
                    pending_->offer.signature == o.signature;
  if (same) {
    pending_->offer = std::move(o);
  } else {
    replaced = std::move(pending_);
    // A new rid every time the file changes; rids start at 1 and only grow, so a rid from an
    // earlier offer now gets kNoLongerOffered.
    pending_ = Pending{next_rid_++, std::move(o), nullptr, false};
  }
  record["rid"] = pending_->rid;
  return record;
}

void Updater::check_async(Runtime& runtime, std::function<void(Result<json>)> done) {
  {
    std::lock_guard lock(mu_);
    check_waiters_.push_back(std::move(done));
    // Focus events come in bursts: they share the check that is running.
    if (check_waiters_.size() > 1) return;
  }
  // The task captures `this`, so the Updater must outlive it.
  runtime.spawn_long([this] {
    const auto result = check();
    std::vector<std::function<void(Result<json>)>> waiters;
    {
      std::lock_guard lock(mu_);
      // The swap empties the list under the lock, so the next check_async starts a new check; the
      // waiters then run outside the lock, all with this one result.
      waiters.swap(check_waiters_);
    }
    for (auto& waiter : waiters) waiter(result);
  });
}

// Returns a copy of the offer; copies share the same staged file through the shared_ptr. No rid
// means whatever is on offer now.
Result<Updater::Pending> Updater::pending(std::optional<std::uint64_t> rid) const {
  std::lock_guard lock(mu_);
  if (!pending_) {
    return Result<Pending>::error("nessun aggiornamento disponibile: controllare prima gli aggiornamenti");
  }
  if (rid && *rid != pending_->rid) {
    return Result<Pending>::error(kNoLongerOffered);
  }
  return *pending_;
}

// Run before the download in fetch and again before the commit in install_locked.
Status Updater::check_installable() const {
  if (settings_.install_path.empty())
    return Status::error(install_failed("percorso del programma sconosciuto"));
  // A packaged program belongs to the package manager: nothing is
  // downloaded that could never be installed.
  if (auto st = check_replaceable(settings_.install_path); !st) {
    return Status::error(install_failed(st.error() +
                                        " (programma installato da un pacchetto?): aggiornare con il "
                                        "gestore dei pacchetti"));
  }
  return ok_status();
}

Status Updater::download(std::optional<std::uint64_t> rid) {
  std::lock_guard work(work_mu_);
  auto fetched = fetch(rid);
  if (!fetched) return Status::error(fetched.error());
  return ok_status();
}

Result<std::uint64_t> Updater::fetch(std::optional<std::uint64_t> rid) {
  using R = Result<std::uint64_t>;
  auto p = pending(rid);
  if (!p) return R::error(p.error());
  // Already verified or installed: the rid comes back with no network or disk work.
  if (p->verified || p->installed) return p->rid;

  // Key and signature are read before the download: a broken one would
  // refuse the file anyway.
  const auto key = minisign::parse_public_key_base64(settings_.pubkey);
  if (!key) return R::error(rejected(key.error()));
  const auto sig_file = minisign::base64_decode(p->offer.signature);
  if (!sig_file) return R::error(rejected("firma malformata: Base64 non leggibile"));
  const auto sig = minisign::parse_signature(*sig_file);
  if (!sig) return R::error(rejected(sig.error()));
  // Any file signed with the key verifies; only the trusted comment says
  // which release it is, so a manifest cannot pass an old build off as new.
  // The comment itself is checked with the file below.
  if (minisign::trusted_comment_field(sig->trusted_comment, minisign::kVersionField) != p->offer.version) {
    return R::error(rejected("la firma non è della versione offerta " + p->offer.version));
  }
  // Refused after key and signature are read but before anything is written to disk.
  if (auto st = check_installable(); !st) return R::error(st.error());

  // Streamed to disk beside the program, where the rename needs it; removed
  // again on any failure.
  auto staged = StagedFile::create(settings_.install_path);
  if (!staged) return R::error(install_failed(staged.error()));
  if (auto st = downloader_.save(p->offer.url, settings_.download_limits, staged->fd()); !st) {
    return R::error("download dell'aggiornamento non riuscito: " + st.error());
  }
  // Verified on the file as written to disk, after the whole download.
  if (auto st = minisign::verify_file(*key, *sig, staged->fd()); !st) return R::error(rejected(st.error()));

  // Shared so that each copy of Pending handed out by pending() keeps the same file alive.
  auto verified = std::make_shared<StagedFile>(std::move(*staged));
  std::lock_guard lock(mu_);
  // A check during the download may have replaced the offer; the verified file is then not stored.
  if (!pending_ || pending_->rid != p->rid) return R::error(kNoLongerOffered);
  pending_->verified = std::move(verified);
  return p->rid;
}

Status Updater::install(std::optional<std::uint64_t> rid) {
  std::lock_guard work(work_mu_);
  return install_locked(rid);
}

// Callers hold work_mu_.
Status Updater::install_locked(std::optional<std::uint64_t> rid) {
  auto p = pending(rid);
  if (!p) return Status::error(p.error());
  // A second install of the same offer succeeds without doing anything.
  if (p->installed) return ok_status();
  // Only files whose signature held are ever stored here.
  if (!p->verified) return Status::error("aggiornamento non ancora scaricato");
  if (auto st = check_installable(); !st) return st;
  // Flushed, made executable and renamed over the program: a crash leaves
  // the old or the new program, never a mixture.
  if (auto st = p->verified->commit(0755); !st) return Status::error(install_failed(st.error()));
  std::lock_guard lock(mu_);
  // If a check replaced the offer during the commit, the new offer is not marked; the call still
  // succeeds, since the file was installed.
  if (pending_ && pending_->rid == p->rid) {
    // Once committed the staged file is no longer kept; `installed` stops any later download of
    // this offer.
    pending_->verified.reset();
    pending_->installed = true;
  }
  return ok_status();
}

Status Updater::download_and_install(std::optional<std::uint64_t> rid) {
  std::lock_guard work(work_mu_);
  auto fetched = fetch(rid);
  if (!fetched) return Status::error(fetched.error());
  // Installs by the rid just fetched, not by `rid`: with none given, a check that replaced the
  // offer meanwhile makes the install fail with kNoLongerOffered.
  return install_locked(*fetched);
}

}  // namespace pemo
