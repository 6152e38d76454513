/*
 * Reads and writes minisign public-key and signature files, and checks a signature against data in
 * memory or in an open file. Parsing splits the text into lines, Base64-decodes the key or
 * signature line with libsodium's strict decoder and slices the bytes at fixed offsets into tag,
 * key id and key or signature. Verification first compares key ids. It then checks the Ed25519
 * signature over either the data or its BLAKE2b-512 hash, then the global signature that binds the
 * trusted comment to that signature. libsodium is initialised by the first function that needs it.
 */
#include "platform/update/minisign.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace pemo::minisign {
namespace {

// The decoded key line holds a 2-byte algorithm tag, an 8-byte key id and a 32-byte Ed25519 key,
// 42 bytes in all.
constexpr std::size_t kKeyLineBytes = 2 + 8 + 32;
// The decoded signature line holds a tag, a key id and a 64-byte signature, 74 bytes in all.
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;

// Called first by every function here that uses libsodium; a failed initialisation ends the
// process.
void ensure_sodium() {
  // Safe to call from several threads and more than once.
  if (sodium_init() < 0) std::abort();
}

// The file's lines without their "\n" or "\r\n"; one final line end is
// allowed, an empty line elsewhere is kept (and then fails the format).
std::vector<std::string_view> split_lines(std::string_view text) {
  // Example: "a\r\nb\n" gives "a" and "b"; "a\n\nb" gives "a", "" and "b"; an empty text gives no
  // lines, which every caller refuses by its line count.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // A last line without a line end is kept as it is; after a final "\n" the remaining text is
    // empty, so a trailing newline adds no empty line.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr stops at the text's end, so a text shorter than the prefix simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  // Copies exactly N bytes, so callers pass a view already checked or sliced to that length.
  std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, out.begin());
}

template <std::size_t N>
std::string_view as_text(const std::array<std::uint8_t, N>& bytes) {
  // The view borrows the array's storage and is valid only while the array lives.
  return {reinterpret_cast<const char*>(bytes.data()), N};
}

Result<PublicKey> parse_key_line(std::string_view line) {
  auto bytes = base64_decode(line);
  if (!bytes) return Result<PublicKey>::error("chiave pubblica non valida: Base64 non leggibile");
  // A key must carry the legacy tag, whatever kind of signature it later checks; the id sits at
  // bytes 2–9 and the key at 10–41.
  if (bytes->size() != kKeyLineBytes || std::string_view(*bytes).substr(0, 2) != kLegacyAlg) {
    return Result<PublicKey>::error("chiave pubblica non valida: non è una chiave Ed25519 di minisign");
  }
  PublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

bool is_base64_char(char c) {
  // '=' passes this filter in any position; whether it is placed correctly is left to the decoder.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

Result<Signature> malformed(std::string_view what) {
  return Result<Signature>::error("firma malformata: " + std::string(what));
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  ensure_sodium();
  // The reported length counts a terminating NUL: 42 bytes give 56 characters plus one.
  const std::size_t size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), size, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  ensure_sodium();
  if (text.empty()) return std::nullopt;
  // libsodium's decoder lets bytes from 0x80 up through as if they were
  // letters of the alphabet: everything outside it is refused first.
  if (!std::all_of(text.begin(), text.end(), is_base64_char)) return std::nullopt;
  // Three bytes for every four characters, plus three more; 56 characters give 45 bytes of room
  // for at most 42 decoded bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t size = 0;
  const char* end = nullptr;
  // No characters are skipped, and the text is refused when the decoder reports failure or stops
  // short of its end.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  // Shrinks the buffer to the length libsodium actually wrote.
  out.resize(size);
  return out;
}

std::string key_id_hex(const KeyId& id) {
  std::string out;
  char digits[3];
  // Walks the bytes from last to first: bytes 01 02 … 08 print as "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    std::snprintf(digits, sizeof digits, "%02X", *it);
    out += digits;
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  const auto lines = split_lines(text);
  // Accepts a lone key line, or two lines whose first is an untrusted comment; the comment's text
  // is ignored, and any other line count, including an empty text, is refused.
  if (lines.size() == 1) return parse_key_line(lines[0]);
  if (lines.size() == 2 && starts_with(lines[0], kUntrustedPrefix)) return parse_key_line(lines[1]);
  return Result<PublicKey>::error("chiave pubblica non valida: non è un file di chiave minisign");
}

Result<PublicKey> parse_public_key_base64(std::string_view text) {
  auto file = base64_decode(text);
  if (!file) return Result<PublicKey>::error("chiave pubblica non valida: Base64 non leggibile");
  return parse_public_key(*file);
}

std::string format_public_key(const PublicKey& key) {
  std::string line(kLegacyAlg);
  line += as_text(key.key_id);
  line += as_text(key.key);
  // The untrusted comment names the key id in hex; the key line always carries the legacy tag.
  return std::string(kUntrustedPrefix) + "minisign public key: " + key_id_hex(key.key_id) + "\n" +
         base64_encode(line) + "\n";
}

Result<Signature> parse_signature(std::string_view text) {
  const auto lines = split_lines(text);
  // Exactly four lines, not counting one final line end; an empty line among them counts as one of
  // the four.
  if (lines.size() != 4) return malformed("attese quattro righe");
  if (!starts_with(lines[0], kUntrustedPrefix)) return malformed("manca il commento non fidato");
  if (!starts_with(lines[2], kTrustedPrefix)) return malformed("manca il commento fidato");

  Signature sig;
  const auto main = base64_decode(lines[1]);
  // The line must decode to exactly 74 bytes: tag at 0–1, key id at 2–9, signature at 10–73.
  if (!main || main->size() != kSignatureLineBytes) return malformed("riga della firma non leggibile");
  const std::string_view alg = std::string_view(*main).substr(0, 2);
  if (alg != kLegacyAlg && alg != kPrehashedAlg) return malformed("algoritmo non supportato");
  // With an "ED" tag, verify and verify_file check the signature against the data's hash instead
  // of the data.
  sig.prehashed = alg == kPrehashedAlg;
  copy_into(sig.key_id, std::string_view(*main).substr(2, 8));
  copy_into(sig.signature, std::string_view(*main).substr(10, 64));

  // Everything after the prefix is kept byte for byte, because the global signature covers exactly
  // these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  const auto global = base64_decode(lines[3]);
  // The global line must decode to exactly the 64 bytes of global_signature.
  if (!global || global->size() != sig.global_signature.size()) {
    return malformed("firma del commento fidato non leggibile");
  }
  copy_into(sig.global_signature, *global);
  return sig;
}

std::string format_signature(const Signature& sig, std::string_view untrusted_comment) {
  // The tag follows sig.prehashed, so parse_signature reads the same flag back.
  std::string main(sig.prehashed ? kPrehashedAlg : kLegacyAlg);
  main += as_text(sig.key_id);
  main += as_text(sig.signature);
  return std::string(kUntrustedPrefix) + std::string(untrusted_comment) + "\n" + base64_encode(main) + "\n" +
         std::string(kTrustedPrefix) + sig.trusted_comment + "\n" +
         base64_encode(as_text(sig.global_signature)) + "\n";
}

std::optional<std::string_view> trusted_comment_field(std::string_view comment, std::string_view name) {
  std::optional<std::string_view> found;
  // Fields run between tabs. Testing start <= size lets a trailing empty field be examined, and
  // start = size + 1 ends the loop.
  for (std::size_t start = 0; start <= comment.size();) {
    const auto tab = std::min(comment.find('\t', start), comment.size());
    const std::string_view field = comment.substr(start, tab - start);
    // A field matches only as the name followed by ':'. "version" without a colon and "versionx:1"
    // do not match, while "version:" gives an empty value.
    if (field.size() > name.size() && starts_with(field, name) && field[name.size()] == ':') {
      // A second match answers none, so a comment cannot carry two competing values.
      if (found) return std::nullopt;
      found = field.substr(name.size() + 1);
    }
    // For "file:pemo\tversion:1.12.0" and the name "version", the first field fails, start moves
    // to 10, and the second field yields "1.12.0".
    start = tab + 1;
  }
  return found;
}

std::array<std::uint8_t, 64> prehash(std::string_view data) {
  ensure_sodium();
  std::array<std::uint8_t, 64> hash{};
  // An unkeyed generic hash with a 64-byte output, the same value that verify_file reaches by
  // streaming the file.
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()),
                     data.size(), nullptr, 0);
  return hash;
}

