/*
 * Tests the self-updater in three parts: parse_version's ordering and refusals,
 * read_update_manifest's choice of an offer for one platform, and the Updater itself against a
 * FakeDownloader and a temporary install folder. check fetches the manifest and gives each
 * distinct offer a numeric handle, rid. download verifies the file against the public key and
 * against the version in the signature's trusted comment, then keeps it beside the program under a
 * hidden name. install replaces the program with that file. Every failure is an error text, and
 * after each one the tests check that the program and its folder are unchanged.
 */
#include "shell/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

#include "platform/http/doubles/fake_downloader.hpp"
#include "platform/system/files.hpp"
#include "platform/update/minisign.hpp"
#include "signer.hpp"
#include "support/files.hpp"
#include "support/page_calls.hpp"

namespace pemo {
namespace {

using nlohmann::json;

// Records a test failure for text that does not parse but returns a default Version, so the
// comparison that follows still runs.
Version v(const char* text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Version{});
}

// Pre-releases sort below their release and compare field by field. Numeric fields compare as
// numbers (beta.2 < beta.11), numeric sorts below alphanumeric (alpha.1 < alpha.beta), and a
// shorter list of equal fields comes first (alpha < alpha.1). Core parts compare numerically, up
// to the largest 64-bit unsigned value.
TEST(UpdaterVersion, OrdersBySemanticVersionRules) {
  // Each version is lower than the next.
  const char* ascending[] = {
      "1.9.99",        "1.11.6",         "1.11.7-alpha", "1.11.7-alpha.1", "1.11.7-alpha.beta",
      "1.11.7-beta.2", "1.11.7-beta.11", "1.11.7-rc.1",  "1.11.7",         "1.11.8",
      "1.12.0",        "1.100.0",        "2.0.0",        "10.0.0",         "18446744073709551615.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
  }
  // A single leading v and build metadata after + do not affect equality.
  EXPECT_EQ(v("v1.12.0"), v("1.12.0"));
  EXPECT_EQ(v("1.12.0+build.7"), v("1.12.0"));
  // Refused inputs: missing or extra parts, leading zeros in numeric fields, empty pre-release or
  // build text, an underscore, a leading space, a letter in place of a number, one past the 64-bit
  // maximum, and a doubled v.
  for (const char* bad : {"", "1.12", "1.12.0.1", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
                          "1.2.3+a_b", " 1.2.3", "1.2.x", "18446744073709551616.0.0", "vv1.2.3"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

// An offer needs a version strictly newer than 1.11.7, plus a url and signature from this
// platform's entry or from the top level. A platforms object without this platform gives no offer,
// even beside a top-level url.
TEST(UpdaterManifest, OffersOnlyANewerVersionForThisPlatform) {
  const Version current = v("1.11.7");
  const json entry = {{"url", "https://x/pemo"}, {"signature", "c2ln"}};
  struct Case {
    const char* name;
    json doc;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"newer, platform entry", {{"version", "1.12.0"}, {"platforms", {{"linux-x86_64", entry}}}}, true},
      {"newer, top-level url",
       {{"version", "v1.12.0"}, {"url", "https://x/pemo"}, {"signature", "c2ln"}},
       true},
      {"no entry for this platform",
       {{"version", "1.12.0"}, {"platforms", {{"windows-x86_64", entry}}}, {"url", "https://x/pemo"}},
       false},
      {"same version", {{"version", "1.11.7"}, {"platforms", {{"linux-x86_64", entry}}}}, false},
      {"older version", {{"version", "1.11.6"}, {"platforms", {{"linux-x86_64", entry}}}}, false},
      {"pre-release of the running version",
       {{"version", "1.11.7-rc.1"}, {"url", "u"}, {"signature", "s"}},
       false},
      {"not newer, rest malformed", {{"version", "1.0.0"}, {"platforms", 3}}, false},
  };
  // When the version is not newer, nothing else is checked. That is why the malformed platforms
  // field in the last case still yields an empty, valid result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = read_update_manifest(c.doc.dump(), "linux-x86_64", current);
    // The result is an error only for a malformed manifest. Otherwise it holds an optional that is
    // empty when nothing is offered.
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->has_value(), c.offered);
    if (c.offered) {
      // The reported version drops the leading v, as the second case shows.
      EXPECT_EQ((*got)->version, "1.12.0");
      EXPECT_EQ((*got)->url, "https://x/pemo");
      EXPECT_EQ((*got)->signature, "c2ln");
    }
  }

  // notes and pub_date are optional texts copied as given.
  const auto full = read_update_manifest(
      R"({"version":"1.12.0","notes":"Novità","pub_date":"2025-05-01T10:00:00Z","platforms":{"linux-x86_64":)"
      R"({"url":"https://x/pemo","signature":"c2ln"}}})",
      "linux-x86_64", current);
  ASSERT_TRUE(full && full->has_value());
  EXPECT_EQ((*full)->notes, "Novità");
  EXPECT_EQ((*full)->pub_date, "2025-05-01T10:00:00Z");
}

TEST(UpdaterManifest, MalformedManifestsFailWithAClearText) {
  const std::string prefix = "manifesto degli aggiornamenti non valido: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"version":"1.12.0",)", ""},
      {"[]", "non è un oggetto JSON"},
      {R"({"platforms":{}})", "`version` mancante"},
      {R"({"version":112})", "`version` mancante"},
      {R"({"version":"latest"})", "`version` non è una versione semantica"},
      {R"({"version":"1.12.0","platforms":[]})", "`platforms` non è un oggetto"},
      {R"({"version":"1.12.0","platforms":{"linux-x86_64":"https://x"}})",
       "la voce di linux-x86_64 non è un oggetto"},
      {R"({"version":"1.12.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "`url` mancante per linux-x86_64"},
      {R"({"version":"1.12.0","platforms":{"linux-x86_64":{"url":"u","signature":""}}})",
       "`signature` mancante per linux-x86_64"},
      {R"({"version":"1.12.0"})", "`url` mancante nel manifesto"},
      {R"({"version":"1.12.0","url":"u","signature":"s","notes":["a"]})", "`notes` non è un testo"},
      {R"({"version":"1.12.0","url":"u","signature":"s","pub_date":5})", "`pub_date` non è un testo"},
  };
  // Every error starts with the same prefix. Cases with an empty detail check only that prefix;
  // for example, truncated JSON, whose parser text is not fixed here.
  for (const auto& [text, detail] : cases) {
    const auto got = read_update_manifest(text, "linux-x86_64", v("1.11.7"));
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().substr(0, prefix.size()), prefix) << text;
    if (!detail.empty()) {
      EXPECT_EQ(got.error(), prefix + detail);
    }
  }
}

