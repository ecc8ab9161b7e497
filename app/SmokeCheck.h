#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QWebEngineView;

namespace velkor {

class ShellPage;

// `velkor --smoke-test FILE.png`: waits for the main page to render and connect its bridge, checks its origin, that no console
// error or CSP violation happened and that a computed mixed colour came out right, saves a screenshot,
// and exits with 0 when all held (else 1, with the reasons on stderr).
class SmokeCheck final : public QObject {
    Q_OBJECT
public:
    // With `bridgeRounds` > 0 it then measures that many bridge round trips from the page and prints them.
    SmokeCheck(QWebEngineView& view, ShellPage& page, QString screenshot, int bridgeRounds = 0);

private:
    void poll();
    void finish(const QString& origin, const QString& mixed);
    void measureBridge();
    void done();

    QWebEngineView& m_view;
    ShellPage& m_page;
    QString m_screenshot;
    QStringList m_problems;
    int m_polls = 0;
    int m_grabs = 0;
    int m_rounds = 0;
};

} // namespace velkor
