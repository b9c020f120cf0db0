#!/usr/bin/python3
"""A serial port served over RFC 2217 with pyserial's server side, for the remote
port tests: one client at a time, on 127.0.0.1.

    rfc2217_server.py DEVICE PORT

Prints "listening" once it takes connections. A client's bytes go to the device as
pyserial's PortManager filters them; the device's bytes go back escaped."""
import errno
import socket
import sys
import threading

import serial
import serial.rfc2217


class Line(serial.Serial):
    """A pseudo-terminal has no modem lines (the ioctls fail with ENOTTY): what the
    server asks of them passes, as on a line wired without them, and they read off."""

    def _update_dtr_state(self):
        self._without_modem_lines(super()._update_dtr_state)

    def _update_rts_state(self):
        self._without_modem_lines(super()._update_rts_state)

    def _update_break_state(self):
        self._without_modem_lines(super()._update_break_state)

    @staticmethod
    def _without_modem_lines(call, otherwise=None):
        try:
            return call()
        except OSError as failure:
            if failure.errno != errno.ENOTTY:
                raise
            return otherwise

    cts = property(lambda self: self._without_modem_lines(lambda: serial.Serial.cts.fget(self), False))
    dsr = property(lambda self: self._without_modem_lines(lambda: serial.Serial.dsr.fget(self), False))
    ri = property(lambda self: self._without_modem_lines(lambda: serial.Serial.ri.fget(self), False))
    cd = property(lambda self: self._without_modem_lines(lambda: serial.Serial.cd.fget(self), False))


class Connection:
    """What PortManager writes its answers to: the client's socket, shared with the
    thread that forwards the device's bytes."""

    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()

    def write(self, data):
        with self.lock:
            self.sock.sendall(data)


def forward_device(device, manager, connection, done):
    while not done.is_set():
        try:
            data = device.read(device.in_waiting or 1)
            if data:
                connection.write(b''.join(manager.escape(data)))
        except (OSError, serial.SerialException):
            break
    done.set()


def serve(device_path, client):
    client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    device = Line(device_path, timeout=0.05)
    connection = Connection(client)
    manager = serial.rfc2217.PortManager(device, connection)
    done = threading.Event()
    forwarder = threading.Thread(target=forward_device, args=(device, manager, connection, done), daemon=True)
    forwarder.start()
    try:
        while not done.is_set():
            data = client.recv(65536)
            if not data:
                break
            device.write(b''.join(manager.filter(data)))
    except (OSError, serial.SerialException) as failure:
        sys.stderr.write('client ended: %s\n' % failure)
    finally:
        done.set()
        forwarder.join()
        device.close()
        client.close()


def main():
    device_path, port = sys.argv[1], int(sys.argv[2])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', port))
    listener.listen(1)
    print('listening', flush=True)
    while True:
        client, _ = listener.accept()
        serve(device_path, client)


if __name__ == '__main__':
    main()
