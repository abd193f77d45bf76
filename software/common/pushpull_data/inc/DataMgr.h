// The broker's data tree: one JSON document holding the whole state of the system, with the
// subscription tree beside it, merging of published fragments under write access, and the
// saved copy on disk (/vum/data/saved_tree.json with its CRC and its ".bak").
//
// Threads: the broker's request thread calls every operation; the save timer and the
// "save" requests (RequestSave) run their saves on one saving thread, owned and joined by
// this object. The data tree
// changes only under mutex_, and every change tells saved_text_ what it reached. A save
// takes the lock only to write again the saved text of what changed since the save before
// (its snapshot); it joins the text, computes the CRC, writes, syncs and renames the file
// after releasing it. The request thread reads without the lock, since it is the only
// thread that changes the tree.
//
// Paths ("JSON pointers") start with "/" and name members by their literal names; an
// array element is named by its position, which equals its "id" (/devices/3/device).
// Subscriptions name containers of the default tree and never a position
// (/devices/device/status covers every unit). Results are 0 for success and -1 for
// failure unless stated otherwise.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Initializer.h"
#include "QoPushPullSaveCounter.h"
#include "SavedTreeText.h"
#include "qo_component_class.h"
#include "qo_json.h"

// What a publisher may do at one container of the tree.
enum eQO_PUBLISH_AUTHORITY_ {
    QO_ALLOW_PUBLISH_THIS_NODE = 0,            // changes here; each container below judged by itself
    QO_NO_PUBLISH_THIS_NODE = 1,               // no new members, elements or leaf changes here
    QO_ALLOW_PUBLISH_THIS_NODE_AND_BELOW = 2,  // everything here and below
};

// One subscription entry that a publish concerns: the component, and whether the entry wants
// changes only ("notifyOnChangeOnly") or every publish ("cmpID").
struct SubscriberEntry {
    int cmpID;
    bool changeOnly;
};

// The largest "id" accepted in an array whose template sets no "maxItems": a publish
// beyond the end fills the gap with elements, so an unbounded id would let one message
// exhaust the broker's memory.
constexpr long QO_MAX_ARRAY_ID_WITHOUT_MAXITEMS = 1024;

class DataMgr {
public:
    DataMgr();
    ~DataMgr();  // stops and joins the save timer; releases what Terminate did not
    DataMgr(const DataMgr&) = delete;
    DataMgr& operator=(const DataMgr&) = delete;

    // ---- Start and end ----
    // Default tree, subscription tree, saved tree (with its ".bak" as fallback) merged with
    // the default tree. `stats` may be empty; it counts every saved file written.
    int Init(std::shared_ptr<QoPushPullSaveCounter> stats);
    // Stops the save timer (waiting for a save in progress) without saving, releases the
    // trees and the default tree; 0.
    int Terminate();
    // Does nothing; -1.
    int Execute();

    // ---- Paths, reads, delete and clear ----
    // The query tree of a path (a chain of empty objects named by the segments), owned by
    // the caller; null for a path that does not start with "/".
    JSONNODE* JsonPtrToNode(const std::string& json_ptr);
    // Fills `node` (an empty object) with the node at the path as a fragment from the root.
    // `size_of_array` becomes the element count when the path ends at an array and
    // `is_size_rqstd` is set, else -1. The whole tree ("/") cannot be read.
    int ReadNode(const std::string& json_ptr, JSONNODE* node, bool is_size_rqstd, long& size_of_array);
    int ValidateAndReadNode(JSONNODE* read_path_as_node, JSONNODE* data_node, JSONNODE* read_node,
                            bool is_size_rqstd, long& size_of_array);
    // Inserts copies of all members of `src` in front of the members of `dest`.
    int CopyNode(JSONNODE* dest, JSONNODE* src);
    // Merges one read result into the packed reply of a get that names several paths.
    int PackMultipleGetResponse(JSONNODE* parent, JSONNODE* src_tree, eQO_COMPONENT_CLASS_ comp_class);
    // "delete" (restore_from_default false) removes the node; "clear" (true) resets it to
    // its default. Both start or extend the save timer.
    int DeleteNode(const std::string& json_ptr, bool restore_from_default);
    int ValidateAndDeleteNode(JSONNODE* delete_path_as_node, JSONNODE* data_tree_node);

