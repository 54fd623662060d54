"""A private PulseAudio server whose default source is a pipe: what is written into the pipe is
what the microphone hears. Runs as any user, root included, with every file in its own folder."""
import array
import fcntl
import os
import shutil
import subprocess
import tempfile
import threading
import termios
import time


def espeak_wav(text, path):
    """Speech synthesised by espeak-ng into a WAV file."""
    subprocess.run(["espeak-ng", "-w", path, text], check=True, capture_output=True, timeout=60)


def sox_raw(src, dst, fmt, rate, channels, effects=()):
    """Converts a sound file to raw samples: fmt is "s16le", "s32le" or "float32le"."""
    encoding, bits = {"s16le": ("signed-integer", "16"), "s32le": ("signed-integer", "32"),
                      "float32le": ("floating-point", "32")}[fmt]
    subprocess.run(["sox", "-D", src, "-t", "raw", "-e", encoding, "-b", bits, "-L",
                    "-r", str(rate), "-c", str(channels), dst, *effects],
                   check=True, capture_output=True, timeout=60)


BYTES_PER_VALUE = {"u8": 1, "alaw": 1, "s16le": 2, "s24le": 3, "s32le": 4, "float32le": 4}


class PulseServer:
    """pulseaudio on a socket of its own, with a null sink and a pipe source as the default source."""

    def __init__(self, fmt="s16le", rate=48000, channels=2, description="Virtual Microphone"):
        self.fmt = fmt
        self.rate = rate
        self.channels = channels
        self.description = description
        self.proc = None
        self.dir = None

    @property
    def frame_bytes(self):
        return BYTES_PER_VALUE[self.fmt] * self.channels

    def start(self, timeout=15):
        self.dir = tempfile.mkdtemp(prefix="vz-pulse-")
        self.socket = os.path.join(self.dir, "native")
        self.fifo = os.path.join(self.dir, "mic.fifo")  # the pipe source makes it
        runtime = os.path.join(self.dir, "run")
        os.mkdir(runtime, 0o700)
        script = os.path.join(self.dir, "server.pa")
        with open(script, "w") as f:
            f.write("load-module module-native-protocol-unix socket=%s auth-anonymous=1\n" % self.socket)
            f.write("load-module module-null-sink sink_name=vz_null\n")
            f.write("load-module module-pipe-source source_name=vz_mic file=%s format=%s rate=%d channels=%d "
                    "source_properties=\"device.description='%s'\"\n"
                    % (self.fifo, self.fmt, self.rate, self.channels, self.description))
            f.write("set-default-source vz_mic\n")
        # Root may run a per-user server when HOME and the runtime folder are its own.
        self.env = dict(os.environ, HOME=self.dir, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=self.dir,
                        PULSE_RUNTIME_PATH=runtime, PULSE_STATE_PATH=self.dir)
        self.env.pop("PULSE_SERVER", None)
        self.log_path = os.path.join(self.dir, "server.log")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false",
             "--use-pid-file=no", "--realtime=no", "--high-priority=no", "--disable-shm=yes",
             "--log-target=stderr", "-F", script],
            env=self.env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                break
            if os.path.exists(self.socket) and os.path.exists(self.fifo):
                r = subprocess.run(["pactl", "--server", self.server, "info"], capture_output=True,
                                   timeout=10, env=self.env)
                if r.returncode == 0 and b"Default Source: vz_mic" in r.stdout:
                    return self
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("pulseaudio did not come up:\n" + self.log_text())

    @property
    def server(self):
        return "unix:" + self.socket

    def log_text(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def feed(self, data, chunk_seconds=0.01):
        """Writes raw samples into the microphone at real-time pace, on a thread of its own;
        returns the thread (join it to know everything was written)."""
        chunk = max(1, int(self.rate * chunk_seconds)) * self.frame_bytes
        bytes_per_second = self.rate * self.frame_bytes

        def run():
            # The source holds the pipe open for reading, so this does not block.
            with open(self.fifo, "wb", buffering=0) as pipe:
                begin = time.monotonic()
                for offset in range(0, len(data), chunk):
                    due = begin + offset / bytes_per_second
                    delay = due - time.monotonic()
                    if delay > 0:
                        time.sleep(delay)
                    pipe.write(data[offset:offset + chunk])

        t = threading.Thread(target=run, daemon=True)
        t.start()
        return t

    def wait_read(self, timeout=60):
        """Waits until the source has read everything written into the microphone's pipe."""
        fd = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
        try:
            deadline = time.monotonic() + timeout
            left = array.array("i", [0])
            while True:
                fcntl.ioctl(fd, termios.FIONREAD, left, True)
                if left[0] == 0:
                    return
                if time.monotonic() > deadline:
                    raise TimeoutError("the source left %d bytes unread in its pipe" % left[0])
                time.sleep(0.01)
        finally:
            os.close(fd)

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        if getattr(self, "log", None):
            self.log.close()
            self.log = None
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None
