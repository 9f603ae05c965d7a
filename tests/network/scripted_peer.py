#!/usr/bin/python3
"""A scripted DICOM peer on 127.0.0.1 speaking raw PDUs, for the client's hard cases.

usage: scripted_peer.py PORT_FILE MODE

Accepts every association (each context with Implicit VR Little Endian when proposed, else the
first syntax) and answers C-ECHO with success. C-FIND and C-MOVE (and C-GET) are answered by
MODE:
  zero     final success, 0 completed / 0 failed / 0 warning sub-operations (nothing sent)
  nocount  final success without any sub-operation count (nothing sent)
  partial  final 0xB000 (sub-operations failed), 0 completed / 3 failed / 0 warning (nothing sent)
  refused  final 0xA702 (out of resources, unable to perform sub-operations) without counts
  pending  a pending response every 2 s without end; a C-CANCEL is answered with 0xFE00
  deaf     like pending, but a C-CANCEL is ignored
The port it listens on is written to PORT_FILE once it listens.
"""
import socket
import struct
import sys
import threading
import time

IMPLICIT = b"1.2.840.10008.1.2"


def element(group, elem, value):
    if len(value) % 2:
        value += b"\0"
    return struct.pack("<HHI", group, elem, len(value)) + value


def us(v):
    return struct.pack("<H", v)


def command(fields):
    body = b"".join(element(0, e, v) for e, v in sorted(fields.items()))
    return element(0, 0, struct.pack("<I", len(body))) + body


def parse_command(data):
    fields, pos = {}, 0
    while pos + 8 <= len(data):
        group, elem, length = struct.unpack_from("<HHI", data, pos)
        fields[elem] = data[pos + 8:pos + 8 + length]
        pos += 8 + length
    return fields


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise ConnectionError
        data += chunk
    return data


def read_pdu(conn):
    head = recv_exact(conn, 6)
    kind, length = head[0], struct.unpack(">I", head[2:6])[0]
    return kind, recv_exact(conn, length)


def send_pdu(conn, kind, body):
    conn.sendall(bytes([kind, 0]) + struct.pack(">I", len(body)) + body)


def item(kind, body):
    return bytes([kind, 0]) + struct.pack(">H", len(body)) + body


def accept(conn, body):
    called, calling = body[4:20], body[20:36]
    pos, contexts = 68, []
    while pos + 4 <= len(body):
        kind, length = body[pos], struct.unpack(">H", body[pos + 2:pos + 4])[0]
        value = body[pos + 4:pos + 4 + length]
        if kind == 0x20:
            pcid, sub, syntaxes = value[0], 4, []
            while sub + 4 <= len(value):
                skind, slen = value[sub], struct.unpack(">H", value[sub + 2:sub + 4])[0]
                if skind == 0x40:
                    syntaxes.append(value[sub + 4:sub + 4 + slen].rstrip(b"\0"))
                sub += 4 + slen
            contexts.append((pcid, IMPLICIT if IMPLICIT in syntaxes else syntaxes[0]))
        pos += 4 + length
    reply = struct.pack(">HH", 1, 0) + called + calling + b"\0" * 32
    reply += item(0x10, b"1.2.840.10008.3.1.1.1")
    for pcid, syntax in contexts:
        reply += item(0x21, bytes([pcid, 0, 0, 0]) + item(0x40, syntax))
    reply += item(0x50, item(0x51, struct.pack(">I", 16384)) + item(0x52, b"1.2.826.0.1.3680043.9.9999"))
    send_pdu(conn, 0x02, reply)


