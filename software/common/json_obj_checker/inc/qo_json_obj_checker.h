// The check that a document from a web client or the remote relay passes before the broker
// merges it. Only the top-level kinds of the registry may be published by such components;
// each kind has a checker that may refuse the document for its values or strip fields, and
// the accepted document is rewritten as its data object's own document, so members the
// object does not know never reach the tree.
#pragma once

#include <memory>
#include <string>

#include "qo_json.h"
#include "qo_json_obj.h"

enum QoJsonCheckMode {
    jsonCheckNormal = 0,
    jsonCheckStrict = 1,  // the remote relay: no system time, no request to set the clock
};

// Results of a check and of the presence, rules and limits steps.
enum : int {
    QO_JSON_CHECK_ACCEPTED = 0,
    QO_JSON_CHECK_MODIFIED = 1,  // accepted with fields removed
    QO_JSON_CHECK_REFUSED = 2,
};

class QoJsonObjectChecker {
public:
    virtual int checkPresence(std::shared_ptr<qoJsonObj> obj, QoJsonCheckMode mode);
    virtual int checkRules(std::shared_ptr<qoJsonObj> obj, QoJsonCheckMode mode);
    virtual int checkLimits(std::shared_ptr<qoJsonObj> obj, QoJsonCheckMode mode);
    // The object's own node, named by its key: a new tree the caller releases.
    virtual JSONNODE* ownNode(std::shared_ptr<qoJsonObj> obj) = 0;

protected:
    // Checkers are made once, at start, and never destroyed.
    ~QoJsonObjectChecker() = default;
};

// Gives the node of an object of class T. Every registered kind is a top-level key, so its
// document is that node alone in an object, as T::toJson writes it.
template <class T>
class QoJsonObjectCheckerDefault : public QoJsonObjectChecker {
public:
    JSONNODE* ownNode(std::shared_ptr<qoJsonObj> obj) override {
        return static_cast<JSONNODE*>(std::static_pointer_cast<T>(obj)->toJsonNode());
    }

protected:
    ~QoJsonObjectCheckerDefault() = default;
};

struct QoJsonObjectCheck {
    QoJsonObjType objType;
    QoJsonObjectChecker* objChecker;
};

// The check of a document already parsed, the whole published tree: 0 accepted, 1 accepted
// with fields removed: `document` then holds the checked object's own document instead of
// what it held. 2 refused: `document` is unchanged. `document` stays the caller's, and
// nothing refers to it after the call. When `sent` is given (an empty object) and the
// document is accepted, it receives the members `document` held before the rewrite: what the
// publisher sent, beside the object's document, which also holds the object's defaults.
int qoCheckJson(JSONNODE* document, QoJsonCheckMode mode, JSONNODE* sent = nullptr);
// The same for a text: accepted, `text` is the checked document written out; refused, it
// is unchanged.
int qoCheckJson(std::string& text, QoJsonCheckMode mode);
