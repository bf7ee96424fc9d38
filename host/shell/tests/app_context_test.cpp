#include "app_context.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace skarvo::host {
namespace {

const QString kDefault = QStringLiteral("ws://127.0.0.1:8080/ws");

TEST(ChooseSignalingUrl, TakesTheVariableWhenSetElseTheBuildDefault) {
  // A null variable and an empty one both fall back to the default, while a usable address is
  // returned unchanged.
  const struct {
    const char* variable;
    const char* expected;
  } cases[] = {
      {nullptr, "ws://127.0.0.1:8080/ws"},
      {"", "ws://127.0.0.1:8080/ws"},
      {"wss://signal.vandrel.example/ws", "wss://signal.vandrel.example/ws"},
      {"ws://127.0.0.1:39001/ws", "ws://127.0.0.1:39001/ws"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_signaling_url(c.variable, kDefault), QString::fromUtf8(c.expected))
        << (c.variable ? c.variable : "(unset)");
  }
}

TEST(ChooseSignalingUrl, RefusesWhatIsNotAWebSocketAddress) {
  for (const char* bad :
       {"http://127.0.0.1:8080/ws", "127.0.0.1:8080", "ws:///ws", "file:///tmp/x", "not a url"}) {
    try {
      choose_signaling_url(bad, kDefault);
      ADD_FAILURE() << bad << " was accepted";
    } catch (const std::invalid_argument& error) {
      const std::string what = error.what();
      // The message has to name both the variable and the refused value, so that a user can tell
      // which setting to correct.
      EXPECT_NE(what.find(kSignalingUrlVariable), std::string::npos) << what;
      EXPECT_NE(what.find(bad), std::string::npos) << what;
    }
  }
  // The build default passes through the same check: with no variable set, an https default is
  // refused too.
  EXPECT_THROW(choose_signaling_url(nullptr, QStringLiteral("https://x/ws")), std::invalid_argument);
}

TEST(ChooseManifestKey, TakesBase64OfThirtyTwoBytesOrNothing) {
  const QString key = QStringLiteral("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=");
  EXPECT_EQ(choose_manifest_key(nullptr, QString()), QString()) << "no key: updates go unchecked";
  EXPECT_EQ(choose_manifest_key("", key), key) << "empty counts as unset";
  EXPECT_EQ(choose_manifest_key(" 11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo= ", QString()), key);
  for (const char* bad : {"kort", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHUR",
                          "!!qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="}) {
    try {
      choose_manifest_key(bad, QString());
      ADD_FAILURE() << bad << " was accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(kManifestKeyVariable), std::string::npos) << error.what();
    }
  }
}

TEST(BuildAppContext, CarriesTheWindowRecordIconAndPage) {
  const AppContext context = build_app_context("wss://signal.vandrel.example/ws");
  EXPECT_EQ(context.signaling_url, QStringLiteral("wss://signal.vandrel.example/ws"));
  EXPECT_EQ(context.app.product_name, QStringLiteral("Skarvo"));
  EXPECT_EQ(context.app.version, QStringLiteral("1.0.0"));
  EXPECT_EQ(context.window.title, QStringLiteral("Skarvo Fjernskrivebord"));
  EXPECT_EQ(context.window.initial_size, QSize(1050, 720));
  EXPECT_EQ(context.window.minimum_size, QSize(880, 600));
  EXPECT_EQ(context.window.start_path, QStringLiteral("index.html?app=desktop"));
  EXPECT_EQ(context.window_icon.size(), QSize(16, 16));
  EXPECT_EQ(context.window_icon.format(), QImage::Format_RGBA8888);
  EXPECT_FALSE(context.page.empty());
}

}  // namespace
}  // namespace skarvo::host