namespace {

Status check_key(const PublicKey& key, const Signature& sig) {
  // Compared before any cryptography, so a file signed with another key gets a message naming both
  // ids.
  if (sig.key_id != key.key_id) {
    return Status::error("firma creata con un'altra chiave (" + key_id_hex(sig.key_id) + " invece di " +
                         key_id_hex(key.key_id) + ")");
  }
  return ok_status();
}

// `message`: the file itself for a legacy signature, its hash else.
Status check_signatures(const PublicKey& key, const Signature& sig, std::string_view message) {
  if (crypto_sign_verify_detached(sig.signature.data(),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                  key.key.data()) != 0) {
    return Status::error("il file non corrisponde alla firma");
  }
  // The global message is the 64 raw signature bytes followed by the trusted comment, so changing
  // either one fails this second check.
  std::string global(as_text(sig.signature));
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                  key.key.data()) != 0) {
    return Status::error("il commento fidato non corrisponde alla firma");
  }
  return ok_status();
}

std::string read_error(int error) {
  return "lettura del file scaricato non riuscita: " +
         std::error_code(error, std::generic_category()).message();
}

}  // namespace

Status verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  ensure_sodium();
  if (auto st = check_key(key, sig); !st) return st;
  // A legacy signature is checked against the data itself, a prehashed one against its 64-byte
  // hash; the hash array outlives the view that as_text makes of it.
  if (!sig.prehashed) return check_signatures(key, sig, data);
  const auto hash = prehash(data);
  return check_signatures(key, sig, as_text(hash));
}

Status verify_file(const PublicKey& key, const Signature& sig, int fd) {
  ensure_sodium();
  if (auto st = check_key(key, sig); !st) return st;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Status::error(read_error(errno));
  // The size comes from fstat, so it is what the file holds when the call starts.
  const auto size = static_cast<std::size_t>(info.st_size);
  if (!sig.prehashed) {
    // Ed25519 needs the whole message at once: mapped, so the bytes stay in
    // the page cache instead of the heap.
    if (size == 0) return check_signatures(key, sig, {});
    // The mapping is released after the check, whether the check passes or fails.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) return Status::error(read_error(errno));
    auto st = check_signatures(key, sig, std::string_view(static_cast<const char*>(map), size));
    ::munmap(map, size);
    return st;
  }
  crypto_generichash_state state;
  // crypto_generichash_BYTES_MAX is 64 bytes, the same output length that prehash uses and that
  // hash below holds.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> buffer(64 * 1024);
  // Reads until pread returns 0 at end of file; an interrupted read is retried at the same offset,
  // and any other error ends the check.
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::error(read_error(errno));
    if (n == 0) break;
    crypto_generichash_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    offset += n;
  }
  std::array<std::uint8_t, 64> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return check_signatures(key, sig, as_text(hash));
}

}  // namespace pemo::minisign
