/*
 * Turns the argument list into CliOptions in one pass, accepting "--name value" and
 * "--name=value", checking numbers as they come and stopping at the first bad argument with a
 * message that quotes it. A later repeat of an option overwrites the earlier value.
 */
#include "standin/options.hpp"

#include <charconv>

namespace pemo::standin {

const char* const kUsage =
    "uso: pemo-standin --port PORTA [--admin-key CHIAVE] [--data FILE] [--jwt-secret SEGRETO]\n"
    "                  [--token-ttl SECONDI] [--demo-password PASSWORD]\n"
    "  --port          porta su 127.0.0.1 (0: una porta libera qualsiasi)\n"
    "  --admin-key     attiva i controlli /admin/ con questa chiave (header X-Admin-Key)\n"
    "  --data          file JSON dove conservare i dati tra un avvio e l'altro\n"
    "  --jwt-secret    chiave HS256 dei token (predefinita: casuale a ogni avvio)\n"
    "  --token-ttl     durata dei token di accesso in secondi (predefinita: 3600)\n"
    "  --demo-password password dell'account di prova demo@pemo.local (predefinita: pemo-demo)\n";

namespace {

// Accepts only a base-10 integer that fills the whole text: "80" and "-5" pass, while "", "80x"
// and "+80" do not.
std::optional<std::int64_t> whole_number(const std::string& text) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

Result<CliOptions> parse_cli(const std::vector<std::string>& args) {
  using R = Result<CliOptions>;
  CliOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    if (name == "--help" || name == "-h") {
      o.help = true;
      continue;
    }
    // Only a "--" argument is split, at its first '=', so "--data=a=b" gives the value "a=b".
    if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const bool known = name == "--port" || name == "--admin-key" || name == "--data" ||
                       name == "--jwt-secret" || name == "--token-ttl" || name == "--demo-password";
    if (!known) return R::error("argomento sconosciuto: " + args[i]);
    if (!value) {
      if (i + 1 >= args.size()) return R::error(name + " vuole un valore");
      // The next argument is taken whatever it looks like, so "--data --port" sets the data file
      // to "--port".
      value = args[++i];
    }
    if (name == "--port") {
      const auto port = whole_number(*value);
      if (!port || *port < 0 || *port > 65535)
        return R::error("--port vuole un numero da 0 a 65535: " + *value);
      o.port = static_cast<int>(*port);
    } else if (name == "--token-ttl") {
      const auto ttl = whole_number(*value);
      if (!ttl || *ttl < 1)
        return R::error("--token-ttl vuole un numero di secondi maggiore di 0: " + *value);
      o.token_ttl_s = *ttl;
    } else if (value->empty()) {
      return R::error(name + " non può essere vuoto");
    } else if (name == "--admin-key") {
      o.admin_key = *value;
    } else if (name == "--data") {
      o.data_file = *value;
    } else if (name == "--jwt-secret") {
      o.jwt_secret = *value;
    } else {
      o.demo_password = *value;
    }
  }
  // --help excuses a missing --port, but the other arguments are still parsed and can still fail.
  if (!o.help && o.port < 0) return R::error("--port è obbligatorio");
  return o;
}

}  // namespace pemo::standin
