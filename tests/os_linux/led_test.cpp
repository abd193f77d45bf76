/*
 * Drives the yellow heartbeat LED through a brightness file in a temporary tree and checks what
 * each call writes and returns. The fixture points QO_ROOT at that tree and reloads the settings,
 * so that the LED functions work on this file. It starts as "-", which neither on nor off writes,
 * so an untouched file can be told from one set to 0. The status LED test instead compares a text
 * image of the whole tree from before and after its calls.
 */
#include "qo_led.h"
#include "qo_settings.h"
#include "qo_test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

namespace {

using qotest::readFile;
using qotest::writeFile;

// Every path below a folder with its content, to see that nothing changed.
std::string tree(const std::string& folder) {
    // readdir gives names in no fixed order; the set sorts them, so two images of an unchanged
    // folder are equal.
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* entry = readdir(dir)) names.insert(entry->d_name);
        closedir(dir);
    }
    std::string all;
    for (const std::string& name : names) {
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat info {};
        // lstat looks at a link itself, so a link back to a parent folder can't make the recursion
        // endless.
        if (lstat(path.c_str(), &info) != 0) continue;
        all += path + (S_ISDIR(info.st_mode) ? "/\n" + tree(path) : "=" + readFile(path) + "\n");
    }
    return all;
}

class LedTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QO_ROOT", root.path().c_str(), 1);
        qo::reloadSettings();
        std::string dir = root.path();
        for (const char* part : {"/sys", "/sys/class", "/sys/class/leds", "/sys/class/leds/hb_yellow"}) {
            dir = root.path() + part;
            mkdir(dir.c_str(), 0755);
        }
        brightness = dir + "/brightness";
        writeFile(brightness, "-");
    }
    void TearDown() override {
        unsetenv("QO_ROOT");
        qo::reloadSettings();
    }
    qotest::TempDir root;
    std::string brightness;
};

TEST_F(LedTest, HeartBeatWritesOneForOnAndZeroForEverythingElse) {
    struct Case {
        VUM_STATUS_LED_CTL_t colour, onOff;
        const char* file;
    } cases[] = {
        {LED_YELLOW, LED_ON, "1"},
        {LED_YELLOW, LED_OFF, "0"},
        {LED_YELLOW, LED_INIT, "0"},
        {LED_ON, LED_ON, "-"},  // not a colour of this board: nothing written
    };
    for (const Case& c : cases) {
        writeFile(brightness, "-");
        EXPECT_EQ(qo_HeartBeat_LED_Ctrl(c.colour, c.onOff), 0);
        EXPECT_EQ(readFile(brightness), c.file);
    }
}

TEST_F(LedTest, MissingLedFileGivesMinusOneSilently) {
    unlink(brightness.c_str());
    qotest::StderrCapture log;
    EXPECT_EQ(qo_HeartBeat_LED_Ctrl(LED_YELLOW, LED_ON), -1);
    EXPECT_EQ(Led_Control(LED_YELLOW, 1), -1);
    EXPECT_EQ(log.text(), "");
}

TEST_F(LedTest, LedControlWritesOneByteForTheYellowLedOnly) {
    // Any brightness other than 0 is meant to come out as "1", here from 7. The result is the
    // number of bytes written, not the state: switching off returns 1 as well.
    EXPECT_EQ(Led_Control(LED_YELLOW, 7), 1);
    EXPECT_EQ(readFile(brightness), "1");
    EXPECT_EQ(Led_Control(LED_ON, 1), -1);
    EXPECT_EQ(readFile(brightness), "1");
}

TEST_F(LedTest, DescriptorZeroIsAValidFile) {
    int savedStdin = dup(0);
    close(0);  // the next open gets descriptor 0, as under a service with no standard input
    int result = Led_Control(LED_YELLOW, 0);
    // Standard input is put back before the checks, so the process has it again whatever they
    // find.
    dup2(savedStdin, 0);
    close(savedStdin);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(readFile(brightness), "0");
}

TEST_F(LedTest, StatusLedsDoNotExistOnThisBoard) {
    // Every status LED (heartbeat 0, Wi-Fi 1, thermostat 2, HVAC 3, alert 4) with every
    // request (init 0, on 1, off 2, yellow 3): 0, and no file is touched.
    const std::string before = tree(root.path());
    for (int led = 0; led <= 4; ++led) {
        for (int request = 0; request <= 3; ++request) {
            EXPECT_EQ(qo_status_led_ctl((VUM_STATUS_LED_t)led, (VUM_STATUS_LED_CTL_t)request), 0) << led << " " << request;
        }
    }
    EXPECT_EQ(tree(root.path()), before);
}

}  // namespace
