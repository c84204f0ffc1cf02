#!/usr/bin/python3
"""What a screen reader finds of one program over AT-SPI: every progress bar with its name and
value, one line each ("NAME<TAB>VALUE<TAB>MINIMUM<TAB>MAXIMUM"), in the order of the program's
accessible tree.

    atspi_probe.py PID

Reads the accessibility bus as a screen reader does (its address from org.a11y.Bus on the
session bus; the registry's list of applications). Waits up to 30 s for the program to appear
with at least one bar; exits 1 with a message when it does not."""
import sys
import time

import dbus

ACCESSIBLE = "org.a11y.atspi.Accessible"
VALUE = "org.a11y.atspi.Value"
PROPERTIES = "org.freedesktop.DBus.Properties"


def bars(bus, name, path, found):
    node = bus.get_object(name, path, introspect=False)
    if node.GetRoleName(dbus_interface=ACCESSIBLE) == "progress bar":
        properties = dbus.Interface(node, PROPERTIES)
        values = [properties.Get(VALUE, p) for p in ("CurrentValue", "MinimumValue", "MaximumValue")]
        found.append([str(properties.Get(ACCESSIBLE, "Name"))] + ["%g" % v for v in values])
    for child_name, child_path in node.GetChildren(dbus_interface=ACCESSIBLE):
        bars(bus, child_name, child_path, found)


def main():
    pid = int(sys.argv[1])
    session = dbus.SessionBus()
    address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(
        dbus_interface="org.a11y.Bus")
    bus = dbus.bus.BusConnection(address)
    daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    end = time.monotonic() + 30
    while True:
        root = bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                              introspect=False)
        for name, path in root.GetChildren(dbus_interface=ACCESSIBLE):
            try:
                if daemon.GetConnectionUnixProcessID(name) != pid:
                    continue
                found = []
                bars(bus, name, path, found)
            except dbus.DBusException:
                continue  # an application that went away meanwhile
            if found:
                for bar in found:
                    print("\t".join(bar))
                return 0
        if time.monotonic() > end:
            print("atspi_probe: no application of process %d with a progress bar on the "
                  "accessibility bus" % pid, file=sys.stderr)
            return 1
        time.sleep(0.2)


if __name__ == "__main__":
    sys.exit(main())
