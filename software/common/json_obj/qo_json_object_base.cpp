/*
 * Moves values between a JSON tree and the QoJB fields of the data objects, and turns a finished
 * tree into text. Reading finds a member by key, converts it and hands it to the field's set, so
 * an absent key leaves the field as it was. Writing appends members for valid fields to the
 * object's node, which is then wrapped in its ancestor levels and printed. Printing also deletes
 * the tree, so the caller must not use the node again.
 */
#include "qo_json_object_base.h"

#include <syslog.h>

#include <cstdint>
#include <cstring>
#include <limits>

// These values fill m_data at construction. Through operator T a field set to -1 looks the same as
// one never set; is_valid or get tells them apart.
template <> int QoJB<int>::get_default_data() { return -1; }
template <> double QoJB<double>::get_default_data() { return -1.0; }
template <> bool QoJB<bool>::get_default_data() { return false; }
template <> std::string QoJB<std::string>::get_default_data() { return std::string(); }

qoJsonObj::~qoJsonObj() = default;

// ---- Reading ----

JSONNODE* qo_obj_own_node(void* node, const std::string& word) {
    auto* parent = static_cast<JSONNODE*>(node);
    JSONNODE_ITERATOR it = json_find(parent, word.c_str());
    if (it == json_end(parent)) return nullptr;
    return *it;
}

JSONNODE* qo_obj_member(JSONNODE* node, const char* key) {
    JSONNODE_ITERATOR it = json_find(node, key);
    if (it == json_end(node)) return nullptr;
    return *it;
}

