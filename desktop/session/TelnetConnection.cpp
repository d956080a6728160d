#include "session/TelnetConnection.h"

#include <libtelnet.h>

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

// We announce our terminal type; the receiver echoes and suppresses go-ahead.
const telnet_telopt_t options[] = {
    {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

} // namespace

TelnetConnection::TelnetConnection(QObject* parent) : QObject(parent), m_telnet(nullptr, telnet_free)
{
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
        // What arrives while a receiver of our text runs the event loop (an
        // FTP keep-alive pumps events) gets no readyRead of its own: read on
        // until the socket is empty, or those bytes wait for ever.
        while (m_socket.bytesAvailable() > 0) {
            const QByteArray bytes = m_socket.readAll();
            if (m_telnet)
                telnet_recv(m_telnet.get(), bytes.constData(), size_t(bytes.size()));
        }
    });
    connect(&m_socket, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError) { emit failed(m_socket.errorString()); });
    connect(&m_socket, &QTcpSocket::disconnected, this, [this] { emit closed(); });
    connect(&m_socket, &QTcpSocket::connected, this, [this] { keepAlive(); });
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

TelnetConnection::~TelnetConnection()
{
    m_socket.disconnect(this);
    m_socket.abort();
}

void TelnetConnection::keepAlive()
{
    // A receiver that loses power or its cable leaves a connection that
    // never ends by itself: probe it after 10 s of silence, every 5 s.
    m_socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#if defined(Q_OS_UNIX) && defined(TCP_KEEPIDLE)
    const auto fd = int(m_socket.socketDescriptor());
    const int idle = 10, interval = 5, count = 3;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
}

void TelnetConnection::reset()
{
    m_telnet.reset(telnet_init(options, &TelnetConnection::onEvent, 0, this));
}

void TelnetConnection::open(const QString& host, quint16 port)
{
    close();
    reset();
    m_socket.connectToHost(host, port);
}

void TelnetConnection::close()
{
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        return;
    // What was sent last still goes out (a restart command, for example).
    m_socket.flush();
    m_socket.abort();
}

bool TelnetConnection::isOpen() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

bool TelnetConnection::isClosed() const
{
    return m_socket.state() == QAbstractSocket::UnconnectedState;
}

void TelnetConnection::send(const QByteArray& bytes)
{
    if (m_telnet)
        telnet_send(m_telnet.get(), bytes.constData(), size_t(bytes.size()));
}

void TelnetConnection::onEvent(telnet_t* telnet, telnet_event_t* event, void* self)
{
    auto* connection = static_cast<TelnetConnection*>(self);
    switch (event->type) {
    case TELNET_EV_DATA:
        emit connection->received(QByteArray(event->data.buffer, qsizetype(event->data.size)));
        break;
    case TELNET_EV_SEND:
        connection->m_socket.write(event->data.buffer, qint64(event->data.size));
        break;
    case TELNET_EV_TTYPE:
        if (event->ttype.cmd == TELNET_TTYPE_SEND)
            telnet_ttype_is(telnet, "VT100");
        break;
    case TELNET_EV_ERROR:
        emit connection->failed(QString::fromUtf8(event->error.msg));
        connection->close();
        break;
    default:
        break;
    }
}
