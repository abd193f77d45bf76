/*
 * Queues board records that have to wait, oldest first and limited in number, and offers them
 * again to a caller's function until it accepts them.
 */
#include "held_board_records.h"

#include <syslog.h>

// Takes ownership. The result is the record pushed out by the limit, otherwise null; a null or
// frameless record is discarded and also gives null.
std::unique_ptr<p2p_if_msg> HeldBoardRecords::keep(std::unique_ptr<p2p_if_msg> record) {
    std::unique_ptr<p2p_if_msg> dropped;
    if (!record || !record->frame) return dropped;
    if (records_.size() >= kLimit) {
        const p2p_msg_struct& oldest = *records_.front()->frame;
        syslog(LOG_WARNING, "held board records: %zu kept already, the oldest (type %u) dropped", records_.size(),
               (unsigned)oldest.type);
        dropped = std::move(records_.front());
        records_.pop_front();
    }
    syslog(LOG_NOTICE, "board record (type %u) kept until the bridge holds its data", (unsigned)record->frame->type);
    records_.push_back(std::move(record));
    return dropped;
}

void HeldBoardRecords::applyReady(const std::function<bool(p2p_if_msg*)>& apply) {
    // Taken out first: `apply` may keep records anew.
    std::deque<std::unique_ptr<p2p_if_msg>> waiting;
    waiting.swap(records_);
    std::deque<std::unique_ptr<p2p_if_msg>> still;
    // `apply` only borrows the pointer: an accepted record is destroyed with `waiting`. If A, B
    // and C wait, only B is refused and D is kept meanwhile, B, D remain.
    for (std::unique_ptr<p2p_if_msg>& record : waiting)
        if (!apply(record.get())) still.push_back(std::move(record));
    // Kept during the pass came after every one of these.
    for (std::unique_ptr<p2p_if_msg>& record : records_) still.push_back(std::move(record));
    records_.swap(still);
}
