#!/usr/bin/python3
"""Drives a running tamsikdesktop from outside, as a user would: through the
accessibility bus (the buttons, labels and fields that Qt publishes there)
and, for the tray icon, a right click on it in the tray host's panel and the
keyboard in its menu. Run by scripts/demo
under Xvfb; Debian's python3 with python3-pyatspi.

Steps: consent, the backend's notice, a server group from the server list,
the sign-in that its connect asks for, connect, a request through the core's HTTP port to a local server that
this script runs, disconnect, Exit from the tray menu. A
screenshot of each step goes to --shots. Exits non-zero at the first step that
does not happen within its time.
"""

import argparse
import http.server
import os
import re
import subprocess
import sys
import threading
import time
import urllib.request

import pyatspi

APP_NAME = "tamsikdesktop"


def say(text):
    print("demo: " + text, flush=True)


class Failed(Exception):
    pass


def wait_for(what, condition, seconds):
    """Polls `condition` until it yields something true; that value."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            value = condition()
        except Exception:  # the tree changes under us while we walk it
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failed("%s did not happen within %d s" % (what, seconds))
        time.sleep(0.1)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == APP_NAME:
            return app
    return None


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def find(role, name=None, pattern=None):
    """The first showing accessible of `role` whose name is `name` (or
    matches `pattern`) in the client's tree."""
    app = application()
    if app is None:
        return None
    for node in walk(app):
        if node.getRoleName() != role or not showing(node):
            continue
        if name is not None and node.name != name:
            continue
        if pattern is not None and not re.search(pattern, node.name or ""):
            continue
        return node
    return None


def dump_tree():
    """The client's accessible tree, for a step that failed."""
    app = application()
    if app is None:
        print("(the client is not on the accessibility bus)")
        return

    def show(node, depth):
        mark = "" if showing(node) else " (hidden)"
        print("%s[%s] %r%s" % ("  " * depth, node.getRoleName(), node.name, mark))
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is not None:
                show(child, depth + 1)

    show(app, 0)


def type_into(role, name, text, seconds):
    field = wait_for('the %s "%s"' % (role, name), lambda: find(role, name), seconds)
    field.queryEditableText().setTextContents(text)


def press(role, name, seconds):
    node = wait_for('the %s "%s"' % (role, name), lambda: find(role, name), seconds)
    node.queryAction().doAction(0)


def screenshot(shots, name, what):
    path = "%s/%s.png" % (shots, name)
    subprocess.run(["/usr/bin/import", "-window", "root", path], check=True)
    say("screenshot of %s: %s" % (what, path))


class LocalServer:
    """The local server that the request through the core goes to."""

    def __init__(self):
        self.paths = []
        seen = self.paths

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append(self.path)
                body = b"reached the local server through the core\n"
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def request_through_core(http_port, server):
    url = "http://127.0.0.1:%d/demo-through-the-core" % server.port
    proxy = urllib.request.ProxyHandler({"http": "http://127.0.0.1:%d" % http_port})
    opener = urllib.request.build_opener(proxy)
    # A busy machine's core may take a while to relay the first request.
    with opener.open(url, timeout=40) as reply:
        body = reply.read().decode()
    if "/demo-through-the-core" not in server.paths:
        raise Failed("the request did not reach the local server")
    say("GET %s through 127.0.0.1:%d reached the local server: %s" % (url, http_port, body.strip()))


