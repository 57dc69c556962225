"""Network namespaces and byte forwarding for the runs whose host copy lives in a network of its own.

Run as a program inside a namespace, this file forwards connections from that namespace's loopback out
of it: `netns.py --to-unix PATH` joins each one to the Unix socket PATH (a namespace shares the file
system, not the network), `netns.py --to-tcp HOST PORT` to HOST:PORT; either prints its loopback port first.
"""
import os
import signal
import socket
import subprocess
import sys
import threading
import time


class NotPermitted(Exception):
    """This machine does not let the test make network namespaces (no root, no iproute2, a container
    without the right)."""


class Forward:
    """Plain byte forwarding: each connection accepted on `listener` is joined to a new one that
    `connect` makes, until either side closes."""

    def __init__(self, listener, connect):
        self.listener = listener
        self.connect = connect
        self.open = True
        threading.Thread(target=self._accept, daemon=True).start()

    @classmethod
    def tcp(cls, listen_host, target_port, target_host="127.0.0.1"):
        forward = cls(socket.create_server((listen_host, 0)),
                      lambda: socket.create_connection((target_host, int(target_port))))
        forward.port = forward.listener.getsockname()[1]
        return forward

    @classmethod
    def unix_to_tcp(cls, path, target_port, target_host="127.0.0.1"):
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.listen()
        return cls(listener, lambda: socket.create_connection((target_host, int(target_port))))

    @classmethod
    def tcp_to_unix(cls, path):
        def connect():
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.connect(path)
            return sock
        forward = cls(socket.create_server(("127.0.0.1", 0)), connect)
        forward.port = forward.listener.getsockname()[1]
        return forward

    def _accept(self):
        while self.open:
            try:
                client, _ = self.listener.accept()
                server = self.connect()
            except OSError:
                return
            for a, b in ((client, server), (server, client)):
                threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    @staticmethod
    def _pump(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        for sock in (source, sink):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def stop(self):
        self.open = False
        self.listener.close()


def forward_inside(namespace_command, *arguments):
    """This file's forwarder started through namespace_command (["ip", "netns", "exec", NAME]):
    answers (process, its loopback port in there)."""
    process = subprocess.Popen(namespace_command + [sys.executable, os.path.abspath(__file__)] + list(arguments),
                               stdout=subprocess.PIPE, text=True, start_new_session=True)
    line = process.stdout.readline()
    if not line.strip().isdigit():
        process.kill()
        process.wait()
        raise AssertionError("the forwarder in the namespace did not start")
    return process, int(line)


def ip(*arguments):
    """One iproute2 command; NotPermitted when it fails."""
    done = subprocess.run(["ip"] + list(arguments), capture_output=True, text=True)
    if done.returncode != 0:
        raise NotPermitted("ip %s: %s" % (" ".join(arguments), done.stderr.strip()))
    return done.stdout


def check_permitted():
    if os.geteuid() != 0:
        raise NotPermitted("a network namespace needs root")
    if subprocess.run(["sh", "-c", "command -v ip"], capture_output=True).returncode != 0:
        raise NotPermitted("ip (iproute2) is not installed")


def main(arguments):
    if len(arguments) == 2 and arguments[0] == "--to-unix":
        forward = Forward.tcp_to_unix(arguments[1])
    elif len(arguments) == 3 and arguments[0] == "--to-tcp":
        forward = Forward.tcp("127.0.0.1", arguments[2], arguments[1])
    else:
        sys.exit("usage: netns.py --to-unix PATH | --to-tcp HOST PORT")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(forward.port, flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main(sys.argv[1:])
