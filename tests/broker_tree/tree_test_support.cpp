/*
 * Gives each data-tree test a throwaway root folder with a DataMgr running on it, and turns JSON
 * and log output into plain strings to compare. Settings come from environment variables and take
 * effect through a reload, so the fixture sets them up before the DataMgr starts. At the end the
 * DataMgr terminates before its folder is removed.
 */
#include "tree_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qo_settings.h"

namespace treetest {

Json Parse(const std::string& text) { return Json(json_parse(text.c_str())); }

std::string Text(const JSONNODE* node) {
    // The library allocates the text it returns, so it is copied and then released with json_free.
    json_char* text = json_write(node);
    std::string out = text;
    json_free(text);
    return out;
}

std::string Name(const JSONNODE* node) {
    json_char* text = json_name(node);
    std::string out = text;
    json_free(text);
    return out;
}

TempRoot::TempRoot() {
    char pattern[] = "/tmp/qo_tree_XXXXXX";
    dir_ = mkdtemp(pattern);
    // Parents come before children, as mkdir makes one level at a time.
    for (const char* sub : {"/vum", "/vum/data", "/vum/others"}) mkdir((dir_ + sub).c_str(), 0700);
    setenv("QO_ROOT", dir_.c_str(), 1);
    qo::reloadSettings();
}

TempRoot::~TempRoot() {
    // With an error_code, a failed removal is not thrown out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
    unsetenv("QO_ROOT");
    qo::reloadSettings();
}

std::string TempRoot::path(const std::string& fixed) const { return dir_ + fixed; }

void TempRoot::write(const std::string& fixed, const std::string& text) const {
    std::ofstream out(path(fixed), std::ios::binary | std::ios::trunc);
    out << text;
}

std::string TempRoot::read(const std::string& fixed) const {
    std::ifstream in(path(fixed), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool TempRoot::exists(const std::string& fixed) const { return access(path(fixed).c_str(), F_OK) == 0; }

LogCapture::LogCapture() {
    char pattern[] = "/tmp/qo_tree_log_XXXXXX";
    const int fd = mkstemp(pattern);
    file_ = pattern;
    // Output still buffered goes to the old stderr, whose descriptor is kept so that the
    // destructor can put it back.
    fflush(stderr);
    saved_fd_ = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
}

LogCapture::~LogCapture() {
    fflush(stderr);
    dup2(saved_fd_, STDERR_FILENO);
    close(saved_fd_);
    unlink(file_.c_str());
}

std::string LogCapture::text() const {
    fflush(stderr);
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Get(DataMgr& dm, const std::string& path) {
    Json out(json_new(JSON_NODE));
    long size = -1;
    if (dm.ReadNode(path, out.get(), false, size) != 0) return "";
    return Text(out.get());
}

int Publish(DataMgr& dm, const std::string& fragment, eQO_COMPONENT_CLASS_ cls, bool* save_initiated) {
    Json node = Parse(fragment);
    if (!node) ADD_FAILURE() << "fragment is no JSON: " << fragment;
    bool save = false;
    const int result = dm.UpdateNode(node.get(), save, cls);
    if (save_initiated) *save_initiated = save;
    return result;
}

std::string SavedFileText(const JSONNODE* tree) {
    // The CRC covers the formatted text without the crc member, so it is computed first and the
    // member put in front afterwards. Working on a copy leaves the caller's tree unchanged.
    Json copy(json_duplicate(tree));
    json_char* body = json_write_formatted(copy.get());
    const std::string text = body;
    json_free(body);
    // The file's CRC is the complement of zlib's crc32.
    const uLong zcrc = crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    char hex[16];
    // The mask drops the upper bits that the complement sets where unsigned long has 64 bits.
    // There is no zero padding: 0x00ab12cd gives "ab12cd".
    snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(~zcrc & 0xFFFFFFFFul));
    json_insert(copy.get(), json_begin(copy.get()), json_new_a("crc", hex));
    json_char* whole = json_write_formatted(copy.get());
    const std::string out = whole;
    json_free(whole);
    return out;
}

void TreeTest::SetUp() {
    // The tests read the tree's log lines on stderr.
    setenv("QO_LOG_STDERR", "1", 1);
    qo::reloadSettings();
    qo::openLog("PushPull", LOG_ODELAY, LOG_USER);
    root = std::make_unique<TempRoot>();
    counter = std::make_shared<SaveCounter>();
    dm = std::make_unique<DataMgr>();
    ASSERT_EQ(0, dm->Init(counter));
}

void TreeTest::TearDown() {
    if (dm) dm->Terminate();
    dm.reset();
    root.reset();
}

void TreeTest::Restart() {
    dm->Terminate();
    // The old DataMgr has terminated but still exists while the new one is constructed. Both get
    // the same counter, so saves add up over a restart.
    dm = std::make_unique<DataMgr>();
    ASSERT_EQ(0, dm->Init(counter));
}

}  // namespace treetest
