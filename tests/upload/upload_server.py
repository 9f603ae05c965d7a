#!/usr/bin/python3
"""Loopback stand-in of the data-collection and update services for the upload tests.

Usage: upload_server.py RECORD_DIR [--discard]
Prints "PORT <n>" once it listens on 127.0.0.1. Every request to /api/... is recorded (method,
path, headers, JSON body or the multipart parts with their raw headers, sizes and SHA-256); file
parts are saved under RECORD_DIR unless --discard (then bodies are only counted and hashed).

Behaviour per endpoint ("init", "chunk", "complete", "version") is set by POST /_control with a
JSON object merged into the state; each value is one of "accept", "refuse", "error500", "stall",
"drop", or one that answers with the endpoint's normal reply in an untrue or unbounded way:
  "redirect"  the reply body under status 302 (Location: http://127.0.0.1:9/elsewhere)
  "trickle"   the reply with its Content-Length, its body one byte per second
  "endless"   status 200 without a length, then body bytes without end until the client hangs up;
              a record {"path": "/_endless", "written": <bytes written so far>} is kept current
  "no_data_id", "no_token"  (init) a successful reply without that field
Further state: "init_delay" (seconds before the init reply), "version_status", "version_body",
"version_location", "files_received" (the number complete reports instead of the real count).
GET /_records returns the records, POST /_reset clears them.
"""
import hashlib
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

RECORD_DIR = sys.argv[1]
DISCARD = "--discard" in sys.argv
LOCK = threading.Lock()
STATE = {"init": "accept", "chunk": "accept", "complete": "accept", "version": "accept",
         "init_delay": 0, "version_status": 200, "version_body": "{}", "version_location": "",
         "files_received": None}
RECORDS = []
SESSIONS = {}
STOP = threading.Event()


