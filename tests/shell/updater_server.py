# A loopback file server for the updater tests: serves a folder on 127.0.0.1 at a
# free port and prints the port on its first line. Two extra paths:
#   /cut/NAME  announces the whole file NAME, sends half of it and closes;
#   /stall     accepts the request and never answers;
#   /trickle/NAME  announces the whole file NAME and sends one byte of it every
#              0.2 s, 60 bytes in all, then closes.
import ctypes
import functools
import http.server
import os
import signal
import sys
import time

# End with the test that started us, even when it dies without stopping us.
PR_SET_PDEATHSIG = 1
parent = os.getppid()
ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
if os.getppid() != parent:
    sys.exit(0)


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == '/stall':
            time.sleep(120)
            return
        if self.path.startswith('/trickle/'):
            name = os.path.basename(self.path[len('/trickle/'):])
            with open(os.path.join(self.directory, name), 'rb') as f:
                data = f.read()
            self.send_response(200)
            self.send_header('Content-Length', str(len(data)))
            self.end_headers()
            try:
                for i in range(60):
                    self.wfile.write(data[i:i + 1])
                    self.wfile.flush()
                    time.sleep(0.2)
            except OSError:
                pass
            self.close_connection = True
            return
        if self.path.startswith('/cut/'):
            name = os.path.basename(self.path[len('/cut/'):])
            with open(os.path.join(self.directory, name), 'rb') as f:
                data = f.read()
            self.send_response(200)
            self.send_header('Content-Length', str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        super().do_GET()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


server = Server(('127.0.0.1', 0), functools.partial(Handler, directory=sys.argv[1]))
print(server.server_address[1], flush=True)
server.serve_forever()
