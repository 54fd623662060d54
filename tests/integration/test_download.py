"""download_model through the harness against a loopback HTTPS server with a test CA."""
import base64
import contextlib
import gzip
import json
import os
import shutil
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from harness import Harness, harness_path
from https_fixture import ConnectProxy, HttpsServer, TestCA, pattern_bytes

IDENT = "io.ostrel.voice"
PROXY_VARS = ["HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy",
              "HTTP_PROXY", "http_proxy"]

CA = None
SERVER = None


def setUpModule():
    global CA, SERVER
    for v in PROXY_VARS:
        os.environ.pop(v, None)
    CA = TestCA()
    SERVER = HttpsServer(CA)


def tearDownModule():
    SERVER.close()
    CA.cleanup()


@contextlib.contextmanager
def umask(mask):
    old = os.umask(mask)
    try:
        yield
    finally:
        os.umask(old)


class DownloadCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vz-dl-")
        self.data = os.path.join(self.tmp, "data")
        self.models = os.path.join(self.data, IDENT, "models")
        self._n = 0

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def path(self, stem):
        """A route path of this test alone."""
        self._n += 1
        return "/%s/%s/%d" % (self.id().rsplit(".", 1)[-1], stem, self._n)

    def harness(self, env=None, trust=True, args=None):
        full = {"XDG_DATA_HOME": self.data}
        full.update(env or {})
        if args is None:
            args = ["--allowed-model-host", "localhost"]
            if trust:
                args += ["--extra-root-ca", CA.cert]
        return Harness(env=full, args=args)

    def download(self, url, file, **kw):
        with self.harness(**kw) as h:
            return h.call("download_model", {"url": url, "file": file})

    def model(self, name):
        return os.path.join(self.models, name)

    def read(self, name):
        with open(self.model(name), "rb") as f:
            return f.read()

    def listing(self):
        return sorted(os.listdir(self.models)) if os.path.isdir(self.models) else None


class CompleteDownloads(DownloadCase):
    def test_download_lands_with_exact_bytes_and_second_call_fetches_nothing(self):
        body = pattern_bytes(300_000, seed=1)
        p = self.path("ggml-base.bin")
        SERVER.route(p, body=body)
        with self.harness() as h:
            self.assertEqual(h.call("download_model", {"url": SERVER.url(p), "file": "ggml-base.bin"}),
                             ("ok", self.model("ggml-base.bin")))
            self.assertEqual(self.read("ggml-base.bin"), body)
            self.assertEqual(self.listing(), ["ggml-base.bin"])
            self.assertEqual(h.call("download_model", {"url": SERVER.url(p), "file": "ggml-base.bin"}),
                             ("ok", self.model("ggml-base.bin")))
        reqs = SERVER.requests_for(p)
        self.assertEqual(len(reqs), 1, "the second call must not fetch")
        self.assertEqual(reqs[0]["header_names"], ["Host", "Accept"])
        self.assertEqual(reqs[0]["headers"]["accept"], "*/*")
        self.assertEqual(reqs[0]["headers"]["host"], "localhost:%d" % SERVER.port)
        self.assertEqual(reqs[0]["alpn"], "http/1.1")

    def test_existing_target_is_answered_whatever_it_holds(self):
        p = self.path("x")
        SERVER.route(p, body=b"new content")
        os.makedirs(os.path.join(self.models, "folder.bin"))
        with open(self.model("empty.bin"), "wb"):
            pass
        with self.harness() as h:
            for name in ["empty.bin", "folder.bin"]:
                self.assertEqual(h.call("download_model", {"url": SERVER.url(p), "file": name}),
                                 ("ok", self.model(name)))
        self.assertEqual(self.read("empty.bin"), b"")
        self.assertEqual(SERVER.requests_for(p), [])

    def test_body_is_stored_as_sent(self):
        raw = gzip.compress(pattern_bytes(50_000, seed=2))
        pz = self.path("gz")
        SERVER.route(pz, body=raw, headers={"Content-Encoding": "gzip", "Content-Type": "application/gzip"})
        chunked = pattern_bytes(12_345, seed=3)
        pc = self.path("chunked")
        SERVER.route(pc, body=chunked, chunked=True, trailers={"X-Checksum": "abc"})
        pe = self.path("empty")
        SERVER.route(pe, body=b"")
        with self.harness() as h:
            self.assertEqual(h.call("download_model", {"url": SERVER.url(pz), "file": "z.bin"})[0], "ok")
            self.assertEqual(h.call("download_model", {"url": SERVER.url(pc), "file": "c.bin"})[0], "ok")
            self.assertEqual(h.call("download_model", {"url": SERVER.url(pe), "file": "e.bin"})[0], "ok")
        self.assertEqual(self.read("z.bin"), raw, "no content decoding")
        self.assertEqual(self.read("c.bin"), chunked, "trailers are not body")
        self.assertEqual(self.read("e.bin"), b"")
        self.assertEqual(self.listing(), ["c.bin", "e.bin", "z.bin"])
        self.assertNotIn("accept-encoding", SERVER.requests_for(pz)[0]["headers"])

    def test_files_are_created_under_the_umask(self):
        p = self.path("m")
        SERVER.route(p, body=b"abc")
        with umask(0o027):
            self.assertEqual(self.download(SERVER.url(p), "m.bin")[0], "ok")
        self.assertEqual(stat.S_IMODE(os.stat(self.model("m.bin")).st_mode), 0o640)
        self.assertEqual(stat.S_IMODE(os.stat(self.models).st_mode), 0o750)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.data, IDENT)).st_mode), 0o750)

    def test_answer_replaces_invalid_utf8_of_the_path(self):
        p = self.path("u")
        SERVER.route(p, body=b"abc")
        data = os.path.join(self.tmp, "d\udcffata")
        status, value = self.download(SERVER.url(p), "u.bin", env={"XDG_DATA_HOME": data})
        self.assertEqual(status, "ok")
        self.assertEqual(value, os.path.join(self.tmp, "d\ufffdata", IDENT, "models", "u.bin"))
        with open(os.path.join(os.fsencode(data), IDENT.encode(), b"models", b"u.bin"), "rb") as f:
            self.assertEqual(f.read(), b"abc")


