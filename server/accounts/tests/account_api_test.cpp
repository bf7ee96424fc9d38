#include <sqlite3.h>

#include "api_fixture.h"

namespace skarvo::server::accounts::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST_F(ApiTest, RegisterSignsInAndMeReturnsTheUser) {
  auto r = call("POST", "/api/auth/register",
                {{"name", "  Kari Nordmann "}, {"email", " kari@example.no "}, {"password", " pass word "}});
  ASSERT_EQ(r.status, 201) << r.body.dump();
  auto token = r.body.at("token").get<std::string>();
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(r.body["user"]["name"], "Kari Nordmann");
  EXPECT_EQ(r.body["user"]["email"], "kari@example.no");

  auto me = call("GET", "/api/auth/me", nullptr, token);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body["user"]["email"], "kari@example.no");

  // The password is kept as typed, surrounding spaces included.
  EXPECT_EQ(
      call("POST", "/api/auth/login", {{"email", "kari@example.no"}, {"password", " pass word "}}).status,
      200);
  EXPECT_EQ(call("POST", "/api/auth/login", {{"email", "kari@example.no"}, {"password", "pass word"}}).status,
            401);
}

TEST_F(ApiTest, RegisterRefusesBadInput) {
  struct Case {
    const char* what;
    std::string body;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"no name", R"({"name":"  ","email":"a@b.no","password":"12345678"})", 400, "Navn må fylles ut"},
      {"no at sign", R"({"name":"A","email":"ab.no","password":"12345678"})", 400, "Ugyldig e-postadresse"},
      {"two at signs", R"({"name":"A","email":"a@b@c.no","password":"12345678"})", 400,
       "Ugyldig e-postadresse"},
      {"no dot in domain", R"({"name":"A","email":"a@localhost","password":"12345678"})", 400,
       "Ugyldig e-postadresse"},
      {"space inside", R"({"name":"A","email":"a b@c.no","password":"12345678"})", 400,
       "Ugyldig e-postadresse"},
      {"seven characters", R"({"name":"A","email":"a@b.no","password":"1234567"})", 400,
       "Passordet må være minst 8 tegn"},
      {"seven letters in sixteen bytes", R"({"name":"A","email":"a@b.no","password":"æøåæøåæ"})", 400,
       "Passordet må være minst 8 tegn"},
      {"a common password", R"({"name":"A","email":"a@b.no","password":"password"})", 400,
       "Passordet er blant de vanligste passordene og lett å gjette. Velg et annet."},
      {"a common password in capitals", R"({"name":"A","email":"a@b.no","password":"QWERTY123"})", 400,
       "Passordet er blant de vanligste passordene og lett å gjette. Velg et annet."},
      {"password not text", R"({"name":"A","email":"a@b.no","password":12345678})", 400,
       "Feltet «password» må være tekst"},
      {"not JSON", "name=A", 400, "Ugyldig forespørsel: forventet et JSON-objekt"},
      {"JSON array", "[]", 400, "Ugyldig forespørsel: forventet et JSON-objekt"},
  };
  for (const auto& c : cases) {
    auto r = call_raw("POST", "/api/auth/register", c.body, "");
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.body.value("error", ""), c.error) << c.what;
  }
  // Eight letters of two bytes each are eight characters.
  EXPECT_EQ(
      call("POST", "/api/auth/register", {{"name", "Å"}, {"email", "aa@b.no"}, {"password", "æøåæøåæø"}})
          .status,
      201);
}

TEST_F(ApiTest, DuplicateEmailIsRefusedWhateverItsCase) {
  register_user("ola@example.no");
  auto r = call("POST", "/api/auth/register",
                {{"name", "Ola"}, {"email", "OLA@Example.NO"}, {"password", "et-annet-passord"}});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body["error"],
            "Kontoen kunne ikke opprettes med denne e-postadressen. Har du allerede en konto, logg inn.");
}

