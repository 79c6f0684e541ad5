/*
 * Runs one HTTP/1.1 request over a fresh TCP or TLS socket and reads one answer, parsing it as
 * bytes arrive. start() connects, send() writes the head and body once the socket is connected or
 * encrypted, and readAvailable() feeds chunks to parse(), a state machine over m_stage from status
 * line through headers to a fixed-length, chunked or until-close body. A single-shot idle timer,
 * restarted on each read and write, fails the exchange when nothing moves. Every end goes through
 * finish(), which detaches and aborts the socket and then emits finished() once.
 */
#include "api/httpexchange.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>

namespace quorl {

namespace {

// What Qt holds of the socket's incoming bytes, and what one read takes from it: the rest waits
// in the system's socket buffer until the answer so far has been looked at.
constexpr qint64 readChunk = 64 * 1024;
// A status line, a header line or a chunk-size line; and the whole head of the answer.
constexpr qsizetype maxLine = 8 * 1024;
// Counted over status, header and trailer lines without their line endings, so the bytes on the
// wire run a little higher.
constexpr qsizetype maxHead = 64 * 1024;

const QString tooLarge = QStringLiteral("answer too large");
const QString protocolError = QStringLiteral("Protocol error");

QByteArray hostHeader(const QUrl &url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (QHostAddress(url.host()).protocol() == QAbstractSocket::IPv6Protocol)
        host = '[' + host + ']';
    const int port = url.port();
    if (port != -1 && port != (url.scheme() == QLatin1String("https") ? 443 : 80))
        host += ':' + QByteArray::number(port);
    return host;
}

// Builds the origin-form target from the encoded path, or "/" when it is empty, plus the encoded
// query; the fragment is left out.
QByteArray target(const QUrl &url)
{
    QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty())
        path = "/";
    if (url.hasQuery())
        path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    return path;
}

// A decimal length without sign or spaces; none when the text is anything else.
std::optional<qint64> parseLength(const QByteArray &text)
{
    // At most 18 digits keeps toLongLong from overflowing, since 999999999999999999 is below 2^63.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    return text.toLongLong();
}

} // namespace

HttpExchange::HttpExchange(Request request, qint64 maxBodyBytes,
                           std::chrono::milliseconds idleTimeout, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_maxBodyBytes(maxBodyBytes)
{
    // Single-shot, so each restart moves the deadline forward; the timer only fires after a full
    // interval with no progress.
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleTimeout);
    connect(&m_idle, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("Operation canceled")); });
}

HttpExchange::~HttpExchange()
{
    // Cuts the socket's signals first, so the socket, destroyed as a child after this body runs,
    // cannot call back into a half-destroyed exchange.
    if (m_socket)
        m_socket->disconnect(this);
}

void HttpExchange::start()
{
    const QUrl &url = m_request.url;
    const bool secure = url.scheme() == QLatin1String("https");
    // An unknown scheme fails before any socket exists, so finished() is emitted before start()
    // returns.
    if (!secure && url.scheme() != QLatin1String("http")) {
        fail(QStringLiteral("Protocol \"%1\" is unknown").arg(url.scheme()));
        return;
    }
    m_socket = secure ? new QSslSocket(this) : new QTcpSocket(this);
    m_socket->setReadBufferSize(readChunk);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpExchange::readAvailable);
    // Writing counts as progress too, so a slow upload of a large body does not time out.
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] { m_idle.start(); });
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpExchange::closed);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        switch (error) {
        // A peer closing is handled like a disconnect, since it is the normal end of an
        // until-close body; other errors fail with their own text.
        case QAbstractSocket::RemoteHostClosedError:
            closed();
            break;
        case QAbstractSocket::ConnectionRefusedError:
            fail(QStringLiteral("Connection refused"));
            break;
        case QAbstractSocket::HostNotFoundError:
            fail(QStringLiteral("Host %1 not found").arg(m_request.url.host()));
            break;
        default:
            fail(m_socket->errorString());
        }
    });
    // Falls back to 443 or 80 when the URL names no port.
    const quint16 port = url.port(secure ? 443 : 80);
    // Started here, so the timer also covers the connect and the TLS handshake.
    m_idle.start();
    if (auto *ssl = qobject_cast<QSslSocket *>(m_socket)) {
        // For TLS the request waits for encrypted rather than connected, so nothing is written
        // before the handshake ends.
        connect(ssl, &QSslSocket::encrypted, this, &HttpExchange::send);
        ssl->connectToHostEncrypted(url.host(), port);
    } else {
        connect(m_socket, &QTcpSocket::connected, this, &HttpExchange::send);
        m_socket->connectToHost(url.host(), port);
    }
}

