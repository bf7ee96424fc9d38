#include "account_api.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "account_rules.h"
#include "core/password_rules.h"
#include "postgres_account_store.h"
#include "sqlite_account_store.h"

namespace skarvo::server::accounts {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxNameChars = 200;
constexpr std::size_t kMaxAliasChars = 100;
constexpr std::size_t kMaxPlatformChars = 40;
// Room for a 256-byte password encrypted and written out as text, with headroom.
constexpr std::size_t kMaxPasswordBoxChars = 1024;
constexpr std::size_t kMaxVaultFieldChars = 512;

std::string dump(const json& value) {
  // With the default handler, text that is not valid UTF-8 would make dump throw; here the bad
  // bytes become replacement characters and an answer still goes out.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

ApiResponse answer(int status, const json& body) {
  return {status, dump(body)};
}
ApiResponse error(int status, std::string_view message) {
  return {status, dump(json{{"error", std::string(message)}})};
}

const ApiResponse& unauthorized_missing() {
  static const ApiResponse r = error(401, "Du må logge inn først");
  return r;
}

// Thrown inside a handler to answer with a client error.
struct Refusal {
  int status;
  std::string message;
};

json parse_object(std::string_view body) {
  // Parsing with exceptions off yields a discarded value for malformed text, so broken JSON and
  // valid JSON of another kind, such as "[]", end in the same 400.
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object())
    throw Refusal{400, "Ugyldig forespørsel: forventet et JSON-objekt"};
  return value;
}

// Absent or null gives the empty text; any other non-text value is refused.
std::string text_field(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) throw Refusal{400, std::string("Feltet «") + name + "» må være tekst"};
  return it->get<std::string>();
}

std::string lower_ascii(std::string text) {
  // Only A to Z change; bytes of multi-byte UTF-8 characters pass through untouched, independent
  // of the locale.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

json user_json(const Account& a) {
  return json{{"id", a.id}, {"name", a.name}, {"email", a.email}};
}

// Encrypted text from the user's devices: opened only there, so here only its size and alphabet
// are checked (Base64 pieces joined by ':'), to keep stored and echoed values plain.
bool opaque_text(std::string_view text, std::size_t max_chars) {
  if (text.empty() || text.size() > max_chars) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=' || c == ':' || c == '-' || c == '_';
  });
}

constexpr std::string_view kBadVault = "Ugyldig nøkkel for lagrede passord";

// Absent or null: no vault; anything else must be a well-formed one.
Vault vault_field(const json& object) {
  auto it = object.find("vault");
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_object()) throw Refusal{400, std::string(kBadVault)};
  Vault vault{text_field(*it, "salt"), text_field(*it, "key")};
  if (!opaque_text(vault.salt, kMaxVaultFieldChars) || !opaque_text(vault.key, kMaxVaultFieldChars))
    throw Refusal{400, std::string(kBadVault)};
  return vault;
}

json vault_json(const Vault& vault) {
  if (vault.empty()) return nullptr;
  return json{{"salt", vault.salt}, {"key", vault.key}};
}

std::string_view strip_query(std::string_view target) {
  auto end = target.find_first_of("?#");
  if (end != std::string_view::npos) target = target.substr(0, end);
  // "/api/devices/?x=1" becomes "/api/devices" and so reaches the list route, not the one for a
  // single device. A lone "/" is kept.
  if (target.size() > 1 && target.back() == '/') target.remove_suffix(1);
  return target;
}

constexpr std::size_t kMaxSessionLabelBytes = 200;