TEST_F(ApiTest, AHeldBackAddressCannotLearnWhichAddressesHaveAccounts) {
  options.registrations_per_address_per_hour = 2;
  make_api();
  register_user("ola@example.no", "Ola", "hemmelig-passord");
  auto reg = [&](const std::string& email) {
    return call("POST", "/api/auth/register",
                {{"name", "N"}, {"email", email}, {"password", "hemmelig-passord"}}, "", "192.0.2.7");
  };
  EXPECT_EQ(reg("ola@example.no").status, 409) << "probing a taken address counts as an attempt";
  EXPECT_EQ(reg("kari@example.no").status, 201);
  auto taken = reg("ola@example.no");
  auto free = reg("per@example.no");
  EXPECT_EQ(taken.status, 429);
  EXPECT_EQ(taken.body, free.body) << "held back, taken and free addresses get the same answer";
}

TEST_F(ApiTest, LoginRightAndWrong) {
  register_user("ola@example.no", "Ola", "riktig-passord");
  auto ok = call("POST", "/api/auth/login", {{"email", "Ola@Example.no"}, {"password", "riktig-passord"}});
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body["user"]["name"], "Ola");
  EXPECT_EQ(call("GET", "/api/auth/me", nullptr, ok.body["token"]).status, 200);

  auto wrong = call("POST", "/api/auth/login", {{"email", "ola@example.no"}, {"password", "galt-passord"}});
  auto unknown =
      call("POST", "/api/auth/login", {{"email", "ingen@example.no"}, {"password", "riktig-passord"}});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(unknown.status, 401);
  // The same words for both, so the answer does not reveal which addresses have accounts.
  EXPECT_EQ(wrong.body["error"], "Feil e-postadresse eller passord");
  EXPECT_EQ(unknown.body, wrong.body);
  EXPECT_EQ(call("POST", "/api/auth/login", {{"email", "ola@example.no"}}).status, 400);
}

TEST_F(ApiTest, RepeatedFailuresHoldBackTheGuessingAddressNotTheOwner) {
  register_user("ola@example.no", "Ola", "riktig-passord");
  auto login = [&](const char* password, const char* address) {
    return call("POST", "/api/auth/login", {{"email", "OLA@example.no"}, {"password", password}}, "",
                address);
  };
  for (int i = 0; i < 5; ++i) ASSERT_EQ(login("feil", "192.0.2.66").status, 401);
  auto blocked = login("riktig-passord", "192.0.2.66");
  EXPECT_EQ(blocked.status, 429);
  EXPECT_EQ(blocked.body["error"], "For mange mislykkede innloggingsforsøk. Vent litt og prøv igjen.");
  EXPECT_EQ(login("riktig-passord", "10.9.9.9").status, 200) << "the owner elsewhere is not locked out";

  now += 2min;
  EXPECT_EQ(login("riktig-passord", "192.0.2.66").status, 200) << "the first hold lasts a minute";
}

TEST_F(ApiTest, PastTheDailyCapAnAccountIsSlowedNotLocked) {
  options.guesses.target_failures_per_day = 4;
  make_api();
  register_user("ola@example.no", "Ola", "riktig-passord");
  auto login = [&](const char* password, const std::string& address) {
    return call("POST", "/api/auth/login", {{"email", "ola@example.no"}, {"password", password}}, "", address)
        .status;
  };
  for (int i = 0; i < 4; ++i) ASSERT_EQ(login("feil", "198.51.100." + std::to_string(i)), 401);
  EXPECT_EQ(login("riktig-passord", "198.51.100.0"), 429) << "an address that failed waits out the day";
  EXPECT_EQ(login("riktig-passord", "203.0.113.1"), 200) << "a clean address gets the minute's check";
  EXPECT_EQ(login("feil", "203.0.113.2"), 429) << "the next one waits for the next minute";
  now += 61s;
  EXPECT_EQ(login("feil", "203.0.113.2"), 401);
  now += 24h;
  EXPECT_EQ(login("riktig-passord", "198.51.100.0"), 200) << "the cap is per day";
}

TEST_F(ApiTest, RegistrationsAreLimitedPerAddress) {
  options.registrations_per_address_per_hour = 2;
  make_api();
  auto reg = [&](const std::string& email, const char* address) {
    return call("POST", "/api/auth/register",
                {{"name", "N"}, {"email", email}, {"password", "hemmelig-passord"}}, "", address);
  };
  EXPECT_EQ(reg("a@example.no", "192.0.2.1").status, 201);
  EXPECT_EQ(reg("b@example.no", "192.0.2.1").status, 201);
  auto third = reg("c@example.no", "192.0.2.1");
  EXPECT_EQ(third.status, 429);
  EXPECT_EQ(third.body["error"], "For mange registreringer fra denne adressen. Prøv igjen senere.");
  EXPECT_EQ(reg("c@example.no", "192.0.2.2").status, 201);
  now += 61min;
  EXPECT_EQ(reg("d@example.no", "192.0.2.1").status, 201);
}

