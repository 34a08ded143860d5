#include "window/mainwindow.h"

#include "window/controls/logview.h"
#include "window/controls/targetselector.h"
#include "window/controls/updown.h"
#include "window/runcontroller.h"
#include "core/command.h"
#include "core/consolesettings.h"
#include "core/presets.h"
#include "core/runcounts.h"
#include "core/savefile.h"
#include "core/text.h"
#include "resources/udpconsole_icon.h"
#include "udpcmd/batch.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QProxyStyle>
#include <QResizeEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <limits>
#include <type_traits>
#include <utility>

namespace {

constexpr int kClientWidth = 814;
constexpr int kClientHeight = 492;
constexpr QPoint kWindowPlace(200, 10);
constexpr int kWindowFontPx = 16;

// The hint of a control shows after the mouse rested this long on it, and stays this long.
constexpr int kHintDelayMs = 500;
constexpr int kHintDurationMs = 2500;

// "Courier New" where the system has it, else Liberation Mono, which has its metrics. Full
// hinting gives whole-pixel advances (10 px per character at 16 px), so texts take the widths
// the layout was drawn for.
QFont consoleFont(int pixelSize)
{
    static const QString family = [] {
        for (const QString &candidate : {QStringLiteral("Courier New"),
                                        QStringLiteral("Liberation Mono")}) {
            if (QFontDatabase::hasFamily(candidate))
                return candidate;
        }
        return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    }();
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setStyleHint(QFont::TypeWriter);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

void setColour(QWidget *widget, QPalette::ColorRole role, QRgb colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, QColor::fromRgb(colour));
    widget->setPalette(palette);
}

// The system colours of a light Windows desktop, which the console's fixed colours were chosen
// for: button face (the window's background), window (the edits' and the log's background),
// window text, and the shades and selection colours that go with them.
QPalette lightSystemColours()
{
    const QColor buttonFace(0xF0, 0xF0, 0xF0);
    const QColor windowColour(0xFF, 0xFF, 0xFF);
    const QColor windowText(0x00, 0x00, 0x00);
    const QColor grayText(0x6D, 0x6D, 0x6D);
    const QColor buttonShadow(0xA0, 0xA0, 0xA0);
    QPalette palette(windowText, buttonFace, QColor(0xFF, 0xFF, 0xFF), buttonShadow, buttonShadow,
                     windowText, QColor(0xFF, 0xFF, 0xFF), windowColour, buttonFace);
    palette.setColor(QPalette::ButtonText, windowText);
    palette.setColor(QPalette::Midlight, QColor(0xE3, 0xE3, 0xE3));
    palette.setColor(QPalette::Shadow, QColor(0x69, 0x69, 0x69));
    palette.setColor(QPalette::AlternateBase, buttonFace);
    palette.setColor(QPalette::Highlight, QColor(0x00, 0x78, 0xD7));
    palette.setColor(QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
    palette.setColor(QPalette::Link, QColor(0x00, 0x66, 0xCC));
    palette.setColor(QPalette::LinkVisited, QColor(0x80, 0x00, 0x80));
    palette.setColor(QPalette::PlaceholderText, grayText);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::HighlightedText})
        palette.setColor(QPalette::Disabled, role, grayText);
    palette.setColor(QPalette::Disabled, QPalette::Base, buttonFace);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, grayText);
    return palette;
}

// A label is as wide as its text and grows or shrinks to the right of its left edge.
void fitLabel(QLabel *label)
{
    label->resize(label->sizeHint().width(), label->height());
}

// The delay before a hint shows; Qt asks the style of the control under the mouse.
class HintStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return kHintDelayMs;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// The palette colour that is a control's text colour, by its class.
template <typename T>
constexpr QPalette::ColorRole textRoleOf()
{
    if constexpr (std::is_base_of_v<QAbstractButton, T>)
        return QPalette::ButtonText;
    else if constexpr (std::is_same_v<T, QLabel> || std::is_same_v<T, QGroupBox>
                       || std::is_same_v<T, UpDown>)
        return QPalette::WindowText;
    else
        return QPalette::Text;  // the edits, the log, the selector
}

// Builds the controls of the table: first what the control's class needs (build()), then the
// settings every row has, the same for all (setUp()). finish() raises the windowed controls and
// chains the focus cycle.
class ControlBuilder
{
public:
    explicit ControlBuilder(const QFont &windowFont) : m_windowFont(windowFont) {}

    template <typename T>
    T *build(QWidget *parent, const char *name, const controltable::Row &row);
    void finish();

private:
    void setUp(QWidget *control, const char *name, const controltable::Row &row,
               QPalette::ColorRole textRole, bool windowed);

