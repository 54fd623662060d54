"""Memory that a large request took is given back once it has been answered: the program's
resident size comes back near where it was."""
import unittest

import vzdesktop as vd

MIB = 1024 * 1024
# Generous: the point is that hundreds of MiB do not stay behind.
ALLOWED_GROWTH = 100 * MIB

# A request of about `mib` MiB whose arguments parse into millions of small pieces (the kind
# that stays in the heap), with an answer nearly as large.
LARGE_JS = r"""
const [cmd, kind, mib, done] = arguments;
const n = mib * 1024 * 1024;
const body = kind === "paths"
  ? '{"paths":[' + '"a",'.repeat(Math.floor(n / 4)) + '"b"]}'
  : '{"samples":[' + '0.12345,'.repeat(Math.floor(n / 8)) + '0],"modelPath":"/nonexistent/ggml-x.bin"}';
fetch("vzipc://localhost/" + encodeURIComponent(cmd), {method: "POST", body})
  .then(async (r) => done({status: r.status, size: (await r.text()).length}), (e) => done({error: String(e)}));
"""


def resident(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmRSS for %d" % pid)


class LargeRequests(unittest.TestCase):
    def test_resident_size_returns_after_a_100_mb_request(self):
        with vd.Desktop("memory-large") as d:
            s = d.open(name="s")
            s.wait_loaded()
            s.blank_page()
            [pid] = d.program_pids()
            self.assertEqual(s.invoke("plugin:app|name"), "VeziriVivur")
            # A main-thread service command and a program command that runs on a worker.
            for cmd, kind in (("plugin:path|join", "paths"), ("transcribe_samples", "samples")):
                before = resident(pid)
                r = s.execute_async(LARGE_JS, cmd, kind, 100, timeout=300)
                self.assertNotIn("error", r, cmd)
                if kind == "paths":
                    self.assertEqual(r["status"], 200, r)
                    self.assertGreater(r["size"], 40 * MIB, r)
                else:
                    self.assertEqual(r["status"], 400, r)
                vd.wait_for(lambda: resident(pid) <= before + ALLOWED_GROWTH, 60,
                            "%s: resident size back near %d MiB (it is %d MiB)" % (
                                cmd, before // MIB, resident(pid) // MIB), interval=0.5)
                self.assertEqual(s.invoke("plugin:app|name"), "VeziriVivur")


if __name__ == "__main__":
    unittest.main(verbosity=2)