class Association:
    def __init__(self, conn, mode):
        self.conn, self.mode = conn, mode
        self.lock = threading.Lock()
        self.cancelled = threading.Event()
        self.closed = threading.Event()

    def send_command(self, pcid, fields):
        pdv = bytes([pcid, 0x03]) + command(fields)
        send_pdu(self.conn, 0x04, struct.pack(">I", len(pdv)) + pdv)

    def respond(self, pcid, request, status, counts=None):
        field = struct.unpack("<H", request[0x100])[0] | 0x8000
        # A pending C-FIND answer carries an identifier (one study, Implicit VR Little Endian).
        identifier = element(0x0008, 0x0052, b"STUDY") if field == 0x8020 and status == 0xFF00 else None
        fields = {0x0002: request.get(0x0002, b""), 0x0100: us(field), 0x0120: request[0x0110],
                  0x0800: us(0x0101 if identifier is None else 0x0000), 0x0900: us(status)}
        if counts is not None and field != 0x8020:
            for elem, value in zip((0x1020, 0x1021, 0x1022, 0x1023), counts):
                fields[elem] = us(value)
        with self.lock:
            self.send_command(pcid, fields)
            if identifier is not None:
                pdv = bytes([pcid, 0x02]) + identifier
                send_pdu(self.conn, 0x04, struct.pack(">I", len(pdv)) + pdv)

    def pending(self, pcid, request):
        n = 0
        while not self.closed.is_set():
            if self.cancelled.is_set() and self.mode == "pending":
                self.respond(pcid, request, 0xFE00, (0, n, 0, 0))
                return
            n += 1
            try:
                self.respond(pcid, request, 0xFF00, (1000, n, 0, 0))
            except OSError:
                return
            self.closed.wait(2.0)

    def serve(self):
        fragments, dataset_expected, request, pcid = b"", False, None, 0
        while True:
            kind, body = read_pdu(self.conn)
            if kind == 0x05:  # A-RELEASE-RQ
                send_pdu(self.conn, 0x06, b"\0\0\0\0")
                return
            if kind == 0x07:  # A-ABORT
                return
            if kind != 0x04:
                continue
            pos = 0
            while pos < len(body):
                length = struct.unpack(">I", body[pos:pos + 4])[0]
                pcid, flags = body[pos + 4], body[pos + 5]
                data = body[pos + 6:pos + 4 + length]
                pos += 4 + length
                if flags & 1:
                    fragments += data
                    if flags & 2:
                        request, fragments = parse_command(fragments), b""
                        dataset_expected = struct.unpack("<H", request.get(0x0800, us(0x0101)))[0] != 0x0101
                        if not dataset_expected:
                            self.handle(pcid, request)
                elif flags & 2 and dataset_expected:
                    dataset_expected = False
                    self.handle(pcid, request)

    def handle(self, pcid, request):
        field = struct.unpack("<H", request[0x100])[0]
        if field == 0x0030:  # C-ECHO
            with self.lock:
                self.send_command(pcid, {0x0002: request.get(0x0002, b""), 0x0100: us(0x8030),
                                         0x0120: request[0x0110], 0x0800: us(0x0101), 0x0900: us(0)})
        elif field == 0x0FFF:  # C-CANCEL
            self.cancelled.set()
        elif field in (0x0020, 0x0021, 0x0010):
            if self.mode == "zero":
                self.respond(pcid, request, 0x0000, (0, 0, 0, 0))
            elif self.mode == "nocount":
                self.respond(pcid, request, 0x0000)
            elif self.mode == "partial":
                self.respond(pcid, request, 0xB000, (0, 0, 3, 0))
            elif self.mode == "refused":
                self.respond(pcid, request, 0xA702)
            else:
                threading.Thread(target=self.pending, args=(pcid, request), daemon=True).start()


def run(conn, mode):
    association = Association(conn, mode)
    try:
        kind, body = read_pdu(conn)
        if kind == 0x01:
            accept(conn, body)
            association.serve()
    except (ConnectionError, OSError):
        pass
    finally:
        association.closed.set()
        conn.close()


def main():
    port_file, mode = sys.argv[1], sys.argv[2]
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.getsockname()[1]))
    import os
    os.replace(port_file + ".tmp", port_file)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=run, args=(conn, mode), daemon=True).start()


if __name__ == "__main__":
    main()
