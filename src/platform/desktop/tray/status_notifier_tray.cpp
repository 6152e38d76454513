/*
 * Builds and exports a tray icon over D-Bus with the StatusNotifierItem protocol. create_item,
 * create_separator and create_menu wrap libdbusmenu items in MenuEntry and MenuRoot. build_icon
 * turns the images into an a(iiay) pixmap array, makes an Item, starts it on the shared session
 * bus and records it by id. Item registers the interface in kItemXml at kItemPath, serves the menu
 * root through a DbusmenuServer at kMenuPath, and connects each non-separator row to the menu
 * handler. It also registers with every watcher that appears. Tokens the host provides go into one
 * ActivationTokenSlot shared by the tray and the item.
 */
#include "platform/desktop/tray/status_notifier_tray.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/desktop/main_thread.hpp"

namespace pemo {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// Introspection data for the exported interface: start() registers its only interface, and
// property() answers for each property listed.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The shared session bus connection, opened on first use and kept for the
// life of the process (libdbusmenu serves the menu on the same one); null
// without a session bus.
GDBusConnection* session_bus() {
  // A function-local static, initialised once even with concurrent first calls and never released;
  // errors are discarded, so null just means no session bus.
  static GDBusConnection* const bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

// One menu row. The GObject is touched on the main thread only.
class MenuEntry final : public TrayMenuItem {
 public:
  MenuEntry(std::string id, DbusmenuMenuitem* item, bool separator)
      : id_(std::move(id)), item_(item), separator_(separator) {}
  ~MenuEntry() override {
    // The last shared_ptr may go on any thread, so the unref is posted to the main thread, where
    // the GObject is used.
    auto* item = item_;
    on_main_thread([item] { g_object_unref(item); });
  }
  Status set_text(const std::string& text) override {
    // Separators have no label to set.
    if (separator_) return Status::error("voce di menu senza testo");
    // Local commands set the status rows from their own thread.
    auto* item = DBUSMENU_MENUITEM(g_object_ref(item_));
    // The label is escaped on the caller's thread and moved into the task.
    on_main_thread([item, label = dbusmenu_label(text)] {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
      g_object_unref(item);
    });
    return ok_status();
  }
  const std::string& id() const { return id_; }
  DbusmenuMenuitem* item() const { return item_; }
  bool separator() const { return separator_; }

 private:
  std::string id_;
  DbusmenuMenuitem* item_;  // owned reference
  bool separator_;
};

class MenuRoot final : public TrayMenu {
 public:
  // The root holds the rows as children; entries_ keeps their wrappers, and with them each row's
  // id, alive as long as the menu.
  MenuRoot(DbusmenuMenuitem* root, std::vector<std::shared_ptr<MenuEntry>> entries)
      : root_(root), entries_(std::move(entries)) {}
  ~MenuRoot() override {
    // Posted to the main thread for the same reason as in MenuEntry.
    auto* root = root_;
    on_main_thread([root] { g_object_unref(root); });
  }
  DbusmenuMenuitem* root() const { return root_; }
  const std::vector<std::shared_ptr<MenuEntry>>& entries() const { return entries_; }

 private:
  DbusmenuMenuitem* root_;  // owned reference
  std::vector<std::shared_ptr<MenuEntry>> entries_;
};

// The exported item. Its state is touched on the main thread only (set_tooltip
// carries the text there), where GDBus also asks for its properties.
class Item final : public TrayIcon, public std::enable_shared_from_this<Item> {
 public:
  // g_variant_ref_sink takes ownership of the floating array built by pixmap_array.
  Item(std::string id, std::string text, GVariant* pixmaps, std::shared_ptr<MenuRoot> menu,
       TrayFacility::MenuHandler handler, std::shared_ptr<ActivationTokenSlot> token)
      : id_(std::move(id)),
        text_(std::move(text)),
        pixmaps_(g_variant_ref_sink(pixmaps)),
        menu_(std::move(menu)),
        handler_(std::move(handler)),
        token_(std::move(token)) {}

  // Each step is guarded, since start() may have stopped part way or never run when there is no
  // session bus.
  ~Item() override {
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
    // Disconnecting frees each Activation through its destroy notify, so none outlives the item it
    // points to.
    for (const auto& [item, signal] : activations_) g_signal_handler_disconnect(item, signal);
    if (server_ != nullptr) g_object_unref(server_);
    if (bus_ != nullptr) g_object_unref(bus_);
    g_variant_unref(pixmaps_);
  }

  // Exports the item and the menu on `bus` and follows the watcher. Main thread.
  Status start(GDBusConnection* bus) {
    // Referenced before anything can fail, so the destructor releases it in every case.
    bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
    if (node != nullptr) {
      // Static so the table outlives the registration; there is no set_property handler, because
      // every property is read-only.
      static const GDBusInterfaceVTable vtable = {&Item::on_call, &Item::on_get, nullptr, {}};
      // `this` is the user data for on_call and on_get; the destructor unregisters before the
      // object goes.
      registration_ = g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &vtable, this,
                                                        nullptr, &error);
      g_dbus_node_info_unref(node);
    }
    // Covers both a kItemXml parse failure and a failed registration, for example when the path is
    // already taken; error holds whichever message was set.
    if (registration_ == 0) {
      Status failed = Status::error(std::string("icona del vassoio non esportata: ") +
                                    (error != nullptr ? error->message : "?"));
      g_clear_error(&error);
      return failed;
    }
    // The server exports the root and its rows at kMenuPath, the path the Menu property names.
    server_ = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(server_, menu_->root());
    for (const auto& entry : menu_->entries()) {
      if (entry->separator()) continue;
      // Each connection carries its own Activation with this item and the row id, freed by the
      // destroy notify when the handler is disconnected.
      activations_.emplace_back(
          entry->item(),
          g_signal_connect_data(
              entry->item(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&Item::on_activated),
              new Activation{this, entry->id()},
              [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags{}));
    }
    // A watcher that is there now, or comes (back) later, is told of the item.
    watch_ = g_bus_watch_name_on_connection(bus_, kStatusNotifierWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            &Item::on_watcher, nullptr, this, nullptr);
    return ok_status();
  }

  Status set_tooltip(const std::string& text) override {
    // Any thread may call this; the weak pointer makes a task that runs after the item is gone do
    // nothing.
    on_main_thread([weak = weak_from_this(), text] {
      if (auto self = weak.lock()) self->change_text(text);
    });
    return ok_status();
  }

 private:
  // Hosts read the text again on these signals; once a minute at most, and
  // only when it changed.
  void change_text(const std::string& text) {
    // Unchanged text sends no signals, so repeating the same text does not make hosts read again.
    if (text == text_) return;
    text_ = text;
    for (const char* signal : std::array{"NewTitle", "NewToolTip"}) {
      // A null destination broadcasts; the signals carry no arguments, and hosts fetch Title and
      // ToolTip again.
      g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
    }
  }

  // Returns a new floating value, or for IconPixmap a new reference to the kept array, for GDBus
  // to send.
  GVariant* property(const char* name) const {
    const std::string_view n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(id_.c_str());
    if (n == "Title") return g_variant_new_string(text_.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconPixmap") return g_variant_ref(pixmaps_);
    // ToolTip is (icon name, pixmaps, title, description): no icon name, the same pictures, the
    // text as title, and an empty description.
    if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps_, text_.c_str(), "");
    if (n == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    // OverlayIconPixmap and AttentionIconPixmap: empty arrays of the right type.
    if (n.ends_with("Pixmap")) return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    return g_variant_new_string("");  // the other icon and movie names: none
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                          GError**, gpointer self) {
    // Never sets an error: every listed property has an answer.
    return static_cast<Item*>(self)->property(name);
  }
  // Clicks open the menu in the host: the item has no action of its own for
  // them, and says so, since some hosts open the menu only on that error.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    const std::string_view m = method;
    if (m == "Activate" || m == "SecondaryActivate") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                 "il clic apre il menu");
      return;
    }
    if (m == "ProvideXdgActivationToken") {
      const gchar* token = nullptr;
      // &s borrows the string from params; keep() copies it into a std::string before the call
      // returns. An empty token still replaces the earlier one.
      g_variant_get(params, "(&s)", &token);
      static_cast<Item*>(self)->token_->keep(token);
    }
    // ContextMenu, Scroll and the token method all get an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  // A chosen row, on the main thread; disconnected when the item goes.
  struct Activation {
    // A plain pointer: the destructor disconnects the handler before the item goes.
    Item* item;
    std::string id;
  };
  static void on_activated(DbusmenuMenuitem*, guint, gpointer data) {
    const auto* a = static_cast<Activation*>(data);
    // The handler runs before the drop, so it can still call take_activation_token; without a
    // handler the choice is ignored but the token is still dropped.
    if (a->item->handler_) a->item->handler_(a->id);
    a->item->token_->drop();  // it came for this choice, whether used or not
  }
  static void on_watcher(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer) {
    // No cancellable and no user data, so the reply callback uses nothing of the item and may run
    // after it is gone.
    g_dbus_connection_call(
        bus, owner, kStatusNotifierWatcherPath, kStatusNotifierWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", kItemPath), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply != nullptr) g_variant_unref(reply);
          if (error != nullptr) {
            // A failed registration is only logged; the item stays exported, and a watcher that
            // appears later gets another call.
            std::fprintf(stderr, "pemo: icona del vassoio non registrata: %s\n", error->message);
            g_error_free(error);
          }
        },
        nullptr);
  }

