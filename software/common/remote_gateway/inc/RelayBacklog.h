// The data-tree documents the relay has not taken yet: read from the data queue while the
// tunnel, the account state or serverAssigned is missing, while the relay connection backs off
// or refuses, or while the relay answers 401 or a server error. They are sent, oldest first,
// once the relay can be reached again.
//
// Documents are fragments of the tree, so a later one does not stand for an earlier one in
// general (an alarm's set and its clear touch different members). A document replaces a kept
// one only when both go to the same target and hold the same members down to every leaf
// (array elements told apart by their "id"): the later values then cover all of the earlier.
// The list is bounded; when it is full the oldest document is dropped with a log line.
//
// Used by the data-message thread alone.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

class RelayBacklog {
public:
    // Documents and bytes (of data text) kept at most.
    static constexpr size_t kMaxDocuments = 64;
    static constexpr size_t kMaxBytes = 2 * 1024 * 1024;

    struct Document {
        std::string target;
        std::string data;
        std::string node;  // the nodes it covers, for log lines ("system.alarms")
        std::string key;   // target and members down to every leaf
    };

    // Keeps the document in place of one with the same target and members, at the end.
    void Keep(const std::string& target, const std::string& data);
    bool Empty() const { return documents_.empty(); }
    size_t Size() const { return documents_.size(); }
    const Document& Front() const { return documents_.front(); }
    void PopFront();

    // What a document covers: the nodes for log lines and the key it is kept under.
    static std::string NodeOf(const std::string& data);
    static std::string KeyOf(const std::string& target, const std::string& data);

private:
    std::deque<Document> documents_;
    size_t bytes_ = 0;
};
