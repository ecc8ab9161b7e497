/*
 * Opens and steers the desktop's web windows and carries messages between their pages and the
 * engine. A page's call goes through its bridge object to EngineHost under the window's key; an
 * answer comes back through DesktopLink to deliver(), which emits it on the bridge holding that
 * key. Requests arriving from the engine are queued to the GUI thread, where the window map lives,
 * and results are posted back to the engine thread. Labels name windows for callers, while keys,
 * which are not reused, tell one opening of a label from the next.
 */
#include "DesktopWindows.h"

#include "EngineHost.h"
#include "PageScheme.h"
#include "ShellPage.h"
#include "bridge/PageLink.h"

#include <QWebChannel>
#include <QWebEngineView>
#include <QWindow>

#include <vector>

namespace velkor {

PageBridge::PageBridge(EngineHost& host, quint64 key, QObject* parent) : QObject(parent), m_host(host), m_key(key) {}

void PageBridge::call(const QString& text) { m_host.receive(m_key, text); }

namespace {

// The engine's end of one window's connection. It holds the key rather than the view, so the
// engine may keep it after the window has closed.
class DesktopLink final : public PageLink {
public:
    DesktopLink(DesktopWindows& windows, quint64 key) : m_windows(windows), m_key(key) {}
    void deliver(std::string text) override { m_windows.deliver(m_key, std::move(text)); }

private:
    DesktopWindows& m_windows;
    quint64 m_key;
};

QString qs(const std::string& s) { return QString::fromStdString(s); }

} // namespace

DesktopWindows::DesktopWindows(EngineHost& host, QWebEngineProfile* profile) : m_host(host), m_profile(profile) {}

DesktopWindows::~DesktopWindows()
{
    // The engine has stopped by now: windows go without telling it.
    const auto windows = std::move(m_windows);
    m_windows.clear();
    for (const auto& [label, w] : windows) {
        // Cuts the destroyed handler set in openNow(), which would otherwise call closePage() and
        // search the map while the views are being deleted.
        if (w.view)
            w.view->disconnect(this);
        delete w.view.data();
    }
}

// Queued even when the caller is already on the GUI thread, so fn runs only after control returns
// to the event loop. Calls still waiting when this object is destroyed are dropped by Qt, so fn
// may capture this.
void DesktopWindows::onGui(std::function<void()> fn) { QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection); }

// The label is looked up when fn runs, not when the request is made. A label that is unknown, or
// whose window has gone by then, is skipped silently.
void DesktopWindows::withView(const std::string& label, std::function<void(QWebEngineView&)> fn)
{
    onGui([this, label = qs(label), fn = std::move(fn)] {
        if (auto* v = view(label))
            fn(*v);
    });
}

QWebEngineView* DesktopWindows::view(const QString& label) const
{
    const auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.view.data();
}

void DesktopWindows::deliver(quint64 key, std::string text)
{
    onGui([this, key, text = std::move(text)] {
        // Matched by key, not label: if "main" was opened as key 1, closed, and reopened as key 2,
        // text still on its way to key 1 matches nothing and is dropped.
        for (auto& [label, w] : m_windows)
            if (w.key == key && w.bridge)
                Q_EMIT w.bridge->message(QString::fromStdString(text));
    });
}

void DesktopWindows::open(const WindowSpec& spec)
{
    onGui([this, spec] { openNow(spec); });
}

void DesktopWindows::openNow(const WindowSpec& spec)
{
    const QString label = qs(spec.label);
    // A label that is already open is only brought forward; the rest of the spec, such as its
    // route and size, is then ignored.
    if (auto* existing = view(label)) {
        existing->showNormal();
        existing->raise();
        existing->activateWindow();
        return;
    }
    const quint64 key = m_nextKey++;
    auto* v = new QWebEngineView;
    v->setAttribute(Qt::WA_DeleteOnClose);
    auto* page = new ShellPage(m_profile, label, v);
    // The channel and the bridge are children of the page, so they end with it; the map's guarded
    // pointer to the bridge then turns null.
    auto* channel = new QWebChannel(page);
    auto* bridge = new PageBridge(m_host, key, page);
    channel->registerObject(QStringLiteral("bridge"), bridge);
    page->setWebChannel(channel);
    v->setPage(page);
    m_windows[label] = Window{key, v, bridge};
    // Comes before load() because EngineHost runs calls in order: the link is open on the engine
    // thread before the first loadStarted posts pageReloading() for the same key.
    m_host.openPage(key, std::make_shared<DesktopLink>(*this, key), spec.label);

    connect(page, &QWebEnginePage::loadStarted, this, [this, key] { m_host.pageReloading(key); });
    connect(v, &QObject::destroyed, this, [this, key, label] {
        m_host.closePage(key);
        const auto it = m_windows.find(label);
        // If the label has been opened again by the time the old view dies, the entry carries a
        // newer key and must stay.
        if (it != m_windows.end() && it->second.key == key)
            m_windows.erase(it);
    });

    Qt::WindowFlags flags = Qt::Window;
    if (spec.frameless)
        flags |= Qt::FramelessWindowHint;
    if (spec.alwaysOnTop)
        flags |= Qt::WindowStaysOnTopHint;
    v->setWindowFlags(flags);
    v->setWindowTitle(qs(spec.title));
    if (spec.width > 0 && spec.height > 0)
        v->resize(spec.width, spec.height);
    // One positive side is enough here, as a 0 sets no limit: 400 by 0 limits only the width.
    if (spec.minWidth > 0 || spec.minHeight > 0)
        v->setMinimumSize(spec.minWidth, spec.minHeight);
    // Tests presence, not value, so 0,0 is a real position. With only one coordinate the placement
    // is left to the window system.
    if (spec.x && spec.y)
        v->move(*spec.x, *spec.y);
    v->load(PageScheme::url(qs(spec.route)));
    v->show();
    v->raise();
    v->activateWindow();
}

