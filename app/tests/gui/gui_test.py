"""The real program in a real window: one scenario per run, each in a World of its own.

    scripts/private-bus python3 app/tests/gui/gui_test.py --build BUILD_DIR --artifacts DIR --scenario NAME

Screenshots and every process's log go to DIR/NAME/.
"""

import argparse
import os
import subprocess
import sys
import time

from harness import PRODUCT, Failure, World, wait_for

SCENARIOS = {}

# A rendered page has text, a logo and antialiased edges; a blank web view is one or two colours.
MIN_PAGE_COLOURS = 64
MIN_FIGURE_COLOURS = 16
# The left edge of the content's first banner, and the page's accent colour that marks a ready
# release's banner there.
UPDATE_BANNER_EDGE = (17, 70)
ACCENT_COLOUR = "e3b75c"
# The signed-out banner's colour at the same edge.
WARNING_COLOUR = "e8a33d"


def scenario(function):
    SCENARIOS[function.__name__] = function
    return function


def check(condition, message):
    if not condition:
        raise Failure(message)


def expect_page_rendered(world, window, name, timeout=30.0):
    """Screenshots until the page shows a Status; a view that stays blank, or a page that never
    gets past its start ("Starting..."), fails. The row of figures below the banner (markets,
    items, scans, last sync) is drawn only from a Status; before one it is plain background."""
    deadline = time.monotonic() + timeout
    while True:
        png = world.screenshot(window, name)
        colours = world.colour_count(png)
        width, _ = world.window_geometry(window)
        figures = world.colour_count(png, crop=(width - 32, 56, 16, 122))
        if colours >= MIN_PAGE_COLOURS and figures >= MIN_FIGURE_COLOURS:
            return png
        if time.monotonic() > deadline:
            state = "stays blank" if colours < MIN_PAGE_COLOURS else "shows no status"
            raise Failure(f"{name}: the web view {state} ({colours} colours, {figures} in the figures; {png})")
        time.sleep(0.25)


def signed_in_world(world, *fake_args):
    world.start_display()
    world.start_watcher()
    world.start_fake_network("--session", "qv-session-1=qv-api-1", *fake_args)
    world.write_state(world.services(), session="qv-session-1", account="Thrallmar Trader")


def wait_registered(world):
    return wait_for("the tray icon to register", world.registered)


def quit_from_tray(world, program):
    # The program may end before the menu's Event call is answered; only its end counts.
    try:
        world.ask_watcher("click", "Quit")
    except Failure:
        pass
    code = program.wait(20)
    check(code == 0, f"Quit ended the program with code {code}")


def prepare_game(world, scans=1):
    """A game folder with the companion addon and one account holding a recent scan."""
    game = os.path.join(world.root, "games", "World of Warcraft")
    flavor = os.path.join(game, "_retail_")
    addon = os.path.join(flavor, "Interface", "AddOns", "Quorvantile")
    saved = os.path.join(flavor, "WTF", "Account", "GUITEST", "SavedVariables")
    os.makedirs(addon)
    os.makedirs(saved)
    with open(os.path.join(addon, "Quorvantile.toc"), "w") as f:
        f.write("## Title: Quorvantile\n")
    generator = os.path.join(world.build, "tools", "gen-savedvars")
    subprocess.run([generator, "--scans", str(scans), "--rows", "50", "--first-time", str(int(time.time()) - 600),
                    "--output", os.path.join(saved, "Quorvantile.lua")], check=True)
    return game


def serve_prices(world, market="US-Kestrel-Alliance"):
    prices = os.path.join(world.root, "prices")
    os.makedirs(os.path.join(prices, "m1"))
    now = int(time.time())
    with open(os.path.join(prices, "markets.json"), "w") as f:
        f.write('{"format":1,"markets":[{"key":"%s","path":"m1/current.json","generated":%d}]}' % (market, now))
    with open(os.path.join(prices, "m1", "current.json"), "w") as f:
        f.write('{"format":1,"market":"%s","generated":%d,"columns":["key","value"],'
                '"rows":[["19019",2500000],["172230",8400]]}' % (market, now))
    return prices