def parse_multipart(body, boundary):
    parts = []
    delimiter = b"--" + boundary
    for chunk in body.split(delimiter)[1:]:
        if chunk.startswith(b"--"):
            break
        chunk = chunk[2:] if chunk.startswith(b"\r\n") else chunk
        head, _, data = chunk.partition(b"\r\n\r\n")
        if data.endswith(b"\r\n"):
            data = data[:-2]
        headers = [line.decode("utf-8", "replace").split(":", 1) for line in head.split(b"\r\n") if line]
        headers = [[k.strip(), v.strip()] for k, v in headers]
        parts.append((headers, data))
    return parts


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_json(self, status, obj, extra=None):
        body = obj if isinstance(obj, bytes) else json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        for key, value in (extra or {}).items():
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(body)

    def deliver(self, mode, status, body, extra=None):
        """Sends a reply the way `mode` says (see the module's text)."""
        body = body if isinstance(body, bytes) else json.dumps(body).encode()
        if mode == "redirect":
            self.send_json(302, body, {"Location": "http://127.0.0.1:9/elsewhere"})
        elif mode == "trickle":
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    if STOP.wait(1.0):
                        return
            except OSError:
                pass
        elif mode == "endless":
            self.close_connection = True
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Connection", "close")
            self.end_headers()
            block = b"{" + b" " * 65534 + b"\n"
            record = {"path": "/_endless", "written": 0}
            with LOCK:
                RECORDS.append(record)
            try:
                while not STOP.is_set():
                    self.wfile.write(block)
                    with LOCK:
                        record["written"] += len(block)
            except OSError:
                pass
        else:
            self.send_json(status, body, extra)

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0"))
        if not DISCARD or length < (1 << 20):
            return self.rfile.read(length)
        digest = hashlib.sha256()
        left = length
        while left > 0:
            block = self.rfile.read(min(left, 1 << 20))
            if not block:
                break
            digest.update(block)
            left -= len(block)
        return None

    def behave(self, endpoint):
        with LOCK:
            mode = STATE[endpoint]
        if mode == "stall":
            STOP.wait(120)
            return None
        if mode == "drop":
            self.close_connection = True
            self.connection.shutdown(2)
            return None
        if mode == "refuse":
            self.send_json(200, {"success": False, "error": "refused by test server"})
            return None
        if mode == "error500":
            self.send_json(500, {"success": False, "error": "body error text"})
            return None
        return mode

    def do_GET(self):
        if self.path == "/_records":
            with LOCK:
                self.send_json(200, RECORDS)
            return
        if self.path.startswith("/api/latest-version"):
            with LOCK:
                RECORDS.append({"method": "GET", "path": self.path, "headers": list(self.headers.items())})
            if self.behave("version") is None:
                return
            with LOCK:
                status, body, location = STATE["version_status"], STATE["version_body"], STATE["version_location"]
                mode = STATE["version"]
            self.deliver(mode, status, body.encode(), {"Location": location} if location else None)
            return
        self.send_json(404, {"success": False, "error": "not found"})

    def do_POST(self):
        if self.path == "/_control":
            update = json.loads(self.read_body() or b"{}")
            with LOCK:
                STATE.update(update)
            self.send_json(200, {"success": True})
            return
        if self.path == "/_reset":
            self.read_body()
            with LOCK:
                RECORDS.clear()
            self.send_json(200, {"success": True})
            return
        endpoint = {"/api/upload/init": "init", "/api/upload/chunk": "chunk",
                    "/api/upload/complete": "complete"}.get(self.path.replace("//", "/"))
        if endpoint is None:
            self.read_body()
            self.send_json(404, {"success": False, "error": "not found"})
            return
        with LOCK:
            stall_before_read = STATE[endpoint] == "stall"
        record = {"method": "POST", "path": self.path, "headers": list(self.headers.items()), "time": time.time()}
        body = None if stall_before_read else self.read_body()
        if body is not None:
            content_type = self.headers.get("Content-Type", "")
            if content_type.startswith("multipart/form-data"):
                boundary = content_type.split("boundary=", 1)[1].strip('"').encode()
                record["parts"] = []
                for headers, data in parse_multipart(body, boundary):
                    part = {"headers": headers, "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}
                    if len(data) < 4096:
                        part["text"] = data.decode("utf-8", "replace")
                    if not DISCARD and any("filename=" in v for _, v in headers):
                        with LOCK:
                            saved = os.path.join(RECORD_DIR, "%d.bin" % len(RECORDS))
                        with open(saved, "wb") as out:
                            out.write(data)
                        part["saved"] = saved
                    record["parts"].append(part)
            else:
                try:
                    record["json"] = json.loads(body)
                except ValueError:
                    record["raw"] = body.decode("utf-8", "replace")
        with LOCK:
            RECORDS.append(record)
        mode = self.behave(endpoint)
        if mode is None:
            return
        if endpoint == "init":
            with LOCK:
                delay = STATE["init_delay"]
            time.sleep(delay)
            with LOCK:
                number = len(SESSIONS) + 1
                SESSIONS["D%d" % number] = 0
            reply = {"success": True, "data_id": "D%d" % number, "upload_token": "T%d" % number,
                     "upload_batch": "B1", "storage_path": "/s", "expires_at": "never"}
            if mode == "no_data_id":
                del reply["data_id"]
            if mode == "no_token":
                del reply["upload_token"]
        elif endpoint == "chunk":
            name = ""
            for part in record.get("parts", []):
                if any('name="file_name"' in v for _, v in part["headers"]):
                    name = part.get("text", "")
            reply = {"success": True, "file_name": name}
        else:
            with LOCK:
                files = sum(1 for r in RECORDS if r["path"].endswith("/chunk"))
                if STATE["files_received"] is not None:
                    files = STATE["files_received"]
            reply = {"success": True, "files_received": files, "total_size_mb": 1.5}
        self.deliver(mode, 200, reply)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("PORT %d" % server.server_address[1], flush=True)
try:
    server.serve_forever()
finally:
    STOP.set()
