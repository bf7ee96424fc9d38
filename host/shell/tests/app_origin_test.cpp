/*
 * Pins down the two decisions that hang on a URL: whether it belongs to the app's own origin,
 * which also governs feature grants, and whether it may be handed to the system browser.
 */
#include "app_origin.h"

#include <gtest/gtest.h>

#include "shell_page.h"

namespace skarvo::host {
namespace {

TEST(AppOrigin, StartAddressIsOnTheAppOrigin) {
  // The start path carries a query, which must survive as a query instead of being escaped into
  // the path.
  const QUrl start = app_start_url(QStringLiteral("index.html?app=desktop"));
  EXPECT_EQ(start.toString(), QStringLiteral("skarvo://app/index.html?app=desktop"));
  EXPECT_TRUE(is_app_origin(start));
}

TEST(AppOrigin, OnlyTheAppsOwnOriginMatches) {
  // "app.evil.example" starts with the app's host and "evilapp" ends with it, so a prefix or
  // suffix comparison would fail here. A port, user info or another scheme on the same host also
  // makes a different origin.
  const struct {
    const char* url;
    bool own;
  } cases[] = {
      {"skarvo://app", true},
      {"skarvo://app/", true},
      {"skarvo://APP/style.css", true},  // host names are case-insensitive
      {"skarvo://app/x?y#z", true},
      {"skarvo://app.evil.example/", false},
      {"skarvo://evilapp/", false},
      {"skarvo://app:8080/", false},
      {"skarvo://user@app/", false},
      {"skarvo://other/", false},
      {"http://app/", false},
      {"https://app/", false},
      {"http://127.0.0.1:8080/", false},
      {"data:text/html,<p>x</p>", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_app_origin(QUrl(QString::fromUtf8(c.url))), c.own) << c.url;
  }
}

TEST(ShellPagePolicy, DesktopCaptureIsGrantedToTheAppOriginOnly) {
  const QUrl own(QStringLiteral("skarvo://app/"));
  const QUrl foreign(QStringLiteral("http://127.0.0.1:8080/"));
  EXPECT_TRUE(is_feature_granted(own, QWebEnginePage::DesktopVideoCapture));
  EXPECT_TRUE(is_feature_granted(own, QWebEnginePage::DesktopAudioVideoCapture));
  EXPECT_FALSE(is_feature_granted(foreign, QWebEnginePage::DesktopVideoCapture));
  EXPECT_FALSE(is_feature_granted(foreign, QWebEnginePage::DesktopAudioVideoCapture));
  // These stay refused even for the app's own origin: being the app grants desktop capture, not
  // the microphone, camera or location.
  for (auto feature : {QWebEnginePage::MediaAudioCapture, QWebEnginePage::MediaVideoCapture,
                       QWebEnginePage::MediaAudioVideoCapture, QWebEnginePage::Geolocation,
                       QWebEnginePage::Notifications, QWebEnginePage::MouseLock}) {
    EXPECT_FALSE(is_feature_granted(own, feature)) << feature;
  }
}

TEST(ShellPagePolicy, OnlyWebAddressesOpenInTheBrowser) {
  const struct {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://vandrel.example/downloads/skarvo-setup.exe", true},
      {"http://127.0.0.1:8080/downloads/x", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"skarvo://app/index.html", false},
      {"data:text/html,x", false},
      {"smb://server/share", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opens_in_browser(QUrl(QString::fromUtf8(c.url))), c.opens) << c.url;
  }
}

}  // namespace
}  // namespace skarvo::host
