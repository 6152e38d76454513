/*
 * Checks the backlog file's writer and reader. backlog_file_text turns an account and queued
 * samples into one compact JSON line, and parse_backlog_file reads it back. The reader rejects
 * anything else with a fixed diagnostic and refuses files holding more than kBacklogLimit samples.
 */
#include "monitor/backlog_file.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace pemo {
namespace {

// The largest uint64 capture time and doubles that need all their digits, such as 0.1 + 0.2, must
// survive the round trip exactly. Zeros are written as 0.0 and quotes in the account are escaped.
TEST(BacklogFileText, WritesTheCompactFormAndReadsBackTheSame) {
  const std::deque<QueuedSample> samples = {
      {0, Indices{0.0, 1.0, 0.5, 0.1}},
      {std::numeric_limits<std::uint64_t>::max(), Indices{0.1 + 0.2, 1e-300, 0.25, 0.0}},
  };
  const std::string text = backlog_file_text("sub \"1\"", samples);
  EXPECT_EQ(text,
            "{\"version\":1,\"account\":\"sub \\\"1\\\"\",\"samples\":[[0,0.0,1.0,0.5,0.1],"
            "[18446744073709551615,0.30000000000000004,1e-300,0.25,0.0]]}\n");
  const auto read = parse_backlog_file(text);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, (StoredBacklog{"sub \"1\"", samples}));
  // An empty account with no samples also round-trips.
  EXPECT_EQ(parse_backlog_file(backlog_file_text("", {}))->samples.size(), 0u);
}

// Member order and surrounding spaces are free, and numbers may use exponents. Refused are
// missing, unknown or repeated members, any version other than the integer 1, and wrong types. So
// are samples that are not five numbers, capture times that are negative, fractional or beyond
// 2^64 - 1, indices outside 0..1, and a leading byte-order mark. Sample numbers in messages count
// from 1.
TEST(BacklogFileReader, AcceptsOnlyTheFileItsWriterMakes) {
  struct Case {
    const char* bytes;
    const char* error;  // none: accepted
  };
  const Case cases[] = {
      {R"( {"samples":[[5,0,1,0.5,1e-2]],"account":"a","version":1} )", nullptr},
      {R"({"version":1,"account":"a"})", "membro `samples` mancante"},
      {R"({"version":1,"account":"a","samples":[],"extra":0})", "membro sconosciuto"},
      // Never quoted: the text goes into one diagnostic line.
      {R"({"version":1,"account":"a","samples":[],"line\nbreak":0})",
       "membro sconosciuto"},
      {R"({"version":1,"version":1,"account":"a","samples":[]})", "duplicate field `version`"},
      {R"({"version":1.0,"account":"a","samples":[]})", "versione non riconosciuta"},
      {R"({"version":-1,"account":"a","samples":[]})", "versione non riconosciuta"},
      {R"({"version":"1","account":"a","samples":[]})", "versione non riconosciuta"},
      {R"({"version":1,"account":null,"samples":[]})", "`account` non è un testo"},
      {R"({"version":1,"account":"a","samples":{}})", "`samples` non è un elenco"},
      {R"({"version":1,"account":"a","samples":[[1,0,0,0]]})", "campione 1: atteso un elenco di 5 numeri"},
      {R"({"version":1,"account":"a","samples":[[1,0,0,0,0],[-1,0,0,0,0]]})",
       "campione 2: ora di cattura non valida"},
      {R"({"version":1,"account":"a","samples":[[1.5,0,0,0,0]]})", "campione 1: ora di cattura non valida"},
      {R"({"version":1,"account":"a","samples":[[18446744073709551616,0,0,0,0]]})",
       "campione 1: ora di cattura non valida"},
      {R"({"version":1,"account":"a","samples":[[1,0,1.5,0,0]]})", "campione 1: indice fuori da 0..1"},
      {R"({"version":1,"account":"a","samples":[[1,0,0,-0.1,0]]})", "campione 1: indice fuori da 0..1"},
      {R"({"version":1,"account":"a","samples":[[1,0,0,0,null]]})", "campione 1: indice fuori da 0..1"},
      {R"([1,"a",[]])", "atteso un oggetto JSON"},
      {"\xEF\xBB\xBF{}", "byte-order mark at line 1, column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto read = parse_backlog_file(c.bytes);
    if (c.error == nullptr) {
      EXPECT_TRUE(read.ok()) << read.error();
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), c.error);
    }
  }
}

// Exactly kBacklogLimit samples are read; one more is refused.
TEST(BacklogFileReader, RefusesMoreSamplesThanTheCap) {
  const QueuedSample sample{1, Indices{}};
  std::deque<QueuedSample> samples(kBacklogLimit, sample);
  EXPECT_TRUE(parse_backlog_file(backlog_file_text("a", samples)).ok());
  samples.push_back(sample);
  const auto read = parse_backlog_file(backlog_file_text("a", samples));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "più di 500 campioni");
}

}  // namespace
}  // namespace pemo