    QFont m_windowFont;
    QList<QWidget *> m_windowed;
    QList<std::pair<int, QWidget *>> m_focusCycle;
};

template <typename T>
T *ControlBuilder::build(QWidget *parent, const char *name, const controltable::Row &row)
{
    Q_ASSERT_X(parent, "TUDPMainForm", "a control's parent comes before it in the table");
    const QString text = QString::fromUtf8(row.text);
    T *control = nullptr;
    bool windowed = true;  // labels and flat buttons are not
    if constexpr (std::is_same_v<T, QGroupBox>) {
        control = new QGroupBox(text, parent);
        control->setAutoFillBackground(true);  // hides what it covers, e.g. "Exit"
    } else if constexpr (std::is_same_v<T, QLabel>) {
        control = new QLabel(text, parent);
        windowed = false;
    } else if constexpr (std::is_same_v<T, QToolButton>) {  // the flat buttons
        control = new QToolButton(parent);
        control->setText(text);
        control->setAutoRaise(true);
        control->setToolButtonStyle(Qt::ToolButtonTextOnly);
        windowed = false;
    } else if constexpr (std::is_same_v<T, LogView>) {
        control = new LogView(parent);
    } else if constexpr (std::is_same_v<T, TargetSelector>) {
        control = new TargetSelector(parent);
        control->setInsertPolicy(QComboBox::NoInsert);
        control->setMaxVisibleItems(8);
        control->addItems(core::targetEntries());
        control->setCurrentIndex(-1);
        control->setEditText(text);
        if (control->lineEdit())
            control->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
    } else if constexpr (std::is_same_v<T, QLineEdit>) {
        control = new QLineEdit(text, parent);
        control->setMaxLength(std::numeric_limits<int>::max());
    } else if constexpr (std::is_same_v<T, UpDown>) {
        control = new UpDown(parent);
        control->setRange(row.minimum, row.maximum);
        control->setPosition(row.position);
    } else if constexpr (std::is_same_v<T, QPushButton>) {
        control = new QPushButton(text, parent);
        control->setAutoDefault(false);
        control->setDefault(false);
    } else {
        static_assert(sizeof(T) == 0, "no way to build a control of this class");
    }
    setUp(control, name, row, textRoleOf<T>(), windowed);
    return control;
}

// The font, colour, place, focus, accessible name and hint of every control.
void ControlBuilder::setUp(QWidget *control, const char *name, const controltable::Row &row,
                           QPalette::ColorRole textRole, bool windowed)
{
    control->setObjectName(QString::fromLatin1(name));
    control->setFont(row.fontPx ? consoleFont(*row.fontPx) : m_windowFont);
    if (row.colour)
        setColour(control, textRole, *row.colour);
    control->setGeometry(row.at);
    if (row.accessible)
        control->setAccessibleName(QString::fromUtf8(row.accessible));
    if (row.tabOrder)
        m_focusCycle.append({*row.tabOrder, control});
    else
        control->setFocusPolicy(Qt::NoFocus);
    if (row.showHint) {
        control->setToolTip(QString::fromUtf8(row.hint));
        control->setToolTipDuration(kHintDurationMs);
    }
    if (windowed)
        m_windowed.append(control);
}

void ControlBuilder::finish()
{
    for (QWidget *control : std::as_const(m_windowed))
        control->raise();
    std::sort(m_focusCycle.begin(), m_focusCycle.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    for (qsizetype i = 1; i < m_focusCycle.size(); ++i)
        QWidget::setTabOrder(m_focusCycle[i - 1].second, m_focusCycle[i].second);
}

// A screen reader is told that the window is the program's frame, not a pane inside one.
QAccessibleInterface *windowAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("TUDPMainForm") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

TUDPMainForm::TUDPMainForm(MessageService &messages, net::HostQueries hostQueries,
                           core::UdpEndpoint &endpoint, QWidget *parent)
    : QWidget(parent)
    , UDPClient(endpoint)
    , m_messages(messages)
    , m_hostQueries(std::move(hostQueries))
    , m_session(endpoint, sessionHooks())
{
    setObjectName(QStringLiteral("UDPMainForm"));
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(windowAccessible);
        return true;
    }();
    Q_UNUSED(accessibleInstalled);
    buildControls();
    const core::ExchangeRequest atStart = core::defaultRequest();
    eZiel_IP->setText(atStart.host);
    eZiel_Port->setText(atStart.port);
    eBefehl->setText(atStart.fields.command);
    eGruppe->setText(atStart.fields.group);
    eModul->setText(atStart.fields.module);
    eWert->setText(atStart.fields.value);
    // The texts at start, so that the change handlers see only real changes.
    m_valueText = eWert->text();
    m_portText = eZiel_Port->text();
    buildRunController();
    bindEvents();
    useTargetsAtStart();
}