class StatusFailures(DownloadCase):
    def test_status_outside_2xx_fails_with_code_and_phrase_and_no_partial_file(self):
        cases = [(404, "download failed: HTTP 404 Not Found"),
                 (500, "download failed: HTTP 500 Internal Server Error"),
                 (403, "download failed: HTTP 403 Forbidden"),
                 (599, "download failed: HTTP 599 <unknown status code>"),
                 (477, "download failed: HTTP 477 <unknown status code>"),
                 (304, "download failed: HTTP 304 Not Modified")]
        with self.harness() as h:
            for code, text in cases:
                p = self.path("s%d" % code)
                SERVER.route(p, status=code, body=b"" if code == 304 else b"error page")
                self.assertEqual(h.call("download_model", {"url": SERVER.url(p), "file": "m.bin"}),
                                 ("err", text))
        self.assertEqual(self.listing(), [], "neither partial file nor target")

    def test_status_is_judged_before_the_body_arrives(self):
        # The error page is announced but never sent: the status alone decides the answer.
        cases = [(404, 0, "download failed: HTTP 404 Not Found"),
                 (503, 4, "download failed: HTTP 503 Service Unavailable"),
                 (302, 0, "download failed: HTTP 302 Found")]
        with self.harness() as h:
            for code, sent, text in cases:
                p = self.path("s%d" % code)
                SERVER.route(p, status=code, body=b"a long error page\n" * 100, close_after=sent)
                self.assertEqual(h.call("download_model", {"url": SERVER.url(p), "file": "m.bin"}),
                                 ("err", text))
        self.assertEqual(self.listing(), [], "neither partial file nor target")

    def test_redirect_statuses_without_location_or_unfollowed_are_final(self):
        p = self.path("multi")
        SERVER.route(p, status=300, location="/elsewhere")
        q = self.path("noloc")
        SERVER.route(q, status=302, body=b"moved, but nowhere")
        with self.harness() as h:
            self.assertEqual(h.call("download_model", {"url": SERVER.url(p), "file": "m.bin"}),
                             ("err", "download failed: HTTP 300 Multiple Choices"))
            self.assertEqual(h.call("download_model", {"url": SERVER.url(q), "file": "m.bin"}),
                             ("err", "download failed: HTTP 302 Found"))
        self.assertEqual(self.listing(), [])


