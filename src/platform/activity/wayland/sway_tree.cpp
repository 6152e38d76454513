#include "platform/activity/wayland/sway_tree.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

namespace pemo {
namespace {

std::string text_of(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double number_of(const nlohmann::json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}

SwayWindow window_of(const nlohmann::json& node) {
  SwayWindow out;
  if (const auto it = node.find("id"); it != node.end() && it->is_number_integer()) {
    out.id = it->get<std::int64_t>();
  }
  out.title = text_of(node, "name");
  out.app_id = text_of(node, "app_id");
  if (const auto props = node.find("window_properties"); props != node.end() && props->is_object()) {
    out.x11_class = text_of(*props, "class");
  }
  if (const auto pid = node.find("pid");
      pid != node.end() && pid->is_number_unsigned() && pid->get<std::uint64_t>() <= UINT32_MAX) {
    out.pid = pid->get<std::uint32_t>();
  }
  if (const auto rect = node.find("rect"); rect != node.end() && rect->is_object()) {
    out.x = number_of(*rect, "x");
    out.y = number_of(*rect, "y");
    out.width = number_of(*rect, "width");
    out.height = number_of(*rect, "height");
  }
  const auto focused = node.find("focused");
  out.focused = focused != node.end() && focused->is_boolean() && focused->get<bool>();
  return out;
}

bool read_all(int fd, char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(fd, out, size);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::vector<SwayWindow>> parse_sway_tree(std::string_view json) {
  const auto tree = nlohmann::json::parse(json, nullptr, false);
  if (!tree.is_object()) return std::nullopt;
  std::vector<SwayWindow> out;
  // Depth first, in tree order, without recursion: the depth is the sender's.
  std::vector<const nlohmann::json*> pending{&tree};
  while (!pending.empty()) {
    const nlohmann::json& node = *pending.back();
    pending.pop_back();
    if (!node.is_object()) continue;
    if (node.contains("pid")) out.push_back(window_of(node));  // a window, not a workspace or split
    for (const char* key : {"floating_nodes", "nodes"}) {
      const auto it = node.find(key);
      if (it == node.end() || !it->is_array()) continue;
      for (auto child = it->rbegin(); child != it->rend(); ++child) pending.push_back(&*child);
    }
  }
  return out;
}

std::optional<std::string> sway_ipc(const std::string& socket_path, std::uint32_t type,
                                    std::string_view payload) {
  sockaddr_un addr{};
  if (socket_path.empty() || socket_path.size() >= sizeof addr.sun_path) return std::nullopt;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  const timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return std::nullopt;

  constexpr std::string_view kMagic = "i3-ipc";
  std::string request(14, '\0');
  std::memcpy(request.data(), kMagic.data(), kMagic.size());
  const auto size = static_cast<std::uint32_t>(payload.size());
  std::memcpy(request.data() + 6, &size, 4);
  std::memcpy(request.data() + 10, &type, 4);
  request.append(payload);
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return std::nullopt;
  char header[14];
  if (!read_all(fd, header, sizeof header) || std::string_view(header, 6) != kMagic) return std::nullopt;
  std::uint32_t length = 0;
  std::memcpy(&length, header + 6, 4);
  if (length > (64u << 20)) return std::nullopt;
  std::string body(length, '\0');
  if (!read_all(fd, body.data(), body.size())) return std::nullopt;
  return body;
}

std::optional<std::vector<SwayWindow>> read_sway_windows(const std::string& socket_path) {
  constexpr std::uint32_t kGetTree = 4;
  const auto body = sway_ipc(socket_path, kGetTree, "");
  if (!body) return std::nullopt;
  return parse_sway_tree(*body);
}

std::optional<bool> parse_sway_command_reply(std::string_view json) {
  const auto reply = nlohmann::json::parse(json, nullptr, false);
  if (!reply.is_array() || reply.empty()) return std::nullopt;
  for (const auto& outcome : reply) {
    if (!outcome.is_object()) return std::nullopt;
    const auto success = outcome.find("success");
    if (success == outcome.end() || !success->is_boolean()) return std::nullopt;
    if (!success->get<bool>()) return false;
  }
  return true;
}

Result<bool> sway_focus_process(const std::string& socket_path, std::uint32_t pid) {
  constexpr std::uint32_t kRunCommand = 0;
  // `focus` also brings a window back from the scratchpad, and the
  // workspace it is on to the screen.
  const auto reply = sway_ipc(socket_path, kRunCommand, "[pid=" + std::to_string(pid) + "] focus");
  if (!reply) return Result<bool>::error("sway does not answer on " + socket_path);
  const auto done = parse_sway_command_reply(*reply);
  if (!done) return Result<bool>::error("sway's reply is unreadable: " + *reply);
  return *done;
}

const SwayWindow* sway_window_of(const std::vector<SwayWindow>& windows, const ToplevelClue& toplevel) {
  const auto focused =
      std::find_if(windows.begin(), windows.end(), [](const SwayWindow& w) { return w.focused; });
  const SwayWindow* focus = focused != windows.end() ? &*focused : nullptr;
  const bool focus_is_it =
      focus != nullptr && focus->answers_to(toplevel.app_id) && focus->title == toplevel.title;

  if (toplevel.container) {
    const auto known = std::find_if(windows.begin(), windows.end(),
                                    [&](const SwayWindow& w) { return w.id == *toplevel.container; });
    if (known == windows.end()) return nullptr;  // closing: sway has let it go before the toplevel list did
    if (focus_is_it && focus != &*known && known->title != toplevel.title) return focus;
    return &*known;
  }
  if (focus_is_it) return focus;
  if (toplevel.app_id.empty() || toplevel.listed_with_app_id != 1) return nullptr;
  const SwayWindow* only = nullptr;
  for (const auto& w : windows) {
    if (!w.answers_to(toplevel.app_id)) continue;
    if (only != nullptr) return nullptr;
    only = &w;
  }
  return only;
}

}  // namespace pemo
