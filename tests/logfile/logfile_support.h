// What the log-file tests read back: archives and their content.
#pragma once

#include <glob.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace logfiletest {

// The unpacked content of a gzip file, or "<no gzip file>".
inline std::string gunzip(const std::string& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) return "<no gzip file>";
    std::string text;
    char piece[512];
    int got;
    while ((got = gzread(file, piece, sizeof piece)) > 0) text.append(piece, (size_t)got);
    gzclose(file);
    return text;
}

// The paths of the gzip files in the folder, in name order.
inline std::vector<std::string> archives(const std::string& folder) {
    glob_t found {};
    std::vector<std::string> names;
    if (glob((folder + "/*.gz").c_str(), 0, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; ++i) names.push_back(found.gl_pathv[i]);
    globfree(&found);
    return names;
}

}  // namespace logfiletest
