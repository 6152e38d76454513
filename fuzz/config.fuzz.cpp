// The reader of "config.json": whatever it accepts is written back and read
// again as the same record, through the text forms and through the file. The
// same input as an old-style file holding session tokens ("$A", "$R"): they
// move to the credential store, and no diagnostic repeats any part of them.
#include "state/config.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "fuzz_check.hpp"
#include "platform/credentials/doubles/memory_credential_store.hpp"
#include "platform/system/doubles/fake_environment.hpp"
#include "platform/system/files.hpp"
#include "state/session.hpp"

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

// With `store_fails`, the store refuses the tokens and the file must stay as
// it is; else a migrated file holds what the reader made of it, nothing more.
void check_migration(std::string_view bytes, bool store_fails) {
  auto& env = environment();
  const auto path = pemo::config_path(env);
  check(path.ok(), "configuration path");
  const std::string legacy = pemo::fuzz::with_tokens(bytes);
  check(pemo::replace_file(*path, legacy).ok(), "the old file is written");

  pemo::testing::MemoryCredentialStore store;
  if (store_fails) store.fail_writes("archivio negato");
  std::ostringstream diagnostics;
  pemo::migrate_legacy_tokens(env, store, diagnostics);
  pemo::fuzz::check_no_token(diagnostics.str(), "migration diagnostics");

  const auto after = pemo::read_file(*path);
  check(after.ok(), "the file is still there");
  if (store.get("pemo", "session")) {
    const auto read = pemo::parse_app_config(legacy);
    const auto expected =
        pemo::config_file_text(pemo::apply_config_defaults(read ? *read : pemo::AppConfig{}));
    check(*after == expected, "a migrated file holds only the configuration", *after);
  } else {
    check(*after == legacy, "a file whose tokens did not move stays as it is");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_migration(bytes, size > 0 && data[0] == ' ');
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