class Redirects(DownloadCase):
    def chain(self, length, final_body):
        stem = self.path("chain")
        for i in range(length):
            SERVER.route("%s/%d" % (stem, i), status=[301, 302, 303, 307, 308][i % 5],
                         location="%s/%d" % (stem, i + 1))
        SERVER.route("%s/%d" % (stem, length), body=final_body)
        return SERVER.url(stem + "/0"), "%s/%d" % (stem, length)

    def test_ten_redirects_are_followed_and_eleven_fail(self):
        body = pattern_bytes(5000, seed=4)
        ten, _ = self.chain(10, body)
        eleven, end11 = self.chain(11, body)
        with self.harness() as h:
            self.assertEqual(h.call("download_model", {"url": ten, "file": "ten.bin"}),
                             ("ok", self.model("ten.bin")))
            self.assertEqual(h.call("download_model", {"url": eleven, "file": "eleven.bin"}),
                             ("err", "Maximum (10) redirects followed"))
        self.assertEqual(self.read("ten.bin"), body)
        self.assertEqual(self.listing(), ["ten.bin"])
        self.assertEqual(SERVER.requests_for(end11), [], "the eleventh redirect is not followed")

    def test_credentials_stay_with_their_host_and_port_and_referer_follows(self):
        other = HttpsServer(CA)
        try:
            body = b"model bytes"
            start, same, cross, final = (self.path(s) for s in ("start", "same", "cross", "final"))
            SERVER.route(start, location=same)
            SERVER.route(same, location=SERVER.url(cross, host="127.0.0.1"))
            SERVER.route(cross, location=other.url(final))
            other.route(final, body=body)
            url = SERVER.url(start, userinfo="us%40er:p%3Ass") + "#frag"
            self.assertEqual(self.download(url, "m.bin", env={}), ("ok", self.model("m.bin")))
            self.assertEqual(self.read("m.bin"), body)

            auth = "Basic " + base64.b64encode(b"us@er:p:ss").decode()
            r_start, r_same = SERVER.requests_for(start)[0], SERVER.requests_for(same)[0]
            r_cross, r_final = SERVER.requests_for(cross)[0], other.requests_for(final)[0]
            self.assertEqual(r_start["headers"].get("authorization"), auth)
            self.assertNotIn("referer", r_start["headers"])
            self.assertEqual(r_same["headers"].get("authorization"), auth, "same host and port keep it")
            self.assertEqual(r_same["headers"].get("referer"), SERVER.url(start))
            self.assertNotIn("authorization", r_cross["headers"], "another host must not get it")
            self.assertEqual(r_cross["headers"].get("referer"), SERVER.url(same))
            self.assertEqual(r_cross["headers"]["host"], "127.0.0.1:%d" % SERVER.port)
            self.assertNotIn("authorization", r_final["headers"])
            self.assertEqual(r_final["headers"].get("referer"), SERVER.url(cross, host="127.0.0.1"))
        finally:
            other.close()

    def test_credentials_are_not_sent_to_another_port(self):
        other = HttpsServer(CA)
        try:
            start, final = self.path("start"), self.path("final")
            SERVER.route(start, location=other.url(final))
            other.route(final, body=b"x")
            self.assertEqual(self.download(SERVER.url(start, userinfo="u:p"), "m.bin")[0], "ok")
            self.assertIn("authorization", SERVER.requests_for(start)[0]["headers"])
            self.assertNotIn("authorization", other.requests_for(final)[0]["headers"])
        finally:
            other.close()

    def test_redirect_to_plain_http_is_refused(self):
        p = self.path("down")
        SERVER.route(p, location="http://localhost:%d/plain" % SERVER.port)
        self.assertEqual(self.download(SERVER.url(p), "m.bin"),
                         ("err", "redirect to a non-https address refused"))
        self.assertEqual(self.listing(), [])


