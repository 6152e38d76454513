/*
 * Tests the minisign reader and verifier against published reference signatures, freshly generated
 * keys and damaged files, then runs the release tool to check that its keys and signatures pass
 * the same code. parse_signature turns a signature file into a Signature, which verify checks
 * against bytes in memory and verify_file against an open descriptor. Every refusal comes back as
 * a Status whose error text the cases match by prefix. Public and secret key files, the strict
 * Base64 decoder and trusted-comment fields are each checked round trip and against inputs that
 * must be refused.
 */
#include "platform/update/minisign.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "build_settings.hpp"
#include "signer.hpp"
#include "support/files.hpp"

namespace pemo::minisign {
namespace {

// Published by minisign's authors: the same key signing "test" the legacy
// way and prehashed. Keeps the reader honest against files we did not write.
constexpr const char* kReferenceKey = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";
// Legacy form: parse_signature must report prehashed false for it.
constexpr const char* kReferenceLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWQf6LRCGA9i59SLOFxz6NxvASXDJeRtuZykwQepbDEGt87ig1BNpWaVWuNrm73YiIiJbq71Wi+dP9eKL8OC351vwIasSSbXxwA=\n"
    "trusted comment: timestamp:1555779966\tfile:test\n"
    "QtKMXWyYcwdpZAlPF7tE2ENJkRd1ujvKjlj1m9RtHTBnZPa5WKU5uWRs5GoP5M/VqE81QFuMKI5k/SfNQUaOAA==\n";
// Prehashed form of the same data. Its trusted comment carries an extra prehashed field, and the
// signature covers the whole trusted comment.
constexpr const char* kReferencePrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUQf6LRCGA9i559r3g7V1qNyJDApGip8MfqcadIgT9CuhV3EMhHoN1mGTkUidF/z7SrlQgXdy8ofjb7bNJJylDOocrCo8KLzZwo=\n"
    "trusted comment: timestamp:1633700835\tfile:test\tprehashed\n"
    "wLMDjy9FLAuxZ3q4NlEvkgtyhrr0gtTu6KC4KBJdITbbOeAi1zBIYo0v4iTgt8jJpIidRJnp94ABQkJAgAooBQ==\n";

TEST(Minisign, VerifiesReferenceSignaturesOfBothKinds) {
  const auto key = parse_public_key(kReferenceKey);
  ASSERT_TRUE(key) << key.error();
  for (const char* text : {kReferenceLegacy, kReferencePrehashed}) {
    const auto sig = parse_signature(text);
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_TRUE(verify(*key, *sig, "test")) << text;
    // A single added newline must fail, so verify checks the exact bytes given.
    EXPECT_FALSE(verify(*key, *sig, "test\n")) << text;
  }
  EXPECT_FALSE(parse_signature(kReferenceLegacy)->prehashed);
  EXPECT_TRUE(parse_signature(kReferencePrehashed)->prehashed);
}

// Swaps line `index` (0-based) of a signature file.
std::string with_line(const std::string& file, int index, const std::string& line) {
  // Splits on '\n' only, so text after the last newline is dropped, any '\r' stays in its line and
  // the result always ends in a newline.
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = file.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(file.substr(start, nl - start));
  }
  // index must be below the number of lines, because operator[] does no bounds check.
  lines[index] = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(Minisign, AcceptsOnlyAnUntouchedFileSignedByTheKey) {
  const SecretKey secret = generate_key();
  const PublicKey key = public_key_of(secret);
  const SecretKey other = generate_key();
  const std::string data =
      "\x7f"
      "ELF new program";
  // sign without its fourth argument makes the prehashed kind, and false makes the legacy kind, as
  // the case names below show.
  const std::string good = format_signature(sign(secret, data, "timestamp:1\tfile:pemo"), "sig");
  const std::string legacy = format_signature(sign(secret, data, "timestamp:1\tfile:pemo", false), "sig");

  // Larger than one piece of the file check; and nothing at all.
  const std::string large(200 * 1024 + 7, 'L');
  const std::string large_prehashed = format_signature(sign(secret, large, "timestamp:1"), "sig");
  const std::string large_legacy = format_signature(sign(secret, large, "timestamp:1", false), "sig");
  // Empty data is signed only in the legacy form.
  const std::string empty_legacy = format_signature(sign(secret, "", "timestamp:1", false), "sig");

  // Signed by another key that claims our key id: the id alone admits nothing.
  Signature claimed_id = sign(other, data, "timestamp:1\tfile:pemo");
  // Only the id is copied; the signature bytes still come from the other key. The check must
  // therefore fail on the bytes and report a file mismatch, not a wrong key.
  claimed_id.key_id = key.key_id;

  struct Case {
    const char* name;
    std::string sig_file;
    std::string data;
    std::string error;  // empty: accepted
  };
  // An edited untrusted comment is still accepted, since only the trusted comment is covered by
  // the global signature. Expected texts are prefixes of the actual error, so any detail appended
  // after them does not matter.
  const std::vector<Case> cases = {
      {"prehashed", good, data, ""},
      {"legacy", legacy, data, ""},
      {"large prehashed", large_prehashed, large, ""},
      {"large legacy", large_legacy, large, ""},
      {"empty legacy", empty_legacy, "", ""},
      {"large prehashed, last byte changed", large_prehashed, large.substr(0, large.size() - 1) + "M",
       "il file non corrisponde alla firma"},
      {"untrusted comment edited", with_line(good, 0, "untrusted comment: anything"), data, ""},
      {"CRLF line ends",
       [&] {
         std::string crlf;
         // Every '\n', the last included, becomes "\r\n", so the parser must drop a CR before each
         // newline.
         for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return crlf;
       }(),
       data, ""},
      {"signed by another key", format_signature(sign(other, data, "timestamp:1\tfile:pemo"), "sig"), data,
       "firma creata con un'altra chiave (" + key_id_hex(other.key_id) + " invece di " +
           key_id_hex(key.key_id) + ")"},
      {"another key claiming our id", format_signature(claimed_id, "sig"), data,
       "il file non corrisponde alla firma"},
      {"tampered file", good, data + "!", "il file non corrisponde alla firma"},
      {"tampered legacy file", legacy,
       "\x7f"
       "ELF new progran",
       "il file non corrisponde alla firma"},
      {"tampered trusted comment", with_line(good, 2, "trusted comment: timestamp:2\tfile:pemo"), data,
       "il commento fidato non corrisponde alla firma"},
      {"trusted comment dropped", with_line(good, 2, "trusted comment: "), data,
       "il commento fidato non corrisponde alla firma"},
      {"signature line not Base64", with_line(good, 1, "RUQ***"), data,
       "firma malformata: riga della firma non leggibile"},
      {"signature line too short", with_line(good, 1, base64_encode("ED12345678")), data,
       "firma malformata: riga della firma non leggibile"},
      {"unknown algorithm", with_line(good, 1, base64_encode("Xx" + std::string(72, 'a'))), data,
       "firma malformata: algoritmo non supportato"},
      {"global signature truncated", with_line(good, 3, base64_encode(std::string(63, 'a'))), data,
       "firma malformata: firma del commento fidato non leggibile"},
      {"no trusted comment line", with_line(good, 2, "comment: x"), data,
       "firma malformata: manca il commento fidato"},
      {"no untrusted comment line", with_line(good, 0, "hello"), data,
       "firma malformata: manca il commento non fidato"},
      {"two lines only", good.substr(0, good.find('\n', good.find('\n') + 1) + 1), data,
       "firma malformata: attese quattro righe"},
      {"empty", "", data, "firma malformata: attese quattro righe"},
  };
  // One folder for all cases: each case overwrites the same file.
  pemo::testing::TempFolder dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sig = parse_signature(c.sig_file);
    // In memory and from a file (streamed or mapped): the same answer.
    const auto path = dir.path() / "file";
    pemo::testing::write_bytes(path, c.data);
    // O_CLOEXEC closes the descriptor across exec, so programs started later, such as the tool, do
    // not inherit it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // When parsing fails, both entries carry the parse error, so malformed-file cases are checked
    // against parse_signature's text. Otherwise the same signature goes through verify and
    // verify_file, and both must give the same answer.
    for (const Status& st : {sig ? verify(key, *sig, c.data) : Status::error(sig.error()),
                             sig ? verify_file(key, *sig, fd) : Status::error(sig.error())}) {
      if (c.error.empty()) {
        EXPECT_TRUE(st) << st.error();
      } else {
        ASSERT_FALSE(st);
        // Prefix comparison: the expected text must open the error.
        EXPECT_EQ(st.error().substr(0, c.error.size()), c.error);
      }
    }
    ::close(fd);
  }
}

TEST(Minisign, Base64DecodingIsStrict) {
  EXPECT_EQ(base64_decode("QUJD"), "ABC");
  EXPECT_EQ(base64_decode("QUI="), "AB");
  // Each of these must give nullopt rather than partial output: bytes outside the alphabet, a
  // space, a trailing newline, a length not a multiple of four, padding where data belongs or too
  // much of it, empty input and an embedded NUL.
  for (const std::string& text :
       std::vector<std::string>{"QU\xB8K", "\xFFQUJD", "QUJ\x80", "QU K", "QUJD\n", "QUI",
                                "QUJD=", "Q===", "", std::string("QU\0K", 4)}) {
    EXPECT_EQ(base64_decode(text), std::nullopt) << ::testing::PrintToString(text);
  }
}

TEST(Minisign, PublicKeyFilesRoundTripAndBadOnesAreRefused) {
  const PublicKey key = public_key_of(generate_key());
  const std::string file = format_public_key(key);
  // The form the build settings hold: a 56-character comment naming the key
  // id, then the key line; 114 bytes, 152 in Base64.
  EXPECT_EQ(file.size(), 114u);
  // The comment is a fixed prefix followed by the 16 hex digits of the key id.
  EXPECT_EQ(file.substr(0, 56), "untrusted comment: minisign public key: " + key_id_hex(key.key_id));
  EXPECT_EQ(base64_encode(file).size(), 152u);
  const auto back = parse_public_key_base64(base64_encode(file));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->key_id, key.key_id);
  EXPECT_EQ(back->key, key.key);

