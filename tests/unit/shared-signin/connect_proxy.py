#!/usr/bin/env python3
"""A small HTTP CONNECT proxy on 127.0.0.1 that notes each tunnel it opens.

    python3 connect_proxy.py --port-file FILE --tunnels FILE [--flood-host HOST]

Writes its port to the port file (by rename) once it listens; appends "host:port" to the
tunnels file for each CONNECT and joins the client to 127.0.0.1 on that port, whatever the host.
A request other than CONNECT gets 405. A CONNECT to the --flood-host gets "100 Continue"
replies without pause instead, for 20 seconds at most.
"""
import argparse
import socket
import threading
import time

from loopback import serve_forever


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def flood(client):
    burst = b"HTTP/1.1 100 Continue\r\n\r\n" * 4096
    until = time.monotonic() + 20
    try:
        while time.monotonic() < until:
            client.sendall(burst)
    except OSError:
        pass
    client.close()


def serve(client, tunnels, lock, flood_host):
    head = b""
    while b"\r\n\r\n" not in head:
        data = client.recv(4096)
        if not data:
            client.close()
            return
        head += data
    line = head.split(b"\r\n", 1)[0].decode("latin-1").split()
    if len(line) != 3 or line[0] != "CONNECT" or ":" not in line[1]:
        client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
        client.close()
        return
    target = line[1]
    with lock, open(tunnels, "a") as f:
        f.write(target + "\n")
    if target.rsplit(":", 1)[0] == flood_host:
        flood(client)
        return
    upstream = socket.create_connection(("127.0.0.1", int(target.rsplit(":", 1)[1])))
    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    threading.Thread(target=pump, args=(upstream, client), daemon=True).start()
    pump(client, upstream)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--tunnels", required=True)
    ap.add_argument("--flood-host")
    args = ap.parse_args()
    serve_forever(args.port_file, serve, args.tunnels, threading.Lock(), args.flood_host)


if __name__ == "__main__":
    main()
