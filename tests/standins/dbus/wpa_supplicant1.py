#!/usr/bin/python3
# Stand-in for wpa_supplicant's D-Bus service on a test's private bus. It owns
# "fi.w1.wpa_supplicant1", answers the methods the network manager calls, and records every
# call with its signature and dictionary entries, in order, one line each, in $QO_WPA_CALLS:
#   AddNetwork a{sv} ssid:s=Net psk:ay=00ff... key_mgmt:s=WPA-PSK auth_alg:s=OPEN scan_ssid:i=1
# (byte arrays as hexadecimal, booleans as true/false). AddPersistentGroup emits
# PersistentGroupAdded as wpa_supplicant does; GroupAdd brings up the group interface (made by
# the test) and marks it for the iw stand-in ($QO_WPA_GROUP_FLAG). The test commands it over
# the bus (interface fi.w1.wpa_supplicant1.Test): emit station signals, answer a method with
# org.freedesktop.DBus.Error.NoReply, set the interface's "State" ("disconnected" at start). It shows itself as "wpa_supplicant" to pidof.
import ctypes
import os
import subprocess
import sys

import dbus
import dbus.service
import dbus.mainloop.glib
from gi.repository import GLib

SERVICE = "fi.w1.wpa_supplicant1"
ROOT = "/fi/w1/wpa_supplicant1"
IFACE = "fi.w1.wpa_supplicant1.Interface"
P2P = "fi.w1.wpa_supplicant1.Interface.P2PDevice"
TEST = "fi.w1.wpa_supplicant1.Test"
PATH = ROOT + "/Interfaces/0"
GROUP_IF = "p2p-wlan0-0"

calls_file = os.environ.get("QO_WPA_CALLS", "/tmp/wpa_calls.log")
group_flag = os.environ.get("QO_WPA_GROUP_FLAG", "")
no_reply = set()
# The station's interface state, as the test sets it (SetState).
station_state = ["disconnected"]


def show(value):
    if isinstance(value, dbus.Boolean):
        return "b", "true" if value else "false"
    if isinstance(value, dbus.Byte):
        return "y", "%02x" % int(value)
    if isinstance(value, dbus.Int32):
        return "i", str(int(value))
    if isinstance(value, dbus.UInt32):
        return "u", str(int(value))
    if isinstance(value, dbus.ObjectPath):
        return "o", str(value)
    if isinstance(value, dbus.String):
        return "s", str(value)
    if isinstance(value, dbus.Array) and value.signature == "y":
        return "ay", "".join("%02x" % int(b) for b in value)
    return "?", repr(value)


def record(method, msg, args):
    words = [method, msg.get_signature()]
    for arg in args:
        if isinstance(arg, dbus.Dictionary):
            for key, value in arg.items():
                kind, text = show(value)
                words.append("%s:%s=%s" % (key, kind, text))
        else:
            kind, text = show(arg)
            words.append("%s=%s" % (kind, text))
    with open(calls_file, "a") as out:
        out.write(" ".join(words) + "\n")
    if method in no_reply:
        raise dbus.exceptions.DBusException("no answer", name="org.freedesktop.DBus.Error.NoReply")


class Root(dbus.service.Object):
    @dbus.service.method(SERVICE, in_signature="s", out_signature="o", message_keyword="msg")
    def GetInterface(self, name, msg=None):
        record("GetInterface", msg, [name])
        return dbus.ObjectPath(PATH)


class Interface(dbus.service.Object):
    networks = 0

    @dbus.service.method(IFACE, in_signature="a{sv}", out_signature="o", message_keyword="msg")
    def AddNetwork(self, args, msg=None):
        record("AddNetwork", msg, [args])
        Interface.networks += 1
        return dbus.ObjectPath("%s/Networks/%d" % (PATH, Interface.networks - 1))

    @dbus.service.method(IFACE, in_signature="o", out_signature="", message_keyword="msg")
    def SelectNetwork(self, path, msg=None):
        record("SelectNetwork", msg, [path])

    @dbus.service.method(IFACE, in_signature="", out_signature="", message_keyword="msg")
    def Disconnect(self, msg=None):
        record("Disconnect", msg, [])

    @dbus.service.method(IFACE, in_signature="a{sv}", out_signature="", message_keyword="msg")
    def Scan(self, args, msg=None):
        record("Scan", msg, [args])

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v", message_keyword="msg")
    def Get(self, interface, name, msg=None):
        record("Get", msg, [interface, name])
        if name == "Scanning":
            return dbus.Boolean(False, variant_level=1)
        if name == "State":
            return dbus.String(station_state[0], variant_level=1)
        raise dbus.exceptions.DBusException("unknown property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(P2P, in_signature="a{sv}", out_signature="o", message_keyword="msg")
    def AddPersistentGroup(self, args, msg=None):
        record("AddPersistentGroup", msg, [args])
        path = dbus.ObjectPath(PATH + "/PersistentGroups/0")
        # Sent once the reply has gone, as the daemon does.
        GLib.idle_add(lambda: self.PersistentGroupAdded(path, dbus.Dictionary({}, signature="sv")) and False)
        return path

    @dbus.service.method(P2P, in_signature="a{sv}", out_signature="", message_keyword="msg")
    def GroupAdd(self, args, msg=None):
        record("GroupAdd", msg, [args])
        subprocess.run(["ip", "link", "set", GROUP_IF, "up"], check=False)
        if group_flag:
            open(group_flag, "w").close()

    @dbus.service.signal(P2P, signature="oa{sv}")
    def PersistentGroupAdded(self, path, properties):
        pass

    @dbus.service.signal(IFACE, signature="s")
    def StaAuthorized(self, mac):
        pass

    @dbus.service.signal(IFACE, signature="s")
    def StaDeauthorized(self, mac):
        pass

    @dbus.service.signal(P2P, signature="o")
    def GroupStarted(self, path):
        pass

    # Commands of the test.
    @dbus.service.method(TEST, in_signature="s", out_signature="")
    def NoReply(self, method):
        no_reply.add(method)

    @dbus.service.method(TEST, in_signature="s", out_signature="")
    def SetState(self, state):
        station_state[0] = state

    @dbus.service.method(TEST, in_signature="ssi", out_signature="")
    def Emit(self, member, mac, count):
        # count signals; a burst alternates StaAuthorized and StaDeauthorized.
        for i in range(count):
            if member == "Burst":
                (self.StaAuthorized if i % 2 == 0 else self.StaDeauthorized)(mac)
            elif member == "StaAuthorized":
                self.StaAuthorized(mac)
            elif member == "StaDeauthorized":
                self.StaDeauthorized(mac)
            elif member == "PersistentGroupAdded":
                self.PersistentGroupAdded(dbus.ObjectPath(PATH + "/PersistentGroups/0"),
                                          dbus.Dictionary({}, signature="sv"))
            elif member == "GroupStarted":
                self.GroupStarted(dbus.ObjectPath(PATH + "/Groups/0"))


def main():
    try:
        ctypes.CDLL(None).prctl(15, b"wpa_supplicant", 0, 0, 0)  # PR_SET_NAME
    except OSError:
        pass
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    Root(bus, ROOT)
    Interface(bus, PATH)
    name = dbus.service.BusName(SERVICE, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    try:
        loop.run()
    except KeyboardInterrupt:
        pass
    del name
    return 0


if __name__ == "__main__":
    sys.exit(main())
