// The rules every array class of the family shares, run on each of the five.
#include "../json_obj/test_util.h"
#include "families.h"

namespace {

template <class F>
class AlertArrays : public testing::Test {
protected:
    using Wrapper = typename F::Wrapper;
    using Entry = typename F::Entry;

    // Parses {"<name>": [members]}.
    static Wrapper parse(const std::string& members) {
        // The tree is released when this function returns, so a wrapper has to take everything it
        // needs while it is being constructed.
        Doc doc("{\"" + std::string(F::kName) + "\":[" + members + "]}");
        EXPECT_TRUE(doc.ok()) << members;
        return Wrapper(doc.node(), F::kName);
    }
    static std::string text(const Entry& entry) { return nodeText(entry.toJsonNode()); }
    static std::string text(const Wrapper& list) { return nodeText(list.toJsonNode()); }
    // Builds one member around the family's extra keys, with or without an id. An empty argument
    // must not leave a leading comma, which would spoil the JSON, so the separator is added only
    // when there is an id.
    static std::string withExtra(const char* id) {
        return std::string("{") + id + (id[0] != '\0' ? "," : "") + F::kExtra + "}";
    }
};

using Families = testing::Types<ActiveFamily, HistoryFamily, ClearedFamily, ErrorFamily, ErrorDetailsFamily>;
TYPED_TEST_SUITE(AlertArrays, Families);

TYPED_TEST(AlertArrays, SearchTakesTheFirstIdAndMinusOneForNoValidId) {
    using F = TypeParam;
    // Two equal ids and one missing id: 1 must give position 0 and not 1, and -1 must give
    // position 2.
    auto list = TestFixture::parse(R"({"id": 1}, {"id": 1}, {})");
    ASSERT_EQ(3u, F::list(list).size());
    typename F::Entry found("probe");
    EXPECT_EQ(0, F::search(list, 1, found));
    EXPECT_EQ(F::kName, found.getJsonWord());
    EXPECT_EQ(2, F::search(list, -1, found));
    EXPECT_EQ("{}", TestFixture::text(found));

    typename F::Wrapper empty(F::kName);
    typename F::Entry untouched("probe");
    untouched.setId(9);
    // A failed search returns -1 and leaves the output entry alone, name and id included. The
    // value -1 thus has two roles: as an argument it asks for an entry without a valid id, as a
    // result it means not found.
    EXPECT_EQ(-1, F::search(empty, 9, untouched));
    EXPECT_EQ("probe", untouched.getJsonWord());
    EXPECT_EQ(R"({"id":9})", TestFixture::text(untouched));
}

TYPED_TEST(AlertArrays, AddByIdFindsOrAppends) {
    using F = TypeParam;
    auto list = TestFixture::parse(R"({"id": 1}, {"id": 2}, {"id": 3})");
    const std::string before = TestFixture::text(list);
    // Id 2 is at position 1 and nothing is changed. The unknown id 7 goes to the end, and the
    // result is its new position 3.
    EXPECT_EQ(1, F::add(list, 2));
    EXPECT_EQ(before, TestFixture::text(list));
    EXPECT_EQ(3, F::add(list, 7));
    EXPECT_EQ(F::kName, F::list(list)[3]->getJsonWord());
    EXPECT_EQ(R"({"id":7})", TestFixture::text(*F::list(list)[3]));
}

TYPED_TEST(AlertArrays, AddByEntryReplacesByIdNameIncludedOrAppendsACopy) {
    using F = TypeParam;
    auto list = TestFixture::parse(R"({"id": 1}, {"id": 2})");
    typename F::Entry given("given");
    given.setId(2);
    EXPECT_EQ(1, F::add(list, given));
    // On a known id the name comes along with the rest of the entry. An appended entry is a
    // separate copy that takes the element name instead, as the check for id 5 shows.
    EXPECT_EQ("given", F::list(list)[1]->getJsonWord());
    given.setId(5);
    EXPECT_EQ(2, F::add(list, given));
    EXPECT_EQ(F::kName, F::list(list)[2]->getJsonWord());
    EXPECT_NE(&given, F::list(list)[2].get());
}

TYPED_TEST(AlertArrays, CopyAllMergesRepeatedIdsIntoOneEntry) {
    using F = TypeParam;
    auto source = TestFixture::parse("{\"id\": 1}, {\"id\": 2}, " + TestFixture::withExtra("\"id\": 1"));
    typename F::Wrapper dest("dest");
    F::add(dest, 9);
    // The 9 is dropped, then the source entries 1, 2, 1 are merged: the third one overwrites the
    // first in place, which leaves two entries in the order 1, 2.
    source.copyAll(dest);
    auto& entries = F::list(dest);
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(TestFixture::text(*F::list(source)[2]), TestFixture::text(*entries[0]));
    EXPECT_EQ(R"({"id":2})", TestFixture::text(*entries[1]));
    EXPECT_EQ(F::kName, entries[0]->getJsonWord());

    // An entry without a valid id stays without one.
    auto second = TestFixture::parse("{\"id\": 1}, " + TestFixture::withExtra(""));
    second.copyAll(dest);
    ASSERT_EQ(2u, entries.size());
    EXPECT_FALSE(entries[1]->getId(nullptr));
    // Compares with the raw input text, so kExtra has to be spelled just as the library writes it,
    // key order and spacing included.
    EXPECT_EQ(TestFixture::withExtra(""), TestFixture::text(*entries[1]));
}

TYPED_TEST(AlertArrays, CopyValidAppendsOnePerNewIdWithItsValidMembers) {
    using F = TypeParam;
    auto source = TestFixture::parse("{\"id\": 1}, " + TestFixture::withExtra("\"id\": 1") + ", " +
                                     TestFixture::withExtra(""));
    typename F::Wrapper dest("dest");
    source.copyValid(dest);
    auto& entries = F::list(dest);
    // Three source entries give two: both with id 1 go into one entry, which ends up with the
    // extra members, and the one without an id goes into a second.
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(TestFixture::text(*F::list(source)[1]), TestFixture::text(*entries[0]));
    // The add by id makes the id -1 valid.
    int id = 0;
    EXPECT_TRUE(entries[1]->getId(&id));
    EXPECT_EQ(-1, id);

    // Entries the source does not name stay as they are.
    typename F::Wrapper other("dest");
    F::add(other, 4);
    // An empty source leaves the destination as it is. The next call adds the ids 1 and -1 behind
    // the 4, which makes three entries.
    typename F::Wrapper().copyValid(other);
    source.copyValid(other);
    EXPECT_EQ(3u, F::list(other).size());
    EXPECT_EQ(R"({"id":4})", TestFixture::text(*F::list(other)[0]));
}

TYPED_TEST(AlertArrays, CountConstructorFillsEveryPlaceWithAFreshEntry) {
    using F = TypeParam;
    typename F::Wrapper list(3, F::kName);
    ASSERT_EQ(3u, F::list(list).size());
    for (const auto& entry : F::list(list)) {
        ASSERT_NE(nullptr, entry);
        EXPECT_EQ(F::kName, entry->getJsonWord());
    }
    EXPECT_EQ("[{},{},{}]", TestFixture::text(list));
    typename F::Entry found("probe");
    // Fresh entries have no valid id, so -1 finds the first of them, and adding -1 returns
    // position 0 without growing the list. Adding 0 does append, at position 3.
    EXPECT_EQ(0, F::search(list, -1, found));
    EXPECT_EQ(0, F::add(list, -1));
    EXPECT_EQ(3, F::add(list, 0));
    typename F::Wrapper copy(F::kName);
    list.copyAll(copy);
    // copyAll merges the three entries without a valid id into one. With the entry for id 0 that
    // makes two.
    EXPECT_EQ(2u, F::list(copy).size());
    // Invalidating does not shorten the list: all four entries stay and are written empty.
    list.setInvalidAll();
    EXPECT_EQ("[{},{},{},{}]", TestFixture::text(list));
    typename F::Wrapper none(0, F::kName), negative(-2, F::kName);
    EXPECT_TRUE(F::list(none).empty());
    EXPECT_TRUE(F::list(negative).empty());
}

TYPED_TEST(AlertArrays, MembersOfAnObjectAreTakenLikeThoseOfAnArray) {
    using F = TypeParam;
    // The keys "a" and "b" are ignored: the members are taken by position, so id 5 is found at 1.
    Doc doc("{\"" + std::string(F::kName) + R"(": {"a": {"id": 4}, "b": {"id": 5}}})");
    typename F::Wrapper list(doc.node(), F::kName);
    ASSERT_EQ(2u, F::list(list).size());
    typename F::Entry found("probe");
    EXPECT_EQ(1, F::search(list, 5, found));
    Doc absent(R"({"other": [{"id": 1}]})");
    typename F::Wrapper nothing(absent.node(), F::kName);
    EXPECT_TRUE(F::list(nothing).empty());
}

// Sharing after an add, on the class whose entries hold a child.
TEST(AlertArraysSharing, AddByKnownIdSharesTheChildAndANewIdCopiesIt) {
    QoAlertsActiveWrapper list("active");
    list.addQoAlertsActive(1);
    QoAlertsActive given("active");
    given.setId(1);
    QoAlert alert;
    alert.setCode(3);
    given.setAlert(alert);
    // Id 1 is known, so the list's entry takes over the pointer to the child of the given entry. A
    // later change through given.alert is visible in the list, and the code there becomes 4.
    list.addQoAlertsActive(given);
    given.alert->setCode(4);
    EXPECT_EQ(4, list.alertsActive[0]->alert->code.m_data);

    given.setId(2);
    // Id 2 is new, so the appended entry gets its own child, which still holds 4 after the next
    // change. The first entry goes on sharing and turns to 5.
    list.addQoAlertsActive(given);
    given.alert->setCode(5);
    EXPECT_EQ(4, list.alertsActive[1]->alert->code.m_data);
    EXPECT_EQ(R"({"system":{"":{"active":[{"id":1,"alert":{"code":5}},{"id":2,"alert":{"code":4}}]}}})",
              jsonOf(list));
}

}  // namespace