class BrokenTransfers(DownloadCase):
    def test_break_off_keeps_what_arrived_and_next_attempt_starts_over(self):
        first = pattern_bytes(100_000, seed=5)
        p = self.path("cut")
        SERVER.route(p, body=first, close_after=60_000)
        with self.harness() as h:
            self.assertEqual(h.call("download_model", {"url": SERVER.url(p), "file": "ggml-base.bin"}),
                             ("err", "transfer closed with 40000 bytes remaining to read"))
            self.assertEqual(self.listing(), ["ggml-base.part"])
            self.assertEqual(self.read("ggml-base.part"), first[:60_000])

            second = pattern_bytes(20_000, seed=6)
            SERVER.route(p, body=second)
            self.assertEqual(h.call("download_model", {"url": SERVER.url(p), "file": "ggml-base.bin"}),
                             ("ok", self.model("ggml-base.bin")))
        self.assertEqual(self.read("ggml-base.bin"), second, "emptied and written from the first byte")
        self.assertEqual(self.listing(), ["ggml-base.bin"])

    def test_break_off_before_any_body_leaves_an_emptied_partial_file(self):
        os.makedirs(self.models)
        with open(self.model("ggml-small.part"), "wb") as f:
            f.write(b"stale bytes of an earlier attempt")
        p = self.path("headers-only")
        SERVER.route(p, body=pattern_bytes(5000, seed=12), close_after=0)
        self.assertEqual(self.download(SERVER.url(p), "ggml-small.bin"),
                         ("err", "transfer closed with 5000 bytes remaining to read"))
        self.assertEqual(self.listing(), ["ggml-small.part"])
        self.assertEqual(self.read("ggml-small.part"), b"")

    def test_name_without_extension_uses_dot_part(self):
        p = self.path("model")
        body = pattern_bytes(10_000, seed=7)
        SERVER.route(p, body=body, close_after=1000)
        with self.harness() as h:
            self.assertEqual(h.call("download_model", {"url": SERVER.url(p), "file": "model"})[0], "err")
            self.assertEqual(self.listing(), ["model.part"])
            SERVER.route(p, body=body)
            self.assertEqual(h.call("download_model", {"url": SERVER.url(p), "file": "model"}),
                             ("ok", self.model("model")))
        self.assertEqual(self.listing(), ["model"])

    def test_unreachable_server_gives_the_client_text(self):
        status, text = self.download("https://localhost:1/m.bin", "m.bin")
        self.assertEqual(status, "err")
        self.assertRegex(text, r"^Failed to connect to localhost port 1 after \d+ ms: ")
        self.assertEqual(self.listing(), [])


class AddressAndNameRules(DownloadCase):
    def test_normalised_addresses_pass_and_others_fail_before_any_folder(self):
        p = self.path("ok.bin")
        SERVER.route(p, body=b"ok")
        with self.harness() as h:
            refused = [("http://localhost:%d%s" % (SERVER.port, p), "model download must use https"),
                       ("https://sub.localhost:%d%s" % (SERVER.port, p), "model download host not allowed"),
                       ("https://localhost.:%d%s" % (SERVER.port, p), "model download host not allowed"),
                       ("https://127.0.0.1:%d%s" % (SERVER.port, p), "model download host not allowed"),
                       ("https://[::1]:%d%s" % (SERVER.port, p), "model download host not allowed"),
                       ("localhost%s" % p, "invalid URL"),
                       ("https://localhost:%d0%s" % (SERVER.port, p), "invalid URL")]
            for url, text in refused:
                self.assertEqual(h.call("download_model", {"url": url, "file": "ok.bin"}), ("err", text), url)
            self.assertFalse(os.path.exists(self.data), "nothing is created for a refused address")
            for i, url in enumerate(["HTTPS://LocalHost:%d%s" % (SERVER.port, p),
                                     "https:localhost:%d%s" % (SERVER.port, p),
                                     "https://LOCAL%%48OST:%d%s" % (SERVER.port, p)]):
                self.assertEqual(h.call("download_model", {"url": url, "file": "ok%d.bin" % i}),
                                 ("ok", self.model("ok%d.bin" % i)), url)
        self.assertEqual(len(SERVER.requests_for(p)), 3)

    def test_folder_parts_of_the_name_are_dropped(self):
        p = self.path("tiny")
        SERVER.route(p, body=b"tiny model")
        with self.harness() as h:
            for name in ["models/../ggml-tiny.bin", "/tmp/ggml-tiny.bin", "ggml-tiny.bin/", "a/ggml-tiny.bin/."]:
                self.assertEqual(h.call("download_model", {"url": SERVER.url(p), "file": name}),
                                 ("ok", self.model("ggml-tiny.bin")), name)
                self.assertEqual(self.listing(), ["ggml-tiny.bin"], name)
                os.remove(self.model("ggml-tiny.bin"))
        self.assertEqual(len(SERVER.requests_for(p)), 4)

    def test_names_without_a_file_name_fail_after_the_folder_exists(self):
        p = self.path("none")
        SERVER.route(p, body=b"x")
        with self.harness() as h:
            for name in ["", ".", "..", "/", "a/.."]:
                self.assertEqual(h.call("download_model", {"url": SERVER.url(p), "file": name}),
                                 ("err", "invalid file name"), name)
        self.assertEqual(self.listing(), [])
        self.assertEqual(SERVER.requests_for(p), [])

    def test_nul_byte_in_the_name(self):
        p = self.path("nul")
        SERVER.route(p, body=b"x")
        self.assertEqual(self.download(SERVER.url(p), "a\u0000b.bin"),
                         ("err", "file name contained an unexpected NUL byte"))
        self.assertEqual(self.listing(), [])

    def test_argument_errors(self):
        with self.harness() as h:
            self.assertEqual(h.call("download_model", {"file": "m.bin"}),
                             ("err", "invalid args `url` for command `download_model`: "
                                     "command download_model missing required key url"))
            self.assertEqual(h.call("download_model", {"url": "https://localhost/x", "file": 5}),
                             ("err", "invalid args `file` for command `download_model`: "
                                     "invalid type: integer `5`, expected a string"))
        self.assertFalse(os.path.exists(self.data))

    def test_folder_that_cannot_be_made_gives_the_os_error(self):
        blocker = os.path.join(self.tmp, "file")
        with open(blocker, "w") as f:
            f.write("x")
        self.assertEqual(self.download(SERVER.url("/x"), "m.bin", env={"XDG_DATA_HOME": blocker}),
                         ("err", "Not a directory (os error 20)"))