// An updater against a fake server, installing into a temporary folder.
class UpdaterTest : public ::testing::Test {
 protected:
  static constexpr const char* kEndpoint = "https://updates.example/latest.json";
  static constexpr const char* kFileUrl = "https://updates.example/pemo-1.12.0";
  static constexpr const char* kNewProgram =
      "\x7f"
      "ELF program 1.12.0";

  // Each test starts with an executable old program at target_ and a server offering 1.12.0,
  // signed by key_ with a matching trusted comment.
  UpdaterTest() {
    write_bytes(target_, "old program");
    ::chmod(target_.c_str(), 0755);
    serve_release(sign_file(kNewProgram), kNewProgram);
  }

  // The trusted comment names the version the signature is for. A null by means the test's own
  // key_.
  std::string sign_file(std::string_view bytes, const minisign::SecretKey* by = nullptr,
                        std::string_view version = "1.12.0") {
    return sign_comment(bytes, "timestamp:1\tfile:pemo\tversion:" + std::string(version), by);
  }
  std::string sign_comment(std::string_view bytes, const std::string& comment,
                           const minisign::SecretKey* by = nullptr) {
    return minisign::format_signature(minisign::sign(by ? *by : key_, bytes, comment), "sig");
  }
  // The manifest's platform entry holds the Base64 of the whole signature file. Serving a URL
  // again replaces what it returns.
  void serve_release(const std::string& sig_file, std::string_view bytes, const char* version = "1.12.0") {
    server_.serve(
        kEndpoint,
        json{{"version", version},
             {"notes", "Correzioni"},
             {"platforms",
              {{updater_target(), {{"url", kFileUrl}, {"signature", minisign::base64_encode(sig_file)}}}}}}
            .dump());
    server_.serve(kFileUrl, std::string(bytes));
  }
  // An empty path installs over target_. The key is passed as Base64 of the formatted public key,
  // and 1.11.7 is the running version.
  Updater make(std::filesystem::path install = {}) {
    return Updater(
        UpdaterSettings{kEndpoint, minisign::base64_encode(minisign::format_public_key(public_key_)),
                        "1.11.7", updater_target(), install.empty() ? target_ : install},
        server_);
  }
  // Untouched means the old bytes remain and pemo is the folder's only entry, so no staged file
  // was left.
  void expect_untouched() {
    EXPECT_EQ(read_bytes(target_), "old program");
    EXPECT_EQ(file_names(dir_.path()), std::vector<std::string>{"pemo"});
  }
  static void write_bytes(const std::filesystem::path& p, std::string_view b) { testing::write_bytes(p, b); }
  static std::string read_bytes(const std::filesystem::path& p) { return testing::read_bytes(p); }
  static std::vector<std::string> file_names(const std::filesystem::path& p) {
    return testing::file_names(p);
  }

