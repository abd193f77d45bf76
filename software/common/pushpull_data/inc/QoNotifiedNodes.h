// What a published fragment's notification is to a component whose queue is full, judged
// from the nodes it sets against the tree:
// - droppable: every node it sets is state that the component asks for again after missed
//   messages (a saved node, or a transient status such as a board's readings). A command, a
//   request or an event (any other transient node) is never dropped: a newer value is no
//   substitute for it, and nobody could ask for it again.
// - key: the nodes it sets, when all of them are saved nodes outside arrays (elements go by
//   position, and an array may grow): a waiting notification of exactly those nodes is
//   replaced by a newer one. Empty for any other text.
// A reply or any text that is no publish is the default: kept, never replaced.
#pragma once

#include <string>

#include "qo_json.h"

struct QoNotifiedNodes {
    bool droppable = false;
    std::string key;

    // The kind of the notification of `fragment` (a published object) on `tree`.
    static QoNotifiedNodes of(const JSONNODE* fragment, const JSONNODE* tree);
};
