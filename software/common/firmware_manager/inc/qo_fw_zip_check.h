// Reads a zip's central directory and refuses entries that could write outside the folder
// they are unpacked into: absolute names, ".." parts, links, and archives it cannot read.
#pragma once

#include <string>
#include <vector>

// True when every entry is safe; the names are stored when a list is given; why says what
// was wrong otherwise.
bool qo_fw_zip_entries_safe(const std::string& zip, std::string* why = nullptr,
                            std::vector<std::string>* names = nullptr);
