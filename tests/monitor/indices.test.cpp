/*
 * Checks the tuning parser and the index formula. env_tuning_value reads one environment variable
 * as a whole decimal number or falls back to a default. compute_indices turns dwell, idle and
 * switch counts into four indices in [0, 1] and an away flag, reading its tuning variables from
 * the environment on each call. indices_to_json writes the result. Most cases sit at a threshold,
 * so a one-unit change on either side flips the expected value.
 */
#include "monitor/indices.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "platform/system/doubles/map_environment.hpp"

namespace pemo {
namespace {

using testing::MapEnvironment;

constexpr double kInf = std::numeric_limits<double>::infinity();

// Only the whole text counts: a sign, digits with an optional point, an exponent, or the words
// nan, inf and infinity in any case. Surrounding spaces, hex, separators, commas and non-ASCII
// digits all give the default of 7. Out-of-range values round as doubles: 1e400 is infinite and
// 1e-400 is 0. A long mantissa can push the value out of range even when the exponent points the
// other way, as 1 followed by 400 zeros times 1e-50 is 1e350.
TEST(EnvTuningValue, ParsesOnlyAWholeDecimalText) {
  const struct {
    std::optional<std::string> text;  // none: variable absent
    double expected;                  // NaN: expect NaN
  } cases[] = {
      {std::nullopt, 7},
      {"0.5", 0.5},
      {"-3", -3},
      {"+4", 4},
      {"1e2", 100},
      {"1E+2", 100},
      {"25e-1", 2.5},
      {".5", 0.5},
      {"5.", 5},
      {"007", 7},
      {"nan", NAN},
      {"NaN", NAN},
      {"-nan", NAN},
      {"inf", kInf},
      {"-Infinity", -kInf},
      {"+INF", kInf},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e-400", 0},
      // Out of range with the exponent's sign pointing the other way.
      {"0." + std::string(340, '0') + "1e10", 0},
      {"1" + std::string(400, '0') + "e-50", kInf},
      // Everything else gives the default.
      {"", 7},
      {" 120", 7},
      {"120 ", 7},
      {"abc", 7},
      {".", 7},
      {"-", 7},
      {"e5", 7},
      {"1e", 7},
      {"1e+", 7},
      {"1.2.3", 7},
      {"+-1", 7},
      {"0x10", 7},
      {"1_000", 7},
      {"1,5", 7},
      {"infin", 7},
      {"nan(1)", 7},
      {"\xff\xfe", 7},
      {"\xef\xbc\x91", 7},  // a full-width digit one
  };
  // Each case gets a fresh environment. NaN is checked with isnan because NaN never equals itself.
  for (const auto& c : cases) {
    MapEnvironment env;
    if (c.text) env.vars["X"] = *c.text;
    const double got = env_tuning_value(env, "X", 7);
    const std::string label = c.text ? "\"" + *c.text + "\"" : "absent";
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << label << " gave " << got;
    } else {
      EXPECT_EQ(got, c.expected) << label;
    }
  }
}

// One compute_indices input, with dwell and idle in milliseconds, plus environment overrides and
// the indices expected.
struct IndexCase {
  const char* name;
  std::uint64_t dwell;
  std::uint64_t idle;
  std::uint32_t switches;
  std::map<std::string, std::string> env;
  Indices expected;
};

// With default tuning, the cases show these rules. Dwell credit is full at 120,000 ms. Idle lowers
// focus by up to half at 600,000 ms. Stress is 0.3 times (1 minus focus) plus 0.7 times the switch
// pressure s / (s + 120). Idle counts as a block above 120,000 ms. Foraging is the pressure cut by
// dwell up to 30,000 ms. Away starts at 900,000 ms. For example, 5 switches with no focus give
// stress 0.3 + 0.7 * 5/125 = 0.328.
TEST(ComputeIndices, FollowsTheFormulaAtItsEdges) {
  // 120,001 ms is the first idle that counts as a block, giving 120001/900000 before any switch
  // damping; 5 switches halve it and 10 cancel it.
  const double exec_120001 = 120001.0 / 900000;
  const IndexCase cases[] = {
      {"half dwell credit, nothing else", 60000, 0, 0, {}, {0.5, 0.15, 0, 0, false}},
      {"full dwell credit", 120000, 0, 0, {}, {1, 0, 0, 0, false}},
      {"idle damps focus by up to 0.5", 120000, 600000, 0, {}, {0.5, 0.15, 1.0 * 600000 / 900000, 0, false}},
      {"idle 120,000 is no block yet", 120000, 120000, 0, {}, {1 - 0.1, 0.3 * 0.1, 0, 0, false}},
      {"idle 120,001 starts the block", 0, 120001, 0, {}, {0, 0.3, exec_120001, 0, false}},
      {"half the reference switches halve the block",
       0,
       120001,
       5,
       {},
       {0, 0.3 + 0.7 * 5 / 125.0, 0.5 * exec_120001, 5 / 125.0, false}},
      {"the reference switches cancel the block",
       0,
       120001,
       10,
       {},
       {0, 0.3 + 0.7 * 10 / 130.0, 0, 10 / 130.0, false}},
      {"idle 899,999 is not away", 0, 899999, 0, {}, {0, 0.3, 899999 / 900000.0, 0, false}},
      {"idle 900,000 is away", 120000, 900000, 120, {}, {0, 0, 0, 0, true}},
      {"away keeps focus", 120000, 900000, 0, {}, {0.5, 0, 0, 0, true}},
      {"switching at the half pressure", 0, 0, 120, {}, {0, 0.3 + 0.35, 0, 0.5, false}},
      {"half the foraging dwell", 15000, 0, 120, {}, {0.0625, 0.3 * 0.9375 + 0.35, 0, 0.25, false}},
      {"a stay of the foraging dwell is no foraging",
       30000,
       0,
       120,
       {},
       {0.125, 0.3 * 0.875 + 0.35, 0, 0, false}},
  };
  // EXPECT_DOUBLE_EQ tolerates the last-bit differences of sums such as 0.3 * 0.9375 + 0.35.
  for (const auto& c : cases) {
    const Indices got = compute_indices(c.dwell, c.idle, c.switches, MapEnvironment(c.env));
    EXPECT_DOUBLE_EQ(got.focus_index, c.expected.focus_index) << c.name;
    EXPECT_DOUBLE_EQ(got.stress_index, c.expected.stress_index) << c.name;
    EXPECT_DOUBLE_EQ(got.exec_paralysis_index, c.expected.exec_paralysis_index) << c.name;
    EXPECT_DOUBLE_EQ(got.dopamine_foraging_index, c.expected.dopamine_foraging_index) << c.name;
    EXPECT_EQ(got.away, c.expected.away) << c.name;
  }
}

// A switch pressure half below 1, or NaN, counts as 1, so one switch gives 1/2. Unreadable text
// keeps the default of 120, and inf makes the pressure 1/(inf + 1) = 0.
TEST(ComputeIndices, TuningValuesAreBoundedByTheFormula) {
  // One switch, no dwell: the foraging index is the switch pressure 1 / (H + 1).
  const struct {
    const char* value;
    double half;
  } pressure_cases[] = {
      {"0.5", 1}, {"-3", 1}, {"nan", 1}, {" 120", 120}, {"letters", 120}, {"1e2", 100}, {"inf", kInf},
  };
  for (const auto& c : pressure_cases) {
    const Indices got = compute_indices(0, 0, 1, MapEnvironment({{kSwitchPressureHalf, c.value}}));
    EXPECT_DOUBLE_EQ(got.dopamine_foraging_index, 1 / (c.half + 1)) << c.value;
    EXPECT_DOUBLE_EQ(got.stress_index, 0.3 + 0.7 / (c.half + 1)) << c.value;
  }

  // A reference of 0: any positive dwell earns full credit, no dwell none (0 / 0).
  MapEnvironment zero_focus({{kFocusDwellRefMs, "0"}});
  // A focus reference of 0 gives full credit for any positive dwell and none for 0 dwell, rather
  // than the NaN of 0 / 0.
  EXPECT_EQ(compute_indices(1, 0, 0, zero_focus).focus_index, 1.0);
  EXPECT_EQ(compute_indices(0, 0, 0, zero_focus).focus_index, 0.0);

  // EXEC_SWITCH_REF 0: no switches is 0 / 0 (no damping), one switch cancels.
  MapEnvironment zero_exec({{kExecSwitchRef, "0"}});
  // 450,000 ms idle gives 450000/900000 = 0.5 when zero switches against a zero reference leave
  // the block undamped.
  EXPECT_DOUBLE_EQ(compute_indices(0, 450000, 0, zero_exec).exec_paralysis_index, 0.5);
  EXPECT_EQ(compute_indices(0, 450000, 1, zero_exec).exec_paralysis_index, 0.0);

  // FORAGING_DWELL_REF_MS below 1 counts as 1.
  MapEnvironment zero_foraging({{kForagingDwellRefMs, "-5"}});
  // With the reference lifted to 1, a dwell of 0 leaves the full pressure 120/240 = 0.5, and a
  // dwell of 1 ms removes it.
  EXPECT_DOUBLE_EQ(compute_indices(0, 0, 120, zero_foraging).dopamine_foraging_index, 0.5);
  EXPECT_EQ(compute_indices(1, 0, 120, zero_foraging).dopamine_foraging_index, 0.0);

  // A changed environment counts at the next computation.
  MapEnvironment env;
  EXPECT_DOUBLE_EQ(compute_indices(60000, 0, 0, env).focus_index, 0.5);
  // The variable is read again on the next call, so a reference of 60,000 ms turns that dwell into
  // full credit.
  env.vars[kFocusDwellRefMs] = "60000";
  EXPECT_DOUBLE_EQ(compute_indices(60000, 0, 0, env).focus_index, 1.0);
}

// 9 tuning values, 6 dwell times, 6 idle times and 3 switch counts give 972 combinations. A NaN
// result fails the range check, and a negative zero fails the signbit check.
TEST(ComputeIndices, StaysWithinZeroAndOneForAnyTuning) {
  const char* values[] = {"0", "-0", "-1", "nan", "inf", "-inf", "1e-320", "1e308", "0.5"};
  const std::uint64_t times[] = {0, 1, 120001, 899999, 900000, UINT64_MAX};
  for (const char* v : values) {
    MapEnvironment env(
        {{kFocusDwellRefMs, v}, {kSwitchPressureHalf, v}, {kExecSwitchRef, v}, {kForagingDwellRefMs, v}});
    for (std::uint64_t d : times) {
      for (std::uint64_t i : times) {
        for (std::uint32_t s : {0u, 1u, UINT32_MAX}) {
          const Indices got = compute_indices(d, i, s, env);
          for (double x :
               {got.focus_index, got.stress_index, got.exec_paralysis_index, got.dopamine_foraging_index}) {
            ASSERT_TRUE(x >= 0 && x <= 1) << v << " d=" << d << " i=" << i << " s=" << s << " gave " << x;
            ASSERT_FALSE(std::signbit(x));
          }
        }
      }
    }
  }
}

// Fields come in declaration order. Each number is the shortest text that reads back to the same
// double, with ".0" on whole values, and NaN is written as null.
TEST(IndicesToJson, WritesDeclaredOrderAndShortestNumbers) {
  EXPECT_EQ(indices_to_json(compute_indices(60000, 0, 0, MapEnvironment())),
            R"({"focus_index":0.5,"stress_index":0.15,"exec_paralysis_index":0.0,)"
            R"("dopamine_foraging_index":0.0,"away":false})");
  EXPECT_EQ(
      indices_to_json({1, 0.1 + 0.2, 1.0 / 3, 0.0625, true}),
      R"({"focus_index":1.0,"stress_index":0.30000000000000004,"exec_paralysis_index":0.3333333333333333,)"
      R"("dopamine_foraging_index":0.0625,"away":true})");
  EXPECT_EQ(indices_to_json({NAN, 0, 0, 0, false}),
            R"({"focus_index":null,"stress_index":0.0,"exec_paralysis_index":0.0,)"
            R"("dopamine_foraging_index":0.0,"away":false})");
}

}  // namespace
}  // namespace pemo
