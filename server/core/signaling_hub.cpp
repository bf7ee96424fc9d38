#include "signaling_hub.h"

#include <sodium.h>

#include <stdexcept>

#include "json_members.h"
#include "password_rules.h"
#include "refusal_texts.h"
#include "relay_scan.h"

namespace skarvo::server {

using json_members::dump;
using json_members::string_member;
using nlohmann::json;

namespace {

// Used by both the candidate scanner and the check ahead of the full parser, so both paths accept
// the same nesting.
constexpr int kMaxJsonDepth = 32;
constexpr std::size_t kMaxDeviceNameBytes = 256;
// Secrets this server hands out are 43 characters; anything far longer is not one of them.
constexpr std::size_t kMaxDeviceSecretBytes = 128;
constexpr std::int64_t kOwnerPruneEverySeconds = 3600;

// Wall-clock time, because last-seen times may sit in a store that outlives the process; guess
// limits use the steady clock instead.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// 256 random bits in URL-safe Base64 without padding.
std::string new_device_secret() {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  // 32 bytes become 43 characters (256 bits at 6 a character, rounded up). The macro adds room for
  // the NUL that the conversion to std::string relies on.
  char text[sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
  sodium_bin2base64(text, sizeof text, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return text;
}

// The sizes are compared first because sodium_memcmp reads the same number of bytes from both
// sides.
bool same_digest(const std::string& a, const std::string& b) {
  return !a.empty() && a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

json member_or_null(const json& msg, const char* name) {
  auto it = msg.find(name);
  return it == msg.end() ? json(nullptr) : *it;
}

Outgoing refusal(ConnectionId to, const char* reason) {
  return {to, dump(json{{"type", "dial_response"}, {"success", false}, {"reason", reason}})};
}

// A lock-out refusal also says in whole seconds, rounded up, when a new try will be checked.
Outgoing lockout_refusal(ConnectionId to, std::chrono::steady_clock::duration wait) {
  json msg{{"type", "dial_response"}, {"success", false}, {"reason", texts::kTooManyAttempts}};
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  if (seconds > 0) msg["retryAfter"] = seconds;
  return {to, dump(msg)};
}

// A registration that cannot have a new ID now; the reason goes to the device with code 1013.
class GrantRefused : public std::runtime_error {
 public:
  GrantRefused(const char* reason, bool notable) : std::runtime_error(reason), notable(notable) {}
  bool notable;
};

std::string utf8_prefix(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[cut] is the first byte dropped. With a limit of 4, "abcé" has 5 bytes and text[4] is the
  // second byte of é, so the cut moves back to 3 and leaves "abc".
  std::size_t cut = max_bytes;
  // Never split a multi-byte character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

}  // namespace

// Counts brackets outside strings, so {"a":"[["} has depth 1. It checks no other syntax: a surplus
// closer takes the count below zero, but the parser rejects such text at that closer.
bool json_depth_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '{' || c == '[') {
      if (++depth > max_depth) return false;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return true;
}

SignalingHub::SignalingHub(HubConfig config, Logger log, Cluster* cluster)
    : config_(std::move(config)),
      log_(std::move(log)),
      limiter_(config_.limits),
      new_ids_(config_.new_ids),
      cluster_(cluster) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  digest_key_.resize(crypto_generichash_KEYBYTES);
  randombytes_buf(digest_key_.data(), digest_key_.size());
  owner_key_ = config_.owner_key;
  if (owner_key_.empty()) {
    owner_key_.resize(crypto_generichash_KEYBYTES);
    randombytes_buf(owner_key_.data(), owner_key_.size());
  }
  if (owner_key_.size() < crypto_generichash_KEYBYTES_MIN ||
      owner_key_.size() > crypto_generichash_KEYBYTES_MAX)
    throw std::invalid_argument("the device-secret key must hold 16 to 64 bytes");
  owners_ = config_.owners ? config_.owners : std::make_shared<MemoryIdOwnershipStore>();
}

std::int64_t SignalingHub::now_seconds() const {
  return config_.clock ? config_.clock() : unix_now();
}

void SignalingHub::log(std::string_view line, bool notable) const {
  if (log_) log_(notable, line);
}

// An empty secret gives an empty digest instead of the hash of nothing, which lets matches
// recognise a password that was not set.
std::string SignalingHub::digest(std::string_view secret) const {
  if (secret.empty()) return {};
  std::string out(crypto_generichash_BYTES, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                     reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                     reinterpret_cast<const unsigned char*>(digest_key_.data()), digest_key_.size());
  return out;
}

// Uses the key that can be configured, because these digests go into the ownership store. Unlike
// digest it hashes an empty secret too, so grant_id rules that out beforehand.
std::string SignalingHub::owner_digest(std::string_view secret) const {
  std::string out(crypto_generichash_BYTES, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                     reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                     reinterpret_cast<const unsigned char*>(owner_key_.data()), owner_key_.size());
  return out;
}

bool SignalingHub::matches(const std::string& stored_digest, std::string_view offered) const {
  // Fixed-length keyed digests compared in constant time: the timing says nothing about the
  // secret. An empty secret, stored or offered, never matches.
  const std::string offered_digest = digest(offered);
  if (stored_digest.empty() || offered_digest.empty()) return false;
  // Both digests come from digest, so once neither is empty they have the same length.
  return sodium_memcmp(stored_digest.data(), offered_digest.data(), stored_digest.size()) == 0;
}

// The address becomes the source under which this connection's failed dials are counted.
void SignalingHub::on_open(ConnectionId conn, std::string remote_address) {
  Device dev;
  dev.address = std::move(remote_address);
  devices_[conn] = std::move(dev);
}

void SignalingHub::settle_id(std::string_view written_id) {
  const auto id = partner_digits(written_id);
  if (!id) return;
  try {
    const auto owner = owners_->find(*id);
    if (owner && !owner->durable) owners_->make_durable(*id, now_seconds());
  } catch (const std::exception& e) {
    log("reservation of " + format_partner_id(*id) + " not lengthened: " + e.what(), true);
    return;
  }
  auto online = online_.find(*id);
  if (online != online_.end()) devices_[online->second].durable = true;
}

bool SignalingHub::is_online(std::string_view written_id) const {
  auto digits = partner_digits(written_id);
  return digits && online_.contains(*digits);
}

HubOutput SignalingHub::on_frame(ConnectionId conn, std::string_view text) {
  HubOutput out;
  auto dev_it = devices_.find(conn);
  if (dev_it == devices_.end()) return out;
  if (++frames_since_prune_ >= 4096) {
    frames_since_prune_ = 0;
    limiter_.prune(GuessLimiter::Clock::now());
  }
  // Candidates are most of the traffic: relayed by their bytes when they are plain. The scan
  // bounds the depth itself.
  if (auto relay = scan_candidate_frame(text, kMaxJsonDepth)) {
    relay_candidate(conn, dev_it->second, relay->target_id, relay->candidate, out);
    route_to_nodes(out);
    return out;
  }
  if (!json_depth_within(text, kMaxJsonDepth)) return out;
  json msg = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!msg.is_object()) return out;
  const std::string type = string_member(msg, "type");
  Device& dev = dev_it->second;
  // Heartbeats come every 25 s, so a device that stays is settled soon after it is due.
  if (!dev.durable && dev.registered) settle_if_due(dev, now_seconds());
  try {
    if (type == "register")
      handle_register(conn, dev, msg, out);
    else if (type == "dial")
      handle_dial(conn, dev, msg, out);
    else if (type == "dial_answer")
      handle_dial_answer(conn, dev, msg, out);
    else if (type == "ice_candidate")
      handle_ice_candidate(conn, dev, msg, out);
    else if (type == "hangup")
      handle_hangup(conn, dev, msg, out);
    // "heartbeat" and unknown types need nothing; the caller already noted the activity.
  } catch (const json::exception& e) {
    // A member of an unexpected shape: drop the frame, keep the connection.
    log(std::string("dropped a malformed ") + type + " frame: " + e.what());
  }
  route_to_nodes(out);
  return out;
}

void SignalingHub::handle_register(ConnectionId conn, Device& dev, const json& msg, HubOutput& out) {
  dev.passcode_digest = digest(string_member(msg, "password"));
  // A short or common permanent password would let strangers in unasked after a few guesses:
  // such a device is served as one without unattended access.
  const std::string permanent = string_member(msg, "permanentPassword");
  const bool weak_permanent = !permanent.empty() && password_problem(permanent).has_value();
  dev.permanent_digest = weak_permanent ? std::string() : digest(permanent);
  if (weak_permanent) log("connection " + std::to_string(conn) + ": weak permanent password ignored");
  auto unattended = msg.find("allowUnattended");
  dev.allow_unattended = unattended != msg.end() && unattended->is_boolean() && unattended->get<bool>();
  dev.device_name = utf8_prefix(string_member(msg, "deviceName"), kMaxDeviceNameBytes);
  if (dev.registered) return;  // a repeated register only replaces the credentials

  const std::optional<PartnerDigits> wanted = partner_digits(string_member(msg, "clientId"));
  IdGrant grant;
  try {
    grant = grant_id(wanted, string_member(msg, "deviceSecret"), dev.address);
  } catch (const GrantRefused& e) {
    log("registration of connection " + std::to_string(conn) + " from " + dev.address +
            " refused: " + e.what(),
        e.notable);
    out.close.push_back({conn, kCloseTryAgain, e.what()});
    return;
  } catch (const std::exception& e) {
    // Handing out an ID without knowing its owner could give it away; the device retries.
    log("registration of connection " + std::to_string(conn) + " deferred: " + e.what(), true);
    out.close.push_back({conn, kCloseTryAgain, "partner IDs unavailable, try again"});
    return;
  }
  std::string note;
  if (grant.proven_owner) {
    take_id(grant.id, out);
    auto held = online_.find(grant.id);
    if (held != online_.end()) {
      note = " (replaced connection " + std::to_string(held->second) + ")";
      replace_connection(held->second, out);
    }
  } else if (wanted && *wanted != grant.id) {
    note = " (requested ID is owned by another device)";
  }
  dev.registered = true;
  dev.id = grant.id;
  dev.online_since = now_seconds();
  dev.durable = grant.durable;
  online_[grant.id] = conn;
  json reply{{"type", "registered"},
             {"clientId", format_partner_id(grant.id)},
             {"iceServers",
              ice_servers_for(config_.ice, grant.id, std::chrono::system_clock::now(), Relay::stun_only)}};
  if (!grant.new_secret.empty()) reply["deviceSecret"] = grant.new_secret;
  out.send.push_back({conn, dump(reply)});
  // A plain registration is routine; one that displaced or was denied an ID is worth a look.
  log("connection " + std::to_string(conn) + " registered as " + format_partner_id(grant.id) + note,
      !note.empty());
}

SignalingHub::IdGrant SignalingHub::grant_id(const std::optional<PartnerDigits>& wanted,
                                             std::string_view offered_secret, const std::string& source) {
  const std::int64_t now = now_seconds();
  const std::int64_t reserved_since = now - config_.id_reservation.count();
  const std::int64_t provisional_since = now - config_.provisional_reservation.count();
  if (now >= next_owner_prune_) {
    owners_->forget_unseen_since(reserved_since, provisional_since);
    next_owner_prune_ = now + kOwnerPruneEverySeconds;
  }
  if (wanted) {
    const std::optional<IdOwner> owner = owners_->find(*wanted);
    if (owner && !offered_secret.empty() && offered_secret.size() <= kMaxDeviceSecretBytes &&
        same_digest(owner->secret_digest, owner_digest(offered_secret))) {
      owners_->touch(*wanted, now);
      return {*wanted, {}, true, owner->durable};
    }
    const bool reserved = owner && owner->last_seen >= (owner->durable ? reserved_since : provisional_since);
    if (!reserved && id_available(*wanted)) {
      // Never owned, or its owner has been away too long: the asker becomes the owner.
      spend_new_id(source, now);
      IdGrant grant{*wanted, new_device_secret(), false, false};
      owners_->claim(grant.id, owner_digest(grant.new_secret), now);
      return grant;
    }
  }
  spend_new_id(source, now);
  IdGrant grant{unused_id(), new_device_secret(), false, false};
  owners_->claim(grant.id, owner_digest(grant.new_secret), now);
  return grant;
}

void SignalingHub::spend_new_id(const std::string& source, std::int64_t now) {
  if (now >= next_budget_prune_) {
    new_ids_.prune(static_cast<double>(now));
    next_budget_prune_ = now + 600;
  }
  switch (new_ids_.take(source, static_cast<double>(now))) {
    case NewIdBudget::Verdict::granted:
      return;
    case NewIdBudget::Verdict::address_spent:
      throw GrantRefused("too many new devices from this address, try again later", false);
    case NewIdBudget::Verdict::site_spent:
      throw GrantRefused("too many new devices from this network, try again later", false);
    case NewIdBudget::Verdict::total_spent:
      throw GrantRefused("too many new devices at once, try again later", true);
  }
}

PartnerDigits SignalingHub::unused_id() {
  for (int draw = 0; draw < config_.id_search_draws; ++draw) {
    PartnerDigits id = random_partner_digits();
    if (!owners_->find(id) && id_available(id)) return id;
  }
  throw GrantRefused("no free partner ID, try again later", true);
}

void SignalingHub::settle_if_due(Device& dev, std::int64_t now) {
  if (dev.durable || !dev.registered || now - dev.online_since < config_.durable_after.count()) return;
  dev.durable = true;
  try {
    owners_->make_durable(dev.id, now);
  } catch (const std::exception& e) {
    dev.durable = false;  // tried again at its next frame
    log("reservation of " + format_partner_id(dev.id) + " not lengthened: " + e.what(), true);
  }
}

void SignalingHub::replace_connection(ConnectionId old_conn, HubOutput& out) {
  auto it = devices_.find(old_conn);
  if (it == devices_.end()) return;
  // Must precede the erase, since it works on the device's record and tells the partner.
  leave_session(old_conn, it->second, out);
  // Forgotten here, so its last frames and its close change nothing.
  devices_.erase(it);
  out.close.push_back({old_conn, kCloseReplaced, "replaced by a newer connection of this device"});
}

void SignalingHub::note_last_seen(const PartnerDigits& id) {
  try {
    owners_->touch(id, now_seconds());
  } catch (const std::exception& e) {
    log("last-seen time of " + format_partner_id(id) + " not kept: " + e.what(), true);
  }
}

void SignalingHub::handle_dial(ConnectionId conn, Device& dev, const json& msg, HubOutput& out) {
  const auto now = GuessLimiter::Clock::now();
  const std::string& source = dev.address;
  auto refuse = [&](const char* reason, const std::string& why) {
    out.send.push_back(refusal(conn, reason));
    log("dial from connection " + std::to_string(conn) + " refused: " + why);
  };

  if (!dev.registered) return refuse(texts::kNotRegistered, "not registered");
  if (dev.session) return refuse(texts::kAlreadyInSession, "dialer already in a session");
  if (source_blocked(source, now)) {
    log("dial from " + source + " refused: the address is locked out", true);
    out.send.push_back(lockout_refusal(conn, limiter_.wait_left(source, {}, now)));
    return;
  }

  auto target = partner_digits(string_member(msg, "targetId"));
  if (!target) {
    record_source_failure(source, now);
    return refuse(texts::kUnknownPartnerId, "malformed target ID");
  }
  if (*target == dev.id) return refuse(texts::kDialSelf, "dialled itself");
  auto host_it = online_.find(*target);
  // A stand-in's dial was already passed on once; it is checked here or nowhere.
  if (host_it == online_.end() && dev.node.empty() && dial_remote(conn, dev, *target, msg, out)) return;
  if (host_it == online_.end()) {
    record_source_failure(source, now);
    return refuse(texts::kOffline, "target " + format_partner_id(*target) + " offline");
  }
  if (!admit_guess(source, *target, now)) {
    log("dial from " + source + " refused: guesses at " + format_partner_id(*target) + " held back", true);
    out.send.push_back(lockout_refusal(conn, limiter_.wait_left(source, *target, now)));
    return;
  }

  const ConnectionId host_conn = host_it->second;
  Device& host = devices_.at(host_conn);
  const std::string password = string_member(msg, "password");
  // Both comparisons always run, so timing does not tell which secret was close.
  const bool by_passcode = matches(host.passcode_digest, password);
  const bool by_permanent = matches(host.permanent_digest, password) && host.allow_unattended;
  if (!by_passcode && !by_permanent) {
    record_guess_failure(source, *target, now);
    return refuse(texts::kWrongPassword, "wrong password for " + format_partner_id(*target));
  }
  record_guess_success(source, *target);
  if (host.session) return refuse(texts::kTargetBusy, "target " + format_partner_id(*target) + " busy");

  const std::uint64_t sid = next_session_++;
  sessions_[sid] = Session{conn, host_conn, false};
  dev.session = sid;
  host.session = sid;
  if (!dev.node.empty()) dev.peer = host.id;
  json incoming{{"type", "incoming_connection"},
                {"fromId", format_partner_id(dev.id)},
                {"deviceName", utf8_prefix(string_member(msg, "deviceName"), kMaxDeviceNameBytes)},
                {"sdpOffer", member_or_null(msg, "sdpOffer")}};
  // Without a relay there is nothing beyond what `registered` carried.
  if (offers_turn(config_.ice))
    incoming["iceServers"] =
        ice_servers_for(config_.ice, host.id, std::chrono::system_clock::now(), Relay::with_turn);
  // A passcode dial arrives without the flag, so consent is asked.
  const bool unattended = !by_passcode && by_permanent;
  if (unattended) incoming["unattended"] = true;
  out.send.push_back({host_conn, dump(incoming)});
  // Who reached whom is kept at the default level: one line a session.
  log("dial " + format_partner_id(dev.id) + " -> " + format_partner_id(host.id) + " passed" +
          (unattended ? " (unattended)" : ""),
      true);
}

// Finds the other end of the device's session, provided that `target_id` names it. A late frame
// meant for an earlier partner thus yields nullopt and is dropped by the callers. Digits are
// compared, so "582-194-301" and "582 194 301" name the same partner.
std::optional<ConnectionId> SignalingHub::session_partner_named(ConnectionId conn, const Device& dev,
                                                                std::string_view target_id) const {
  if (!dev.session) return std::nullopt;
  const Session& s = sessions_.at(*dev.session);
  const ConnectionId partner = s.dialer == conn ? s.host : s.dialer;
  auto target = partner_digits(target_id);
  if (!target || devices_.at(partner).id != *target) return std::nullopt;
  return partner;
}

std::optional<ConnectionId> SignalingHub::session_partner(ConnectionId conn, const Device& dev,
                                                          const json& msg) const {
  return session_partner_named(conn, dev, string_member(msg, "targetId"));
}

void SignalingHub::handle_dial_answer(ConnectionId conn, Device& dev, const json& msg, HubOutput& out) {
  auto partner = session_partner(conn, dev, msg);
  if (!partner) return;
  Session& s = sessions_.at(*dev.session);
  // Only the dialled device answers, and only once.
  if (s.host != conn || s.running) return;
  auto accepted = msg.find("accepted");
  if (accepted != msg.end() && accepted->is_boolean() && accepted->get<bool>()) {
    s.running = true;
    json response{{"type", "dial_response"},
                  {"success", true},
                  {"sdpAnswer", member_or_null(msg, "sdpAnswer")},
                  {"targetId", format_partner_id(dev.id)},
                  {"remoteDeviceName", dev.device_name},
                  {"isDesktop", dev.device_name != config_.web_client_device_name}};
    if (offers_turn(config_.ice))
      response["iceServers"] = ice_servers_for(config_.ice, devices_.at(*partner).id,
                                               std::chrono::system_clock::now(), Relay::with_turn);
    out.send.push_back({*partner, dump(response)});
    log("session " + std::to_string(*dev.session) + " started by " + format_partner_id(dev.id));
    return;
  }
  std::string reason = string_member(msg, "reason");
  if (reason.empty()) reason = texts::kHostRejectedDefault;
  out.send.push_back(
      {*partner, dump(json{{"type", "dial_response"}, {"success", false}, {"reason", reason}})});
  log("session " + std::to_string(*dev.session) + " rejected by " + format_partner_id(dev.id));
  end_session(*dev.session);
}

// Handles candidates that the scanner left to the full parser, such as those with a number in
// exponent form. It builds the same message as relay_candidate, though the candidate is written
// anew.
void SignalingHub::handle_ice_candidate(ConnectionId conn, Device& dev, const json& msg, HubOutput& out) {
  auto partner = session_partner(conn, dev, msg);
  if (!partner) return;
  auto candidate = msg.find("candidate");
  if (candidate == msg.end()) return;
  out.send.push_back({*partner, dump(json{{"type", "ice_candidate"},
                                          {"fromId", format_partner_id(dev.id)},
                                          {"candidate", *candidate}})});
}

// Puts the message together as text, so `candidate` has to be valid JSON already, which
// scan_candidate_frame has checked.
void SignalingHub::relay_candidate(ConnectionId conn, const Device& dev, std::string_view target_id,
                                   std::string_view candidate, HubOutput& out) {
  auto partner = session_partner_named(conn, dev, target_id);
  if (!partner) return;
  std::string text = R"({"type":"ice_candidate","fromId":")";
  text.reserve(text.size() + 16 + candidate.size());
  // A formatted ID holds digits and spaces only, so it needs no escaping.
  text += format_partner_id(dev.id);
  text += R"(","candidate":)";
  // Copied here, so the message no longer depends on the incoming frame's buffer.
  text += candidate;
  text += '}';
  out.send.push_back({*partner, std::move(text)});
}