TEST_F(ApiTest, DeviceBooksAreCappedAndFilledAtAPace) {
  options.max_devices_per_account = 3;
  options.device_adds_per_account_per_hour = 4;
  options.token_lifetime = std::chrono::hours(24);  // outlives the hour waited below
  make_api();
  auto token = register_user("ola@example.no");
  auto add = [&](int n) {
    return call("POST", "/api/devices", {{"deviceId", std::to_string(100000000 + n)}, {"alias", "M"}}, token);
  };
  for (int n = 0; n < 3; ++n) ASSERT_EQ(add(n).status, 201);
  auto full = add(3);
  EXPECT_EQ(full.status, 409);
  EXPECT_EQ(full.body["error"], "Kontoen har nådd grensen på 3 enheter");
  EXPECT_EQ(add(2).status, 201) << "a machine already in the book is updated";
  auto list = call("GET", "/api/devices", nullptr, token);
  auto id = list.body["devices"][0]["id"].get<std::int64_t>();
  ASSERT_EQ(call("DELETE", "/api/devices/" + std::to_string(id), nullptr, token).status, 200);
  auto fast = add(4);
  EXPECT_EQ(fast.status, 429) << "room in the book, but four additions this hour already";
  EXPECT_EQ(fast.body["error"], "For mange nye enheter på kort tid. Prøv igjen senere.");
  now += 61min;
  EXPECT_EQ(add(4).status, 201);
}

TEST_F(ApiTest, SuccessfulLoginClearsTheAccountsFailures) {
  register_user("ola@example.no", "Ola", "riktig-passord");
  auto attempt = [&](const char* password) {
    return call("POST", "/api/auth/login", {{"email", "ola@example.no"}, {"password", password}}).status;
  };
  for (int i = 0; i < 4; ++i) attempt("feil");
  EXPECT_EQ(attempt("riktig-passord"), 200);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("feil"), 401);
  EXPECT_EQ(attempt("riktig-passord"), 200);
}

TEST_F(ApiTest, ManyFailuresFromOneAddressBlockThatAddressOnly) {
  register_user("ola@example.no", "Ola", "riktig-passord");
  for (int i = 0; i < 20; ++i)
    call("POST", "/api/auth/login",
         {{"email", "gjett" + std::to_string(i) + "@example.no"}, {"password", "x"}}, "", "192.0.2.7");
  EXPECT_EQ(call("POST", "/api/auth/login", {{"email", "ola@example.no"}, {"password", "riktig-passord"}}, "",
                 "192.0.2.7")
                .status,
            429);
  EXPECT_EQ(call("POST", "/api/auth/login", {{"email", "ola@example.no"}, {"password", "riktig-passord"}}, "",
                 "192.0.2.8")
                .status,
            200);
}

TEST_F(ApiTest, TokensAreRefusedWhenExpiredForgedOrMalformed) {
  auto token = register_user("ola@example.no");
  struct Case {
    const char* what;
    std::string authorization;
    const char* error;
  };
  const Case cases[] = {
      {"missing", "", "Du må logge inn først"},
      {"forged", "Bearer " + std::string(43, 'A'), "Innloggingen er ugyldig eller utløpt. Logg inn på nytt."},
      {"altered", "Bearer " + token.substr(0, 42) + (token.back() == 'x' ? "y" : "x"),
       "Innloggingen er ugyldig eller utløpt. Logg inn på nytt."},
      {"other scheme", "Basic " + token, "Innloggingen er ugyldig eller utløpt. Logg inn på nytt."},
      {"scheme only", "Bearer ", "Innloggingen er ugyldig eller utløpt. Logg inn på nytt."},
  };
  for (const auto& c : cases) {
    for (const char* path : {"/api/auth/me", "/api/devices"}) {
      auto r = call_raw("GET", path, "", c.authorization);
      EXPECT_EQ(r.status, 401) << c.what << " " << path;
      EXPECT_EQ(r.body.value("error", ""), c.error) << c.what << " " << path;
    }
  }
  EXPECT_EQ(call_raw("GET", "/api/auth/me", "", "bearer " + token).status, 200)
      << "the scheme is case-insensitive";

  now += 59min;
  EXPECT_EQ(call("GET", "/api/auth/me", nullptr, token).status, 200);
  now += 2min;
  EXPECT_EQ(call("GET", "/api/auth/me", nullptr, token).status, 401);
}

