// qo_webserver_gateway: the controller's web face for one of its three instances.
#include "qo_webserver_gateway_main.h"

int main(int argc, char** argv) { return qo_webserver_gateway_main(argc, argv); }
