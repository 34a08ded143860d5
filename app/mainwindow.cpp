#include "app/mainwindow.h"

#include "app/controls/logview.h"
#include "app/controls/targetselector.h"
#include "app/controls/updown.h"
#include "console/command.h"
#include "console/presets.h"
#include "console/text.h"
#include "resources/udpconsole_icon.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProxyStyle>
#include <QResizeEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <limits>

namespace {

constexpr int kClientWidth = 814;
constexpr int kClientHeight = 492;
constexpr QPoint kWindowPlace(200, 10);
constexpr int kWindowFontPx = 16;

// The hint of a control shows after the mouse rested this long on it, and stays this long.
constexpr int kHintDelayMs = 500;
constexpr int kHintDurationMs = 2500;

enum class Kind { GroupBox, Label, FlatButton, Memo, Selector, Edit, UpDown, PushButton };

constexpr quint32 kDefaultColour = 0;
constexpr quint32 rgb(quint32 value) { return 0xFF000000u | value; }

struct ControlRow
{
    const char *name;
    Kind kind;
    const char *parent;  // nullptr: the window
    int x, y, width, height;
    const char *text;
    int fontPx;              // 0: the window font
    quint32 colour;          // kDefaultColour: the window-text colour
    int tabOrder;            // position in the focus cycle, -1: never focused
    const char *accessible;  // nullptr: the text speaks for itself (labels)
    const char *hint = nullptr;
    bool showHint = false;
    int position = 0, minimum = 0, maximum = 0;  // up-downs only
};

// The window as the operator meets it. The edits' texts at start are the console's field
// defaults (console::defaultRequest()), set after the table is built. Places are pixels from
// the top-left corner of the client area, or of the group box for its children. Created in this
// order; the windowed controls are raised above labels and flat buttons afterwards, so the group
// box lies above "Exit" where it reaches under it.
const ControlRow kControls[] = {
    {"SourceGroupBox", Kind::GroupBox, nullptr, 4, 4, 685, 101, "Lokale Rechner ...", 0,
     kDefaultColour, -1, "Lokale Rechner ..."},
    {"HostNameLabel", Kind::Label, "SourceGroupBox", 12, 24, 130, 18, "Rechnername :", 0,
     kDefaultColour, -1, nullptr},
    {"HostName", Kind::Label, "SourceGroupBox", 160, 24, 140, 18, "Dieser Rechner", 16,
     rgb(0x800000), -1, nullptr},
    {"HostAddressLabel", Kind::Label, "SourceGroupBox", 12, 48, 130, 18, "IP-Adresse  :", 0,
     kDefaultColour, -1, nullptr},
    {"HostAddress", Kind::Label, "SourceGroupBox", 160, 48, 20, 18, "IP", 16, rgb(0x0000FF), -1,
     nullptr},
    {"PortLabel", Kind::Label, "SourceGroupBox", 308, 48, 50, 18, "Port:", 0, kDefaultColour, -1,
     nullptr},
    {"Port", Kind::Label, "SourceGroupBox", 360, 48, 40, 18, "8090", 16, rgb(0x0000FF), -1,
     nullptr},
    {"BufferSizeLabel", Kind::Label, "SourceGroupBox", 12, 72, 130, 18, "Buffer size :", 0,
     kDefaultColour, -1, nullptr},
    {"BufferSize", Kind::Label, "SourceGroupBox", 160, 72, 40, 18, "Size", 16, rgb(0x0000FF), -1,
     nullptr},
    {"sbExit", Kind::FlatButton, nullptr, 704, 16, 80, 80, "Exit", 16, rgb(0x008000), -1, "Exit"},
    {"sbClear", Kind::FlatButton, nullptr, 704, 120, 80, 80, "leeren", 16, rgb(0xFF0000), -1,
     "Protokoll leeren"},
    {"UDPMemo", Kind::Memo, nullptr, 4, 112, 685, 193, "", 16, rgb(0x000080), 1, "Protokoll"},
    {"ComboBox1", Kind::Selector, nullptr, 8, 328, 681, 26, "Modul.Station 01", 0, kDefaultColour,
     11, "Zielauswahl"},
    {"Label5", Kind::Label, nullptr, 352, 376, 60, 18, "Befehl", 0, kDefaultColour, -1, nullptr,
     "2 = Set; 3 = Get", false},
    {"Label2", Kind::Label, nullptr, 416, 376, 60, 18, "Gruppe", 0, kDefaultColour, -1, nullptr},
    {"Label3", Kind::Label, nullptr, 488, 376, 50, 18, "Modul", 16, rgb(0x008080), -1, nullptr},
    {"Label4", Kind::Label, nullptr, 576, 376, 40, 18, "Wert", 16, rgb(0xFF0000), -1, nullptr,
     "Wert oder IP-Adresse", true},
    {"DestinationLabel", Kind::Label, nullptr, 12, 400, 140, 18, "Ziel (address)", 0,
     kDefaultColour, -1, nullptr},
    {"Label1", Kind::Label, nullptr, 220, 400, 110, 18, "Ziel (port)", 0, kDefaultColour, -1,
     nullptr},
    {"MP1", Kind::FlatButton, nullptr, 488, 401, 15, 22, ".", 16, rgb(0x008080), -1,
     "Modul, 1. Stelle auf"},
    {"MP2", Kind::FlatButton, nullptr, 504, 401, 15, 22, ".", 16, rgb(0x008080), -1,
     "Modul, 2. Stelle auf"},
    {"MP3", Kind::FlatButton, nullptr, 520, 401, 15, 22, ".", 16, rgb(0x008080), -1,
     "Modul, 3. Stelle auf"},
    {"WP1", Kind::FlatButton, nullptr, 576, 401, 15, 22, ".", 11, rgb(0xFF0000), -1,
     "Wert, 1. Stelle auf"},
    {"WP2", Kind::FlatButton, nullptr, 592, 401, 15, 22, ".", 11, rgb(0xFF0000), -1,
     "Wert, 2. Stelle auf"},
    {"WP3", Kind::FlatButton, nullptr, 608, 401, 15, 22, ".", 11, rgb(0xFF0000), -1,
     "Wert, 3. Stelle auf"},
    {"eZiel_IP", Kind::Edit, nullptr, 8, 424, 209, 31, "", 21, kDefaultColour, 4,
     "Ziel (address)"},
    {"eZiel_Port", Kind::Edit, nullptr, 224, 424, 105, 31, "", 21, kDefaultColour, 5,
     "Ziel (port)"},
    {"eBefehl", Kind::Edit, nullptr, 352, 424, 41, 31, "", 21, kDefaultColour, 8, "Befehl"},
    {"UpDown5", Kind::UpDown, nullptr, 392, 424, 16, 31, "", 0, kDefaultColour, -1,
     "Befehl auf/ab", nullptr, false, 3, 0, 100},
    {"eGruppe", Kind::Edit, nullptr, 424, 424, 33, 31, "", 21, kDefaultColour, 3, "Gruppe"},
    {"UpDown1", Kind::UpDown, nullptr, 457, 424, 16, 31, "", 0, kDefaultColour, -1,
     "Gruppe auf/ab", nullptr, false, 4, 0, 99},
    {"eModul", Kind::Edit, nullptr, 488, 424, 49, 31, "", 21, kDefaultColour, 6, "Modul"},
    {"eWert", Kind::Edit, nullptr, 576, 424, 49, 31, "", 21, kDefaultColour, 10, "Wert"},
    {"MM1", Kind::FlatButton, nullptr, 488, 457, 15, 22, "'", 0, kDefaultColour, -1,
     "Modul, 1. Stelle ab"},
    {"MM2", Kind::FlatButton, nullptr, 504, 457, 15, 22, "'", 0, kDefaultColour, -1,
     "Modul, 2. Stelle ab"},
    {"MM3", Kind::FlatButton, nullptr, 520, 457, 15, 22, "'", 0, kDefaultColour, -1,
     "Modul, 3. Stelle ab"},
    {"WM1", Kind::FlatButton, nullptr, 576, 456, 15, 22, "'", 0, kDefaultColour, -1,
     "Wert, 1. Stelle ab"},
    {"WM2", Kind::FlatButton, nullptr, 592, 456, 15, 22, "'", 0, kDefaultColour, -1,
     "Wert, 2. Stelle ab"},
    {"WM3", Kind::FlatButton, nullptr, 608, 456, 15, 22, "'", 0, kDefaultColour, -1,
     "Wert, 3. Stelle ab"},
    {"Label6", Kind::Label, nullptr, 352, 464, 110, 18, "Set=2 Get=3", 0, kDefaultColour, -1,
     nullptr},
    {"SendButton", Kind::PushButton, nullptr, 664, 392, 129, 81, "Send Message", 0,
     kDefaultColour, 2, "Send Message"},
};

bool isWindowed(Kind kind)
{
    return kind != Kind::Label && kind != Kind::FlatButton;
}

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

void setColour(QWidget *widget, QPalette::ColorRole role, quint32 colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, QColor::fromRgba(colour));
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

// A screen reader is told that the window is the program's frame, not a pane inside one.
QAccessibleInterface *windowAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("TUDPMainForm") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    return nullptr;
}

} // namespace

