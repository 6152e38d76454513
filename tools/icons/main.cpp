// Writes the manifest's PNG bundle icons, our own art at each size, as a
// hicolor icon theme tree: OUT/hicolor/NxN/apps/IDENTIFIER.png.
//   pemo-icons OUT
#include <filesystem>
#include <iostream>
#include <string>

#include "manifest/manifest.hpp"
#include "platform/desktop/png_file.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "uso: pemo-icons CARTELLA\n";
    return 2;
  }
  static const pemo::PageFiles no_page;
  const auto manifest = pemo::build_app_context(no_page);
  if (!manifest) {
    std::cerr << "pemo-icons: " << manifest.error() << "\n";
    return 1;
  }
  int written = 0;
  for (const auto& name : manifest->bundle_icons) {
    const auto size = pemo::bundle_icon_size(name);
    if (!size) continue;  // .icns and .ico belong to other systems
    const std::string side = std::to_string(*size);
    const auto folder = std::filesystem::path(argv[1]) / "hicolor" / (side + "x" + side) / "apps";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      std::cerr << "pemo-icons: " << folder.string() << ": " << ec.message() << "\n";
      return 1;
    }
    const auto file = folder / (manifest->identifier + ".png");
    if (auto saved = pemo::save_png(pemo::render_icon(*size), file); !saved) {
      std::cerr << "pemo-icons: " << file.string() << ": " << saved.error() << "\n";
      return 1;
    }
    ++written;
  }
  if (written == 0) {
    std::cerr << "pemo-icons: il manifesto non nomina icone PNG\n";
    return 1;
  }
  return 0;
}