  testing::TempFolder dir_;
  // These depend on members above them: target_ on dir_, and public_key_ on key_.
  std::filesystem::path target_ = dir_.path() / "pemo";
  minisign::SecretKey key_ = minisign::generate_key();
  minisign::PublicKey public_key_ = minisign::public_key_of(key_);
  testing::FakeDownloader server_;
};

TEST_F(UpdaterTest, CheckOffersTheUpdateRecordAndKeepsItsHandle) {
  Updater updater = make();
  const auto record = updater.check();
  ASSERT_TRUE(record) << record.error();
  // The manifest's notes become body, a missing pub_date gives a null date, and the first offer
  // gets rid 1.
  EXPECT_EQ(*record, (json{{"body", "Correzioni"},
                           {"currentVersion", "1.11.7"},
                           {"date", nullptr},
                           {"rid", 1},
                           {"version", "1.12.0"}}));
  EXPECT_EQ(server_.requests(), std::vector<std::string>{kEndpoint});  // nothing downloaded yet

  // The same offer keeps its handle; a different one gets a new handle.
  EXPECT_EQ((*updater.check())["rid"], 1);
  // A different version is a different offer: it gets rid 2, and handle 1 can no longer be
  // installed.
  serve_release(sign_file(kNewProgram, nullptr, "1.12.1"), kNewProgram, "1.12.1");
  EXPECT_EQ((*updater.check())["rid"], 2);
  EXPECT_EQ(updater.download_and_install(1).error(),
            "aggiornamento non più disponibile: controllare di nuovo gli aggiornamenti");

  // Nothing newer: null, and the last offer stays installable.
  serve_release(sign_file(kNewProgram), kNewProgram, "1.11.7");
  EXPECT_EQ(*updater.check(), json(nullptr));
  EXPECT_TRUE(updater.download_and_install(2));
}

TEST_F(UpdaterTest, CheckFailuresAreTexts) {
  // The transport's text follows a check prefix, and an unparsable body gets the manifest prefix.
  // After checks that failed there is no offer, so download_and_install has nothing to take.
  server_.fail(kEndpoint, "Could not resolve host: updates.example");
  Updater updater = make();
  EXPECT_EQ(updater.check().error(),
            "controllo aggiornamenti non riuscito: Could not resolve host: updates.example");
  server_.serve(kEndpoint, "<html>");
  EXPECT_EQ(updater.check().error().rfind("manifesto degli aggiornamenti non valido: ", 0), 0u);
  EXPECT_EQ(updater.download_and_install(std::nullopt).error(),
            "nessun aggiornamento disponibile: controllare prima gli aggiornamenti");
}

TEST_F(UpdaterTest, InstallReplacesTheExecutableAtomically) {
  Updater updater = make();
  ASSERT_TRUE(updater.check());
  // With no rid, the offer from the last check is used.
  const auto st = updater.download_and_install(std::nullopt);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(read_bytes(target_), kNewProgram);
  struct stat info {};
  ASSERT_EQ(::stat(target_.c_str(), &info), 0);
  // 0100 is the owner-execute bit, so the replaced program can still be run.
  EXPECT_EQ(info.st_mode & 0100, 0100u);                                 // executable
  EXPECT_EQ(file_names(dir_.path()), std::vector<std::string>{"pemo"});  // no temporary file left
}