TEST_F(ApiTest, SignInsAreListedAndEndedOneByOneOrAllAtAPasswordChange) {
  register_user("kari@example.no", "Kari", "gammelt-passord");
  auto sign_in = [&](const char* agent) {
    auto r = api->handle("POST", "/api/auth/login", "",
                         json{{"email", "kari@example.no"}, {"password", "gammelt-passord"}}.dump(),
                         "127.0.0.1", agent);
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body)["token"].get<std::string>();
  };
  now += 1min;
  const auto laptop = sign_in("Firefox på bærbar");
  now += 1min;
  const auto phone = sign_in("Chrome på telefon");

  auto listed = call("GET", "/api/auth/sessions", nullptr, phone);
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.body["sessions"].size(), 3u) << "registering signed in as well";
  EXPECT_EQ(listed.body["sessions"][0]["label"], "Chrome på telefon");
  EXPECT_EQ(listed.body["sessions"][0]["current"], true);
  EXPECT_EQ(listed.body["sessions"][1]["label"], "Firefox på bærbar");
  EXPECT_EQ(listed.body["sessions"][1]["current"], false);
  EXPECT_EQ(listed.body["sessions"][1]["id"].get<std::string>().size(), 64u);
  EXPECT_EQ(listed.body.dump().find(laptop), std::string::npos) << "no token is shown";

  // Ending another sign-in, then one's own.
  const auto laptop_id = listed.body["sessions"][1]["id"].get<std::string>();
  EXPECT_EQ(call("DELETE", "/api/auth/sessions/" + laptop_id, nullptr, phone).status, 204);
  EXPECT_EQ(call("GET", "/api/auth/me", nullptr, laptop).status, 401);
  EXPECT_EQ(call("DELETE", "/api/auth/sessions/" + laptop_id, nullptr, phone).status, 404);
  EXPECT_EQ(call("DELETE", "/api/auth/sessions/not-hex", nullptr, phone).status, 404);
  const auto other = register_user("ola@example.no", "Ola");
  const auto olas_id =
      call("GET", "/api/auth/sessions", nullptr, other).body["sessions"][0]["id"].get<std::string>();
  EXPECT_EQ(call("DELETE", "/api/auth/sessions/" + olas_id, nullptr, phone).status, 404)
      << "not Kari's to end";
  EXPECT_EQ(call("GET", "/api/auth/me", nullptr, other).status, 200);

  const auto spare = sign_in("reserve");
  EXPECT_EQ(call("POST", "/api/auth/logout", nullptr, spare).status, 204);
  EXPECT_EQ(call("GET", "/api/auth/me", nullptr, spare).status, 401) << "logged out on the server too";
  EXPECT_EQ(call("POST", "/api/auth/logout", nullptr, spare).status, 401);

  // A password change needs the old password and signs out everywhere else.
  const struct {
    json body;
    int status;
    const char* error;
  } refusals[] = {
      {{{"currentPassword", "feil-passord"}, {"newPassword", "et-nytt-passord"}}, 403, "Feil passord"},
      {{{"currentPassword", "gammelt-passord"}, {"newPassword", "kort"}},
       400,
       "Passordet må være minst 8 tegn"},
      {{{"currentPassword", "gammelt-passord"}, {"newPassword", "password1"}},
       400,
       "Passordet er blant de vanligste passordene og lett å gjette. Velg et annet."},
  };
  for (const auto& r : refusals) {
    auto reply = call("POST", "/api/auth/password", r.body, phone);
    EXPECT_EQ(reply.status, r.status) << r.body.dump();
    EXPECT_EQ(reply.body["error"], r.error) << r.body.dump();
  }
  const auto before = sign_in("før byttet");
  auto changed = call("POST", "/api/auth/password",
                      {{"currentPassword", "gammelt-passord"}, {"newPassword", "et-nytt-passord"}}, phone);
  ASSERT_EQ(changed.status, 200) << changed.body.dump();
  const auto fresh = changed.body["token"].get<std::string>();
  for (const auto& old : {phone, before}) EXPECT_EQ(call("GET", "/api/auth/me", nullptr, old).status, 401);
  EXPECT_EQ(call("GET", "/api/auth/me", nullptr, fresh).status, 200);
  EXPECT_EQ(call("GET", "/api/auth/sessions", nullptr, fresh).body["sessions"].size(), 1u);
  EXPECT_EQ(
      call("POST", "/api/auth/login", {{"email", "kari@example.no"}, {"password", "gammelt-passord"}}).status,
      401);
  EXPECT_EQ(
      call("POST", "/api/auth/login", {{"email", "kari@example.no"}, {"password", "et-nytt-passord"}}).status,
      200);
  EXPECT_EQ(call("GET", "/api/auth/me", nullptr, other).status, 200) << "other accounts are untouched";
}

