// The reader of "config.json": whatever it accepts is written back and read
// again as the same record, through the text forms and through the file.
#include "shell/config.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_check.hpp"
#include "platform/testing/fake_environment.hpp"

namespace {

using pemo::fuzz::check;

// The configuration folder of the whole run.
pemo::testing::FakeEnvironment& environment() {
  static auto* env = [] {
    auto* e = new pemo::testing::FakeEnvironment;
    e->set("HOME", pemo::fuzz::run_folder());
    e->set("XDG_CONFIG_HOME", pemo::fuzz::run_folder());
    return e;
  }();
  return *env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto parsed = pemo::parse_app_config(bytes);
  if (!parsed) {
    check(!parsed.error().empty(), "a rejected file gets an error text");
    return 0;
  }
  const pemo::AppConfig& config = *parsed;

  const std::string file_text = pemo::config_file_text(config);
  const auto from_file_text = pemo::parse_app_config(file_text);
  check(from_file_text.ok() && *from_file_text == config, "the file form reads back the same", file_text);

  const std::string page_text = pemo::app_config_to_json(config);
  const auto from_page_text = pemo::parse_app_config(page_text);
  check(from_page_text.ok() && *from_page_text == config, "the page form reads back the same", page_text);

  // The page's save_config argument follows the same rules once parsed.
  const auto value = nlohmann::json::parse(bytes, nullptr, false);
  check(!value.is_discarded(), "an accepted file is JSON");
  const auto from_value = pemo::app_config_from_value(value);
  check(from_value.ok() && *from_value == config, "the parsed value reads as the same record");

  auto& env = environment();
  check(pemo::write_config(env, config).ok(), "the configuration is written");
  check(pemo::load_config(env) == pemo::apply_config_defaults(config),
        "a written config reads back the same");
  return 0;
}