class Trust(DownloadCase):
    def test_server_of_an_unknown_root_is_refused(self):
        other_ca = TestCA("Unknown Root")
        stranger = HttpsServer(other_ca)
        try:
            p = self.path("m")
            stranger.route(p, body=b"x")
            text = "SSL certificate problem: unable to get local issuer certificate"
            self.assertEqual(self.download(stranger.url(p), "m.bin"), ("err", text))
            # OpenSSL's own environment does not add trust either.
            env = {"SSL_CERT_FILE": other_ca.cert, "SSL_CERT_DIR": other_ca.dir,
                   "CURL_CA_BUNDLE": other_ca.cert}
            self.assertEqual(self.download(stranger.url(p), "m.bin", env=env), ("err", text))
            self.assertEqual(stranger.requests_for(p), [])
            self.assertEqual(self.listing(), [])
        finally:
            stranger.close()
            other_ca.cleanup()

    def test_system_trust_store_is_not_consulted(self):
        # In a private mount namespace the system's bundle and certificate folder are replaced
        # by ones that trust the stranger's root; the download must still refuse it.
        probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest("mount namespaces are not available: %s" % probe.stderr.decode().strip())
        other_ca = TestCA("Stranger Root")
        stranger = HttpsServer(other_ca)
        try:
            p = self.path("m")
            stranger.route(p, body=b"x")
            store = os.path.join(self.tmp, "certs")
            os.makedirs(store)
            shutil.copy(other_ca.cert, os.path.join(store, "ca-certificates.crt"))
            shutil.copy(other_ca.cert, os.path.join(store, "stranger.pem"))
            subprocess.run(["openssl", "rehash", store], check=True, capture_output=True)
            script = ('mount --bind "$1" /etc/ssl/certs && shift && exec "$@"')
            line = json.dumps({"id": 1, "cmd": "download_model",
                               "args": {"url": stranger.url(p), "file": "m.bin"}}) + "\n"
            env = dict(os.environ, XDG_DATA_HOME=self.data)
            run = subprocess.run(
                ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", store,
                 "curl", "-s", "--http1.1", "-o", "/dev/null", "-w", "%{http_code}", stranger.url(p)],
                capture_output=True, env=env, timeout=60)
            self.assertEqual(run.stdout, b"200", "the replaced store must trust the stranger for curl")
            run = subprocess.run(
                ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", store,
                 harness_path(), "--allowed-model-host", "localhost", "--extra-root-ca", CA.cert],
                input=line.encode(), capture_output=True, env=env, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(json.loads(run.stdout), {
                "id": 1, "err": "SSL certificate problem: unable to get local issuer certificate"})
            self.assertEqual(len(stranger.requests_for(p)), 1, "only curl's own request")
        finally:
            stranger.close()
            other_ca.cleanup()

    def test_test_root_is_not_built_in(self):
        p = self.path("m")
        SERVER.route(p, body=b"x")
        self.assertEqual(self.download(SERVER.url(p), "m.bin", trust=False),
                         ("err", "SSL certificate problem: unable to get local issuer certificate"))


