// The "Data" of a Publish as read at the door: absent, unreadable, or its nodes. Made from the
// member of the request's body, read once (borrowed: it lives as long as that reading), or
// from a text of its own.
#pragma once

#include <memory>
#include <string>

#include "qo_json.h"

class WgPublishData {
public:
    // Not explicit: a body's member, or a document text, is a Publish's data as it stands.
    // The body's member; null when the body has none.
    WgPublishData(JSONNODE* member);
    // A text: "" is no data, one that does not parse is unreadable data.
    WgPublishData(const std::string& text);

    bool given() const { return given_; }
    // The nodes; null when absent or unreadable.
    JSONNODE* root() const { return root_; }

private:
    struct Deleter {
        void operator()(JSONNODE* node) const { json_delete(node); }
    };
    std::unique_ptr<JSONNODE, Deleter> owned_;
    JSONNODE* root_ = nullptr;
    bool given_ = false;
};