TEST_F(ApiTest, TokensAreStoredOnlyAsHashes) {
  auto token = register_user("ola@example.no");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "accounts.sqlite3").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT token_hash FROM tokens", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  std::string stored(static_cast<const char*>(sqlite3_column_blob(stmt, 0)), sqlite3_column_bytes(stmt, 0));
  EXPECT_EQ(stored.size(), 32u);
  EXPECT_EQ(stored.find(token), std::string::npos);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(ApiTest, SavedMachinesAreReportedSoTheirIdsAreKept) {
  std::vector<std::string> saved;
  options.on_device_saved = [&](std::string_view digits) { saved.emplace_back(digits); };
  make_api();
  auto token = register_user("ola@example.no");
  EXPECT_EQ(call("POST", "/api/devices", {{"deviceId", "582-194-301"}, {"alias", "Kontor"}}, token).status,
            201);
  EXPECT_EQ(call("POST", "/api/devices", {{"deviceId", "12"}, {"alias", "Feil"}}, token).status, 400);
  EXPECT_EQ(saved, std::vector<std::string>{"582194301"}) << "only what was saved, as digits";
}

TEST_F(ApiTest, DevicesAreAddedListedAndDeleted) {
  auto token = register_user("ola@example.no");
  EXPECT_EQ(call("GET", "/api/devices", nullptr, token).body, json({{"devices", json::array()}}));

  auto a = call("POST", "/api/devices",
                {{"deviceId", "582 194 301"},
                 {"alias", "Kontor-PC"},
                 {"platform", "Windows"},
                 {"permanentPassword", "fast-passord"}},
                token);
  ASSERT_EQ(a.status, 201) << a.body.dump();
  auto b =
      call("POST", "/api/devices", {{"deviceId", "111222333"}, {"alias", "Server"}, {"platform", ""}}, token);
  ASSERT_EQ(b.status, 201) << b.body.dump();

  online.insert("582194301");
  auto list = call("GET", "/api/devices", nullptr, token);
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.body["devices"].size(), 2u);
  EXPECT_EQ(list.body["devices"][0], json({{"id", a.body["device"]["id"]},
                                           {"deviceId", "582 194 301"},
                                           {"alias", "Kontor-PC"},
                                           {"platform", "Windows"},
                                           {"isOnline", true},
                                           {"hasPermanentPassword", true},
                                           {"permanentPassword", "fast-passord"}}));
  EXPECT_EQ(list.body["devices"][1]["isOnline"], false);
  EXPECT_EQ(list.body["devices"][1]["hasPermanentPassword"], false);
  EXPECT_EQ(list.body["devices"][1]["permanentPassword"], "");

  online.clear();
  EXPECT_EQ(call("GET", "/api/devices", nullptr, token).body["devices"][0]["isOnline"], false);

  auto id = a.body["device"]["id"].get<std::int64_t>();
  auto del = call("DELETE", "/api/devices/" + std::to_string(id), nullptr, token);
  EXPECT_EQ(del.status, 200);
  EXPECT_EQ(call("DELETE", "/api/devices/" + std::to_string(id), nullptr, token).status, 404);
  list = call("GET", "/api/devices", nullptr, token);
  ASSERT_EQ(list.body["devices"].size(), 1u);
  EXPECT_EQ(list.body["devices"][0]["alias"], "Server");
}

