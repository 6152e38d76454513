// Release signing for the updater, in minisign's formats:
//   pemo-minisign keygen SECRET_KEY_FILE
//     writes a new unencrypted secret key (mode 0600, never over an existing
//     file) and prints the Base64 public key for build-settings.json
//     ("updater_pubkey").
//   pemo-minisign sign SECRET_KEY_FILE FILE VERSION
//     writes FILE.sig, whose trusted comment names VERSION (the updater
//     installs the file only as that version), and prints its Base64, the
//     "signature" of the update manifest.
// Keep secret keys out of the repository.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "signer.hpp"

namespace {

using namespace pemo::minisign;

int fail(const std::string& text) {
  std::cerr << "pemo-minisign: " << text << "\n";
  return 1;
}

std::optional<std::string> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int keygen(const std::string& secret_path) {
  const int fd = ::open(secret_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(secret_path + ": " + std::strerror(errno));
  const SecretKey key = generate_key();
  const bool written = write_all(fd, format_secret_key(key)) && ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  if (!written) {
    ::unlink(secret_path.c_str());
    return fail(secret_path + ": " + std::strerror(saved));
  }
  std::cout << base64_encode(format_public_key(public_key_of(key))) << "\n";
  return 0;
}

// The version as the update manifest's "version" gives it, less a leading "v".
std::optional<std::string> release_version(std::string version) {
  if (!version.empty() && version.front() == 'v') version.erase(0, 1);
  const bool plain = !version.empty() && std::all_of(version.begin(), version.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '+';
  });
  if (!plain) return std::nullopt;
  return version;
}

int sign_file(const std::string& secret_path, const std::string& path, const std::string& version_arg) {
  const auto version = release_version(version_arg);
  if (!version) return fail("versione non valida: " + version_arg);
  const auto secret_text = read_all(secret_path);
  if (!secret_text) return fail(secret_path + ": lettura non riuscita");
  auto key = parse_secret_key(*secret_text);
  if (!key) return fail(secret_path + ": " + key.error());
  const auto data = read_all(path);
  if (!data) return fail(path + ": lettura non riuscita");

  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::string comment =
      release_trusted_comment(now, std::filesystem::path(path).filename().string(), *version);
  const std::string sig_text =
      format_signature(sign(*key, *data, comment), "signature from pemo-minisign secret key");

  const std::string sig_path = path + ".sig";
  std::ofstream out(sig_path, std::ios::binary | std::ios::trunc);
  out << sig_text;
  out.close();
  if (!out) return fail(sig_path + ": scrittura non riuscita");
  std::cout << base64_encode(sig_text) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "keygen" && argc == 3) return keygen(argv[2]);
  if (command == "sign" && argc == 5) return sign_file(argv[2], argv[3], argv[4]);
  std::cerr << "uso: pemo-minisign keygen SECRET_KEY_FILE\n"
               "     pemo-minisign sign SECRET_KEY_FILE FILE VERSION\n";
  return 2;
}