  std::string id_;
  std::string text_;
  GVariant* pixmaps_;  // a(iiay), owned
  std::shared_ptr<MenuRoot> menu_;
  TrayFacility::MenuHandler handler_;
  std::shared_ptr<ActivationTokenSlot> token_;
  GDBusConnection* bus_ = nullptr;
  unsigned registration_ = 0;
  unsigned watch_ = 0;
  DbusmenuServer* server_ = nullptr;
  std::vector<std::pair<DbusmenuMenuitem*, gulong>> activations_;
};

// The pictures as a(iiay), smallest first; fails on the first bad one.
Result<GVariant*> pixmap_array(const std::vector<RgbaIcon>& images) {
  using R = Result<GVariant*>;
  // An icon with no pictures is refused.
  if (images.empty()) return R::error("icona senza immagini");
  std::vector<const RgbaIcon*> sorted;
  for (const auto& image : images) sorted.push_back(&image);
  // Only width is compared, and stable_sort keeps equal widths in the order given: widths 32, 16,
  // 32 become 16, the first 32, then the second.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const RgbaIcon* a, const RgbaIcon* b) { return a->width < b->width; });
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const RgbaIcon* image : sorted) {
    // Checks each image's byte count against its size and reorders the channels.
    auto pixels = argb32_pixels(*image);
    if (!pixels) {
      // Clearing releases the entries already added.
      g_variant_builder_clear(&builder);
      return R::error(pixels.error());
    }
    // The bytes are copied into the variant, since pixels is freed at the end of each iteration.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixels.value().data(),
                                                pixels.value().size(), sizeof(std::uint8_t));
    // @ay adds the floating byte array, which the builder takes over.
    g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(image->width),
                          static_cast<gint32>(image->height), bytes);
  }
  // The result is floating; Item's constructor sinks it.
  return g_variant_builder_end(&builder);
}

}  // namespace