std::string utf8_cut(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

std::string hex(const std::vector<unsigned char>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::optional<std::vector<unsigned char>> from_hex(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0 || text.size() > 128) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

std::optional<std::string_view> bearer_token(std::string_view header) {
  while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
  constexpr std::string_view scheme = "bearer ";
  // The header must be longer than the scheme with its space: "Bearer " alone holds no token,
  // while "bearer abc" gives "abc". The scheme matches in either case; the token keeps its own.
  if (header.size() <= scheme.size()) return std::nullopt;
  if (lower_ascii(std::string(header.substr(0, scheme.size()))) != scheme) return std::nullopt;
  auto token = header.substr(scheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  if (token.empty()) return std::nullopt;
  return token;
}

}  // namespace

// Both pace limits count over one hour, registrations per client address and device additions per
// account; sign-in guesses follow their own options.
AccountApi::AccountApi(std::shared_ptr<AccountStore> store, SecretBox box, OnlineLookup online,
                       AccountApiOptions options, NowFunction now)
    : store_(std::move(store)),
      box_(std::move(box)),
      online_(std::move(online)),
      options_(options),
      now_(std::move(now)),
      guesses_(options.guesses),
      registrations_(options.registrations_per_address_per_hour, std::chrono::hours(1)),
      device_adds_(options.device_adds_per_account_per_hour, std::chrono::hours(1)) {}

std::int64_t AccountApi::now_seconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
}

// Verifying against this when the e-mail is unknown keeps both answers equally slow, so the
// timing does not reveal which addresses have accounts.
const std::string& AccountApi::dummy_hash() {
  // The hash uses the same cost as real accounts, since a cheaper one would answer faster. It is
  // made on first use, and call_once lets concurrent sign-ins share it.
  std::call_once(dummy_once_, [this] { dummy_hash_ = hash_password(new_token(), options_.hash_cost); });
  return dummy_hash_;
}

ApiResponse AccountApi::handle(std::string_view method, std::string_view target,
                               std::string_view authorization, std::string_view body,
                               std::string_view client_address, std::string_view user_agent) {
  auto path = strip_query(target);
  try {
    if (body.size() > options_.max_body_bytes) return error(413, "Forespørselen er for stor");
    return route(method, path, body, Caller{authorization, client_address, user_agent});
  } catch (const Refusal& r) {
    return error(r.status, r.message);
  } catch (const StoreUnavailable& e) {
    spdlog::error("accounts API {} {}: {}", method, path, e.what());
    return error(503, "Kontotjenesten er midlertidig utilgjengelig. Prøv igjen om litt.");
  } catch (const std::exception& e) {
    // The request body may hold passwords: log only the route and the cause.
    spdlog::error("accounts API {} {} failed: {}", method, path, e.what());
    return error(500, "Intern serverfeil");
  }
}

ApiResponse AccountApi::route(std::string_view method, std::string_view path, std::string_view body,
                              const Caller& caller) {
  const std::string_view authorization = caller.authorization;
  auto only = [&](std::string_view allowed, auto&& run) -> ApiResponse {
    if (method == "OPTIONS") return {204, ""};
    if (method != allowed) return error(405, "Metoden støttes ikke her");
    return run();
  };
  if (path == "/api/auth/register") return only("POST", [&] { return register_account(body, caller); });
  if (path == "/api/auth/login") return only("POST", [&] { return login(body, caller); });
  if (path == "/api/auth/me") return only("GET", [&] { return me(authorization); });
  if (path == "/api/auth/logout") return only("POST", [&] { return logout(authorization); });
  if (path == "/api/auth/password") return only("POST", [&] { return change_password(body, caller); });
  if (path == "/api/auth/sessions") return only("GET", [&] { return list_sessions(authorization); });
  if (path == "/api/auth/vault") return only("POST", [&] { return add_vault(authorization, body); });
  constexpr std::string_view session_prefix = "/api/auth/sessions/";
  if (path.substr(0, session_prefix.size()) == session_prefix)
    return only("DELETE", [&] { return end_session(authorization, path.substr(session_prefix.size())); });
  if (path == "/api/devices") {
    if (method == "GET") return list_devices(authorization);
    if (method == "POST") return add_device(authorization, body);
    if (method == "OPTIONS") return {204, ""};
    return error(405, "Metoden støttes ikke her");
  }
  constexpr std::string_view device_prefix = "/api/devices/";
  if (path.substr(0, device_prefix.size()) == device_prefix)
    return only("DELETE", [&] { return delete_device(authorization, path.substr(device_prefix.size())); });
  return error(404, "Ikke funnet");
}

std::string AccountApi::issue_token(std::int64_t account_id, std::string_view user_agent) {
  auto now = now_seconds();
  store_->delete_expired_tokens(now);
  auto token = new_token();
  store_->add_token(TokenRecord{token_hash(token), now, now + options_.token_lifetime.count(),
                                utf8_cut(std::string(user_agent), kMaxSessionLabelBytes)},
                    account_id);
  return token;
}

ApiResponse AccountApi::register_account(std::string_view body, const Caller& caller) {
  const std::string_view client_address = caller.client_address;
  auto request = parse_object(body);
  auto name = trim(text_field(request, "name"));
  auto email = trim(text_field(request, "email"));
  auto password = text_field(request, "password");
  if (name.empty()) return error(400, "Navn må fylles ut");
  if (utf8_length(name) > kMaxNameChars) return error(400, "Navnet er for langt (høyst 200 tegn)");
  if (!valid_email(email)) return error(400, "Ugyldig e-postadresse");
  if (password.size() > kMaxPasswordBytes) return error(400, "Passordet er for langt");
  if (auto problem = password_problem(password)) return error(400, *problem);

  // Each registration costs a password hash and a stored account: bound them per address. The
  // limit comes before the look-up and counts attempts at taken addresses too, so that probing
  // which addresses have accounts is as slow as creating accounts.
  const std::string address_key(client_address);
  if (registrations_.blocked(address_key, now_())) {
    spdlog::warn("accounts: registration refused by rate limit from {}", client_address);
    return error(429, "For mange registreringer fra denne adressen. Prøv igjen senere.");
  }
  registrations_.record(address_key, now_());
  static constexpr std::string_view taken =
      "Kontoen kunne ikke opprettes med denne e-postadressen. Har du allerede en konto, logg inn.";
  if (store_->find_account_by_email(email)) return error(409, taken);
  auto hash = hash_password(password, options_.hash_cost);
  const auto vault = vault_field(request);
  auto id = store_->create_account(name, email, hash, vault, now_seconds());
  if (!id) return error(409, taken);  // lost a race with another registration
  Account account{*id, name, email, {}, vault};
  auto token = issue_token(*id, caller.user_agent);
  spdlog::info("accounts: account {} registered", *id);
  return answer(201, json{{"token", token}, {"user", user_json(account)}, {"vault", vault_json(vault)}});
}

bool AccountApi::admit_password_guess(const std::string& address_key, const std::string& account_key,
                                      std::string_view client_address) {
  // The guess limiter counts on a monotonic scale; the API's clock (movable in tests) feeds it.
  const auto now = GuessLimiter::Clock::time_point(
      std::chrono::duration_cast<GuessLimiter::Clock::duration>(now_().time_since_epoch()));
  const auto& shared = options_.shared_guesses;
  // The shared count goes first, so that a guess it holds back takes no slot of this node's.
  bool admitted = !shared || shared->admit(address_key, account_key);
  if (admitted) {
    std::lock_guard lock(guesses_mutex_);
    admitted = guesses_.admit(address_key, account_key, now);
  }
  if (!admitted) spdlog::warn("accounts: password check from {} refused by the guess limits", client_address);
  return admitted;
}

void AccountApi::record_password_guess(const std::string& address_key, const std::string& account_key,
                                       bool right) {
  const auto now = GuessLimiter::Clock::time_point(
      std::chrono::duration_cast<GuessLimiter::Clock::duration>(now_().time_since_epoch()));
  const auto& shared = options_.shared_guesses;
  {
    std::lock_guard lock(guesses_mutex_);
    if (right)
      guesses_.record_success(address_key, account_key);
    else
      guesses_.record_failure(address_key, account_key, now);
  }
  if (shared)
    right ? shared->record_success(address_key, account_key)
          : shared->record_failure(address_key, account_key);
}

ApiResponse AccountApi::login(std::string_view body, const Caller& caller) {
  auto request = parse_object(body);
  auto email = trim(text_field(request, "email"));
  auto password = text_field(request, "password");
  if (email.empty() || password.empty()) return error(400, "E-postadresse og passord må fylles ut");

  const auto account_key = lower_ascii(email);
  const auto address_key = std::string(caller.client_address);
  if (!admit_password_guess(address_key, account_key, caller.client_address))
    return error(429, "For mange mislykkede innloggingsforsøk. Vent litt og prøv igjen.");

  auto account = store_->find_account_by_email(email);
  bool ok = false;
  if (password.size() <= kMaxPasswordBytes) {
    if (account)
      ok = verify_password(account->password_hash, password);
    else
      verify_password(dummy_hash(), password);
  }
  record_password_guess(address_key, account_key, ok);
  if (!ok) return error(401, "Feil e-postadresse eller passord");
  auto token = issue_token(account->id, caller.user_agent);
  // Handed out only after the password check: with the vault, a token alone would allow guessing
  // the password offline, past the guess limits.
  return answer(200,
                json{{"token", token}, {"user", user_json(*account)}, {"vault", vault_json(account->vault)}});
}

// A missing or malformed header, an unknown token and an account that is gone all give nullopt.
// Callers must return refused_token then, before they read the body or touch the store.
std::optional<Account> AccountApi::authenticate(std::string_view authorization) {
  auto token = bearer_token(authorization);
  if (!token) return std::nullopt;
  auto owner = store_->account_for_token(token_hash(*token), now_seconds());
  if (!owner) return std::nullopt;
  return store_->find_account(*owner);
}

namespace {
ApiResponse refused_token(std::string_view authorization) {
  // A blank header means nobody signed in yet; a header that is present but fails, even with
  // another scheme, gets the message about an invalid or expired sign-in.
  if (trim(authorization).empty()) return unauthorized_missing();
  return error(401, "Innloggingen er ugyldig eller utløpt. Logg inn på nytt.");
}
}  // namespace

ApiResponse AccountApi::me(std::string_view authorization) {
  auto account = authenticate(authorization);
  if (!account) return refused_token(authorization);
  return answer(200, json{{"user", user_json(*account)}});
}

ApiResponse AccountApi::logout(std::string_view authorization) {
  auto account = authenticate(authorization);
  if (!account) return refused_token(authorization);
  store_->delete_token(account->id, token_hash(*bearer_token(authorization)));
  return {204, ""};
}

ApiResponse AccountApi::list_sessions(std::string_view authorization) {
  auto account = authenticate(authorization);
  if (!account) return refused_token(authorization);
  const auto current = token_hash(*bearer_token(authorization));
  json sessions = json::array();
  for (const auto& t : store_->list_tokens(account->id, now_seconds())) {
    json entry{{"id", hex(t.token_hash)},
               {"label", t.label},
               {"expiresAt", t.expires_at},
               {"current", t.token_hash == current}};
    entry["createdAt"] = t.created_at != 0 ? json(t.created_at) : json(nullptr);
    sessions.push_back(std::move(entry));
  }
  return answer(200, json{{"sessions", sessions}});
}

ApiResponse AccountApi::end_session(std::string_view authorization, std::string_view id_text) {
  auto account = authenticate(authorization);
  if (!account) return refused_token(authorization);
  auto hash = from_hex(id_text);
  if (!hash || !store_->delete_token(account->id, *hash)) return error(404, "Fant ingen slik pålogging");
  return {204, ""};
}

ApiResponse AccountApi::change_password(std::string_view body, const Caller& caller) {
  auto account = authenticate(caller.authorization);
  if (!account) return refused_token(caller.authorization);
  auto request = parse_object(body);
  auto current = text_field(request, "currentPassword");
  auto wanted = text_field(request, "newPassword");
  auto vault = vault_field(request);
  // The old vault opens only with the old password: keeping it would lock every saved password away.
  if (vault.empty() && !account->vault.empty())
    return error(400, "Nøkkelen for lagrede passord må følge med når passordet byttes");
  if (wanted.size() > kMaxPasswordBytes) return error(400, "Passordet er for langt");
  if (auto problem = password_problem(wanted)) return error(400, *problem);

  // A stolen token must not be enough to take the account over: the old password is checked,
  // under the same guess limits as a sign-in.
  const auto account_key = lower_ascii(account->email);
  const auto address_key = std::string(caller.client_address);
  if (!admit_password_guess(address_key, account_key, caller.client_address))
    return error(429, "For mange mislykkede innloggingsforsøk. Vent litt og prøv igjen.");
  const bool right = current.size() <= kMaxPasswordBytes && verify_password(account->password_hash, current);
  record_password_guess(address_key, account_key, right);
  if (!right) return error(403, "Feil passord");

  store_->set_password(account->id, hash_password(wanted, options_.hash_cost), vault);
  // Whoever signed in with the old password is signed out everywhere; this device gets a new token.
  store_->delete_tokens(account->id);
  auto token = issue_token(account->id, caller.user_agent);
  spdlog::info("accounts: account {} changed its password; every sign-in revoked", account->id);
  return answer(200, json{{"token", token}, {"user", user_json(*account)}, {"vault", vault_json(vault)}});
}

ApiResponse AccountApi::add_vault(std::string_view authorization, std::string_view body) {
  auto account = authenticate(authorization);
  if (!account) return refused_token(authorization);
  auto vault = vault_field(parse_object(body));
  if (vault.empty()) return error(400, std::string(kBadVault));
  // Two devices may both create one at their first sign-in: the first wins, and both get it back.
  if (!store_->set_vault_if_absent(account->id, vault)) {
    account = store_->find_account(account->id);
    if (!account) return refused_token(authorization);
    vault = account->vault;
  }
  return answer(200, json{{"vault", vault_json(vault)}});
}

// The record as the page reads it. `passwordBox` only opens on the owner's devices; `password` is
// an entry from before boxes, given to its owner in plain text until the page boxes it. Pages
// that know no boxes dial with `permanentPassword` when `hasPermanentPassword` says so: for a box
// it does not, and they fall back to asking for the one-time code.
nlohmann::json AccountApi::device_json(const DeviceRecord& d, const std::string& password) {
  bool online = false;
  try {
    online = online_ && online_(d.device_digits);
  } catch (const std::exception& e) {
    spdlog::warn("accounts: online lookup failed: {}", e.what());
  }
  json record{{"id", d.id},
              {"deviceId", d.device_id},
              {"alias", d.alias},
              {"platform", d.platform},
              {"isOnline", online},
              {"hasPermanentPassword", !password.empty()},
              {"permanentPassword", password}};
  if (!d.password_box.empty()) record["passwordBox"] = d.password_box;
  return record;
}

ApiResponse AccountApi::list_devices(std::string_view authorization) {
  auto account = authenticate(authorization);
  if (!account) return refused_token(authorization);
  json devices = json::array();
  for (const auto& d : store_->list_devices(account->id)) {
    std::string password;
    if (d.password_box.empty() && !d.sealed_password.empty()) {
      auto opened = box_.open(d.sealed_password);
      if (!opened)
        throw std::runtime_error("the permanent password of device " + std::to_string(d.id) +
                                 " cannot be decrypted with the configured accounts key");
      password = std::move(*opened);
    }
    devices.push_back(device_json(d, password));
  }
  return answer(200, json{{"devices", devices}});
}

ApiResponse AccountApi::add_device(std::string_view authorization, std::string_view body) {
  auto account = authenticate(authorization);
  if (!account) return refused_token(authorization);
  auto request = parse_object(body);
  DeviceRecord device;
  device.account_id = account->id;
  device.device_id = trim(text_field(request, "deviceId"));
  device.alias = text_field(request, "alias");
  device.platform = text_field(request, "platform");
  auto password = text_field(request, "permanentPassword");
  device.password_box = text_field(request, "passwordBox");

  auto digits = partner_id_digits(device.device_id);
  if (!digits) return error(400, "Ugyldig enhets-ID: oppgi 9 siffer");
  device.device_digits = *digits;
  if (trim(device.alias).empty()) return error(400, "Maskinnavn må fylles ut");
  if (utf8_length(device.alias) > kMaxAliasChars)
    return error(400, "Maskinnavnet er for langt (høyst 100 tegn)");
  if (utf8_length(device.platform) > kMaxPlatformChars) return error(400, "Ugyldig plattform");
  // A password in plain text would be readable here; only the user's devices may hold its key.
  if (!password.empty())
    return error(400,
                 "Denne versjonen kan ikke lagre faste passord trygt. Oppdater programmet og prøv igjen.");
  if (!device.password_box.empty() && !opaque_text(device.password_box, kMaxPasswordBoxChars))
    return error(400, "Ugyldig kryptert passord");

  // Every entry answers whether that machine is online: cap the book and the pace of additions,
  // so it cannot be used to probe IDs.
  const auto existing = store_->list_devices(account->id);
  const bool known = std::any_of(existing.begin(), existing.end(), [&](const DeviceRecord& d) {
    return d.device_digits == device.device_digits;
  });
  if (!known && existing.size() >= options_.max_devices_per_account)
    return error(
        409, "Kontoen har nådd grensen på " + std::to_string(options_.max_devices_per_account) + " enheter");
  // Saving a known entry again (a new name, its password boxed) probes no new ID.
  const std::string account_key = std::to_string(account->id);
  if (!known) {
    if (device_adds_.blocked(account_key, now_()))
      return error(429, "For mange nye enheter på kort tid. Prøv igjen senere.");
    device_adds_.record(account_key, now_());
  }

  auto stored = store_->save_device(device, now_seconds());
  if (options_.on_device_saved) options_.on_device_saved(stored.device_digits);
  return answer(201, json{{"device", device_json(stored, {})}});
}

ApiResponse AccountApi::delete_device(std::string_view authorization, std::string_view id_text) {
  auto account = authenticate(authorization);
  if (!account) return refused_token(authorization);
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
  // The whole text must be a positive number: "12x" stops early, an empty text and an overflow set
  // `ec`, and "0" fails the range test. The store call stands last, so it runs only for a valid
  // id.
  if (ec != std::errc() || end != id_text.data() + id_text.size() || id <= 0 ||
      !store_->delete_device(account->id, id))
    return error(404, "Enheten finnes ikke");
  return answer(200, json{{"success", true}});
}

SecretKey load_server_key(const AccountsConfig& config) {
  // The directory must exist before a key file or the SQLite database is created in it. A key
  // given in the configuration wins over a key file, whose default place is here. Device passwords
  // sealed with one key need that same key to be opened, so it has to stay the same across
  // restarts.
  std::filesystem::create_directories(config.data_dir);
  return config.key_base64.empty()
             ? load_or_create_key_file(config.key_file.empty() ? config.data_dir / "accounts.key"
                                                               : config.key_file)
             : key_from_base64(config.key_base64);
}

AccountService::AccountService(const AccountsConfig& config, OnlineLookup online) {
  // Loading the key comes first because it also creates the data directory that the SQLite store
  // opens its file in.
  const SecretKey key = load_server_key(config);
  std::shared_ptr<AccountStore> store;
  if (config.database_url.empty())
    store = std::make_shared<SqliteAccountStore>(config.data_dir / "accounts.sqlite3");
  else
    store = std::make_shared<PostgresAccountStore>(config.database_url);
  api_ = std::make_unique<AccountApi>(std::move(store), SecretBox(key), std::move(online), config.api);
  pool_ = std::make_unique<WorkerPool>(config.workers, config.max_queued);
  max_queued_ = config.max_queued;
}

AccountService::~AccountService() {
  // Queued jobs call `api_` through `this`, so the pool is torn down while the API still exists.
  pool_.reset();
}

ApiResponse busy_response() {
  return error(503, "Serveren er opptatt. Prøv igjen om litt.");
}

void AccountService::handle_async(ApiRequest request, std::function<void(ApiResponse)> done) {
  auto job = [this, request = std::move(request), done] {
    if (request.still_wanted && !request.still_wanted()) return;
    done(api_->handle(request.method, request.target, request.authorization, request.body,
                      request.client_address, request.user_agent));
  };
  if (!pool_->try_post(std::move(job))) {
    spdlog::warn("accounts: every worker busy and {} requests waiting: answered 503", max_queued_);
    done(busy_response());
  }
}

std::future<ApiResponse> AccountService::handle_future(ApiRequest request) {
  // std::function needs a copyable callable and a promise can only be moved, so the callback
  // shares it through a pointer.
  auto promise = std::make_shared<std::promise<ApiResponse>>();
  auto future = promise->get_future();
  handle_async(std::move(request), [promise](ApiResponse r) { promise->set_value(std::move(r)); });
  return future;
}

}  // namespace skarvo::server::accounts
