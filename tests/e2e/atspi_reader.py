#!/usr/bin/python3
# Reads what a screen reader gets from the program: its accessibility tree and
# the events on the desktop's accessibility bus (AT-SPI). Started by
# atspi.mjs inside the test's private session; one JSON request a line on
# stdin, one JSON answer a line on stdout:
#   {"cmd": "tree"}            every object of the program's page: role, name,
#                              description, text, states, value, and the
#                              attributes a screen reader reads (live regions,
#                              a value text)
#   {"cmd": "events", "since": n}
#                              the events heard after the n-th, and the count
# Events are heard from the start, so that none is lost between two requests.
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

EVENTS = [
    "object:text-changed:insert",
    "object:children-changed:add",
    "object:announcement",
    "object:state-changed:focused",
    "object:property-change:accessible-name",
]
heard = []


def safe(fn, default=None):
    try:
        return fn()
    except Exception:
        return default


def text_of(acc):
    t = safe(lambda: acc.get_text_iface())
    if t is None:
        return None
    n = safe(lambda: Atspi.Text.get_character_count(t), 0)
    return safe(lambda: Atspi.Text.get_text(t, 0, n), None)


def states_of(acc):
    s = safe(lambda: acc.get_state_set())
    if s is None:
        return []
    return [Atspi.StateType(v).value_nick for v in s.get_states()]


def attrs_of(acc):
    attrs = safe(lambda: acc.get_attributes(), {}) or {}
    return {k: v for k, v in attrs.items() if k in ("live", "container-live", "atomic", "container-atomic", "valuetext")}


def value_of(acc):
    v = safe(lambda: acc.get_value_iface())
    if v is None:
        return None
    return {
        "now": safe(lambda: Atspi.Value.get_current_value(v)),
        "min": safe(lambda: Atspi.Value.get_minimum_value(v)),
        "max": safe(lambda: Atspi.Value.get_maximum_value(v)),
        "text": safe(lambda: Atspi.Value.get_text(v)),
    }


def node(acc):
    return {
        "role": safe(lambda: acc.get_role_name(), ""),
        "name": safe(lambda: acc.get_name(), "") or "",
        "description": safe(lambda: acc.get_description(), "") or "",
        "text": text_of(acc),
        "states": states_of(acc),
        "attrs": attrs_of(acc),
        "value": value_of(acc),
    }


def on_event(e):
    data = e.any_data
    # A node added to a live region is read out from its own text.
    if isinstance(data, Atspi.Accessible):
        data = text_of(data)
    heard.append(
        {
            "type": e.type,
            "detail1": e.detail1,
            "data": data if isinstance(data, str) else None,
            "source": safe(lambda: node(e.source), {}),
        }
    )


def program():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and "sweepkin" in (safe(lambda: app.get_name(), "") or "").lower():
            return app
    return None


def tree():
    app = program()
    if app is None:
        return []
    out = []
    stack = [(app, 0)]
    while stack:
        acc, depth = stack.pop()
        n = node(acc)
        n["depth"] = depth
        out.append(n)
        count = safe(lambda: acc.get_child_count(), 0)
        kids = [safe(lambda: acc.get_child_at_index(i)) for i in range(count)]
        stack.extend((k, depth + 1) for k in reversed(kids) if k is not None)
    return out


def answer(line):
    req = json.loads(line)
    if req["cmd"] == "tree":
        return {"tree": tree()}
    if req["cmd"] == "events":
        return {"events": heard[req.get("since", 0) :], "count": len(heard)}
    return {"error": f"unknown request {req['cmd']}"}


def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    try:
        reply = answer(line)
    except Exception as e:  # the test reads the failure as its answer
        reply = {"error": repr(e)}
    sys.stdout.write(json.dumps(reply) + "\n")
    sys.stdout.flush()
    return True


listener = Atspi.EventListener.new(on_event)
for kind in EVENTS:
    listener.register(kind)

loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_input)
sys.stdout.write(json.dumps({"ready": True}) + "\n")
sys.stdout.flush()
loop.run()
