#include "QoSendBacklog.h"

namespace {

// A queue message carries the text and its NUL.
size_t sizeOf(const std::string& text) { return text.size() + 1; }

}  // namespace

size_t QoSendBacklog::add(const std::string& text, const std::string& nodes) {
    ++held_;
    if (!nodes.empty()) {
        const auto older = byNodes_.find(nodes);
        if (older != byNodes_.end()) {
            bytes_ -= sizeOf(older->second->text);
            waiting_.erase(older->second);
            byNodes_.erase(older);
            ++replaced_;
        }
    }
    size_t dropped = 0;
    if (!waiting_.empty() && bytes_ + sizeOf(text) > bound_) {
        dropped = clear();
        dropped_ += (long)dropped;
    }
    waiting_.push_back(Entry{text, nodes});
    bytes_ += sizeOf(text);
    if (!nodes.empty()) byNodes_[nodes] = std::prev(waiting_.end());
    return dropped;
}

void QoSendBacklog::pop() {
    const Entry& first = waiting_.front();
    bytes_ -= sizeOf(first.text);
    if (!first.nodes.empty()) {
        const auto entry = byNodes_.find(first.nodes);
        if (entry != byNodes_.end() && entry->second == waiting_.begin()) byNodes_.erase(entry);
    }
    waiting_.pop_front();
}

size_t QoSendBacklog::clear() {
    const size_t count = waiting_.size();
    waiting_.clear();
    byNodes_.clear();
    bytes_ = 0;
    return count;
}