// Either side may hang up, even before the dial is answered. The partner is told; the sender gets
// no reply.
void SignalingHub::handle_hangup(ConnectionId conn, Device& dev, const json& msg, HubOutput& out) {
  auto partner = session_partner(conn, dev, msg);
  if (!partner) return;
  json ended{{"type", "session_ended"}};
  auto reason = msg.find("reason");
  if (reason != msg.end() && reason->is_string()) ended["reason"] = *reason;
  out.send.push_back({*partner, dump(ended)});
  log("session " + std::to_string(*dev.session) + " ended by " + format_partner_id(dev.id));
  end_session(*dev.session);
}

// Unlinks both devices before the session goes, leaving neither with a dead number. It sends
// nothing: callers queue the partner's message themselves.
void SignalingHub::end_session(std::uint64_t session_id) {
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return;
  for (ConnectionId c : {it->second.dialer, it->second.host}) {
    auto d = devices_.find(c);
    if (d != devices_.end()) d->second.session.reset();
  }
  sessions_.erase(it);
}

void SignalingHub::leave_session(ConnectionId conn, Device& dev, HubOutput& out) {
  if (!dev.session) return;
  const std::uint64_t sid = *dev.session;
  const Session s = sessions_.at(sid);
  const ConnectionId partner = s.dialer == conn ? s.host : s.dialer;
  if (s.running) {
    const char* reason = s.host == conn ? texts::kHostConnectionLost : texts::kOperatorConnectionLost;
    out.send.push_back({partner, dump(json{{"type", "session_ended"}, {"reason", reason}})});
  } else if (s.host == conn) {
    out.send.push_back(refusal(partner, texts::kHostLeftBeforeAnswer));
  } else {
    out.send.push_back(
        {partner, dump(json{{"type", "session_ended"}, {"reason", texts::kPartnerLeftPending}})});
  }
  log("session " + std::to_string(sid) + " ended: connection " + std::to_string(conn) + " closed");
  end_session(sid);
}

HubOutput SignalingHub::on_close(ConnectionId conn) {
  HubOutput out;
  auto it = devices_.find(conn);
  if (it == devices_.end() || !it->second.node.empty()) return out;
  Device& dev = it->second;
  leave_session(conn, dev, out);
  if (dev.registered) {
    auto o = online_.find(dev.id);
    if (o != online_.end() && o->second == conn) {
      online_.erase(o);
      settle_if_due(dev, now_seconds());
      note_last_seen(dev.id);
      release_id(dev.id);
    }
  }
  devices_.erase(it);
  route_to_nodes(out);
  return out;
}

}  // namespace skarvo::server
