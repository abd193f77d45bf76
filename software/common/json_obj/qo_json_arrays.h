// The shared operations of the two kinds of array in the data objects: wrappers (a vector
// of shared pointers to element objects, matched by their "id") and struct arrays (a vector
// of records held by value, matched by the value of their member "id").
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qo_json_object_base.h"

// ---- Wrappers ----

// An element's id, -1 when it is not valid.
template <class E>
int qo_wrapper_id(const E& element) {
    int id = -1;
    if (!element.getId(&id)) id = -1;
    return id;
}

template <class E>
int qo_wrapper_find(const std::vector<std::shared_ptr<E>>& list, int id) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (qo_wrapper_id(*list[i]) == id) return static_cast<int>(i);
    }
    return -1;
}

// The first element with the id is assigned to `out` (sharing its children); -1 when none.
template <class E>
int qo_wrapper_search(const std::vector<std::shared_ptr<E>>& list, int id, E& out) {
    int pos = qo_wrapper_find(list, id);
    if (pos >= 0) out = *list[static_cast<size_t>(pos)];
    return pos;
}

template <class E>
int qo_wrapper_add_id(std::vector<std::shared_ptr<E>>& list, int id, const char* literal) {
    int pos = qo_wrapper_find(list, id);
    if (pos >= 0) return pos;
    auto element = std::make_shared<E>(literal);
    element->setId(id);
    list.push_back(std::move(element));
    return static_cast<int>(list.size() - 1);
}

template <class E>
int qo_wrapper_add(std::vector<std::shared_ptr<E>>& list, E& in, const char* literal) {
    int pos = qo_wrapper_find(list, qo_wrapper_id(in));
    if (pos >= 0) {
        // Member-wise, so the element shares in's children from now on.
        *list[static_cast<size_t>(pos)] = in;
        return pos;
    }
    auto element = std::make_shared<E>(literal);
    in.copyAll(*element);
    list.push_back(std::move(element));
    return static_cast<int>(list.size() - 1);
}

// Builds the elements from the wrapper's own node (whatever its kind), each element from its
// own entry.
template <class E>
void qo_wrapper_parse(std::vector<std::shared_ptr<E>>& list, JSONNODE* own, const char* literal) {
    size_t size = json_size(own);
    list.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        list.push_back(std::make_shared<E>(static_cast<void*>(json_at(own, i)), literal));
    }
}

// `count` places, each holding a fresh element (default members, no valid "id"), so that
// every operation on the list finds an element wherever it looks.
template <class E>
void qo_wrapper_fill(std::vector<std::shared_ptr<E>>& list, int count, const char* literal) {
    if (count <= 0) return;
    list.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) list.push_back(std::make_shared<E>(literal));
}

template <class E>
void qo_wrapper_set_invalid_all(std::vector<std::shared_ptr<E>>& list) {
    for (auto& element : list) element->setInvalidAll();
}

template <class E>
void qo_wrapper_copy_valid(const std::vector<std::shared_ptr<E>>& from,
                           std::vector<std::shared_ptr<E>>& dest, const char* literal) {
    if (&from == &dest) return;
    for (const auto& element : from) {
        int id = qo_wrapper_id(*element);
        bool matched = false;
        for (auto& target : dest) {
            if (qo_wrapper_id(*target) == id) {
                element->copyValid(*target);
                matched = true;
            }
        }
        if (!matched) {
            int pos = qo_wrapper_add_id(dest, id, literal);
            element->copyValid(*dest[static_cast<size_t>(pos)]);
        }
    }
}

template <class E>
void qo_wrapper_copy_all(const std::vector<std::shared_ptr<E>>& from,
                         std::vector<std::shared_ptr<E>>& dest, const char* literal) {
    // Emptying the destination first would lose every entry of a list copied into itself.
    if (&from == &dest) return;
    dest.clear();
    for (const auto& element : from) {
        int pos = qo_wrapper_add_id(dest, qo_wrapper_id(*element), literal);
        element->copyAll(*dest[static_cast<size_t>(pos)]);
    }
}

template <class E>
JSONNODE* qo_wrapper_node(const std::vector<std::shared_ptr<E>>& list, const std::string& word) {
    JSONNODE* array = qo_obj_new_array(word);
    for (const auto& element : list) {
        json_push_back(array, static_cast<JSONNODE*>(element->toJsonNode()));
    }
    return array;
}

