#pragma once

// The console's one window, TUDPMainForm, object name "UDPMainForm".
//
// The constructor builds every control from the control table below (kind, parent, place, size,
// text, font, colour, focus), sets their texts at start and binds their events in bindEvents().
// FormCreate, the window's creation handler, runs right after the window is first shown: a slow
// name service must not keep the window off the screen, so the local address is looked up off
// the window's thread (net::lookupFirstLocalAddress()) and the labels fill in when it answers;
// the receive timeout holds from the first showing on. Every handler reads the control texts,
// calls a rule of core/ and writes texts back; an error that leaves one is shown in the error
// box by guarded(). The window is given its UDP endpoint UDPClient; the exchanges and the port
// changes on it go through a core::ExchangeSession, which owns what happens while an exchange
// waits for its answer (the window keeps handling its events then): a second "Send Message" is
// remembered and runs after it, a port change is applied after it (with the port field's text of
// that moment), and a close takes effect after its outcome line.
//
// The selector's list is the operator's targets file when there is one (core/targets.h):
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
#include <optional>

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

namespace controltable {

// One control's settings in TUDPMAINFORM_CONTROLS, and what a row that leaves one out gets. The
// builder (mainwindow.cpp) applies them to every control alike; by its class go only how it is
// made and which colour of its palette is its text colour (WindowText for labels and the group
// box, ButtonText for buttons, Text for the edits, the log and the selector). The windowed
// controls are raised above labels and flat buttons, so the group box lies above "Exit" where
// it reaches under it.
struct Row
{
    // Left, top, width and height in pixels from the parent's top-left corner.
    QRect at;
    // The text at start. The edits are left empty here: they get the console's field defaults
    // (core::defaultRequest()) once the table is built.
    const char *text = "";
    // "Courier New" this many pixels high; left out, the window font.
    std::optional<int> fontPx = std::nullopt;
    // The text colour; left out, the system's window-text colour.
    std::optional<QRgb> colour = std::nullopt;
    // The place in the focus cycle; left out, the control never takes the focus.
    std::optional<int> tabOrder = std::nullopt;
    // The name a screen reader says; left out, the control's text speaks for itself.
    const char *accessible = nullptr;
    // A hint, shown as a tooltip only with showHint.
    const char *hint = nullptr;
    bool showHint = false;
    // An up-down's Position, Min and Max.
    int position = 0, minimum = 0, maximum = 0;
};

// The fixed text colours of the table, 0xRRGGBB.
constexpr QRgb kMaroon = 0x800000;
constexpr QRgb kBlue = 0x0000FF;
constexpr QRgb kGreen = 0x008000;
constexpr QRgb kRed = 0xFF0000;
constexpr QRgb kNavy = 0x000080;
constexpr QRgb kTeal = 0x008080;

} // namespace controltable

