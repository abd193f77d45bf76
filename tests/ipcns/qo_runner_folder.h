// A per-test folder of stand-in programs for the command runner (QO_RUNNER_DIR): every
// stand-in of tests/standins, except the names the test lists, which link to the real
// programs (ip, ifconfig, pidof ...). Real programs change only what the test's namespaces
// hold.
#pragma once

#include <string>
#include <vector>

#include "qo_test_support.h"

namespace qotest {

class RunnerFolder {
public:
    explicit RunnerFolder(const std::vector<std::string>& realNames = {});
    ~RunnerFolder();  // undoes useHere()
    RunnerFolder(const RunnerFolder&) = delete;
    RunnerFolder& operator=(const RunnerFolder&) = delete;
    const std::string& path() const { return dir_.path(); }
    // QO_RUNNER_DIR names this folder in this process (settings reloaded).
    void useHere();

private:
    TempDir dir_;
    std::string saved_;
    bool here_ = false;
};

}  // namespace qotest
