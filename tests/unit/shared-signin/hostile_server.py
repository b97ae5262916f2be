#!/usr/bin/env python3
"""An HTTP server on 127.0.0.1 that answers every request in one hostile way.

    python3 hostile_server.py --port-file FILE --answer KIND [--tls CERT_DIR] [--size N] [--gzip]
                              [--for SECONDS]

Answers (after the whole request has been read):
  oversized        200 with a JSON body padded inside a string to --size bytes after decoding
  json-then-more   200 with a whole JSON ticket object followed by white space to --size bytes,
                   ended by closing the connection (no length given)
  short-body       200 announcing Content-Length 4000, then a complete 29-byte JSON ticket, then close
  stalled-chunk    200 chunked, one chunk holding a complete JSON ticket, then nothing more
  flood-1xx        "100 Continue" replies without pause
  header-trickle   a status line, then one header byte every 50 ms
  body-trickle     200 announcing a longer body, then one byte of it every 50 ms
  h2-ping-flood    HTTP/2 (offered alone, --tls only): PING frames without pause, never a reply;
                   a client that does not take HTTP/2 is hung up on
--gzip sends the oversized bodies gzip-encoded; --tls serves HTTPS with the fixture's certificate.
Writes its port to the port file (by rename) once it listens. A flood or trickle lasts --for
seconds at most (default 20) and the server itself ends after --for plus 10 seconds.
"""
import argparse
import gzip
import importlib.util
import os
import ssl
import struct
import time

from loopback import serve_forever

TICKET = b'{"ticket":"0123456789abcdef"}'


def read_request(client):
    head = b""
    while b"\r\n\r\n" not in head:
        data = client.recv(65536)
        if not data:
            return False
        head += data
    head, rest = head.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        data = client.recv(65536)
        if not data:
            return False
        rest += data
    return True


def head(extra, length=None):
    text = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + extra
    if length is not None:
        text += b"Content-Length: %d\r\n" % length
    return text + b"Connection: close\r\n\r\n"


def fixed_body(args):
    if args.answer == "oversized":
        start, end = b'{"ticket":"0123456789abcdef","pad":"', b'"}'
        body = start + b" " * (args.size - len(start) - len(end)) + end
    else:
        body = TICKET + b" " * (args.size - len(TICKET))
    extra = b""
    if args.gzip:
        body, extra = gzip.compress(body, 9), b"Content-Encoding: gzip\r\n"
    return head(extra, len(body) if args.answer == "oversized" else None) + body


def drip(client, first, unit, until):
    client.sendall(first)
    while time.monotonic() < until:
        client.sendall(unit)
        time.sleep(0.05)


def h2_frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def h2_ping_flood(client, until):
    if client.selected_alpn_protocol() != "h2":
        return
    preface = b""
    while len(preface) < 24:
        data = client.recv(24 - len(preface))
        if not data:
            return
        preface += data
    client.sendall(h2_frame(4, 0, 0))  # the server's SETTINGS, empty
    burst = h2_frame(6, 0, 0, b"\0" * 8) * 4096
    while time.monotonic() < until:
        client.sendall(burst)


def serve(client, args, answer):
    until = time.monotonic() + args.seconds
    try:
        if args.tls:
            client = args.tls.wrap_socket(client, server_side=True)
        if args.answer == "h2-ping-flood":
            h2_ping_flood(client, until)
            return
        if not read_request(client):
            return
        if answer is not None:
            client.sendall(answer)
        elif args.answer == "short-body":
            client.sendall(head(b"", 4000) + TICKET)
        elif args.answer == "stalled-chunk":
            client.sendall(head(b"Transfer-Encoding: chunked\r\n") + b"%x\r\n" % len(TICKET) + TICKET + b"\r\n")
            while time.monotonic() < until and client.recv(1):
                pass
        elif args.answer == "flood-1xx":
            burst = b"HTTP/1.1 100 Continue\r\n\r\n" * 4096
            while time.monotonic() < until:
                client.sendall(burst)
        elif args.answer == "header-trickle":
            drip(client, b"HTTP/1.1 200 OK\r\nX-Slow: ", b"a", until)
        elif args.answer == "body-trickle":
            drip(client, head(b"", 100000) + b'{"ticket":"0123456789abcdef","pad":"', b" ", until)
    except OSError:
        pass
    finally:
        client.close()


def tls_context(cert_dir, answer):
    # The fixture platform makes the certificate on first use; its maker is reused here.
    here = os.path.dirname(os.path.abspath(__file__))
    found = importlib.util.spec_from_file_location(
        "fixture_platform", os.path.join(here, "..", "..", "e2e", "fixture", "platform.py"))
    fixture = importlib.util.module_from_spec(found)
    found.loader.exec_module(fixture)
    fixture.ensure_certs(cert_dir)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(cert_dir, "server.pem"), os.path.join(cert_dir, "server.key"))
    if answer.startswith("h2-"):
        ctx.set_alpn_protocols(["h2"])
    return ctx


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--answer", required=True,
                    choices=["oversized", "json-then-more", "short-body", "stalled-chunk", "flood-1xx",
                             "header-trickle", "body-trickle", "h2-ping-flood"])
    ap.add_argument("--tls", metavar="CERT_DIR")
    ap.add_argument("--size", type=int, default=64 << 20)
    ap.add_argument("--gzip", action="store_true")
    ap.add_argument("--for", dest="seconds", type=float, default=20)
    args = ap.parse_args()
    args.tls = tls_context(args.tls, args.answer) if args.tls else None
    answer = fixed_body(args) if args.answer in ("oversized", "json-then-more") else None
    serve_forever(args.port_file, serve, args, answer, lifetime=args.seconds + 10)


if __name__ == "__main__":
    main()
