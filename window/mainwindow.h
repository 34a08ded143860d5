#pragma once

// The console's one window, TUDPMainForm, object name "UDPMainForm".
//
// The constructor builds every control from the control table below (kind, parent, place, size,
// text, font, colour, focus), sets their texts at start and binds their events in bindEvents().
// FormCreate, the window's creation handler, runs right after the window is first shown: a slow
// name service must not keep the window off the screen, so the local address is looked up off
// the window's thread (net::lookupFirstLocalAddress()) and the labels fill in when it answers;
// the receive timeout holds from the first showing on. Every handler reads the control texts,
// calls a rule of console/ and writes texts back; an error that leaves one is shown in the error
// box by guarded(). The window is given its UDP endpoint UDPClient; the exchanges and the port
// changes on it go through a core::ExchangeSession, which owns what happens while an exchange
// waits for its answer (the window keeps handling its events then): a second "Send Message" is
// remembered and runs after it, a port change is applied after it (with the port field's text of
// that moment), and a close takes effect after its outcome line.
//
// The selector's list is the operator's targets file when there is one (console/targets.h):
// the constructor reads it, shows its first entry in the selector and sets that entry's texts
// into the fields as a pick would, with the fields' change handlers running (a Port opens the
// endpoint at that port). A message those handlers give then (a Port that is no number, a Wert
// too short) and the message about a file with a fault are shown once the window is up. Without
// a file, or with a faulty one, the built-in list stands and nothing runs at start. The
// selector's context menu saves the six fields' texts under its text and removes the entry of
// that name; the log's context menu saves the log to a file the operator chooses (as the log
// shows it, or as JSON lines, one object per exchange, for a name ending in ".jsonl") and
// switches times on and off: with "Zeiten anzeigen" each new line begins with the local time and
// an answer line ends with its round trip (core/logline.h). That choice is kept in the program's
// settings file (core/consolesettings.h); off, the lines are exactly as without it.
//
// The window is also a workbench: "Ablauf ausführen …" in the log's menu runs a batch file (read
// and checked as udpcmd reads one), "Wiederholt senden …" in the menu of "Send Message" sends
// the fields on a fixed schedule. Both go through a RunController (runcontroller.h), never
// through a nested wait: their exchanges and lines go on while a box is open. "Send Message"
// during one waits until it has ended, as a press during an exchange's wait does; a close
// during one asks first.

#include "window/messageservice.h"
#include "core/errors.h"
#include "core/exchangejournal.h"
#include "core/session.h"
#include "core/steprules.h"
#include "core/targets.h"
#include "core/udpendpoint.h"
#include "net/localhost.h"
#include "net/socketerror.h"

#include <QWidget>

#include <exception>

class LogView;
class RunController;
class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolButton;
class TargetSelector;
class UpDown;