    // ---- Merge under write access ----
    // Merges a published fragment (an object from the root) under the publisher's class.
    // A fragment with a structural fault (an array element without "id", a negative id, an
    // id beyond the array's limit) is refused whole: -1 and the tree unchanged. Parts
    // refused under write access are logged and skipped; the result is still 0.
    // `save_initiated` tells whether a save was asked for.
    int UpdateNode(JSONNODE* node, bool& save_initiated, eQO_COMPONENT_CLASS_ comp_class);
    // The merge of `src_tree` into `dest_tree`; taken whole or refused whole (see UpdateNode).
    int TreeMerge(JSONNODE* dest_tree, JSONNODE* src_tree, bool do_leaf_update,
                  eQO_COMPONENT_CLASS_ comp_class_id, eQO_PUBLISH_AUTHORITY_ authority);
    eQO_PUBLISH_AUTHORITY_ GetPublishAuthorityForThisNode(JSONNODE* node, eQO_COMPONENT_CLASS_ comp_class_id);
    int UpdateLeafValue(JSONNODE* dest_leaf, JSONNODE* src_leaf);
    // At start: the saved tree (data_tree_) gains what the default tree has and it lacks;
    // without a saved tree the data tree becomes a copy of the default tree.
    int MergeToDataTree(JSONNODE* default_tree);
    // Resets the change flags for a new publish, collects the subscribers it concerns and
    // notes whether one of them wants changes only.
    int UpdateModifiedNodeState(JSONNODE* node);
    // After UpdateNode: the entries of its publish (each name and id once, in the order the
    // walk met them) and the walk's result.
    const std::vector<SubscriberEntry>& PublishSubscribers(int& result) const {
        result = publish_walk_result_;
        return publish_subscribers_;
    }
    // Right after a successful UpdateNode of `node`: takes out of it what the merge did not take
    // (members, elements and values refused under write access, meta keys, a leaf against a
    // container, a node of another kind) and, when `sent` is given (the document as its
    // publisher sent it, before the checker wrote it anew), every member the publisher did not
    // send. A container left empty goes too, and an array element left with its "id" alone,
    // unless the merge made it new in the tree.
    // `node` then holds what the publish gave the tree, and PublishSubscribers are its
    // subscribers. True when anything was taken out.
    bool KeepTaken(JSONNODE* node, JSONNODE* sent = nullptr);
    // After UpdateNode: whether "notifyOnChangeOnly" subscribers are to be told too.
    bool PublishToAllSubscribers();
    // After an UpdateNode that refused its fragment: why, in a few words.
    const std::string& Refusal() const { return refusal_; }
    int CheckForSavingDataTree(JSONNODE* dest_tree, JSONNODE* src_tree, bool& save_tree, bool& parameter_found);
    bool IsNodeNonPersistent(JSONNODE* node, bool& parameter_found);

    // ---- Subscriptions ----
    int CreateSubscriptionTree(JSONNODE* default_tree);
    int GenerateShadowTree(JSONNODE* dest, JSONNODE* src);
    int AddSubscriber(int cmpID, const std::string& json_ptr, bool notifyOnChangeOnly);
    int ValidateAndAddSubscription(JSONNODE* query, int cmpID, bool notifyOnChangeOnly);
    bool CheckIfSubscriberExists(JSONNODE* subscription_node, int cmpID);
    // Removes the component's entries at the path and everywhere below it ("/": all).
    int RemoveSubscriber(int cmpID, const std::string& json_ptr);
    int RemoveSubscriberInternal(int cmpID, JSONNODE* subscription_node);
    // Appends to `subscriber_list` (an object) one "cmpID" or "notifyOnChangeOnly" number
    // member per subscriber concerned by the fragment, each once.
    // The broker finds its subscribers as entries (CollectSubscribers, SubscribersOfPath); the
    // list forms are for a caller that wants the list document.
    int GetSubscribers(JSONNODE* node, JSONNODE* subscriber_list);
    int TrimDuplicates(JSONNODE* subscriber_list);
    int GetSubscribersByJsonPtr(const std::string& json_ptr, JSONNODE* subscriber_list);
    // The walk behind GetSubscribers: the entries of the root and of every place the fragment
    // covers, each name and id once, into `entries` (emptied first).
    int CollectSubscribers(JSONNODE* node, std::vector<SubscriberEntry>& entries);
    // The same walk for a path (a get to the subscribers, a delete): the entries that
    // GetSubscribersByJsonPtr lists, in its order.
    int SubscribersOfPath(const std::string& json_ptr, std::vector<SubscriberEntry>& entries);

    // ---- Persistence ----
    // Starts the save timer (5 s), or extends a pending one by 5 s, at most six times. Until
    // this object's first save is done the timer is not extended and its delay is divided by
    // QO_TIME_SCALE: a broker that ends again and again still keeps its changes.
    int CreateTimerToSaveTree();
    // The save timer's work: SaveDataTree(true) on `value` (a DataMgr).
    static void TimerCallBack(void* value);
    // Writes the saved file: true from the timer, false for a "save" request (at once).
    // Returns once the file is on the disk; saves run one at a time, in the order of their
    // snapshots.
    int SaveDataTree(bool timed_backup);
    // A "save" request: the saving thread writes the file as SaveDataTree(false) does, while
    // the caller goes on. A request made while a save is running joins the next save, which
    // holds its state; requests made meanwhile share one save. `done` (may be empty) gets that
    // save's result on the saving thread. 0, or -1 when no saving thread could be started.
    int RequestSave(std::function<void(int)> done);
    // When a save is pending (timed or requested), saves now (the process is ending); 0 when
    // none is. A save in progress is finished first. The saving thread starts no save after
    // this call.
    int SavePendingTree();
    // Moves the file to the same name plus ".bak".
    int RenameAsBackUpFile(const std::string& file_name);
    // Reads the saved tree, or its backup, into data_tree_.
    int CreateDataTree();
    // Checks and removes the "crc" of data_tree_; false with data_tree_ released.
    bool DoesDataTreeCRCMatch();
    // Writes the whole data tree to /vum/data/active_tree.json.
    int SaveActiveTreeForDebug();

