#!/usr/bin/env python3
"""A plain-HTTP server on 127.0.0.1 whose answer to any request is 200 with a valid JSON body
padded to --size bytes after decoding, sent as it is or gzip-encoded.

    python3 oversized_server.py --port-file FILE --size N [--gzip]

Writes its port to the port file (by rename) once it listens.
"""
import argparse
import gzip

from loopback import serve_forever


def serve(client, answer):
    try:
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(65536)
            if not data:
                return
            head += data
        client.sendall(answer)
    except OSError:
        pass
    finally:
        client.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--size", type=int, required=True)
    ap.add_argument("--gzip", action="store_true")
    args = ap.parse_args()
    start, end = b'{"ticket":"0123456789abcdef","pad":"', b'"}'
    body = start + b" " * (args.size - len(start) - len(end)) + end
    extra = b""
    if args.gzip:
        body, extra = gzip.compress(body, 9), b"Content-Encoding: gzip\r\n"
    answer = (b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + extra +
              b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
    serve_forever(args.port_file, serve, answer)


if __name__ == "__main__":
    main()
