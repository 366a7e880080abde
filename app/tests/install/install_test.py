"""The install as a user makes it, with this build in place of the Release one:

1. scripts/install into a staging DESTDIR under a prefix with a space: the launcher, the metadata
   and the icons pass their validators, every file is in the manifest, a second install changes
   nothing, and scripts/uninstall leaves the staging folder empty (an autostart entry that starts
   another copy stays).
2. scripts/install into ~/.local of a home with a space, over an autostart entry of another copy,
   which it tells of: the program started from its launcher shows its window with the launcher's
   StartupWMClass, runs from the installed file, names it in its autostart entry, and
   scripts/uninstall takes the files, the folders and that entry, and leaves the data folder.

3. Programs under paths with each character the Desktop Entry format reserves: the launcher that
   the install writes for each starts it when GLib launches it, and the uninstall's reading of an
   Exec line finds it; a path that no launcher can name is refused.

    scripts/private-bus python3 install_test.py --source DIR --build DIR --artifacts DIR --version V
"""

import argparse
import configparser
import os
import re
import signal
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from harness import IDENTIFIER, Failure, World, wait_for  # noqa: E402
from gui_test import check, expect_page_rendered, wait_registered  # noqa: E402

MANIFEST = "share/quorvantile/install-manifest"
PROGRAM = "bin/quorvantile"
# What the install's refresh of the desktop's caches may leave beside its files.
CACHES = {"mimeinfo.cache", "icon-theme.cache"}
MAIN_CATEGORIES = {"AudioVideo", "Audio", "Video", "Development", "Education", "Game", "Graphics", "Network",
                   "Office", "Science", "Settings", "System", "Utility"}
ICON_SIZES = {"32x32": 32, "128x128": 128, "256x256": 256}


def run_script(world, source, name, *args, dest=None):
    env = dict(world.env)
    env.pop("DESTDIR", None)
    if dest is not None:
        env["DESTDIR"] = dest
    result = subprocess.run(["bash", os.path.join(source, "scripts", name), *args], env=env, capture_output=True,
                            text=True, timeout=240)
    if result.returncode != 0:
        raise Failure(f"scripts/{name} {' '.join(args)} ended with {result.returncode}:\n{result.stdout}{result.stderr}")
    return result.stdout


def manifest_files(path):
    with open(path) as f:
        return sorted(line[2:].rstrip("\n") for line in f if line.startswith("f "))


def files_under(folder):
    return sorted(os.path.join(d, name) for d, _, names in os.walk(folder) for name in names)


def read_desktop_entry(path):
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(path)
    return parser["Desktop Entry"]


def validate(argv):
    result = subprocess.run(argv, capture_output=True, text=True)
    check(result.returncode == 0, f"{' '.join(argv)}:\n{result.stdout}{result.stderr}")
    return result.stdout + result.stderr


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def check_icons(share, scratch):
    hicolor = os.path.join(share, "icons", "hicolor")
    found = {}
    for folder in sorted(os.listdir(hicolor)):
        apps = os.path.join(hicolor, folder, "apps")
        if not os.path.isdir(apps):
            continue
        names = os.listdir(apps)
        if folder == "scalable":
            check(names == [IDENTIFIER + ".svg"], f"scalable icons {names}")
            svg = os.path.join(apps, names[0])
            check(ElementTree.parse(svg).getroot().tag == "{http://www.w3.org/2000/svg}svg", f"{svg} is no SVG")
            drawn = os.path.join(scratch, "scalable-icon.png")
            validate(["rsvg-convert", "-w", "64", "-h", "64", "-o", drawn, svg])
            check(png_size(drawn) == (64, 64), "the scalable icon does not draw")
        else:
            check(names == [IDENTIFIER + ".png"], f"icons in {folder}: {names}")
            size = ICON_SIZES.get(folder)
            check(size is not None, f"an icon folder of a size the build does not make: {folder}")
            actual = png_size(os.path.join(apps, names[0]))
            check(actual == (size, size), f"the icon in {folder} is {actual[0]}x{actual[1]}")
        found[folder] = True
    check(sorted(found) == sorted([*ICON_SIZES, "scalable"]), f"icon folders {sorted(found)}")


def check_launcher(path, exec_line):
    output = validate(["desktop-file-validate", path])
    check(output.strip() == "", f"desktop-file-validate has remarks:\n{output}")
    entry = read_desktop_entry(path)
    check(entry.get("Exec") == exec_line, f"launcher Exec={entry.get('Exec')}, not {exec_line}")
    check(entry.get("Icon") == IDENTIFIER, f"launcher Icon={entry.get('Icon')}")
    categories = set(filter(None, entry.get("Categories", "").split(";")))
    check(categories & MAIN_CATEGORIES, f"no main category in {categories}")
    for key in ("Name", "GenericName", "Comment", "Keywords", "StartupWMClass"):
        check(entry.get(key), f"the launcher has no {key}")
    return entry


