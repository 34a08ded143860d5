// The console on a German GNOME desktop with a dark theme (Qt's gtk3 platform theme with
// Adwaita's dark variant): the window keeps the light system colours its fixed text colours were
// chosen for, and Qt's own texts (the context menus) are German.

#include "tests/window/windowfixture.h"

#include "window/controls/targetselector.h"
#include "window/shell.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTranslator>

using namespace windowtest;

namespace {

double luminance(QColor c)
{
    const auto channel = [](double v) {
        v /= 255;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrast(QColor a, QColor b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString described(QColor c) { return c.name(); }

// The letter a menu entry's "&" marks, upper case; none for a text without.
QChar mnemonicOf(const QString &text)
{
    const QKeySequence mnemonic = QKeySequence::mnemonic(text);
    return mnemonic.isEmpty() ? QChar() : QChar(char16_t(mnemonic[0].key() & 0xffff)).toUpper();
}

// The entries of a context menu, with their accelerator marks, without shortcuts.
QStringList menuEntries(QWidget *target)
{
    QStringList entries;
    QTimer::singleShot(200, [&entries] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *action : menu->actions()) {
            if (!action->isSeparator())
                entries.append(action->text().section(u'\t', 0, 0));
        }
        menu->close();
    });
    const QPoint at = target->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &event);
    // The callers compare the entries: an empty list says that no menu came.
    (void)QTest::qWaitFor([&entries] { return !entries.isEmpty(); }, 3000);
    (void)QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, 3000);
    return entries;
}

} // namespace

class TestWindowDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lightColoursOnADarkDesktop();
    void selectorListLightToo();
    void contextMenusInTheSystemLanguage_data();
    void contextMenusInTheSystemLanguage();
    void missingTranslationIsNoError();

private:
    QColor pixelAt(QWidget *control, QPoint point)
    {
        return m_shot.pixelColor(control->mapTo(m_window.get(), point));
    }

    QTranslator m_translator;
    RecordingMessages m_messages;
    std::unique_ptr<TUDPMainForm> m_window;
    QImage m_shot;
};

void TestWindowDesktop::initTestCase()
{
    QVERIFY2(installQtTranslations(m_translator),
             "no German catalogue of Qt's own texts (package qt6-translations-l10n)");
}

void TestWindowDesktop::init()
{
    m_messages = RecordingMessages();
    m_window = makeWindow(m_messages);
    QVERIFY(showWindow(*m_window));
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_shot = m_window->grab().toImage();
}

void TestWindowDesktop::cleanup()
{
    m_window.reset();
}

void TestWindowDesktop::lightColoursOnADarkDesktop()
{
    const QColor desktopBase = QApplication::palette().color(QPalette::Base);
    if (desktopBase.lightness() > 128)
        QSKIP("the desktop's palette is not dark here: Qt's gtk3 platform theme "
              "(qt6-gtk-platformtheme) with GTK_THEME=Adwaita:dark is missing");

    // Backgrounds as painted: the log and the edits in the window colour, the group box and the
    // window in the button face, the push button light.
    const QColor log = pixelAt(m_window->UDPMemo->viewport(),
                               m_window->UDPMemo->viewport()->rect().center());
    const QColor group = pixelAt(m_window->SourceGroupBox, QPoint(600, 60));
    const QColor face = pixelAt(m_window->SendButton->parentWidget(), QPoint(640, 480));
    const QColor edit = pixelAt(m_window->eZiel_Port, QPoint(90, 15));
    const QColor button = pixelAt(m_window->SendButton, QPoint(20, 12));
    QCOMPARE(described(log), QStringLiteral("#ffffff"));
    QCOMPARE(described(edit), QStringLiteral("#ffffff"));
    QVERIFY2(group.lightness() > 220, qPrintable(described(group)));  // the style shades it
    QCOMPARE(described(face), QStringLiteral("#f0f0f0"));
    QVERIFY2(button.lightness() > 200, qPrintable(described(button)));

    // The fixed text colours against them, at least as on a light desktop.
    const struct
    {
        const char *what;
        QColor text;
        QColor background;
        double least;
    } pairs[] = {
        {"navy log text", QColor(0x000080), log, 4.5},
        {"maroon host name", QColor(0x800000), group, 4.5},
        {"blue values", QColor(0x0000FF), group, 4.5},
        {"green Exit", QColor(0x008000), face, 4.5},
        {"teal Modul", QColor(0x008080), face, 4.0},
        {"red Wert and leeren", QColor(0xFF0000), face, 3.5},
        {"window text in the edits", m_window->eZiel_IP->palette().color(QPalette::Text), edit,
         7.0},
    };
    for (const auto &pair : pairs) {
        const double ratio = contrast(pair.text, pair.background);
        QVERIFY2(ratio >= pair.least,
                 qPrintable(QStringLiteral("%1: %2 on %3 is %4 : 1")
                                .arg(QLatin1String(pair.what), described(pair.text),
                                     described(pair.background))
                                .arg(ratio, 0, 'f', 2)));
    }
    // And the palette of the labels themselves is the fixed one.
    QCOMPARE(m_window->HostName->palette().color(QPalette::WindowText), QColor(0x800000));
}

