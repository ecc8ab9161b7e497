/*
 * Holds a page to one scheme and host, and passes its console output to stderr and to a signal
 * that SmokeCheck listens to.
 */
#include "ShellPage.h"

#include "PageScheme.h"

#include <QDesktopServices>
#include <cstdio>

namespace velkor {

ShellPage::ShellPage(QWebEngineProfile* profile, QString label, QObject* parent)
    : QWebEnginePage(profile, parent), m_label(std::move(label))
{
}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (url.scheme() == QLatin1String(PageScheme::kScheme) && url.host() == QLatin1String(PageScheme::kHost))
        return true;
    // Other outside navigation, such as a redirect, a subframe load or a mailto: link, is dropped
    // without opening anything.
    if (isMainFrame && type == NavigationTypeLinkClicked
        && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")))
        QDesktopServices::openUrl(url);
    return false;
}

QWebEnginePage* ShellPage::createWindow(WebWindowType)
{
    // Null makes Qt WebEngine drop the request, so window.open() opens nothing.
    return nullptr;
}

void ShellPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                         const QString& source)
{
    std::fprintf(stderr, "[page %s] %s (%s:%d)\n", qPrintable(m_label), qPrintable(message), qPrintable(source), line);
    Q_EMIT consoleMessage(static_cast<int>(level), message, line, source);
}

} // namespace velkor