// The window's controls as the operator meets them, one a line (wider than the rest of the code,
// to be read as a table), in the order they are built: X(class, name, parent, {settings}). The
// name is the control's member of TUDPMainForm and its object name; the parent is ClientArea
// (the window's client area) or a control built before it; the settings are a
// controltable::Row.
#define TUDPMAINFORM_CONTROLS(X) \
    X(QGroupBox,      SourceGroupBox,   ClientArea,     {.at = {4, 4, 685, 101}, .text = "Lokale Rechner ...", .accessible = "Lokale Rechner ..."}) \
    X(QLabel,         HostNameLabel,    SourceGroupBox, {.at = {12, 24, 130, 18}, .text = "Rechnername :"}) \
    X(QLabel,         HostName,         SourceGroupBox, {.at = {160, 24, 140, 18}, .text = "Dieser Rechner", .fontPx = 16, .colour = kMaroon}) \
    X(QLabel,         HostAddressLabel, SourceGroupBox, {.at = {12, 48, 130, 18}, .text = "IP-Adresse  :"}) \
    X(QLabel,         HostAddress,      SourceGroupBox, {.at = {160, 48, 20, 18}, .text = "IP", .fontPx = 16, .colour = kBlue}) \
    X(QLabel,         PortLabel,        SourceGroupBox, {.at = {308, 48, 50, 18}, .text = "Port:"}) \
    X(QLabel,         Port,             SourceGroupBox, {.at = {360, 48, 40, 18}, .text = "8090", .fontPx = 16, .colour = kBlue}) \
    X(QLabel,         BufferSizeLabel,  SourceGroupBox, {.at = {12, 72, 130, 18}, .text = "Buffer size :"}) \
    X(QLabel,         BufferSize,       SourceGroupBox, {.at = {160, 72, 40, 18}, .text = "Size", .fontPx = 16, .colour = kBlue}) \
    X(QToolButton,    sbExit,           ClientArea,     {.at = {704, 16, 80, 80}, .text = "Exit", .fontPx = 16, .colour = kGreen, .accessible = "Exit"}) \
    X(QToolButton,    sbClear,          ClientArea,     {.at = {704, 120, 80, 80}, .text = "leeren", .fontPx = 16, .colour = kRed, .accessible = "Protokoll leeren"}) \
    X(LogView,        UDPMemo,          ClientArea,     {.at = {4, 112, 685, 193}, .fontPx = 16, .colour = kNavy, .tabOrder = 1, .accessible = "Protokoll"}) \
    X(TargetSelector, ComboBox1,        ClientArea,     {.at = {8, 328, 681, 26}, .text = "Modul.Station 01", .tabOrder = 11, .accessible = "Zielauswahl"}) \
    X(QLabel,         Label5,           ClientArea,     {.at = {352, 376, 60, 18}, .text = "Befehl", .hint = "2 = Set; 3 = Get"}) \
    X(QLabel,         Label2,           ClientArea,     {.at = {416, 376, 60, 18}, .text = "Gruppe"}) \
    X(QLabel,         Label3,           ClientArea,     {.at = {488, 376, 50, 18}, .text = "Modul", .fontPx = 16, .colour = kTeal}) \
    X(QLabel,         Label4,           ClientArea,     {.at = {576, 376, 40, 18}, .text = "Wert", .fontPx = 16, .colour = kRed, .hint = "Wert oder IP-Adresse", .showHint = true}) \
    X(QLabel,         DestinationLabel, ClientArea,     {.at = {12, 400, 140, 18}, .text = "Ziel (address)"}) \
    X(QLabel,         Label1,           ClientArea,     {.at = {220, 400, 110, 18}, .text = "Ziel (port)"}) \
    X(QToolButton,    MP1,              ClientArea,     {.at = {488, 401, 15, 22}, .text = ".", .fontPx = 16, .colour = kTeal, .accessible = "Modul, 1. Stelle auf"}) \
    X(QToolButton,    MP2,              ClientArea,     {.at = {504, 401, 15, 22}, .text = ".", .fontPx = 16, .colour = kTeal, .accessible = "Modul, 2. Stelle auf"}) \
    X(QToolButton,    MP3,              ClientArea,     {.at = {520, 401, 15, 22}, .text = ".", .fontPx = 16, .colour = kTeal, .accessible = "Modul, 3. Stelle auf"}) \
    X(QToolButton,    WP1,              ClientArea,     {.at = {576, 401, 15, 22}, .text = ".", .fontPx = 11, .colour = kRed, .accessible = "Wert, 1. Stelle auf"}) \
    X(QToolButton,    WP2,              ClientArea,     {.at = {592, 401, 15, 22}, .text = ".", .fontPx = 11, .colour = kRed, .accessible = "Wert, 2. Stelle auf"}) \
    X(QToolButton,    WP3,              ClientArea,     {.at = {608, 401, 15, 22}, .text = ".", .fontPx = 11, .colour = kRed, .accessible = "Wert, 3. Stelle auf"}) \
    X(QLineEdit,      eZiel_IP,         ClientArea,     {.at = {8, 424, 209, 31}, .fontPx = 21, .tabOrder = 4, .accessible = "Ziel (address)"}) \
    X(QLineEdit,      eZiel_Port,       ClientArea,     {.at = {224, 424, 105, 31}, .fontPx = 21, .tabOrder = 5, .accessible = "Ziel (port)"}) \
    X(QLineEdit,      eBefehl,          ClientArea,     {.at = {352, 424, 41, 31}, .fontPx = 21, .tabOrder = 8, .accessible = "Befehl"}) \
    X(UpDown,         UpDown5,          ClientArea,     {.at = {392, 424, 16, 31}, .accessible = "Befehl auf/ab", .position = 3, .minimum = 0, .maximum = 100}) \
    X(QLineEdit,      eGruppe,          ClientArea,     {.at = {424, 424, 33, 31}, .fontPx = 21, .tabOrder = 3, .accessible = "Gruppe"}) \
    X(UpDown,         UpDown1,          ClientArea,     {.at = {457, 424, 16, 31}, .accessible = "Gruppe auf/ab", .position = 4, .minimum = 0, .maximum = 99}) \
    X(QLineEdit,      eModul,           ClientArea,     {.at = {488, 424, 49, 31}, .fontPx = 21, .tabOrder = 6, .accessible = "Modul"}) \
    X(QLineEdit,      eWert,            ClientArea,     {.at = {576, 424, 49, 31}, .fontPx = 21, .tabOrder = 10, .accessible = "Wert"}) \
    X(QToolButton,    MM1,              ClientArea,     {.at = {488, 457, 15, 22}, .text = "'", .accessible = "Modul, 1. Stelle ab"}) \
    X(QToolButton,    MM2,              ClientArea,     {.at = {504, 457, 15, 22}, .text = "'", .accessible = "Modul, 2. Stelle ab"}) \
    X(QToolButton,    MM3,              ClientArea,     {.at = {520, 457, 15, 22}, .text = "'", .accessible = "Modul, 3. Stelle ab"}) \
    X(QToolButton,    WM1,              ClientArea,     {.at = {576, 456, 15, 22}, .text = "'", .accessible = "Wert, 1. Stelle ab"}) \
    X(QToolButton,    WM2,              ClientArea,     {.at = {592, 456, 15, 22}, .text = "'", .accessible = "Wert, 2. Stelle ab"}) \
    X(QToolButton,    WM3,              ClientArea,     {.at = {608, 456, 15, 22}, .text = "'", .accessible = "Wert, 3. Stelle ab"}) \
    X(QLabel,         Label6,           ClientArea,     {.at = {352, 464, 110, 18}, .text = "Set=2 Get=3"}) \
    X(QPushButton,    SendButton,       ClientArea,     {.at = {664, 392, 129, 81}, .text = "Send Message", .tabOrder = 2, .accessible = "Send Message"})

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
    std::shared_ptr<const core::AnswerRule> selectedAnswerRule() const;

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