TEST_F(ApiTest, SavingAKnownMachineAgainUpdatesItsEntry) {
  auto token = register_user("ola@example.no");
  auto first = call(
      "POST", "/api/devices",
      {{"deviceId", "582194301"}, {"alias", "Gammel"}, {"platform", "Linux"}, {"permanentPassword", "en"}},
      token);
  auto second =
      call("POST", "/api/devices",
           {{"deviceId", "582 194 301"}, {"alias", "Ny"}, {"platform", "Linux"}, {"permanentPassword", ""}},
           token);
  EXPECT_EQ(first.body["device"]["id"], second.body["device"]["id"]);
  auto list = call("GET", "/api/devices", nullptr, token).body["devices"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["alias"], "Ny");
  EXPECT_EQ(list[0]["deviceId"], "582 194 301");
  EXPECT_EQ(list[0]["hasPermanentPassword"], false);
}

TEST_F(ApiTest, AnotherAccountsDeviceIsUntouchable) {
  auto owner = register_user("eier@example.no");
  auto other = register_user("annen@example.no");
  auto added =
      call("POST", "/api/devices",
           {{"deviceId", "582194301"}, {"alias", "Eiers PC"}, {"permanentPassword", "hemmelig"}}, owner);
  auto id = std::to_string(added.body["device"]["id"].get<std::int64_t>());

  auto del = call("DELETE", "/api/devices/" + id, nullptr, other);
  EXPECT_EQ(del.status, 404);
  EXPECT_EQ(del.body["error"], "Enheten finnes ikke");
  EXPECT_EQ(call("GET", "/api/devices", nullptr, other).body["devices"].size(), 0u);

  // The same machine in another account's book is a separate entry.
  call("POST", "/api/devices", {{"deviceId", "582194301"}, {"alias", "Min kopi"}}, other);
  auto owners = call("GET", "/api/devices", nullptr, owner).body["devices"];
  ASSERT_EQ(owners.size(), 1u);
  EXPECT_EQ(owners[0]["alias"], "Eiers PC");
  EXPECT_EQ(owners[0]["permanentPassword"], "hemmelig");
}

TEST_F(ApiTest, DeviceInputIsChecked) {
  auto token = register_user("ola@example.no");
  struct Case {
    const char* what;
    json body;
    const char* error;
  };
  const Case cases[] = {
      {"eight digits", {{"deviceId", "582 194 30"}, {"alias", "A"}}, "Ugyldig enhets-ID: oppgi 9 siffer"},
      {"ten digits", {{"deviceId", "5821943011"}, {"alias", "A"}}, "Ugyldig enhets-ID: oppgi 9 siffer"},
      {"letters", {{"deviceId", "58219430x"}, {"alias", "A"}}, "Ugyldig enhets-ID: oppgi 9 siffer"},
      {"missing id", {{"alias", "A"}}, "Ugyldig enhets-ID: oppgi 9 siffer"},
      {"blank name", {{"deviceId", "582194301"}, {"alias", "   "}}, "Maskinnavn må fylles ut"},
      {"long name",
       {{"deviceId", "582194301"}, {"alias", std::string(101, 'n')}},
       "Maskinnavnet er for langt (høyst 100 tegn)"},
      {"number as name", {{"deviceId", "582194301"}, {"alias", 5}}, "Feltet «alias» må være tekst"},
  };
  for (const auto& c : cases) {
    auto r = call("POST", "/api/devices", c.body, token);
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_EQ(r.body.value("error", ""), c.error) << c.what;
  }
  EXPECT_EQ(call("GET", "/api/devices", nullptr, token).body["devices"].size(), 0u);
}

