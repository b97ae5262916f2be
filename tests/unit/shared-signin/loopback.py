"""What the small test servers here share: a listener on 127.0.0.1 whose port goes to a file."""
import os
import socket
import threading
import time


def serve_forever(port_file, serve, *args, lifetime=60, max_clients=64):
    """Listens on a free port, writes it to `port_file` (by rename, so a reader never sees half of
    it), and runs serve(client, *args) on a thread of its own for each connection. Ends the process
    after `lifetime` seconds or `max_clients` connections, whichever comes first, so that a server
    left behind by a failed test stops by itself."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(tmp, port_file)
    end = time.monotonic() + lifetime
    served = 0
    while served < max_clients and time.monotonic() < end:
        listener.settimeout(max(0.1, end - time.monotonic()))
        try:
            client, _ = listener.accept()
        except socket.timeout:
            break
        client.settimeout(None)
        served += 1
        threading.Thread(target=serve, args=(client,) + args, daemon=True).start()
    # Let the last connections run out their own bounds, then stop.
    time.sleep(max(0, end - time.monotonic()))
    os._exit(0)
