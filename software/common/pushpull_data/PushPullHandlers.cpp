// PushPullData: the handlers of the request kinds and the component classes; the sending
// itself is QoComponentSender's.
#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "PushPullData.h"
#include "QoNotifiedNodes.h"
#include "QoPackedGetReply.h"
#include "pushpull_tree_util.h"
#include "qo_json_obj_checker.h"
#include "qo_log_redact.h"
#include "qo_pushpull_utils.h"
#include "qo_settings.h"

using qo_tree::JsonPtr;

namespace {

const int kErrSend = 50003;
const int kErrSubscribe = 50005;
const int kErrUnsubscribe = 50006;
const int kErrMerge = 50007;
const int kErrSave = 50009;
const int kErrDelete = 50010;
const int kErrNotRegistered = 50014;

const char kSenderPrefix[] = "sender_id:";

// The paths of a request joined by ";"; an empty piece ends the list.
std::vector<std::string> splitPaths(const std::string& paths) {
    std::vector<std::string> result;
    size_t start = 0;
    while (start < paths.size()) {
        const size_t end = paths.find(';', start);
        const std::string piece = paths.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (piece.empty()) break;
        result.push_back(piece);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

// How much of a refused document a debug line shows.
const size_t kRefusedTextShown = 256;

// The text as a line of that level may show it: redacted, and only for a line that is written.
std::string log_text(int level, const std::string& text) { return qo_redact::forLog(level, text); }

// The subscribers as their JSON list reads: {"cmpID":3,"notifyOnChangeOnly":5}.
std::string subscriber_list_text(const std::vector<SubscriberEntry>& subscribers) {
    std::string text = "{";
    for (const SubscriberEntry& entry : subscribers) {
        if (text.size() > 1) text += ',';
        text += std::string("\"") + (entry.changeOnly ? qo_tree::kChangeOnlyEntry : qo_tree::kSubscriberEntry) +
                "\":" + std::to_string(entry.cmpID);
    }
    return text + "}";
}

}  // namespace

eQO_COMPONENT_CLASS_ PushPullData::get_comp_class(eQO_CMP_IDs_ id) {
    // Every instance's web clients, Wi-Fi Direct's among them: a phone on the controller's own
    // access point is a stranger's browser as much as one on the shop's network.
    if (qo_is_web_client(id)) return QO_LOCAL_CLIENT;
    if (id == QO_CMPID_REMOTE_GATEWAY_DM || id == QO_CMPID_REMOTE_GATEWAY_RM) return QO_REMOTE_CLIENT;
    return QO_INTERNAL;
}

// ---- Registration ----

long PushPullData::comp_register(eQO_CMP_IDs_ id, const std::string& queue_name, const struct mq_attr* attributes) {
    // An entry whose queue its owner has removed since (its unregister lost, or a web
    // session slot taken anew) would keep the new registration deaf: it goes, with its
    // subscriptions, and the registration is made afresh.
    if (resource_mgr->holds_removed_queue(id)) {
        syslog(LOG_NOTICE, "comp_register : component %d registers again, its earlier queue was removed", (int)id);
        comp_unregister(id);
    }
    const long result = resource_mgr->comp_register(id, queue_name, attributes);
    if (result != 0)
        syslog(LOG_ERR, "comp_register fail: ncomp_id=%d , pqueue_name = %s , ret_val = %ld", (int)id,
               queue_name.c_str(), result);
    return result;
}

long PushPullData::comp_unregister(eQO_CMP_IDs_ id) {
    if (!resource_mgr->is_comp_registered(id)) return 0;
    if (data_mgr->RemoveSubscriber((int)id, "/") != 0)
        syslog(LOG_ERR, "comp_unregister : RemoveSubscriber Failed ncomp_id=%d", (int)id);
    const long result = resource_mgr->forget_resource(id);
    if (result != 0) syslog(LOG_ERR, "comp_unregister : forget_resource Failed ncomp_id=%d", (int)id);
    sender_.forget(id);
    return result;
}

// ---- Sending ----

long PushPullData::comp_notify(int count, const eQO_CMP_IDs_* ids, const std::string& text,
                               const JSONNODE* published) {
    // The list of reached queues serves only the debug line.
    const bool listReached = count > 0 && qo::logWanted(LOG_DEBUG);
    std::string reached;
    const long result = sender_.notify(count, ids, text, published, data_mgr->data_tree(),
                                       listReached ? &reached : nullptr);
    if (listReached && result == 0) {
        // Held for the next request's receipt line: at debug a publish then costs one
        // datagram to the log, not two.
        send_held_line();
        held_send_line_ = "mq_send success: msg size = " + std::to_string(text.size()) + ", queue list = \"" +
                          reached + "\"";
    }
    return result;
}

long PushPullData::comp_notify_all(const std::string& text) { return sender_.notify_all(text); }

int PushPullData::subscribers_of_path(const std::string& path, eQO_CMP_IDs_ requester, eQO_CMP_IDs_* ids) {
    std::vector<SubscriberEntry> subscribers;
    if (data_mgr->SubscribersOfPath(path, subscribers) != 0) {
        ids[0] = requester;
        return 1;
    }
    return QoComponentSender::recipients(subscribers, requester, ids, true);
}

// ---- Subscriptions ----

long PushPullData::comp_subscribe(eQO_CMP_IDs_ id, const std::string& paths, bool notifyOnChangeOnly) {
    if (!resource_mgr->is_comp_registered(id)) {
        syslog(LOG_ERR, "Component not Registered, ncomp_id=%d , sub_data = %s, ERR_CODE=%d", (int)id, paths.c_str(),
               kErrNotRegistered);
        return -1;
    }
    long result = -1;
    for (const std::string& path : splitPaths(paths)) {
        result = data_mgr->AddSubscriber((int)id, path, notifyOnChangeOnly);
        if (result != 0)
            syslog(LOG_WARNING,
                   "comp_subscribe : Subscription Failed for \"%s\", comp_id = %d, ret_val = %ld, ERR_CODE = %d",
                   path.c_str(), (int)id, result, kErrSubscribe);
        else
            syslog(LOG_INFO, "comp_subscribe : Subscription Passed for \"%s\", comp_id = %d", path.c_str(), (int)id);
    }
    return result;
}

long PushPullData::comp_unsubscribe(eQO_CMP_IDs_ id, const std::string& paths) {
    if (!resource_mgr->is_comp_registered(id)) {
        syslog(LOG_ERR, "Component not Registered, ncomp_id=%d , unsub_data = %s, ERR_CODE=%d", (int)id,
               paths.c_str(), kErrNotRegistered);
        return -1;
    }
    long result = -1;
    for (const std::string& path : splitPaths(paths)) {
        result = data_mgr->RemoveSubscriber((int)id, path);
        if (result != 0)
            syslog(LOG_WARNING,
                   "comp_unsubscribe : Unsubscription Failed for \"%s\", comp_id = %d, ret_val = %ld, ERR_CODE = %d",
                   path.c_str(), (int)id, result, kErrUnsubscribe);
    }
    return result;
}

// ---- Publish ----

long PushPullData::comp_publish(eQO_CMP_IDs_ id, const std::string& text) {
    if (!resource_mgr->is_comp_registered(id)) {
        syslog(LOG_ERR, "Component not Registered, ncomp_id=%d , pub_data = %s, ERR_CODE=%d", (int)id,
               log_text(LOG_ERR, text).c_str(), kErrNotRegistered);
        return -1;
    }
    const eQO_COMPONENT_CLASS_ comp_class = get_comp_class(id);
    JsonPtr fragment(json_parse_n(text.data(), text.size()));
    if (!fragment) {
        syslog(LOG_ERR, "Published JSON is invalid , published_data = %s", log_text(LOG_ERR, text).c_str());
        return -1;
    }
    // One parse: the checker rewrites the parsed fragment in place, handing back the members
    // the publisher sent, so that the subscribers hear of those alone.
    const bool checked_class = comp_class == QO_LOCAL_CLIENT || comp_class == QO_REMOTE_CLIENT;
    JsonPtr sent;
    if (checked_class) {
        sent.reset(json_new(JSON_NODE));
        const int checked = qoCheckJson(fragment.get(),
                                        id == QO_CMPID_REMOTE_GATEWAY_RM ? jsonCheckStrict : jsonCheckNormal, sent.get());
        if (checked == QO_JSON_CHECK_REFUSED) {
            syslog(LOG_ERR, "UpdateNode Failed: JSON object checker returned unacceptable.  Node was not published!");
            return -1;
        }
        if (checked == QO_JSON_CHECK_MODIFIED)
            syslog(LOG_INFO, "UpdateNode Warning: JSON object checker returned modified.  New node = %s",
                   log_text(LOG_INFO, qo_tree::WriteFormatted(fragment.get())).c_str());
    }
    bool save_initiated = false;
    if (data_mgr->UpdateNode(fragment.get(), save_initiated, comp_class) == -1) {
        // A refused document may be large and comes again: its size, where it starts and why;
        // the text itself only at debug, cut.
        const std::string merged_text = checked_class ? qo_tree::WriteFormatted(fragment.get()) : text;
        syslog(LOG_ERR, "UpdateNode Failed : Published String : %zu bytes at %s, %s , ERR_CODE = %d",
               merged_text.size(), qo_tree::FirstPath(fragment.get()).c_str(), data_mgr->Refusal().c_str(),
               kErrMerge);
        if (qo::logWanted(LOG_DEBUG))
            syslog(LOG_DEBUG, "UpdateNode Failed : the text begins %s",
                   log_text(LOG_DEBUG, merged_text.substr(0, kRefusedTextShown)).c_str());
        return -1;
    }
    if (save_initiated && pushpull_stats) resource_mgr->get_queue_monitor()->incQueueSaves(id);
    if (json_get(fragment.get(), "logs")) follow_log_level();

    // Subscribers hear of what the tree took and the publisher sent, nothing else: what the
    // merge refused, or the checker added as the object's defaults, acts nowhere. An internal
    // publish taken whole goes out as its publisher wrote it.
    const bool trimmed = data_mgr->KeepTaken(fragment.get(), sent.get());
    if (json_size(fragment.get()) == 0) return 0;  // nothing taken: nobody is told
    const std::string notice = checked_class || trimmed ? qo_tree::WriteFormatted(fragment.get()) : std::string();

    // The subscribers were collected by the merge's one walk over the fragment (again over what
    // was left, when something was taken out).
    int walked = 0;
    const std::vector<SubscriberEntry>& subscribers = data_mgr->PublishSubscribers(walked);
    long result = walked;
    if (result != 0) {
        syslog(LOG_WARNING, "comp_publish : subscribers_list is NULL or ret_val = %ld", result);
        return result;
    }
    eQO_CMP_IDs_ ids[QO_MAX_NOTIFY_IDS];
    const int count = QoComponentSender::recipients(subscribers, id, ids, data_mgr->PublishToAllSubscribers());
    result = comp_notify(count, ids, checked_class || trimmed ? notice : text, fragment.get());
    if (result == -1) syslog(LOG_ERR, "comp_publish : comp_notify ERROR");
    return result;
}

void PushPullData::follow_log_level() {
    JsonPtr node(json_new(JSON_NODE));
    long count = -1;
    if (!node || data_mgr->ReadNode("/logs/debugloglevel", node.get(), false, count) != 0) return;
    JSONNODE* logs = json_get(node.get(), "logs");
    JSONNODE* level = logs ? json_get(logs, "debugloglevel") : nullptr;
    if (!level || json_type(level) != JSON_STRING) return;
    json_char* text = json_as_string(level);
    qo::followLogLevel(qo_syslog_level(text ? text : ""));
    json_free(text);
}

// ---- Get ----

int PushPullData::read_get_path(const std::string& path, QoPackedGetReply::Node& node, std::string& out) {
    out.clear();
    std::string node_path = path;
    bool size_requested = false;
    if (path.find("/size") != std::string::npos) {
        if (!CheckSizeRequested(path, node_path)) {
            out = path + ":-1";
            return -1;
        }
        size_requested = true;
    }
    node.reset(json_new(JSON_NODE));
    long count = -1;
    const int result = node ? data_mgr->ReadNode(node_path, node.get(), size_requested, count) : -1;
    if (result == 0 && json_size(node.get()) != 0) {
        if (size_requested) {
            out = path + ":" + std::to_string(count);
            node.reset();
        }
        return 0;
    }
    node.reset();
    out = path + (size_requested ? ":-1" : ":{}");
    syslog(LOG_ERR, "comp_get: ReadNode failed OR json_size is zero, node = %s", node_path.c_str());
    return result;
}

int PushPullData::get_node(const std::string& path, std::string& out, const std::string& sender_id) {
    QoPackedGetReply::Node node;
    const int result = read_get_path(path, node, out);
    if (node) {
        out = sender_id.empty() ? std::string() : kSenderPrefix + sender_id + ";";
        out += qo_tree::WriteFormatted(node.get());
    }
    return result;
}

bool PushPullData::reply_fits(mqd_t queue, long& message_size, size_t length) {
    if (message_size == 0) {
        struct mq_attr attr {};
        message_size = mq_getattr(queue, &attr) == 0 ? (long)attr.mq_msgsize : -1;
    }
    // A queue whose size cannot be learnt is sent to as before: the send reports the failure.
    return message_size < 0 || (long)length + 1 <= message_size;
}

std::string PushPullData::too_large_reply(const std::string& path, eQO_CMP_IDs_ id, size_t length) {
    // A web client is told the node is there but too big for its queue, so that it can ask
    // for its members instead; the programs keep the answer of a node not found.
    if (qo_is_web_client(id)) return path + ":{\"tooBig\":" + std::to_string(length) + "}";
    return path + ":{}";
}

void PushPullData::log_reply_too_large(const std::string& paths, size_t length, eQO_CMP_IDs_ id, long message_size) {
    syslog(LOG_ERR, "comp_get: the reply to %s is %zu bytes, more than a message of the queue of component %d "
           "holds (%ld): answered as not readable", paths.c_str(), length, (int)id, message_size);
}

long PushPullData::comp_get(eQO_CMP_IDs_ id, const std::string& paths, bool to_subscribers,
                            const std::string& sender_id, bool pack_and_send) {
    if (!resource_mgr->is_comp_registered(id)) {
        syslog(LOG_ERR, "comp_get: Component not Registered: ncomp_id=%d, get_data = %s", (int)id, paths.c_str());
        return -1;
    }
    const std::vector<std::string> path_list = splitPaths(paths);
    long result = -1;
    std::string reply;
    eQO_CMP_IDs_ ids[QO_MAX_NOTIFY_IDS];
    // The requester's message size, learnt at the first reply that needs it (0: not yet).
    // A reply that a message cannot hold is answered as a node not found, so that the
    // requester is never left waiting for a reply that no send can deliver.
    long message_size = 0;
    const mqd_t requester_queue = resource_mgr->getMsg_queue_descriptor(id);
    auto send_reply = [&](const std::string& text) {
        ids[0] = id;
        const long sent = comp_notify(1, ids, text);
        if (sent != 0) syslog(LOG_ERR, " comp_get : comp_notify Failed");
        return sent;
    };

    if (!pack_and_send) {
        for (const std::string& path : path_list) {
            int read = get_node(path, reply, sender_id);
            if (reply.empty()) continue;
            int count = 1;
            ids[0] = id;
            if (to_subscribers) {
                count = subscribers_of_path(path, id, ids);
            } else if (read == 0 && requester_queue != (mqd_t)-1 &&
                       !reply_fits(requester_queue, message_size, reply.size())) {
                log_reply_too_large(path, reply.size(), id, message_size);
                reply = too_large_reply(path, id, reply.size());
                read = -1;
            }
            result = comp_notify(count, ids, reply);
            if (result != 0) syslog(LOG_ERR, to_subscribers ? " comp_get : comp_notify ERROR" : " comp_get : comp_notify Failed");
            if (read == -1) result = -1;
        }
    } else {
        if (requester_queue == (mqd_t)-1) {
            syslog(LOG_ERR, "pushpull : MessageQueue: GET :Invalid Descriptor and break");
            return -1;
        }
        const std::string prefix = sender_id.empty() ? std::string() : kSenderPrefix + sender_id + ";";
        QoPackedGetReply packed(*data_mgr);
        auto send_packed = [&]() {
            const std::string& document = packed.text();
            long sent = -1;
            if (reply_fits(requester_queue, message_size, prefix.size() + document.size())) {
                sent = send_reply(prefix + document);
            } else {
                // Each path packed into it is answered as not readable, as its own get would be.
                std::string joined;
                for (const std::string& path : packed.paths()) joined += (joined.empty() ? "" : ";") + path;
                log_reply_too_large(joined, prefix.size() + document.size(), id, message_size);
                for (const std::string& path : packed.paths())
                    send_reply(too_large_reply(path, id, prefix.size() + document.size()));
            }
            packed.clear();
            return sent;
        };
        // Every path is answered as its plain get answers it: a not-found or size reply, and a
        // result the merge cannot take (read below an array element), go out on their own, after
        // what was packed before them, so that the replies keep the order of the paths.
        auto send_alone = [&](const std::string& path, const std::string& text, bool read_ok) {
            if (!packed.empty()) send_packed();
            if (read_ok && !reply_fits(requester_queue, message_size, text.size())) {
                log_reply_too_large(path, text.size(), id, message_size);
                send_reply(too_large_reply(path, id, text.size()));
                return -1L;
            }
            return send_reply(text);
        };
        int read = 0;
        result = 0;
        QoPackedGetReply::Node node;
        for (const std::string& path : path_list) {
            read = read_get_path(path, node, reply);
            if (!node) {
                result = send_alone(path, reply, false);
                continue;
            }
            if (!packed.empty()) {
                // The result's length as the reply to its path alone would have it.
                const std::string piece = qo_tree::WriteFormatted(node.get());
                const int32_t piece_length = (int32_t)(piece.size() + (prefix.empty() ? 10 : prefix.size()));
                if (!qo_check_mqueue_limit(requester_queue, (int32_t)packed.text().size(), piece_length))
                    result = send_packed();
            }
            if (!packed.add(node, path)) result = send_alone(path, prefix + qo_tree::WriteFormatted(node.get()), true);
        }
        if (!packed.empty()) result = send_packed();
        if (read == -1) result = -1;
    }
    if (result == -1) syslog(LOG_ERR, " comp_get : Incorrect Path or comp_notify Failed");
    return result;
}

// ---- Delete and clear ----

bool PushPullData::may_change_node(const std::string& path, eQO_COMPONENT_CLASS_ comp_class) {
    if (comp_class == QO_INTERNAL) return true;
    JsonPtr query(data_mgr->JsonPtrToNode(path));
    JSONNODE* node = const_cast<JSONNODE*>(data_mgr->data_tree());
    if (!query || !node) return true;  // the delete itself refuses it
    eQO_PUBLISH_AUTHORITY_ authority = data_mgr->GetPublishAuthorityForThisNode(node, comp_class);
    auto below = [&](JSONNODE* container) {
        if (authority != QO_ALLOW_PUBLISH_THIS_NODE_AND_BELOW)
            authority = data_mgr->GetPublishAuthorityForThisNode(container, comp_class);
    };
    JSONNODE* segment = json_at(query.get(), 0);
    while (segment) {
        JSONNODE* found = json_size(node) ? json_get(node, qo_tree::NodeName(segment).c_str()) : nullptr;
        if (!found) return true;
        if (json_type(found) == JSON_ARRAY) {
            below(found);  // an array and its elements go by its template
            segment = json_at(segment, 0);
            if (!segment) break;
            char* end = nullptr;
            const std::string position = qo_tree::NodeName(segment);
            const long at = strtol(position.c_str(), &end, 10);
            if (end == position.c_str() || at < 0 || (json_index_t)at >= json_size(found)) return true;
            found = json_at(found, (json_index_t)at);
        } else if (qo_tree::IsContainer(found)) {
            below(found);
        } else {
            break;  // a leaf goes by its container
        }
        node = found;
        segment = json_at(segment, 0);
    }
    return authority != QO_NO_PUBLISH_THIS_NODE;
}

long PushPullData::comp_delete(eQO_CMP_IDs_ id, const std::string& path, bool clear) {
    if (!resource_mgr->is_comp_registered(id)) {
        syslog(LOG_ERR, "Component -not Registered, comp_delete : ncomp_id=%d , del_data = %s, ERR_CODE=%d", (int)id,
               path.c_str(), kErrNotRegistered);
        return -1;
    }
    if (!may_change_node(path, get_comp_class(id))) {
        syslog(LOG_ERR, "comp_delete : Component not authorized to change this node, ncomp_id=%d , del_data = %s",
               (int)id, path.c_str());
        return -1;
    }
    if (data_mgr->DeleteNode(path, clear) == -1) {
        syslog(LOG_ERR, " comp_delete : DeleteNode - ERROR, ncomp_id=%d, del_data = %s, ERR_CODE: %d", (int)id,
               path.c_str(), kErrDelete);
        return -1;
    }
    if (clear) {
        const long result = comp_get(id, path, true, "", false);
        if (result == -1) syslog(LOG_ERR, "comp_delete : Publishing restored node failed: %s", path.c_str());
        return result;
    }
    std::vector<SubscriberEntry> subscribers;
    const long collected = data_mgr->SubscribersOfPath(path, subscribers);
    if (collected != 0) {
        syslog(LOG_ERR, " comp_delete : subscriber_list is NULL or ret_val = %ld", collected);
        return collected;
    }
    if (qo::logWanted(LOG_DEBUG)) syslog(LOG_DEBUG, "%s", subscriber_list_text(subscribers).c_str());
    eQO_CMP_IDs_ ids[QO_MAX_NOTIFY_IDS];
    const int count = QoComponentSender::recipients(subscribers, id, ids, true);
    const long result = comp_notify(count, ids, "NODE DELETED: " + path);
    if (result != 0) syslog(LOG_ERR, " comp_delete : comp_notify Failed");
    return result;
}

// ---- Save ----

long PushPullData::comp_save(eQO_CMP_IDs_ id) {
    if (!resource_mgr->is_comp_registered(id)) {
        syslog(LOG_ERR, "Component not Registered, comp_save : ncomp_id=%d, ERR_CODE=%d", (int)id, kErrNotRegistered);
        return -1;
    }
    // The file is written on the saving thread, as timed saves are: requests go on meanwhile.
    // A failure is told when that save has ended.
    auto told = [](int result) {
        if (result == -1) syslog(LOG_ERR, " comp_save : SaveDataTree return FAIL: %ld, ERR_CODE:%d", -1L, kErrSave);
    };
    if (data_mgr->RequestSave(told) == -1) {
        told(-1);
        return -1;
    }
    return 0;
}

long PushPullData::comp_save_debug(eQO_CMP_IDs_ id) {
    if (!resource_mgr->is_comp_registered(id)) {
        syslog(LOG_ERR, "Component not Registered, comp_save_debug : ncomp_id=%d", (int)id);
        return -1;
    }
    if (data_mgr->SaveActiveTreeForDebug() == -1) {
        syslog(LOG_ERR, " comp_save : SaveActiveTreeForDebug return FAIL: %ld", -1L);
        return -1;
    }
    return 0;
}

// ---- Sync ----

long PushPullData::comp_sync(eQO_CMP_IDs_ source, eQO_CMP_IDs_ destination, const std::string& buffer) {
    const std::string text = "sync:" + std::to_string((int)source) + ":" + buffer;
    const mqd_t queue = resource_mgr->getMsg_queue_descriptor(destination);
    const std::string name = resource_mgr->get_resource_queuename(destination);
    if (queue == (mqd_t)-1) {
        syslog(LOG_ERR, "pushpull : MessageQueue: POST:Invalid Descriptor: %x ,\"%s\" ", (unsigned)-1, name.c_str());
        return -1;
    }
    long sent = sender_.send_to(queue, destination, text);
    if (sent == QoComponentSender::kSendFull) {
        sender_.hold(queue, destination, text, QoNotifiedNodes());
        sent = 0;
    }
    if (sent != 0) {
        syslog(LOG_ERR, "comp_sync() from pushpull to \"%s\" queue : mq_send: failed:, ERR_CODE : %d, msg size = %d",
               name.c_str(), kErrSend, (int)text.size());
        return -1;
    }
    return 0;
}

// ---- Init and exit ----

bool PushPullData::may_control_broker(eQO_CMP_IDs_ id, const char* handler) {
    if (!resource_mgr->is_comp_registered(id)) {
        syslog(LOG_ERR, "Component not Registered, %s : ncomp_id=%d , ERR_CODE=%d", handler, (int)id,
               kErrNotRegistered);
        syslog(LOG_ERR, " %s : Incorrect Path or comp_notify Failed", handler);
        return false;
    }
    if (get_comp_class(id) != QO_INTERNAL) {
        syslog(LOG_ERR, "%s : Component %d is no internal component, request refused", handler, (int)id);
        return false;
    }
    return true;
}

long PushPullData::comp_init(eQO_CMP_IDs_ id) {
    if (!may_control_broker(id, "comp_init")) return -1;
    const std::string reply = "pushpull init success";
    syslog(LOG_DEBUG, "comp_init : send_data %s", reply.c_str());
    long result = comp_notify(1, &id, reply);
    if (result != 0) {
        syslog(LOG_ERR, " comp_init : comp_notify Failed");
        syslog(LOG_ERR, " comp_init : Incorrect Path or comp_notify Failed");
        result = -1;
    }

    // Start afresh: no component, no subscription, the tree from the defaults alone.
    resource_mgr->terminate();
    sender_.forget_all();
    data_mgr->Terminate();
    if (mq_pushpull_queue_hndl != (mqd_t)-1) mq_close(mq_pushpull_queue_hndl);
    mq_pushpull_queue_hndl = (mqd_t)-1;
    for (const char* file : {"/vum/data/saved_tree.json", "/vum/data/saved_tree.json.bak"}) {
        const std::string path = qo::path(file);
        if (remove(path.c_str()) != 0) syslog(LOG_INFO, "Error deleting file or file not exist %s\n", path.c_str());
    }
    data_mgr = std::make_shared<DataMgr>();
    resource_mgr = std::make_shared<ResourceMgr>();
    if (init(queue_suffix_name) != 0) restart_failed_ = true;
    return result;
}

long PushPullData::comp_exit(eQO_CMP_IDs_ id) {
    if (!may_control_broker(id, "comp_exit")) return -1;
    const std::string reply = "pushpull exiting";
    syslog(LOG_DEBUG, "comp_exit : send_data %s", reply.c_str());
    if (comp_notify(1, &id, reply) != 0) syslog(LOG_ERR, " comp_exit : comp_notify Failed");
    const long result = comp_notify_all("exit");
    if (result != 0) syslog(LOG_ERR, " comp_exit : comp_notify_all Failed");
    if (result == -1) syslog(LOG_ERR, " comp_exit : Incorrect Path or comp_notify Failed");
    exit_accepted_ = true;
    return result;
}
