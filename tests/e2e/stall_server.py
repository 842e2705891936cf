# An HTTP server for the stop and stall cases of the end-to-end scripts:
#   python3 stall_server.py FILM CUT [TRICKLE]
# sends the first CUT bytes of FILM (whatever range is asked), writes "sent" to sent.txt in the
# current folder, and then nothing more, the connection kept open: a stalled network input; or,
# given TRICKLE, the rest at TRICKLE bytes a tenth of a second: a slow one. Its port on standard
# output.
import http.server, socketserver, sys, time
data = open(sys.argv[1], 'rb').read()
cut = int(sys.argv[2])
trickle = int(sys.argv[3]) if len(sys.argv) > 3 else 0
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args): pass
    def do_GET(self):
        r = self.headers.get('Range', '')
        start = int(r[6:].split('-')[0] or 0) if r.startswith('bytes=') else 0
        self.send_response(206 if r else 200)
        self.send_header('Content-Type', 'video/x-matroska')
        self.send_header('Content-Length', str(len(data) - start))
        if r:
            self.send_header('Content-Range', 'bytes %d-%d/%d' % (start, len(data) - 1, len(data)))
        self.end_headers()
        try:
            if start < cut:
                self.wfile.write(data[start:cut])
                self.wfile.flush()
            open('sent.txt', 'w').write('sent\n')
            at = max(start, cut)
            while trickle and at < len(data):
                time.sleep(0.1)
                self.wfile.write(data[at:at + trickle])
                self.wfile.flush()
                at += trickle
        except OSError:  # the reader went away
            return
        time.sleep(3600)
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
s = Server(('127.0.0.1', 0), Handler)
print(s.server_address[1], flush=True)
s.serve_forever()
