// What the broker could not write into one component's queue yet because the queue was full:
// kept in order, inside the broker, and written as soon as the queue has room, so that the
// broker never waits on a receiver.
//
// Bounded by what may be lost: past the bound, the oldest notifications of state go first
// (the component is then told that it missed messages and asks again for its nodes), one at
// a time until the backlog fits. Replies, commands and events are never dropped while the
// component lives: nobody could ask for them again. A backlog of those alone may pass the
// bound.
//
// A notification of state of saved nodes may also be replaced by a newer one of the same
// nodes: the older goes, the newer is put last, so the subscriber ends with the same values
// it would have had from every step. Nothing else is ever replaced.
#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <string>
#include <unordered_map>

#include "QoNotifiedNodes.h"

class QoSendBacklog {
public:
    explicit QoSendBacklog(size_t bound) : bound_(bound) {}

    bool empty() const { return waiting_.empty(); }
    size_t messages() const { return waiting_.size(); }
    size_t bytes() const { return bytes_; }

    // Puts the text behind what waits. `kind` says whether it is state that may be dropped
    // or replaced (QoNotifiedNodes); a reply or any other text passes the default, kept.
    // The count of older texts dropped to keep within the bound (0 when none was).
    size_t add(const std::string& text, const QoNotifiedNodes& kind = QoNotifiedNodes());
    const std::string& front() const { return waiting_.front().text; }
    void pop();

    // Since the backlog was made (the broker makes one when a queue is first found full and
    // forgets it once written out): texts held, replaced and dropped.
    long held() const { return held_; }
    long replaced() const { return replaced_; }
    long dropped() const { return dropped_; }

private:
    struct Entry;
    using Place = std::list<Entry>::iterator;
    struct Entry {
        std::string text;
        std::string nodes;  // the replacement key, empty for none
        bool droppable;
        std::list<Place>::iterator inDroppable;  // its place in droppable_ when droppable
    };
    void erase(Place place);

    size_t bound_;
    size_t bytes_ = 0;
    std::list<Entry> waiting_;
    // The droppable entries, oldest first.
    std::list<Place> droppable_;
    // The waiting state notifications by their nodes.
    std::unordered_map<std::string, Place> byNodes_;
    long held_ = 0;
    long replaced_ = 0;
    long dropped_ = 0;
};