TEST_F(UpdaterTest, DownloadAndInstallAsTwoSteps) {
  Updater updater = make();
  ASSERT_TRUE(updater.check());
  // install before download fails and changes nothing.
  EXPECT_EQ(updater.install(1).error(), "aggiornamento non ancora scaricato");
  ASSERT_TRUE(updater.download(1));
  // Downloading alone installs nothing: the verified file waits beside the
  // program under a hidden name.
  EXPECT_EQ(read_bytes(target_), "old program");
  const auto staged = file_names(dir_.path());
  ASSERT_EQ(staged.size(), 2u);
  // The staged name starts with a dot, the program's name and another dot.
  EXPECT_EQ(std::count_if(staged.begin(), staged.end(),
                          [](const std::string& n) { return n.rfind(".pemo.", 0) == 0; }),
            1);
  ASSERT_TRUE(updater.install(1));
  EXPECT_EQ(read_bytes(target_), kNewProgram);
  EXPECT_EQ(file_names(dir_.path()), std::vector<std::string>{"pemo"});
  // A verified download is not fetched again.
  ASSERT_TRUE(updater.download_and_install(1));
  // Two requests in all, the manifest and one file, so the last call fetched nothing.
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(UpdaterTest, AVerifiedFileGoesWithItsOffer) {
  {
    Updater updater = make();
    ASSERT_TRUE(updater.check());
    ASSERT_TRUE(updater.download(1));
    EXPECT_EQ(file_names(dir_.path()).size(), 2u);
    // A newer offer replaces the one downloaded: its file is removed.
    serve_release(sign_file(kNewProgram, nullptr, "1.12.1"), kNewProgram, "1.12.1");
    EXPECT_EQ((*updater.check())["rid"], 2);
    expect_untouched();
    // This leaves a staged file, which destroying the updater at the end of the block removes.
    ASSERT_TRUE(updater.download(2));
  }
  // So is the one still waiting when the updater goes.
  expect_untouched();
}

// A download cut short by a kill leaves its file; the next start removes it
// and nothing else beside the program.
TEST_F(UpdaterTest, TheNextStartRemovesWhatAKilledDownloadLeft) {
  // A download under way when the process was killed: its file stays.
  auto staged = StagedFile::create(target_);
  ASSERT_TRUE(staged.ok()) << staged.error();
  ASSERT_EQ(::write(staged->fd(), "half", 4), 4);
  // Only files named by the prefix plus a six-character suffix, such as zz99AA or the one just
  // created, are removed. A seven-character suffix, a directory, .bak, another prefix and a name
  // without the leading dot are all kept.
  write_bytes(dir_.path() / ".pemo.zz99AA", "half");
  for (const char* name : {".pemo.bak", ".pemo.ABCDEFG", ".other.AB12cd", "pemo.AB12cd"})
    write_bytes(dir_.path() / name, "kept");
  std::filesystem::create_directory(dir_.path() / ".pemo.abcdef");

  // staged_prefix gives target_'s hidden-name prefix, and only target_'s folder is scanned.
  remove_temporaries(target_.parent_path(), staged_prefix(target_));
  auto names = file_names(dir_.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".other.AB12cd", ".pemo.ABCDEFG", ".pemo.abcdef", ".pemo.bak",
                                             "pemo", "pemo.AB12cd"}));
  EXPECT_EQ(read_bytes(target_), "old program");
}

