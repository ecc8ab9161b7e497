#include "PageScheme.h"

#include "Assets.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace velkor {

void PageScheme::registerScheme()
{
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure, but not "local": a local origin may only change the query and fragment in place, which
    // would make every route change in a window a full reload.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl PageScheme::url(const QString& pathAndQuery)
{
    return QUrl(QStringLiteral("%1://%2%3").arg(QLatin1String(kScheme), QLatin1String(kHost), pathAndQuery));
}

PageScheme::PageScheme(std::function<QByteArray()> bootScript, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_boot(std::move(bootScript))
{
}

void PageScheme::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    if (url.host() != QLatin1String(kHost) || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const QString path = url.path();
    std::optional<Asset> asset;
    if (path == QLatin1String("/boot.js")) {
        asset = Asset{m_boot ? m_boot() : QByteArray(), "text/javascript"};
    } else if (path == QLatin1String("/qwebchannel.js")) {
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (file.open(QIODevice::ReadOnly))
            asset = Asset{file.readAll(), "text/javascript"};
    } else {
        // Routes of the single-page app (/markets, /ladder…) all load the entry page.
        asset = Assets::load(path.contains(QLatin1Char('.')) ? path : QStringLiteral("/index.html"));
    }
    if (!asset) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(asset->body);
    buffer->open(QIODevice::ReadOnly);
    job->reply(asset->mimeType, buffer);
}

} // namespace velkor
