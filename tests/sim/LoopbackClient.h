/*
 * Gives tests two Qt clients that turn asynchronous network traffic into plain values. The HTTP
 * side starts a request, waits for the reply and copies it into an HttpAnswer, while the WebSocket
 * side gathers frames and close state from signals into public fields. Both depend on a running Qt
 * event loop, so a test has to wait for a result rather than read the fields right after a call.
 */
#pragma once

#include "runtime/Json.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebSocket>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velkor::sim::testing {

using velkor::testing::waitFor;

struct HttpAnswer {
    int status = 0; // 0: no answer
    std::string body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Needs the name in lower case, because wait stores the keys that way and the map is
    // case-sensitive: etag finds the header, ETag gives an empty string.
    std::string header(const char* name) const { return headers.value(name).toStdString(); }
    QMap<QByteArray, QByteArray> headers;
    std::optional<json::bj::value> json() const { return velkor::json::parse(body); }
};

// A plain HTTP client over loopback; each call waits (bounded) for its answer.
class PlainHttp {
public:
    HttpAnswer get(const QString& url, const QList<QPair<QByteArray, QByteArray>>& headers = {}, int timeoutMs = 5000)
    {
        QNetworkRequest r{QUrl(url)};
        for (const auto& [k, v] : headers)
            r.setRawHeader(k, v);
        r.setTransferTimeout(timeoutMs);
        // The wait outlasts the transfer timeout by two seconds, so Qt aborts a stalled request
        // first and the answer carries its error.
        return wait(m_nam.get(r), timeoutMs + 2000);
    }
    HttpAnswer send(const QByteArray& method, const QString& url, const std::string& body)
    {
        QNetworkRequest r{QUrl(url)};
        r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        r.setTransferTimeout(5000);
        return wait(m_nam.sendCustomRequest(r, method, QByteArray::fromStdString(body)), 7000);
    }
    // Returns at once with the request under way. Pass the reply to wait, which also schedules its
    // deletion; otherwise it lives as long as the manager that owns it.
    QNetworkReply* start(const QString& url) { return m_nam.get(QNetworkRequest{QUrl(url)}); }
    static HttpAnswer wait(QNetworkReply* reply, int ms)
    {
        waitFor([reply] { return reply->isFinished(); }, ms);
        HttpAnswer a;
        // Without a response the attribute is an invalid QVariant, which toInt turns into 0, the
        // mark for no answer.
        a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        a.body = reply->readAll().toStdString();
        a.error = reply->error();
        for (const auto& [k, v] : reply->rawHeaderPairs())
            a.headers[k.toLower()] = v;
        // Everything needed has been copied by now. Deletion is left to the event loop so that the
        // reply does not vanish while Qt is still delivering its signals.
        reply->deleteLater();
        return a;
    }

private:
    QNetworkAccessManager m_nam;
};

// A plain WebSocket client keeping every text frame it gets.
class PlainWs {
public:
    explicit PlainWs(const QString& url)
    {
        // Handlers are connected before open so that no early signal is missed. They capture this,
        // which stays valid because the QWebSocket member makes the object impossible to copy or
        // move.
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString& t) { frames.push_back(t.toStdString()); });
        QObject::connect(&m_socket, &QWebSocket::disconnected, [this] {
            closed = true;
            closeCode = m_socket.closeCode();
        });
        // The peer vanishing without a close frame shows as a socket error before the disconnect.
        QObject::connect(&m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                         [this](QAbstractSocket::SocketError) { endedWithoutCloseFrame = true; });
        m_socket.open(QUrl(url));
    }
    bool waitOpen() { return waitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }); }
    void send(const std::string& text) { m_socket.sendTextMessage(QString::fromStdString(text)); }
    // Events of every frame from `from` on, arrays flattened; the text frames that are not JSON are skipped.
    std::vector<json::bj::value> events(std::size_t from = 0) const
    {
        std::vector<json::bj::value> out;
        // Passing the frame count noted before an action gives only the events that came after it.
        for (std::size_t i = from; i < frames.size(); ++i) {
            auto v = velkor::json::parse(frames[i]);
            if (!v)
                continue;
            // An array is spread out, an object with an events array gives up that list, and
            // anything else is kept whole.
            if (v->is_array())
                out.insert(out.end(), v->as_array().begin(), v->as_array().end());
            else if (const auto* list = velkor::json::member(*v, "events"); list && list->is_array())
                out.insert(out.end(), list->as_array().begin(), list->as_array().end());
            else
                out.push_back(*v);
        }
        return out;
    }

    std::vector<std::string> frames;
    bool closed = false;
    int closeCode = 0;
    bool endedWithoutCloseFrame = false;

private:
    // Declared last and so destroyed first: a signal raised while the socket goes down still finds
    // the fields above alive.
    QWebSocket m_socket;
};

} // namespace velkor::sim::testing