  // Offset 57 skips the 56-byte comment and its newline; the 56-character key line plus its
  // newline brings the file to 114 bytes.
  const std::string key_line = file.substr(57, 56);
  // The second input has the right key line under a wrong first line. The last two pass the file
  // check but carry a wrong tag with the full payload, or the right tag with one byte too few, and
  // both are refused the same way.
  for (const auto& [text, error] : std::vector<std::pair<std::string, std::string>>{
           {"not base64!", "chiave pubblica non valida: Base64 non leggibile"},
           {base64_encode("comment\n" + key_line + "\n"),
            "chiave pubblica non valida: non è un file di chiave minisign"},
           {base64_encode(base64_encode("ED" + std::string(40, 'k'))),
            "chiave pubblica non valida: non è una chiave Ed25519 di minisign"},
           {base64_encode(base64_encode("Ed" + std::string(39, 'k'))),
            "chiave pubblica non valida: non è una chiave Ed25519 di minisign"},
       }) {
    const auto parsed = parse_public_key_base64(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), error);
  }
}

TEST(Minisign, BuiltInKeyNamesItsOwnKeyId) {
  const auto key = parse_public_key_base64(build::kUpdaterPubkey);
  ASSERT_TRUE(key) << key.error();
  const std::string file = *base64_decode(build::kUpdaterPubkey);
  // Offset 40 is where the comment's prefix ends and the key id's hex digits begin, so the
  // built-in key's comment must name its own id.
  EXPECT_EQ(file.substr(40, 16), key_id_hex(key->key_id));
}