class Proxies(DownloadCase):
    def setUp(self):
        super().setUp()
        self.proxy = ConnectProxy()

    def tearDown(self):
        self.proxy.close()
        super().tearDown()

    def fetch(self, env):
        p = self.path("m")
        body = pattern_bytes(70_000, seed=8)
        SERVER.route(p, body=body)
        name = "m%d.bin" % self._n
        self.assertEqual(self.download(SERVER.url(p), name, env=env), ("ok", self.model(name)))
        self.assertEqual(self.read(name), body)

    def tunnels(self):
        return [t for t in self.proxy.connects() if t == "CONNECT localhost:%d HTTP/1.1" % SERVER.port]

    def test_https_proxy_carries_the_request(self):
        self.fetch({"HTTPS_PROXY": self.proxy.url})
        self.assertEqual(len(self.tunnels()), 1)

    def test_upper_case_wins_over_lower_case(self):
        self.fetch({"HTTPS_PROXY": self.proxy.url, "https_proxy": "http://127.0.0.1:1"})
        self.assertEqual(len(self.tunnels()), 1)

    def test_lower_case_and_all_proxy_are_fallbacks(self):
        self.fetch({"https_proxy": self.proxy.url})
        self.fetch({"ALL_PROXY": self.proxy.url})
        self.fetch({"all_proxy": self.proxy.url})
        self.assertEqual(len(self.tunnels()), 3)

    def test_the_proxys_answer_is_not_the_servers(self):
        # Each tunnel's own "200" precedes the server's answer: a redirect to another port opens
        # a second tunnel, and a failure status behind a tunnel still fails and leaves nothing.
        other = HttpsServer(CA)
        try:
            start, final, missing = self.path("start"), self.path("final"), self.path("missing")
            body = pattern_bytes(3000, seed=13)
            SERVER.route(start, location=other.url(final))
            other.route(final, body=body)
            SERVER.route(missing, status=404, body=b"x" * 500, close_after=0)
            with self.harness(env={"HTTPS_PROXY": self.proxy.url}) as h:
                self.assertEqual(h.call("download_model", {"url": SERVER.url(start), "file": "m.bin"}),
                                 ("ok", self.model("m.bin")))
                self.assertEqual(h.call("download_model", {"url": SERVER.url(missing), "file": "n.bin"}),
                                 ("err", "download failed: HTTP 404 Not Found"))
            self.assertEqual(self.read("m.bin"), body)
            self.assertEqual(self.listing(), ["m.bin"])
            self.assertEqual(self.proxy.connects(), ["CONNECT localhost:%d HTTP/1.1" % SERVER.port,
                                                     "CONNECT localhost:%d HTTP/1.1" % other.port,
                                                     "CONNECT localhost:%d HTTP/1.1" % SERVER.port])
        finally:
            other.close()

    def test_no_proxy_bypasses_it(self):
        self.fetch({"HTTPS_PROXY": self.proxy.url, "NO_PROXY": "localhost"})
        self.fetch({"HTTPS_PROXY": self.proxy.url, "NO_PROXY": "localhost", "no_proxy": "elsewhere.example"})
        self.fetch({"HTTPS_PROXY": self.proxy.url, "no_proxy": "localhost"})
        self.assertEqual(self.proxy.connects(), [])


