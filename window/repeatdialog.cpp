#include "window/repeatdialog.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

RepeatDialog::RepeatDialog(const QString &title, const core::RepeatSettings &suggested,
                           QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("RepeatDialog"));
    setWindowTitle(title);
    setModal(true);

    m_interval = new QDoubleSpinBox(this);
    m_interval->setObjectName(QStringLiteral("interval"));
    // A decimal comma, as the console writes numbers, whatever the desktop's language.
    m_interval->setLocale(QLocale(QLocale::German, QLocale::Germany));
    m_interval->setDecimals(3);
    m_interval->setRange(double(core::kRepeatIntervalMinNs) / 1e9,
                         double(core::kRepeatIntervalMaxNs) / 1e9);
    m_interval->setSingleStep(0.1);
    m_interval->setSuffix(QStringLiteral(" s"));
    m_interval->setValue(double(suggested.intervalNs) / 1e9);
    m_interval->setAccessibleName(QStringLiteral("Abstand in Sekunden"));

    m_count = new QSpinBox(this);
    m_count->setObjectName(QStringLiteral("count"));
    m_count->setRange(0, int(core::kRepeatCountMax));
    m_count->setSpecialValueText(QStringLiteral("0 (bis Stopp)"));
    m_count->setValue(int(qBound<qint64>(0, suggested.count, core::kRepeatCountMax)));
    m_count->setAccessibleName(QStringLiteral("Anzahl, 0 bis Stopp"));

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("&Abstand:"), m_interval);
    form->addRow(QStringLiteral("A&nzahl:"), m_count);

    auto *note = new QLabel(
        QStringLiteral("Gesendet werden die Felder, wie sie beim Start stehen; eine Änderung an "
                       "ihnen während der Wiederholung ändert nichts an ihr. \"Stopp\" beendet "
                       "sie."),
        this);
    note->setWordWrap(true);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *start = buttons->addButton(QStringLiteral("Starten"),
                                            QDialogButtonBox::AcceptRole);
    start->setObjectName(QStringLiteral("start"));
    start->setDefault(true);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Abbrechen"),
                                             QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons);
    setMinimumWidth(360);
}

core::RepeatSettings RepeatDialog::settings() const
{
    core::RepeatSettings settings;
    // To the millisecond, as the box shows it.
    settings.intervalNs = qBound(core::kRepeatIntervalMinNs,
                                 qint64(std::llround(m_interval->value() * 1000)) * 1000000,
                                 core::kRepeatIntervalMaxNs);
    settings.count = m_count->value();
    return settings;
}