TEST(Minisign, SecretKeyFilesRoundTripAndRefuseDamage) {
  const SecretKey key = generate_key();
  const std::string file = format_secret_key(key);
  const auto back = parse_secret_key(file);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->key_id, key.key_id);
  EXPECT_EQ(back->secret, key.secret);

  const std::size_t nl = file.find('\n');
  // Takes the text between the first newline and the final one (size − nl − 2 bytes) and decodes
  // it to the raw bytes that rewrite patches.
  std::string raw = *base64_decode(file.substr(nl + 1, file.size() - nl - 2));
  // Overwrites bytes of the decoded key at an offset, then re-encodes them behind the original
  // comment line.
  auto rewrite = [&](std::size_t at, std::string_view bytes) {
    std::string copy = raw;
    copy.replace(at, bytes.size(), bytes);
    return file.substr(0, nl + 1) + base64_encode(copy) + "\n";
  };
  // The two bytes at offset 2 set to "Sc" make the key read as password-encrypted, which is
  // refused.
  EXPECT_EQ(parse_secret_key(rewrite(2, "Sc")).error(),
            "la chiave segreta è cifrata con una password: non supportata");
  // One flipped bit inside the key id must be caught by the checksum, not accepted as a different
  // key.
  const char flipped[] = {static_cast<char>(raw[60] ^ 0x01), '\0'};  // one bit of the key id
  EXPECT_EQ(parse_secret_key(rewrite(60, std::string_view(flipped, 1))).error(),
            "chiave segreta danneggiata: checksum errato");
  // A single short Base64 line is not taken for a secret key file.
  EXPECT_EQ(parse_secret_key("RWQ=\n").error(), "non è un file di chiave segreta minisign");
}

