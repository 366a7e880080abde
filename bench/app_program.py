"""The desktop program's own figures, each beside the floor that WebKit itself sets on this machine
(bench/floor/web_view_floor.cpp: a bare GTK window with one WebKit view that loads one small page
from a string, started the same way), in the private desktop of the GUI tests (Xvfb, openbox, a
private session bus, the stand-in tray watcher, the loopback fake network):

  start-up   time from starting the program to the first status shown in the page, on a first run
             (no state.json): bench/floor/first_frame finds the mapped window and takes its image
             back to back for --watch seconds from the start, and the first image that matches the
             last one (the settled page) marks it; the mean step between images is the figure's
             resolution.
  idle       started hidden with one game folder, signed out or (--signed-in) signed in against the
             fake network; after --idle seconds, one --window of: CPU time and voluntary context
             switches of each process (all its threads), and the D-Bus messages on the bus; then
             private memory (Private_Clean + Private_Dirty of smaps_rollup) of each process, and
             its dirty part alone: a library page that another program on the machine maps too
             (anyone's WebKit) is not private, so only the dirty part is free of what else runs.

The program and the floor run one at a time (pages shared by two running copies of WebKit would not
count as private), alternating, --runs times each; every figure is printed per run and as a range,
with the ratio of the program's to the floor's. CPU time depends on the machine's load: the counts
(context switches, D-Bus messages) do not.

    scripts/run builds build/release; then:
    scripts/private-bus python3 bench/app_program.py [--build build/release] [--program PATH]
        [--runs 3] [--watch 4] [--idle 60] [--window 60] [--signed-in] [--no-startup] [--no-idle]
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "tests", "gui"))
from harness import World  # noqa: E402

# Any request the program makes goes to a closed loopback port unless the fake network serves it.
CLOSED_PORT = "http://127.0.0.1:1"


def prepare_desktop(world):
    world.start_display()
    world.start_watcher()
    for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        world.env[name] = CLOSED_PORT
    world.env["no_proxy"] = world.env["NO_PROXY"] = "127.0.0.1"
    world.env["QUORVANTILE_LOG"] = "info"
    prices = os.path.join(world.root, "prices", "m1")
    os.makedirs(prices)
    now = int(time.time())
    with open(os.path.join(world.root, "prices", "markets.json"), "w") as f:
        f.write('{"format":1,"markets":[{"key":"US-Kestrel-Alliance","path":"m1/current.json","generated":%d}]}' % now)
    with open(os.path.join(prices, "current.json"), "w") as f:
        f.write('{"format":1,"market":"US-Kestrel-Alliance","generated":%d,"columns":["key","value"],'
                '"rows":[["19019",2500000]]}' % now)
    world.start_fake_network("--session", "qv-session-1=qv-api-1", "--prices", os.path.join(world.root, "prices"))


def game_folder(world):
    game = os.path.join(world.root, "games", "World of Warcraft")
    addon = os.path.join(game, "_retail_", "Interface", "AddOns", "Quorvantile")
    saved = os.path.join(game, "_retail_", "WTF", "Account", "BENCH", "SavedVariables")
    os.makedirs(addon, exist_ok=True)
    os.makedirs(saved, exist_ok=True)
    with open(os.path.join(addon, "Quorvantile.toc"), "w") as f:
        f.write("## Title: Quorvantile\n")
    subprocess.run([os.path.join(world.build, "tools", "gen-savedvars"), "--scans", "1", "--rows", "50",
                    "--first-time", str(int(time.time()) - 600), "--output",
                    os.path.join(saved, "Quorvantile.lua")], check=True)
    return game


def fresh_data(world, signed_in):
    """No state.json at all (a first run) when signed_in is None, else one game folder and the
    fake network's services, with or without a session."""
    shutil.rmtree(world.data_dir, ignore_errors=True)
    if signed_in is None:
        return
    settings = world.services()
    settings["paths"] = [game_folder(world)]
    if signed_in:
        world.write_state(settings, session="qv-session-1", account="Bench Account")
    else:
        world.write_state(settings)


class Subject:
    def __init__(self, label, path):
        self.label, self.path = label, path

    def start(self, world, name, *args):
        return world.start(name, [self.path, *args])


