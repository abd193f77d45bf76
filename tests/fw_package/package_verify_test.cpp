// Verification of real packages made by fwpack, judged by fwcheck: one row per package.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fw_test_support.h"

namespace {

// Packs firmware archives with the rig, runs fwcheck on them, and compares its exit status and
// printed verdicts with what is expected. The table test turns a row into two command lines, one
// that makes the package and one that judges it, so a new case usually needs just a new row. A
// second test checks a package while no public key is set. Settings reach fwcheck through this
// process's environment, so a variable has to be changed before the run it is meant for.
struct Row {
    const char* what;
    // The word OTHER is a placeholder that the test replaces with a key made by the rig.
    std::vector<std::string> pack;   // fwpack arguments (type and version included)
    std::vector<std::string> check;  // fwcheck options
    // A FAIL line does not by itself mean 1: a package whose binaries fail but whose secondary
    // passes still ends with 0.
    int status;                      // fwcheck's exit status
    // Looked for as plain substrings in any order. The verdict begins at the fourteenth character,
    // so the blanks count: "version" is followed by six, "zip-digest" by three.
    std::vector<std::string> lines;  // verdict lines that must appear
    // "install" here proves that a refused package offers nothing to install; "b.bin" proves that
    // a failed binary is not listed beside the good secondary.
    std::vector<std::string> absent; // lines that must not appear
};

// Built on the first call and shared afterwards. Rows without --running rely on 01_03_0372
// counting as the running version: a package of that version is refused, and passes once --repeat
// is given. Neighbouring rows often differ in one option, which shows what decides the verdict: a
// board needing >=VUM_01_03_0372 fails with VUM_01_02_0999 running, but passes when VUM_01_04_0400
// is being installed too.
const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"good controller", {"--type", "vum", "--version", "01_04_0400"}, {}, 0,
         {"version      pass", "zip-digest   pass", "dependency   pass", "binaries     pass", "VUM_01_04_0400/image.bin 4096"}, {}},
        {"good board", {"--type", "jek", "--version", "03_01_0050", "--dep", ">=VUM_01_03_0372"}, {}, 0,
         {"binaries     pass", "KRYOVANTEX_JEK_03_01_0050/image.bin"}, {}},
        {"signed with another key", {"--type", "vum", "--version", "01_04_0400", "--sign-key", "OTHER"}, {}, 1,
         {"binaries     FAIL", "secondary    FAIL"}, {"install"}},
        {"tampered binary", {"--type", "vum", "--version", "01_04_0400", "--tamper"}, {}, 1, {"binaries     FAIL"}, {"install"}},
        {"short signed digest", {"--type", "vum", "--version", "01_04_0400", "--short-sign"}, {}, 1, {"binaries     FAIL"}, {}},
        {"upper-case zip digest", {"--type", "vum", "--version", "01_04_0400", "--upper-hash"}, {}, 1,
         {"zip-digest   FAIL"}, {"dependency"}},
        {"no key file", {"--type", "vum", "--version", "01_04_0400", "--no-key"}, {}, 1, {"dependency   FAIL"}, {}},
        {"binary missing", {"--type", "vum", "--version", "01_04_0400", "--missing-bin"}, {}, 1, {"binaries     FAIL"}, {}},
        {"link in the zip", {"--type", "vum", "--version", "01_04_0400", "--link"}, {}, 1, {"zip-digest   FAIL"}, {}},
        {"board DEP NONE", {"--type", "jek", "--version", "03_01_0050"}, {}, 0, {"dependency   pass"}, {}},
        {"board DEP >= running", {"--type", "jek", "--version", "03_01_0050", "--dep", ">=VUM_01_03_0372"},
         {"--running", "VUM_01_03_0372"}, 0, {"dependency   pass"}, {}},
        {"board DEP above running", {"--type", "jek", "--version", "03_01_0050", "--dep", ">=VUM_01_03_0372"},
         {"--running", "VUM_01_02_0999"}, 1, {"dependency   FAIL"}, {}},
        {"board DEP met by the version being installed",
         {"--type", "jek", "--version", "03_01_0050", "--dep", ">=VUM_01_03_0372"},
         {"--running", "VUM_01_02_0999", "--installing", "VUM_01_04_0400"}, 0, {"dependency   pass"}, {}},
        {"board DEP less than", {"--type", "jek", "--version", "03_01_0050", "--dep", "<VUM_09_00_0000"}, {}, 1,
         {"dependency   FAIL"}, {}},
        {"board DEP without > or =", {"--type", "jek", "--version", "03_01_0050", "--dep", "VUM_01_00_0000"}, {}, 1,
         {"dependency   FAIL"}, {}},
        {"board DEP far ahead", {"--type", "jek", "--version", "03_01_0050", "--dep", ">=VUM_99_00_0000"}, {}, 1,
         {"dependency   FAIL"}, {}},
        {"controller DEP other than NONE", {"--type", "vum", "--version", "01_04_0400", "--dep", ">=VUM_01_00_0000"}, {},
         1, {"dependency   FAIL"}, {}},
        {"six binaries",
         {"--type", "vum", "--version", "01_04_0400", "--bin", "a", "--bin", "b", "--bin", "c", "--bin", "d", "--bin",
          "e", "--bin", "f"},
         {}, 1, {"binaries     FAIL", "secondary    FAIL"}, {"install"}},
        {"five binaries", {"--type", "vum", "--version", "01_04_0400", "--bin", "a", "--bin", "b", "--bin", "c", "--bin", "d",
          "--bin", "e"}, {}, 0, {"binaries     pass", "VUM_01_04_0400/e 4096"}, {}},
        {"secondary only, good", {"--type", "vum", "--version", "01_04_0400", "--sec", "s.bin"}, {}, 0,
         {"binaries     FAIL", "secondary    pass", "VUM_01_04_0400/s.bin"}, {}},
        {"secondary only, bad", {"--type", "vum", "--version", "01_04_0400", "--sec", "s.bin", "--tamper"}, {}, 1,
         {"secondary    FAIL"}, {"install"}},
        {"failed binary falls back to good secondary",
         {"--type", "vum", "--version", "01_04_0400", "--bin", "b.bin", "--sec", "s.bin", "--tamper"}, {}, 0,
         {"binaries     FAIL", "secondary    pass", "VUM_01_04_0400/s.bin"}, {"b.bin"}},
        {"empty key file", {"--type", "vum", "--version", "01_04_0400", "--empty-key"}, {}, 1,
         {"dependency   pass", "binaries     FAIL", "secondary    FAIL"}, {"install"}},
        {"binary name with a slash",
         {"--type", "vum", "--version", "01_04_0400", "--line", "BIN = \"sub/image.bin\""}, {}, 1,
         {"binaries     FAIL"}, {"install"}},
        {"binary name climbing out",
         {"--type", "vum", "--version", "01_04_0400", "--line", "BIN = \"../VUM_01_04_0400.zip\""}, {}, 1,
         {"binaries     FAIL"}, {"install"}},
        {"binary name dot-dot", {"--type", "vum", "--version", "01_04_0400", "--line", "SEC = \"..\"", "--tamper"}, {},
         1, {"secondary    FAIL"}, {"install"}},
        {"same version as running", {"--type", "vum", "--version", "01_03_0372"}, {}, 1, {"version      FAIL"}, {}},
        {"same version, repeat test", {"--type", "vum", "--version", "01_03_0372"}, {"--repeat"}, 0,
         {"version      pass"}, {}},
        {"older controller", {"--type", "vum", "--version", "01_02_0999"}, {}, 1, {"version      FAIL"}, {}},
        {"all-zero version", {"--type", "vum", "--version", "00_00_0000"}, {}, 1, {"name         FAIL"}, {}},
        {"one-digit parts", {"--type", "vum", "--version", "1_3_0372"}, {}, 1, {"name         FAIL"}, {}},
    };
    return table;
}

