#!/usr/bin/python3
# Another program on the same display that the user drags text from, as from a browser's address
# bar: a small window (title "drag source") whose label offers its text as a link list and as
# plain text. Usage: drag_source.py TEXT
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

text = sys.argv[1]
URI_LIST, PLAIN = 1, 2

window = Gtk.Window(title="drag source")
window.set_default_size(160, 80)
window.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me"))
window.add(box)

targets = [Gtk.TargetEntry.new("text/uri-list", 0, URI_LIST), Gtk.TargetEntry.new("text/plain", 0, PLAIN)]
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, targets, Gdk.DragAction.COPY)


def on_get(_widget, _context, data, info, _time):
    if info == URI_LIST:
        data.set_uris([text])
    else:
        data.set_text(text, -1)


box.connect("drag-data-get", on_get)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
