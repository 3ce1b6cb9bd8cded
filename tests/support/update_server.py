#!/usr/bin/env python3
"""A loopback HTTPS server standing in for the update service in tests.

    update_server.py --root DIR [--cert CERT --key KEY] [--knobs FILE]

Serves the files under DIR on 127.0.0.1 (a free port, printed as the first line of its
output once it listens). With --cert and --key it speaks TLS; without, plain HTTP (to show
that the client refuses it). The knobs file, read again for every request, is one JSON
object keyed by request path:

    {"/path": {"status": 404,            answer this status (with the file's body, if any)
               "noContentLength": true,  no Content-Length: the body ends when the connection closes
               "chunkSize": 1024,        send the body in pieces of this size ...
               "delay": 0.05,            ... with this many seconds between them
               "abortAfter": 100}}       close the connection after this many body bytes
"""

import argparse
import http.server
import json
import os
import socket
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # quiet: the tests read only the port line
        pass

    def knobs(self):
        path = self.server.knobs_path
        if not path or not os.path.exists(path):
            return {}
        with open(path, encoding="utf-8") as file:
            return json.load(file).get(self.path, {})

    def do_GET(self):
        knobs = self.knobs()
        file_path = os.path.join(self.server.root, self.path.lstrip("/"))
        body = b""
        found = os.path.isfile(file_path)
        if found:
            with open(file_path, "rb") as file:
                body = file.read()
        status = knobs.get("status", 200 if found else 404)
        self.send_response(status)
        if knobs.get("noContentLength"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        limit = knobs.get("abortAfter")
        chunk = knobs.get("chunkSize", 65536)
        delay = knobs.get("delay", 0)
        sent = 0
        try:
            while sent < len(body):
                piece = body[sent:sent + chunk]
                if limit is not None and sent + len(piece) > limit:
                    piece = piece[:limit - sent]
                    self.wfile.write(piece)
                    self.wfile.flush()
                    self.connection.shutdown(socket.SHUT_RDWR)
                    self.close_connection = True
                    return
                self.wfile.write(piece)
                self.wfile.flush()
                sent += len(piece)
                if delay:
                    time.sleep(delay)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--knobs")
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.root = args.root
    server.knobs_path = args.knobs
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    # End with the test: when its pipe to us closes, stop serving.
    import threading
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