def check_metainfo(path, version):
    validate(["appstreamcli", "validate", "--no-net", path])
    component = ElementTree.parse(path).getroot()
    check(component.findtext("id") == IDENTIFIER, f"metadata id {component.findtext('id')}")
    check(component.findtext("launchable") == IDENTIFIER + ".desktop", "the metadata launches another launcher")
    releases = [r.get("version") for r in component.iter("release")]
    check(releases[:1] == [version], f"the metadata's newest release is {releases[:1]}, the program {version}")
    # Without a host for images, the metadata must not point anywhere.
    with open(path) as f:
        check(not re.search(r"https?://", f.read()), "the metadata names a remote address")


def staged_install(world, source, version):
    stage = os.path.join(world.root, "stage dir")
    os.makedirs(stage)
    prefix = "/opt/quorvantile test"
    installed = stage + prefix
    run_script(world, source, "install", "--build", world.build, "--prefix", prefix, dest=stage)
    files = manifest_files(os.path.join(installed, MANIFEST))
    on_disk = files_under(stage)
    check([f for f in on_disk if os.path.basename(f) not in CACHES] == sorted(stage + f for f in files),
          f"installed files {on_disk}, manifest {files}")
    check(files == sorted(prefix + "/" + p for p in [
        PROGRAM, "share/applications/net.tavik.quorvantile.desktop",
        "share/icons/hicolor/128x128/apps/net.tavik.quorvantile.png",
        "share/icons/hicolor/256x256/apps/net.tavik.quorvantile.png",
        "share/icons/hicolor/32x32/apps/net.tavik.quorvantile.png",
        "share/icons/hicolor/scalable/apps/net.tavik.quorvantile.svg",
        "share/metainfo/net.tavik.quorvantile.metainfo.xml", MANIFEST]), f"manifest {files}")
    check(os.access(installed + "/" + PROGRAM, os.X_OK), "the installed program is not executable")
    check_launcher(os.path.join(installed, "share/applications", IDENTIFIER + ".desktop"),
                   f'"{prefix}/{PROGRAM}"')
    check_metainfo(os.path.join(installed, "share/metainfo", IDENTIFIER + ".metainfo.xml"), version)
    check_icons(os.path.join(installed, "share"), world.root)

    with open(os.path.join(installed, MANIFEST)) as f:
        first = f.read()
    run_script(world, source, "install", "--build", world.build, "--prefix", prefix, dest=stage)
    with open(os.path.join(installed, MANIFEST)) as f:
        check(f.read() == first, "a second install changed the manifest")

    os.makedirs(os.path.dirname(world.autostart_entry))
    other = "[Desktop Entry]\nType=Application\nName=Quorvantile\nExec=/usr/bin/quorvantile --hidden\n"
    with open(world.autostart_entry, "w") as f:
        f.write(other)
    run_script(world, source, "uninstall", "--prefix", prefix, dest=stage)
    check(os.listdir(stage) == [], f"the uninstall left {files_under(stage) or os.listdir(stage)}")
    with open(world.autostart_entry) as f:
        check(f.read() == other, "the uninstall touched an autostart entry of another copy")
    os.remove(world.autostart_entry)
    out = run_script(world, source, "uninstall", "--prefix", prefix, dest=stage)
    check("not installed" in out, f"a second uninstall: {out}")


def window_property(world, window, name):
    return world.run(["xprop", "-id", window, name], check=True)


