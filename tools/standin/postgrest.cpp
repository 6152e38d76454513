/*
 * Answers a table read by parsing the query pairs in order into a column selection, filters, sort
 * keys and a limit. These are then applied to the given rows in a fixed order: filter, sort, cut
 * to the limit, then project to the selected columns. Every named column is checked against the
 * table's column list while parsing, so the later steps can call row.at(column) without meeting a
 * missing key. Parsing stops at the first bad pair with a 400 reply in the service's error form.
 */
#include "standin/postgrest.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace pemo::standin {

namespace {

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece,
  // which then fails the column check.
  while (true) {
    const auto end = text.find(sep, start);
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool known(const std::vector<std::string>& columns, const std::string& name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

Reply no_column(std::string_view table, const std::string& column) {
  return rest_error(400, "42703", "column " + std::string(table) + "." + column + " does not exist");
}

Reply bad_filter(const std::string& key, const std::string& value) {
  return rest_error(400, "PGRST100", "failed to parse filter (" + key + "=" + value + ")");
}

// A column's value as the text a filter compares with.
std::string as_text(const nlohmann::json& v) { return v.is_string() ? v.get<std::string>() : to_text(v); }

struct Filter {
  std::string column;
  std::string op;
  std::string value;
  bool matches(const nlohmann::json& row) const {
    const nlohmann::json& v = row.at(column);
    if (op == "is") {
      if (value == "null") return v.is_null();
      // A value that is not a boolean never matches is.true or is.false.
      return v.is_boolean() && v.get<bool>() == (value == "true");
    }
    if (v.is_null()) return false;  // SQL: null is neither equal nor unequal
    // eq and neq compare text forms, so the number 5 matches eq.5 and the string abc matches
    // eq.abc without quotes; neq is the negation of eq.
    return (as_text(v) == value) == (op == "eq");
  }
};

struct Order {
  std::string column;
  bool descending = false;
};

// Nulls sort after every value, as in PostgreSQL's default.
bool less(const nlohmann::json& a, const nlohmann::json& b) {
  // Ascending, less(1, null) is true and less(null, 1) is false; with desc the comparator swaps
  // its results, so nulls come first.
  if (a.is_null() || b.is_null()) return !a.is_null() && b.is_null();
  return a < b;
}

}  // namespace

Reply query_table(std::string_view table, const std::vector<std::string>& columns,
                  std::vector<nlohmann::json> rows,
                  const std::vector<std::pair<std::string, std::string>>& query) {
  std::vector<std::string> selected = columns;
  std::vector<Filter> filters;
  std::vector<Order> orders;
  std::optional<std::size_t> limit;
  for (const auto& [key, value] : query) {
    if (key == "select") {
      // select=* keeps whatever selection is current, so it means all columns only when no earlier
      // select narrowed it.
      if (value == "*") continue;
      selected = split(value, ',');
      for (const auto& c : selected) {
        if (!known(columns, c)) return no_column(table, c);
      }
    } else if (key == "order") {
      for (const auto& term : split(value, ',')) {
        const auto parts = split(term, '.');
        if (!known(columns, parts[0])) return no_column(table, parts[0]);
        Order o{parts[0], false};
        // Any mix of asc and desc suffixes is accepted, and one desc anywhere makes the term
        // descending, so c.desc.asc sorts downward.
        for (std::size_t i = 1; i < parts.size(); ++i) {
          if (parts[i] == "desc") {
            o.descending = true;
          } else if (parts[i] != "asc") {
            return rest_error(400, "PGRST100", "failed to parse order (" + value + ")");
          }
        }
        orders.push_back(o);
      }
    } else if (key == "limit") {
      std::size_t n = 0;
      // Parsing into size_t refuses a sign, so limit=-1 is a parse error; limit=0 returns an empty
      // array.
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size()) {
        return rest_error(400, "PGRST100", "failed to parse limit (" + value + ")");
      }
      limit = n;
    } else {
      if (!known(columns, key)) return no_column(table, key);
      const auto dot = value.find('.');
      const std::string op = value.substr(0, dot);
      // A value without a dot, or an operator other than eq, neq or is, is a filter error; "eq."
      // with nothing after it compares with the empty text.
      if (dot == std::string::npos || (op != "eq" && op != "neq" && op != "is"))
        return bad_filter(key, value);
      const std::string operand = value.substr(dot + 1);
      if (op == "is" && operand != "null" && operand != "true" && operand != "false")
        return bad_filter(key, value);
      filters.push_back({key, op, operand});
    }
  }
  std::erase_if(rows, [&](const nlohmann::json& row) {
    // A row must match every filter, so several filters combine with AND.
    return !std::all_of(filters.begin(), filters.end(), [&](const Filter& f) { return f.matches(row); });
  });
  std::stable_sort(rows.begin(), rows.end(), [&](const nlohmann::json& a, const nlohmann::json& b) {
    for (const auto& o : orders) {
      const auto& x = a.at(o.column);
      const auto& y = b.at(o.column);
      // Earlier order terms win; a tie on one term falls to the next, and a tie on all terms keeps
      // the input order because the sort is stable.
      if (less(x, y)) return !o.descending;
      if (less(y, x)) return o.descending;
    }
    return false;
  });
  if (limit && rows.size() > *limit) rows.resize(*limit);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& row : rows) {
    nlohmann::json picked = nlohmann::json::object();
    // Filtering and sorting have already used the full rows, so they may name columns that the
    // select leaves out; a repeated selected name collapses into one key.
    for (const auto& c : selected) picked[c] = row.at(c);
    out.push_back(std::move(picked));
  }
  return json_reply(200, out);
}

}  // namespace pemo::standin