// ---- Struct arrays ----

template <class R>
R* qo_records_find(std::vector<R>& records, int id) {
    for (auto& record : records) {
        if (record.id.m_data == id) return &record;
    }
    return nullptr;
}

template <class R>
const R* qo_records_find(const std::vector<R>& records, int id) {
    for (const auto& record : records) {
        if (record.id.m_data == id) return &record;
    }
    return nullptr;
}

template <class R>
int qo_records_search(const std::vector<R>& records, int id, R& out) {
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].id.m_data == id) {
            out = records[i];
            return static_cast<int>(i);
        }
    }
    return -1;
}

template <class R>
void qo_records_add_id(std::vector<R>& records, int id) {
    if (qo_records_find(records, id) != nullptr) return;
    R record;
    record.id.set(id);
    records.push_back(std::move(record));
}

template <class R>
void qo_records_add(std::vector<R>& records, const R& in) {
    if (R* record = qo_records_find(records, in.id.m_data)) {
        *record = in;
    } else {
        records.push_back(in);
    }
}

// "id" is addressed by position.
template <class R>
bool qo_records_get_id(const std::vector<R>& records, int* out, int index) {
    if (index < 0 || static_cast<size_t>(index) >= records.size()) return false;
    const auto& field = records[static_cast<size_t>(index)].id;
    if (out != nullptr) *out = field.m_data;
    return field.m_valid;
}

template <class R>
void qo_records_set_id(std::vector<R>& records, int in, int index) {
    if (index < 0 || static_cast<size_t>(index) >= records.size()) return;
    records[static_cast<size_t>(index)].id.set(in);
}

// Every other member is addressed by the record's id; its getter copies the value out
// whenever the record exists, valid or not.
template <class R, class T>
bool qo_records_get(const std::vector<R>& records, QoJB<T> R::*member, T* out, int id) {
    const R* record = qo_records_find(records, id);
    if (record == nullptr) return false;
    const QoJB<T>& field = record->*member;
    if (out != nullptr) *out = field.m_data;
    return field.m_valid;
}

template <class R, class T>
void qo_records_set(std::vector<R>& records, QoJB<T> R::*member, const T& in, int id) {
    if (R* record = qo_records_find(records, id)) (record->*member).set(in);
}

template <class R, class T>
void qo_records_set_valid(std::vector<R>& records, QoJB<T> R::*member, bool in, int id) {
    if (R* record = qo_records_find(records, id)) (record->*member).setValid(in);
}

// A record member that is a data object held by value, with its own flag.
template <class R, class O>
bool qo_records_get_object(std::vector<R>& records, O R::*member, bool R::*flag, O** out, int id) {
    R* record = qo_records_find(records, id);
    if (record == nullptr) return false;
    if (out != nullptr) *out = &(record->*member);
    return record->*flag;
}

template <class R, class O>
void qo_records_set_object(std::vector<R>& records, O R::*member, bool R::*flag, const O& in,
                           int id) {
    if (R* record = qo_records_find(records, id)) {
        in.copyAll(record->*member);
        record->*flag = true;
    }
}

template <class R>
void qo_records_set_flag(std::vector<R>& records, bool R::*flag, bool in, int id) {
    if (R* record = qo_records_find(records, id)) record->*flag = in;
}

template <class R, class T>
void qo_records_copy_valid_member(const R& from, std::vector<R>& dest, QoJB<T> R::*member) {
    const QoJB<T>& field = from.*member;
    if (field.m_valid) qo_records_set(dest, member, field.m_data, from.id.m_data);
}

template <class R, class T>
void qo_records_copy_all_member(const R& from, std::vector<R>& dest, QoJB<T> R::*member) {
    const QoJB<T>& field = from.*member;
    qo_records_set(dest, member, field.m_data, from.id.m_data);
    if (!field.m_valid) qo_records_set_valid(dest, member, false, from.id.m_data);
}

// The "id" step of copyValid: the destination's record with this id is found or appended;
// its "id" takes this one's value only when this one is valid.
template <class R>
void qo_records_copy_valid_id(const R& from, std::vector<R>& dest) {
    R* target = qo_records_find(dest, from.id.m_data);
    if (target == nullptr) {
        qo_records_add_id(dest, from.id.m_data);
    } else if (from.id.m_valid) {
        target->id.set(from.id.m_data);
    }
}
