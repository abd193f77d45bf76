// The default tree: every node the system knows, with its initial values and the meta keys
// that govern writing and saving. Built once at the broker's start from
// /vum/others/defaults.json when that file holds a tree, otherwise from the built-in text.
#pragma once

#include <string>

#include "qo_json.h"

class Initializer {
public:
    Initializer();
    ~Initializer();
    Initializer(const Initializer&) = delete;
    Initializer& operator=(const Initializer&) = delete;

    // Builds the default tree; 0, or -1 when no tree could be built.
    int Init();
    int CreateDefaultTree();
    // The default tree, owned by this object (null before Init and after Terminate).
    JSONNODE* default_tree();
    // Releases the default tree; 0.
    int Terminate();

    // Removes from `node` (a copy of the data tree) every container marked "doNotPersist",
    // and every array one of whose elements is so marked; 0, or -1 for a null node.
    int TrimNonPersistentData(JSONNODE* node);
    // True when the container has a direct member "doNotPersist" whose value is true.
    bool IsNodeNonPersistent(JSONNODE* node);
    // Whether TrimNonPersistentData takes this member of an object out: a container marked
    // "doNotPersist", or an array one of whose elements is so marked.
    static bool IsLeftOutOfSave(const JSONNODE* member);
    // The text of the tree as TrimNonPersistentData would leave it, written from the tree
    // itself without a copy (every array of the data tree holds objects); false when
    // memory ran out.
    static bool WritePersistent(const JSONNODE* tree, std::string& text);
    // The same text as a new text of the JSON layer (released with json_free), or null.
    static json_char* WritePersistentText(const JSONNODE* tree);

private:
    JSONNODE* default_tree_;
};

// The built-in default tree as one JSON text (generated at build time from its table).
void getDefaultTree(std::string& returnStr);
