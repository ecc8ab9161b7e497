/*
 * Checks a rendered page from script to screen and ends the process with the verdict. poll()
 * repeats a probe until the page answers, finish() compares the marker's computed colour with a
 * pixel grabbed from the screen, and done() exits, after measureBridge() if rounds were asked for
 * and nothing failed. Problems gather in m_problems, console errors between the steps included,
 * and that list decides the exit code. Waiting is done with timers, so the event loop stays free
 * to load and paint the page.
 */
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

SmokeCheck::SmokeCheck(QWebEngineView& view, ShellPage& page, QString screenshot, int bridgeRounds)
    : QObject(&view), m_view(view), m_page(page), m_screenshot(std::move(screenshot)), m_rounds(bridgeRounds)
{
    // A policy violation counts at whatever level it is logged. Messages logged before this
    // connection is made are not seen.
    connect(&page, &ShellPage::consoleMessage, this, [this](int level, const QString& message, int, const QString&) {
        if (level == QWebEnginePage::ErrorMessageLevel || message.contains(QLatin1String("Content Security Policy")))
            m_problems << QStringLiteral("console: ") + message;
    });
    QTimer::singleShot(100, this, &SmokeCheck::poll);
}

void SmokeCheck::poll()
{
    // The page is ready once the app rendered into #root; give up after about 30 s.
    // Once the app has rendered and its bridge has its welcome from the engine, a marker box painted in a colour the page computes (or a fixed one) must
    // show on screen with exactly that colour.
    static const QString kProbe = QStringLiteral(
        "(() => { const r = document.getElementById('root');"
        " if (!r || !r.firstElementChild || document.documentElement.dataset.bridge !== 'connected') return null;"
        " let d = document.getElementById('velkor-smoke');"
        " if (!d) { d = document.createElement('div'); d.id = 'velkor-smoke';"
        "  d.style.cssText = 'position:fixed;left:0;top:0;width:120px;height:120px;z-index:2147483647';"
        "  d.style.background = window.__VELKOR_SMOKE_COLOR__ || 'rgb(34, 139, 230)';"
        "  document.body.appendChild(d); }"
        " let hist = 'ok'; try { const back = location.pathname + location.search; history.replaceState(history.state, '', '/settings'); history.replaceState(history.state, '', back); } catch (e) { hist = String(e); }"
        " return JSON.stringify({origin: location.origin, mixed: getComputedStyle(d).backgroundColor, hist}); })()");
    // The answer arrives asynchronously, and the next probe is scheduled only from this callback,
    // so probes do not overlap.
    m_page.runJavaScript(kProbe, [this](const QVariant& result) {
        if (result.isNull() || result.toString().isEmpty()) {
            if (++m_polls > 300) {
                // The recorded problem and the empty origin both keep finish() from retrying its
                // grab, so this failure is reported at once.
                m_problems << QStringLiteral("the page never rendered");
                finish({}, {});
                return;
            }
            QTimer::singleShot(100, this, &SmokeCheck::poll);
            return;
        }
        const QString text = result.toString();
        const auto field = [&text](const char* name) {
            const QString key = QStringLiteral("\"%1\":\"").arg(QLatin1String(name));
            const int at = text.indexOf(key);
            if (at < 0)
                return QString();
            const int from = at + key.size();
            return text.mid(from, text.indexOf(QLatin1Char('"'), from) - from);
        };
        // The probe moves the address to /settings and back; if the page may not do that, the
        // exception's text arrives here.
        if (const QString hist = field("hist"); hist != QLatin1String("ok"))
            m_problems << QStringLiteral("in-page navigation fails: ") + hist;
        finish(field("origin"), field("mixed"));
    });
}

namespace {

// "rgb(34, 139, 230)" becomes 0xFF228BE6. qRgb sets full alpha, so even black is not 0, and 0 is
// left to mean a colour that did not parse, such as a four-part rgba().
QRgb parseRgb(const QString& css)
{
    const QStringList parts = QString(css).remove(QLatin1String("rgb(")).remove(QLatin1Char(')')).split(QLatin1Char(','));
    if (parts.size() != 3)
        return 0;
    return qRgb(parts[0].trimmed().toInt(), parts[1].trimmed().toInt(), parts[2].trimmed().toInt());
}

} // namespace

