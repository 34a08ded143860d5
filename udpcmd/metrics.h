#pragma once

// The results of a run, or of one round of --interval, in the Prometheus text format, for the
// node exporter's textfile collector (--prom FILE). Per exchange:
//
//   udpcmd_up{host,port,sent,name}            1 answered, 0 not (no answer, or a failure)
//   udpcmd_rtt_seconds{host,port,sent,name}   only for an exchange with an answer: a round trip
//                                             that did not happen has no sample (a NaN would
//                                             spoil every average over the series)
//   udpcmd_attempts{host,port,sent,name}      the tries sent (0 when nothing went out)
//   udpcmd_value{host,port,sent,name}         only for a value read (Lesen, --read): the value,
//                                             times Faktor, as udpcmd writes it (verdict.h)
//   udpcmd_expected{host,port,sent,name}      only for a line with a rule (Lesen, Erwartet,
//                                             --read, --expect): 1 its answer was the expected
//                                             one, 0 not (also when none came)
//
// and udpcmd_last_run_timestamp_seconds, when the run ended. host and port are the texts as
// given, sent the datagram as text ("" when none was built), name the --preset name ("" without
// one). Lines that ask for the same exchange (the same four labels) give one sample, the last
// one's: a series appears once in a file, or the collector refuses the whole file. Every series
// also carries batch, the run's own name (options.h, Polling::promBatch), so that the files of
// two runs, which the collector reads together, never hold the same series.

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace udpcmd {

struct MetricSample
{
    QString host;
    QString port;
    QString sent;
    QString name;
    bool up = false;
    std::optional<qint64> rttNs;
    int attempts = 0;
    std::optional<QString> value = {};   // a value read: its decimal text
    std::optional<bool> expected = {};   // a line with a rule
};

// A label value as the format writes it: \, " and the line feed escaped.
QByteArray promLabelValue(const QString &value);

QByteArray promText(const std::vector<MetricSample> &samples, qint64 endedRealNs,
                    const QString &batch);

} // namespace udpcmd
