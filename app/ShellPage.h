#pragma once

#include <QWebEnginePage>

namespace velkor {

// A page that stays on the application's own scheme: navigation elsewhere is refused (links the user
// clicks open in the system browser) and the page may not open windows of its own.
class ShellPage final : public QWebEnginePage {
    Q_OBJECT
public:
    ShellPage(QWebEngineProfile* profile, QString label, QObject* parent = nullptr);
    const QString& label() const { return m_label; }

Q_SIGNALS:
    void consoleMessage(int level, const QString& message, int line, const QString& source);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;

private:
    QString m_label;
};

} // namespace velkor
