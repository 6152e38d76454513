/*
 * Drives CurlHttpClient against a loopback RawHttpServer and checks both the returned result and
 * the raw bytes the server recorded for each request. parse_wire splits a recorded request into
 * its request line, its headers in wire order and its body, and caller_headers and header then
 * pick from that split. The cases cover exact header order and spelling, Content-Length for each
 * method, a new connection for every request, when a response body is read, failures that must
 * name the URL and send nothing, a body cut short, and the stall limit.
 */
#include "platform/http/curl_http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>

#include "backend/raw_http_server.hpp"

namespace pemo::testing {
namespace {

using Answer = RawHttpServer::Answer;

// A request as it arrived; headers keep their wire order and spelling, so comparing them with the
// sent list also catches reordering.
struct Wire {
  std::string request_line;
  std::vector<HttpHeader> headers;
  std::string body;
};

// Expects a complete request containing the blank line "\r\n\r\n", which holds for what the server
// records.
Wire parse_wire(const std::string& raw) {
  Wire w;
  const auto head_end = raw.find("\r\n\r\n");
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  // getline strips only '\n', so the trailing '\r' is cut by hand; "GET /p HTTP/1.1\r" becomes
  // "GET /p HTTP/1.1".
  w.request_line = line.substr(0, line.size() - 1);
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The name is everything before the first colon and the value everything after it, minus one
    // leading space, so "apikey:" gives an empty value.
    const auto colon = line.find(':');
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    w.headers.push_back({line.substr(0, colon), value});
  }
  // The body is everything after the blank line; its length is not checked against Content-Length
  // here.
  w.body = raw.substr(head_end + 4);
  return w;
}

// The headers the caller asked for, without those the protocol adds.
std::vector<HttpHeader> caller_headers(const Wire& w) {
  std::vector<HttpHeader> out;
  for (const auto& h : w.headers) {
    // Names match exactly, so a protocol header spelled in another case would be kept and make the
    // comparison fail.
    if (h.name != "Host" && h.name != "Accept" && h.name != "Content-Length") out.push_back(h);
  }
  return out;
}

// The first header with exactly this name, or nullopt, which lets a test assert that
// Content-Length was not sent at all.
std::optional<std::string> header(const Wire& w, const std::string& name) {
  for (const auto& h : w.headers) {
    if (h.name == name) return h.value;
  }
  return std::nullopt;
}

// Answers every request with 200 and a small JSON body, and leaves the connection open.
Answer ok_json(const std::string&) { return {RawHttpServer::response(200, R"({"ok":true})"), false, false}; }

TEST(CurlHttpClient, SendsMethodHeadersInOrderAndBodyAsGiven) {
  RawHttpServer server(ok_json);
  CurlHttpClient client;
  // An empty value and a value containing '=' show that headers go out unchanged and in the given
  // order.
  const std::vector<HttpHeader> headers = {{"Authorization", "Bearer t"},
                                           {"apikey", ""},
                                           {"Prefer", "resolution=merge-duplicates"},
                                           {"Content-Type", "application/json"}};
  const auto response =
      client.send({HttpMethod::Post, server.base_url() + "/rest/v1/x?a=1", headers, R"([])"});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"ok":true})");
  EXPECT_FALSE(response->body_error);

  const Wire w = parse_wire(server.requests().at(0));
  EXPECT_EQ(w.request_line, "POST /rest/v1/x?a=1 HTTP/1.1");
  EXPECT_EQ(caller_headers(w), headers);
  // "[]" is two bytes.
  EXPECT_EQ(header(w, "Content-Length"), "2");
  EXPECT_EQ(w.body, "[]");
}

TEST(CurlHttpClient, AddsNoContentTypeOfItsOwn) {
  struct Case {
    HttpMethod method;
    std::optional<std::string> body;
    std::string request_line;
    std::optional<std::string> content_length;
  };
  // A POST without a body still sends "Content-Length: 0", while DELETE and GET without a body
  // send none; the DELETE body {"id":""} is 9 bytes.
  const std::vector<Case> cases = {
      {HttpMethod::Post, std::nullopt, "POST /p HTTP/1.1", "0"},
      {HttpMethod::Delete, std::nullopt, "DELETE /p HTTP/1.1", std::nullopt},
      {HttpMethod::Delete, R"({"id":""})", "DELETE /p HTTP/1.1", "9"},
      {HttpMethod::Get, std::nullopt, "GET /p HTTP/1.1", std::nullopt},
  };
  RawHttpServer server(ok_json);
  CurlHttpClient client;
  // One server serves all cases, so requests().at(i) is the request of case i.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.request_line);
    const auto response = client.send({c.method, server.base_url() + "/p", {{"apikey", "k"}}, c.body});
    ASSERT_TRUE(response) << response.error();
    const Wire w = parse_wire(server.requests().at(i));
    EXPECT_EQ(w.request_line, c.request_line);
    // Only apikey appears, so no Content-Type is added, not even when a body is sent.
    EXPECT_EQ(caller_headers(w), (std::vector<HttpHeader>{{"apikey", "k"}}));
    EXPECT_EQ(header(w, "Content-Length"), c.content_length);
    EXPECT_EQ(w.body, c.body.value_or(""));
  }
}

