#pragma once

#include <QByteArray>
#include <QWebEngineUrlSchemeHandler>

#include <functional>

namespace velkor {

// The application's own scheme: velkor://app/<path> serves the embedded pages to desktop windows.
class PageScheme final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    static constexpr const char* kScheme = "velkor";
    static constexpr const char* kHost = "app";

    // Must run before the application object exists, or the pages lose their origin.
    static void registerScheme();
    static QUrl url(const QString& pathAndQuery);

    explicit PageScheme(std::function<QByteArray()> bootScript, QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    std::function<QByteArray()> m_boot;
};

} // namespace velkor