    // ---- For the request thread's own reading, and for tests ----
    const JSONNODE* data_tree() const { return data_tree_; }
    const JSONNODE* subscription_tree() const { return subscription_tree_; }
    // The save delay (5 s) and the time left on a pending save timer (negative: none).
    void SetSaveDelay(std::chrono::milliseconds delay);
    std::chrono::milliseconds SaveTimerTimeLeft();
    // Runs on the saving thread each time a save has taken its snapshot and released the
    // tree lock, before the file is written (empty: nothing).
    void SetAfterSnapshotHook(std::function<void()> hook);

private:
    int MergeStep(JSONNODE* dest, JSONNODE* src, bool do_leaf_update, eQO_COMPONENT_CLASS_ comp_class,
                  eQO_PUBLISH_AUTHORITY_ authority);
    int MergeArray(JSONNODE* dest, JSONNODE* src, bool do_leaf_update, eQO_COMPONENT_CLASS_ comp_class,
                   eQO_PUBLISH_AUTHORITY_ authority);
    int CheckMergeStructure(JSONNODE* dest, JSONNODE* src);
    // Notes a node of the published fragment that the merge refused (during UpdateNode only).
    void NotTaken(JSONNODE* fragment_node);
    bool TrimToTaken(JSONNODE* node, JSONNODE* sent, bool with_sent);
    int CheckArrayStructure(JSONNODE* dest, JSONNODE* src);
    int WalkSubscriptionPath(JSONNODE* query, JSONNODE*& found);
    void CollectNodeEntries(JSONNODE* subscription_node, std::vector<SubscriberEntry>& entries);
    int CollectSubscribersBelow(JSONNODE* node, JSONNODE* subscription_node, std::vector<SubscriberEntry>& entries);
    bool SavedFilePassesCheck(const std::string& path);
    // SaveDataTree with save_mutex_ held.
    int SaveInOrder(bool timed_backup);
    void SaveTimerThread();
    // Starts the saving thread unless it runs; false when it cannot. mutex_ held.
    bool StartSaverLocked();
    // Runs the requested save and tells its waiters; save_mutex_ held.
    int RunRequestedSave(std::vector<std::function<void(int)>> waiters);
    void StopSaveTimer();
    void ReleaseTrees();

    JSONNODE* data_tree_;          // changed under mutex_, by the request thread only
    // The saved text of the tree in chunks: told of changes under mutex_, written by one
    // save at a time (save_mutex_).
    SavedTreeText saved_text_;
    JSONNODE* subscription_tree_;  // request thread only
    std::shared_ptr<Initializer> initializer_;
    std::shared_ptr<QoPushPullSaveCounter> _pushpull_stats;
    std::mutex mutex_;
    // The save timer (all under mutex_): pending with its deadline, how often extended,
    // and the stop request for its thread.
    bool timer_pending_;
    std::chrono::steady_clock::time_point timer_deadline_;
    int32_t timer_extend_cnt;
    bool timer_stop_;
    std::chrono::milliseconds save_delay_;
    // A "save" request waits for the saving thread, with the callbacks of the requests it
    // answers; and whether a save has been done since this object was made.
    bool save_requested_;
    std::vector<std::function<void(int)>> save_waiters_;
    bool saved_once_;
    // SavePendingTree was called: the saving thread starts no more saves (under mutex_).
    bool stopping_;
    std::condition_variable timer_cv_;
    // One save at a time, from its snapshot to its rename; taken before mutex_.
    std::mutex save_mutex_;
    // Under save_mutex_: the saved file this object wrote last, as the file system knows
    // it, and the tests' hook after a snapshot.
    bool saved_file_known_;
    struct stat saved_file_;
    std::function<void()> after_snapshot_hook_;
    std::thread timer_thread_;
    // Flags of the merge (request thread only).
    bool merging_default_tree;
    bool check_for_modified_node;
    bool node_was_modified;
    // The subscribers of the latest publish, from the one walk before its merge (request
    // thread only).
    std::vector<SubscriberEntry> publish_subscribers_;
    int publish_walk_result_;
    // The nodes of the latest published fragment that its merge did not take, and whether the
    // merge running now is a publish's, which notes them (request thread only).
    std::vector<JSONNODE*> not_taken_;
    std::vector<JSONNODE*> created_;  // the nodes of that fragment new to the tree
    bool recording_;
    // Why the last merge refused its fragment (request thread only).
    std::string refusal_;
};
