// The table harness of the data-object test folders: a folder keeps only its own rows.
// - Class tables: one row per class with its kind, default name, the document a fresh object
//   writes and its key order; QO_CLASS_TABLE_TESTS makes the two tests of every row.
// - Document tables: a text read through the factory and the text written back;
//   QO_DOCUMENTS_TESTS makes the test, each folder instantiates it with its own cases.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "qo_json_obj_all.h"
#include "qo_json_obj_visit.h"
#include "test_util.h"

namespace qotest {

struct ClassRow {
    const char* cls;
    std::function<std::shared_ptr<qoJsonObj>()> byName;         // C()
    std::function<std::shared_ptr<qoJsonObj>(void*)> fromNode;  // C(node, default name)
    int kind;
    const char* defaultName;
    const char* freshDocument;
    bool readsOwnNode;  // an array entry: reads the node it is given, not its own key in it
    // Keys in key order; "{}" after a key marks a child or embedded object, "[]" an array.
    std::vector<std::string> keys;
};

inline void PrintTo(const ClassRow& row, std::ostream* out) { *out << row.cls; }

inline std::string classRowName(const testing::TestParamInfo<ClassRow>& info) { return info.param.cls; }

// QO_CLASS_ROW(C, kind, default name, fresh document, reads its own node, {keys})
#define QO_CLASS_ROW(C, ...)                                                                     \
    ::qotest::ClassRow {                                                                         \
        #C, [] { return std::shared_ptr<qoJsonObj>(std::make_shared<C>()); },                    \
            [](void* node) {                                                                     \
                return std::shared_ptr<qoJsonObj>(std::make_shared<C>(node, C().getJsonWord())); \
            },                                                                                   \
            __VA_ARGS__                                                                          \
    }

// A key of a row without its "{}" or "[]".
inline std::string keyOf(const std::string& entry) {
    size_t n = entry.size();
    if (n > 2 && (entry.compare(n - 2, 2, "{}") == 0 || entry.compare(n - 2, 2, "[]") == 0)) {
        return entry.substr(0, n - 2);
    }
    return entry;
}

// JSON_NODE for "key{}", JSON_ARRAY for "key[]", -1 for a plain member.
inline int kindOf(const std::string& entry) {
    size_t n = entry.size();
    if (n > 2 && entry.compare(n - 2, 2, "{}") == 0) return JSON_NODE;
    if (n > 2 && entry.compare(n - 2, 2, "[]") == 0) return JSON_ARRAY;
    return -1;
}

inline std::vector<std::string> plainKeys(const std::vector<std::string>& typed) {
    std::vector<std::string> keys;
    for (const std::string& entry : typed) keys.push_back(keyOf(entry));
    return keys;
}

// The keys in an order shuffled by seed, with a key no class knows, as a JSON object:
// children as {}, arrays as [], plain members as 1.
inline std::string shuffledMembers(const std::vector<std::string>& keys, unsigned seed) {
    std::vector<std::string> shuffled = keys;
    shuffled.push_back("zzNotAKeyOfThisClass");
    std::mt19937 random(seed);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::string members;
    for (const std::string& entry : shuffled) {
        if (!members.empty()) members += ",";
        int kind = kindOf(entry);
        members += "\"" + keyOf(entry) + "\":" + (kind == JSON_NODE ? "{}" : kind == JSON_ARRAY ? "[]" : "1");
    }
    return "{" + members + "}";
}

// The member names of a node, in order; checks each member's JSON kind against the typed one.
inline std::vector<std::string> writtenKeys(JSONNODE* node, const std::vector<std::string>& typed,
                                            const char* cls = "") {
    std::vector<std::string> written;
    for (size_t i = 0; i < json_size(node); ++i) {
        JSONNODE* member = json_at(node, i);
        json_char* key = json_name(member);
        written.push_back(key);
        json_free(key);
        if (i < typed.size() && kindOf(typed[i]) >= 0) {
            EXPECT_EQ(kindOf(typed[i]), json_type(member)) << cls << " " << written.back();
        }
    }
    return written;
}

inline void expectKindDefaultNameAndFreshDocument(const ClassRow& row) {
    std::shared_ptr<qoJsonObj> object = row.byName();
    EXPECT_EQ(row.kind, static_cast<int>(object->objType));
    EXPECT_EQ(row.defaultName, object->getJsonWord());
    std::string text;
    ASSERT_TRUE(qo_json_obj_visit(*object, [&text](auto& o) { o.toJson(text); }));
    EXPECT_EQ(row.freshDocument, text);
}

// Every key, written in a shuffled order and among a key the class does not know, comes
// back in key order; children and arrays come back as objects and arrays.
inline void expectEveryKeyInKeyOrder(const ClassRow& row, unsigned seed) {
    if (row.keys.empty()) return;
    std::string members = shuffledMembers(row.keys, seed);
    std::string name = row.byName()->getJsonWord();
    std::string text = row.readsOwnNode ? members : "{\"" + name + "\":" + members + "}";
    Doc doc(text);
    ASSERT_TRUE(doc.ok()) << text;
    std::shared_ptr<qoJsonObj> object = row.fromNode(doc.node());

    JSONNODE* node = nullptr;
    qo_json_obj_visit(*object, [&node](auto& o) { node = static_cast<JSONNODE*>(o.toJsonNode()); });
    ASSERT_NE(nullptr, node);
    std::vector<std::string> written = writtenKeys(node, row.keys, row.cls);
    json_delete(node);
    EXPECT_EQ(plainKeys(row.keys), written) << text;
}

// The suite Suite over the rows rows (a vector of ClassRow), instantiated as "Classes"; seed
// shuffles the keys.
#define QO_CLASS_TABLE_TESTS(Suite, rows, seed)                                                              \
    class Suite : public testing::TestWithParam<::qotest::ClassRow> {};                                     \
    TEST_P(Suite, KindDefaultNameAndFreshDocument) { ::qotest::expectKindDefaultNameAndFreshDocument(GetParam()); } \
    TEST_P(Suite, WritesEveryKeyInKeyOrder) { ::qotest::expectEveryKeyInKeyOrder(GetParam(), seed); }       \
    INSTANTIATE_TEST_SUITE_P(Classes, Suite, testing::ValuesIn(rows), ::qotest::classRowName)

struct RoundTrip {
    const char* in;
    const char* out;
};

inline void PrintTo(const RoundTrip& row, std::ostream* out) { *out << row.in; }

inline void expectReadAndWrittenBack(const RoundTrip& row) {
    std::shared_ptr<qoJsonObj> object = QoJsonObjFactory().makeObj(row.in);
    ASSERT_TRUE(object);
    std::string text;
    ASSERT_TRUE(qo_json_obj_visit(*object, [&text](auto& o) { o.toJson(text); }));
    EXPECT_EQ(row.out, text);
}

// The suite Suite of RoundTrip rows; each folder instantiates it with its own cases.
#define QO_DOCUMENTS_TESTS(Suite)                                                          \
    class Suite : public testing::TestWithParam<::qotest::RoundTrip> {};                 \
    TEST_P(Suite, ReadAndWrittenBack) { ::qotest::expectReadAndWrittenBack(GetParam()); } \
    static_assert(true, "")

}  // namespace qotest
