#pragma once
#include <string>

#include "platform/core/result.hpp"

namespace pemo {

// Opens a URL with the desktop's default handler. The URL is handed over as
// one argument, never through a shell. Any thread; returns once the handler
// was asked (not when it finished).
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual Status open_url(const std::string& url) = 0;
};

}  // namespace pemo