void ActivationTokenSlot::keep(std::string token) {
  token_ = std::move(token);
  // The time lets take() tell a stale token.
  kept_at_ms_ = clock_.monotonic_ms();
}

std::string ActivationTokenSlot::take() {
  // The token is cleared whatever its age, so it is handed out at most once.
  std::string token = std::exchange(token_, {});
  // Kept at 1000 ms and taken at 61001 ms, the age is 60001, above kLifetimeMs, so "" is returned;
  // at 61000 ms exactly it is still handed out.
  if (clock_.monotonic_ms() - kept_at_ms_ > kLifetimeMs) return {};
  return token;
}

Result<std::vector<std::uint8_t>> argb32_pixels(const RgbaIcon& icon) {
  using R = Result<std::vector<std::uint8_t>>;
  // Zero when either side is zero, which the check below refuses.
  const std::size_t pixels = static_cast<std::size_t>(icon.width) * icon.height;
  // A 2x2 image needs 16 bytes; 15 or 17 fail with the sizes in the message.
  if (pixels == 0 || icon.rgba.size() != pixels * 4) {
    return R::error("immagine dell'icona non valida: " + std::to_string(icon.rgba.size()) + " byte per " +
                    std::to_string(icon.width) + "x" + std::to_string(icon.height) + " pixel");
  }
  std::vector<std::uint8_t> out(icon.rgba.size());
  // Alpha moves to the front of each pixel: bytes 10 20 30 FF become FF 10 20 30.
  for (std::size_t i = 0; i < out.size(); i += 4) {
    out[i] = icon.rgba[i + 3];
    out[i + 1] = icon.rgba[i];
    out[i + 2] = icon.rgba[i + 1];
    out[i + 3] = icon.rgba[i + 2];
  }
  return out;
}

