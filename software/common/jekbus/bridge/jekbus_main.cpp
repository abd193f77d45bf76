// qo_JEKBUS: the bridge between the unit boards on the serial bus and the data broker.
#include "jekbus_task.h"

int main(int argc, char** argv) { qo_jekbus_task_main(argc, argv); }