TEST(CurlHttpClient, EveryRequestOpensAConnectionOfItsOwn) {
  RawHttpServer server(ok_json);
  CurlHttpClientFactory factory;
  auto first = factory.create();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(first->send({HttpMethod::Get, server.base_url() + "/a", {}, {}}));
  auto second = factory.create();
  ASSERT_TRUE(second->send({HttpMethod::Get, server.base_url() + "/b", {}, {}}));
  // Three requests on the first client plus one on the second make 4 connections, so none is
  // reused within one client or across clients of a factory.
  EXPECT_EQ(server.connections(), 4);
}

TEST(CurlHttpClient, ReadsTheBodyOfASuccessOnlyAndWhenItIsWanted) {
  struct Case {
    int status;
    HttpBody use;
    std::string body;
  };
  // Only a 200 with HttpBody::Read yields the body; Drop, and any non-success status, give an
  // empty body and no body_error.
  const Case cases[] = {
      {200, HttpBody::Read, "yes"},
      {200, HttpBody::Drop, ""},
      {404, HttpBody::Read, ""},
      {500, HttpBody::Drop, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    RawHttpServer server(
        [&](const std::string&) { return Answer{RawHttpServer::response(c.status, "yes", "Not Here")}; });
    CurlHttpClient client;
    // start reports through a callback; the promise carries the result back, and get() blocks
    // until the callback has run.
    std::promise<Result<HttpResponse>> outcome;
    client.start({HttpMethod::Get, server.base_url() + "/x", {}, {}}, c.use,
                 [&](Result<HttpResponse> r) { outcome.set_value(std::move(r)); });
    const auto response = outcome.get_future().get();
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
    EXPECT_FALSE(response->body_error);
  }
}

TEST(CurlHttpClient, RequestsThatGetNoResponseFailWithTheUrl) {
  // A port that was free a moment ago: nothing listens there.
  std::string closed_url;
  {
    // Leaving this block destroys the server, so its port is closed by the time the cases run.
    RawHttpServer gone(ok_json);
    closed_url = gone.base_url() + "/x";
  }
  RawHttpServer server(ok_json);
  // The cases are a closed port, a file: URL, an unparsable URL, a header value containing CR LF
  // and a header name containing a space; each must fail with the same message naming the URL.
  const std::vector<HttpRequest> cases = {
      {HttpMethod::Get, closed_url, {}, {}},
      {HttpMethod::Get, "file:///etc/hostname", {}, {}},
      {HttpMethod::Get, "not a url", {}, {}},
      {HttpMethod::Get, server.base_url() + "/x", {{"apikey", "k\r\nX-Injected: 1"}}, {}},
      {HttpMethod::Get, server.base_url() + "/x", {{"bad name", "v"}}, {}},
  };
  CurlHttpClient client;
  for (const auto& c : cases) {
    const auto response = client.send(c);
    ASSERT_FALSE(response) << c.url;
    EXPECT_EQ(response.error(), "error sending request for url (" + c.url + ")");
  }
  // Not even the two header cases reached the live server.
  EXPECT_TRUE(server.requests().empty());
}

TEST(CurlHttpClient, ABodyThatBreaksOffIsReportedWithTheStatus) {
  RawHttpServer server([](const std::string&) {
    // Content-Length announces 100 bytes, but only 11 are sent before the connection closes, so
    // the status survives and only body_error is set.
    return Answer{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":", true, false};
  });
  CurlHttpClient client;
  const auto response = client.send({HttpMethod::Get, server.base_url() + "/x", {}, {}});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body_error, "error decoding response body");
}

TEST(CurlHttpClient, AServerThatNeverAnswersEndsAtTheStallLimit) {
  RawHttpServer server([](const std::string&) { return Answer{"", false, true}; });
  // The connection limit far away: only the stall limit can end the call.
  CurlHttpClient client(CurlLimits{std::chrono::milliseconds(600'000), std::chrono::seconds(1)});
  const std::string url = server.base_url() + "/hang";
  // Without the limit this call would never return.
  const auto response = client.send({HttpMethod::Post, url, {{"apikey", "k"}}, "{}"});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "error sending request for url (" + url + ")");
  // The request did arrive; the failure comes from waiting for an answer, not from sending.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace pemo::testing