void HttpExchange::abort(const QString &reason)
{
    // Like any failure it does nothing once the exchange has finished, and otherwise emits
    // finished() synchronously.
    fail(reason);
}

void HttpExchange::send()
{
    // Host comes first, then the caller's headers, then Content-Length only when there is a body;
    // Connection: close asks the server to end the connection after the answer, which until-close
    // framing needs.
    QByteArray head = m_request.method + ' ' + target(m_request.url) + " HTTP/1.1\r\n";
    head += "Host: " + hostHeader(m_request.url) + "\r\n";
    for (const auto &[name, value] : m_request.headers)
        head += name + ": " + value + "\r\n";
    if (m_request.body)
        head += "Content-Length: " + QByteArray::number(m_request.body->size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    m_socket->write(head + m_request.body.value_or(QByteArray()));
    // The parser leaves Connecting only once the request is written, so bytes are read as an
    // answer only after it.
    m_stage = Stage::StatusLine;
    m_idle.start();
}

void HttpExchange::readAvailable()
{
    // Reads one chunk and parses it before reading more, so the size limits act before m_in grows;
    // it stops as soon as parse() reports the end.
    while (!m_finished && m_socket->bytesAvailable() > 0) {
        m_in += m_socket->read(readChunk);
        m_idle.start();
        if (!parse())
            return;
    }
}

std::optional<QByteArray> HttpExchange::takeLine()
{
    // Lines end at LF and a CR before it is dropped; without a whole line nothing is taken and the
    // bytes stay in m_in.
    const qsizetype end = m_in.indexOf('\n');
    if (end < 0)
        return std::nullopt;
    QByteArray line = m_in.left(end);
    m_in.remove(0, end + 1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// Takes what it can of the bytes read so far; false once the exchange has finished.
bool HttpExchange::parse()
{
    for (;;) {
        switch (m_stage) {
        case Stage::Connecting:
        case Stage::Done:
            return !m_finished;
        case Stage::StatusLine:
        case Stage::Headers:
        case Stage::ChunkSize:
        case Stage::ChunkEnd:
        case Stage::Trailers: {
            const std::optional<QByteArray> line = takeLine();
            if (!line) {
                // A partial line beyond maxLine fails at once, so input without a newline cannot
                // grow m_in without bound.
                if (m_in.size() > maxLine) {
                    fail(protocolError);
                    return false;
                }
                return true;
            }
            // Chunk-size and chunk-end lines belong to the body's framing, not to the head, and
            // are not counted.
            if (m_stage != Stage::ChunkSize && m_stage != Stage::ChunkEnd)
                m_headBytes += line->size();
            if (m_headBytes > maxHead) {
                fail(tooLarge);
                return false;
            }
            if (m_stage == Stage::StatusLine) {
                // "HTTP/1.1 200 OK" splits into "HTTP/1.1", "200" and "OK"; a missing second part
                // gives an empty text, which parseLength refuses.
                const QList<QByteArray> parts = line->split(' ');
                const std::optional<qint64> status = parseLength(parts.value(1));
                if (!line->startsWith("HTTP/1.") || !status || *status < 100 || *status > 999) {
                    fail(protocolError);
                    return false;
                }
                m_status = int(*status);
                // An interim 1xx answer brings its own headers, so the final answer's headers
                // start empty.
                m_headers.clear();
                m_stage = Stage::Headers;
            } else if (m_stage == Stage::Headers) {
                if (line->isEmpty()) {
                    if (!beginBody())
                        return false;
                    continue;
                }
                const qsizetype colon = line->indexOf(':');
                if (colon <= 0) {
                    fail(protocolError);
                    return false;
                }
                // Names are lowercased and repeated headers joined with ", ": two
                // Transfer-Encoding lines "gzip" and "chunked" become "gzip, chunked".
                const QByteArray name = line->left(colon).trimmed().toLower();
                const QByteArray value = line->mid(colon + 1).trimmed();
                QByteArray &joined = m_headers[name];
                joined = joined.isEmpty() ? value : joined + ", " + value;
            } else if (m_stage == Stage::ChunkSize) {
                bool ok = false;
                // Extensions after ";" are dropped; at most 15 hex digits keep the size within
                // qint64, and toLongLong rejects anything but hex.
                const QByteArray digits = line->split(';').first().trimmed();
                const qint64 size = digits.size() <= 15 ? digits.toLongLong(&ok, 16) : -1;
                if (!ok || size < 0) {
                    fail(protocolError);
                    return false;
                }
                // The declared size is checked against the limit before any of its bytes arrive.
                if (m_body.size() + size > m_maxBodyBytes) {
                    fail(tooLarge);
                    return false;
                }
                m_left = size;
                // A zero-size chunk ends the data; trailer lines follow until an empty one.
                m_stage = size == 0 ? Stage::Trailers : Stage::ChunkData;
            } else if (m_stage == Stage::ChunkEnd) {
                // Each chunk's data must be followed by its own empty line.
                if (!line->isEmpty()) {
                    fail(protocolError);
                    return false;
                }
                m_stage = Stage::ChunkSize;
            } else if (line->isEmpty()) {
                // The terminating chunk and its trailers: only now is a chunked answer whole.
                succeed();
                return false;
            }
            break;
        }
        case Stage::Body:
        case Stage::ChunkData:
        case Stage::UntilClose: {
            if (m_in.isEmpty())
                return true;
            // With m_left at 10 and 25 bytes buffered, 10 are taken and 15 stay for the next
            // stage; until-close takes everything.
            const qsizetype take = m_stage == Stage::UntilClose
                ? m_in.size()
                : qsizetype(std::min<qint64>(m_left, m_in.size()));
            if (!appendBody(m_in.left(take)))
                return false;
            m_in.remove(0, take);
            if (m_stage == Stage::UntilClose)
                return true;
            m_left -= take;
            if (m_left > 0)
                return true;
            // A fixed-length body is whole here; a chunk instead expects its closing empty line.
            if (m_stage == Stage::Body) {
                succeed();
                return false;
            }
            m_stage = Stage::ChunkEnd;
            break;
        }
        }
    }
}

// Decides how the body is framed, as HTTP/1.1 has it: a chunked transfer coding wins over any
// Content-Length; without either the body runs until the connection closes.
bool HttpExchange::beginBody()
{
    if (m_status < 200) {
        // For example "100 Continue": parsing returns to the status line for the final answer.
        m_stage = Stage::StatusLine; // an interim answer; the real one follows
        return true;
    }
    // These answers never carry a body, whatever their headers say.
    if (m_request.method == "HEAD" || m_status == 204 || m_status == 304) {
        succeed();
        return false;
    }
    const QByteArray coding = m_headers.value("transfer-encoding");
    if (!coding.isEmpty()) {
        // Only a last coding of chunked frames the body: "gzip, chunked" is chunked, while
        // "chunked, gzip" runs until close.
        const bool chunked = coding.split(',').last().trimmed().toLower() == "chunked";
        m_stage = chunked ? Stage::ChunkSize : Stage::UntilClose;
        return true;
    }
    if (!m_headers.contains("content-length")) {
        m_stage = Stage::UntilClose;
        return true;
    }
    // Repeated Content-Length headers joined as "12, 12" are not plain decimal and fail here.
    const std::optional<qint64> length = parseLength(m_headers.value("content-length"));
    if (!length) {
        fail(protocolError);
        return false;
    }
    if (*length > m_maxBodyBytes) {
        fail(tooLarge);
        return false;
    }
    // Nothing to wait for, so the answer ends without reading more.
    if (*length == 0) {
        succeed();
        return false;
    }
    m_left = *length;
    m_stage = Stage::Body;
    return true;
}

bool HttpExchange::appendBody(const QByteArray &bytes)
{
    // Checked before appending; on failure, fail() also drops the body kept so far.
    if (m_body.size() + bytes.size() > m_maxBodyBytes) {
        fail(tooLarge);
        return false;
    }
    m_body += bytes;
    return true;
}

void HttpExchange::closed()
{
    if (m_finished)
        return;
    // Whoever waits for the end may let go of this exchange as it hears of it.
    const QPointer<HttpExchange> self(this);
    // Drains bytes still buffered first, since the close may come with the last of the answer
    // unread.
    readAvailable();
    if (!self || m_finished)
        return;
    // Only an until-close body ends properly at a close; in any other stage the answer was cut
    // off.
    if (m_stage == Stage::UntilClose)
        succeed();
    else
        fail(QStringLiteral("Connection closed")); // Qt's text for an answer cut off
}

void HttpExchange::succeed()
{
    m_stage = Stage::Done;
    finish();
}

void HttpExchange::fail(const QString &reason)
{
    // Only the first reason is kept; a later failure or abort changes nothing.
    if (m_finished)
        return;
    m_failure = reason;
    // A failed exchange hands out no partial body.
    m_body.clear();
    finish();
}

void HttpExchange::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_stage = Stage::Done;
    m_idle.stop();
    m_in.clear();
    if (m_socket) {
        // Disconnecting before the abort keeps the socket's resulting signals from re-entering
        // closed() or fail().
        m_socket->disconnect(this);
        m_socket->abort();
    }
    // Emitted last, as a receiver may let go of this exchange while handling it.
    Q_EMIT finished();
}

} // namespace quorl
