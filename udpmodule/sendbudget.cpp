#include "udpmodule/sendbudget.h"

#include <algorithm>

namespace udpmodule {

namespace {

constexpr double kFull = double(SendBudget::kBytesPerSecond);
constexpr qint64 kSweepEveryNs = 1000000000;

} // namespace

double SendBudget::filled(const Bucket &bucket, qint64 nowNs)
{
    const double elapsed = double(std::max<qint64>(0, nowNs - bucket.atNs)) / 1e9;
    return std::min(kFull, bucket.bytes + elapsed * kFull);
}

bool SendBudget::makeRoom(qint64 nowNs)
{
    if (m_buckets.size() < kAddresses)
        return true;
    if (nowNs - m_lastSweepNs < kSweepEveryNs)
        return false;  // a sweep walks them all: not on every datagram of a flood
    m_lastSweepNs = nowNs;
    std::erase_if(m_buckets, [nowNs](const auto &entry) { return filled(entry.second, nowNs) >= kFull; });
    return m_buckets.size() < kAddresses;
}

int SendBudget::take(quint32 address, qint64 payload, int count, qint64 nowNs)
{
    auto it = m_buckets.find(address);
    if (it == m_buckets.end()) {
        if (!makeRoom(nowNs))
            return 0;
        it = m_buckets.emplace(address, Bucket{kFull, nowNs}).first;
    }
    Bucket &bucket = it->second;
    bucket.bytes = filled(bucket, nowNs);
    bucket.atNs = nowNs;
    const double each = double(payload + kHeaderBytes);
    const int allowed = int(std::min<double>(count, bucket.bytes / each));
    bucket.bytes -= allowed * each;
    return allowed;
}

} // namespace udpmodule
