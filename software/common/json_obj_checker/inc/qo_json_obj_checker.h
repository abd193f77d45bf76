// The check that a document from a web client or the remote relay passes before the broker
// merges it. Only the top-level kinds of the registry may be published by such components;
// each kind has a checker that may refuse the document for its values or strip fields, and
// the accepted document is rewritten as its data object's own text, so members the object
// does not know never reach the tree.
#pragma once

#include <memory>
#include <string>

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
    virtual void toString(std::shared_ptr<qoJsonObj> obj, std::string& out) = 0;

protected:
    // Checkers are made once, at start, and never destroyed.
    ~QoJsonObjectChecker() = default;
};

// Writes the document of an object of class T.
template <class T>
class QoJsonObjectCheckerDefault : public QoJsonObjectChecker {
public:
    void toString(std::shared_ptr<qoJsonObj> obj, std::string& out) override {
        std::static_pointer_cast<T>(obj)->toJson(out);
    }

protected:
    ~QoJsonObjectCheckerDefault() = default;
};

struct QoJsonObjectCheck {
    QoJsonObjType objType;
    QoJsonObjectChecker* objChecker;
};

// 0 accepted, 1 accepted with fields removed: `text` is then the checked object's own
// document. 2 refused: `text` is unchanged.
int qoCheckJson(std::string& text, QoJsonCheckMode mode);
