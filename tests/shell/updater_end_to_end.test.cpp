/*
 * Runs the page's updater calls, first check and then download_and_install, against a loopback
 * HTTPS server with the real curl downloader. The manifest names a download path that redirects to
 * the signed file. The Updater gets the matching public key, the current version 1.11.7 and the
 * target path. The install call passes back the rid from the check's offer, and afterwards the
 * target holds the new bytes with nothing else beside it.
 */
#include <gtest/gtest.h>

#include "platform/http/curl_downloader.hpp"
#include "platform/update/minisign.hpp"
#include "shell/updater.hpp"
#include "signer.hpp"
#include "support/files.hpp"
#include "support/https_server.hpp"
#include "support/page_calls.hpp"

namespace pemo {
namespace {

using nlohmann::json;

// The page's three calls against a loopback HTTPS server holding
// latest.json and a signed program, with the real downloader.
TEST(UpdaterEndToEnd, ChecksDownloadsVerifiesAndInstallsOverHttps) {
  testing::TempFolder dir;
  const auto target = dir.path() / "bin" / "pemo";
  // The old bytes differ from the served program, so the final read shows that the install
  // replaced them.
  testing::write_bytes(target, "program 1.11.7");
  const std::string program =
      "\x7f"
      "ELF program 1.12.0";
  const auto key = minisign::generate_key();
  // A fresh key signs exactly these bytes; the Updater later gets this key's public half, so
  // verification passes only for this body.
  const std::string sig_file = minisign::format_signature(
      minisign::sign(key, program, "timestamp:1\tfile:pemo\tversion:1.12.0"), "sig");

  testing::LoopbackHttps server(dir.path());
  server.http().Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    // The platform entry is keyed by updater_target(), the same target string the Updater is
    // given, so the check finds its URL and signature.
    const json doc = {
        {"version", "1.12.0"},
        {"notes", "Correzioni"},
        {"pub_date", "2025-05-01T10:00:00Z"},
        {"platforms",
         {{updater_target(),
           {{"url", server.url("/download/pemo")}, {"signature", minisign::base64_encode(sig_file)}}}}}};
    res.set_content(doc.dump(), "application/json");
  });
  server.http().Get("/download/pemo", [&](const httplib::Request&, httplib::Response& res) {
    // The file is only reachable through this redirect, so the download succeeds only if the
    // downloader follows it.
    res.set_redirect(server.url("/files/pemo-1.12.0"));
  });
  server.http().Get("/files/pemo-1.12.0", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(program, "application/octet-stream");
  });
  server.start();

  CurlDownloader::Options options;
  // The server's own CA file lets the downloader's TLS checks accept the loopback certificate.
  options.ca_file = server.ca_file();
  CurlDownloader downloader(options);
  Updater updater(
      UpdaterSettings{server.url("/latest.json"),
                      minisign::base64_encode(minisign::format_public_key(minisign::public_key_of(key))),
                      "1.11.7", updater_target(), target},
      downloader);
  testing::PageCalls page;
  page.services.updater = &updater;

  const auto offer = page.call("plugin:updater|check", json::object());
  ASSERT_TRUE(offer->value()) << offer->error().value_or("");
  // notes becomes body and pub_date becomes date; rid 1 is the first handle this Updater hands
  // out.
  EXPECT_EQ(*offer->value(), (json{{"body", "Correzioni"},
                                   {"currentVersion", "1.11.7"},
                                   {"date", "2025-05-01T10:00:00Z"},
                                   {"rid", 1},
                                   {"version", "1.12.0"}}));

  const auto installed =
      page.call("plugin:updater|download_and_install", {{"rid", (*offer->value())["rid"]}});
  ASSERT_TRUE(installed->value()) << installed->error().value_or("");
  EXPECT_EQ(testing::read_bytes(target), program);
  // Only pemo remains in bin, so no temporary or backup file is left next to the target.
  EXPECT_EQ(testing::file_names(target.parent_path()), std::vector<std::string>{"pemo"});
}

}  // namespace
}  // namespace pemo
