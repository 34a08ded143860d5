#include "window/messageservice.h"

#include "window/repeatdialog.h"

#include "core/text.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// Several messages carry CR LF (the socket error texts); a label shows a bare CR as a glyph.
QString displayText(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

QScreen *boxScreen()
{
    if (QWindow *active = QGuiApplication::focusWindow())
        return active->screen();
    return QGuiApplication::primaryScreen();
}

// A parentless box is placed by Qt only roughly in the middle; this puts its outer frame exactly
// at the centre (each offset rounded down, never negative).
void centreOnScreen(QWidget *box)
{
    const QScreen *screen = box->screen() ? box->screen() : boxScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QSize outer = box->frameGeometry().size();
    box->move(area.x() + qMax(0, (area.width() - outer.width()) / 2),
              area.y() + qMax(0, (area.height() - outer.height()) / 2));
}

class CentredMessageBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event);
        centreOnScreen(this);
    }
};

// QMessageBox wraps its text at min(half the screen, 500 px) and always reserves room for an
// icon; the plain box wraps at half the screen's width and has no icon at all.
class PlainMessageBox : public QDialog
{
public:
    PlainMessageBox(const QString &title, const QString &text)
    {
        setObjectName(QStringLiteral("PlainMessageBox"));
        setWindowTitle(title);
        setModal(true);

        auto *label = new QLabel(this);
        label->setObjectName(QStringLiteral("text"));
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setText(displayText(text));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);

        const QScreen *screen = boxScreen();
        const int maxWidth = screen ? screen->geometry().width() / 2 : 640;
        const QRect needed = label->fontMetrics().boundingRect(
            QRect(0, 0, maxWidth, 100000), Qt::TextWordWrap | Qt::AlignLeft, label->text());
        label->setFixedWidth(qMin(maxWidth, qMax(needed.width(), 1)));

        auto *buttons = new QDialogButtonBox(Qt::Horizontal, this);
        QPushButton *ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
        ok->setObjectName(QStringLiteral("OK"));
        ok->setDefault(true);
        buttons->setCenterButtons(true);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

        auto *layout = new QVBoxLayout(this);
        layout->addWidget(label);
        layout->addWidget(buttons);
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }

    // Esc closes a QDialog through reject(), as the OK button does through accept(): the one
    // button is also the cancel button.

protected:
    void showEvent(QShowEvent *event) override
    {
        QDialog::showEvent(event);
        centreOnScreen(this);
    }
};

} // namespace

QtMessageService::QtMessageService(QString title)
    : m_title(std::move(title))
{
}

void QtMessageService::showError(const QString &message)
{
    CentredMessageBox box(QMessageBox::Critical, m_title,
                          displayText(core::errorBoxText(message)), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void QtMessageService::showMessage(const QString &text)
{
    PlainMessageBox box(m_title, text);
    box.exec();
}

void QtMessageService::showStartupError(const QString &text)
{
    CentredMessageBox box(QMessageBox::Critical, QStringLiteral("Anwendungsfehler"),
                          displayText(text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString QtMessageService::chooseSaveFile(const QString &caption, const QString &suggestedPath)
{
    return QFileDialog::getSaveFileName(nullptr, caption, suggestedPath);
}

QString QtMessageService::chooseOpenFile(const QString &caption, const QString &folder)
{
    return QFileDialog::getOpenFileName(nullptr, caption, folder);
}

bool QtMessageService::ask(const QString &text, const QString &accept, const QString &reject)
{
    CentredMessageBox box(QMessageBox::Question, m_title, displayText(text), QMessageBox::NoButton);
    box.setTextFormat(Qt::PlainText);
    QPushButton *yes = box.addButton(accept, QMessageBox::AcceptRole);
    yes->setObjectName(QStringLiteral("accept"));
    QPushButton *no = box.addButton(reject, QMessageBox::RejectRole);
    no->setObjectName(QStringLiteral("reject"));
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

std::optional<core::RepeatSettings> QtMessageService::askRepeat(
    const core::RepeatSettings &suggested)
{
    RepeatDialog dialog(m_title, suggested);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.settings();
}
