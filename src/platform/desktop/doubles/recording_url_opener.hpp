#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/window/url_opener.hpp"

namespace pemo::testing {

// URL opener double: records each URL it was asked to open; `fail` makes
// the next calls fail with that text (nothing recorded). Thread-safe.
class RecordingUrlOpener final : public UrlOpener {
 public:
  Status open_url(const std::string& url) override;
  void fail(std::optional<std::string> text);
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
  std::optional<std::string> error_;
};

}  // namespace pemo::testing
