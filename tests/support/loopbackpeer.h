#pragma once

// A UDP peer on loopback for tests and benchmarks. It binds a 127.x address on a free port, runs
// on its own thread, records every datagram it gets (bytes, source address and port) and answers
// each one as its current PeerAnswer says: echo, silence, zero bytes, fixed or N bytes, after a
// delay, from its own socket, from another port or from another 127.x address.
//
//     testsupport::LoopbackPeer peer;                       // 127.0.0.1, echo
//     peer.setAnswer(testsupport::PeerAnswer::filled(8192));
//     ... send to peer.port() ...
//     QVERIFY(peer.waitForReceived(1, 1000));
//     QCOMPARE(peer.received().at(0).bytes, QByteArray("332900090"));
//
// Everything may be called from any thread; nothing here needs a Qt event loop.

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace testsupport {

struct PeerAnswer
{
    enum class Kind { Echo, Silence, Bytes };
    enum class From {
        SameSocket,    // the peer's own address and port
        OtherPort,     // the peer's address, another port (LoopbackPeer::otherPort())
        OtherAddress,  // another 127.x address (LoopbackPeer::otherAddress())
    };

    Kind kind = Kind::Echo;
    QByteArray bytes;  // for Kind::Bytes; empty means a zero-byte datagram
    int delayMs = 0;
    From from = From::SameSocket;

    static PeerAnswer echo();
    static PeerAnswer silence();
    static PeerAnswer zeroBytes();
    static PeerAnswer fixed(const QByteArray &bytes);
    static PeerAnswer filled(int size, char fill = 'A');

    PeerAnswer late(int ms) const;         // the same answer, sent ms after the datagram came
    PeerAnswer fromOtherPort() const;
    PeerAnswer fromOtherAddress() const;
};

struct ReceivedDatagram
{
    QByteArray bytes;
    quint32 sourceAddress = 0;  // host byte order
    quint16 sourcePort = 0;
};

class LoopbackPeer
{
public:
    // Binds address (127.x) on a free port and starts answering. The other address is the next
    // one up (127.0.0.1 -> 127.0.0.2). Throws std::runtime_error when a socket cannot be bound.
    explicit LoopbackPeer(PeerAnswer answer = PeerAnswer::echo(),
                          const QString &address = QStringLiteral("127.0.0.1"));
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer &) = delete;
    LoopbackPeer &operator=(const LoopbackPeer &) = delete;

    QString address() const;       // dotted, e.g. "127.0.0.1"
    quint16 port() const;
    QString otherAddress() const;  // where From::OtherAddress answers come from
    quint16 otherPort() const;     // where From::OtherPort answers come from

    // Applies to datagrams that arrive from now on.
    void setAnswer(const PeerAnswer &answer);

    QList<ReceivedDatagram> received() const;
    int receivedCount() const;
    // Blocks the calling thread until count datagrams came in total, or timeoutMs passed.
    bool waitForReceived(int count, int timeoutMs) const;

    int answersSent() const;
    bool waitForAnswersSent(int count, int timeoutMs) const;

    void clear();  // forgets the received datagrams and the count of answers
    // Benchmarks turn recording off so that a long run does not grow; the counts still run.
    void setRecording(bool on);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace testsupport