@scenario
def first_run(world):
    world.start_display()
    world.start_watcher()
    world.start_fake_network()
    # No state.json: a first run, which shows the window even when started hidden.
    program = world.launch("--hidden")
    wait_registered(world)
    first_tooltip = world.tooltip()
    check(first_tooltip in (PRODUCT, f"{PRODUCT}: not signed in"), f"first tooltip {first_tooltip!r}")
    labels = world.menu_labels()
    check(labels == ["Open Quorvantile", "Sync now", "Quit"], f"tray menu {labels}")
    window = world.main_window()
    check(world.window_geometry(window) == (760, 640), f"window size {world.window_geometry(window)}")
    wait_for("the tooltip to show the status", lambda: world.tooltip() == f"{PRODUCT}: not signed in")
    wait_for("the autostart entry", lambda: os.path.exists(world.autostart_entry))
    validated = subprocess.run(["desktop-file-validate", world.autostart_entry], capture_output=True, text=True)
    check(validated.returncode == 0, f"desktop-file-validate: {validated.stdout}{validated.stderr}")
    with open(world.autostart_entry) as f:
        entry = f.read()
    check("--hidden" in entry and os.path.realpath(world.program) in entry, f"autostart entry:\n{entry}")
    wait_for("state.json after the first pass", lambda: os.path.exists(os.path.join(world.data_dir, "state.json")))
    expect_page_rendered(world, window, "first-run")
    quit_from_tray(world, program)


@scenario
def hidden_start(world):
    world.start_display()
    world.start_watcher()
    # The site holds every request for a while, so the first pass is still running when the
    # tooltip is read: it is setup's until the first publication.
    pit = world.tarpit(hold_seconds=6)
    world.write_state({"site_url": pit.url, "ingest_url": pit.url, "prices_url": pit.url}, session="qv-session-1")
    program = world.launch("--hidden")
    wait_registered(world)
    wait_for("the first pass to reach the site", lambda: pit.connections >= 1)
    check(world.tooltip() == PRODUCT, f"tooltip during the first pass: {world.tooltip()!r}")
    wait_for("the tooltip to show the pass's problem",
             lambda: world.tooltip().startswith(f"{PRODUCT}: ") and world.tooltip() != f"{PRODUCT}: not signed in",
             timeout=60)
    check(world.windows(True) == [], "the window shows although the start was hidden")
    check(not os.path.exists(world.autostart_entry), "autostart was switched on at a later run")
    check(program.poll() is None, "the program ended")
    quit_from_tray(world, program)


@scenario
def second_instance(world):
    world.start_display()
    world.start_watcher()
    world.start_fake_network()
    world.write_state(world.services())
    program = world.launch("--hidden")
    wait_registered(world)
    wait_for("the first pass", lambda: world.tooltip() == f"{PRODUCT}: not signed in")
    check(world.windows(True) == [], "the window shows although the start was hidden")
    time.sleep(3)  # the page's start-up ends while the window is hidden
    second = world.launch("--hidden", name="second")
    code = second.wait(30)
    check(code == 0, f"the second launch ended with code {code}")
    window = world.main_window(timeout=15)
    # The page waits to render while hidden: the status of the pass that ran meanwhile is drawn
    # once the window shows.
    expect_page_rendered(world, window, "after-hidden-start", timeout=10)
    check(len(world.registered()) == 1, f"more than one tray icon: {world.registered()}")
    check(program.poll() is None, "the first instance ended")
    quit_from_tray(world, program)


@scenario
def close_and_activate(world):
    signed_in_world(world)
    program = world.launch()
    window = world.main_window()
    wait_for("the first pass's price download", lambda: world.fake_requests("/v1/prices/markets.json"))
    world.request_close(window)
    wait_for("the window to hide", lambda: world.windows(True) == [], timeout=10)
    check(program.poll() is None, "closing the window ended the program")
    before = len(world.fake_requests("/v1/prices/markets.json"))
    world.ask_watcher("click", "Sync now")
    wait_for("a pass while the window is hidden",
             lambda: len(world.fake_requests("/v1/prices/markets.json")) > before)
    world.ask_watcher("activate")
    window = world.main_window(timeout=10)
    expect_page_rendered(world, window, "after-activate")
    quit_from_tray(world, program)


