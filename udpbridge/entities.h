#pragma once

// What the bridge publishes: one entity per entry of the targets file that reads a value or can
// be pressed.
//
//     Stellen (with Lesen)   → number: read every Intervall, set through PREFIX/SLUG/set
//     Lesen                  → sensor: read every Intervall
//     Taste=ja               → button: PREFIX/SLUG/press sends the entry's datagram
//
// Other entries are not published. An entity's module is the entry's target address resolved
// and its port: a host name and its address are one module.

#include "udpbridge/topics.h"

#include "core/runexchange.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace udpbridge {

// How an answer reads, by the entry's Lesen, Erwartet and Faktor.
struct Reading
{
    bool expected = true;   // false: an unexpected answer (no match, or no number)
    QString value;          // the value as plain decimal text; null when none is read
};

struct Entity
{
    QString name;           // the entry's name, as the file has it
    QString slug;
    Component component = Component::Sensor;
    int line = 0;           // the entry's [name] line in the file; 0 when unknown
    core::ExchangeRequest request;  // host, port and fields as the entry sets them
    quint32 address = 0;    // the module: the host resolved, and the port
    quint16 port = 0;
    QString unit;           // Einheit; empty: none
    QString deviceClass;    // Klasse; empty: none
    qint64 intervalNs = 60 * qint64(1000000000);  // Intervall
    qint64 min = 0;         // Stellen MIN..MAX (number)
    qint64 max = 0;
    // A poll's answer judged by the entry's answer rules (Lesen, Erwartet, Faktor).
    std::function<Reading(const QByteArray &answer)> read;
    // A set's or a press's answer judged by Erwartet alone; none: every answer will do.
    std::function<bool(const QByteArray &answer)> expect;

    bool polled() const { return component != Component::Button; }
    quint64 moduleKey() const { return (quint64(address) << 16) | port; }
};

// The Wert text a number is set with: the number zero-padded to the width of the entry's Wert
// text ("45" → "045"). payload is the text of PREFIX/SLUG/set: a whole number (blanks around it
// allowed) within min..max and no wider than the Wert text. Otherwise the reason why not.
struct SetValue
{
    std::optional<QString> wert;
    QString refusal;
};
SetValue setValueOf(const QByteArray &payload, const Entity &entity);

// Two entities whose slugs are the same, each named by its line: "PATH:LINE: what".
QStringList slugClashes(const QList<Entity> &entities, const QString &path);

} // namespace udpbridge