int qo_obj_as_int(const JSONNODE* node) {
    // Fields are 32 bits; a larger number keeps its sign at the limit instead of wrapping.
    json_int_t value = json_as_int(node);
    // The comparison comes before the cast: 3000000000 is returned as 2147483647 and -3000000000
    // as -2147483648.
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

double qo_obj_as_double(const JSONNODE* node) { return json_as_float(node); }

bool qo_obj_as_bool(const JSONNODE* node) { return json_as_bool(node); }

std::string qo_obj_as_text(const JSONNODE* node) {
    json_char* text = json_as_string(node);
    std::string value = text != nullptr ? std::string(text) : std::string();
    json_free(text);
    return value;
}

void qo_obj_read(JSONNODE* node, const char* key, QoJB<int>& field) {
    // set leaves a valid field with an equal value alone, so reading the same document twice does
    // not raise m_changed again.
    if (JSONNODE* member = qo_obj_member(node, key)) field.set(qo_obj_as_int(member));
}

void qo_obj_read(JSONNODE* node, const char* key, QoJB<double>& field) {
    if (JSONNODE* member = qo_obj_member(node, key)) field.set(qo_obj_as_double(member));
}

void qo_obj_read(JSONNODE* node, const char* key, QoJB<bool>& field) {
    if (JSONNODE* member = qo_obj_member(node, key)) field.set(qo_obj_as_bool(member));
}

void qo_obj_read(JSONNODE* node, const char* key, QoJB<std::string>& field) {
    if (JSONNODE* member = qo_obj_member(node, key)) field.set(qo_obj_as_text(member));
}

int qo_obj_hash(const char* const* texts, int count, const std::string& text) {
    for (int i = 0; i < count; ++i) {
        if (text == texts[i]) return i;
    }
    // Unmatched text falls to the last entry, so a table needs its catch-all there: with 3 texts
    // an unknown one gives 2.
    return count - 1;
}

const char* qo_obj_text(const char* const* texts, int count, int value) {
    // The range test also catches the -1 that qo_obj_read_enum returns for an absent key, which
    // would otherwise index before the table.
    if (value < 0 || value >= count) return "error";
    return texts[value];
}

int qo_obj_read_enum(JSONNODE* node, const char* key, const char* const* texts, int count) {
    JSONNODE* member = qo_obj_member(node, key);
    if (member == nullptr) return -1;
    json_char* text = json_as_string(member);
    // Preset to the last enumerator, so null and unknown texts end alike, while -1 stays reserved
    // for an absent key. The loop breaks instead of returning so that text is still freed.
    int value = count - 1;
    for (int i = 0; text != nullptr && i < count; ++i) {
        if (std::strcmp(text, texts[i]) == 0) {
            value = i;
            break;
        }
    }
    json_free(text);
    return value;
}

// ---- Writing ----

void qo_obj_put(JSONNODE* node, const char* key, const QoJB<int>& field) {
    // m_changed plays no part: an unchanged field is written too as long as it is valid.
    if (field.m_valid) json_push_back(node, json_new_i(key, field.m_data));
}

void qo_obj_put(JSONNODE* node, const char* key, const QoJB<double>& field) {
    if (field.m_valid) json_push_back(node, json_new_f(key, field.m_data));
}

void qo_obj_put(JSONNODE* node, const char* key, const QoJB<bool>& field) {
    if (field.m_valid) json_push_back(node, json_new_b(key, field.m_data));
}

void qo_obj_put(JSONNODE* node, const char* key, const QoJB<std::string>& field) {
    if (field.m_valid) json_push_back(node, json_new_a(key, field.m_data.c_str()));
}

void qo_obj_put_text(JSONNODE* node, const char* key, const char* text) {
    json_push_back(node, json_new_a(key, text));
}

JSONNODE* qo_obj_new_node(const std::string& name) {
    JSONNODE* node = json_new(JSON_NODE);
    json_set_name(node, name.c_str());
    return node;
}

JSONNODE* qo_obj_new_array(const std::string& name) {
    JSONNODE* node = json_new(JSON_ARRAY);
    json_set_name(node, name.c_str());
    return node;
}

static void qo_obj_write(JSONNODE* top, std::string& out) {
    json_char* text = json_write_formatted(top);
    out.assign(text != nullptr ? text : "");
    json_free(text);
    // Deleting top releases the nodes pushed into it as well, the object's own node included.
    json_delete(top);
}

void qo_obj_write_document(JSONNODE* own, const QoJsonPathLevel* path, size_t levels,
                           std::string& out) {
    JSONNODE* inner = own;
    // Wraps from the innermost level outwards. With path {a, object}, {b, array} and own named c,
    // i = 1 gives b:[{c}] and i = 0 puts that into a: {"a":{"b":[{"c":...}]}}. The test precedes
    // the decrement, so the unsigned i stays in range and zero levels skip the loop.
    for (size_t i = levels; i-- > 0;) {
        if (path[i].array) {
            JSONNODE* entry = json_new(JSON_NODE);
            json_push_back(entry, inner);
            inner = json_new(JSON_ARRAY);
            json_set_name(inner, path[i].key);
            json_push_back(inner, entry);
        } else {
            JSONNODE* level = json_new(JSON_NODE);
            json_set_name(level, path[i].key);
            json_push_back(level, inner);
            inner = level;
        }
    }
    JSONNODE* top = json_new(JSON_NODE);
    json_push_back(top, inner);
    qo_obj_write(top, out);
}

void qo_obj_write_bare(JSONNODE* own, std::string& out) { qo_obj_write(own, out); }

// ---- Limits ----

void qo_obj_warn_min(const char* field, int minimum, int value) {
    syslog(LOG_WARNING,
           "JSON_OBJ: Warning: minimum value for %s violated, minimum (%d), set value (%d)", field,
           minimum, value);
}

void qo_obj_warn_max(const char* field, int maximum, int value) {
    syslog(LOG_WARNING,
           "JSON_OBJ: Warning: maximum value for %s violated, maximum (%d), set value (%d)", field,
           maximum, value);
}

void qo_obj_warn_min(const char* field, double minimum, double value) {
    syslog(LOG_WARNING,
           "JSON_OBJ: Warning: minimum value for %s violated, minimum (%f), set value (%f)", field,
           minimum, value);
}

void qo_obj_warn_max(const char* field, double maximum, double value) {
    syslog(LOG_WARNING,
           "JSON_OBJ: Warning: maximum value for %s violated, maximum (%f), set value (%f)", field,
           maximum, value);
}
