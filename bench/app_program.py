"""The desktop program's own figures, in the private desktop of the GUI tests (Xvfb, openbox, a
private session bus, the stand-in tray watcher, the loopback fake network):

  start-up   time from starting the program to the first status shown in the page: screenshots are
             taken back to back from the start, and the first one that matches the settled page
             (taken after it stopped changing) marks it; the step between screenshots is printed
             as the figure's resolution.
  memory     resident and private memory after a minute idle and hidden in the tray, of the
             program's own process and of each WebKit process it started, apart.

    scripts/run builds build/release; then:
    scripts/private-bus python3 bench/app_program.py [--build build/release] [--idle 60] [--runs 3]
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "tests", "gui"))
from harness import World, wait_for  # noqa: E402


def prepare(world):
    world.start_display()
    world.start_watcher()
    prices = os.path.join(world.root, "prices", "m1")
    os.makedirs(prices)
    now = int(time.time())
    with open(os.path.join(world.root, "prices", "markets.json"), "w") as f:
        f.write('{"format":1,"markets":[{"key":"US-Kestrel-Alliance","path":"m1/current.json","generated":%d}]}' % now)
    with open(os.path.join(prices, "current.json"), "w") as f:
        f.write('{"format":1,"market":"US-Kestrel-Alliance","generated":%d,"columns":["key","value"],'
                '"rows":[["19019",2500000]]}' % now)
    world.start_fake_network("--session", "qv-session-1=qv-api-1", "--prices", os.path.join(world.root, "prices"))
    world.write_state(world.services(), session="qv-session-1", account="Bench Account")


def quit_program(world, program):
    try:
        world.ask_watcher("click", "Quit")
    except Exception:
        pass  # the program may end before it answers the menu's Event call
    program.wait(20)


def differing_pixels(world, a, b):
    result = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], env=world.env, capture_output=True,
                            text=True)
    try:
        return int(float(result.stderr.split()[0]))
    except (ValueError, IndexError):
        return sys.maxsize


def startup_once(world, run):
    frames = []
    started = time.monotonic()
    program = world.launch(name=f"startup-{run}")
    deadline = started + 30
    window = None
    while time.monotonic() < deadline:
        if window is None:
            found = world.windows(True)
            window = found[0] if found else None
            continue
        path = os.path.join(world.artifacts, f"startup-{run}-{len(frames):03d}.png")
        at = time.monotonic() - started
        if subprocess.run(["import", "-window", window, path], env=world.env, capture_output=True).returncode == 0:
            frames.append((at, path))
        # Settled: the page is drawn (a blank view is a colour or two) and the last second of
        # frames all look alike.
        recent = [p for a, p in frames if a >= at - 1.0]
        if (len(recent) >= 3 and world.colour_count(recent[-1]) >= 64
                and all(differing_pixels(world, p, recent[-1]) < 200 for p in recent)):
            break
    settled = world.screenshot(window, f"startup-{run}-settled")
    # The first frame that looks like the settled page (a few pixels may differ: a caret, a time).
    shown = next((at for at, path in frames if differing_pixels(world, path, settled) < 200), None)
    steps = [b - a for (a, _), (b, _) in zip(frames, frames[1:])]
    quit_program(world, program)
    for _, path in frames:
        os.remove(path)
    return shown, (sum(steps) / len(steps) if steps else None)


def process_tree(root_pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    found, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def memory_of(pid):
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                values[parts[0][:-1]] = int(parts[1])
    with open(f"/proc/{pid}/comm") as f:
        name = f.read().strip()
    private = values.get("Private_Clean", 0) + values.get("Private_Dirty", 0)
    return name, values.get("Rss", 0) // 1024, private // 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--idle", type=float, default=60.0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--no-memory", action="store_true", help="only the start-up figure")
    args = parser.parse_args()
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        sys.exit("run under scripts/private-bus")
    artifacts = os.path.join(os.path.abspath(args.build), "bench-artifacts")
    with World(args.build, artifacts, "app_program") as world:
        prepare(world)
        for run in range(args.runs):
            shown, step = startup_once(world, run)
            if shown is None:
                print(f"start-up run {run}: the page never settled")
            else:
                print(f"start-up run {run}: first status shown after {shown * 1000:.0f} ms "
                      f"(screenshots every {step * 1000:.0f} ms)")
        if args.no_memory:
            return
        program = world.launch("--hidden", name="idle")
        wait_for("the tray icon", world.registered)
        time.sleep(args.idle)
        print(f"memory after {args.idle:.0f} s idle and hidden (RSS / private, MiB):")
        for pid in process_tree(program.pid):
            try:
                name, rss, private = memory_of(pid)
            except OSError:
                continue
            print(f"  {name:<24} pid {pid:<8} {rss:>5} / {private:>5}")
        quit_program(world, program)


if __name__ == "__main__":
    main()