def quit_subject(world, subject, process):
    if subject.label == "program":
        try:
            world.ask_watcher("click", "Quit")
        except Exception:
            pass  # the program may end before it answers the menu's Event call
        try:
            process.wait(20)
            return
        except subprocess.TimeoutExpired:
            pass
    world.stop(process)


def startup_once(world, subject, run, watch):
    fresh_data(world, None)
    first_frame = os.path.join(world.build, "bench", "first_frame")
    started = time.monotonic()
    process = subject.start(world, f"startup-{subject.label}-{run}")
    # first_frame looks for the window until it is mapped, then takes its image back to back until
    # `watch` seconds after the start.
    result = subprocess.run([first_frame, "Quorvantile", str(watch)], env=world.env, capture_output=True, text=True)
    quit_subject(world, subject, process)
    values = dict(line.split(" ", 1) for line in result.stdout.splitlines() if " " in line)
    if "settled" not in values:
        return None, None
    return float(values["settled"]) - started, float(values["step"]) / 1000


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


def role(pid, root_pid):
    with open(f"/proc/{pid}/comm") as f:
        name = f.read().strip()
    if pid == root_pid:
        return "program"
    return {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}.get(name, name)


def counters(pid):
    """CPU time in seconds and voluntary context switches of each of the process's threads."""
    threads = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                cpu = int(f.read().split()[0]) / 1e9
            with open(f"/proc/{pid}/task/{task}/status") as f:
                switches = next(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches:"))
            threads[task] = (cpu, switches)
        except (OSError, StopIteration):
            continue  # a thread that ended meanwhile
    return threads


def private_memory(pid):
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                values[parts[0][:-1]] = int(parts[1])
    return (values.get("Private_Clean", 0) + values.get("Private_Dirty", 0)) / 1024, values.get("Private_Dirty", 0) / 1024


def snapshot(root_pid):
    taken = {}
    for pid in process_tree(root_pid):
        try:
            taken[pid] = (role(pid, root_pid), counters(pid))
        except OSError:
            continue
    return taken


def bus_messages(log_path, since, until):
    count = 0
    with open(log_path, errors="replace") as f:
        for line in f:
            head = line.split(" time=", 1)
            if len(head) != 2 or head[0] not in ("signal", "method call", "method return", "error"):
                continue
            try:
                at = float(head[1].split()[0])
            except ValueError:
                continue
            count += since <= at <= until
    return count


def idle_once(world, subject, run, args):
    fresh_data(world, args.signed_in)
    monitor = world.start(f"bus-{subject.label}-{run}", ["dbus-monitor", "--session"])
    process = subject.start(world, f"idle-{subject.label}-{run}", "--hidden")
    time.sleep(args.idle)
    before, since = snapshot(process.pid), time.time()
    time.sleep(args.window)
    after, until = snapshot(process.pid), time.time()
    figures = {}
    for pid, (name, threads) in after.items():
        old = before.get(pid, (name, {}))[1]
        entry = figures.setdefault(name, {"cpu": 0.0, "switches": 0, "memory": 0.0, "dirty": 0.0})
        # Thread by thread: one that ended within the window takes its count with it (the short-lived
        # helpers of the collector), so the figures are a lower bound when threads come and go.
        for task, (cpu, switches) in threads.items():
            was = old.get(task, (0.0, 0))
            entry["cpu"] += cpu - was[0]
            entry["switches"] += switches - was[1]
        try:
            private, dirty = private_memory(pid)
            entry["memory"] += private
            entry["dirty"] += dirty
        except OSError:
            pass
    quit_subject(world, subject, process)
    world.stop(monitor)
    time.sleep(0.5)
    messages = bus_messages(os.path.join(world.artifacts, f"bus-{subject.label}-{run}.log"), since, until)
    per_minute = 60.0 / (until - since)
    for entry in figures.values():
        entry["cpu"] *= per_minute
        entry["switches"] *= per_minute
    total = {key: sum(e[key] for e in figures.values()) for key in ("cpu", "switches", "memory", "dirty")}
    figures["all"] = total
    return figures, messages * per_minute


def span(values, form):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    low, high = min(values), max(values)
    return form.format(low) if low == high else f"{form.format(low)}–{form.format(high)}"


def ratio(program, floor):
    """The range of the run-by-run ratios: each run of the program is paired with the floor's run
    that followed it, under much the same load."""
    pairs = [(p, f) for p, f in zip(program, floor) if p is not None and f]
    if not pairs:
        return "-"
    return span([p / f for p, f in pairs], "{:.2f}") + "×"


def table(subjects, rows):
    """One line per figure: each subject's range, then each program's ratio to the floor."""
    measured = [s.label for s in subjects if s.label != "floor"]
    head = f"{'figure':<30}" + "".join(f"{s.label:>16}" for s in subjects)
    print(head + "".join(f"{label + '/floor':>20}" for label in measured))
    for title, values, form in rows:
        line = f"{title:<30}" + "".join(f"{span(values[s.label], form):>16}" for s in subjects)
        print(line + "".join(f"{ratio(values[label], values['floor']):>20}" for label in measured))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--program", help="the program to measure (default: the build's)")
    parser.add_argument("--before", help="an older build of the program, measured in turn with the others")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--watch", type=float, default=4.0, help="seconds of start-up images")
    parser.add_argument("--idle", type=float, default=60.0, help="seconds hidden before the measured window")
    parser.add_argument("--window", type=float, default=60.0, help="seconds of the measured window")
    parser.add_argument("--signed-in", action="store_true")
    parser.add_argument("--no-startup", action="store_true")
    parser.add_argument("--no-idle", action="store_true")
    args = parser.parse_args()
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        sys.exit("run under scripts/private-bus")
    build = os.path.abspath(args.build)
    subjects = [Subject("program", os.path.abspath(args.program) if args.program
                        else os.path.join(build, "app", "quorvantile")),
                Subject("floor", os.path.join(build, "bench", "web_view_floor"))]
    if args.before:
        subjects.insert(0, Subject("before", os.path.abspath(args.before)))
    for subject in subjects:
        if not os.access(subject.path, os.X_OK):
            sys.exit(f"{subject.path} is not built")
    artifacts = os.path.join(build, "bench-artifacts")
    # A folder of its own for each run: two runs at once must not remove each other's logs.
    with World(args.build, artifacts, f"app_program-{os.getpid()}") as world:
        prepare_desktop(world)
        if not args.no_startup:
            shown = {s.label: [] for s in subjects}
            for run in range(args.runs):
                for subject in subjects:
                    at, step = startup_once(world, subject, run, args.watch)
                    if at is None:
                        print(f"start-up {subject.label} run {run}: the page never settled", flush=True)
                        shown[subject.label].append(None)
                        continue
                    shown[subject.label].append(at * 1000)
                    print(f"start-up {subject.label} run {run}: first status shown after {at * 1000:.0f} ms "
                          f"(an image every {step * 1000:.1f} ms)", flush=True)
            print()
            table(subjects, [("start-up to first status, ms", shown, "{:.0f}")])
            print()
        if args.no_idle:
            return
        results = {s.label: [] for s in subjects}
        for run in range(args.runs):
            for subject in subjects:
                figures, messages = idle_once(world, subject, run, args)
                results[subject.label].append((figures, messages))
                line = ", ".join(f"{name} {e['cpu']:.3f} s / {e['switches']:.0f} cs / {e['memory']:.1f} "
                                 f"({e['dirty']:.1f} dirty) MiB"
                                 for name, e in sorted(figures.items()))
                print(f"idle {subject.label} run {run} (per minute): {line}; D-Bus {messages:.0f} messages",
                      flush=True)
        state = "signed in" if args.signed_in else "signed out"
        print(f"\nhidden, {state}: a minute after {args.idle:.0f} s, memory after {args.idle + args.window:.0f} s")
        names = sorted({n for runs in results.values() for figures, _ in runs for n in figures})
        rows = []
        for key, unit, form in (("cpu", "CPU s/min", "{:.3f}"), ("switches", "vol. cs/min", "{:.0f}"),
                                ("memory", "private MiB", "{:.1f}"), ("dirty", "dirty MiB", "{:.1f}")):
            for name in names:
                rows.append((f"{unit} {name}",
                             {label: [f[name][key] for f, _ in runs if name in f] for label, runs in results.items()},
                             form))
        rows.append(("D-Bus messages/min", {label: [m for _, m in runs] for label, runs in results.items()}, "{:.0f}"))
        table(subjects, rows)


if __name__ == "__main__":
    main()
