"""The three ways start-up gives up: each writes its line to standard error and aborts."""
import os
import resource
import signal
import subprocess
import unittest

import vzdesktop as vd

THREAD_PREFIX = "unable to create thread with 8MiB stack: "
BUILD_PREFIX = "error while running VeziriVivur: "
# What the libraries take before start-up gets to the thread must not vary from run to run: each
# thread that allocates would reserve an allocator arena of its own (64 MiB of address space), and
# OpenBLAS starts a thread per processor with buffers of its own as it is loaded.
ONE_ARENA = {"MALLOC_ARENA_MAX": "1", "OPENBLAS_NUM_THREADS": "1"}


class StartupFailures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = vd.Desktop("startup-failures", driver=False)
        cls.addClassCleanup(cls.desktop.close)


    def run_program(self, env=None, unset=(), limit=None):
        full = dict(self.desktop.env)
        full.pop("VZ_AUTOMATION", None)
        for name in unset:
            full.pop(name, None)
        full.update(env or {})

        def limit_address_space():
            # Small default stacks keep the threads the libraries start on their own from
            # taking a varying share of the room.
            resource.setrlimit(resource.RLIMIT_STACK, (256 << 10, 256 << 10))
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        p = subprocess.run([vd.program_path()], env=full, capture_output=True, timeout=60,
                           preexec_fn=limit_address_space if limit else None)
        return p.returncode, p.stderr.decode(errors="replace").splitlines()

    def assert_aborted_with(self, result, line):
        code, lines = result
        self.assertEqual(code, -signal.SIGABRT, lines)
        self.assertEqual(lines[-1], line)

    def test_building_the_application_fails_without_a_display(self):
        self.assert_aborted_with(self.run_program(unset=["DISPLAY"]),
                                 BUILD_PREFIX + "failed to initialise GTK: cannot open the X display (DISPLAY is not set)")
        # A display nobody serves.
        self.assert_aborted_with(self.run_program(env={"DISPLAY": ":4093"}),
                                 BUILD_PREFIX + 'failed to initialise GTK: cannot open the X display ":4093"')

    def test_building_the_context_fails_on_its_thread(self):
        # The context is built from constants, so a test build lets a test make it fail.
        self.assert_aborted_with(self.run_program(env={"VZ_TEST_CONTEXT_FAILURE": "memory allocation of 4096 bytes failed"}),
                                 "memory allocation of 4096 bytes failed")

    def test_the_context_thread_cannot_be_started(self):
        # With too little address space for an 8 MiB stack the thread cannot start. Near the
        # smallest limit at which the program gets as far as starting the thread (found by
        # halving) there is less room than that; a little above it the libraries loaded before
        # may also fail on their own, so limits from there up in 1 MiB steps are tried.
        def got_there(limit):
            _, lines = self.run_program(env=ONE_ARENA, unset=["DISPLAY"], limit=limit)
            return any(l.startswith(THREAD_PREFIX) or l.startswith(BUILD_PREFIX) for l in lines)
        low, high = 16 << 20, 64 << 30
        self.assertTrue(got_there(high))
        while high - low > (256 << 10):
            mid = (low + high) // 2
            if got_there(mid):
                high = mid
            else:
                low = mid
        outcomes = [self.run_program(env=ONE_ARENA, unset=["DISPLAY"], limit=high + step * (1 << 20)) for step in range(12)]
        failed_thread = [o for o in outcomes if o[1] and o[1][-1].startswith(THREAD_PREFIX)]
        self.assertTrue(failed_thread, outcomes)
        for outcome in failed_thread:
            self.assert_aborted_with(outcome, THREAD_PREFIX + "Resource temporarily unavailable (os error 11)")
        # With room to spare, it gets past the thread to the build.
        self.assert_aborted_with(self.run_program(env=ONE_ARENA, unset=["DISPLAY"], limit=high + (128 << 20)),
                                 BUILD_PREFIX + "failed to initialise GTK: cannot open the X display (DISPLAY is not set)")


if __name__ == "__main__":
    unittest.main(verbosity=2)