TEST_F(ApiTest, SqlShapedInputIsStoredLiterally) {
  const std::string name = "Robert'); DROP TABLE accounts;--";
  const std::string alias = "x' OR '1'='1'; DELETE FROM devices; --";
  const std::string platform = "Linux\"; --";
  const std::string password = "' OR ''='";
  auto r = call("POST", "/api/auth/register",
                {{"name", name}, {"email", "o'brien@example.no"}, {"password", password}});
  ASSERT_EQ(r.status, 201) << r.body.dump();
  auto token = r.body["token"].get<std::string>();
  EXPECT_EQ(
      call("POST", "/api/auth/login", {{"email", "o'brien@example.no"}, {"password", "x' OR '1'='1"}}).status,
      401);
  ASSERT_EQ(call("POST", "/api/devices",
                 {{"deviceId", "582194301"},
                  {"alias", alias},
                  {"platform", platform},
                  {"permanentPassword", password}},
                 token)
                .status,
            201);
  auto me = call("GET", "/api/auth/me", nullptr, token);
  EXPECT_EQ(me.body["user"]["name"], name);
  auto device = call("GET", "/api/devices", nullptr, token).body["devices"].at(0);
  EXPECT_EQ(device["alias"], alias);
  EXPECT_EQ(device["platform"], platform);
  EXPECT_EQ(device["permanentPassword"], password);
}

TEST_F(ApiTest, PermanentPasswordsAreSealedAtRest) {
  auto token = register_user("ola@example.no");
  call("POST", "/api/devices",
       {{"deviceId", "582194301"}, {"alias", "PC"}, {"permanentPassword", "klartekst-123"}}, token);
  auto devices = store->list_devices(1);
  ASSERT_EQ(devices.size(), 1u);
  std::string raw(devices[0].sealed_password.begin(), devices[0].sealed_password.end());
  EXPECT_EQ(raw.find("klartekst-123"), std::string::npos);

  // Opened with another key the password cannot be read: that is an error, not an empty password.
  make_api(SecretKey{9, 9, 9});
  auto r = call("GET", "/api/devices", nullptr, token);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body["error"], "Intern serverfeil");
}

TEST_F(ApiTest, RoutingAnswersUnknownPathsMethodsAndBadIds) {
  auto token = register_user("ola@example.no");
  struct Case {
    const char* method;
    std::string path;
    int status;
  };
  const Case cases[] = {
      {"GET", "/api/nothing", 404},        {"GET", "/api/auth/login", 405},
      {"DELETE", "/api/devices", 405},     {"GET", "/api/devices/1", 405},
      {"DELETE", "/api/devices/abc", 404}, {"DELETE", "/api/devices/1x", 404},
      {"DELETE", "/api/devices/-1", 404},  {"DELETE", "/api/devices/99999999999999999999", 404},
      {"GET", "/api/auth/me/?x=1", 200},   {"OPTIONS", "/api/devices", 204},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call_raw(c.method, c.path, "", "Bearer " + token).status, c.status)
        << c.method << " " << c.path;

  auto big = call_raw("POST", "/api/auth/login", std::string(70 * 1024, ' '), "");
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body["error"], "Forespørselen er for stor");
}

TEST(AccountServiceTest, RunsRequestsOnItsWorkersAndCreatesItsFiles) {
  TempDir dir;
  AccountsConfig config;
  config.data_dir = dir.path() / "data";
  config.api.hash_cost = HashCost::minimum();
  {
    AccountService service(config, [](std::string_view) { return false; });
    auto caller = std::this_thread::get_id();
    std::promise<std::thread::id> ran_on;
    std::promise<ApiResponse> reply;
    service.handle_async({"POST",
                          "/api/auth/register",
                          "",
                          R"({"name":"A","email":"a@b.no","password":"lang-nok-123"})",
                          "127.0.0.1",
                          {},
                          ""},
                         [&](ApiResponse r) {
                           ran_on.set_value(std::this_thread::get_id());
                           reply.set_value(std::move(r));
                         });
    EXPECT_NE(ran_on.get_future().get(), caller);
    EXPECT_EQ(reply.get_future().get().status, 201);
    EXPECT_EQ(service.handle_future({"GET", "/api/auth/me", "", "", "127.0.0.1", {}, ""}).get().status, 401);
  }
  auto key = dir.path() / "data" / "accounts.key";
  ASSERT_TRUE(std::filesystem::exists(key));
  EXPECT_EQ(std::filesystem::status(key).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "accounts.sqlite3"));

  // A restarted service reads the same key and keeps the accounts.
  AccountService again(config, nullptr);
  EXPECT_EQ(again
                .handle_future({"POST",
                                "/api/auth/login",
                                "",
                                R"({"email":"a@b.no","password":"lang-nok-123"})",
                                "127.0.0.1",
                                {},
                                ""})
                .get()
                .status,
            200);
}

}  // namespace
}  // namespace skarvo::server::accounts::testing
