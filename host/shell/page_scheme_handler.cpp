#include "page_scheme_handler.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <exception>

#include "app_origin.h"
#include "content_security_policy.h"
#include "embedded_page.h"

namespace skarvo::host {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme.toUtf8());
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // A secure scheme makes the page a secure context, which browsers require for screen capture and
  // the clipboard API.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (!is_app_origin(url)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // Still percent-encoded: the path rule decodes escapes itself.
  const QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
  const page_table::EmbeddedFile* file =
      page_table::resolve_embedded_file(std::string_view(target.constData(), target.size()));
  if (file == nullptr) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QByteArray body;
  try {
    std::string expanded = page_table::expand_embedded_file(*file);
    // This scheme cannot send headers, so documents carry their policy themselves.
    if (file->mime_type.starts_with("text/html")) expanded = page_table::with_policy_element(expanded);
    body = QByteArray(expanded.data(), static_cast<qsizetype>(expanded.size()));
  } catch (const std::exception&) {
    // Only a damaged binary gets here; the page sees a failed request.
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  auto* buffer = new QBuffer(job);
  buffer->setData(body);
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray(file->mime_type.data(), static_cast<qsizetype>(file->mime_type.size())), buffer);
}

}  // namespace skarvo::host
