// The saved file's text of the data tree, kept in chunks so that a save writes under the
// tree lock only what changed since the save before.
//
// The text is that of Initializer::WritePersistent: containers marked "doNotPersist" (and
// arrays holding such an element) left out. Each container at the cut depth (4: the root's
// members are at depth 1, so /devices/3/device/parameters or /system/errors/history/7)
// keeps its written text until a change reaches it; the levels above it, their names and
// their leaves are laid out again at each save, which costs little.
//
// Whoever changes the tree tells this object under the tree lock (Merged, Deleting, Reset).
// One save at a time calls Snapshot under the tree lock, then Join without it: Join reads
// only texts that no one but the next Snapshot changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qo_json.h"

class SavedTreeText {
public:
    // Depth of the containers whose text is kept.
    static constexpr int kCutDepth = 4;

    // ---- Under the tree lock, by whoever changes the tree ----
    // After `fragment` (an object from the root) was merged into `tree`: every kept text the
    // merge may have reached is written again at the next snapshot.
    void Merged(const JSONNODE* tree, const JSONNODE* fragment);
    // Before a node is deleted or cleared under the top-level member `top`: nothing kept
    // under it is used again.
    void Deleting(const JSONNODE* top);
    // The tree was built or replaced: the next snapshot writes it whole.
    void Reset();

    // ---- One save at a time ----
    // Under the tree lock: writes the texts of what changed and lays out the whole text;
    // false when memory ran out (nothing laid out then).
    bool Snapshot(const JSONNODE* tree);
    // Without the lock: the text that the last Snapshot laid out, in a buffer of this object
    // with `room` bytes to spare, valid until the next Snapshot.
    std::string& Join(size_t room);

private:
    struct Kept {
        const JSONNODE* top = nullptr;  // the top-level member it lies under
        std::string name;               // its name as it was written
        std::string head;               // "name": as written (members of objects)
        std::string value;              // the text of a container at the cut depth
        bool has_head = false;
        bool has_value = false;
        bool left_out = false;  // with value: left out of the save
        uint64_t seen = 0;      // the last snapshot that met it
    };
    // A stretch of the laid-out text: of a kept value, or of scratch_ when `kept` is null.
    struct Stretch {
        const std::string* kept;
        size_t offset;
        size_t length;
    };

    void MarkBelow(const JSONNODE* node, const JSONNODE* fragment, int depth);
    bool LayContainer(const JSONNODE* node, int depth, const JSONNODE* top);
    Kept& KeptFor(const JSONNODE* node, const JSONNODE* top);
    bool Head(Kept& kept, const JSONNODE* member);
    void Put(const char* text, size_t length);
    void Put(char c) { Put(&c, 1); }
    void PutKept(const std::string& text);

    // Changes since the last snapshot (under the tree lock).
    std::unordered_set<const JSONNODE*> changed_;  // containers at the cut depth
    std::unordered_set<const JSONNODE*> purged_;   // top-level members
    bool all_ = true;
    // The kept texts and the layout (one save at a time).
    std::unordered_map<const JSONNODE*, Kept> kept_;
    uint64_t generation_ = 0;
    std::string scratch_;
    std::vector<Stretch> layout_;
    size_t length_ = 0;
    std::string joined_;
};
