// What the broker could not write into one component's queue yet because the queue was full:
// kept in order, inside the broker, and written as soon as the queue has room, so that the
// broker never waits on a receiver. Bounded: a backlog that grows past its bound is dropped
// whole (the component is then told that it missed messages and asks again for its nodes).
//
// A notification of state (a publish into nodes that are kept across a restart) may be
// replaced by a newer one of the same nodes: the older goes, the newer is put last, so the
// subscriber ends with the same values it would have had from every step. Replies, commands
// and events (transient nodes) are never replaced.
#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <string>
#include <unordered_map>

class QoSendBacklog {
public:
    explicit QoSendBacklog(size_t bound) : bound_(bound) {}

    bool empty() const { return waiting_.empty(); }
    size_t messages() const { return waiting_.size(); }
    size_t bytes() const { return bytes_; }

    // Puts the text behind what waits. `nodes` names the nodes of a state notification (empty
    // for any other text): a waiting text of exactly those nodes is replaced. The count of
    // messages dropped because the backlog went past its bound with this text (0 when it
    // stayed within): then only this text waits.
    size_t add(const std::string& text, const std::string& nodes);
    const std::string& front() const { return waiting_.front().text; }
    void pop();
    // Forgets everything; the count of messages forgotten.
    size_t clear();

    // Since the backlog was made (the broker makes one when a queue is first found full and
    // forgets it once written out): texts held, replaced and dropped.
    long held() const { return held_; }
    long replaced() const { return replaced_; }
    long dropped() const { return dropped_; }

private:
    struct Entry {
        std::string text;
        std::string nodes;
    };
    size_t bound_;
    size_t bytes_ = 0;
    std::list<Entry> waiting_;
    // The waiting state notifications by their nodes.
    std::unordered_map<std::string, std::list<Entry>::iterator> byNodes_;
    long held_ = 0;
    long replaced_ = 0;
    long dropped_ = 0;
};
