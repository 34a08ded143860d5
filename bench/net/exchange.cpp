// What one command exchange costs in our code (core::runExchange() over net::UdpClient)
// against the bare system calls in C, both against the same instant echo peer on loopback;
// how soon an event that arrives during a wait is handled; what a 2 s wait without an answer
// costs in CPU.

#include "bench/support/bare_exchange.h"
#include "bench/support/benchutil.h"
#include "bench/support/probe.h"
#include "core/errors.h"
#include "core/runexchange.h"
#include "net/udpclient.h"
#include "tests/support/loopbackpeer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <thread>

using testsupport::LoopbackPeer;
using testsupport::PeerAnswer;

namespace {

constexpr int kBlock = 200;   // exchanges per block
constexpr int kRounds = 21;   // blocks of each kind, alternating

struct PerExchange
{
    double wallUs = 0;
    double cpuUs = 0;  // this thread only; the peer runs on its own
};

core::ExchangeRequest requestFor(const LoopbackPeer &peer)
{
    core::ExchangeRequest r;
    r.host = QStringLiteral("127.0.0.1");
    r.port = QString::number(peer.port());
    r.fields = {QStringLiteral("3"), QStringLiteral("32"), QStringLiteral("900"),
                QStringLiteral("090")};
    return r;
}

PerExchange ours(net::UdpClient &client, const core::ExchangeRequest &request, int n)
{

    int answers = 0;
    const auto sink = [&answers](const QString &line) {
        if (line.startsWith(QLatin1String("Antwort")))
            ++answers;
    };
    const double c0 = bench::cpuUs(RUSAGE_THREAD), t0 = bench::nowUs();
    for (int i = 0; i < n; ++i)
        core::runExchange(client, request, sink);
    const double t1 = bench::nowUs(), c1 = bench::cpuUs(RUSAGE_THREAD);
    if (answers != n)
        bench::fatal("an exchange of ours got no answer");
    return {(t1 - t0) / n, (c1 - c0) / n};
}

PerExchange bare(const LoopbackPeer &peer, int n)
{
    char answer[8192];
    const double c0 = bench::cpuUs(RUSAGE_THREAD), t0 = bench::nowUs();
    for (int i = 0; i < n; ++i) {
        if (bare_exchange(0x7F000001, peer.port(), "332900090", 9, 10000, answer, sizeof answer) != 9)
            bench::fatal("a bare exchange got no answer");
    }
    const double t1 = bench::nowUs(), c1 = bench::cpuUs(RUSAGE_THREAD);
    return {(t1 - t0) / n, (c1 - c0) / n};
}

void exchangeCost()
{
    LoopbackPeer peer(PeerAnswer::echo());
    peer.setRecording(false);
    net::UdpClient client;
    client.setReceiveTimeout(10000);
    const core::ExchangeRequest request = requestFor(peer);

    ours(client, request, 50);  // warm-up
    bare(peer, 50);
    std::vector<double> oursWall, oursCpu, bareWall, bareCpu;
    for (int round = 0; round < kRounds; ++round) {
        PerExchange a, b;
        if (round % 2 == 0) {
            a = ours(client, request, kBlock);
            b = bare(peer, kBlock);
        } else {
            b = bare(peer, kBlock);
            a = ours(client, request, kBlock);
        }
        oursWall.push_back(a.wallUs);
        oursCpu.push_back(a.cpuUs);
        bareWall.push_back(b.wallUs);
        bareCpu.push_back(b.cpuUs);
    }
    std::printf("exchange against an instant echo peer (%d blocks of %d, alternating)\n", kRounds,
                kBlock);
    std::printf("  ours, runExchange + UdpClient:            %7.1f us wall  %6.1f us CPU per exchange\n",
                bench::median(oursWall), bench::median(oursCpu));
    std::printf("  bare C, socket/sendto/poll/recvfrom/close: %6.1f us wall  %6.1f us CPU per exchange\n",
                bench::median(bareWall), bench::median(bareCpu));
    std::printf("  ratio ours/bare, CPU (median of pairs):    %6.2f\n",
                bench::median(bench::ratios(oursCpu, bareCpu)));
    bench::target("ratio ours/bare, wall time (median of pairs)",
                  bench::median(bench::ratios(oursWall, bareWall)), 1.2);
}

// An event that reaches the main thread from outside while an exchange waits (bench/probe.h).
void wakeUpLatency()
{
    constexpr int kSamples = 16;
    LoopbackPeer peer(PeerAnswer::echo().late(250));
    peer.setRecording(false);
    net::UdpClient client;
    client.setReceiveTimeout(10000);
    const core::ExchangeRequest request = requestFor(peer);
    bench::PostedProbe posted;
    bench::SocketProbe socket;

    std::mt19937 random(7);
    std::uniform_int_distribution<int> when(30, 200);  // ms into the 250 ms wait
    for (int i = 0; i < 2 * kSamples; ++i) {
        const int delay = when(random);
        const bool viaSocket = i % 2;
        std::thread poster([&, delay, viaSocket] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            if (viaSocket)
                socket.write();
            else
                posted.post();
        });
        core::runExchange(client, request, [](const QString &) {});
        poster.join();
        QCoreApplication::processEvents();  // one that came too late still counts, late
    }
    std::printf("wake-up during a wait (%d events of each kind, 30..200 ms into a 250 ms wait)\n",
                kSamples);
    std::printf("  posted from another thread:   median %6.2f ms  max %6.2f ms\n",
                bench::median(posted.latencyMs), bench::maximum(posted.latencyMs));
    std::printf("  socket written by a thread:   median %6.2f ms  max %6.2f ms\n",
                bench::median(socket.latencyMs), bench::maximum(socket.latencyMs));
    std::vector<double> all = posted.latencyMs;
    all.insert(all.end(), socket.latencyMs.begin(), socket.latencyMs.end());
    if (all.size() != 2 * kSamples)
        bench::fatal("an event was lost");
    bench::target("wake-up latency, worst of all events", bench::maximum(all), 20, " ms");
}

void idleWaitCpu()
{
    LoopbackPeer peer(PeerAnswer::silence());
    net::UdpClient client;
    client.setReceiveTimeout(2000);
    const core::ExchangeRequest request = requestFor(peer);

    std::vector<double> cpuMs, wallMs;
    for (int i = 0; i < 3; ++i) {
        bool noAnswer = false;
        const double c0 = bench::cpuUs(RUSAGE_SELF), t0 = bench::nowUs();
        core::runExchange(client, request, [&noAnswer](const QString &line) {
            noAnswer = line.startsWith(QLatin1String("Rechner antwortet nicht."));
        });
        const double t1 = bench::nowUs(), c1 = bench::cpuUs(RUSAGE_SELF);
        if (!noAnswer)
            bench::fatal("the silent peer answered");
        cpuMs.push_back((c1 - c0) / 1000);
        wallMs.push_back((t1 - t0) / 1000);
    }
    std::printf("a 2000 ms wait without an answer (3 runs)\n");
    std::printf("  wall: median %.1f ms; CPU of the whole process: median %.2f ms\n",
                bench::median(wallMs), bench::median(cpuMs));
    bench::target("CPU time of the wait, worst run", bench::maximum(cpuMs), 20, " ms");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        exchangeCost();
        wakeUpLatency();
        idleWaitCpu();
    } catch (const core::ConsoleError &e) {
        bench::fatal(e.what());
    }
    return 0;
}
