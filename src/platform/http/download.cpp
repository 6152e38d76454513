/*
 * Builds the Italian failure texts that every Downloader reports, so the real downloader and the
 * test double fail with identical strings. Each text carries the status or limit it was given, as
 * a plain decimal.
 */
#include "platform/http/download.hpp"

#include <system_error>

namespace pemo {

std::string download_status_error(long status) { return "il server ha risposto " + std::to_string(status); }

std::string download_too_large_error(std::size_t max_bytes) {
  return "file più grande del limite di " + std::to_string(max_bytes) + " byte";
}

std::string download_timeout_error(std::chrono::milliseconds overall) {
  return "non completato entro " + std::to_string(overall.count()) + " ms";
}

// For example, a floor of 1024 and a 60 s window give "troppo lento: meno di 1024 byte al secondo
// per 60 s".
std::string download_too_slow_error(std::size_t floor_bytes_per_s, std::chrono::seconds window) {
  return "troppo lento: meno di " + std::to_string(floor_bytes_per_s) + " byte al secondo per " +
         std::to_string(window.count()) + " s";
}

// The standard library supplies the text for errno_value.
std::string download_write_error(int errno_value) {
  return "scrittura del file non riuscita: " +
         std::error_code(errno_value, std::generic_category()).message();
}

}  // namespace pemo
