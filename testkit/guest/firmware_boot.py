#!/usr/bin/env python3
"""Boots a disk image with the emulator's own firmware (SeaBIOS), no kernel.

usage: firmware_boot.py IMAGE [--timeout SECONDS] [--screen-text TEXT]
                        [--send-key KEY] [--floppy]

The code on the disk reports through the debug console (port 0xE9) and ends
the emulator through its exit port (isa-debug-exit at 0xF4: a value v gives
the exit status 2v+1). With --screen-text the text screen (0xB8000) is read
through the monitor until it shows TEXT or the time runs out. With --floppy
the image is floppy drive A: and the firmware boots from it.

Prints, one per line: "status=N" (the emulator's exit status, or "timeout"),
"debugcon=..." (the console's bytes, escaped) and "screen=..." (the screen's
characters, rows joined by "|", only with --screen-text). With --send-key
the key (a QEMU monitor key name, e.g. f11) is sent through the monitor
again and again from the start, until the screen shows TEXT (with
--screen-text) or the emulator exits. Exits 0 when the
emulator could be run, 2 when it could not (the reason on stderr).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("image")
    ap.add_argument("--timeout", type=float, default=30.0)
    ap.add_argument("--screen-text", default=None)
    ap.add_argument("--send-key", default=None)
    ap.add_argument("--floppy", action="store_true")
    a = ap.parse_args()

    qemu = shutil.which("qemu-system-i386")
    if not qemu:
        print("qemu-system-i386 is not installed", file=sys.stderr)
        return 2
    # Plain emulation: a boot of a few sectors is over in a fraction of a
    # second, less than it takes to set up a virtual machine of the kernel's.
    accel = ["-accel", "tcg"]
    with tempfile.TemporaryDirectory() as tmp:
        debugcon = os.path.join(tmp, "debugcon")
        screen = os.path.join(tmp, "screen")
        argv = [qemu, *accel, "-m", "32", "-display", "none", "-no-reboot",
                "-drive", "file=%s,format=raw,if=ide" % a.image,
                "-debugcon", "file:" + debugcon,
                "-device", "isa-debug-exit,iobase=0xf4,iosize=4",
                "-monitor", "stdio", "-serial", "none", "-parallel", "none", "-net", "none"]
        if a.floppy:
            # The image as floppy drive A:, booted from.
            argv[argv.index("file=%s,format=raw,if=ide" % a.image)] = (
                "file=%s,format=raw,if=floppy" % a.image)
            argv += ["-boot", "a"]
        p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + a.timeout
        status = None
        text = ""
        while time.monotonic() < deadline:
            status = p.poll()
            if status is not None:
                break
            if a.send_key is not None:
                try:
                    p.stdin.write(("sendkey %s\n" % a.send_key).encode())
                    p.stdin.flush()
                except BrokenPipeError:
                    continue
            if a.screen_text is not None:
                try:
                    p.stdin.write(('pmemsave 0xb8000 4000 "%s"\n' % screen).encode())
                    p.stdin.flush()
                except BrokenPipeError:
                    continue
                time.sleep(0.3)
                if os.path.exists(screen):
                    with open(screen, "rb") as f:
                        cells = f.read()
                    chars = bytes(cells[0::2]).decode("latin-1")
                    text = "|".join(chars[i:i + 80].rstrip() for i in range(0, len(chars), 80))
                    if a.screen_text in text:
                        break
            else:
                time.sleep(0.1)
        if status is None:
            try:
                p.stdin.write(b"quit\n")
                p.stdin.flush()
            except BrokenPipeError:
                pass
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        out = open(debugcon, "rb").read() if os.path.exists(debugcon) else b""
        print("status=%s" % ("timeout" if status is None else status))
        print("debugcon=" + out.decode("latin-1").replace("\\", "\\\\").replace("\n", "\\n"))
        if a.screen_text is not None:
            print("screen=" + text.rstrip("|"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
