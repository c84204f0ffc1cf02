#!/usr/bin/env python3
"""Plays the far side of a COM port for a test under Wine: makes a pseudo-terminal, maps the
port to its line in the Wine prefix (dosdevices/comN), runs the test with the port's name in
ORVANE_TEST_COM_PORT and removes the mapping afterwards, however the test ends.

    com_port_line.py WINEPREFIX PORT MODE WINE_RUN COMMAND...

MODE: "reads"     the far side reads everything until the test ends
      "hangs-up"  the far side reads 100 bytes and hangs up (closes its end)
"""
import os
import pty
import subprocess
import sys
import threading
import tty


def main():
    prefix, port, mode, wine_run = sys.argv[1:5]
    command = [wine_run] + sys.argv[5:]
    # The prefix is made (with the tests' settings) by the first program that runs in it.
    subprocess.run([wine_run, "cmd", "/c", "exit"], check=True, stdout=subprocess.DEVNULL)
    far, line = pty.openpty()
    tty.setraw(line)  # the bytes pass unchanged
    link = os.path.join(prefix, "dosdevices", port.lower())
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.ttyname(line), link)

    closed = threading.Event()

    def far_side():
        try:
            if mode == "hangs-up":
                got = 0
                while got < 100:
                    got += len(os.read(far, 100 - got))
                os.close(far)
                closed.set()
                return
            while True:
                os.read(far, 4096)
        except OSError:
            pass  # the line has gone: the test ended

    reader = threading.Thread(target=far_side, daemon=True)
    reader.start()
    try:
        env = dict(os.environ, ORVANE_TEST_COM_PORT="\\\\.\\" + port)
        return subprocess.run(command, env=env, timeout=120).returncode
    finally:
        os.unlink(link)
        os.close(line)
        if not closed.is_set():
            try:
                os.close(far)
            except OSError:
                pass


if __name__ == "__main__":
    sys.exit(main())