TUDPMainForm::~TUDPMainForm() = default;

void TUDPMainForm::buildControls()
{
    setWindowTitle(QStringLiteral("Indy UDP client"));
    // The program's icon drawn at the sizes a window's icon is asked for, from pixels built
    // into the program: reading an image file would first look through Qt's image plugins, and
    // the SVG would load Qt's SVG module, both before the window can show.
    QIcon icon;
    for (std::size_t i = 0; i < std::size(appicon::kSizes); ++i) {
        const int size = appicon::kSizes[i];
        icon.addPixmap(QPixmap::fromImage(
            QImage(appicon::kPixels[i], size, size, size * 4, QImage::Format_RGBA8888)));
    }
    setWindowIcon(icon);
    setFont(consoleFont(kWindowFontPx));
    // The light system colours whatever the desktop's theme: the fixed colours of the labels and
    // the log were chosen for them, and on a dark theme navy on dark grey cannot be read. The
    // background is the button face, set as the window colour, not as background role: a Button
    // background role would turn every label's text role into ButtonText.
    const QPalette face = lightSystemColours();
    setPalette(face);

    // The controls stand at fixed places on a client area that scrolls when the window is
    // smaller than what they cover.
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("ClientScrollArea"));
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setFocusPolicy(Qt::NoFocus);
    m_scrollArea->setWidgetResizable(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetNoConstraint);  // no smallest or largest size
    layout->addWidget(m_scrollArea);

    m_clientArea = new QWidget;
    m_clientArea->setObjectName(QStringLiteral("ClientArea"));
    m_clientArea->setPalette(face);

    // Each control is built into its member; a row's parent is a control built before it.
    ControlBuilder controls(font());
    QWidget *const ClientArea = m_clientArea;
    using namespace controltable;  // the colours the rows name
#define TUDPMAINFORM_BUILD_CONTROL(Class, name, parent, ...) \
    name = controls.build<Class>(parent, #name, Row __VA_ARGS__);
    TUDPMAINFORM_CONTROLS(TUDPMAINFORM_BUILD_CONTROL)
#undef TUDPMAINFORM_BUILD_CONTROL
    controls.finish();

    // Each value of the local computer is labelled by the caption beside it, for a screen
    // reader. The captions hold no "&", so the buddies add no shortcut.
    HostNameLabel->setBuddy(HostName);
    HostAddressLabel->setBuddy(HostAddress);
    PortLabel->setBuddy(Port);
    BufferSizeLabel->setBuddy(BufferSize);

    for (QLabel *label : m_clientArea->findChildren<QLabel *>())
        fitLabel(label);

    // Only the group box follows the width: its right edge keeps its distance from the client
    // area's right edge.
    m_groupRightMargin = kClientWidth - SourceGroupBox->geometry().right() - 1;
    m_clientArea->setMinimumSize(coveredArea());
    m_scrollArea->setWidget(m_clientArea);
    m_scrollArea->viewport()->installEventFilter(this);

    // Parented after the controls, so it outlives the label that uses it.
    auto *hintStyle = new HintStyle(QApplication::style()->name());
    hintStyle->setParent(this);
    Label4->setStyle(hintStyle);

    buildMenuActions();

    resize(kClientWidth, kClientHeight);
    UDPMemo->setFocus();
}

void TUDPMainForm::buildMenuActions()
{
    // The mnemonics S and E are free in the edit menus of Qt's own texts, English and German.
    m_saveTargetAction = new QAction(QStringLiteral("Als Ziel &speichern"), this);
    m_saveTargetAction->setObjectName(QStringLiteral("target-save"));
    m_removeTargetAction = new QAction(QStringLiteral("Ziel &entfernen"), this);
    m_removeTargetAction->setObjectName(QStringLiteral("target-remove"));
    ComboBox1->addEditMenuActions({m_saveTargetAction, m_removeTargetAction});
    m_saveLogAction = new QAction(QStringLiteral("Protokoll &speichern \u2026"), this);
    m_saveLogAction->setObjectName(QStringLiteral("log-save"));
    // Z is free in both edit menus too.
    m_showTimesAction = new QAction(QStringLiteral("&Zeiten anzeigen"), this);
    m_showTimesAction->setObjectName(QStringLiteral("log-times"));
    m_showTimesAction->setCheckable(true);
    m_showTimes = core::loadShowTimes();
    m_showTimesAction->setChecked(m_showTimes);
    // b: A is taken by "Ausschneiden" and "Alles auswählen" in Qt's German edit menu.
    m_runAction = new QAction(QStringLiteral("A&blauf ausführen \u2026"), this);
    m_runAction->setObjectName(QStringLiteral("log-run"));
    UDPMemo->addMenuActions({m_saveLogAction, m_showTimesAction, m_runAction});
    // The button's context menu holds this one entry (bindEvents()).
    m_repeatAction = new QAction(QStringLiteral("&Wiederholt senden \u2026"), this);
    m_repeatAction->setObjectName(QStringLiteral("send-repeat"));
    SendButton->setContextMenuPolicy(Qt::CustomContextMenu);
}