// The window's controls as the operator meets them, one row each, in the order they are built:
//
//   X(class, name, parent, left, top, width, height, text, font px, colour, focus, accessible
//     name[, extras])
//
// The name is the control's member of TUDPMainForm and its object name; the parent is ClientArea
// (the window's client area) or a control built before it. Places are pixels from the top-left
// corner of the parent. Font px 0 is the window font; colour kWindowText the colour of the
// control's text role; focus the place in the focus cycle, -1 for none (group box and labels
// take no focus anyway); accessible name nullptr for a label, whose text speaks for itself. The
// extras are a hint (.hint, .showHint) or an up-down's .position, .minimum and .maximum. The
// edits' texts at start are the console's field defaults (core::defaultRequest()), set after
// the table is built. The windowed controls are raised above labels and flat buttons, so the
// group box lies above "Exit" where it reaches under it.
#define TUDPMAINFORM_CONTROLS(X)                                                                  \
    X(QGroupBox, SourceGroupBox, ClientArea, 4, 4, 685, 101, "Lokale Rechner ...", 0,             \
      kWindowText, -1, "Lokale Rechner ...")                                                      \
    X(QLabel, HostNameLabel, SourceGroupBox, 12, 24, 130, 18, "Rechnername :", 0, kWindowText,    \
      -1, nullptr)                                                                                \
    X(QLabel, HostName, SourceGroupBox, 160, 24, 140, 18, "Dieser Rechner", 16, 0x800000, -1,     \
      nullptr)                                                                                    \
    X(QLabel, HostAddressLabel, SourceGroupBox, 12, 48, 130, 18, "IP-Adresse  :", 0,              \
      kWindowText, -1, nullptr)                                                                   \
    X(QLabel, HostAddress, SourceGroupBox, 160, 48, 20, 18, "IP", 16, 0x0000FF, -1, nullptr)      \
    X(QLabel, PortLabel, SourceGroupBox, 308, 48, 50, 18, "Port:", 0, kWindowText, -1, nullptr)   \
    X(QLabel, Port, SourceGroupBox, 360, 48, 40, 18, "8090", 16, 0x0000FF, -1, nullptr)           \
    X(QLabel, BufferSizeLabel, SourceGroupBox, 12, 72, 130, 18, "Buffer size :", 0, kWindowText,  \
      -1, nullptr)                                                                                \
    X(QLabel, BufferSize, SourceGroupBox, 160, 72, 40, 18, "Size", 16, 0x0000FF, -1, nullptr)     \
    X(QToolButton, sbExit, ClientArea, 704, 16, 80, 80, "Exit", 16, 0x008000, -1, "Exit")         \
    X(QToolButton, sbClear, ClientArea, 704, 120, 80, 80, "leeren", 16, 0xFF0000, -1,             \
      "Protokoll leeren")                                                                         \
    X(LogView, UDPMemo, ClientArea, 4, 112, 685, 193, "", 16, 0x000080, 1, "Protokoll")           \
    X(TargetSelector, ComboBox1, ClientArea, 8, 328, 681, 26, "Modul.Station 01", 0, kWindowText, \
      11, "Zielauswahl")                                                                          \
    X(QLabel, Label5, ClientArea, 352, 376, 60, 18, "Befehl", 0, kWindowText, -1, nullptr,        \
      .hint = "2 = Set; 3 = Get", .showHint = false)                                              \
    X(QLabel, Label2, ClientArea, 416, 376, 60, 18, "Gruppe", 0, kWindowText, -1, nullptr)        \
    X(QLabel, Label3, ClientArea, 488, 376, 50, 18, "Modul", 16, 0x008080, -1, nullptr)           \
    X(QLabel, Label4, ClientArea, 576, 376, 40, 18, "Wert", 16, 0xFF0000, -1, nullptr,            \
      .hint = "Wert oder IP-Adresse", .showHint = true)                                           \
    X(QLabel, DestinationLabel, ClientArea, 12, 400, 140, 18, "Ziel (address)", 0, kWindowText,   \
      -1, nullptr)                                                                                \
    X(QLabel, Label1, ClientArea, 220, 400, 110, 18, "Ziel (port)", 0, kWindowText, -1, nullptr)  \
    X(QToolButton, MP1, ClientArea, 488, 401, 15, 22, ".", 16, 0x008080, -1,                      \
      "Modul, 1. Stelle auf")                                                                     \
    X(QToolButton, MP2, ClientArea, 504, 401, 15, 22, ".", 16, 0x008080, -1,                      \
      "Modul, 2. Stelle auf")                                                                     \
    X(QToolButton, MP3, ClientArea, 520, 401, 15, 22, ".", 16, 0x008080, -1,                      \
      "Modul, 3. Stelle auf")                                                                     \
    X(QToolButton, WP1, ClientArea, 576, 401, 15, 22, ".", 11, 0xFF0000, -1,                      \
      "Wert, 1. Stelle auf")                                                                      \
    X(QToolButton, WP2, ClientArea, 592, 401, 15, 22, ".", 11, 0xFF0000, -1,                      \
      "Wert, 2. Stelle auf")                                                                      \
    X(QToolButton, WP3, ClientArea, 608, 401, 15, 22, ".", 11, 0xFF0000, -1,                      \
      "Wert, 3. Stelle auf")                                                                      \
    X(QLineEdit, eZiel_IP, ClientArea, 8, 424, 209, 31, "", 21, kWindowText, 4, "Ziel (address)") \
    X(QLineEdit, eZiel_Port, ClientArea, 224, 424, 105, 31, "", 21, kWindowText, 5,               \
      "Ziel (port)")                                                                              \
    X(QLineEdit, eBefehl, ClientArea, 352, 424, 41, 31, "", 21, kWindowText, 8, "Befehl")         \
    X(UpDown, UpDown5, ClientArea, 392, 424, 16, 31, "", 0, kWindowText, -1, "Befehl auf/ab",     \
      .position = 3, .minimum = 0, .maximum = 100)                                                \
    X(QLineEdit, eGruppe, ClientArea, 424, 424, 33, 31, "", 21, kWindowText, 3, "Gruppe")         \
    X(UpDown, UpDown1, ClientArea, 457, 424, 16, 31, "", 0, kWindowText, -1, "Gruppe auf/ab",     \
      .position = 4, .minimum = 0, .maximum = 99)                                                 \
    X(QLineEdit, eModul, ClientArea, 488, 424, 49, 31, "", 21, kWindowText, 6, "Modul")           \
    X(QLineEdit, eWert, ClientArea, 576, 424, 49, 31, "", 21, kWindowText, 10, "Wert")            \
    X(QToolButton, MM1, ClientArea, 488, 457, 15, 22, "'", 0, kWindowText, -1,                    \
      "Modul, 1. Stelle ab")                                                                      \
    X(QToolButton, MM2, ClientArea, 504, 457, 15, 22, "'", 0, kWindowText, -1,                    \
      "Modul, 2. Stelle ab")                                                                      \
    X(QToolButton, MM3, ClientArea, 520, 457, 15, 22, "'", 0, kWindowText, -1,                    \
      "Modul, 3. Stelle ab")                                                                      \
    X(QToolButton, WM1, ClientArea, 576, 456, 15, 22, "'", 0, kWindowText, -1,                    \
      "Wert, 1. Stelle ab")                                                                       \
    X(QToolButton, WM2, ClientArea, 592, 456, 15, 22, "'", 0, kWindowText, -1,                    \
      "Wert, 2. Stelle ab")                                                                       \
    X(QToolButton, WM3, ClientArea, 608, 456, 15, 22, "'", 0, kWindowText, -1,                    \
      "Wert, 3. Stelle ab")                                                                       \
    X(QLabel, Label6, ClientArea, 352, 464, 110, 18, "Set=2 Get=3", 0, kWindowText, -1, nullptr)  \
    X(QPushButton, SendButton, ClientArea, 664, 392, 129, 81, "Send Message", 0, kWindowText, 2,  \
      "Send Message")

