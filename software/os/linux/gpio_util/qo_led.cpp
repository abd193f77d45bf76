/*
 * Drives the yellow heartbeat LED by writing one character to its sysfs file;
 * qo_HeartBeat_LED_Ctrl turns an on/off request into a Led_Control call and the byte count into 0
 * or -1.
 */
#include "qo_led.h"

#include "qo_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

int Led_Control(VUM_STATUS_LED_CTL_t led, unsigned char on_off) {
    if (led != LED_YELLOW) return -1;
    std::string file = qo::path("/sys/class/leds/hb_yellow/brightness");
    // Descriptor 0 is a valid one when standard input is closed.
    int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // Any non-zero on_off counts as on.
    const char value = on_off ? '1' : '0';
    ssize_t written = write(fd, &value, 1);
    close(fd);
    return (int)written;
}

int qo_HeartBeat_LED_Ctrl(VUM_STATUS_LED_CTL_t colour, VUM_STATUS_LED_CTL_t on_off) {
    if (colour != LED_YELLOW) return 0;
    return Led_Control(LED_YELLOW, on_off == LED_ON ? 1 : 0) < 0 ? -1 : 0;
}

int qo_status_led_ctl(VUM_STATUS_LED_t, VUM_STATUS_LED_CTL_t) {
    return 0;
}