def thread_count(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    raise RuntimeError("no Threads line for %d" % pid)


def waits_for_a_lock(pid):
    """Whether the process is blocked on a file lock (a "->" line of /proc/locks)."""
    with open("/proc/locks") as f:
        return any("->" in line and " %d " % pid in line for line in f)


def wait_until(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.01)
    return predicate()


class SameTargetAtOnce(DownloadCase):
    def test_a_second_process_waits_for_the_first_and_answers_its_file(self):
        body = pattern_bytes(400_000, seed=14)
        p = self.path("shared")
        release = threading.Event()
        SERVER.route(p, body=body, gate=(200_000, release, 60))
        args = {"url": SERVER.url(p), "file": "shared.bin"}
        try:
            with self.harness() as first, self.harness() as second:
                i1 = first.send("download_model", args)
                self.assertTrue(SERVER.wait_for_request(p))
                i2 = second.send("download_model", args)
                # The second process waits on the partial file's lock while the first is
                # halfway through, instead of writing the same file alongside it.
                self.assertTrue(wait_until(lambda: waits_for_a_lock(second.proc.pid), 20),
                                "the second process never waited for the first")
                release.set()
                self.assertEqual(first.answer(i1), {"id": i1, "ok": self.model("shared.bin")})
                self.assertEqual(second.answer(i2), {"id": i2, "ok": self.model("shared.bin")})
        finally:
            release.set()
        self.assertEqual(self.read("shared.bin"), body)
        self.assertEqual(self.listing(), ["shared.bin"])
        self.assertEqual(len(SERVER.requests_for(p)), 1, "the second found the finished file")


    def test_two_downloads_of_one_file_leave_one_complete_file(self):
        body = pattern_bytes(400_000, seed=9)
        p = self.path("same")
        second_request = threading.Event()
        # The first answer stalls halfway until a second request comes in (or 1.5 s pass).
        SERVER.route(p, body=body, gate=(200_000, second_request, 1.5))
        watcher = threading.Thread(
            target=lambda: (SERVER.cv.acquire(), SERVER.cv.wait_for(lambda: len(
                [r for r in SERVER.requests if r["path"] == p]) >= 2, 3), second_request.set(),
                SERVER.cv.release()), daemon=True)
        watcher.start()
        with self.harness() as h:
            ids = [h.send("download_model", {"url": SERVER.url(p), "file": "same.bin"}) for _ in range(2)]
            answers = [h.answer(i) for i in ids]
        self.assertEqual(answers, [{"id": i, "ok": self.model("same.bin")} for i in ids])
        self.assertEqual(self.read("same.bin"), body)
        self.assertEqual(self.listing(), ["same.bin"])
        self.assertEqual(len(SERVER.requests_for(p)), 1, "the second waits and finds the file")

    def test_targets_sharing_a_partial_file_do_not_mix(self):
        a, b = pattern_bytes(300_000, seed=10), pattern_bytes(300_000, seed=11)
        pa, pb = self.path("a"), self.path("b")
        gate = threading.Event()
        SERVER.route(pa, body=a, gate=(100_000, gate, 0.7))
        SERVER.route(pb, body=b, gate=(100_000, gate, 0.7))
        with self.harness() as h:
            ia = h.send("download_model", {"url": SERVER.url(pa), "file": "shared.bin"})
            ib = h.send("download_model", {"url": SERVER.url(pb), "file": "shared"})
            self.assertEqual(h.answer(ia), {"id": ia, "ok": self.model("shared.bin")})
            self.assertEqual(h.answer(ib), {"id": ib, "ok": self.model("shared")})
        self.assertEqual(self.read("shared.bin"), a)
        self.assertEqual(self.read("shared"), b)
        self.assertEqual(self.listing(), ["shared", "shared.bin"])


class ManyDownloads(DownloadCase):
    def test_stalled_downloads_bound_the_threads_and_hold_up_no_other_work(self):
        body = pattern_bytes(30_000, seed=15)
        p = self.path("stall")
        release = threading.Event()
        SERVER.route(p, body=body, gate=(1000, release, 120))
        n = 80
        try:
            # Without a display the paste is refused at once, and reaches no real window.
            with self.harness(env={"DISPLAY": ""}) as h:
                self.assertEqual(h.call("current_level"), ("ok", 0))  # started up
                base = thread_count(h.proc.pid)
                ids = [h.send("download_model", {"url": SERVER.url(p) + "?%d" % i, "file": "m%d.bin" % i})
                       for i in range(n)]
                self.assertTrue(wait_until(lambda: len(SERVER.requests_for(p)) >= 8, 30))
                peak = base
                for _ in range(100):
                    peak = max(peak, thread_count(h.proc.pid))
                    time.sleep(0.005)
                # While every download worker waits on the network, a transcription and a paste
                # still start and answer.
                self.assertEqual(h.call("transcribe_samples", {"samples": [], "modelPath": "/none.bin"}),
                                 ("ok", ""))
                self.assertEqual(h.call("inject_text", {"text": "hi"})[0], "err")
                in_flight = len(SERVER.requests_for(p))
                self.assertLess(in_flight, n, "the downloads beyond the lane's workers wait their turn")
                self.assertLessEqual(peak - base, 32, "threads grew with the stalled downloads")
                release.set()
                for i, rid in enumerate(ids):
                    self.assertEqual(h.answer(rid, 120), {"id": rid, "ok": self.model("m%d.bin" % i)})
                self.assertEqual(h.close(), 0)
        finally:
            release.set()
        self.assertEqual(len(SERVER.requests_for(p)), n)
        for i in range(0, n, 7):
            self.assertEqual(self.read("m%d.bin" % i), body)

    def test_end_of_input_after_many_downloads_exits_cleanly(self):
        # Workers that used TLS exit, thread-local clean-up and all, before the process's own
        # clean-up runs: run after run, the harness exits 0.
        p = self.path("many")
        SERVER.route(p, body=pattern_bytes(4000, seed=16))
        env = dict(os.environ, XDG_DATA_HOME=self.data)
        for run in range(5):
            lines = "".join(json.dumps({"id": i, "cmd": "download_model",
                                        "args": {"url": SERVER.url(p) + "?%d-%d" % (run, i),
                                                 "file": "r%d-%d.bin" % (run, i)}}) + "\n"
                            for i in range(40))
            proc = subprocess.run([harness_path(), "--allowed-model-host", "localhost", "--extra-root-ca", CA.cert],
                                  input=lines.encode(), capture_output=True, env=env, timeout=120)
            self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors="replace")[-2000:])
            answers = [json.loads(line) for line in proc.stdout.decode().splitlines()]
            self.assertEqual(sorted(a["id"] for a in answers), list(range(40)))
            self.assertTrue(all("ok" in a for a in answers), answers)


