// Lists a folder and its subfolders for finished log files: regular "*.gz" files, sorted as
// text, at most a given number. Walked in code: no shell ever sees a file name.
#pragma once

#include <string>
#include <vector>

class QoLogFinder {
public:
    explicit QoLogFinder(const std::string& rootPath) : _rootPath(rootPath) {}

    // Appends the full paths found; with findAll false only files the owner may still write
    // (not yet sent). False, nothing appended, when the folder cannot be read.
    bool findFiles(bool findAll, int maxFiles, std::vector<std::string>& files) const;

private:
    std::string _rootPath;
};