void TestWindowDesktop::selectorListLightToo()
{
    TargetSelector *selector = m_window->ComboBox1;
    selector->showPopup();
    QAbstractItemView *list = selector->view();
    QTRY_VERIFY(list->isVisible());
    QTest::qWait(100);
    const QImage shot = list->viewport()->grab().toImage();
    const QRect row = list->visualRect(selector->model()->index(3, 0));
    const QColor background = shot.pixelColor(row.right() - 10, row.center().y());
    QVERIFY2(background.lightness() > 200, qPrintable(described(background)));
    selector->hidePopup();
    QTRY_VERIFY(!list->isVisible());
}

void TestWindowDesktop::contextMenusInTheSystemLanguage_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QStringList>("ours");  // the window's own entries, below Qt's
    QTest::newRow("the log") << "UDPMemo" << QStringList{u"Protokoll &speichern …"_qs};
    QTest::newRow("an edit") << "eWert" << QStringList();
    QTest::newRow("the selector")
        << "ComboBox1" << QStringList{"Als Ziel &speichern", "Ziel &entfernen"};
}

void TestWindowDesktop::contextMenusInTheSystemLanguage()
{
    QFETCH(QString, control);
    QFETCH(QStringList, ours);
    QWidget *widget = m_window->findChild<QWidget *>(control);
    QVERIFY(widget);
    if (auto *memo = qobject_cast<QPlainTextEdit *>(widget))
        widget = memo->viewport();
    if (auto *selector = qobject_cast<QComboBox *>(widget))
        widget = selector->lineEdit();
    const QStringList entries = menuEntries(widget);
    QStringList plain = entries;
    for (QString &entry : plain)
        entry.remove(u'&');
    for (const char *entry : {"Rückgängig", "Kopieren", "Alles auswählen"})
        QVERIFY2(plain.contains(QString::fromUtf8(entry)), qPrintable(entries.join(u'|')));
    // The window's own entries are reached by their letters: no entry of Qt's has them.
    for (const QString &entry : ours) {
        QVERIFY2(entries.contains(entry), qPrintable(entries.join(u'|')));
        for (const QString &other : entries) {
            QVERIFY2(other == entry || mnemonicOf(other) != mnemonicOf(entry),
                     qPrintable(other + QStringLiteral(" / ") + entry));
        }
    }
    // The window's own texts are its own.
    QCOMPARE(m_window->SendButton->text(), QStringLiteral("Send Message"));
}

void TestWindowDesktop::missingTranslationIsNoError()
{
    const QLocale system;
    QLocale::setDefault(QLocale(QLocale::Zulu));  // Qt has no catalogue for it
    QTranslator none;
    QVERIFY(!installQtTranslations(none));
    QLocale::setDefault(system);
    QVERIFY(QCoreApplication::translate("QWidgetTextControl", "Select All") != u"Select All");
}

int main(int argc, char *argv[])
{
    // A German GNOME desktop with Adwaita's dark variant, as Qt sees it.
    qputenv("QT_QPA_PLATFORMTHEME", "gtk3");
    qputenv("GTK_THEME", "Adwaita:dark");
    qputenv("LANG", "de_DE.UTF-8");
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    qunsetenv("LANGUAGE");
    QApplication app(argc, argv);
    TestWindowDesktop test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowdesktop.moc"
