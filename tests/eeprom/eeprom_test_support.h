// Shared by the EEPROM tests: a temporary root with /vum/data, no "/eep" semaphore at the
// start and none left behind, and the semaphore's value as another process sees it.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "qo_kx4_eeprom.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace eepromtest {

// The value of "/eep", or -100 when it does not exist.
inline int semaphoreValue() {
    sem_t* sem = sem_open(qo::ipcName("/eep").c_str(), 0);
    if (sem == SEM_FAILED) return -100;
    int value = -1;
    sem_getvalue(sem, &value);
    sem_close(sem);
    return value;
}

class EepromRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QO_ROOT", root.path().c_str(), 1);
        qo::reloadSettings();
        mkdir((root.path() + "/vum").c_str(), 0755);
        mkdir((root.path() + "/vum/data").c_str(), 0755);
        sem_unlink(qo::ipcName("/eep").c_str());
        memset(&g_KX4Manufacturing_Data, 0, sizeof g_KX4Manufacturing_Data);
    }
    void TearDown() override {
        QO_KX4_set_io(nullptr);
        sem_unlink(qo::ipcName("/eep").c_str());
        unsetenv("QO_ROOT");
        qo::reloadSettings();
    }

    qotest::TempDir root;
};

}  // namespace eepromtest
