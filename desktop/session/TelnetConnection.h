#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpSocket>

#include <memory>

struct telnet_t;

// A telnet client connection: the socket, and libtelnet for the protocol. It
// answers option negotiation itself (terminal type VT100, the server echoes,
// no local echo) and hands on only the text the receiver prints.
class TelnetConnection : public QObject
{
    Q_OBJECT

public:
    explicit TelnetConnection(QObject* parent = nullptr);
    ~TelnetConnection() override;

    // Starts connecting; an open connection is closed first.
    void open(const QString& host, quint16 port = 23);
    void close();
    bool isOpen() const;
    // Neither connecting nor connected.
    bool isClosed() const;
    // Sends text as it is (IAC bytes are escaped).
    void send(const QByteArray& bytes);

signals:
    void received(const QByteArray& text);
    // The connection could not be made, or it ended.
    void failed(const QString& reason);
    void closed();

private:
    static void onEvent(telnet_t* telnet, union telnet_event_t* event, void* self);
    void reset();
    void keepAlive();

    QTcpSocket m_socket;
    std::unique_ptr<telnet_t, void (*)(telnet_t*)> m_telnet;
};
