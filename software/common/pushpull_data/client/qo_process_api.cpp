/*
 * Turns one broker request between the object's fields and its JSON text. toJSON() builds a node
 * tree from the fields and keeps the written text in pjsonstring; parseJSON() resets the fields,
 * parses a text and walks the top level, "arg" and "que" to fill them again. Optional members are
 * left out when they hold their default, and the reset before each parse restores that default on
 * the reading side. Node trees and library strings are held by smart pointers, so every return
 * path frees them.
 */
#include "qo_process_api.h"

#include "qo_json.h"
#include "qo_log_redact.h"
#include "qo_settings.h"

#include <syslog.h>

#include <cstring>
#include <limits>
#include <memory>

namespace {

struct NodeDeleter {
    void operator()(JSONNODE* node) const { json_delete(node); }
};
using NodePtr = std::unique_ptr<JSONNODE, NodeDeleter>;

struct TextDeleter {
    void operator()(json_char* text) const { json_free(text); }
};
using TextPtr = std::unique_ptr<json_char, TextDeleter>;

// A string member's text, assigned without a copy of its own (the target keeps its
// capacity from one request to the next); other kinds as the JSON layer writes them.
void assignText(std::string& target, const JSONNODE* node) {
    size_t length = 0;
    const char* text = json_string_ref(node, &length);
    if (text) {
        target.assign(text, length);
        return;
    }
    TextPtr other(json_as_string(node));
    target.assign(other ? other.get() : "");
}

// A value outside the 32-bit range becomes 0 rather than being cut: 2147483648 gives 0, not
// -2147483648.
int32_t int32Of(const JSONNODE* node) {
    json_int_t value = json_as_int(node);
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return 0;
    return (int32_t)value;
}

// Walks the members of a container; false when a member cannot be reached.
template <typename Visit>
bool walk(JSONNODE* container, Visit visit) {
    for (JSONNODE_ITERATOR it = json_begin(container); it != json_end(container); ++it) {
        // Members visited before this point have already been handed to visit, so a false result
        // can leave the target fields partly filled.
        if (!*it) return false;
        visit(*it, json_name_ref(*it));
    }
    return true;
}

bool is(const char* name, const char* expected) { return std::strcmp(name, expected) == 0; }

}  // namespace

// The old text is cleared first, so a failed write returns false with an empty string instead of
// leaving the previous request behind.
bool QoProcessApi::toJSON() {
    pjsonstring.clear();
    NodePtr root(json_new(JSON_NODE));
    json_push_back(root.get(), json_new_a("function", paction.c_str()));
    JSONNODE* arg = json_new(JSON_NODE);
    json_set_name(arg, "arg");
    json_push_back(arg, json_new_i("comp_id", pcomp_id));
    if (dst_comp_id != QO_CMPID_RESERVED) json_push_back(arg, json_new_i("dst_comp_id", dst_comp_id));
    json_push_back(arg, json_new_a("buffer", pbuff.c_str()));
    if (notify_on_change_only) json_push_back(arg, json_new_b("notifyOnChangeOnly", true));
    if (pack_and_send) json_push_back(arg, json_new_b("pack_and_send", true));
    if (!psenderId.empty()) json_push_back(arg, json_new_a("sender_id", psenderId.c_str()));
    // From here root owns arg and frees it with the rest of the tree.
    json_push_back(root.get(), arg);
    // Both sizes must be positive for the queue attributes to be sent: maxmsg 10 with msgsize 0
    // writes no "que", and flags alone are dropped as well.
    if (que_maxmsg > 0 && que_msgsize > 0) {
        JSONNODE* que = json_new(JSON_NODE);
        json_set_name(que, "que");
        json_push_back(que, json_new_i("flags", que_flags));
        json_push_back(que, json_new_i("maxmsg", que_maxmsg));
        json_push_back(que, json_new_i("msgsize", que_msgsize));
        json_push_back(que, json_new_i("curmsgs", que_curmsgs));
        json_push_back(root.get(), que);
    }
    TextPtr text(json_write_formatted(root.get()));
    if (text) pjsonstring = text.get();
    return !pjsonstring.empty();
}

void QoProcessApi::reset() {
    paction.clear();
    pbuff.clear();
    pjsonstring.clear();
    psenderId.clear();
    pcomp_id = QO_CMPID_RESERVED;
    dst_comp_id = QO_CMPID_RESERVED;
    que_flags = que_maxmsg = que_msgsize = que_curmsgs = 0;
    notify_on_change_only = false;
    pack_and_send = false;
}

long QoProcessApi::parseJSON(const std::string& text) { return parseJSON(text.data(), text.size()); }

// Returns 0 or -1. The text must not lie in this object's own strings, because reset() clears them
// before the parse. Unknown members are ignored and missing ones keep their reset value, so 0 does
// not mean that a function was given. A repeated member overwrites the earlier one.
long QoProcessApi::parseJSON(const char* text, size_t length) {
    reset();
    NodePtr root(json_parse_n(text, length));
    if (!root) {
        // The level is tested first so that the copy and its redaction are made only when the line
        // is wanted.
        if (qo::logWanted(LOG_DEBUG))
            syslog(LOG_DEBUG, "Invalid JSON Node , %s", qo_redact::forLog(std::string(text, length)).c_str());
        return -1;
    }
    bool argOk = true;
    bool queOk = true;
    bool topOk = walk(root.get(), [&](JSONNODE* member, const char* name) {
        if (is(name, "function")) {
            assignText(paction, member);
        } else if (is(name, "arg")) {
            // A failure sticks: later "arg" members are skipped, while the outer walk goes on and
            // the result is checked after it.
            argOk = argOk && walk(member, [&](JSONNODE* a, const char* key) {
                if (is(key, "comp_id")) pcomp_id = (eQO_CMP_IDs_)int32Of(a);
                else if (is(key, "dst_comp_id")) dst_comp_id = (eQO_CMP_IDs_)int32Of(a);
                else if (is(key, "notifyOnChangeOnly")) notify_on_change_only = json_as_bool(a);
                else if (is(key, "pack_and_send")) pack_and_send = json_as_bool(a);
                else if (is(key, "sender_id")) assignText(psenderId, a);
                else if (is(key, "buffer")) assignText(pbuff, a);
            });
        } else if (is(name, "que")) {
            queOk = queOk && walk(member, [&](JSONNODE* q, const char* key) {
                if (is(key, "flags")) que_flags = int32Of(q);
                else if (is(key, "maxmsg")) que_maxmsg = int32Of(q);
                else if (is(key, "msgsize")) que_msgsize = int32Of(q);
                else if (is(key, "curmsgs")) que_curmsgs = int32Of(q);
            });
        }
    });
    if (!topOk) {
        syslog(LOG_DEBUG, "Invalid JSON JSONNODE_ITERATOR : i");
        return -1;
    }
    if (!argOk) {
        syslog(LOG_DEBUG, "Invalid JSONNODE_ITERATOR : a");
        return -1;
    }
    if (!queOk) {
        syslog(LOG_DEBUG, "Invalid JSONNODE_ITERATOR : que_iter");
        return -1;
    }
    return 0;
}
