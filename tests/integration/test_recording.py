"""Recording from a real PulseAudio server whose default source plays synthesised speech."""
import math
import operator
import os
import shutil
import struct
import tempfile
import time
import unittest

from harness import Harness
from pulse_fixture import PulseServer, espeak_wav, sox_raw

SPEECH = "The quick brown fox jumps over the lazy dog."
work = None
speech_wav = None


def setUpModule():
    global work, speech_wav
    work = tempfile.mkdtemp(prefix="vz-recording-")
    speech_wav = os.path.join(work, "speech.wav")
    espeak_wav(SPEECH, speech_wav)


def tearDownModule():
    shutil.rmtree(work, ignore_errors=True)


def raw_bytes(fmt, rate, channels, effects=()):
    out = os.path.join(work, "%s-%d-%d-%d.raw" % (fmt, rate, channels, len(effects)))
    sox_raw(speech_wav, out, fmt, rate, channels, effects)
    with open(out, "rb") as f:
        return f.read()


def floats(data):
    return list(struct.unpack("<%df" % (len(data) // 4), data))


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def expected_length(frames, rate):
    """Samples a whole recording of `frames` frames gives at 16 kHz: no flush of the filter."""
    t = rate / 16000.0
    if frames <= 129 + math.ceil(t):
        return 0
    return math.ceil((frames - 129 - math.ceil(t)) / t)


def kernel(d, fc):
    """The low-pass the resampler stands for: a sinc over 256 input positions, windowed by the
    square of the 4-term Blackman-Harris window."""
    if abs(d) >= 128.0:
        return 0.0
    sinc = fc if d == 0.0 else math.sin(math.pi * fc * d) / (math.pi * d)
    u = (d + 128.0) / 256.0
    bh = (0.35875 - 0.48829 * math.cos(2 * math.pi * u) + 0.14128 * math.cos(4 * math.pi * u)
          - 0.01168 * math.cos(6 * math.pi * u))
    return sinc * bh * bh


def offline_sample(mono, rate, j):
    """Output j of a whole recording, evaluated directly: the filtered signal at input position
    (j+1)*t - 1 + 1/256, with silence before the first value."""
    t = rate / 16000.0
    fc = 0.95 * f32(16000.0 / rate) if rate > 16000 else 0.95
    p = (j + 1) * t - 1 + 1 / 256.0
    acc = total = 0.0
    for i in range(math.ceil(p - 128.0), math.floor(p + 128.0) + 1):
        h = kernel(p - i, fc)
        total += h
        if 0 <= i < len(mono):
            acc += h * mono[i]
    return acc / total


def best_match(got, ref, max_lag=8):
    """Normalised cross-correlation at the best lag, and the loudness of got against ref there
    (a ratio of RMS values, which a fraction of a sample of misalignment does not change)."""
    best = (-2.0, 0, 0.0)
    for lag in range(-max_lag, max_lag + 1):
        x = got[lag:] if lag >= 0 else got
        y = ref if lag >= 0 else ref[-lag:]
        n = min(len(x), len(y))
        x, y = x[:n], y[:n]
        sxy = sum(map(operator.mul, x, y))
        sxx = sum(map(operator.mul, x, x))
        syy = sum(map(operator.mul, y, y))
        if sxx == 0 or syy == 0:
            continue
        c = sxy / math.sqrt(sxx * syy)
        if c > best[0]:
            best = (c, lag, math.sqrt(sxx / syy))
    return best


class RecordingCase(unittest.TestCase):
    fmt = rate = channels = None
    server = None

    @classmethod
    def setUpClass(cls):
        if cls.fmt is not None:
            cls.server = PulseServer(cls.fmt, cls.rate, cls.channels).start()

    @classmethod
    def tearDownClass(cls):
        if cls.server:
            cls.server.stop()

    def harness(self):
        return Harness(env={"PULSE_SERVER": self.server.server})

    def record(self, data, settle=0.5):
        """Plays `data` into the microphone between start and stop; returns the levels polled
        while it played, the samples, and the harness's standard error."""
        with self.harness() as h:
            self.assertEqual(h.call("start_recording"), ("ok", None))
            feeder = self.server.feed(data)
            levels = []
            while feeder.is_alive():
                ok, level = h.call("current_level")
                self.assertEqual(ok, "ok")
                levels.append(level)
                time.sleep(0.06)
            feeder.join()
            self.server.wait_read()
            time.sleep(settle)  # the last fragments reach the program
            ok, samples = h.call("stop_recording")
            self.assertEqual(ok, "ok", samples)
            self.assertEqual(h.call("current_level"), ("ok", 0))
            self.assertEqual(h.call("stop_recording"), ("err", "not recording"))
            self.assertEqual(h.close(), 0)
            return levels, samples, h.stderr_text()

    def check_device_line(self, stderr, fmt_name):
        self.assertEqual(stderr.splitlines()[0] if stderr else "",
                         "[voice] input device: Virtual Microphone | rate %d | channels %d | format %s"
                         % (self.rate, self.channels, fmt_name))

    def mono(self, data):
        """The recording as the program mixes it down, in 32-bit float arithmetic."""
        if self.fmt == "float32le":
            values = floats(data)
        else:
            values = [f32(v / 32767.0) for v in struct.unpack("<%dh" % (len(data) // 2), data)]
        if self.channels == 1:
            return values
        out = []
        for i in range(0, len(values), self.channels):
            acc = 0.0
            for v in values[i:i + self.channels]:
                acc = f32(acc + v)
            out.append(f32(acc / self.channels))
        return out

    def check_speech(self, data, samples, gain):
        frames = len(data) // self.server.frame_bytes
        self.assertEqual(len(samples), expected_length(frames, self.rate),
                         "every frame played must reach the recording, none held back at the stop")
        # Each sample is the played signal filtered at its own input position.
        mono = self.mono(data)
        picks = range(0, len(samples), max(1, len(samples) // 400))
        worst = max(abs(samples[j] - offline_sample(mono, self.rate, j)) for j in picks)
        self.assertLess(worst, 1e-5)
        ref = floats(raw_bytes("float32le", 16000, 1))
        corr, lag, measured_gain = best_match(samples, ref)
        self.assertGreater(corr, 0.9, "lag %d" % lag)
        self.assertAlmostEqual(measured_gain, gain, delta=0.05 * gain)


class SixteenBitStereoAt48k(RecordingCase):
    fmt, rate, channels = "s16le", 48000, 2

    def test_speech_is_mixed_down_resampled_and_whole(self):
        # The right channel at half the left's loudness: the mix is 0.75 of the speech.
        data = raw_bytes("s16le", 48000, 2, ["remix", "1", "1v0.5"])
        levels, samples, stderr = self.record(data)
        self.check_device_line(stderr, "I16")
        self.assertGreater(max(levels), 0.0, levels)
        self.assertTrue(all(0.0 <= v <= 1.0 for v in levels), levels)
        self.check_speech(data, samples, 0.75)

    def test_start_while_recording_keeps_the_running_recording(self):
        data = raw_bytes("s16le", 48000, 2, ["remix", "1", "1v0.5"])
        with self.harness() as h:
            self.assertEqual(h.call("start_recording"), ("ok", None))
            half = (len(data) // 2) // self.server.frame_bytes * self.server.frame_bytes
            self.server.feed(data[:half]).join()
            self.assertEqual(h.call("start_recording"), ("ok", None))
            self.server.feed(data[half:]).join()
            self.server.wait_read()
            time.sleep(0.5)
            ok, samples = h.call("stop_recording")
            self.assertEqual(ok, "ok")
            h.close()
            self.assertEqual(h.stderr_text().count("[voice] input device: "), 1)
        self.check_speech(data, samples, 0.75)


class FloatMonoAt44k(RecordingCase):
    fmt, rate, channels = "float32le", 44100, 1

    def test_speech_is_resampled_and_whole(self):
        data = raw_bytes("float32le", 44100, 1)
        levels, samples, stderr = self.record(data)
        self.check_device_line(stderr, "F32")
        self.assertGreater(max(levels), 0.0, levels)
        self.check_speech(data, samples, 1.0)


class SixteenBitStereoAt16k(RecordingCase):
    fmt, rate, channels = "s16le", 16000, 2

    def test_samples_are_the_mixed_values_exactly(self):
        data = raw_bytes("s16le", 16000, 2, ["remix", "1", "1v0.5"])
        levels, samples, stderr = self.record(data)
        self.check_device_line(stderr, "I16")
        values = struct.unpack("<%dh" % (len(data) // 2), data)
        expected = [f32(f32(f32(values[i] / 32767.0) + f32(values[i + 1] / 32767.0)) / 2.0)
                    for i in range(0, len(values), 2)]
        self.assertEqual(len(samples), len(expected))
        mismatches = [i for i, (g, e) in enumerate(zip(samples, expected)) if f32(g) != e]
        self.assertEqual(mismatches[:10], [])


class UnsupportedFormatCase(RecordingCase):
    rate, channels = 48000, 2
    name = None  # the format's name in the device line

    def check_refused(self):
        line = "[voice] input device: Virtual Microphone | rate 48000 | channels 2 | format %s\n" % self.name
        with self.harness() as h:
            self.assertEqual(h.call("start_recording"), ("err", "unsupported sample format: " + self.name))
            self.assertEqual(h.call("current_level"), ("ok", 0))
            self.assertEqual(h.call("stop_recording"), ("err", "not recording"))
            self.assertEqual(h.call("start_recording"), ("err", "unsupported sample format: " + self.name))
            h.close()
            self.assertEqual(h.stderr_text(), line * 2)


class ThirtyTwoBitSource(UnsupportedFormatCase):
    fmt, name = "s32le", "I32"

    def test_start_fails_after_the_device_line_and_stays_idle(self):
        self.check_refused()


class TwentyFourBitSource(UnsupportedFormatCase):
    fmt, name = "s24le", "I32"

    def test_start_fails_as_the_nearest_integer_format(self):
        self.check_refused()


class EightBitSource(UnsupportedFormatCase):
    fmt, name = "u8", "U8"

    def test_start_fails_after_the_device_line_and_stays_idle(self):
        self.check_refused()


class CompandedSource(RecordingCase):
    fmt, rate, channels = "alaw", 8000, 1

    def test_start_fails_before_the_device_line(self):
        with self.harness() as h:
            self.assertEqual(h.call("start_recording"),
                             ("err", "The requested stream type is not supported by the device."))
            self.assertEqual(h.call("stop_recording"), ("err", "not recording"))
            h.close()
            self.assertEqual(h.stderr_text(), "")


class ServerLostWhileRecording(RecordingCase):
    fmt, rate, channels = "s16le", 48000, 1

    def test_the_stream_error_is_logged_and_the_recording_keeps_what_it_had(self):
        data = raw_bytes("s16le", 48000, 1)[: 48000 * 2 // 2]  # half a second
        with self.harness() as h:
            self.assertEqual(h.call("start_recording"), ("ok", None))
            self.server.feed(data).join()
            self.server.wait_read()
            time.sleep(0.5)
            self.server.kill()
            deadline = time.monotonic() + 10
            while "audio stream error: " not in h.stderr_text() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertIn("audio stream error: A backend-specific error has occurred: ", h.stderr_text())
            ok, samples = h.call("stop_recording")
            self.assertEqual(ok, "ok", samples)
            self.assertEqual(len(samples), expected_length(len(data) // 2, 48000))
            self.assertEqual(h.call("start_recording"), ("err", "no input device"))
            self.assertEqual(h.close(), 0)
        lines = [l for l in h.stderr_text().splitlines() if l.startswith("audio stream error: ")]
        self.assertEqual(len(lines), 1, h.stderr_text())


class NoServer(unittest.TestCase):
    def test_start_answers_no_input_device_and_writes_no_device_line(self):
        empty = tempfile.mkdtemp(prefix="vz-nopulse-")
        try:
            env = {"PULSE_SERVER": "unix:" + os.path.join(empty, "native"), "XDG_RUNTIME_DIR": empty,
                   "HOME": empty}
            with Harness(env=env) as h:
                self.assertEqual(h.call("start_recording"), ("err", "no input device"))
                self.assertEqual(h.call("current_level"), ("ok", 0))
                self.assertEqual(h.call("stop_recording"), ("err", "not recording"))
                self.assertEqual(h.close(), 0)
                self.assertNotIn("[voice]", h.stderr_text())
        finally:
            shutil.rmtree(empty, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