QSize TUDPMainForm::coveredArea() const
{
    QRect covered;
    for (const QWidget *child : m_clientArea->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child != SourceGroupBox)
            covered |= child->geometry();
    }
    // The group box as far as it reaches at the smallest width it can have: its left part.
    covered |= QRect(SourceGroupBox->pos(), QSize(1, SourceGroupBox->height()));
    return QSize(covered.right() + 1, covered.bottom() + 1);
}

void TUDPMainForm::bindEvents()
{
    connect(SendButton, &QPushButton::clicked, this, &TUDPMainForm::SendButtonClick);
    connect(sbExit, &QToolButton::clicked, this, &TUDPMainForm::sbExitClick);
    connect(sbClear, &QToolButton::clicked, this, &TUDPMainForm::sbClearClick);
    connect(UpDown1, &UpDown::clicked, this, &TUDPMainForm::UpDownGruppe);
    connect(UpDown5, &UpDown::clicked, this, &TUDPMainForm::ChangeBefehl);
    connect(WP1, &QToolButton::clicked, this, &TUDPMainForm::WP1Click);
    connect(WP2, &QToolButton::clicked, this, &TUDPMainForm::WP2Click);
    connect(WP3, &QToolButton::clicked, this, &TUDPMainForm::WP3Click);
    connect(WM1, &QToolButton::clicked, this, &TUDPMainForm::WM1Click);
    connect(WM2, &QToolButton::clicked, this, &TUDPMainForm::WM2Click);
    connect(WM3, &QToolButton::clicked, this, &TUDPMainForm::WM3Click);
    connect(MP1, &QToolButton::clicked, this, &TUDPMainForm::MP1Click);
    connect(MP2, &QToolButton::clicked, this, &TUDPMainForm::MP2Click);
    connect(MP3, &QToolButton::clicked, this, &TUDPMainForm::MP3Click);
    connect(MM1, &QToolButton::clicked, this, &TUDPMainForm::MM1Click);
    connect(MM2, &QToolButton::clicked, this, &TUDPMainForm::MM2Click);
    connect(MM3, &QToolButton::clicked, this, &TUDPMainForm::MM3Click);
    connect(eWert, &QLineEdit::textChanged, this, &TUDPMainForm::eWertChange);
    connect(eZiel_Port, &QLineEdit::textChanged, this, &TUDPMainForm::ChangePort);
    connect(ComboBox1, &TargetSelector::operatorTextChanged, this, &TUDPMainForm::ChangeZiel);
    connect(m_saveTargetAction, &QAction::triggered, this, &TUDPMainForm::SaveTargetClick);
    connect(m_removeTargetAction, &QAction::triggered, this, &TUDPMainForm::RemoveTargetClick);
    connect(ComboBox1, &TargetSelector::editMenuAboutToShow, this, [this] {
        m_removeTargetAction->setEnabled(
            core::findTarget(m_targets.entries, ComboBox1->currentText()) != nullptr);
    });
    connect(m_saveLogAction, &QAction::triggered, this, &TUDPMainForm::SaveLogClick);
    connect(m_showTimesAction, &QAction::triggered, this, &TUDPMainForm::ShowTimesClick);
    connect(m_runAction, &QAction::triggered, this, &TUDPMainForm::RunClick);
    connect(m_repeatAction, &QAction::triggered, this, &TUDPMainForm::RepeatClick);
    // Popped up, as the log's menu is: the window's events go on while it is open.
    connect(UDPMemo, &LogView::menuAboutToShow, this, &TUDPMainForm::updateRunActions);
    connect(SendButton, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        updateRunActions();
        auto *menu = new QMenu(SendButton);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(m_repeatAction);
        menu->popup(SendButton->mapToGlobal(at));
    });
    // Enter presses the push button that has the focus, as Space does (eventFilter()).
    SendButton->installEventFilter(this);
}

// ---- the window's own handlers: placement, exit, clear ----

