// The board's one software-driven LED, the yellow heartbeat LED
// (/sys/class/leds/hb_yellow/brightness). The other status LEDs named here do not exist on
// this board; requests for them succeed without effect.
#pragma once

typedef enum VUM_STATUS_LED_ {
    VUM_STATUS_LED_HEARTBEAT = 0,
    VUM_STATUS_LED_WIFI = 1,
    VUM_STATUS_LED_TSTAT = 2,
    VUM_STATUS_LED_HVAC = 3,
    VUM_STATUS_LED_ALERT = 4,
    VUM_STATUS_LED_max = 5,
} VUM_STATUS_LED_t;

// Names the LED colour and also gives the on/off request.
typedef enum VUM_STATUS_LED_CTL_ {
    LED_INIT = 0,
    LED_ON = 1,
    LED_OFF = 2,
    LED_YELLOW = 3,
} VUM_STATUS_LED_CTL_t;

// LED_YELLOW: on for LED_ON, off for any other value; 0, or -1 when the LED file cannot be
// written. Any other colour: nothing, 0.
int qo_HeartBeat_LED_Ctrl(VUM_STATUS_LED_CTL_t colour, VUM_STATUS_LED_CTL_t on_off);

// LED_YELLOW only: writes "1" (on_off non-zero) or "0"; the bytes written (1), or -1.
int Led_Control(VUM_STATUS_LED_CTL_t led, unsigned char on_off);

// The status LEDs do not exist on this board: always 0, touches nothing.
int qo_status_led_ctl(VUM_STATUS_LED_t led, VUM_STATUS_LED_CTL_t request);
