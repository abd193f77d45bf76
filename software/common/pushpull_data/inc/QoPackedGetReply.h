// The packed reply to a get with pack_and_send: the read results of its paths merged into one
// document, as PackMultipleGetResponse merges them, without writing each result and parsing
// it again.
//
// A result taken into an empty document is the common case (one path, or the first after a
// message went out): merged into nothing, a result only loses its meta keys and gains the
// id-only elements in front of an array element, so it is trimmed where it lies and becomes
// the document. A result of any other shape (repeated member names, array elements out of
// order or without a usable "id") and every result after the first go through the merge
// itself, so the bytes sent are those the merge gives. A result the merge refuses stays with
// the caller, who sends it on its own, as the plain get would.
//
// Request thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "DataMgr.h"
#include "qo_json.h"

class QoPackedGetReply {
public:
    struct Release {
        void operator()(JSONNODE* node) const { json_delete(node); }
    };
    using Node = std::unique_ptr<JSONNODE, Release>;

    explicit QoPackedGetReply(DataMgr& data);

    bool empty() const;
    // Takes one read result (a fragment from the root, from ReadNode) read at `path` into the
    // document; false, leaving both as they were, when the merge cannot take it (an array
    // element without "id" on its way: the result of a path below an array element).
    bool add(Node& result, const std::string& path);
    // The document's compact text, written once until the next add.
    const std::string& text();
    // The paths whose results the document holds, in their order.
    const std::vector<std::string>& paths() const { return paths_; }
    // Starts an empty document.
    void clear();

private:
    DataMgr& data_;
    Node document_;
    std::vector<std::string> paths_;
    std::string text_;
    bool text_valid_ = false;
};
