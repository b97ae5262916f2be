"""What the small test servers here share: a listener on 127.0.0.1 whose port goes to a file."""
import os
import socket
import threading


def serve_forever(port_file, serve, *args):
    """Listens on a free port, writes it to `port_file` (by rename, so a reader never sees half of
    it), and runs serve(client, *args) on a thread of its own for each connection."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(tmp, port_file)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client,) + args, daemon=True).start()
