#!/usr/bin/python3
# Uses the settings window through the accessibility bus alone, as a screen
# reader would: finds controls by role and name, follows Tab through them and
# reads the oldest of the history's rows. Prints what went wrong and exits 1.
import subprocess
import sys
import time

import pyatspi

APP = "parlow-voice-settings"
CONTROLS = {"push button", "page tab", "check box", "combo box", "text"}
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def poll(get, limit=15.0):
    end = time.monotonic() + limit
    while True:
        try:
            value = get()
        except Exception:  # the tree changes under a reader
            value = None
        if value or time.monotonic() > end:
            return value
        time.sleep(0.05)


def app():
    for candidate in pyatspi.Registry.getDesktop(0):
        if candidate is not None and candidate.name == APP:
            return candidate
    return None


def walk(node):
    """Every object under `node` in reading order; a choice list's popup is not
    part of the page."""
    for child in node:
        if child is None:
            continue
        yield child
        if child.getRoleName() != "combo box":
            yield from walk(child)


def find(role, name):
    for node in walk(app()):
        if node.getRoleName() == role and node.name == name:
            return node
    return None


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def press(node, action):
    actions = node.queryAction()
    for i in range(actions.nActions):
        if actions.getName(i) == action:
            return actions.doAction(i)
    return check(False, f"{node.getRoleName()} '{node.name}' has no action {action}")


def focused():
    for node in walk(app()):
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            return node
    return None


def key(name):
    subprocess.run(["xdotool", "key", name], check=True, timeout=20)


def describe(node):
    return f"{node.getRoleName()} '{node.name}'"


def controls():
    return [n for n in walk(app()) if n.getRoleName() in CONTROLS and
            n.getState().contains(pyatspi.STATE_FOCUSABLE)]


def main():
    if not poll(lambda: app() is not None and find("push button", "Save")):
        print("no window with a Save button on the accessibility bus")
        return 1

    for tab in ("Dictation", "Text", "History"):
        check(find("page tab", tab) is not None, f"no page tab '{tab}'")
    check(find("page tab", "Dictation").getState().contains(pyatspi.STATE_SELECTED),
          "the open page's tab is not selected")

    tones = find("check box", "Cue tones")
    if check(tones is not None, "no check box 'Cue tones'"):
        check(tones.getState().contains(pyatspi.STATE_CHECKED), "'Cue tones' is not ticked")
        press(tones, "Toggle")
        check(poll(lambda: not find("check box", "Cue tones").getState().contains(
            pyatspi.STATE_CHECKED)), "toggling 'Cue tones' left it ticked")
    check(find("text", "Streaming hotkey") is not None, "the hotkey field has no label name")

    # Tab visits every control of the page once, in reading order, and wraps;
    # where it starts depends on what had the focus.
    order = [describe(n) for n in controls()]
    key("Tab")
    first = poll(focused)
    seen = [describe(first)] if first else []
    for _ in range(len(order)):
        before = seen[-1] if seen else None
        key("Tab")
        now = poll(lambda: focused() if focused() and describe(focused()) != before else None,
                   5.0)
        if now is None:
            break
        seen.append(describe(now))
    at = order.index(seen[0]) if seen and seen[0] in order else 0
    expected = order[at:] + order[:at]
    check(seen[:len(expected)] == expected and seen[len(expected):] == expected[:1],
          f"Tab order\n  seen:     {seen}\n  expected: {expected} and wrap")

    # Every control of every page has a name, icon buttons included.
    for tab in ("Text", "Dictation"):
        press(find("page tab", tab), "Press")
        poll(lambda: find("page tab", tab).getState().contains(pyatspi.STATE_SELECTED))
        nameless = [n.getRoleName() for n in controls() if not n.name]
        check(not nameless, f"nameless controls on {tab}: {nameless}")

    press(find("page tab", "History"), "Press")
    if not check(poll(lambda: find("page tab", "History").getState().contains(
            pyatspi.STATE_SELECTED)), "the History tab did not open"):
        return 1
    check(poll(lambda: find("list item", "transcript number 9999")),
          "the newest row is not listed first")

    # Drags the page's scroll bar to its end, as far as the list goes.
    def page_bar():
        bars = [n for n in walk(app()) if n.getRoleName() == "scroll bar"]
        return max(bars, key=lambda b: b.queryValue().maximumValue) if bars else None
    bar = poll(page_bar)
    if check(bar is not None, "no scroll bar"):
        value = bar.queryValue()
        value.currentValue = value.maximumValue
        last = poll(lambda: (lambda n: n if n and showing(n) else None)(
            find("list item", "transcript number 0")))
        check(last is not None, "the oldest row is not shown at the end of the list")
        if last:
            check(last.description != "", "the oldest row has no time")
            row = last.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            frame = app()[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            check(row.height > 0 and frame.y <= row.y and
                  row.y + row.height <= frame.y + frame.height,
                  f"the oldest row at {row.y}+{row.height} is outside the window "
                  f"{frame.y}+{frame.height}")

    for failure in failures:
        print(failure)
    return 1 if failures else 0


sys.exit(main())
