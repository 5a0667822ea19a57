#!/usr/bin/python3
"""A TCP proxy on 127.0.0.1 for the sync's tests: a slow link to a server, and one that is cut.

    throttle_proxy.py TARGET_PORT BYTES_PER_SECOND [CUT_AFTER_BYTES]

Prints the port it listens on, then forwards every connection to 127.0.0.1:TARGET_PORT, the server's answers at
BYTES_PER_SECOND at most. With CUT_AFTER_BYTES, it closes every connection once that many bytes of answers went
through, as a link that goes down midway.
"""
import socket
import sys
import threading
import time

target_port = int(sys.argv[1])
rate = float(sys.argv[2])
cut_after = int(sys.argv[3]) if len(sys.argv) > 3 else 0


def pipe(source, sink, throttled, both):
    sent = 0
    start = time.monotonic()
    try:
        while True:
            data = source.recv(16384 if not throttled else max(1, min(16384, int(rate / 20))))
            if not data:
                break
            if throttled and cut_after and sent + len(data) > cut_after:
                break
            sink.sendall(data)
            if throttled:
                sent += len(data)
                ahead = sent / rate - (time.monotonic() - start)
                if ahead > 0:
                    time.sleep(ahead)
    except OSError:
        pass
    for s in both:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        server = socket.create_connection(("127.0.0.1", target_port))
        both = (client, server)
        threading.Thread(target=pipe, args=(client, server, False, both), daemon=True).start()
        threading.Thread(target=pipe, args=(server, client, True, both), daemon=True).start()


main()