class TUDPMainForm : public QWidget
{
    Q_OBJECT

public:
    // messages: the error box and the plain message box. hostQueries: the local host name and
    // address for FormCreate. endpoint: UDPClient, the endpoint of the command exchange and the
    // port change, which outlives the window (the shell builds it first: that starts the
    // network stack).
    TUDPMainForm(MessageService &messages, net::HostQueries hostQueries,
                 core::UdpEndpoint &endpoint, QWidget *parent = nullptr);
    ~TUDPMainForm() override;

    // The log: the line goes on a line of its own at the end, the caret behind it, scrolled into
    // view (LogView::appendLine()).
    void appendLogLine(const QString &line);
    // A line of an exchange, with its time and round trip while "Zeiten anzeigen" is on.
    void appendLogLine(const core::LogLine &line);

    // The plain message box, for handlers (the value length check, the port change).
    void showPlainMessage(const QString &text);

    // True while a command exchange waits for its answer: handlers that would touch the endpoint
    // defer their work until exchangeFinished().
    bool exchangeRunning() const { return m_session.running(); }
    // A close came during the wait; the window closes when the exchange has ended.
    bool closeRequested() const { return m_session.closePending(); }
    // True while a run or a repeat goes on.
    bool workbenchRunning() const;
    RunController *runController() const { return m_runController; }
    // True from the first showing until FormCreate has finished or failed (its lookup of the
    // local address answers later).
    bool formCreatePending() const { return m_formCreatePending; }

    // The area the controls cover (the group box at its width at start): below it in either
    // direction the window shows scroll bars.
    QSize coveredArea() const;

    // The UDP component of the command exchange and the port change.
    core::UdpEndpoint &UDPClient;

