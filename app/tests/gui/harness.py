"""A private desktop for running the real program: Xvfb with openbox (which turns Alt+F4 into a
close request), the session bus the caller runs under (dbus-run-session), the stand-in
StatusNotifierWatcher, the loopback fake network, temporary HOME and XDG folders, and a
recording handler for web addresses. Every process started here is stopped here, by its pid.
"""

import base64
import hashlib
import http.server
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time

PRODUCT = "Quorvantile"
IDENTIFIER = "net.tavik.quorvantile"


class Failure(Exception):
    pass


def wait_for(what, predicate, timeout=20.0, interval=0.1):
    """Polls until predicate() gives something true and returns it; fails with `what` on timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(interval)


class Tarpit:
    """A loopback server that accepts connections and answers nothing until it lets them go, so a
    sync pass that talks to it stays in progress."""

    def __init__(self, hold_seconds):
        self.hold = hold_seconds
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.port = self.server.getsockname()[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self.connections = 0
        self.lock = threading.Lock()
        self.stopped = False
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while not self.stopped:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
            threading.Timer(self.hold, connection.close).start()

    def stop(self):
        self.stopped = True
        self.server.close()


class ReleaseServer:
    """A loopback HTTPS release server with a certificate of its own (openssl) and a throwaway
    minisign key pair: it offers one package, signed for its version, under /app/latest.json."""

    def __init__(self, folder, version, package):
        os.makedirs(folder)
        self.cert = os.path.join(folder, "cert.pem")
        key = os.path.join(folder, "key.pem")
        self.tool(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
                   "-out", self.cert])
        public, secret = os.path.join(folder, "minisign.pub"), os.path.join(folder, "minisign.key")
        self.tool(["minisign", "-G", "-W", "-p", public, "-s", secret])
        with open(public, "rb") as f:
            self.public_key = base64.b64encode(f.read()).decode()
        package_file = os.path.join(folder, "package")
        with open(package_file, "wb") as f:
            f.write(package)
        notes = "A test release"
        digest = hashlib.blake2b(notes.encode(), digest_size=32).hexdigest()
        self.tool(["minisign", "-S", "-s", secret, "-m", package_file, "-t",
                   f"version:{version} platform:linux-x86_64 notes-blake2b:{digest}"])
        with open(package_file + ".minisig") as f:
            signature = f.read()

        self.requests = []
        server = self
        http_server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), None)
        self.url = f"https://127.0.0.1:{http_server.server_address[1]}"
        manifest = json.dumps({"version": version, "notes": notes,
                               "platforms": {"linux-x86_64": {"url": self.url + "/package", "signature": signature}}})
        routes = {"/app/latest.json": ("application/json", manifest.encode()),
                  "/package": ("application/octet-stream", package)}

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append(self.path)
                if self.path not in routes:
                    self.send_error(404)
                    return
                kind, body = routes[self.path]
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        http_server.RequestHandlerClass = Handler
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, key)
        http_server.socket = context.wrap_socket(http_server.socket, server_side=True)
        self.http_server = http_server
        threading.Thread(target=http_server.serve_forever, daemon=True).start()

    @staticmethod
    def tool(argv):
        result = subprocess.run(argv, capture_output=True, text=True, stdin=subprocess.DEVNULL)
        if result.returncode != 0:
            raise Failure(f"{argv[0]} failed: {result.stdout}{result.stderr}")

    def stop(self):
        self.http_server.shutdown()
        self.http_server.server_close()


class World:
    def __init__(self, build_dir, artifacts_dir, name):
        self.build = os.path.abspath(build_dir)
        self.program = os.path.join(self.build, "app", "quorvantile")
        self.artifacts = os.path.join(os.path.abspath(artifacts_dir), name)
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.artifacts)
        self.root = tempfile.mkdtemp(prefix="qv-gui-")
        self.processes = []  # (name, Popen), stopped in reverse order
        self.tarpits = []
        self.release_servers = []
        self.log_files = []
        self.env = dict(os.environ)
        for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                     "XDG_RUNTIME_DIR"):
            path = os.path.join(self.root, name.lower())
            os.makedirs(path, mode=0o700)
            self.env[name] = path
        for name in ("XDG_CONFIG_DIRS", "APPIMAGE", "WAYLAND_DISPLAY", "QUORVANTILE_LOG_STYLE"):
            self.env.pop(name, None)
        self.env["GDK_BACKEND"] = "x11"
        self.env["NO_AT_BRIDGE"] = "1"  # no accessibility bus to start on the private session bus
        self.env.setdefault("QUORVANTILE_LOG", "debug")
        # A test build's updater asks this address instead of the built-in one: a closed loopback
        # port, so no scenario reaches out to the built-in host; the update scenario serves its own.
        for name in ("QV_TEST_UPDATE_CA_FILE", "QV_TEST_UPDATE_PUBKEY"):
            self.env.pop(name, None)
        self.env["QV_TEST_UPDATE_ENDPOINT"] = "https://127.0.0.1:1/app/latest.json"
        self.data_dir = os.path.join(self.env["XDG_DATA_HOME"], IDENTIFIER)
        self.autostart_entry = os.path.join(self.env["XDG_CONFIG_HOME"], "autostart", IDENTIFIER + ".desktop")
        self.opened_file = os.path.join(self.root, "opened-urls.txt")
        self.fake_url = None
        self.fake_log = None
        self.watcher_log = None

    # ---- processes ------------------------------------------------------------------------------

    def start(self, name, argv, **kwargs):
        log = open(os.path.join(self.artifacts, name + ".log"), "w")
        self.log_files.append(log)
        process = subprocess.Popen(argv, env=self.env, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, **kwargs)
        self.processes.append((name, process))
        return process

    def read_log(self, name):
        with open(os.path.join(self.artifacts, name + ".log"), errors="replace") as f:
            return f.read()

    def stop(self, process, grace=5.0):
        if process.poll() is not None:
            return process.returncode
        process.send_signal(signal.SIGTERM)
        try:
            return process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            return process.wait()

    def close(self):
        for _, process in reversed(self.processes):
            self.stop(process)
        for tarpit in self.tarpits:
            tarpit.stop()
        for server in self.release_servers:
            server.stop()
        for log in self.log_files:
            log.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # ---- the desktop ----------------------------------------------------------------------------

    def start_display(self):
        read_end, write_end = os.pipe()
        self.start("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten",
                            "tcp", "-noreset"], pass_fds=[write_end])
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number
        self.start("openbox", ["openbox", "--sm-disable"])
        wait_for("openbox", lambda: self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).find("window id") >= 0)

    def start_watcher(self):
        self.watcher = os.path.join(self.build, "tools", "sni-watcher", "sni-watcher")
        if not os.path.exists(self.watcher):
            self.watcher = os.path.join(self.build, "tools", "sni-watcher")
        self.start("sni-watcher", [self.watcher])
        wait_for("the watcher", lambda: "ready" in self.read_log("sni-watcher").split())

    def start_fake_network(self, *extra):
        fake = os.path.join(self.build, "tools", "fake-network", "fake-network")
        self.start("fake-network", [fake, "--port", "0", "--log-requests", *extra])

        def listening():
            for line in self.read_log("fake-network").splitlines():
                if line.startswith("fake-network listening on "):
                    return line.split()[-1]
            return None

        self.fake_url = wait_for("the fake network", listening)
        return self.fake_url

    def fake_requests(self, path=None):
        lines = [l.split(" ", 2) for l in self.read_log("fake-network").splitlines() if l.startswith("request ")]
        return [(m, p) for _, m, p in lines if path is None or p == path]

    def tarpit(self, hold_seconds):
        pit = Tarpit(hold_seconds)
        self.tarpits.append(pit)
        return pit

    def release_server(self, version, package):
        """Serves a signed release and points the program's updater at it."""
        server = ReleaseServer(os.path.join(self.root, "release"), version, package)
        self.release_servers.append(server)
        self.env["QV_TEST_UPDATE_ENDPOINT"] = server.url + "/app/latest.json"
        self.env["QV_TEST_UPDATE_CA_FILE"] = server.cert
        self.env["QV_TEST_UPDATE_PUBKEY"] = server.public_key
        return server

    def install_program_copy(self):
        """Runs the program from a copy in a folder of its own, which an update may replace."""
        folder = os.path.join(self.root, "installed")
        os.makedirs(folder)
        copy = os.path.join(folder, "quorvantile")
        shutil.copy2(self.program, copy)
        self.program = copy
        return copy

    def install_url_recorder(self):
        """Makes a recording script the default handler of http and https addresses."""
        recorder = os.path.join(self.root, "record-url")
        with open(recorder, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.opened_file}'\n")
        os.chmod(recorder, 0o755)
        applications = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "qv-test-opener.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test opener\nNoDisplay=true\n"
                    f"Exec={recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=qv-test-opener.desktop\n"
                    "x-scheme-handler/https=qv-test-opener.desktop\n")

    def opened_urls(self):
        if not os.path.exists(self.opened_file):
            return []
        with open(self.opened_file) as f:
            return f.read().split()

    def write_state(self, settings, session=None, account=None):
        os.makedirs(self.data_dir, exist_ok=True)
        state = {"settings": settings}
        # With no keyring on the private bus, the session stays in the file.
        if session is not None:
            state["session"] = session
        if account is not None:
            state["account"] = account
        with open(os.path.join(self.data_dir, "state.json"), "w") as f:
            json.dump(state, f, indent=2)

    def services(self, site=None, ingest=None, prices=None):
        site = site or self.fake_url
        return {"site_url": site, "ingest_url": ingest or site, "prices_url": prices or (self.fake_url + "/v1/prices")}

    # ---- the program ----------------------------------------------------------------------------

    def launch(self, *args, name="quorvantile"):
        return self.start(name, [self.program, *args])

    def run(self, argv, check=False, timeout=30):
        result = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=timeout)
        if check and result.returncode != 0:
            raise Failure(f"{' '.join(argv)} failed: {result.stderr.strip()}")
        return result.stdout

    def windows(self, visible_only):
        argv = ["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--name", f"^{PRODUCT}$"]
        return self.run(argv).split()

    def main_window(self, timeout=30):
        return wait_for("the main window to show", lambda: (self.windows(True) or [None])[0], timeout)

    def window_geometry(self, window):
        values = {}
        for line in self.run(["xdotool", "getwindowgeometry", "--shell", window], check=True).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value)
        return values["WIDTH"], values["HEIGHT"]

    def request_close(self, window):
        # Alt+F4 is openbox's Close: the window gets WM_DELETE_WINDOW, as from its close button.
        self.run(["xdotool", "windowactivate", "--sync", window], check=True)
        self.run(["xdotool", "key", "--clearmodifiers", "alt+F4"], check=True)

    def screenshot(self, window, name):
        path = os.path.join(self.artifacts, name + ".png")
        self.run(["import", "-window", window, path], check=True)
        return path

    def colour_count(self, png, crop=None):
        """The number of distinct colours, of the whole image or of (width, height, x, y)."""
        if crop is None:
            return int(self.run(["identify", "-format", "%k", png], check=True).strip())
        width, height, x, y = crop
        return int(self.run(["convert", png, "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-format", "%k",
                             "info:"], check=True).strip())

    def pixel(self, png, x, y):
        """The colour at (x, y) as "rrggbb"."""
        return self.run(["convert", png, "-crop", f"1x1+{x}+{y}", "+repage", "-format", "%[hex:p{0,0}]", "info:"],
                        check=True).strip().lower()[:6]

    # ---- the stand-in watcher -------------------------------------------------------------------

    def ask_watcher(self, *args):
        result = subprocess.run([self.watcher, *args], env=self.env, capture_output=True, text=True, timeout=30)
        if result.returncode != 0:
            raise Failure(f"sni-watcher {' '.join(args)}: {result.stderr.strip()}")
        return result.stdout

    def registered(self):
        return [l for l in self.read_log("sni-watcher").splitlines() if l.startswith("registered ")]

    def tooltip(self):
        return self.ask_watcher("tooltip").rstrip("\n")

    def menu_labels(self):
        return [line.split(" ", 2)[2] for line in self.ask_watcher("layout").splitlines()]
