#!/usr/bin/env python3
"""A GTK entry for bench_arrival: on every change it prints the monotonic time
in nanoseconds and its whole text, escaped, one line each."""
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

from arrival_escape import escaped  # noqa: E402


def say(text: str) -> bool:
    sys.stdout.write("%d %s\n" % (time.monotonic_ns(), text))
    sys.stdout.flush()
    return False


GLib.set_prgname("arrival-gtk")
window = Gtk.Window(title="arrival GTK entry")
window.set_default_size(600, 40)
entry = Gtk.Entry()
entry.connect("changed", lambda e: say(escaped(e.get_text().encode("utf-8"))))
window.add(entry)
window.connect("destroy", Gtk.main_quit)
window.show_all()
entry.grab_focus()
GLib.idle_add(say, "ready")
Gtk.main()
