#pragma once

// What the window's tests share: a recorder in place of the message boxes, local host queries
// that never ask a resolver, and a window aimed at a loopback peer.

#include "window/controls/logview.h"
#include "window/controls/targetselector.h"
#include "window/mainwindow.h"
#include "window/messageservice.h"
#include "net/localhost.h"
#include "net/socketerror.h"
#include "net/udpclient.h"
#include "tests/support/loopbackpeer.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QStringList>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace windowtest {

class RecordingMessages : public MessageService
{
public:
    QStringList errors;
    QStringList messages;
    QStringList startupErrors;
    QStringList fileDialogs;  // "caption|suggested path" for each file dialog
    QString fileChosen;       // what the file dialog answers; empty: cancelled

    void showError(const QString &message) override { errors.append(message); }
    void showMessage(const QString &text) override { messages.append(text); }
    void showStartupError(const QString &text) override { startupErrors.append(text); }
    QString chooseSaveFile(const QString &caption, const QString &suggestedPath) override
    {
        fileDialogs.append(caption + u'|' + suggestedPath);
        return fileChosen;
    }

    QStringList openDialogs;  // "caption|folder" for each dialog for a file to read
    QString openChosen;       // what it answers; empty: cancelled
    QString chooseOpenFile(const QString &caption, const QString &folder) override
    {
        openDialogs.append(caption + u'|' + folder);
        return openChosen;
    }

    QStringList questions;  // "text|accept|reject" for each question
    bool answerYes = false;
    std::function<void()> duringQuestion;  // runs while the question is "open"
    bool ask(const QString &text, const QString &accept, const QString &reject) override
    {
        questions.append(text + u'|' + accept + u'|' + reject);
        if (duringQuestion)
            duringQuestion();
        return answerYes;
    }

    int repeatDialogs = 0;
    std::optional<core::RepeatSettings> repeatChosen;  // none: cancelled
    std::optional<core::RepeatSettings> askRepeat(const core::RepeatSettings &) override
    {
        ++repeatDialogs;
        return repeatChosen;
    }
};

constexpr quint32 kLocalAddress = 0xC0A8B20A;  // 192.168.178.10

// The local computer "steuer-pc" at 192.168.178.10; with failingLookup its name does not resolve
// (11001).
inline net::HostQueries fakeHostQueries(const QString &name = QStringLiteral("steuer-pc"),
                                        bool failingLookup = false)
{
    net::HostQueries queries;
    queries.hostName = [name] { return name; };
    queries.lookup = [failingLookup](const QString &) {
        return failingLookup ? net::LookupResult{11001, {}}
                             : net::LookupResult{0, {kLocalAddress}};
    };
    queries.interfaceAddresses = [] { return QList<quint32>(); };
    return queries;
}

// The target lookup of the window's UDP client: never asks a nameserver.
inline net::LookupResult noTargetLookup(const QString &) { return {11001, {}}; }

// The window with the endpoint the shell would give it: a real UDP client, whose target lookup
// never asks a nameserver and whose system calls a test may replace to put faults in.
struct ClientHolder
{
    explicit ClientHolder(net::SocketApi *api) : client(noTargetLookup, api) {}
    net::UdpClient client;
};

class TestWindow : private ClientHolder, public TUDPMainForm
{
public:
    explicit TestWindow(MessageService &messages, net::HostQueries queries = fakeHostQueries(),
                        net::SocketApi *api = &net::systemSocketApi())
        : ClientHolder(api), TUDPMainForm(messages, std::move(queries), client)
    {
    }
    net::UdpClient &udpClient() { return client; }
};

inline std::unique_ptr<TestWindow> makeWindow(MessageService &messages,
                                              net::HostQueries queries = fakeHostQueries())
{
    return std::make_unique<TestWindow>(messages, std::move(queries));
}

// Shows the window and waits until it is on the screen and FormCreate, which runs right after
// the first showing, has had the answer of its lookup of the local address.
inline bool showWindow(TUDPMainForm &window)
{
    window.show();
    return QTest::qWaitForWindowExposed(&window)
        && QTest::qWaitFor([&window] { return !window.formCreatePending(); });
}

// Target first: the field defaults name an address on the plant's network.
inline void aimAt(TUDPMainForm &window, const testsupport::LoopbackPeer &peer)
{
    window.eZiel_IP->setText(peer.address());
    window.eZiel_Port->setText(QString::number(peer.port()));
}

// The log's lines; the empty line behind the last line break is not one.
inline QStringList logLines(const TUDPMainForm &window)
{
    QStringList lines = window.UDPMemo->toPlainText().split(u'\n');
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// Opens the selector's list with a click on its arrow and clicks the entry's row, as an
// operator picks an entry by mouse. QTRY_VERIFY needs a test function's frame: a failure
// returns from it.
inline void pickByMouse(TUDPMainForm &window, int entry)
{
    TargetSelector *selector = window.ComboBox1;
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                      selector->mapTo(&window, QPoint(selector->width() - 6,
                                                      selector->height() / 2)));
    QAbstractItemView *view = selector->view();
    QTRY_VERIFY(view->isVisible());
    // the list ignores a release within the double-click time after it opened
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    const QRect row = view->visualRect(selector->model()->index(entry, 0));
    QVERIFY(!row.isEmpty());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row.center());
    QTRY_VERIFY(!view->isVisible());
}

// Opens the context menu of widget as a right click does and presses key in it, as the
// operator reaches an entry by its letter (0: closes it). Returns the menu's entries as they
// were: their texts, "&" marks included, with " (aus)" for a disabled one and " [x]" for a
// checked one.
inline QStringList useMenu(QWidget *widget, char key)
{
    const QPoint at = widget->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);  // the menu pops up and returns at once
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (!menu)
        return {"(no menu)"};
    QStringList shown;
    for (const QAction *action : menu->actions()) {
        if (!action->isSeparator()) {
            shown << action->text().section(u'\t', 0, 0) + (action->isEnabled() ? "" : " (aus)")
                    + (action->isChecked() ? " [x]" : "");
        }
    }
    if (key)
        QTest::keyClick(menu, key);
    else
        menu->close();
    if (!QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, 3000))
        shown << "(the menu stayed open)";
    return shown;
}

} // namespace windowtest
