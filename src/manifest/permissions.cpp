/*
 * Holds the table of platform commands the page may call, turns it into a PermissionList and
 * judges each call against such a list. default_permission_list expands each plugin's command
 * names into keys of the form "plugin:NAME|command", each with one default AllowedCommand, and
 * adds the URL patterns the opener may open. check_platform_command looks up the key and requires
 * a grant whose context and window pattern fit the caller. For open_url it also matches the url
 * argument. wildcard_match serves both the window check and the URL check.
 */
#include "manifest/permissions.hpp"

#include <initializer_list>

namespace pemo {
namespace {

// One plugin's name and the command names granted under it, all string literals.
struct PluginGrant {
  const char* plugin;
  std::initializer_list<const char*> commands;
};

// The default grants of each plugin the page uses, resolved to commands.
const PluginGrant kGrants[] = {
    // Pemo's own: the page's lines that the window announces to screen readers.
    {"accessibility", {"announce"}},
    {"app",
     {"bundle_type", "identifier", "shell_version", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version"}},
    {"autostart", {"disable", "enable", "is_enabled"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "request_permission", "show"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                "scale_factor",       "scene_identifier",   "theme",           "title"}},
};

}  // namespace

PermissionList default_permission_list() {
  PermissionList list;
  for (const auto& grant : kGrants) {
    for (const char* command : grant.commands) {
      // Assignment replaces rather than appends, so each key holds exactly one grant: the default,
      // which admits only the program's own page and the "main" window.
      list.allowed[std::string("plugin:") + grant.plugin + "|" + command] = {AllowedCommand{}};
    }
  }
  list.opener_url_patterns = {"mailto:*", "tel:*", "http://*", "https://*"};
  return list;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Greedy match with backtracking to the last star.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // Records the star's position and the text position it starts covering; at first the star
      // covers nothing.
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch after a star, the star takes one more character and the rest of the pattern
      // is retried; "a*c" against "abcbc" backs off twice and ends matching, with the star
      // covering "bcb".
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // An empty pattern matches only empty text.
  return p == pattern.size();
}

Status check_platform_command(const PermissionList& list, std::string_view key, std::string_view window_label,
                              bool from_own_page, const nlohmann::json& args) {
  const std::string name(key);
  const auto refused = [&] { return Status::error(name + " not allowed"); };
  // A denied entry wins over any grant; the default list fills no denied entries, so this only
  // refuses on lists that do.
  if (list.denied.count(name) != 0) return refused();
  const auto it = list.allowed.find(name);
  if (it == list.allowed.end()) return refused();
  bool granted = false;
  for (const auto& entry : it->second) {
    // Grants limited to the own page are skipped for any other caller; one remaining grant with a
    // fitting window pattern is enough.
    if (entry.local_only && !from_own_page) continue;
    for (const auto& pattern : entry.windows) {
      if (wildcard_match(pattern, window_label)) granted = true;
    }
  }
  if (!granted) return refused();
  if (name == "plugin:opener|open_url") {
    // A missing or non-string url becomes the empty text, which no default pattern matches, so the
    // call is refused.
    const auto url = args.is_object() && args.contains("url") && args["url"].is_string()
                         ? args["url"].get<std::string>()
                         : std::string();
    for (const auto& pattern : list.opener_url_patterns) {
      if (wildcard_match(pattern, url)) return ok_status();
    }
    // The refusal quotes the url as the page sent it.
    return Status::error("Not allowed to open url " + url);
  }
  return ok_status();
}

}  // namespace pemo
