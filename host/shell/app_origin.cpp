#include "app_origin.h"

namespace skarvo::host {

QUrl app_start_url(const QString& start_path) {
  return QUrl(kAppScheme + QStringLiteral("://") + kAppHost + QStringLiteral("/") + start_path);
}

bool is_app_origin(const QUrl& url) {
  return url.isValid() && url.scheme() == kAppScheme && url.host() == kAppHost && url.port() == -1 &&
         url.userInfo().isEmpty();
}

}  // namespace skarvo::host
