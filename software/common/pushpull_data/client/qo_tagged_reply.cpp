/*
 * Splits a reply text into an optional leading sender tag and the document after it.
 */
#include "qo_tagged_reply.h"

namespace {

const char kSenderPrefix[] = "sender_id:";
constexpr size_t kSenderPrefixLength = sizeof kSenderPrefix - 1;

}  // namespace

QoTaggedReply::QoTaggedReply(const std::string& text) {
    if (text.compare(0, kSenderPrefixLength, kSenderPrefix) == 0) {
        const size_t end = text.find(';', kSenderPrefixLength);
        // Without a ';' the whole text, prefix included, becomes the document.
        if (end != std::string::npos) {
            tagged_ = true;
            // For "sender_id:7;{}" end is 11, giving tag "7" and document "{}".
            tag_ = text.substr(kSenderPrefixLength, end - kSenderPrefixLength);
            document_ = text.substr(end + 1);
            return;
        }
    }
    document_ = text;
}
