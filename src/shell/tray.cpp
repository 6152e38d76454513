/*
 * Builds the tray icon with its menu and acts on menu choices. tray_icon_pictures renders the same
 * art at each listed side. build_tray creates five items and a separator, puts them into a menu in
 * display order, gives the two disabled status items to TrayStatus under their own locks so they
 * can be relabelled later, and then builds the icon. handle_tray_menu takes the click's activation
 * token first and then acts on the item id.
 */
#include "shell/tray.hpp"

#include <cstdio>

#include "manifest/manifest.hpp"

namespace pemo {

std::vector<RgbaIcon> tray_icon_pictures() {
  std::vector<RgbaIcon> pictures;
  // One picture per side, in the order of kTrayIconSides.
  for (const std::uint32_t side : kTrayIconSides) pictures.push_back(render_icon(side));
  return pictures;
}

Status build_tray(TrayFacility& tray, const std::vector<RgbaIcon>& pictures, TrayStatus& status,
                  TrayFacility::MenuHandler handler) {
  struct Entry {
    const char* id;
    const char* text;
    bool enabled;
  };
  // Created in this order; shown as band, updated, separator, show, selfhelp, quit.
  const Entry entries[] = {{"show", "Mostra Pemo", true},
                           {"selfhelp", "Mi serve una mano ora", true},
                           {"quit", "Esci", true},
                           {"band", "Stato: \u2014", false},
                           {"updated", "Aggiornato: \u2014", false}};
  // Indexes follow `entries`: 3 is band and 4 is updated, and the create_menu call and the status
  // hand-over below rely on them; adding an entry means changing the count 5 and those indexes.
  std::shared_ptr<TrayMenuItem> made[5];
  for (int i = 0; i < 5; ++i) {
    auto item = tray.create_item(entries[i].id, entries[i].text, entries[i].enabled);
    // The first failure returns before any menu exists, so `status` is left untouched.
    if (!item) return Status::error(item.error());
    made[i] = std::move(item.value());
  }
  auto separator = tray.create_separator();
  if (!separator) return Status::error(separator.error());
  auto menu = tray.create_menu({made[3], made[4], separator.value(), made[0], made[1], made[2]});
  if (!menu) return Status::error(menu.error());
  {
    // The status items are handed over before build_icon runs, so they stay in `status` even when
    // building the icon fails.
    std::lock_guard lock(status.band_mu);
    status.band_item = made[3];
  }
  {
    std::lock_guard lock(status.updated_mu);
    status.updated_item = made[4];
  }
  auto built = tray.build_icon(kTrayId, pictures, menu.value(), kTooltipInactive, std::move(handler));
  if (!built) return Status::error(built.error());
  return ok_status();
}

void handle_tray_menu(const std::string& id, DesktopShell& desktop, TrayFacility& tray) {
  // Taken whatever the item: a token belongs to this click only.
  const std::string token = tray.take_activation_token();
  if (id == "show" || id == "selfhelp") {
    if (desktop.has_main_window()) (void)desktop.present_main_window(token);
  }
  // "selfhelp" both brings the window forward above and emits the event.
  if (id == "selfhelp") {
    if (auto st = desktop.emit("self-help", nullptr); !st) {
      std::fprintf(stderr, "pemo: emit evento self-help fallito: %s\n", st.error().c_str());
    }
  } else if (id == "quit") {
    desktop.exit(0);
  }
}

}  // namespace pemo