def tray_icon_centre():
    """Where the client's icon sits in trayer's panel (xwininfo's tree)."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    in_panel = False
    for line in tree.splitlines():
        if '"panel"' in line:
            in_panel = True
            continue
        if in_panel and '"%s"' % APP_NAME in line:
            m = re.search(r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", line)
            if m:
                w, h, x, y = map(int, m.groups())
                return x + w // 2, y + h // 2
    return None


def tray_menu_window():
    """The geometry of the client's open tray menu: a top-level window of
    the client that is neither its main window nor one of Qt's helpers."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        if '("%s" "%s")' % (APP_NAME, APP_NAME) not in line:
            continue
        m = re.search(r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", line)
        if not m:
            continue
        w, h, x, y = map(int, m.groups())
        if (w, h) != (420, 840) and w > 50 and h > 30:
            return x, y, w, h
    return None


def choose_exit_in_tray_menu(shots, seconds):
    x, y = wait_for("the tray icon in the panel", tray_icon_centre, seconds)
    pyatspi.Registry.generateMouseEvent(x, y, "b3c")
    wait_for("the tray menu", tray_menu_window, seconds)
    screenshot(shots, "demo-tray-menu", "the tray menu")
    # The menu is a popup that Qt does not publish on the bus while it is
    # open: choose its last entry, Exit, from the keyboard as a user may.
    item = find("menu item", "Exit")
    if item is not None:
        item.queryAction().doAction(0)
        return
    pyatspi.Registry.generateKeyboardEvent(0xFF52, None, pyatspi.KEY_SYM)  # Up: the last entry
    pyatspi.Registry.generateKeyboardEvent(0xFF0D, None, pyatspi.KEY_SYM)  # Return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shots", required=True)
    parser.add_argument("--http-port", type=int, default=11086)
    parser.add_argument("--timeout", type=int, default=40, help="seconds per step")
    parser.add_argument("--email", default="demo@tamsik.example", help="an account of the local backend's fixtures")
    parser.add_argument("--password", default="demo-pass-1")
    parser.add_argument(
        "--connected-hook",
        default="",
        help="a shell command run while connected, after the request (bench/connected_bench); "
        "$CONNECT_MS holds the time from the press to the probe's result",
    )
    args = parser.parse_args()
    step = args.timeout

    server = LocalServer()
    try:
        wait_for("the client on the accessibility bus", application, step)

        wait_for('the consent dialog\'s "Agree"', lambda: find("push button", "Agree"), step)
        screenshot(args.shots, "demo-consent", "the privacy consent")
        press("push button", "Agree", step)
        say("consent given")
        wait_for("the main screen", lambda: find("push button", "Connect"), step)
        # The backend's notice (the local backend always has one).
        wait_for("the backend's notice", lambda: find("label", "Message"), step)
        screenshot(args.shots, "demo-main-screen", "the main screen after consent, with the backend's notice")
        press("push button", "Ok", step)
        wait_for("the notice to close", lambda: find("label", "Message") is None, step)

        # The server list: the first group of the local backend's fixtures.
        # Choosing connects at once, which without an account asks for a
        # sign-in first.
        press("push button", "Location", step)
        wait_for("the server list", lambda: find("push button", "Recommended"), step)
        screenshot(args.shots, "demo-server-list", "the server list")
        press("push button", "Recommended", step)
        say("server group Recommended chosen")
        wait_for("the sign-in question", lambda: find("label", "Please login first"), step)
        press("push button", "Ok", step)
        role = "password text"
        type_into("text", "Email Address", args.email, step)
        if find(role, "Password") is None:
            role = "text"
        type_into(role, "Password", args.password, step)
        screenshot(args.shots, "demo-sign-in", "the sign-in page")
        press("push button", "LOGIN", step)
        wait_for("the end of the sign-in", lambda: find("push button", "LOGIN") is None, step)
        say("signed in as %s" % args.email)

        button = wait_for('the push button "Connect"', lambda: find("push button", "Connect"), step)
        pressed = time.monotonic()
        button.queryAction().doAction(0)
        say("connect pressed")
        probe = wait_for(
            "the probe's result",
            lambda: find("label", pattern=r"^(HTTPS handshake took \d+ ms|Internet Unavailable)$"),
            step,
        )
        connect_ms = (time.monotonic() - pressed) * 1000
        wait_for("the connection", lambda: find("push button", "Connected"), step)
        say("connected; the connection test says: %s" % probe.name)
        say("connect: %.0f ms from the press to the probe's result" % connect_ms)
        screenshot(args.shots, "demo-connected", "the connected main screen")

        request_through_core(args.http_port, server)
        screenshot(args.shots, "demo-request-through-core", "the screen after the request")
        if args.connected_hook:
            env = dict(os.environ, CONNECT_MS="%.0f" % connect_ms)
            subprocess.run(["/bin/sh", "-c", args.connected_hook], env=env, check=True)

        press("push button", "Connected", step)
        wait_for("the disconnect", lambda: find("push button", "Connect"), step)
        say("disconnected")
        screenshot(args.shots, "demo-disconnected", "the disconnected main screen")

        choose_exit_in_tray_menu(args.shots, step)
        say("Exit chosen in the tray menu")
    except Failed as e:
        say("FAILED: %s" % e)
        dump_tree()
        try:
            screenshot(args.shots, "demo-failed", "the screen when it failed")
        except Exception:
            pass
        return 1
    finally:
        server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
