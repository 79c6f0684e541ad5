#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <optional>

class QTcpSocket;

namespace quorl {

// One HTTP/1.1 request and its answer, on a connection of its own that closes after it. The
// answer is read as it arrives, whatever its status, so no answer holds more than the caller's
// limit: Qt's network access buffers 401 and 407 bodies whole and can take a fast body into its
// read buffer before anyone looks at it. Redirects are not followed and nothing is decompressed.
class HttpExchange : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QUrl url; // http or https
        QList<std::pair<QByteArray, QByteArray>> headers;
        std::optional<QByteArray> body; // sent with a Content-Length when set
    };

    // `maxBodyBytes` bounds the answer's body; `idleTimeout` ends an exchange on which nothing
    // moved for that long.
    HttpExchange(Request request, qint64 maxBodyBytes, std::chrono::milliseconds idleTimeout,
                 QObject *parent = nullptr);
    ~HttpExchange() override;

    void start();
    // Ends the exchange at once with `reason` as its failure; finished() is emitted before this
    // returns unless the exchange had already finished.
    void abort(const QString &reason);

    bool isFinished() const { return m_finished; }
    // Why no whole answer arrived: Qt's texts for the same failures ("Connection refused",
    // "Connection closed", "Operation canceled"), or "answer too large".
    std::optional<QString> failure() const { return m_failure; }
    int status() const { return m_status; }
    QByteArray body() const { return m_body; }

Q_SIGNALS:
    void finished();

private:
    enum class Stage {
        Connecting,
        StatusLine,
        Headers,
        Body,
        ChunkSize,
        ChunkData,
        ChunkEnd,
        Trailers,
        UntilClose,
        Done
    };

    void send();
    void readAvailable();
    bool parse();
    std::optional<QByteArray> takeLine();
    bool beginBody();
    bool appendBody(const QByteArray &bytes);
    void closed();
    void succeed();
    void fail(const QString &reason);
    void finish();

    Request m_request;
    qint64 m_maxBodyBytes;
    QTcpSocket *m_socket = nullptr;
    QTimer m_idle;
    QByteArray m_in;
    qsizetype m_headBytes = 0; // of the status line, the headers and the trailers
    Stage m_stage = Stage::Connecting;
    int m_status = 0;
    QHash<QByteArray, QByteArray> m_headers; // names lower-cased
    qint64 m_left = 0; // bytes left of the body or of the current chunk
    QByteArray m_body;
    std::optional<QString> m_failure;
    bool m_finished = false;
};

} // namespace quorl