void DesktopWindows::focus(const std::string& label)
{
    withView(label, [](QWebEngineView& v) {
        v.showNormal();
        v.raise();
        v.activateWindow();
    });
}

void DesktopWindows::closeAll()
{
    // Works on a copy of guarded pointers, because closing a window can lead to its map entry
    // being erased and to views being deleted during the loop.
    std::vector<QPointer<QWebEngineView>> views;
    for (const auto& [label, w] : m_windows)
        views.push_back(w.view);
    for (const auto& v : views)
        if (v)
            v->close();
}

void DesktopWindows::close(const std::string& label) { withView(label, [](QWebEngineView& v) { v.close(); }); }
void DesktopWindows::minimize(const std::string& label) { withView(label, [](QWebEngineView& v) { v.showMinimized(); }); }

void DesktopWindows::setTitle(const std::string& label, const std::string& title)
{
    withView(label, [title = qs(title)](QWebEngineView& v) { v.setWindowTitle(title); });
}

void DesktopWindows::setSize(const std::string& label, int width, int height)
{
    withView(label, [width, height](QWebEngineView& v) { v.resize(width, height); });
}

void DesktopWindows::setMinSize(const std::string& label, int width, int height)
{
    withView(label, [width, height](QWebEngineView& v) { v.setMinimumSize(width, height); });
}

void DesktopWindows::setAlwaysOnTop(const std::string& label, bool on)
{
    withView(label, [on](QWebEngineView& v) {
        v.setWindowFlag(Qt::WindowStaysOnTopHint, on);
        // Qt hides a visible window when its flags change, so it has to be shown again.
        v.show();
    });
}

void DesktopWindows::startDrag(const std::string& label)
{
    withView(label, [](QWebEngineView& v) {
        // There is no native handle until the window has been created; the window system then
        // carries out the move itself.
        if (auto* w = v.windowHandle())
            w->startSystemMove();
    });
}

// Edges are found by substring and combined, so "bottom-right" gives the bottom and right edges.
// Text naming no edge returns without a request.
void DesktopWindows::startResize(const std::string& label, const std::string& edges)
{
    Qt::Edges e;
    if (edges.find("left") != std::string::npos)
        e |= Qt::LeftEdge;
    if (edges.find("right") != std::string::npos)
        e |= Qt::RightEdge;
    if (edges.find("top") != std::string::npos)
        e |= Qt::TopEdge;
    if (edges.find("bottom") != std::string::npos)
        e |= Qt::BottomEdge;
    if (!e)
        return;
    withView(label, [e](QWebEngineView& v) {
        if (auto* w = v.windowHandle())
            w->startSystemResize(e);
    });
}

// Reads the position on the GUI thread, then runs done on the engine thread. An unknown label
// gives a JSON null; if the engine has stopped, post() drops the answer and done is not called.
void DesktopWindows::geometry(const std::string& label, std::function<void(boost::json::value)> done)
{
    onGui([this, label = qs(label), done = std::move(done)] {
        boost::json::value result;
        if (auto* v = view(label)) {
            const QRect g = v->geometry();
            result = boost::json::object{{"x", g.x()}, {"y", g.y()}, {"width", g.width()}, {"height", g.height()}};
        }
        m_host.post([done, result](Engine&) { done(result); });
    });
}

void DesktopWindows::list(std::function<void(boost::json::value)> done)
{
    onGui([this, done = std::move(done)] {
        boost::json::array labels;
        // The map is ordered, so labels come out sorted. Entries whose view has already gone are
        // left out.
        for (const auto& [label, w] : m_windows)
            if (w.view)
                labels.emplace_back(label.toStdString());
        m_host.post([done, labels](Engine&) { done(labels); });
    });
}

} // namespace velkor
