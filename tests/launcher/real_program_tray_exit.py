#!/usr/bin/python3
"""The real program with App, its Exit chosen in the tray menu as a user
chooses it: a right click on the icon in the tray host's panel, then the
keyboard in the menu (the menu is not on the accessibility bus while it is
open). The stand-in networksetup's Wi-Fi points at the client's port, as a
core that died leaves it. Exit clears it, and the process ends well within
the launcher's 2.0 s termination wait, with code 0, and without the
"appTerminate" road (whose handler would check the system proxy again).

Run by run_real_program_tray_exit.sh under Xvfb in a session bus of its own;
Debian's python3 with python3-pyatspi. Exits 0 when every check holds, 1
otherwise.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import shutil

import pyatspi

APP_NAME = "tamsikdesktop"
REFUSING = "http://127.0.0.1:9"
LAST_CLEAR = ["-setsocksfirewallproxystate", "Wi-Fi", "off"]
TERMINATION_WAIT = 2.0


def say(text):
    print("tray-exit: " + text, flush=True)


class Failed(Exception):
    pass


# Each step ends as soon as it happened; the bound only has to hold on a
# busy two-core machine (the whole suite beside it).
STEP = 60


def wait_for(what, condition, seconds=STEP):
    deadline = time.monotonic() + seconds
    while True:
        try:
            value = condition()
        except Exception:
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failed("%s did not happen within %d s" % (what, seconds))
        time.sleep(0.05)


def invocations(log):
    try:
        with open(log) as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def tray_icon_centre():
    """Where the client's icon sits in the tray host's panel."""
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


def tray_menu_open():
    """Whether a top-level window of the client other than its main window
    (the menu) is mapped."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        if '("%s" "%s")' % (APP_NAME, APP_NAME) not in line:
            continue
        m = re.search(r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", line)
        if m:
            w, h = int(m.group(1)), int(m.group(2))
            if (w, h) != (420, 840) and w > 50 and h > 30:
                return True
    return False


def on_the_bus():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == APP_NAME:
            return True
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    bin_dir = os.path.join(args.build, "bin")

    work = tempfile.mkdtemp(prefix="tamsik-tray-exit.")
    for name in ("data", "tmp", "run", "path"):
        os.mkdir(os.path.join(work, name))
    os.chmod(os.path.join(work, "run"), 0o700)
    networksetup = os.path.join(work, "path", "networksetup")
    os.symlink(os.path.join(bin_dir, "networksetup"), networksetup)
    log = os.path.join(work, "networksetup.log")

    env = dict(os.environ)
    for name in ("http_proxy", "no_proxy", "NO_PROXY", "HTTPS_PROXY"):
        env.pop(name, None)
    env.update(
        {
            "TMPDIR": os.path.join(work, "tmp"),
            "TAMSIK_DATA_DIR": os.path.join(work, "data"),
            "XDG_RUNTIME_DIR": os.path.join(work, "run"),
            "PATH": os.path.join(work, "path") + ":" + env.get("PATH", "/usr/bin:/bin"),
            "NETWORKSETUP_STATE": os.path.join(work, "networksetup-state.json"),
            "NETWORKSETUP_LOG": log,
            # No backend: every base URL refuses at once.
            "TAMSIK_BACKEND_URL_1": REFUSING,
            "TAMSIK_BACKEND_URL_2": REFUSING,
            "TAMSIK_BACKEND_URL_3": REFUSING,
            "TAMSIK_BACKEND_URL_4": REFUSING,
            "https_proxy": REFUSING,
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "TAMSIK_REPORT_WINDOW_SHOWN": "1",
        }
    )

    helpers = []
    client = None
    client_log = os.path.join(work, "client.log")
    try:
        helpers.append(
            subprocess.Popen(
                ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
        )
        helpers.append(
            subprocess.Popen(
                ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32"],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
        )
        with open(client_log, "w") as out:
            client = subprocess.Popen([os.path.join(bin_dir, APP_NAME)], env=env, stdout=out, stderr=out)

        wait_for("the window", lambda: "tamsik: window shown" in open(client_log).read())
        wait_for("the client on the accessibility bus", on_the_bus)
        # The main screen's start-up stops what an earlier run left and
        # clears the system proxy; afterwards the Wi-Fi is pointed at the
        # client's port as a core that died leaves it.
        wait_for("the start-up's clear", lambda: LAST_CLEAR in invocations(log))
        for command in ("-setwebproxy", "-setsecurewebproxy"):
            subprocess.run([networksetup, command, "Wi-Fi", "127.0.0.1", "11086"], env=env, check=True)
        seen = len(invocations(log))

        x, y = wait_for("the tray icon in the panel", tray_icon_centre)
        pyatspi.Registry.generateMouseEvent(x, y, "b3c")
        wait_for("the tray menu", tray_menu_open)
        # Exit is the menu's last entry.
        pyatspi.Registry.generateKeyboardEvent(0xFF52, None, pyatspi.KEY_SYM)  # Up
        chosen = time.monotonic()
        pyatspi.Registry.generateKeyboardEvent(0xFF0D, None, pyatspi.KEY_SYM)  # Return
        code = None
        deadline = chosen + STEP
        while code is None and time.monotonic() < deadline:
            code = client.poll()
            if code is None:
                time.sleep(0.01)
        ended = time.monotonic()
        if code is None:
            raise Failed("the client did not end after Exit")
        took = ended - chosen
        say("Exit chosen: the client ended %.0f ms later with code %d" % (took * 1000, code))
        if code != 0:
            raise Failed("exit code %d, not 0" % code)
        if took >= TERMINATION_WAIT:
            raise Failed("the client ended %.2f s after Exit: the termination wait came" % took)

        # The clear goes out as a launched chain: let it reach its end.
        wait_for("the clear of the system proxy", lambda: LAST_CLEAR in invocations(log)[seen:])
        after = invocations(log)[seen:]
        listings = sum(1 for call in after if call == ["-listallnetworkservices"])
        queries = sum(1 for call in after if call == ["-getsecurewebproxy", "Wi-Fi"])
        say("networksetup after Exit: %d listings, %d secure-web queries" % (listings, queries))
        # Exit's check (listing, query) and its clear (listing, chain); the
        # "appTerminate" road would have checked once more.
        if (listings, queries) != (2, 1):
            raise Failed("networksetup was asked %s" % after)
        state = subprocess.run([networksetup, "-getsecurewebproxy", "Wi-Fi"], env=env, capture_output=True, text=True)
        if "Enabled: No" not in state.stdout:
            raise Failed("the secure web proxy is still on: %s" % state.stdout)
        return 0
    except Failed as e:
        say("FAILED: %s" % e)
        try:
            say("client output:\n" + open(client_log).read())
        except OSError:
            pass
        return 1
    finally:
        if client is not None and client.poll() is None:
            client.kill()
            client.wait()
        for helper in helpers:
            helper.terminate()
            try:
                helper.wait(5)
            except subprocess.TimeoutExpired:
                helper.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
