// A process a test plants under a chosen name (built as avahi-publish): it waits for a signal.
#include <unistd.h>

int main() {
    for (;;) pause();
}