    // The controls, by the names they are known by (the table above). Every one also has its
    // name as object name.
#define TUDPMAINFORM_DECLARE_CONTROL(Class, name, ...) Class *name = nullptr;
    TUDPMAINFORM_CONTROLS(TUDPMAINFORM_DECLARE_CONTROL)
#undef TUDPMAINFORM_DECLARE_CONTROL

signals:
    // An exchange has ended (outcome line appended, or its error box closed) and a port change
    // deferred during it has been applied. Not emitted when a close is waiting: the close drops
    // every deferred action. A remembered second send runs after the receivers of this signal.
    void exchangeFinished();

public slots:
    // The handlers, named after control and event or after what they change.
    void FormCreate();
    void SendButtonClick();
    void sbExitClick();
    void sbClearClick();
    void UpDownGruppe(core::StepDirection direction);
    void ChangeBefehl(core::StepDirection direction);
    void WP1Click();
    void WP2Click();
    void WP3Click();
    void WM1Click();
    void WM2Click();
    void WM3Click();
    void MP1Click();
    void MP2Click();
    void MP3Click();
    void MM1Click();
    void MM2Click();
    void MM3Click();
    void eWertChange();
    void ChangePort();
    void ChangeZiel();
    // The entries of the context menus: "Als Ziel speichern" and "Ziel entfernen" of the
    // selector, "Protokoll speichern …" of the log.
    void SaveTargetClick();
    void RemoveTargetClick();
    void SaveLogClick();
    // "Zeiten anzeigen" of the log's menu, switched on or off.
    void ShowTimesClick(bool on);
    // "Ablauf ausführen …" of the log's menu, "Wiederholt senden …" of the button's.
    void RunClick();
    void RepeatClick();

protected:
    void setVisible(bool visible) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void buildMenuActions();
    void useTargetsAtStart();
    void showStartMessages();
    QLineEdit *targetField(core::TargetField field) const;
    core::TargetSetter targetSetter();
    core::ExchangeRequest fieldTexts() const;
    void targetsChanged(const core::TargetsChange &change);
    QStringList targetNames() const;
    void localAddressAnswered(const QString &address, int error);
    void startupFailed();
    void bindEvents();
    void OnShow();
    void OnResize();
    core::ExchangeSession::Hooks sessionHooks();
    void stepField(QLineEdit *field, int position, core::StepDirection direction);
    void cancelMouseCapture();
    void showError(const QString &message);
    void buildRunController();
    void runLines(const QList<core::LogLine> &lines);
    void flushRunLines();
    void runEnded();
    void updateRunActions();

    // The one place where an error leaving a handler is caught and shown in the error box; no
    // exception ever leaves a slot.
    template <typename Fn>
    void guarded(Fn &&fn)
    {
        try {
            fn();
        } catch (...) {
            showError(core::failureOf(std::current_exception()).message);
        }
    }

    MessageService &m_messages;
    net::HostQueries m_hostQueries;
    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_clientArea = nullptr;
    int m_groupRightMargin = 0;
    bool m_shownOnce = false;
    QString m_valueText;  // the value field's text as of its last change
    QString m_portText;  // the port field's text as of its last change
    bool m_formCreatePending = false;
    core::Targets m_targets;          // the selector's list, and the file it came from
    QStringList m_startMessages;         // shown once the window is up
    bool m_holdingMessages = false;      // plain messages go to m_startMessages meanwhile
    QAction *m_saveTargetAction = nullptr;
    QAction *m_removeTargetAction = nullptr;
    QAction *m_saveLogAction = nullptr;
    QAction *m_showTimesAction = nullptr;
    bool m_showTimes = false;            // the log's lines with times (the settings file's)
    core::ExchangeJournal m_journal;     // the exchanges of the log, for a save as JSON lines
    QAction *m_runAction = nullptr;
    QAction *m_repeatAction = nullptr;
    RunController *m_runController = nullptr;
    QStringList m_runLines;              // a run's lines, appended together a moment later
    QTimer *m_runLinesTimer = nullptr;
    bool m_sendAfterRun = false;         // "Send Message" pressed during a run
    QString m_runFolder;                 // where the last batch file came from
    core::RepeatSettings m_lastRepeat;   // what the repeat's dialog offers next
    QString m_logFolder;                 // where the log was saved last
    core::ExchangeSession m_session;  // last: its hooks reach the controls
};
