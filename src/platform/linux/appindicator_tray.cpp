#include "platform/linux/appindicator_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <functional>
#include <system_error>

#include "platform/linux/png_file.hpp"

namespace pemo {
namespace {

// Runs `fn` on the main thread: at once when called there, else soon.
void on_main_thread(std::function<void()> fn) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class GtkItem final : public TrayMenuItem {
 public:
  GtkItem(std::string id, GtkWidget* widget)
      : id_(std::move(id)), widget_(GTK_WIDGET(g_object_ref_sink(widget))) {}
  ~GtkItem() override { g_object_unref(widget_); }
  Status set_text(const std::string& text) override {
    if (!GTK_IS_MENU_ITEM(widget_) || GTK_IS_SEPARATOR_MENU_ITEM(widget_)) {
      return Status::error("voce di menu senza testo");
    }
    // Local commands set the status rows from their own thread.
    auto* widget = GTK_WIDGET(g_object_ref(widget_));
    on_main_thread([widget, text] {
      gtk_menu_item_set_label(GTK_MENU_ITEM(widget), text.c_str());
      g_object_unref(widget);
    });
    return ok_status();
  }
  const std::string& id() const { return id_; }
  GtkWidget* widget() const { return widget_; }

 private:
  std::string id_;
  GtkWidget* widget_;
};

class GtkTrayMenu final : public TrayMenu {
 public:
  GtkTrayMenu(GtkWidget* menu, std::vector<std::shared_ptr<TrayMenuItem>> items)
      : menu_(GTK_WIDGET(g_object_ref_sink(menu))), items_(std::move(items)) {}
  ~GtkTrayMenu() override { g_object_unref(menu_); }
  GtkWidget* widget() const { return menu_; }
  const std::vector<std::shared_ptr<TrayMenuItem>>& items() const { return items_; }

 private:
  GtkWidget* menu_;
  std::vector<std::shared_ptr<TrayMenuItem>> items_;
};

class IndicatorIcon final : public TrayIcon {
 public:
  IndicatorIcon(AppIndicator* indicator, std::shared_ptr<TrayMenu> menu, TrayFacility::MenuHandler handler)
      : indicator_(indicator), menu_(std::move(menu)), handler_(std::move(handler)) {}
  Status set_tooltip(const std::string& text) override {
    on_main_thread([indicator = indicator_, text] { app_indicator_set_title(indicator, text.c_str()); });
    return ok_status();
  }
  const TrayFacility::MenuHandler& handler() const { return handler_; }

 private:
  AppIndicator* indicator_;  // lives as long as the process
  std::shared_ptr<TrayMenu> menu_;
  TrayFacility::MenuHandler handler_;
};

struct Activation {
  IndicatorIcon* icon;
  std::string id;
};

// The shared session bus connection, opened on first use and kept for the
// life of the process; null without a session bus.
GDBusConnection* session_bus() {
  static GDBusConnection* const bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

}  // namespace

AppIndicatorTray::AppIndicatorTray(std::filesystem::path icon_dir)
    : icon_dir_(std::move(icon_dir)), hosts_(std::make_unique<StatusNotifierHosts>(session_bus())) {}

Result<std::shared_ptr<TrayMenuItem>> AppIndicatorTray::create_item(const std::string& id,
                                                                    const std::string& text, bool enabled) {
  GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
  gtk_widget_set_sensitive(item, enabled);
  return std::shared_ptr<TrayMenuItem>(std::make_shared<GtkItem>(id, item));
}

Result<std::shared_ptr<TrayMenuItem>> AppIndicatorTray::create_separator() {
  return std::shared_ptr<TrayMenuItem>(std::make_shared<GtkItem>("", gtk_separator_menu_item_new()));
}

Result<std::shared_ptr<TrayMenu>> AppIndicatorTray::create_menu(
    const std::vector<std::shared_ptr<TrayMenuItem>>& items) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    auto* gtk_item = dynamic_cast<GtkItem*>(item.get());
    if (gtk_item == nullptr) return Result<std::shared_ptr<TrayMenu>>::error("voce di menu sconosciuta");
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_item->widget());
    gtk_widget_show(gtk_item->widget());
  }
  return std::shared_ptr<TrayMenu>(std::make_shared<GtkTrayMenu>(menu, items));
}

Result<std::shared_ptr<TrayIcon>> AppIndicatorTray::build_icon(const std::string& id, const RgbaIcon& image,
                                                               std::shared_ptr<TrayMenu> menu,
                                                               const std::string& tooltip,
                                                               MenuHandler on_menu) {
  using R = Result<std::shared_ptr<TrayIcon>>;
  auto* gtk_menu = dynamic_cast<GtkTrayMenu*>(menu.get());
  if (gtk_menu == nullptr) return R::error("menu sconosciuto");
  std::error_code ec;
  std::filesystem::create_directories(icon_dir_, ec);
  if (ec) return R::error("cartella icona: " + ec.message());
  const auto file = icon_dir_ / (id + ".png");
  if (auto saved = save_png(image, file); !saved) return R::error(saved.error());

  // Connect to the session bus before the indicator exists: appindicator
  // fetches the bus asynchronously and, when the tray watcher's name shows
  // up first, builds its proxy on a connection it does not have yet and never
  // registers. With the shared connection already open its fetch completes
  // at once.
  (void)session_bus();

  // The icon goes by its absolute file name: setting an icon theme path
  // instead makes this appindicator release read past the end of GTK's
  // search-path array when it draws its fallback icon.
  AppIndicator* indicator =
      app_indicator_new(id.c_str(), file.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator, tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(gtk_menu->widget()));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  auto icon = std::make_shared<IndicatorIcon>(indicator, menu, std::move(on_menu));
  for (const auto& item : gtk_menu->items()) {
    auto* gtk_item = static_cast<GtkItem*>(item.get());
    if (gtk_item->id().empty()) continue;
    g_signal_connect_data(
        gtk_item->widget(), "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* a = static_cast<Activation*>(data);
          if (a->icon->handler()) a->icon->handler()(a->id);
        }),
        new Activation{icon.get(), gtk_item->id()},
        [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags{});
  }
  {
    std::lock_guard lock(mu_);
    icons_[id] = icon;
  }
  return std::shared_ptr<TrayIcon>(icon);
}

std::shared_ptr<TrayIcon> AppIndicatorTray::icon_by_id(const std::string& id) {
  std::lock_guard lock(mu_);
  const auto it = icons_.find(id);
  return it == icons_.end() ? nullptr : it->second;
}

}  // namespace pemo
