#include "udpbridge/load.h"

#include "core/errors.h"
#include "core/targets.h"

namespace udpbridge {

LoadedEntities loadEntities(const std::optional<QString> &file, const net::HostLookup &lookup)
{
    const core::Targets targets = file ? core::loadTargets(*file) : core::loadTargets();
    LoadedEntities loaded;
    loaded.path = targets.path;
    loaded.problems = targets.problems;
    if (!loaded.problems.isEmpty())
        return loaded;
    Q_UNUSED(lookup);
    loaded.problems << slugClashes(loaded.entities, loaded.path);
    return loaded;
}

} // namespace udpbridge
