#include "qo_runner_folder.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "qo_net_rig.h"
#include "qo_settings.h"

namespace qotest {

RunnerFolder::RunnerFolder(const std::vector<std::string>& realNames) {
    DIR* standins = opendir(QO_TEST_STANDINS);
    if (!standins) throw std::runtime_error("no stand-in folder " QO_TEST_STANDINS);
    while (struct dirent* entry = readdir(standins)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == "CMakeLists.txt") continue;
        if (std::find(realNames.begin(), realNames.end(), name) != realNames.end()) continue;
        symlink((std::string(QO_TEST_STANDINS) + "/" + name).c_str(), (path() + "/" + name).c_str());
    }
    closedir(standins);
    for (const std::string& name : realNames) {
        const std::string real = realProgram(name);
        if (real.empty()) throw std::runtime_error("no real program " + name + " on this machine");
        symlink(real.c_str(), (path() + "/" + name).c_str());
    }
}

RunnerFolder::~RunnerFolder() {
    if (!here_) return;
    setenv("QO_RUNNER_DIR", saved_.c_str(), 1);
    qo::reloadSettings();
}

void RunnerFolder::useHere() {
    // Saved on the first call only: a second would save this folder itself.
    if (!here_) saved_ = qo::settings().runnerDir;
    setenv("QO_RUNNER_DIR", path().c_str(), 1);
    qo::reloadSettings();
    here_ = true;
}

}  // namespace qotest
