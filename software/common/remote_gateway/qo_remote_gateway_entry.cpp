/*
 * Starts the gateway program and returns its result as the exit status.
 */
#include "RemoteGateway.h"

int main(int argc, char** argv) { return qo_remote_gateway_main(argc, argv); }
