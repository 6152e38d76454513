#pragma once
#include "platform/desktop/window/url_opener.hpp"

namespace pemo {

// GIO's default-handler lookup (g_app_info_launch_default_for_uri).
class GioUrlOpener final : public UrlOpener {
 public:
  Status open_url(const std::string& url) override;
};

}  // namespace pemo
