// Shared pieces of the data-tree tests: a private root folder, captured log lines, and
// short ways to publish and read.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "DataMgr.h"
#include "qo_json.h"

namespace treetest {

struct JsonDelete {
    void operator()(JSONNODE* node) const { json_delete(node); }
};
using Json = std::unique_ptr<JSONNODE, JsonDelete>;

Json Parse(const std::string& text);
std::string Text(const JSONNODE* node);
std::string Name(const JSONNODE* node);

// A private root folder holding vum/data and vum/others, set as QO_ROOT while it lives.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    std::string path(const std::string& fixed) const;  // "/vum/data/x" under the root
    void write(const std::string& fixed, const std::string& text) const;
    std::string read(const std::string& fixed) const;
    bool exists(const std::string& fixed) const;
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

// Every log line written while it lives (tests log to stderr).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string text() const;
    bool has(const std::string& piece) const { return text().find(piece) != std::string::npos; }

private:
    int saved_fd_;
    std::string file_;
};

// The node at the path as compact text, or "" when it cannot be read.
std::string Get(DataMgr& dm, const std::string& path);
// Publishes a fragment given as text; the merge's result.
int Publish(DataMgr& dm, const std::string& fragment, eQO_COMPONENT_CLASS_ cls, bool* save_initiated = nullptr);
// The saved-file text of a tree as the broker writes it, its CRC computed with zlib.
std::string SavedFileText(const JSONNODE* tree);

// Counts the saved files written.
struct SaveCounter : QoPushPullSaveCounter {
    std::atomic<int> saves{0};
    void inc_saves() override { ++saves; }
};

// A root folder and a DataMgr started on it.
class TreeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Terminates and starts a new DataMgr on the same folder (a restart of the broker).
    void Restart();

    std::unique_ptr<TempRoot> root;
    std::unique_ptr<DataMgr> dm;
    std::shared_ptr<SaveCounter> counter;
};

}  // namespace treetest