class SilentListener:
    """A loopback port whose connections the kernel takes but nobody reads or answers."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


# Short limits, so that a test need not wait the build's own for them.
LIMIT_MS = 1500
IDLE_TEXT = "timed out: nothing received for 1.5 s"
CONNECT_TEXT = "timed out: no connection within 1.5 s"


class TimeLimits(DownloadCase):
    def limited(self, env=None, idle_ms=LIMIT_MS):
        return self.harness(env=env, args=["--allowed-model-host", "localhost", "--extra-root-ca", CA.cert,
                                           "--http-connect-limit-ms", str(LIMIT_MS),
                                           "--http-idle-limit-ms", str(idle_ms)])

    def never(self):
        event = threading.Event()
        self.addCleanup(event.set)
        return event

    def test_a_server_gone_silent_times_out_removes_the_partial_file_and_frees_the_worker(self):
        body = pattern_bytes(200_000, seed=21)
        silent = SilentListener()
        self.addCleanup(silent.close)
        os.makedirs(self.models)
        cases = [
            ("connected, no answer", lambda p: SERVER.route(p, body=body, hold=(self.never(), 600)), IDLE_TEXT),
            ("headers, then nothing", lambda p: SERVER.route(p, body=body, gate=(0, self.never(), 600)), IDLE_TEXT),
            ("half the body, then nothing", lambda p: SERVER.route(p, body=body, gate=(100_000, self.never(), 600)),
             IDLE_TEXT),
        ]
        with self.limited() as h:
            for what, arrange, text in cases:
                p = self.path("silent")
                arrange(p)
                self.assertEqual(h.call("download_model", {"url": SERVER.url(p), "file": "ggml-base.bin"}, timeout=120),
                                 ("err", text), what)
                self.assertEqual(self.listing(), [], what)
            # The connection is taken but never answered (no TLS handshake).
            self.assertEqual(h.call("download_model", {"url": "https://localhost:%d/m.bin" % silent.port,
                                                       "file": "ggml-base.bin"}, timeout=120),
                             ("err", CONNECT_TEXT))
            self.assertEqual(self.listing(), [])
            # Each worker was given back: the next download runs as usual.
            p = self.path("after")
            SERVER.route(p, body=body)
            self.assertEqual(h.call("download_model", {"url": SERVER.url(p), "file": "ggml-base.bin"}),
                             ("ok", self.model("ggml-base.bin")))
        self.assertEqual(self.read("ggml-base.bin"), body)

    def test_a_proxy_that_never_answers_times_out_connecting(self):
        silent = SilentListener()
        self.addCleanup(silent.close)
        p = self.path("m.bin")
        SERVER.route(p, body=b"model")
        with self.limited(env={"HTTPS_PROXY": "http://127.0.0.1:%d" % silent.port}) as h:
            self.assertEqual(h.call("download_model", {"url": SERVER.url(p), "file": "m.bin"}, timeout=120),
                             ("err", CONNECT_TEXT))
        self.assertEqual(self.listing(), [])
        self.assertEqual(SERVER.requests_for(p), [])

    def test_a_slow_but_moving_download_completes(self):
        # Longer in all than the idle limit, each pause well within it.
        body = pattern_bytes(12 * 8192, seed=22)
        p = self.path("slow")
        SERVER.route(p, body=body, pace=0.25, piece=8192)
        start = time.monotonic()
        with self.limited(idle_ms=2000) as h:
            self.assertEqual(h.call("download_model", {"url": SERVER.url(p), "file": "ggml-slow.bin"}, timeout=120),
                             ("ok", self.model("ggml-slow.bin")))
        self.assertGreater(time.monotonic() - start, 2.0, "the transfer was not slower than the limit")
        self.assertEqual(self.read("ggml-slow.bin"), body)
        self.assertEqual(self.listing(), ["ggml-slow.bin"])

    def test_limits_must_be_whole_milliseconds(self):
        for value in ["0", "-5", "1.5", "", "12x"]:
            proc = subprocess.run([harness_path(), "--http-idle-limit-ms", value], input=b"",
                                  capture_output=True, timeout=60)
            self.assertEqual(proc.returncode, 2, value)
            self.assertIn(b"usage:", proc.stderr, value)


if __name__ == "__main__":
    unittest.main(verbosity=2)
