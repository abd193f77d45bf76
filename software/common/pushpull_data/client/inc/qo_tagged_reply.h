// The broker's answer to a get sent with a sender tag (QoPushpullApi::get(id, paths, tag)):
// "sender_id:" + tag + ";" + document. Notices and answers to untagged gets carry the
// document alone. The broker also announces publishes it refused to merge, so a notice only
// says that someone published; a program that must hold the tree's value (a passcode) asks
// for it with a tag of its own and takes it only from the answer that carries that tag.
#pragma once

#include <string>

class QoTaggedReply {
public:
    // Splits the text at the first ";" after the prefix; text without the prefix or
    // without a ";" is untagged.
    explicit QoTaggedReply(const std::string& text);

    bool tagged() const { return tagged_; }
    // The tag, "" when untagged.
    const std::string& tag() const { return tag_; }
    // The text after the tag's ";"; the whole text when untagged.
    const std::string& document() const { return document_; }
    // Whether this answers the get sent with `tag` (never for an empty tag).
    bool answers(const std::string& tag) const { return tagged_ && !tag.empty() && tag_ == tag; }

private:
    bool tagged_ = false;
    std::string tag_;
    std::string document_;
};
