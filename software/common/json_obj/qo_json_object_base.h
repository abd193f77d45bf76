// The field holder of the data objects and the small helpers that every generated class
// calls to read, write and check its members.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qo_json.h"
#include "qo_json_obj.h"

class QoJB_base {
protected:
    QoJB_base() = default;
};

// One field of a data object: its value, whether it is to be read and written (valid),
// and whether it was set or changed since it became valid.
template <typename T>
class QoJB : public QoJB_base {
public:
    T m_data;
    bool m_valid;
    bool m_changed;

    QoJB() : m_data(get_default_data()), m_valid(false), m_changed(false) {}
    QoJB(const QoJB&) = default;
    QoJB& operator=(const QoJB&) = default;
    // Assigning a value means what the field's setter means.
    QoJB& operator=(const T& value) {
        set(value);
        return *this;
    }

    // -1 for int, -1.0 for double, false for bool, empty text; an enumeration's default is
    // given by its class.
    static T get_default_data();

    operator T() const { return m_data; }
    bool is_valid() const { return m_valid; }
    bool is_changed() const { return m_changed; }

    // The valid flag; the value is copied out only when the field is valid.
    bool get(T* out) const {
        if (m_valid && out != nullptr) *out = m_data;
        return m_valid;
    }
    // The same value again only (re)sets the valid flag; anything else is stored, valid and changed.
    void set(const T& value) {
        if (m_valid && m_data == value) return;
        m_data = value;
        m_valid = true;
        m_changed = true;
    }
    void set(T&& value) {
        if (m_valid && m_data == value) return;
        m_data = std::move(value);
        m_valid = true;
        m_changed = true;
    }
    // false clears both flags of a valid field; true sets the field to its own value.
    void setValid(bool in) {
        if (in) {
            set(m_data);
        } else if (m_valid) {
            m_valid = false;
            m_changed = false;
        }
    }
    void copyValidTo(QoJB& dest) const {
        if (!m_valid) return;
        dest.m_data = m_data;
        dest.m_valid = true;
        dest.m_changed = m_changed;
    }
    // dest ends with this value, valid exactly when this field is.
    void copyAllTo(QoJB& dest) const {
        dest.set(m_data);
        if (!m_valid) dest.setValid(false);
    }
};

template <> int QoJB<int>::get_default_data();
template <> double QoJB<double>::get_default_data();
template <> bool QoJB<bool>::get_default_data();
template <> std::string QoJB<std::string>::get_default_data();

// The own node of an object, already found in its parent under the object's name: the
// constructors that take it skip the lookup that C(void* jsonNode, name) makes.
struct QoOwnNode {
    JSONNODE* node;
};

// One ancestor level of the fixed path that toJson writes: an object, or an array whose one
// unnamed entry holds the next level.
struct QoJsonPathLevel {
    const char* key;
    bool array;
};

// ---- Reading ----
// The own node of an object named `word` inside `node`, or null when the key is absent.
JSONNODE* qo_obj_own_node(void* node, const std::string& word);
// The first member named `key`, or null.
JSONNODE* qo_obj_member(JSONNODE* node, const char* key);
int qo_obj_as_int(const JSONNODE* node);
double qo_obj_as_double(const JSONNODE* node);
bool qo_obj_as_bool(const JSONNODE* node);
std::string qo_obj_as_text(const JSONNODE* node);
// Stores a present member into the field as the plain setter does.
void qo_obj_read(JSONNODE* node, const char* key, QoJB<int>& field);
void qo_obj_read(JSONNODE* node, const char* key, QoJB<double>& field);
void qo_obj_read(JSONNODE* node, const char* key, QoJB<bool>& field);
void qo_obj_read(JSONNODE* node, const char* key, QoJB<std::string>& field);
// The enumerator of a text: the first equal text, else the last enumerator.
int qo_obj_hash(const char* const* texts, int count, const std::string& text);
// The text of an enumerator; "error" for a value outside the enumeration.
const char* qo_obj_text(const char* const* texts, int count, int value);
// The enumerator of a present member, or -1 when the key is absent.
int qo_obj_read_enum(JSONNODE* node, const char* key, const char* const* texts, int count);

// ---- Writing ----
// Appends the member when the field is valid.
void qo_obj_put(JSONNODE* node, const char* key, const QoJB<int>& field);
void qo_obj_put(JSONNODE* node, const char* key, const QoJB<double>& field);
void qo_obj_put(JSONNODE* node, const char* key, const QoJB<bool>& field);
void qo_obj_put(JSONNODE* node, const char* key, const QoJB<std::string>& field);
void qo_obj_put_text(JSONNODE* node, const char* key, const char* text);
JSONNODE* qo_obj_new_node(const std::string& name);
JSONNODE* qo_obj_new_array(const std::string& name);
// Puts the object's own node (taken over) into its fixed path and writes the document.
void qo_obj_write_document(JSONNODE* own, const QoJsonPathLevel* path, size_t levels,
                           std::string& out);
// Writes the object's own node (taken over) as the whole document.
void qo_obj_write_bare(JSONNODE* own, std::string& out);

// ---- Limits ----
// The warnings of a setter with limits, logged at LOG_WARNING; `field` reads "QoClass::Field".
void qo_obj_warn_min(const char* field, int minimum, int value);
void qo_obj_warn_max(const char* field, int maximum, int value);
void qo_obj_warn_min(const char* field, double minimum, double value);
void qo_obj_warn_max(const char* field, double maximum, double value);
