#pragma once

// The console's one window, TUDPMainForm, object name "UDPMainForm".
//
// The constructor builds every control from the control table in mainwindow.cpp (kind, parent,
// place, size, text, font, colour, focus), sets their texts at start and binds their events in
// bindEvents(). FormCreate, the window's creation handler, runs right after the window is first
// shown: a slow name service must not keep the window off the screen, so the lookup of the
// local address runs off the window's thread (net::lookupAsync()) and the labels fill in when it
// answers; the receive timeout holds from the first showing on. Every handler reads the control
// texts, calls a rule of console/ and writes texts back; an error that leaves one is shown in the
// error box by guarded(). The window is given its UDP endpoint UDPClient; the exchanges and the
// port changes on it go through a console::ExchangeSession, which owns what happens while an
// exchange waits for its answer (the window keeps handling its events then): a second "Send
// Message" is remembered and runs after it, a port change is applied after it (with the port
// field's text of that moment), and a close takes effect after its outcome line.

#include "app/messageservice.h"
#include "console/errors.h"
#include "console/session.h"
#include "console/steprules.h"
#include "console/udpendpoint.h"
#include "net/localhost.h"

#include <QWidget>

#include <exception>

class LogView;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class TargetSelector;
class UpDown;

class TUDPMainForm : public QWidget
{
    Q_OBJECT

public:
    // messages: the error box and the plain message box. hostQueries: the local host name and
    // address for FormCreate. endpoint: UDPClient, the endpoint of the command exchange and the
    // port change, which outlives the window (the shell builds it first: that starts the
    // network stack).
    TUDPMainForm(MessageService &messages, net::HostQueries hostQueries,
                 console::UdpEndpoint &endpoint, QWidget *parent = nullptr);
    ~TUDPMainForm() override;

    // The log: the line goes on a line of its own at the end, the caret behind it, scrolled into
    // view (LogView::appendLine()).
    void appendLogLine(const QString &line);

    // The plain message box, for handlers (the value length check, the port change).
    void showPlainMessage(const QString &text);

    // True while a command exchange waits for its answer: handlers that would touch the endpoint
    // defer their work until exchangeFinished().
    bool exchangeRunning() const { return m_session.running(); }
    // A close came during the wait; the window closes when the exchange has ended.
    bool closeRequested() const { return m_session.closePending(); }
    // True from the first showing until FormCreate has finished or failed (its lookup of the
    // local address answers later).
    bool formCreatePending() const { return m_formCreatePending; }

    // The area the controls cover (the group box at its width at start): below it in either
    // direction the window shows scroll bars.
    QSize coveredArea() const;

    // The UDP component of the command exchange and the port change.
    console::UdpEndpoint &UDPClient;

    // The controls, by the names they are known by. Every one also has its name as object name.
    QGroupBox *SourceGroupBox = nullptr;
    QLabel *HostNameLabel = nullptr;
    QLabel *HostName = nullptr;
    QLabel *HostAddressLabel = nullptr;
    QLabel *HostAddress = nullptr;
    QLabel *PortLabel = nullptr;
    QLabel *Port = nullptr;
    QLabel *BufferSizeLabel = nullptr;
    QLabel *BufferSize = nullptr;
    QToolButton *sbExit = nullptr;
    QToolButton *sbClear = nullptr;
    LogView *UDPMemo = nullptr;
    TargetSelector *ComboBox1 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Label4 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QLabel *DestinationLabel = nullptr;
    QToolButton *MP1 = nullptr;
    QToolButton *MP2 = nullptr;
    QToolButton *MP3 = nullptr;
    QToolButton *WP1 = nullptr;
    QToolButton *WP2 = nullptr;
    QToolButton *WP3 = nullptr;
    QToolButton *MM1 = nullptr;
    QToolButton *MM2 = nullptr;
    QToolButton *MM3 = nullptr;
    QToolButton *WM1 = nullptr;
    QToolButton *WM2 = nullptr;
    QToolButton *WM3 = nullptr;
    QLineEdit *eZiel_IP = nullptr;
    QLineEdit *eZiel_Port = nullptr;
    QLineEdit *eBefehl = nullptr;
    QLineEdit *eGruppe = nullptr;
    QLineEdit *eModul = nullptr;
    QLineEdit *eWert = nullptr;
    UpDown *UpDown1 = nullptr;
    UpDown *UpDown5 = nullptr;
    QPushButton *SendButton = nullptr;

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
    void UpDownGruppe(console::StepDirection direction);
    void ChangeBefehl(console::StepDirection direction);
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

protected:
    void setVisible(bool visible) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void localAddressAnswered(const net::LookupResult &hostNameAnswer);
    void startupFailed();
    void bindEvents();
    void OnShow();
    void OnResize();
    console::ExchangeSession::Hooks sessionHooks();
    void stepField(QLineEdit *field, int position, console::StepDirection direction);
    void cancelMouseCapture();
    void showError(const QString &message);

    // The one place where an error leaving a handler is caught and shown in the error box; no
    // exception ever leaves a slot.
    template <typename Fn>
    void guarded(Fn &&fn)
    {
        try {
            fn();
        } catch (const console::ConsoleError &error) {
            showError(error.message());
        } catch (const std::exception &error) {
            showError(QString::fromLocal8Bit(error.what()));
        } catch (...) {
            showError(QStringLiteral("Unbekannter Fehler"));
        }
    }

    MessageService &m_messages;
    net::HostQueries m_hostQueries;
    QScrollArea *m_scrollArea = nullptr;
    QWidget *m_clientArea = nullptr;
    int m_groupRightMargin = 0;
    bool m_shownOnce = false;
    QString m_wertText;  // the value field's text as of its last change
    QString m_portText;  // the port field's text as of its last change
    bool m_formCreatePending = false;
    console::ExchangeSession m_session;  // last: its hooks reach the controls
};