@scenario
def sync_now(world):
    signed_in_world(world)
    program = world.launch("--hidden")
    wait_registered(world)
    wait_for("the first pass's price download", lambda: world.fake_requests("/v1/prices/markets.json"))
    before = len(world.fake_requests())
    world.ask_watcher("click", "Sync now")
    wait_for("the forced pass's requests", lambda: len(world.fake_requests("/v1/prices/markets.json")) >= 2)
    check(len(world.fake_requests()) > before, "Sync now sent nothing")
    quit_from_tray(world, program)


@scenario
def quit_during_pass(world):
    world.start_display()
    world.start_watcher()
    world.start_fake_network("--session", "qv-session-1=qv-api-1")
    # The prices service holds the request: the first pass stays in its price download.
    pit = world.tarpit(hold_seconds=120)
    world.write_state(world.services(prices=pit.url), session="qv-session-1")
    program = world.launch("--hidden")
    wait_registered(world)
    wait_for("the pass to reach the prices service", lambda: pit.connections >= 1)
    started = time.monotonic()
    quit_from_tray(world, program)
    check(time.monotonic() - started < 60, "Quit waited for the pass")


@scenario
def page(world):
    world.start_display()
    world.start_watcher()
    prices = serve_prices(world)
    world.start_fake_network("--session", "qv-session-1=qv-api-1", "--prices", prices)
    game = prepare_game(world)
    settings = world.services()
    settings["paths"] = [game]
    world.write_state(settings, session="qv-session-1", account="Thrallmar Trader")
    program = world.launch()
    window = world.main_window()
    wait_for("the scan's upload", lambda: world.fake_requests("/v1/scans"))
    wait_for("the price file", lambda: world.fake_requests("/v1/prices/m1/current.json"))
    data_addon = os.path.join(game, "_retail_", "Interface", "AddOns", "Quorvantile_Data", "Data.lua")
    wait_for("the data addon", lambda: os.path.exists(data_addon))
    time.sleep(1.5)  # the page renders the pass's status event
    check(world.window_geometry(window) == (760, 640), f"window size {world.window_geometry(window)}")
    expect_page_rendered(world, window, "page-760x640")
    world.run(["xdotool", "windowsize", "--sync", window, "600", "420"], check=True)
    wait_for("the smallest size", lambda: world.window_geometry(window) == (600, 420), timeout=10)
    time.sleep(1.0)
    expect_page_rendered(world, window, "page-600x420")
    quit_from_tray(world, program)


def start_signed_out(world, *fake_args):
    """The program signed out, its page rendered; gives the program and its window."""
    world.start_display()
    world.start_watcher()
    world.start_fake_network(*fake_args)
    world.install_url_recorder()
    world.write_state(world.services())
    program = world.launch()
    window = world.main_window()
    wait_for("the first pass", lambda: world.tooltip() == f"{PRODUCT}: not signed in")
    time.sleep(1.0)
    expect_page_rendered(world, window, "sign-in-before")
    return program, window


def click_sign_in(world, window):
    # The banner's "Sign in" button, at the right end of the first row below the header.
    world.run(["xdotool", "windowactivate", "--sync", window], check=True)
    width, _ = world.window_geometry(window)
    world.run(["xdotool", "mousemove", "--window", window, str(width - 70), "83", "click", "1"], check=True)


@scenario
def sign_in(world):
    program, window = start_signed_out(world, "--auto-approve", "4")
    click_sign_in(world, window)
    device = world.fake_url.replace("127.0.0.1", "localhost") + "/device"
    wait_for("the opener to get the approval page", lambda: world.opened_urls() == [device])
    time.sleep(1.0)
    expect_page_rendered(world, window, "sign-in-code")
    wait_for("the approved sign-in", lambda: world.tooltip() != f"{PRODUCT}: not signed in", timeout=30)
    quit_from_tray(world, program)