TEST(Minisign, TrustedCommentFieldsAreReadWhole) {
  struct Case {
    const char* comment;
    std::optional<std::string_view> version;
  } cases[] = {
      {"timestamp:1\tfile:pemo\tversion:1.12.0", "1.12.0"},
      {"version:1.12.0", "1.12.0"},
      {"version:", ""},
      {"timestamp:1\tfile:pemo", std::nullopt},
      {"timestamp:1\tfile:version:1.12.0", std::nullopt},
      {"xversion:1.12.0", std::nullopt},
      {"version 1.12.0", std::nullopt},
      {"version:1.12.0\tversion:1.12.0", std::nullopt},
      {"version:1.12.0 \tfile:pemo", "1.12.0 "},
      {"", std::nullopt},
  };
  // A field counts only as a whole tab-separated item whose name matches from the item's start.
  // Its value runs to the next tab, keeps trailing spaces and may be empty. A name found twice
  // gives nullopt, as does a name nested inside another field's value.
  for (const auto& c : cases)
    EXPECT_EQ(trusted_comment_field(c.comment, kVersionField), c.version) << c.comment;
}

// The release tool, run as a release would run it.
struct ToolRun {
  int status;
  std::string out;
};
// Runs the tool through the shell with stderr discarded and collects stdout. status stays −1 if
// popen fails; otherwise it is the raw pclose wait status, so exit codes are read with >> 8.
ToolRun run_tool(const std::string& args) {
  ToolRun r{-1, ""};
  FILE* pipe = ::popen((std::string(PEMO_MINISIGN_TOOL) + " " + args + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) r.out.append(buf, n);
  r.status = ::pclose(pipe);
  return r;
}

TEST(MinisignTool, KeygenAndSignMakeFilesTheUpdaterAccepts) {
  pemo::testing::TempFolder dir;
  const auto secret = dir.path() / "release.key";
  const ToolRun keygen = run_tool("keygen " + secret.string());
  ASSERT_EQ(keygen.status, 0);
  ASSERT_FALSE(keygen.out.empty());
  // The tool prints the Base64 public key and one newline, and the newline is dropped before
  // parsing.
  const auto key = parse_public_key_base64(keygen.out.substr(0, keygen.out.size() - 1));
  ASSERT_TRUE(key) << key.error();
  struct stat st {};
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  // Only the owner may read and write the secret key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An existing key is never overwritten.
  const std::string before = pemo::testing::read_bytes(secret);
  // A second keygen on the same path must fail and leave the old bytes untouched.
  EXPECT_NE(run_tool("keygen " + secret.string()).status, 0);
  EXPECT_EQ(pemo::testing::read_bytes(secret), before);

  const auto program = dir.path() / "pemo";
  pemo::testing::write_bytes(program, "new program bytes");
  // The version is passed with a leading v, and the trusted comment records it without, as checked
  // below.
  const ToolRun signed_run = run_tool("sign " + secret.string() + " " + program.string() + " v1.12.0");
  ASSERT_EQ(signed_run.status, 0);
  // The signature is written beside the program, named after it with .sig added.
  const std::string sig_file = pemo::testing::read_bytes(dir.path() / "pemo.sig");
  // Standard output carries the whole signature file in Base64, followed by a newline.
  EXPECT_EQ(signed_run.out, base64_encode(sig_file) + "\n");
  const auto sig = parse_signature(sig_file);
  ASSERT_TRUE(sig) << sig.error();
  EXPECT_TRUE(sig->prehashed);
  EXPECT_EQ(trusted_comment_field(sig->trusted_comment, "file"), "pemo");
  EXPECT_EQ(trusted_comment_field(sig->trusted_comment, kVersionField), "1.12.0");
  EXPECT_TRUE(trusted_comment_field(sig->trusted_comment, "timestamp"));
  EXPECT_TRUE(verify(*key, *sig, "new program bytes"));

  // A release is always signed for a version.
  EXPECT_EQ(run_tool("sign " + secret.string() + " " + program.string()).status >> 8, 2);
  // A version holding a tab and a second version field would add a field to the trusted comment;
  // the tool must refuse it.
  EXPECT_NE(run_tool("sign " + secret.string() + " " + program.string() + " '1.0\tversion:2.0'").status, 0);
  // sign with no arguments also exits with code 2.
  EXPECT_EQ(run_tool("sign").status >> 8, 2);
}

}  // namespace
}  // namespace pemo::minisign