void TUDPMainForm::setVisible(bool visible)
{
    // Qt delivers the first move and resize before the window is visible and none after it,
    // and a move right after showing lands wrong under a window manager: the first placement is
    // made before the window is shown for the first time.
    const bool first = visible && !m_shownOnce;
    if (first) {
        m_shownOnce = true;
        OnShow();
    }
    QWidget::setVisible(visible);
    if (first) {
        guarded([this] { FormCreate(); });
        if (!m_startMessages.isEmpty())
            QTimer::singleShot(0, this, &TUDPMainForm::showStartMessages);
    }
}

void TUDPMainForm::OnShow()
{
    move(kWindowPlace);
}

void TUDPMainForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (isVisible())
        OnResize();
}

void TUDPMainForm::OnResize()
{
    move(kWindowPlace);  // the outer top-left corner; a move alone raises no resize
}

bool TUDPMainForm::eventFilter(QObject *watched, QEvent *event)
{
    // A push button with the focus takes Enter as well as Space. Being no default button, it
    // gets Enter only while it has the focus, so Enter in the edits still presses nothing. A
    // held key presses once.
    if (watched == SendButton && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const bool plain =
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        if (enter && plain) {
            if (!key->isAutoRepeat())
                SendButton->click();
            return true;
        }
    }
    // The client area is what the window shows of it, without scroll bars; where it is smaller
    // than the controls, they scroll and the group box goes on shrinking with it.
    if (watched == m_scrollArea->viewport() && event->type() == QEvent::Resize) {
        const int clientWidth = static_cast<QResizeEvent *>(event)->size().width();
        SourceGroupBox->resize(qMax(0, clientWidth - SourceGroupBox->x() - m_groupRightMargin),
                               SourceGroupBox->height());
    }
    return QWidget::eventFilter(watched, event);
}

void TUDPMainForm::sbExitClick()
{
    close();
}

void TUDPMainForm::sbClearClick()
{
    flushRunLines();  // what came before the press goes with it
    UDPMemo->clear();
    m_journal.clear();
}