@scenario
def sign_in_refused_page(world):
    """A site whose approval page the program will not open: nothing opens, and the page stays
    signed out with the refusal instead of asking to approve a code (the status banner, the first
    one, keeps the warning colour and never takes the accent of the code's banner)."""
    program, window = start_signed_out(world, "--verification-uri", "http://localhost.attacker.example/device")
    click_sign_in(world, window)
    wait_for("the sign-in's start on the site", lambda: world.fake_requests("/api/auth/device/code"))
    time.sleep(2.0)  # the worker's reply, the pass after it and the page's render
    png = expect_page_rendered(world, window, "sign-in-refused")
    edge = world.pixel(png, *UPDATE_BANNER_EDGE)
    check(edge == WARNING_COLOUR, f"the status banner's edge is {edge}, not the signed-out warning {WARNING_COLOUR}")
    check(world.opened_urls() == [], f"opened {world.opened_urls()}")
    quit_from_tray(world, program)


@scenario
def update(world):
    world.start_display()
    world.start_watcher()
    world.start_fake_network()
    built = world.program
    installed = world.install_program_copy()
    # The release is this same build (the version is compiled in); bytes after the ELF image
    # change nothing when it runs, but tell the package apart from the file it replaces.
    with open(built, "rb") as f:
        package = f.read() + b"\nquorvantile gui test release 0.2.0\n"
    release = world.release_server("0.2.0", package)
    settings = world.services()
    settings["auto_update"] = True
    world.write_state(settings)
    program = world.launch()
    window = world.main_window()
    wait_registered(world)
    pid = program.pid
    replaced = os.stat(installed).st_ino
    check(os.readlink(f"/proc/{pid}/exe") == installed, f"the program runs from {os.readlink(f'/proc/{pid}/exe')}")

    # The schedule checks at its first tick after the first Status: up to one 60 s tick.
    item = "Restart to update to 0.2.0"
    wait_for("the tray's update item", lambda: (world.menu_labels() or [None])[0] == item, timeout=120, interval=1.0)
    check(world.menu_labels() == [item, "Open Quorvantile", "Sync now", "Quit"], f"tray menu {world.menu_labels()}")
    check(release.requests.count("/package") == 1, f"release server requests {release.requests}")
    # The page renders every progress event before the "update" one. Its first banner, at the
    # top of the content, becomes the ready release's: the left edge turns the accent colour.
    def update_banner():
        png = expect_page_rendered(world, window, "update-ready")
        return world.pixel(png, *UPDATE_BANNER_EDGE) == ACCENT_COLOUR
    wait_for("the page's update banner", update_banner, timeout=90, interval=1.0)

    # The program may replace its image before the menu's Event call is answered.
    try:
        world.ask_watcher("click", item)
    except Failure:
        pass
    wait_for("the tray to register again", lambda: len(world.registered()) >= 2, timeout=60)
    check(program.poll() is None, f"the program ended with code {program.returncode} instead of restarting")
    exe = os.readlink(f"/proc/{pid}/exe")
    check(exe == installed, f"after the restart process {pid} runs {exe}")
    check(os.stat(f"/proc/{pid}/exe").st_ino != replaced, "the program still runs the replaced file")
    with open(f"/proc/{pid}/exe", "rb") as f:
        check(f.read() == package, "the running file is not the package")
    check(sorted(os.listdir(os.path.dirname(installed))) == ["quorvantile"], "the install left files behind")
    window = world.main_window()
    expect_page_rendered(world, window, "after-restart")
    quit_from_tray(world, program)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--scenario", required=True, choices=sorted(SCENARIOS))
    args = parser.parse_args()
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        sys.exit("run under scripts/private-bus: the scenarios need a private session bus")
    with World(args.build, args.artifacts, args.scenario) as world:
        try:
            SCENARIOS[args.scenario](world)
        except Failure as failure:
            print(f"FAIL {args.scenario}: {failure}")
            print(f"artifacts: {world.artifacts}")
            for name in ("quorvantile", "sni-watcher"):
                path = os.path.join(world.artifacts, name + ".log")
                if os.path.exists(path):
                    print(f"--- {name}.log (last lines)")
                    print("\n".join(world.read_log(name).splitlines()[-40:]))
            sys.exit(1)
    print(f"PASS {args.scenario}")


if __name__ == "__main__":
    main()
