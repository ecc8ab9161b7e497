#include "SmokeCheck.h"

#include "ShellPage.h"

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <QWebEngineView>

#include <cstdio>

namespace velkor {

SmokeCheck::SmokeCheck(QWebEngineView& view, ShellPage& page, QString screenshot)
    : QObject(&view), m_view(view), m_page(page), m_screenshot(std::move(screenshot))
{
    connect(&page, &ShellPage::consoleMessage, this, [this](int level, const QString& message, int, const QString&) {
        if (level == QWebEnginePage::ErrorMessageLevel || message.contains(QLatin1String("Content Security Policy")))
            m_problems << QStringLiteral("console: ") + message;
    });
    QTimer::singleShot(100, this, &SmokeCheck::poll);
}

void SmokeCheck::poll()
{
    // The page is ready once the app rendered into #root; give up after about 30 s.
    static const QString kProbe = QStringLiteral(
        "(() => { const r = document.getElementById('root');"
        " if (!r || !r.firstElementChild) return null;"
        " const d = document.createElement('div'); d.style.color = window.__VELKOR_SMOKE_COLOR__ || 'rgb(1, 2, 3)';"
        " document.body.appendChild(d); const c = getComputedStyle(d).color; d.remove();"
        " return JSON.stringify({origin: location.origin, mixed: c, text: document.body.innerText.slice(0, 80)}); })()");
    m_page.runJavaScript(kProbe, [this](const QVariant& result) {
        if (result.isNull() || result.toString().isEmpty()) {
            if (++m_polls > 300) {
                m_problems << QStringLiteral("the page never rendered");
                finish({}, {});
                return;
            }
            QTimer::singleShot(100, this, &SmokeCheck::poll);
            return;
        }
        const QString text = result.toString();
        std::fprintf(stderr, "smoke: page says %s\n", qPrintable(text));
        const auto field = [&text](const char* name) {
            const QString key = QStringLiteral("\"%1\":\"").arg(QLatin1String(name));
            const int at = text.indexOf(key);
            if (at < 0)
                return QString();
            const int from = at + key.size();
            return text.mid(from, text.indexOf(QLatin1Char('"'), from) - from);
        };
        finish(field("origin"), field("mixed"));
    });
}

void SmokeCheck::finish(const QString& origin, const QString& mixed)
{
    // The first paint may trail the DOM: look again until the window shows something, for up to ~10 s.
    QScreen* screen = m_view.screen();
    QImage shot = screen ? screen->grabWindow(m_view.winId()).toImage() : QImage();
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height() && colours.size() < 3; y += 7)
        for (int x = 0; x < shot.width() && colours.size() < 3; x += 7)
            colours.insert(shot.pixel(x, y));
    if (colours.size() < 2 && m_problems.isEmpty() && ++m_grabs < 100 && !origin.isEmpty()) {
        QTimer::singleShot(100, this, [this, origin, mixed] { finish(origin, mixed); });
        return;
    }
    if (!origin.isEmpty() && origin != QLatin1String("velkor://app"))
        m_problems << QStringLiteral("origin is %1, not velkor://app").arg(origin);
    if (!mixed.isEmpty() && mixed == QLatin1String("rgb(0, 0, 0)"))
        m_problems << QStringLiteral("a computed colour came out black: %1").arg(mixed);
    if (shot.isNull() || colours.size() < 2)
        m_problems << QStringLiteral("the screenshot is blank");
    if (!m_screenshot.isEmpty() && !shot.save(m_screenshot))
        m_problems << QStringLiteral("cannot save %1").arg(m_screenshot);
    for (const QString& p : m_problems)
        std::fprintf(stderr, "smoke: %s\n", qPrintable(p));
    std::fprintf(stderr, "smoke: origin=%s colour=%s colours>=%lld\n", qPrintable(origin), qPrintable(mixed),
                 static_cast<long long>(colours.size()));
    QCoreApplication::exit(m_problems.isEmpty() ? 0 : 1);
}

} // namespace velkor
