#pragma once

// The entities of a targets file: the entries that read a value or can be pressed, with their
// module resolved and their slugs checked.

#include "udpbridge/bridge.h"

#include "net/resolve.h"

#include <optional>

namespace udpbridge {

// file: --targets FILE; none: the file the window uses, else the built-in list (which has no
// entity). Faults of the file, a slug that two entries share, a target that cannot be resolved
// or a port out of range are problems, and then no entity is used.
LoadedEntities loadEntities(const std::optional<QString> &file, const net::HostLookup &lookup);

} // namespace udpbridge
