#pragma once

#include "bridge/WindowHost.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <map>

class QWebEngineProfile;
class QWebEngineView;

namespace velkor {

class EngineHost;
class ShellPage;

// The page's end of the desktop bridge, published to it as the WebChannel object "bridge".
class PageBridge final : public QObject {
    Q_OBJECT
public:
    PageBridge(EngineHost& host, quint64 key, QObject* parent);
public Q_SLOTS:
    void call(const QString& text);
Q_SIGNALS:
    void message(const QString& text);

private:
    EngineHost& m_host;
    quint64 m_key;
};

// The desktop's windows: one web view per label, each with its own page, channel and engine session.
// Lives on the GUI thread; the WindowHost calls and deliver() may come from the engine thread.
class DesktopWindows final : public QObject, public WindowHost {
    Q_OBJECT
public:
    DesktopWindows(EngineHost& host, QWebEngineProfile* profile);
    ~DesktopWindows() override;

    void open(const WindowSpec& spec) override;
    void focus(const std::string& label) override;
    void close(const std::string& label) override;
    void minimize(const std::string& label) override;
    void setTitle(const std::string& label, const std::string& title) override;
    void setSize(const std::string& label, int width, int height) override;
    void setMinSize(const std::string& label, int width, int height) override;
    void setAlwaysOnTop(const std::string& label, bool on) override;
    void startDrag(const std::string& label) override;
    void startResize(const std::string& label, const std::string& edges) override;
    void geometry(const std::string& label, std::function<void(boost::json::value)> done) override;
    void list(std::function<void(boost::json::value)> done) override;

    // Closes every window now (GUI thread).
    void closeAll();
    // Hands a message to the page behind `key`, if it still exists.
    void deliver(quint64 key, std::string text);
    QWebEngineView* view(const QString& label) const;

private:
    struct Window {
        quint64 key;
        QPointer<QWebEngineView> view;
        QPointer<PageBridge> bridge;
    };
    void openNow(const WindowSpec& spec);
    void onGui(std::function<void()> fn);
    void withView(const std::string& label, std::function<void(QWebEngineView&)> fn);

    EngineHost& m_host;
    QWebEngineProfile* m_profile;
    std::map<QString, Window> m_windows;
    quint64 m_nextKey = 1;
};

} // namespace velkor
