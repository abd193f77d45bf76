// Where a download may be written. A destination comes from the data tree, so any publisher
// can name one: it is taken only when, after "." and ".." are resolved, it lies inside the
// firmware folder /vum/fw (under QO_ROOT, a path that already carries the root taken as it
// is) and nothing below that folder on its way is a symbolic link.
#pragma once

#include <string>

// The path to open for that destination, or "" when it is refused; why goes into reason.
std::string dlCheckedDestination(const std::string& dst, std::string& reason);
