// The update manifest and the versions in it: an offer is always newer than
// the running version and names a file and its signature; versions order
// consistently.
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "shell/updater.hpp"

using pemo::fuzz::check;

namespace {

std::strong_ordering reversed(std::strong_ordering o) { return 0 <=> o; }

void check_order(const pemo::Version& a, const pemo::Version& b) {
  check((a <=> b) == reversed(b <=> a), "versions order both ways alike");
  check((a == b) == ((a <=> b) == 0), "equal versions compare equal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const pemo::Version current = *pemo::parse_version("1.11.7");
  static const pemo::Version prerelease = *pemo::parse_version("1.12.0-beta.2");

  const auto offer = pemo::read_update_manifest(text, "linux-x86_64", current);
  if (!offer) {
    check(offer.error().starts_with("manifesto degli aggiornamenti non valido: "), "manifest errors say so",
          offer.error());
  } else if (offer->has_value()) {
    const pemo::UpdateOffer& o = **offer;
    const auto version = pemo::parse_version(o.version);
    check(version && *version > current, "an offer is newer than the running version", o.version);
    check(!o.version.starts_with("v"), "the offered version has no leading v", o.version);
    check(!o.url.empty() && !o.signature.empty(), "an offer names a file and its signature");
  }

  // The first line as a version on its own.
  const auto version = pemo::parse_version(text.substr(0, text.find('\n')));
  if (version) {
    check_order(*version, current);
    check_order(*version, prerelease);
    check(*version == *version, "a version equals itself");
  }
  return 0;
}
