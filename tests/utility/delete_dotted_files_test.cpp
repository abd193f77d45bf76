// The factory-reset sweep: dotted regular files go, everything else and whatever a link
// points at stays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "qo_delete_dotted_files.h"
#include "qo_test_support.h"

namespace {

void write(const std::string& path) { std::ofstream(path) << "x"; }
bool exists(const std::string& path) {
    struct stat info {};
    // lstat looks at the link itself, so a link counts as present even if its target is gone. With
    // stat, a deleted target would look like a deleted link.
    return lstat(path.c_str(), &info) == 0;
}

TEST(DeleteDottedFiles, DottedFilesGoLinksAndTheirTargetsStay) {
    // The link targets live in a second folder, so a sweep that followed a link would delete
    // something outside the swept tree.
    qotest::TempDir data, outside;
    const std::string d = data.path();
    ASSERT_EQ(mkdir((d + "/logs").c_str(), 0755), 0);
    // The dot in this folder's name must not get it deleted, and its contents show that the sweep
    // reaches two levels down.
    ASSERT_EQ(mkdir((d + "/logs/deep.dir").c_str(), 0755), 0);
    write(d + "/saved_tree.json");
    write(d + "/reset.txt");
    write(d + "/nodot");
    write(d + "/logs/a.csv");
    write(d + "/logs/deep.dir/b.gz");
    write(d + "/logs/deep.dir/keep");
    write(outside.path() + "/target.txt");
    ASSERT_EQ(mkdir((outside.path() + "/folder").c_str(), 0755), 0);
    write(outside.path() + "/folder/inside.txt");
    // A link to a dotted file and a link to a folder: neither is followed nor deleted.
    ASSERT_EQ(symlink((outside.path() + "/target.txt").c_str(), (d + "/link.txt").c_str()), 0);
    // The folder behind this link holds a dotted file, inside.txt, which would vanish if the sweep
    // descended through the link.
    ASSERT_EQ(symlink((outside.path() + "/folder").c_str(), (d + "/linked.dir").c_str()), 0);

    ASSERT_TRUE(qo_delete_dotted_files(d));

    for (const char* gone : {"/saved_tree.json", "/reset.txt", "/logs/a.csv", "/logs/deep.dir/b.gz"})
        EXPECT_FALSE(exists(d + gone)) << gone;
    for (const char* kept : {"/nodot", "/logs/deep.dir/keep", "/link.txt", "/linked.dir", "/logs/deep.dir"})
        EXPECT_TRUE(exists(d + kept)) << kept;
    EXPECT_TRUE(exists(outside.path() + "/target.txt"));
    EXPECT_TRUE(exists(outside.path() + "/folder/inside.txt"));
}

TEST(DeleteDottedFiles, MissingFolderDeletesNothing) {
    qotest::TempDir data;
    // A root that cannot be found gives false, while the completed sweep above gives true.
    EXPECT_FALSE(qo_delete_dotted_files(data.path() + "/absent"));
}

}  // namespace