std::string dbusmenu_label(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out += c;
    // "a_b" becomes "a__b", which dbusmenu shows as "a_b".
    if (c == '_') out += '_';
  }
  return out;
}

// clock_ binds to system_clock_ when none is given; both are declared before activation_token_, so
// the slot receives a bound clock. A null session bus leaves hosts_ never present.
StatusNotifierTray::StatusNotifierTray(Clock* clock)
    : clock_(clock != nullptr ? *clock : system_clock_),
      activation_token_(std::make_shared<ActivationTokenSlot>(clock_)),
      hosts_(std::make_unique<StatusNotifierHosts>(session_bus())) {}

StatusNotifierTray::~StatusNotifierTray() = default;

Result<std::shared_ptr<TrayMenuItem>> StatusNotifierTray::create_item(const std::string& id,
                                                                      const std::string& text, bool enabled) {
  // The new reference is owned by the MenuEntry; the label is escaped so underscores show.
  DbusmenuMenuitem* item = dbusmenu_menuitem_new();
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(text).c_str());
  dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
  return std::shared_ptr<TrayMenuItem>(std::make_shared<MenuEntry>(id, item, false));
}

Result<std::shared_ptr<TrayMenuItem>> StatusNotifierTray::create_separator() {
  DbusmenuMenuitem* item = dbusmenu_menuitem_new();
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
  // Separators get an empty id and are skipped when start() connects activations.
  return std::shared_ptr<TrayMenuItem>(std::make_shared<MenuEntry>("", item, true));
}

Result<std::shared_ptr<TrayMenu>> StatusNotifierTray::create_menu(
    const std::vector<std::shared_ptr<TrayMenuItem>>& items) {
  using R = Result<std::shared_ptr<TrayMenu>>;
  std::vector<std::shared_ptr<MenuEntry>> entries;
  for (const auto& item : items) {
    // Rows made by another facility fail the cast.
    auto entry = std::dynamic_pointer_cast<MenuEntry>(item);
    if (entry == nullptr) return R::error("voce di menu sconosciuta");
    // A row has one place: in one menu, once.
    if (dbusmenu_menuitem_get_parent(entry->item()) != nullptr) return R::error("voce già in un menu");
    for (const auto& taken : entries) {
      if (taken == entry) return R::error("voce già in un menu");
    }
    entries.push_back(std::move(entry));
  }
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  // Rows appear in the order given.
  for (const auto& entry : entries) dbusmenu_menuitem_child_append(root, entry->item());
  return std::shared_ptr<TrayMenu>(std::make_shared<MenuRoot>(root, std::move(entries)));
}

Result<std::shared_ptr<TrayIcon>> StatusNotifierTray::build_icon(const std::string& id,
                                                                 const std::vector<RgbaIcon>& images,
                                                                 std::shared_ptr<TrayMenu> menu,
                                                                 const std::string& tooltip,
                                                                 MenuHandler on_menu) {
  using R = Result<std::shared_ptr<TrayIcon>>;
  // Menus made by another facility are refused.
  auto root = std::dynamic_pointer_cast<MenuRoot>(menu);
  if (root == nullptr) return R::error("menu sconosciuto");
  auto pixmaps = pixmap_array(images);
  if (!pixmaps) return R::error(pixmaps.error());
  // From here the Item owns the sunk pixmap array, and it is released with the icon on any later
  // failure.
  auto icon = std::make_shared<Item>(id, tooltip, pixmaps.value(), std::move(root), std::move(on_menu),
                                     activation_token_);
  // Without a session bus there is no host either: the icon exists and shows nowhere.
  if (GDBusConnection* bus = session_bus(); bus != nullptr) {
    // On failure the icon is dropped, and its destructor undoes whatever start() had registered.
    if (auto started = icon->start(bus); !started) return R::error(started.error());
  }
  {
    std::lock_guard lock(mu_);
    // An icon already stored under the same id is replaced in the map.
    icons_[id] = icon;
  }
  return std::shared_ptr<TrayIcon>(icon);
}

std::shared_ptr<TrayIcon> StatusNotifierTray::icon_by_id(const std::string& id) {
  std::lock_guard lock(mu_);
  const auto it = icons_.find(id);
  // Null for an id that was never built.
  return it == icons_.end() ? nullptr : it->second;
}

}  // namespace pemo
