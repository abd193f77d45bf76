/*
 * Holds texts waiting to be sent, oldest first, within a byte bound. add() replaces an older text
 * of the same key and drops droppable ones to make room; pop() removes the front. Both go through
 * erase(), which keeps the lists, key index and byte count in step.
 */
#include "QoSendBacklog.h"

namespace {

// A queue message carries the text and its NUL.
size_t sizeOf(const std::string& text) { return text.size() + 1; }

}  // namespace

void QoSendBacklog::erase(Place place) {
    bytes_ -= sizeOf(place->text);
    if (!place->nodes.empty()) {
        const auto entry = byNodes_.find(place->nodes);
        if (entry != byNodes_.end() && entry->second == place) byNodes_.erase(entry);
    }
    // Must come before the entry goes, since the entry holds its place in this list.
    if (place->droppable) droppable_.erase(place->inDroppable);
    waiting_.erase(place);
}

size_t QoSendBacklog::add(const std::string& text, const QoNotifiedNodes& kind) {
    ++held_;
    if (!kind.key.empty()) {
        const auto older = byNodes_.find(kind.key);
        if (older != byNodes_.end()) {
            erase(older->second);
            ++replaced_;
        }
    }
    size_t dropped = 0;
    // With a bound of 100 and 90 bytes held, a 19-character text needs 20, so the oldest droppable
    // entries go until at most 80 remain. When none are left, the text is added even beyond the
    // bound.
    while (!droppable_.empty() && bytes_ + sizeOf(text) > bound_) {
        erase(droppable_.front());
        ++dropped;
    }
    dropped_ += (long)dropped;
    waiting_.push_back(Entry{text, kind.key, kind.droppable, {}});
    const Place place = std::prev(waiting_.end());
    bytes_ += sizeOf(text);
    if (kind.droppable) place->inDroppable = droppable_.insert(droppable_.end(), place);
    if (!kind.key.empty()) byNodes_[kind.key] = place;
    return dropped;
}

// Needs a non-empty backlog, as erase() reads the entry.
void QoSendBacklog::pop() { erase(waiting_.begin()); }
