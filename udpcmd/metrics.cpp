/*
 * Renders a run's samples as Prometheus text. promText() first boils the samples down to one per
 * label set, then writes one gauge family after the other from the same ordered list of keys, so
 * the series keep one order throughout. labels() builds the part in braces, and that string serves
 * both as the key for finding duplicates and as output.
 */
#include "udpcmd/metrics.h"

#include <QHash>

namespace udpcmd {

namespace {

// batchLabel: `batch="NAME"`.
QByteArray labels(const QByteArray &batchLabel, const MetricSample &s)
{
    return '{' + batchLabel + ",host=\"" + promLabelValue(s.host) + "\",port=\""
        + promLabelValue(s.port) + "\",sent=\"" + promLabelValue(s.sent) + "\",name=\""
        + promLabelValue(s.name) + "\"}";
}

// Seconds with the nanoseconds as decimals, without a float's rounding.
QByteArray seconds(qint64 ns, int decimals)
{
    // scale is the nanoseconds in one unit of the last decimal, and half of it is added to round
    // to the nearest. With 6 decimals, 1042000 ns gives scale 1000, units 1042 and "0.001042"; the
    // zero padding keeps the fraction from reading as 0.1042. Holds for ns from 0 up and for 1 to
    // 9 decimals.
    qint64 scale = 1;
    for (int i = decimals; i < 9; ++i)
        scale *= 10;
    const qint64 units = (ns + scale / 2) / scale;
    qint64 perSecond = 1;
    for (int i = 0; i < decimals; ++i)
        perSecond *= 10;
    return QByteArray::number(units / perSecond) + '.'
        + QByteArray::number(units % perSecond).rightJustified(decimals, '0');
}

void family(QByteArray &text, const char *name, const char *help)
{
    text += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + " gauge\n";
}

} // namespace

QByteArray promLabelValue(const QString &value)
{
    // Works on the UTF-8 bytes: those of a multi-byte character are all 0x80 or above, so none of
    // them can be mistaken for one of the three escaped characters.
    QByteArray out;
    const QByteArray utf8 = value.toUtf8();
    out.reserve(utf8.size());
    for (const char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

QByteArray promText(const std::vector<MetricSample> &samples, qint64 endedRealNs,
                    const QString &batch)
{
    const QByteArray batchLabel = "batch=\"" + promLabelValue(batch) + '"';
    // One sample a series, the last line's; in the order the series first came.
    std::vector<QByteArray> order;
    QHash<QByteArray, std::size_t> last;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const QByteArray key = labels(batchLabel, samples[i]);
        // A repeated key keeps its first place in order while last moves on to the newer sample:
        // samples A, B, A come out as A then B, with A's figures from index 2.
        if (!last.contains(key))
            order.push_back(key);
        last.insert(key, i);
    }

    QByteArray text;
    family(text, "udpcmd_up", "Whether the module answered the command (1) or not (0).");
    for (const QByteArray &key : order)
        text += "udpcmd_up" + key + (samples[last.value(key)].up ? " 1\n" : " 0\n");
    family(text, "udpcmd_rtt_seconds",
           "From the last send before the answer to its arrival; no sample without an answer.");
    for (const QByteArray &key : order) {
        const MetricSample &s = samples[last.value(key)];
        if (s.rttNs)
            text += "udpcmd_rtt_seconds" + key + ' ' + seconds(*s.rttNs, 6) + '\n';
    }
    family(text, "udpcmd_attempts", "The tries sent for the command.");
    for (const QByteArray &key : order)
        text += "udpcmd_attempts" + key + ' ' + QByteArray::number(samples[last.value(key)].attempts) + '\n';
    // The families of judged lines only where a line has them: a run without rules writes
    // the file it always has.
    QByteArray values, expected;
    for (const QByteArray &key : order) {
        const MetricSample &s = samples[last.value(key)];
        if (s.value)
            values += "udpcmd_value" + key + ' ' + s.value->toLatin1() + '\n';
        if (s.expected)
            expected += "udpcmd_expected" + key + (*s.expected ? " 1\n" : " 0\n");
    }
    if (!values.isEmpty()) {
        family(text, "udpcmd_value", "The value read from the answer, times Faktor.");
        text += values;
    }
    if (!expected.isEmpty()) {
        family(text, "udpcmd_expected",
               "Whether the answer was the expected one (1) or not (0), where a rule judges it.");
        text += expected;
    }
    family(text, "udpcmd_last_run_timestamp_seconds", "When the last run of udpcmd ended.");
    text += "udpcmd_last_run_timestamp_seconds{" + batchLabel + "} " + seconds(endedRealNs, 3)
        + '\n';
    return text;
}

} // namespace udpcmd
