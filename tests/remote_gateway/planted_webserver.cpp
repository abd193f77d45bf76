// A process a test plants under the name qo_webserver_gateway: it waits for a signal.
#include <unistd.h>

int main() {
    for (;;) pause();
}
