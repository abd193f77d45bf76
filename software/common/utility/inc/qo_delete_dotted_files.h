// The factory-reset sweep of the data folder: every regular file whose name holds a dot, in
// the folder and below, is deleted. The walk goes from opened folder descriptors and never
// follows a link, so a link planted in the folder cannot lead the sweep elsewhere.
#pragma once

#include <string>

// false when the folder cannot be opened (nothing deleted).
bool qo_delete_dotted_files(const std::string& folder);
