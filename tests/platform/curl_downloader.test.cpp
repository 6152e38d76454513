/*
 * Exercises CurlDownloader against a local HTTPS server whose certificate is trusted only through
 * the CA file passed in Options. get returns the body or an error text, and save writes the body
 * to an open file descriptor; both take a DownloadLimits cap. SetUp registers every route before
 * start. trusting builds a downloader that trusts the test CA, while a default-constructed one
 * relies on the system store. The tests cover redirects, refusal of plain HTTP, error statuses,
 * caps with and without an announced length, and peak memory for a large body.
 */
#include "platform/http/curl_downloader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/files.hpp"
#include "support/https_server.hpp"
#include "support/process_memory.hpp"

namespace pemo {
namespace {

// 48 MiB, large enough that an extra copy of the body would show clearly in the resident-set
// figures.
constexpr std::size_t kLargeBytes = 48 * 1024 * 1024;

class CurlDownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& http = server_.http();
    http.Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("payload", "text/plain");
    });
    http.Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(server_.url("/file"));
    });
    http.Get("/to-plain-http", [this](const httplib::Request&, httplib::Response& res) {
      std::string plain = server_.url("/file");
      // Replacing the first five characters, the scheme "https", with "http" gives the same host
      // and port over plain HTTP.
      res.set_redirect(plain.replace(0, 5, "http"));
    });
    http.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'x'), "application/octet-stream");
    });
    // No announced length: the cap must hold on what arrives.
    http.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
      // Sends four 1 KiB chunks, 4096 bytes in all, with no Content-Length header.
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
        const std::string chunk(1024, 'y');
        for (int i = 0; i < 4; ++i) sink.write(chunk.data(), chunk.size());
        sink.done();
        return true;
      });
    });
    // A large file with its length announced, sent from one reused buffer.
    http.Get("/large", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kLargeBytes, "application/octet-stream",
                               [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                 // Static, so every call reuses one 64 KiB buffer instead of the
                                 // server holding the whole file in memory. Taking the min with
                                 // length stops at the bytes still requested, so the total equals
                                 // kLargeBytes.
                                 static const std::string chunk(64 * 1024, 'z');
                                 return sink.write(chunk.data(), std::min(length, chunk.size()));
                               });
    });
    http.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server_.start();
  }

  CurlDownloader trusting() {
    CurlDownloader::Options o;
    o.ca_file = server_.ca_file();
    return CurlDownloader(o);
  }

  // Declared before server_ so the folder exists when the server is built with its path. Members
  // are destroyed in reverse order, so the folder also outlives the server.
  testing::TempFolder dir_;
  testing::LoopbackHttps server_{dir_.path()};
};

TEST_F(CurlDownloaderTest, FetchesOverVerifiedHttpsFollowingRedirects) {
  auto d = trusting();
  for (const char* path : {"/file", "/moved"}) {
    // A 1024-byte cap is well above the seven-byte payload, so both the direct fetch and the one
    // after a redirect must succeed.
    const auto body = d.get(server_.url(path), DownloadLimits{.max_bytes = 1024});
    ASSERT_TRUE(body) << path << ": " << body.error();
    EXPECT_EQ(*body, "payload");
  }
  // A cap equal to the body's size is allowed, so the limit is inclusive.
  const auto exact = d.get(server_.url("/big"), DownloadLimits{.max_bytes = 4096});
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), 4096u);
}

TEST_F(CurlDownloaderTest, RefusesUntrustedCertificatesPlainHttpStatusesAndOversizedBodies) {
  auto d = trusting();
  struct Case {
    const char* name;
    Result<std::string> got;
    std::string error;  // empty: any text
  };
  // With no ca_file, the self-signed test certificate must fail verification.
  CurlDownloader system_trust;
  std::string plain = server_.url("/file");
  plain.replace(0, 5, "http");
  // Each download runs while the array is built. Only the texts of the 404 case and the two cap
  // cases are pinned.
  const Case cases[] = {
      {"self-signed certificate, system trust",
       system_trust.get(server_.url("/file"), DownloadLimits{.max_bytes = 1024}), ""},
      {"plain http", d.get(plain, DownloadLimits{.max_bytes = 1024}), ""},
      {"redirect to plain http", d.get(server_.url("/to-plain-http"), DownloadLimits{.max_bytes = 1024}), ""},
      {"status 404", d.get(server_.url("/missing"), DownloadLimits{.max_bytes = 1024}),
       "il server ha risposto 404"},
      {"announced length over the cap", d.get(server_.url("/big"), DownloadLimits{.max_bytes = 4095}),
       "file più grande del limite di 4095 byte"},
      {"chunked body over the cap", d.get(server_.url("/big-chunked"), DownloadLimits{.max_bytes = 4000}),
       "file più grande del limite di 4000 byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT inside the loop stops the whole test at the first case that unexpectedly succeeds.
    ASSERT_FALSE(c.got);
    EXPECT_FALSE(c.got.error().empty());
    if (!c.error.empty()) {
      EXPECT_EQ(c.got.error(), c.error);
    }
  }
}

TEST_F(CurlDownloaderTest, SavesTheBodyToAFileAndNothingOfARefusedReply) {
  auto d = trusting();
  struct Case {
    const char* path;
    std::size_t cap;
    std::string error;                 // empty: saved
    std::optional<std::string> saved;  // none: any part of the body within the cap
  };
  // For the oversized chunked reply, part of the body may already be on disk, so only its size is
  // checked against the cap.
  const Case cases[] = {
      {"/moved", 1024, "", "payload"},
      {"/missing", 1024, "il server ha risposto 404", ""},
      {"/big-chunked", 4000, "file più grande del limite di 4000 byte", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto file = dir_.path() / "saved";
    // Truncates any file left by the previous case before it is reopened.
    testing::write_bytes(file, "");
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // save writes through the raw descriptor, so the FILE stays open until the call returns and is
    // closed before the file is read back.
    const auto st = d.save(server_.url(c.path), DownloadLimits{.max_bytes = c.cap}, fileno(out));
    std::fclose(out);
    // Mapping success to an empty string lets one comparison cover both outcomes.
    EXPECT_EQ(st ? std::string() : st.error(), c.error);
    const std::string saved = testing::read_bytes(file);
    if (c.saved) {
      EXPECT_EQ(saved, *c.saved);
    }
    // This holds for every case: nothing beyond the cap reaches the file.
    EXPECT_LE(saved.size(), c.cap);
  }
}

TEST_F(CurlDownloaderTest, ALargeFileCostsItsOwnSizeOnceWhileItArrives) {
  // Returns early unless testing::in_peak_memory_copy() holds, so the measurement runs only in
  // that setting.
  if (!testing::in_peak_memory_copy()) return;
  auto d = trusting();
  // Resets the high-water mark so that VmHWM reflects only this download.
  testing::reset_peak_memory();
  const std::size_t before_kib = testing::status_kib("VmRSS:");
  const auto body = d.get(server_.url("/large"), DownloadLimits{.max_bytes = 256 * 1024 * 1024});
  const std::size_t peak_kib = testing::status_kib("VmHWM:");
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->size(), kLargeBytes);
  // Growth in KiB is converted to bytes and divided by the file size. For example, 61440 KiB of
  // growth over 48 MiB gives 1.25, under the 1.3 bound, while holding two full copies would give
  // about 2.
  const double peak_over_file = static_cast<double>(peak_kib - before_kib) * 1024.0 / kLargeBytes;
  std::printf("[ figure   ] peak growth %.2f x the file's size\n", peak_over_file);
  EXPECT_LT(peak_over_file, 1.3);
}

}  // namespace
}  // namespace pemo