TUDPMainForm::TUDPMainForm(MessageService &messages, net::HostQueries hostQueries,
                           console::UdpEndpoint &endpoint, QWidget *parent)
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
    const console::ExchangeRequest atStart = console::defaultRequest();
    eZiel_IP->setText(atStart.host);
    eZiel_Port->setText(atStart.port);
    eBefehl->setText(atStart.fields.befehl);
    eGruppe->setText(atStart.fields.gruppe);
    eModul->setText(atStart.fields.modul);
    eWert->setText(atStart.fields.wert);
    // The texts at start, so that the change handlers see only real changes.
    m_wertText = eWert->text();
    m_portText = eZiel_Port->text();
    bindEvents();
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

    const QFont windowFont = font();
    QList<QWidget *> windowed;
    QList<std::pair<int, QWidget *>> focusCycle;
    for (const ControlRow &row : kControls) {
        QWidget *parent = row.parent ? m_clientArea->findChild<QWidget *>(row.parent)
                                      : m_clientArea;
        Q_ASSERT(parent);
        const QString text = QString::fromUtf8(row.text);
        QWidget *widget = nullptr;
        QPalette::ColorRole colourRole = QPalette::WindowText;
        switch (row.kind) {
        case Kind::GroupBox:
            widget = new QGroupBox(text, parent);
            widget->setAutoFillBackground(true);  // hides what it covers, e.g. "Exit"
            break;
        case Kind::Label:
            widget = new QLabel(text, parent);
            break;
        case Kind::FlatButton: {
            auto *button = new QToolButton(parent);
            button->setText(text);
            button->setAutoRaise(true);
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
            widget = button;
            colourRole = QPalette::ButtonText;
            break;
        }
        case Kind::Memo:
            widget = new LogView(parent);
            colourRole = QPalette::Text;
            break;
        case Kind::Selector: {
            auto *selector = new TargetSelector(parent);
            selector->setInsertPolicy(QComboBox::NoInsert);
            selector->setMaxVisibleItems(8);
            selector->addItems(console::targetEntries());
            selector->setCurrentIndex(-1);
            selector->setEditText(text);
            if (selector->lineEdit())
                selector->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
            widget = selector;
            colourRole = QPalette::Text;
            break;
        }
        case Kind::Edit: {
            auto *edit = new QLineEdit(text, parent);
            edit->setMaxLength(std::numeric_limits<int>::max());
            widget = edit;
            colourRole = QPalette::Text;
            break;
        }
        case Kind::UpDown: {
            auto *upDown = new UpDown(parent);
            upDown->setRange(row.minimum, row.maximum);
            upDown->setPosition(row.position);
            widget = upDown;
            break;
        }
        case Kind::PushButton: {
            auto *button = new QPushButton(text, parent);
            button->setAutoDefault(false);
            button->setDefault(false);
            widget = button;
            colourRole = QPalette::ButtonText;
            break;
        }
        }

        widget->setObjectName(QString::fromLatin1(row.name));
        widget->setFont(row.fontPx ? consoleFont(row.fontPx) : windowFont);
        if (row.colour != kDefaultColour)
            setColour(widget, colourRole, row.colour);
        widget->setGeometry(row.x, row.y, row.width, row.height);
        if (row.accessible)
            widget->setAccessibleName(QString::fromUtf8(row.accessible));
        if (row.tabOrder >= 0)
            focusCycle.append({row.tabOrder, widget});
        else if (row.kind != Kind::GroupBox && row.kind != Kind::Label)
            widget->setFocusPolicy(Qt::NoFocus);
        if (row.showHint) {
            widget->setToolTip(QString::fromUtf8(row.hint));
            widget->setToolTipDuration(kHintDurationMs);
        }
        if (isWindowed(row.kind))
            windowed.append(widget);
    }
    for (QWidget *widget : std::as_const(windowed))
        widget->raise();

    std::sort(focusCycle.begin(), focusCycle.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    for (qsizetype i = 1; i < focusCycle.size(); ++i)
        QWidget::setTabOrder(focusCycle[i - 1].second, focusCycle[i].second);

    const auto control = [this]<typename T>(T *&field, const char *name) {
        field = m_clientArea->findChild<T *>(QString::fromLatin1(name));
        Q_ASSERT_X(field, "TUDPMainForm", name);
    };
    control(SourceGroupBox, "SourceGroupBox");
    control(HostNameLabel, "HostNameLabel");
    control(HostName, "HostName");
    control(HostAddressLabel, "HostAddressLabel");
    control(HostAddress, "HostAddress");
    control(PortLabel, "PortLabel");
    control(Port, "Port");
    control(BufferSizeLabel, "BufferSizeLabel");
    control(BufferSize, "BufferSize");
    control(sbExit, "sbExit");
    control(sbClear, "sbClear");
    control(UDPMemo, "UDPMemo");
    control(ComboBox1, "ComboBox1");
    control(Label1, "Label1");
    control(Label2, "Label2");
    control(Label3, "Label3");
    control(Label4, "Label4");
    control(Label5, "Label5");
    control(Label6, "Label6");
    control(DestinationLabel, "DestinationLabel");
    control(MP1, "MP1");
    control(MP2, "MP2");
    control(MP3, "MP3");
    control(WP1, "WP1");
    control(WP2, "WP2");
    control(WP3, "WP3");
    control(MM1, "MM1");
    control(MM2, "MM2");
    control(MM3, "MM3");
    control(WM1, "WM1");
    control(WM2, "WM2");
    control(WM3, "WM3");
    control(eZiel_IP, "eZiel_IP");
    control(eZiel_Port, "eZiel_Port");
    control(eBefehl, "eBefehl");
    control(eGruppe, "eGruppe");
    control(eModul, "eModul");
    control(eWert, "eWert");
    control(UpDown1, "UpDown1");
    control(UpDown5, "UpDown5");
    control(SendButton, "SendButton");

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

    resize(kClientWidth, kClientHeight);
    UDPMemo->setFocus();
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
    if (first)
        guarded([this] { FormCreate(); });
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
    UDPMemo->clear();
}

