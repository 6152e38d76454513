#include "platform/linux/curl_downloader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/files.hpp"
#include "support/https_server.hpp"
#include "support/process_memory.hpp"

namespace pemo {
namespace {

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
      res.set_redirect(plain.replace(0, 5, "http"));
    });
    http.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'x'), "application/octet-stream");
    });
    // No announced length: the cap must hold on what arrives.
    http.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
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

  testing::TempFolder dir_;
  testing::LoopbackHttps server_{dir_.path()};
};

TEST_F(CurlDownloaderTest, FetchesOverVerifiedHttpsFollowingRedirects) {
  auto d = trusting();
  for (const char* path : {"/file", "/moved"}) {
    const auto body = d.get(server_.url(path), 1024);
    ASSERT_TRUE(body) << path << ": " << body.error();
    EXPECT_EQ(*body, "payload");
  }
  const auto exact = d.get(server_.url("/big"), 4096);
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
  CurlDownloader system_trust;
  std::string plain = server_.url("/file");
  plain.replace(0, 5, "http");
  const Case cases[] = {
      {"self-signed certificate, system trust", system_trust.get(server_.url("/file"), 1024), ""},
      {"plain http", d.get(plain, 1024), ""},
      {"redirect to plain http", d.get(server_.url("/to-plain-http"), 1024), ""},
      {"status 404", d.get(server_.url("/missing"), 1024), "il server ha risposto 404"},
      {"announced length over the cap", d.get(server_.url("/big"), 4095),
       "file più grande del limite di 4095 byte"},
      {"chunked body over the cap", d.get(server_.url("/big-chunked"), 4000),
       "file più grande del limite di 4000 byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got);
    EXPECT_FALSE(c.got.error().empty());
    if (!c.error.empty()) {
      EXPECT_EQ(c.got.error(), c.error);
    }
  }
}

TEST_F(CurlDownloaderTest, ALargeFileCostsItsOwnSizeOnceWhileItArrives) {
  // The sanitizer keeps freed blocks resident for a while, which would hide
  // what the download itself costs: the figure is taken in a copy of this
  // test run without that quarantine.
  if (std::getenv("PEMO_PEAK_CHILD") == nullptr) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command =
        "PEMO_PEAK_CHILD=1 ASAN_OPTIONS=quarantine_size_mb=0 '" + self +
        "' --gtest_filter=CurlDownloaderTest.ALargeFileCostsItsOwnSizeOnceWhileItArrives";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return;
  }
  auto d = trusting();
  testing::reset_peak_memory();
  const std::size_t before_kib = testing::status_kib("VmRSS:");
  const auto body = d.get(server_.url("/large"), 256 * 1024 * 1024);
  const std::size_t peak_kib = testing::status_kib("VmHWM:");
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->size(), kLargeBytes);
  const double peak_over_file = static_cast<double>(peak_kib - before_kib) * 1024.0 / kLargeBytes;
  std::printf("[ figure   ] peak growth %.2f x the file's size\n", peak_over_file);
  EXPECT_LT(peak_over_file, 1.3);
}

}  // namespace
}  // namespace pemo