def process_gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def installed_program(world, source):
    home = os.path.join(world.root, "user home")
    os.makedirs(home)
    world.env["HOME"] = home
    world.env["XDG_DATA_HOME"] = os.path.join(home, ".local", "share")
    world.env["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
    world.data_dir = os.path.join(world.env["XDG_DATA_HOME"], IDENTIFIER)
    world.autostart_entry = os.path.join(world.env["XDG_CONFIG_HOME"], "autostart", IDENTIFIER + ".desktop")
    prefix = os.path.join(home, ".local")
    program = os.path.join(prefix, PROGRAM)
    launcher = os.path.join(prefix, "share", "applications", IDENTIFIER + ".desktop")
    # An entry that scripts/run's copy wrote: the install says so; the installed program's first run
    # points it at itself.
    os.makedirs(os.path.dirname(world.autostart_entry))
    with open(world.autostart_entry, "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Quorvantile\nExec={world.program} --hidden\n")
    out = run_script(world, source, "install", "--build", world.build)
    check(f"starts another copy: {world.program}." in out, f"the install says nothing of the autostart entry:\n{out}")
    entry = check_launcher(launcher, f'"{program}"')

    world.start_display()
    world.start_watcher()
    world.start_fake_network()
    # As a desktop starts it: GLib reads the launcher's Exec line.
    gio = world.start("gio-launch", ["gio", "launch", launcher])
    check(gio.wait(30) == 0, f"gio launch: {world.read_log('gio-launch')}")
    window = world.main_window()
    pid = int(window_property(world, window, "_NET_WM_PID").split("=")[1])
    try:
        check(os.readlink(f"/proc/{pid}/exe") == program, f"the launcher started {os.readlink(f'/proc/{pid}/exe')}")
        # The updater replaces the file it runs from; under ~/.local that folder is the user's.
        check(os.access(os.path.dirname(program), os.W_OK), "the installed program's folder is not writable")
        classes = re.findall(r'"([^"]*)"', window_property(world, window, "WM_CLASS"))
        check(len(classes) == 2 and classes[1] == entry["StartupWMClass"],
              f"WM_CLASS {classes}, the launcher's StartupWMClass {entry['StartupWMClass']}")
        wait_registered(world)
        expect_page_rendered(world, window, "installed-window")

        expected = f'"{os.path.realpath(program)}" --hidden'
        wait_for("the autostart entry", lambda: read_desktop_entry(world.autostart_entry).get("Exec") == expected)
        validate(["desktop-file-validate", world.autostart_entry])
        wait_for("state.json after the first pass", lambda: os.path.exists(os.path.join(world.data_dir, "state.json")))

        try:
            world.ask_watcher("click", "Quit")
        except Failure:
            pass  # the program may end before the menu's call is answered
        wait_for("the installed program to quit", lambda: process_gone(pid), timeout=20)
    finally:
        if not process_gone(pid):
            os.kill(pid, signal.SIGKILL)

    run_script(world, source, "uninstall")
    check(not os.path.exists(world.autostart_entry), "the autostart entry of the removed program stays")
    left = files_under(prefix)
    check(left == [os.path.join(world.data_dir, "state.json")], f"the uninstall left {left}")
    folders = sorted(d for d, _, _ in os.walk(prefix))
    check(folders == [prefix, os.path.dirname(world.data_dir), world.data_dir], f"the uninstall left folders {folders}")


# Folder names with the characters that an Exec argument must quote or escape.
ODD_FOLDERS = [("space", "my apps"), ("dollar", "$HOME"), ("quote", 'say "hi"'), ("backslash", "a\\b"),
               ("apostrophe", "it's"), ("backtick", "`x`"), ("hash", "#1"), ("mixed", "a \\$`\"' b")]
# GLib finds no program whose path holds these, however the Exec line writes them.
REFUSED_FOLDERS = [("percent", "100%"), ("tab", "a\tb")]


def write_launcher(world, source, launcher, program):
    return subprocess.run(["cmake", f"-DQV_LAUNCHER_TEMPLATE={source}/app/desktop/{IDENTIFIER}.desktop.in",
                           f"-DQV_LAUNCHER_FILE={launcher}", f"-DQV_LAUNCHER_PROGRAM={program}",
                           "-P", os.path.join(source, "app", "desktop", "install_launcher.cmake")],
                          capture_output=True, text=True, env=world.env)


def odd_paths(world, source):
    layout = os.path.join(source, "scripts", "install-layout")
    for case, folder in ODD_FOLDERS:
        base = os.path.join(world.root, "odd", case)
        program = os.path.join(base, folder, PROGRAM)
        os.makedirs(os.path.dirname(program))
        started = os.path.join(base, "started")
        with open(program, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s' \"$0\" > '{started}'\n")
        os.chmod(program, 0o755)
        launcher = os.path.join(base, IDENTIFIER + ".desktop")
        written = write_launcher(world, source, launcher, program)
        check(written.returncode == 0, f"{case}: {written.stderr}")
        validate(["desktop-file-validate", launcher])
        result = subprocess.run(["gio", "launch", launcher], capture_output=True, text=True, env=world.env)
        check(result.returncode == 0, f"{case}: gio launch: {result.stderr}")
        wait_for(f"{case}: the program to start", lambda: os.path.exists(started), timeout=10)
        with open(started) as f:
            check(f.read() == program, f"{case}: the launcher started another path")
        read = subprocess.run(["bash", "-c", f'source "$1"; autostart_program "$2"', "-", layout, launcher],
                              capture_output=True, text=True, check=True).stdout.rstrip("\n")
        check(read == program, f"{case}: the uninstall reads {read!r} for {program!r}")
    for case, folder in REFUSED_FOLDERS:
        prefix = os.path.join(world.root, "odd", case, folder)
        launcher = os.path.join(world.root, "odd", case + ".desktop")
        check(write_launcher(world, source, launcher, prefix + "/" + PROGRAM).returncode != 0 and
              not os.path.exists(launcher), f"{case}: a launcher was written")
        refused = subprocess.run(["bash", os.path.join(source, "scripts", "install"), "--build", world.build,
                                  "--prefix", prefix], capture_output=True, text=True, env=world.env)
        check(refused.returncode != 0 and not os.path.exists(prefix), f"{case}: scripts/install went ahead")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()
    if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
        sys.exit("run under scripts/private-bus: the installed program needs a private session bus")
    with World(args.build, args.artifacts, "install") as world:
        try:
            odd_paths(world, args.source)
            staged_install(world, args.source, args.version)
            installed_program(world, args.source)
        except Failure as failure:
            print(f"FAIL install: {failure}")
            print(f"artifacts: {world.artifacts}")
            sys.exit(1)
    print("PASS install")


if __name__ == "__main__":
    main()
