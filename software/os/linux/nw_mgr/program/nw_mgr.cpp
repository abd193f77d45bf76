// qo_nw_mgr: the controller's network, clock, reboot and factory-reset requests.
#include "nw_mgr_main.h"

int main(int argc, char** argv) {
    nw_mgr_main(argc, argv);
    return 0;
}
