#include "platform/linux/curl_downloader.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/https_server.hpp"

namespace pemo {
namespace {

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

}  // namespace
}  // namespace pemo