TEST(PackageVerify, TableOfPackages) {
    fwtest::PackageRig rig;
    int n = 0;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.what);
        // Many rows pack the same type and version, so a folder per row (p0, p1 and so on) keeps
        // the files of one package away from the next.
        const std::string out = rig.root() + "/vum/fw/p" + std::to_string(n++);
        // A copy, because the table is const and the key that replaces OTHER exists only once the
        // rig does.
        std::vector<std::string> args = row.pack;
        for (auto& a : args)
            if (a == "OTHER") a = rig.key("other");
        const std::string zip = rig.pack(args, out);
        // Without a package there is nothing to judge, so this ends the whole table, while the
        // EXPECT checks below let the remaining rows run.
        ASSERT_FALSE(zip.empty());
        // The options go before the package path, as in: fwcheck --running VUM_01_02_0999
        // --installing VUM_01_04_0400 followed by the zip.
        std::vector<std::string> argv{"fwcheck"};
        argv.insert(argv.end(), row.check.begin(), row.check.end());
        argv.push_back(zip);
        // fwcheck's log lines go to stderr, which the runner interleaves: keep them out.
        ::setenv("QO_LOG_STDERR", "0", 1);
        const qo::RunResult r = rig.run(argv);
        EXPECT_EQ(r.status, row.status) << r.output;
        for (const auto& line : row.lines) EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
        // The whole output is searched, paths included, so an absent text must not occur in a
        // folder or package name either.
        for (const auto& line : row.absent) EXPECT_EQ(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    }
}

// A key that is not set fails every signature, so no package passes by default.
TEST(PackageVerify, NoPublicKeyFailsEverySignature) {
    fwtest::PackageRig rig;
    // Packed before the public key is unset below, so the package is an ordinary good one and the
    // missing key is the one thing that can make the check fail.
    const std::string zip = rig.pack({"--type", "vum", "--version", "01_04_0400"}, rig.root() + "/vum/fw");
    ASSERT_FALSE(zip.empty());
    ::setenv("QO_LOG_STDERR", "0", 1);
    ::unsetenv("QO_FW_PUBKEY");
    const qo::RunResult r = rig.run({"fwcheck", zip});
    // The same type and version passes as "good controller" in the table, so the status of 1 comes
    // from the missing key.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("binaries     FAIL"), std::string::npos) << r.output;
}

}  // namespace
