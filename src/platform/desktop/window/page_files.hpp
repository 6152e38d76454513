#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace pemo {

// One file of the page, stored in the program (static storage, never freed).
struct PageFile {
  const unsigned char* data;
  std::size_t size;
  std::string_view bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

// Absolute path ("/index.html", "/assets/index-3f2a.js") to bytes.
using PageFiles = std::map<std::string, PageFile, std::less<>>;

// The page built by Vite at build time; read-only, safe from any thread.
const PageFiles& embedded_page_files();

}  // namespace pemo