void TUDPMainForm::closeEvent(QCloseEvent *event)
{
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
    UDPMemo->appendLine(line);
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
    cancelMouseCapture();
    m_messages.showMessage(text);
}

// ---- creation: the local computer's details ----

void TUDPMainForm::FormCreate()
{
    // The receive timeout holds from the first showing on: the lookup of the local address below
    // may take its time, and a send meanwhile waits for its answer as any other does. Only a
    // lookup that fails takes it back to 0 (startupFailed()).
    UDPClient.setReceiveTimeout(console::kReceiveTimeoutMs);

    const QString hostName = net::localHostName(m_hostQueries);
    // An empty label would read as if the name were still to come.
    HostName->setText(hostName.isEmpty() ? QStringLiteral("(unbekannt)") : hostName);
    fitLabel(HostName);

    // The address asks the name service, which may take its time to give up. The window goes on
    // with its events; the later steps run when the answer has come. A window closed before
    // that gets no answer.
    m_formCreatePending = true;
    net::lookupAsync(this, hostName, m_hostQueries.lookup,
                     [this](const net::LookupResult &answer) { localAddressAnswered(answer); });
}

void TUDPMainForm::localAddressAnswered(const net::LookupResult &hostNameAnswer)
{
    // A failed lookup ends FormCreate: the labels after it keep their texts at start.
    bool done = false;
    guarded([&] {
        HostAddress->setText(net::firstLocalAddress(hostNameAnswer, m_hostQueries));
        fitLabel(HostAddress);
        Port->setText(console::plainDecimal(UDPClient.port()));
        fitLabel(Port);
        BufferSize->setText(console::plainDecimal(UDPClient.bufferSize()));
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

console::ExchangeSession::Hooks TUDPMainForm::sessionHooks()
{
    console::ExchangeSession::Hooks hooks;
    hooks.request = [this] {
        return console::ExchangeRequest{
            eZiel_IP->text(),
            eZiel_Port->text(),
            {eBefehl->text(), eGruppe->text(), eModul->text(), eWert->text()},
        };
    };
    hooks.appendLine = [this](const QString &line) { appendLogLine(line); };
    hooks.showError = [this](const QString &message) { showError(message); };
    hooks.showMessage = [this](const QString &text) { showPlainMessage(text); };
    hooks.portApplied = [this](qint32 port) {
        Port->setText(console::plainDecimal(port));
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
    m_session.send();
}

// ---- the field step rules ----

void TUDPMainForm::UpDownGruppe(console::StepDirection direction)
{
    // The group stepper drops every error: a field that does not convert keeps its text and
    // nothing is shown.
    try {
        eGruppe->setText(console::stepGruppe(eGruppe->text(), direction));
    } catch (const std::exception &) {
    }
}

void TUDPMainForm::ChangeBefehl(console::StepDirection direction)
{
    guarded([&] { eBefehl->setText(console::stepBefehl(eBefehl->text(), direction)); });
}

void TUDPMainForm::stepField(QLineEdit *field, int position, console::StepDirection direction)
{
    guarded([&] { field->setText(console::stepDigit(field->text(), position, direction)); });
}

void TUDPMainForm::WP1Click() { stepField(eWert, 1, console::StepDirection::Up); }
void TUDPMainForm::WP2Click() { stepField(eWert, 2, console::StepDirection::Up); }
void TUDPMainForm::WP3Click() { stepField(eWert, 3, console::StepDirection::Up); }
void TUDPMainForm::WM1Click() { stepField(eWert, 1, console::StepDirection::Down); }
void TUDPMainForm::WM2Click() { stepField(eWert, 2, console::StepDirection::Down); }
void TUDPMainForm::WM3Click() { stepField(eWert, 3, console::StepDirection::Down); }
void TUDPMainForm::MP1Click() { stepField(eModul, 1, console::StepDirection::Up); }
void TUDPMainForm::MP2Click() { stepField(eModul, 2, console::StepDirection::Up); }
void TUDPMainForm::MP3Click() { stepField(eModul, 3, console::StepDirection::Up); }
void TUDPMainForm::MM1Click() { stepField(eModul, 1, console::StepDirection::Down); }
void TUDPMainForm::MM2Click() { stepField(eModul, 2, console::StepDirection::Down); }
void TUDPMainForm::MM3Click() { stepField(eModul, 3, console::StepDirection::Down); }

void TUDPMainForm::eWertChange()
{
    // Qt reports a paste or keystroke that leaves the text as it was as a change too.
    const QString text = eWert->text();
    if (text == m_wertText)
        return;
    m_wertText = text;
    if (console::valueTooShort(text))
        showPlainMessage(QStringLiteral("Fehler"));
}

// ---- the target presets ----

void TUDPMainForm::ChangeZiel()
{
    console::applyPreset(ComboBox1->currentText(),
                         [this](console::PresetField field, const QString &text) {
                             QLineEdit *edit = nullptr;
                             switch (field) {
                             case console::PresetField::ZielIP: edit = eZiel_IP; break;
                             case console::PresetField::Gruppe: edit = eGruppe; break;
                             case console::PresetField::Modul: edit = eModul; break;
                             case console::PresetField::Wert: edit = eWert; break;
                             }
                             edit->setText(text);  // eWert runs its length check nested
                         });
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
