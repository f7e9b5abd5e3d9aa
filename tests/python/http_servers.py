"""Loopback HTTP servers of a folder for the URL tests, each stopped when its block ends.

plain_server: `python3 -m http.server`, which takes no Range request (it
answers every GET with the whole file); its log counts the GETs.
ranged_server: http.server's handler taught Range requests, in a thread
of this process, noting each GET's range, bytes sent and headers.
"""
import contextlib
import functools
import http.server
import os
import pathlib
import re
import socket
import subprocess
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until_listening(port, process, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        with socket.socket() as s:
            s.settimeout(1)
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.05)
    return False


class PlainServer:
    def __init__(self, url, log):
        self.url, self._log = url, log

    def gets(self, name):
        """The GET requests of /name the server logged so far."""
        return len(re.findall(rf'"GET /{re.escape(name)} HTTP', pathlib.Path(self._log).read_text()))


@contextlib.contextmanager
def plain_server(folder, log):
    """`python3 -m http.server` on 127.0.0.1 and a free port, serving folder."""
    for _ in range(3):  # another process may take the free port first
        port = free_port()
        with open(log, "w") as err:
            process = subprocess.Popen(["/usr/bin/python3", "-u", "-m", "http.server", str(port), "--bind",
                                        "127.0.0.1", "--directory", str(folder)],
                                       stdout=subprocess.DEVNULL, stderr=err)
        try:
            if wait_until_listening(port, process):
                yield PlainServer(f"http://127.0.0.1:{port}", log)
                return
        finally:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    raise RuntimeError("python3 -m http.server did not start")


class _Ranged(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.translate_path(self.path)
        if not os.path.isfile(path):
            return super().do_GET()
        data = pathlib.Path(path).read_bytes()
        asked = self.headers.get("Range")
        body = data
        if asked:
            first, last = asked.removeprefix("bytes=").split("-")
            first, last = int(first), min(int(last) if last else len(data) - 1, len(data) - 1)
            body = data[first:last + 1]
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {first}-{last}/{len(data)}")
        else:
            self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Accept-Ranges", "bytes")
        with self.server.lock:  # noted before the client can have it
            self.server.sent.append((self.path, asked, len(body), dict(self.headers)))
        self.end_headers()
        self.wfile.write(body)


@contextlib.contextmanager
def ranged_server(folder):
    """A server of Range requests on 127.0.0.1; .sent lists (path, range, bytes, headers) of each GET."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(_Ranged, directory=str(folder)))
    server.sent, server.lock = [], threading.Lock()
    server.url = f"http://127.0.0.1:{server.server_address[1]}"
    thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
    thread.start()
    try:
        yield server
    finally:
        server.shutdown()
        server.server_close()
        thread.join(timeout=10)