void SmokeCheck::finish(const QString& origin, const QString& mixed)
{
    // The first paint may trail the DOM: look again until the marker shows, for up to ~10 s.
    QScreen* screen = m_view.screen();
    const QImage shot = screen ? screen->grabWindow(m_view.winId()).toImage() : QImage();
    const QRgb want = parseRgb(mixed);
    // The marker covers 120 by 120 CSS pixels from the corner, so (60, 60) is its centre at scale
    // 1 and still inside it at scale 2.
    const QRgb seen = shot.isNull() || shot.width() < 60 ? 0 : shot.pixel(60, 60);
    // Alpha is left out of the comparison. Without the test on want, an unparsed colour would
    // match the 0 of a failed grab.
    const bool painted = (seen & 0xFFFFFF) == (want & 0xFFFFFF) && want != 0;
    if (!painted && m_problems.isEmpty() && ++m_grabs < 100 && !origin.isEmpty()) {
        // The strings are captured by value because the references end with this call. Once a
        // problem is recorded there is no further retry.
        QTimer::singleShot(100, this, [this, origin, mixed] { finish(origin, mixed); });
        return;
    }
    if (!origin.isEmpty() && origin != QLatin1String("velkor://app"))
        m_problems << QStringLiteral("origin is %1, not velkor://app").arg(origin);
    if (mixed == QLatin1String("rgb(0, 0, 0)") || mixed.isEmpty())
        m_problems << QStringLiteral("the marker colour came out as '%1'").arg(mixed);
    // The number is padded to six hex digits, so a pure blue of 230 prints as #0000e6.
    if (!painted)
        m_problems << QStringLiteral("the screen shows #%1 where the page painted %2").arg(seen & 0xFFFFFF, 6, 16, QLatin1Char('0')).arg(mixed);
    // Saving comes before the report so that a failure to save counts too; a null grab also fails
    // here.
    if (!m_screenshot.isEmpty() && !shot.save(m_screenshot))
        m_problems << QStringLiteral("cannot save %1").arg(m_screenshot);
    for (const QString& p : m_problems)
        std::fprintf(stderr, "smoke: %s\n", qPrintable(p));
    std::fprintf(stderr, "smoke: origin=%s marker=%s %s\n", qPrintable(origin), qPrintable(mixed),
                 m_problems.isEmpty() ? "ok" : "FAILED");
    if (m_problems.isEmpty() && m_rounds > 0)
        measureBridge();
    else
        done();
}

// This ends the event loop rather than the process, so the caller's code after exec() still stops
// the engine.
void SmokeCheck::done() { QCoreApplication::exit(m_problems.isEmpty() ? 0 : 1); }

// Each call starts only after the previous reply, so one pending slot is enough and replies are
// told by their type, not their id. Times are sorted and scaled from milliseconds to microseconds;
// with 200 rounds the median is entry 100 and p99 is entry 198.
void SmokeCheck::measureBridge()
{
    // A client of its own on the page's channel transport (the app's client stops hearing it, which is
    // fine at the end of the check), timing app_version calls one after another.
    const QString script = QStringLiteral(
        "(() => { window.__velkorBench = null; const N = %1;"
        " new QWebChannel(qt.webChannelTransport, ch => { const b = ch.objects.bridge; let pending = null;"
        "  b.message.connect(t => { if (pending && t.indexOf('\"t\":\"reply\"') >= 0) { const r = pending; pending = null; r(); } });"
        "  const times = []; let i = 0;"
        "  const next = () => { if (i++ >= N) { times.sort((x, y) => x - y);"
        "    window.__velkorBench = JSON.stringify({median: times[times.length >> 1] * 1000, p99: times[Math.floor(times.length * 0.99)] * 1000}); return; }"
        "   const t0 = performance.now(); pending = () => { times.push(performance.now() - t0); next(); };"
        "   b.call(JSON.stringify({t: 'call', id: 1000000 + i, cmd: 'app_version', args: {}})); };"
        "  next(); }); return true; })()").arg(m_rounds);
    // The script returns before its calls are done and leaves its result in a window variable,
    // which the timer below polls.
    m_page.runJavaScript(script);
    auto* poll = new QTimer(this);
    poll->setInterval(100);
    // Shared, so the count outlives this function and the callbacks all add to it. 600 empty
    // answers at 100 ms apart give up after about a minute.
    auto tries = std::make_shared<int>(0);
    connect(poll, &QTimer::timeout, this, [this, poll, tries] {
        m_page.runJavaScript(QStringLiteral("window.__velkorBench"), [this, poll, tries](const QVariant& v) {
            if (v.toString().isEmpty() && ++*tries < 600)
                return;
            poll->stop();
            std::fprintf(stderr, "bridge round trip (desktop, %d calls, microseconds): %s\n", m_rounds,
                         v.toString().isEmpty() ? "no answer" : qPrintable(v.toString()));
            done();
        });
    });
    poll->start();
}

} // namespace velkor