void TUDPMainForm::closeEvent(QCloseEvent *event)
{
    // A run or repeat asks first; its exchanges go on while the question is open.
    if (workbenchRunning()) {
        cancelMouseCapture();
        if (!m_messages.ask(core::closeDuringRunQuestion(m_runController->done(),
                                                         m_runController->total()),
                            QStringLiteral("Schließen"), QStringLiteral("Abbrechen"))) {
            event->ignore();
            return;
        }
        m_runController->stop();
    }
    // A close during an exchange's wait is accepted but takes effect when the exchange has
    // appended its outcome line (the session closes the window then). Closing now would end the
    // nested wait early through lastWindowClosed, or hide the window at once.
    if (!m_session.requestClose()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

// ---- the log ----

void TUDPMainForm::appendLogLine(const QString &line)
{
    flushRunLines();
    UDPMemo->appendLine(line);
}

void TUDPMainForm::appendLogLine(const core::LogLine &line)
{
    appendLogLine(core::shownLine(line, m_showTimes));
}

void TUDPMainForm::ShowTimesClick(bool on)
{
    // From the next line on; the lines in the log keep their form.
    m_showTimes = on;
    if (!core::saveShowTimes(on)) {
        showPlainMessage(QStringLiteral("Die Einstellung lässt sich nicht in %1 speichern.")
                             .arg(core::settingsFile()));
    }
}

// ---- the boxes ----

void TUDPMainForm::cancelMouseCapture()
{
    // A button held down by the mouse would never see its release while a modal box is open,
    // and an auto-repeating one would go on pressing itself.
    for (QAbstractButton *button : findChildren<QAbstractButton *>()) {
        if (button->isDown())
            button->setDown(false);
    }
    if (QWidget *grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
}

void TUDPMainForm::showError(const QString &message)
{
    cancelMouseCapture();
    m_messages.showError(message);
}

void TUDPMainForm::showPlainMessage(const QString &text)
{
    if (m_holdingMessages) {
        m_startMessages.append(text);
        return;
    }
    cancelMouseCapture();
    m_messages.showMessage(text);
}

void TUDPMainForm::showStartMessages()
{
    // After the first showing, once the window has come up behind them.
    const QStringList messages = std::exchange(m_startMessages, {});
    for (const QString &text : messages)
        showPlainMessage(text);
}

// ---- creation: the local computer's details ----

void TUDPMainForm::FormCreate()
{
    // The receive timeout holds from the first showing on: the lookup of the local address below
    // may take its time, and a send meanwhile waits for its answer as any other does. Only a
    // lookup that fails takes it back to 0 (startupFailed()).
    UDPClient.setReceiveTimeout(core::kReceiveTimeoutMs);

    const QString hostName = net::localHostName(m_hostQueries);
    // An empty label would read as if the name were still to come.
    HostName->setText(hostName.isEmpty() ? QStringLiteral("(unbekannt)") : hostName);
    fitLabel(HostName);

    // The address asks the name service, which may take its time to give up. The window goes on
    // with its events; the later steps run when the answer has come. A window closed before
    // that gets no answer.
    m_formCreatePending = true;
    net::lookupFirstLocalAddress(this, m_hostQueries, [this](const QString &address, int error) {
        localAddressAnswered(address, error);
    });
}

void TUDPMainForm::localAddressAnswered(const QString &address, int error)
{
    // A failed lookup ends FormCreate: the labels after it keep their texts at start.
    bool done = false;
    guarded([&] {
        if (error)
            throw net::SocketError(error);
        HostAddress->setText(address);
        fitLabel(HostAddress);
        Port->setText(core::plainDecimal(UDPClient.port()));
        fitLabel(Port);
        BufferSize->setText(core::plainDecimal(UDPClient.bufferSize()));
        fitLabel(BufferSize);
        done = true;
    });
    if (!done)
        startupFailed();
    m_formCreatePending = false;
}

void TUDPMainForm::startupFailed()
{
    // After a failed start-up every wait is one check without waiting. An exchange that waits
    // right now waited with the timeout it started with, and its no-answer line says so: the 0
    // holds from its end on.
    if (exchangeRunning()) {
        connect(
            this, &TUDPMainForm::exchangeFinished, this,
            [this] { UDPClient.setReceiveTimeout(0); }, Qt::SingleShotConnection);
    } else {
        UDPClient.setReceiveTimeout(0);
    }
}

// ---- the command exchange ----

core::ExchangeRequest TUDPMainForm::fieldTexts() const
{
    return core::ExchangeRequest{
        eZiel_IP->text(),
        eZiel_Port->text(),
        {eBefehl->text(), eGruppe->text(), eModul->text(), eWert->text()},
    };
}

core::ExchangeSession::Hooks TUDPMainForm::sessionHooks()
{
    core::ExchangeSession::Hooks hooks;
    hooks.request = [this] { return fieldTexts(); };
    hooks.appendLine = [this](const core::LogLine &line) { appendLogLine(line); };
    hooks.recorded = [this](const core::ExchangeRecord &record) { m_journal.add(record); };
    hooks.answerRule = [this] { return selectedAnswerRule(); };
    hooks.showError = [this](const QString &message) { showError(message); };
    hooks.showMessage = [this](const QString &text) { showPlainMessage(text); };
    hooks.portApplied = [this](qint32 port) {
        Port->setText(core::plainDecimal(port));
        fitLabel(Port);
    };
    hooks.close = [this] { close(); };
    // Busy while the exchange runs; an error box comes after the cursor is back.
    hooks.busy = [this](bool busy) {
        if (busy)
            setCursor(Qt::BusyCursor);
        else
            unsetCursor();
    };
    hooks.finished = [this] { emit exchangeFinished(); };
    return hooks;
}

void TUDPMainForm::SendButtonClick()
{
    if (workbenchRunning()) {
        m_sendAfterRun = true;  // once, after the run
        return;
    }
    m_session.send();
}

// ---- runs and repeats ----

void TUDPMainForm::buildRunController()
{
    RunController::Hooks hooks;
    hooks.exchangeLines = [this](const QList<core::LogLine> &lines) { runLines(lines); };
    hooks.record = [this](const core::ExchangeRecord &record) { m_journal.add(record); };
    hooks.line = [this](const QString &line) { appendLogLine(line); };
    hooks.ended = [this] { runEnded(); };
    m_runController = new RunController(this, std::move(hooks), m_hostQueries.lookup);
    // A run's lines are appended together, a few at a time, not one edit each.
    m_runLinesTimer = new QTimer(this);
    m_runLinesTimer->setSingleShot(true);
    m_runLinesTimer->setInterval(15);
    connect(m_runLinesTimer, &QTimer::timeout, this, &TUDPMainForm::flushRunLines);
}

std::shared_ptr<const core::AnswerRule> TUDPMainForm::selectedAnswerRule() const
{
    // The rule of the entry the selector shows (Lesen, Erwartet, Faktor, Einheit of the targets
    // file): what "Send Message" and a repeat send is that entry's, even with a field changed.
    const core::Target *target = core::findTarget(m_targets.entries, ComboBox1->currentText());
    if (!target)
        return nullptr;
    core::AnswerRule rule = core::rulesOf(*target).answer;
    if (!rule.judges())
        return nullptr;
    return std::make_shared<const core::AnswerRule>(std::move(rule));
}

bool TUDPMainForm::workbenchRunning() const
{
    return m_runController && m_runController->running();
}

void TUDPMainForm::updateRunActions()
{
    // One at a time, and none while "Send Message" waits for its answer.
    const bool free = !workbenchRunning() && !exchangeRunning();
    m_runAction->setEnabled(free);
    m_repeatAction->setEnabled(free);
}

void TUDPMainForm::runLines(const QList<core::LogLine> &lines)
{
    for (const core::LogLine &line : lines)
        m_runLines.append(core::shownLine(line, m_showTimes));
    if (!m_runLinesTimer->isActive())
        m_runLinesTimer->start();
}

void TUDPMainForm::flushRunLines()
{
    m_runLinesTimer->stop();
    if (m_runLines.isEmpty())
        return;
    UDPMemo->appendLines(std::exchange(m_runLines, {}));
}

void TUDPMainForm::runEnded()
{
    flushRunLines();
    updateRunActions();
    if (std::exchange(m_sendAfterRun, false))
        QTimer::singleShot(0, this, [this] { SendButtonClick(); });
}

void TUDPMainForm::RunClick()
{
    if (workbenchRunning() || exchangeRunning())
        return;
    const QString path = m_messages.chooseOpenFile(
        QStringLiteral("Ablauf ausführen"), m_runFolder.isEmpty() ? QDir::homePath() : m_runFolder);
    if (path.isEmpty())
        return;
    m_runFolder = QFileInfo(path).absolutePath();
    // udpcmd's batch rules: every line checked first; a faulty file sends nothing.
    const udpcmd::BatchRun run = udpcmd::readBatchRun(path);
    if (!run.file) {
        showPlainMessage(run.message);
        return;
    }
    if (!m_messages.ask(core::runQuestion(QFileInfo(path).fileName(), run.counts),
                        QStringLiteral("Ausführen"), QStringLiteral("Abbrechen")))
        return;
    // A run asked for while the question was open, or an exchange begun meanwhile.
    if (workbenchRunning() || exchangeRunning())
        return;
    m_runController->startRun(run.file->count(), [file = run.file](qint64 index) {
        return udpcmd::runItemOf(*file, index);
    });
    updateRunActions();
}

void TUDPMainForm::RepeatClick()
{
    if (workbenchRunning() || exchangeRunning())
        return;
    // The fields as they are now; a port that is none gives the error box, as a press would.
    net::RunItem item;
    item.request = fieldTexts();
    bool portOk = false;
    guarded([&] {
        core::portFromText(item.request.port);
        portOk = true;
    });
    if (!portOk)
        return;
    const std::optional<core::RepeatSettings> settings = m_messages.askRepeat(m_lastRepeat);
    if (!settings || workbenchRunning() || exchangeRunning())
        return;
    m_lastRepeat = *settings;
    item.timeoutMs = UDPClient.receiveTimeout();
    m_runController->startRepeat(item, *settings);
    updateRunActions();
}

// ---- the field step rules ----

void TUDPMainForm::UpDownGruppe(core::StepDirection direction)
{
    // The group stepper drops every error: a field that does not convert keeps its text and
    // nothing is shown.
    try {
        eGruppe->setText(core::stepGroup(eGruppe->text(), direction));
    } catch (const std::exception &) {
    }
}

void TUDPMainForm::ChangeBefehl(core::StepDirection direction)
{
    guarded([&] { eBefehl->setText(core::stepCommand(eBefehl->text(), direction)); });
}

void TUDPMainForm::stepField(QLineEdit *field, int position, core::StepDirection direction)
{
    guarded([&] { field->setText(core::stepDigit(field->text(), position, direction)); });
}

void TUDPMainForm::WP1Click() { stepField(eWert, 1, core::StepDirection::Up); }
void TUDPMainForm::WP2Click() { stepField(eWert, 2, core::StepDirection::Up); }
void TUDPMainForm::WP3Click() { stepField(eWert, 3, core::StepDirection::Up); }
void TUDPMainForm::WM1Click() { stepField(eWert, 1, core::StepDirection::Down); }
void TUDPMainForm::WM2Click() { stepField(eWert, 2, core::StepDirection::Down); }
void TUDPMainForm::WM3Click() { stepField(eWert, 3, core::StepDirection::Down); }
void TUDPMainForm::MP1Click() { stepField(eModul, 1, core::StepDirection::Up); }
void TUDPMainForm::MP2Click() { stepField(eModul, 2, core::StepDirection::Up); }
void TUDPMainForm::MP3Click() { stepField(eModul, 3, core::StepDirection::Up); }
void TUDPMainForm::MM1Click() { stepField(eModul, 1, core::StepDirection::Down); }
void TUDPMainForm::MM2Click() { stepField(eModul, 2, core::StepDirection::Down); }
void TUDPMainForm::MM3Click() { stepField(eModul, 3, core::StepDirection::Down); }

void TUDPMainForm::eWertChange()
{
    // Qt reports a paste or keystroke that leaves the text as it was as a change too.
    const QString text = eWert->text();
    if (text == m_valueText)
        return;
    m_valueText = text;
    if (core::valueTooShort(text))
        showPlainMessage(QStringLiteral("Fehler"));
}

// ---- the targets: the selector's list, its presets and the targets file ----

void TUDPMainForm::useTargetsAtStart()
{
    // Without a file (or with a faulty one) the selector keeps the built-in list it was built
    // with, and its text at start is no pick: nothing runs.
    m_targets = core::loadTargets();
    if (const QString problem = core::targetsProblemMessage(m_targets); !problem.isEmpty())
        m_startMessages.append(problem);
    if (!m_targets.fromFile)
        return;
    // With the file's list, the first entry is shown and set as a pick would set it: the first
    // send goes to the operator's own module. A file without entries leaves the text empty.
    const core::Target *first = m_targets.entries.isEmpty() ? nullptr : &m_targets.entries.first();
    ComboBox1->setEntries(targetNames(), first ? first->name : QString());
    if (!first)
        return;
    // The port change and the value length check run as for a pick; what they would show waits
    // until the window is up, instead of a box with no window behind it.
    m_holdingMessages = true;
    core::applyTarget(core::Target(*first), targetSetter());
    m_holdingMessages = false;
}

QLineEdit *TUDPMainForm::targetField(core::TargetField field) const
{
    switch (field) {
    case core::TargetField::Address: return eZiel_IP;
    case core::TargetField::Port: return eZiel_Port;
    case core::TargetField::Command: return eBefehl;
    case core::TargetField::Group: return eGruppe;
    case core::TargetField::Module: return eModul;
    case core::TargetField::Value: return eWert;
    }
    return nullptr;
}

core::TargetSetter TUDPMainForm::targetSetter()
{
    // Each setting runs the field's change handler nested: eZiel_Port the port change, eWert
    // the value length check.
    return [this](core::TargetField field, const QString &text) {
        targetField(field)->setText(text);
    };
}

QStringList TUDPMainForm::targetNames() const
{
    QStringList names;
    names.reserve(m_targets.entries.size());
    for (const core::Target &target : m_targets.entries)
        names.append(target.name);
    return names;
}

void TUDPMainForm::ChangeZiel()
{
    core::applyTarget(m_targets.entries, ComboBox1->currentText(), targetSetter());
}

void TUDPMainForm::SaveTargetClick()
{
    targetsChanged(core::saveTarget(
        core::targetFromRequest(ComboBox1->currentText(), fieldTexts())));
}

void TUDPMainForm::RemoveTargetClick()
{
    targetsChanged(core::removeTarget(ComboBox1->currentText()));
}

void TUDPMainForm::targetsChanged(const core::TargetsChange &change)
{
    if (!change.error.isEmpty()) {
        showPlainMessage(change.error);
        return;
    }
    // The list as the file now has it; the selector's text stays, and no rule runs for it.
    m_targets = change.targets;
    ComboBox1->replaceEntries(targetNames());
}

// ---- the log kept in a file ----

void TUDPMainForm::SaveLogClick()
{
    const QString folder = m_logFolder.isEmpty() ? QDir::homePath() : m_logFolder;
    const QString suggested = QStringLiteral("%1/Protokoll-%2.txt")
                                  .arg(folder, QDateTime::currentDateTime().toString(
                                                   QStringLiteral("yyyy-MM-dd-HHmm")));
    const QString path =
        m_messages.chooseSaveFile(QStringLiteral("Protokoll speichern"), suggested);
    if (path.isEmpty())
        return;
    // The log as it stands now: an exchange may have added a line while the dialog was open.
    const bool jsonLines = path.endsWith(QLatin1String(".jsonl"), Qt::CaseInsensitive);
    if (const auto failed = core::writeFileAtomically(
            path, jsonLines ? m_journal.jsonLines() : UDPMemo->fileText())) {
        showPlainMessage(QStringLiteral("Das Protokoll lässt sich nicht als %1 speichern: %2")
                             .arg(path, failed->reason));
        return;
    }
    m_logFolder = QFileInfo(path).absolutePath();
}

// ---- the port change ----

void TUDPMainForm::ChangePort()
{
    // Only real changes: Qt also reports a paste of the same text or a character typed over
    // itself.
    const QString text = eZiel_Port->text();
    if (text == m_portText)
        return;
    m_portText = text;
    m_session.changePort(text);  // after the outcome line while an exchange waits
}
