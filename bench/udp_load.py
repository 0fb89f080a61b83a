#!/usr/bin/env python3
"""An independent check of the receiver benchmark's figures, with nothing of its code.

  udp_load.py send PORT FRAMES [--procs 4] [--devices 16] [--seconds 5]
      devices over UDP, stop-and-wait, resending after 200 ms; prints answers per second.
      FRAMES: a file of hexadecimal frames, one a line (tarvo_receiver_bench --frames).
  udp_load.py echo PORT [--procs 2]
      a bare echo server on PORT (SO_REUSEPORT, one process each) that answers 6 bytes.
  udp_load.py station [PORT]
      a station (on a free port without PORT): acknowledges each line (ended by 0x14) with 0x06; prints lines per second.
  udp_load.py pingpong PORT [--seconds 5]
      one line at a time to a station on PORT, each waiting for its 0x06; prints lines per second.
  udp_load.py hold PORT FRAMES [--count 10000] [--period 30]
      device TCP connections that send a frame at once and then one every period.
"""
import argparse
import multiprocessing
import resource
import select
import signal
import socket
import sys
import time


def send_worker(port, frames, seconds, result):
    socks = []
    for frame in frames:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.connect(("127.0.0.1", port))
        s.setblocking(False)
        socks.append((s, frame))
    poller = select.epoll()
    by_fd = {}
    sent_at = {}
    for s, frame in socks:
        poller.register(s.fileno(), select.EPOLLIN)
        by_fd[s.fileno()] = (s, frame)
        s.send(frame)
        sent_at[s.fileno()] = time.monotonic()
    answers = 0
    start = time.monotonic()
    warm = start + 0.3
    counted_from = None
    while True:
        now = time.monotonic()
        if counted_from is None and now >= warm:
            counted_from, answers = now, 0
        if counted_from is not None and now - counted_from >= seconds:
            break
        for fd, _ in poller.poll(0.01):
            s, frame = by_fd[fd]
            try:
                while s.recv(64):
                    answers += 1
            except BlockingIOError:
                pass
            s.send(frame)
            sent_at[fd] = time.monotonic()
        now = time.monotonic()
        for fd, at in sent_at.items():
            if now - at > 0.2:
                s, frame = by_fd[fd]
                s.send(frame)
                sent_at[fd] = now
    result.put(answers / (time.monotonic() - counted_from))


def send(args):
    frames = [bytes.fromhex(line) for line in open(args.frames).read().split()]
    result = multiprocessing.Queue()
    procs = []
    for p in range(args.procs):
        mine = [frames[(p * args.devices + d) % len(frames)] for d in range(args.devices)]
        procs.append(multiprocessing.Process(target=send_worker, args=(args.port, mine, args.seconds, result)))
    for p in procs:
        p.start()
    total = sum(result.get() for _ in procs)
    for p in procs:
        p.join()
    print(f"{total:.0f} answers per second ({args.procs} x {args.devices} devices)")


def echo_worker(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.bind(("127.0.0.1", port))
    while True:
        _, peer = s.recvfrom(2048)
        s.sendto(b"\x06" * 6, peer)


def echo(args):
    procs = [multiprocessing.Process(target=echo_worker, args=(args.port,), daemon=True) for _ in range(args.procs)]
    for p in procs:
        p.start()
    # Ended by a signal, the server takes its processes with it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        for p in procs:
            p.join()
    except KeyboardInterrupt:
        pass


def station(args):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(4)
    print(f"station on 127.0.0.1 port {listener.getsockname()[1]}", flush=True)
    while True:
        conn, _ = listener.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        lines, since = 0, time.monotonic()
        while True:
            data = conn.recv(65536)
            if not data:
                break
            n = data.count(b"\x14")
            if n:
                conn.sendall(b"\x06" * n)
                lines += n
            now = time.monotonic()
            if now - since >= 1:
                print(f"{lines / (now - since):.0f} lines per second", flush=True)
                lines, since = 0, now
        conn.close()


def pingpong(args):
    s = socket.create_connection(("127.0.0.1", args.port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    line = b"5011 1804D2E13001015\x14"
    lines, start = 0, time.monotonic()
    while time.monotonic() - start < args.seconds:
        s.sendall(line)
        if not s.recv(1):
            break
        lines += 1
    print(f"{lines / (time.monotonic() - start):.0f} lines per second")


def hold(args):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    frames = [bytes.fromhex(line) for line in open(args.frames).read().split()]
    poller = select.epoll()
    conns = []
    start = time.monotonic()
    for i in range(args.count):
        c = socket.create_connection(("127.0.0.1", args.port))
        c.setblocking(False)
        frame = frames[i % len(frames)]
        c.send(frame)
        poller.register(c.fileno(), select.EPOLLIN)
        conns.append([c, frame, start + args.period * (1 + i / args.count)])
    print(f"connected {len(conns)}", flush=True)
    by_fd = {c.fileno(): c for c, _, _ in conns}
    turn = 0
    while True:
        for fd, _ in poller.poll(0.005):
            try:
                if not by_fd[fd].recv(4096):
                    poller.unregister(fd)
            except (BlockingIOError, ConnectionError):
                pass
        now = time.monotonic()
        while conns[turn][2] <= now:
            c, frame, _ = conns[turn]
            try:
                c.send(frame)
            except (BlockingIOError, ConnectionError):
                pass
            conns[turn][2] += args.period
            turn = (turn + 1) % len(conns)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("send")
    p.add_argument("port", type=int)
    p.add_argument("frames")
    p.add_argument("--procs", type=int, default=4)
    p.add_argument("--devices", type=int, default=16)
    p.add_argument("--seconds", type=float, default=5)
    p.set_defaults(run=send)
    p = sub.add_parser("echo")
    p.add_argument("port", type=int)
    p.add_argument("--procs", type=int, default=2)
    p.set_defaults(run=echo)
    p = sub.add_parser("station")
    p.add_argument("port", type=int, nargs="?", default=0)
    p.set_defaults(run=station)
    p = sub.add_parser("pingpong")
    p.add_argument("port", type=int)
    p.add_argument("--seconds", type=float, default=5)
    p.set_defaults(run=pingpong)
    p = sub.add_parser("hold")
    p.add_argument("port", type=int)
    p.add_argument("frames")
    p.add_argument("--count", type=int, default=10000)
    p.add_argument("--period", type=float, default=30)
    p.set_defaults(run=hold)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