TEST_F(UpdaterTest, AnUpdateThatDoesNotVerifyIsNotInstalled) {
  const minisign::SecretKey stranger = minisign::generate_key();
  const std::string good = sign_file(kNewProgram);
  std::string tampered_comment = good;
  // Replacing timestamp:1 with timestamp:2 changes only the trusted comment, which the signature
  // file signs separately from the program's bytes.
  tampered_comment.replace(tampered_comment.find("timestamp:1"), 11, "timestamp:2");
  struct Case {
    const char* name;
    std::string signature;  // Base64 of the signature file, as in the manifest
    std::string served;
    std::string error;
  };
  // Each refusal names its cause: the file's bytes (one extra newline), the key, the trusted
  // comment, or the signature's Base64 or shape.
  const std::vector<Case> cases = {
      {"tampered file", minisign::base64_encode(good), std::string(kNewProgram) + "\n",
       "aggiornamento rifiutato: il file non corrisponde alla firma"},
      {"other key", minisign::base64_encode(sign_file(kNewProgram, &stranger)), kNewProgram,
       "aggiornamento rifiutato: firma creata con un'altra chiave"},
      {"tampered trusted comment", minisign::base64_encode(tampered_comment), kNewProgram,
       "aggiornamento rifiutato: il commento fidato non corrisponde alla firma"},
      {"signature not Base64", "%%%", kNewProgram,
       "aggiornamento rifiutato: firma malformata: Base64 non leggibile"},
      {"not a signature file", minisign::base64_encode("hello"), kNewProgram,
       "aggiornamento rifiutato: firma malformata: attese quattro righe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.serve(kEndpoint,
                  json{{"version", "1.12.0"}, {"url", kFileUrl}, {"signature", c.signature}}.dump());
    server_.serve(kFileUrl, c.served);
    Updater updater = make();
    ASSERT_TRUE(updater.check());
    const auto st = updater.download_and_install(std::nullopt);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().substr(0, c.error.size()), c.error);
    expect_untouched();
    // A refused download stages nothing, so install has nothing to take.
    EXPECT_EQ(updater.install(std::nullopt).error(), "aggiornamento non ancora scaricato");
    expect_untouched();
  }
}

// Whoever controls the manifest could otherwise offer any file ever signed
// with the key (an old build) under a new version.
TEST_F(UpdaterTest, ASignatureForAnotherVersionIsRefusedBeforeTheDownload) {
  const std::string old_build = "old signed build 1.10.0";
  struct Case {
    const char* name;
    std::string comment;
  } cases[] = {
      {"older release", "timestamp:1\tfile:pemo\tversion:1.10.0"},
      {"no version", "timestamp:1\tfile:pemo"},
      {"version only as a prefix", "timestamp:1\tfile:pemo\tversion:9.9"},
      {"version with a space", "timestamp:1\tfile:pemo\tversion:9.9.9 "},
      {"version twice", "version:9.9.9\tversion:1.10.0"},
      {"another field's value", "timestamp:1\tfile:version:9.9.9"},
  };
  // The version must be a whole tab-separated field equal to the offered version. A prefix, a
  // trailing space, two version fields, or version: inside another field do not count.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_release(sign_comment(old_build, c.comment), old_build, "9.9.9");
    Updater updater = make();
    ASSERT_TRUE(updater.check());
    EXPECT_EQ(updater.download_and_install(std::nullopt).error(),
              "aggiornamento rifiutato: la firma non è della versione offerta 9.9.9");
    // Only the manifest was fetched: the file was never downloaded.
    const auto requests = server_.requests();
    EXPECT_EQ(requests.back(), kEndpoint);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), kFileUrl), 0);
    expect_untouched();
  }

  // The same file offered as the version it was signed for installs.
  serve_release(sign_comment(old_build, "timestamp:1\tfile:pemo\tversion:9.9.9"), old_build, "v9.9.9");
  Updater updater = make();
  ASSERT_TRUE(updater.check());
  ASSERT_TRUE(updater.download_and_install(std::nullopt));
  EXPECT_EQ(read_bytes(target_), old_build);
}

TEST_F(UpdaterTest, DownloadAndInstallFailuresLeaveTheProgramAlone) {
  // The downloader's text follows the download prefix, and nothing is staged.
  server_.fail(kFileUrl, "file più grande del limite di 268435456 byte");
  Updater updater = make();
  ASSERT_TRUE(updater.check());
  EXPECT_EQ(updater.download_and_install(std::nullopt).error(),
            "download dell'aggiornamento non riuscito: file più grande del limite di 268435456 byte");
  expect_untouched();

  serve_release(sign_file(kNewProgram), kNewProgram);
  // The folder does not exist, so the failure comes at install time, with the install prefix.
  Updater elsewhere = make(dir_.path() / "missing-folder" / "pemo");
  ASSERT_TRUE(elsewhere.check());
  EXPECT_EQ(elsewhere.download_and_install(std::nullopt)
                .error()
                .rfind("installazione dell'aggiornamento non riuscita: ", 0),
            0u);
  expect_untouched();

  // A public key that is not Base64 does not stop check. It is refused only when the download is
  // verified.
  Updater bad_key(UpdaterSettings{kEndpoint, "not a key", "1.11.7", updater_target(), target_}, server_);
  ASSERT_TRUE(bad_key.check());
  EXPECT_EQ(bad_key.download_and_install(std::nullopt).error(),
            "aggiornamento rifiutato: chiave pubblica non valida: Base64 non leggibile");
  expect_untouched();
}

// A packaged program sits in a folder this user cannot write (root's, for a
// user): the update is refused before its file is downloaded.
TEST_F(UpdaterTest, APackagedInstallIsRefusedBeforeTheDownload) {
  // The error names the unwritable folder, suggests a package install, and points to the package
  // manager.
  const std::string expected = "installazione dell'aggiornamento non riuscita: " + dir_.path().string() +
                               ": Permission denied (programma installato da un pacchetto?): aggiornare con "
                               "il gestore dei pacchetti";
  // What the updater answered and how many file downloads it started.
  const auto attempt = [this] {
    Updater updater = make();
    EXPECT_TRUE(updater.check());
    const auto st = updater.download_and_install(std::nullopt);
    const auto requests = server_.requests();
    return std::pair{st ? std::string() : st.error(),
                     static_cast<int>(std::count(requests.begin(), requests.end(), kFileUrl))};
  };
  std::string error;
  int downloads = -1;
  // For a non-root user, mode 0555 alone blocks writing. The mode is restored right after the
  // attempt.
  if (::geteuid() != 0) {
    ::chmod(dir_.path().c_str(), 0555);
    std::tie(error, downloads) = attempt();
    ::chmod(dir_.path().c_str(), 0755);
  } else {
    // Root may write anywhere: the attempt runs as an ordinary user.
    ::chmod(dir_.path().c_str(), 0755);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(out[0]);
      // The group is set first, because after giving up the root user id the process could no
      // longer change its group. Exit 2 marks a failed drop.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      const auto [text, count] = attempt();
      // The child sends the download count, a newline, then the error text. _exit skips the test
      // framework's teardown in the child, and exit 3 marks a short write.
      const std::string report = std::to_string(count) + "\n" + text;
      const bool sent = ::write(out[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
      ::_exit(sent ? 0 : 3);
    }
    ::close(out[1]);
    std::string report;
    char buffer[512];
    // The parent closed its write end above, so read meets end of file once the child exits.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto nl = report.find('\n');
    // The count comes before the first newline and the error text after it.
    downloads = std::stoi(report.substr(0, nl));
    error = report.substr(nl + 1);
  }
  EXPECT_EQ(error, expected);
  EXPECT_EQ(downloads, 0);
  expect_untouched();
}

// The page's updater calls through the permission check and the runtime.
TEST_F(UpdaterTest, PlatformCommandsRunOnTheRuntime) {
  Updater updater = make();
  testing::PageCalls page;
  page.services.updater = &updater;

  const auto checked = page.call("plugin:updater|check", json::object());
  ASSERT_TRUE(checked->value()) << checked->error().value_or("");
  EXPECT_EQ((*checked->value())["version"], "1.12.0");

  // rid must be a JSON number. A string is refused with a type error before the updater is
  // reached.
  EXPECT_EQ(
      page.call("plugin:updater|download_and_install", {{"rid", "1"}})->error(),
      "invalid args `rid` for command `plugin:updater|download_and_install`: invalid type: string \"1\", "
      "expected u32");
  expect_untouched();
  const auto installed = page.call("plugin:updater|download_and_install", {{"rid", 1}});
  EXPECT_EQ(installed->value(), json(nullptr)) << installed->error().value_or("");
  EXPECT_EQ(read_bytes(target_), kNewProgram);

  // With no updater in the services, the command answers that updates are unavailable.
  page.services.updater = nullptr;
  EXPECT_EQ(page.call("plugin:updater|check", json::object())->error(), "aggiornamenti non disponibili");
}

}  // namespace
}  // namespace pemo
